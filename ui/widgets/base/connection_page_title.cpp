#include "widgets/base/connection_page_title.h"

#include "services/theme/my_theme.h"
#include "widgets/tabs/tab_icons.h"
#include "engine/engine.h"
#include "models/shell/translation.h"

#include <QHBoxLayout>
#include <QLabel>

namespace app {

// The title on one line: its font shrinks in steps of one pixel, down to
// 12, while the text is wider than the room it has; at 12 it is clipped.
TitleFitLabel::TitleFitLabel(const QString& text, int largest, QWidget* parent) : QLabel(text, parent), largest_(largest)
{
    QFont f = font();
    f.setPixelSize(largest_);
    f.setBold(true);
    setFont(f);
    setWordWrap(false);
}

QSize TitleFitLabel::sizeHint() const
{
    // As wide as the text at its largest size, so the layout gives it that
    // much when there is room and less when there is not.
    QFont f = font();
    f.setPixelSize(largest_);
    const QMargins m = contentsMargins();
    return {QFontMetrics(f).horizontalAdvance(text()) + m.left() + m.right() + 1, QLabel::sizeHint().height()};
}

QSize TitleFitLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void TitleFitLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void TitleFitLabel::fit()
{
    QFont f = font();
    int size = largest_;
    for (; size > kSmallest; --size) {
        f.setPixelSize(size);
        if (QFontMetrics(f).horizontalAdvance(text()) <= contentsRect().width()) {
            break;
        }
    }
    f.setPixelSize(size);
    if (f != font()) {
        setFont(f);
    }
}

QWidget* getConnectionPageTitle(engine::Engine& engine, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("connectionPageTitle"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* title = new TitleFitLabel(translate(engine, QStringLiteral("Control Remote Desktop")), 19, row);
    title->setObjectName(QStringLiteral("title"));
    layout->addWidget(title);
    auto* help = new QLabel(row);
    help->setObjectName(QStringLiteral("help"));
    followPalette(help, [help] {
        QColor half = help->palette().color(QPalette::WindowText);
        half.setAlphaF(0.5);
        help->setPixmap(tintedIcon(QStringLiteral(":/assets/help_outline.svg"), 16, half.rgba()));
    });
    help->setToolTip(translate(engine, QStringLiteral("id_input_tip")));
    layout->addWidget(help);
    layout->addStretch(1);
    return row;
}

} // namespace app
