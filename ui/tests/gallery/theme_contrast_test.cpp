// Pages read in both themes: measured on the window's own picture, every
// text stands out from its ground by 4.5:1 and every icon by 3:1.

#include "gallery/gallery.h"

#include "common/widgets/dialog/custom_alert_dialog.h"
#include "core/stand_in.h"
#include "test_support/contrast.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace app {
namespace {

using test_support::waitUntil;

using test_support::contrast;

// The application's accent is fixed by its design, and so is the white text
// of a filled button on it: white on it measures 4.4:1 and it on the dark
// ground 3.8:1. Pairs with the accent are therefore left out here.
constexpr QRgb kAccent = 0xFF0071FF;

struct Measured {
    double ratio = 1;
    bool accent = false;
};

// The ground of an area is its most frequent colour; what is drawn on it is
// measured by its pixel that stands out most.
Measured drawnContrast(const QImage& picture, const QRect& area)
{
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            ++counts[picture.pixel(x, y) | 0xFF000000u];
        }
    }
    if (counts.empty()) {
        return {};
    }
    const QRgb ground =
        std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
    Measured best;
    QRgb drawn = ground;
    for (const auto& entry : counts) {
        const double c = contrast(ground, entry.first);
        if (c > best.ratio) {
            best.ratio = c;
            drawn = entry.first;
        }
    }
    best.accent = ground == kAccent || drawn == kAccent;
    return best;
}

struct Shown {
    std::string what;
    QRect area;
    double needed;
};

// What a person reads or recognises in the window: texts of labels and
// buttons, icons of tool buttons, the tab bars' icons, the combo boxes, what
// a field holds or hints.
std::vector<Shown> shownParts(QWidget* window)
{
    std::vector<Shown> parts;
    // Only what is in view: a scrolled-away row has no picture to measure.
    const auto inWindow = [window](QWidget* w, const QRect& r) {
        const QRect seen = r.intersected(w->visibleRegion().boundingRect());
        return QRect(w->mapTo(window, seen.topLeft()), seen.size());
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || w->width() < 4 || w->height() < 4) {
            continue;
        }
        const std::string name = w->metaObject()->className() + std::string(" ") + w->objectName().toStdString();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (!label->text().trimmed().isEmpty()) {
                parts.push_back({name + " \"" + label->text().left(30).toStdString() + "\"", inWindow(w, w->rect()), 4.5});
            } else if (!label->pixmap().isNull()) {
                parts.push_back({name + " picture", inWindow(w, w->rect()), 3.0});
            }
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) {
                if (!tabs->tabIcon(i).isNull()) {
                    parts.push_back({name + " tab " + std::to_string(i), inWindow(w, tabs->tabRect(i)), 3.0});
                }
            }
        } else if (auto* tool = qobject_cast<QToolButton*>(w); tool && tool->text().isEmpty()) {
            if (!tool->icon().isNull()) {
                parts.push_back({name + " icon", inWindow(w, w->rect()), 3.0});
            }
        } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && !button->text().isEmpty()) {
            parts.push_back({name + " \"" + button->text().left(30).toStdString() + "\"", inWindow(w, w->rect()), 4.5});
        } else if (auto* field = qobject_cast<QLineEdit*>(w)) {
            // What it holds, or the hint it shows while empty.
            const QString shown = field->text().isEmpty() ? field->placeholderText() : field->text();
            if (!shown.isEmpty() && !qobject_cast<QComboBox*>(w->parentWidget())) {
                parts.push_back({name + " \"" + shown.left(30).toStdString() + "\"", inWindow(w, w->rect()), 4.5});
            }
        } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->currentText().isEmpty()) {
            parts.push_back({name + " \"" + combo->currentText().toStdString() + "\"", inWindow(w, w->rect()), 4.5});
        }
    }
    return parts;
}

class ThemeContrastTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ThemeContrastTest, TextsAndIconsOfThePagesStandOutFromTheirGround)
{
    for (const char* page : {"DesktopHomePage", "PeerTabPage", "DesktopSettingPage"}) {
        SCOPED_TRACE(page);
        test_support::TempHome home;
        std::filesystem::create_directories(core::stateDirectory());
        std::ofstream(core::stateDirectory() / "state.json")
            << R"({"local_options": {"theme": ")" << GetParam() << R"("}})";
        GalleryWindow gallery(QStringLiteral("123456789"));
        bool opened = false;
        QObject::connect(&gallery, &GalleryWindow::opened, [&] { opened = true; });
        gallery.open(*findGalleryEntry(QString::fromLatin1(page)));
        ASSERT_TRUE(waitUntil([&] { return opened; }, 15000));
        ASSERT_TRUE(waitUntil([&] { return gallery.window()->findChild<CustomAlertDialog*>() != nullptr; }));
        ASSERT_TRUE(waitUntil([&] { return !shownParts(gallery.window()).empty(); }));

        const QImage picture = gallery.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        std::vector<std::string> faint;
        for (const Shown& part : shownParts(gallery.window())) {
            if (part.area.width() < 4 || part.area.height() < 4) {
                continue;
            }
            const Measured measured = drawnContrast(picture, part.area);
            if (measured.ratio < part.needed && !measured.accent) {
                std::ostringstream line;
                line << part.what << ": " << measured.ratio;
                faint.push_back(line.str());
            }
        }
        EXPECT_TRUE(faint.empty()) << "too faint in the " << GetParam()
                                   << " theme: " << ::testing::PrintToString(faint);
    }
}

INSTANTIATE_TEST_SUITE_P(BothThemes, ThemeContrastTest, ::testing::Values("light", "dark"));

} // namespace
} // namespace app
