// The word-wrapped label that remembers its heights answers exactly as
// QLabel does, for any text, font, margins and width, and keeps answering so
// after each kind of change to what the height depends on. Each case builds a
// plain QLabel beside it with the same settings and compares the two.

#include "widgets/base/wrapped_label.h"

#include "test_support/qt_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMargins>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace app {
namespace {

using test_support::S;

const QString kShortText = S("Ready");
const QString kLongText =
    S("To connect to this desktop from elsewhere, give its ID and the one-time password to the person "
      "who wants to reach it; both change when the service starts again.");
const QString kLinesText = S("First line\nsecond, rather longer line that wraps somewhere\n\nafter an empty one");
const QString kRichText = S("<b>Bold start</b> and then <i>a longer stretch of ordinary text</i> to wrap.");

const std::vector<int> kWidths = {-1, 0, 1, 37, 80, 121, 200, 333, 640, 2000};

// A wrapped QLabel and a WrappedLabel side by side in one shown window, so
// both are polished alike.
struct Pair {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLabel* plain = nullptr;
    WrappedLabel* cached = nullptr;

    Pair()
    {
        auto* row = new QHBoxLayout(window.get());
        plain = new QLabel(window.get());
        plain->setWordWrap(true);
        cached = new WrappedLabel(window.get());
        row->addWidget(plain);
        row->addWidget(cached);
        window->resize(500, 300);
    }
    void apply(const std::function<void(QLabel*)>& change) const
    {
        change(plain);
        change(cached);
    }
    void show() const
    {
        window->show();
        plain->ensurePolished();
        cached->ensurePolished();
    }
};

QFont pixelFont(int pixelSize, bool bold)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    return f;
}

TEST(WrappedLabel, AnswersAsQLabelForEachTextFontMarginsAndWidth)
{
    struct Look {
        const char* name;
        QFont font;
        QMargins margins;
        int indent;
        Qt::Alignment alignment;
    };
    const std::vector<Look> looks = {
        {"default", QApplication::font(), {}, -1, Qt::AlignLeft | Qt::AlignVCenter},
        {"12 px", pixelFont(12, false), {}, -1, Qt::AlignLeft | Qt::AlignVCenter},
        {"19 px bold, margins", pixelFont(19, true), {3, 5, 7, 9}, -1, Qt::AlignLeft | Qt::AlignVCenter},
        {"13 px centred, indent", pixelFont(13, false), {0, 2, 0, 2}, 11, Qt::AlignCenter},
    };
    for (const QString& text : {kShortText, kLongText, kLinesText, kRichText}) {
        for (const Look& look : looks) {
            Pair pair;
            pair.apply([&](QLabel* l) {
                l->setText(text);
                l->setFont(look.font);
                l->setContentsMargins(look.margins);
                l->setIndent(look.indent);
                l->setAlignment(look.alignment);
            });
            pair.show();
            for (int width : kWidths) {
                const int expected = pair.plain->heightForWidth(width);
                // Asked twice: the second time answers from what it remembered.
                EXPECT_EQ(pair.cached->heightForWidth(width), expected)
                    << look.name << ", width " << width << ": " << text.toStdString();
                EXPECT_EQ(pair.cached->heightForWidth(width), expected)
                    << look.name << ", width " << width << ": " << text.toStdString();
            }
        }
    }
}

TEST(WrappedLabel, FollowsEachChangeOfWhatItsHeightDependsOn)
{
    struct Change {
        const char* name;
        std::function<void(QLabel*)> apply;
    };
    const std::vector<Change> changes = {
        {"setText", [](QLabel* l) { l->setText(kLongText + S(" ") + kLongText); }},
        {"setFont", [](QLabel* l) { l->setFont(pixelFont(24, true)); }},
        {"setContentsMargins", [](QLabel* l) { l->setContentsMargins(20, 10, 30, 15); }},
        {"setMargin", [](QLabel* l) { l->setMargin(12); }},
        {"setIndent", [](QLabel* l) { l->setIndent(40); }},
        {"setTextFormat", [](QLabel* l) {
             l->setText(S("<h1>Heading</h1>") + kLongText);
             l->setTextFormat(Qt::PlainText);
         }},
        {"rich text", [](QLabel* l) { l->setText(S("<h1>Heading</h1><p>") + kLongText + S("</p>")); }},
        {"setMinimumSize", [](QLabel* l) { l->setMinimumSize(250, 90); }},
        {"frame", [](QLabel* l) {
             l->setFrameStyle(QFrame::Box | QFrame::Plain);
             l->setLineWidth(9);
         }},
        {"style sheet font", [](QLabel* l) { l->setStyleSheet(S("font-size: 31px;")); }},
        {"style sheet padding", [](QLabel* l) { l->setStyleSheet(S("QLabel { padding: 14px; }")); }},
        {"parent's font", [](QLabel* l) {
             l->parentWidget()->setFont(pixelFont(22, false));
         }},
    };
    for (const Change& change : changes) {
        std::vector<int> before;
        std::vector<int> after;
        std::vector<int> cachedAfter;
        // One pair per width: the cached label remembers that width's height
        // before the change and is asked the same width after it.
        for (int width : kWidths) {
            Pair pair;
            pair.apply([](QLabel* l) { l->setText(kLongText); });
            pair.show();
            before.push_back(pair.plain->heightForWidth(width));
            ASSERT_EQ(pair.cached->heightForWidth(width), before.back()) << change.name << ", width " << width;
            pair.apply(change.apply);
            after.push_back(pair.plain->heightForWidth(width));
            cachedAfter.push_back(pair.cached->heightForWidth(width));
        }
        // The change matters for some width, so a stale answer would show.
        ASSERT_NE(after, before) << change.name;
        EXPECT_EQ(cachedAfter, after) << change.name;
    }
}

} // namespace
} // namespace app
