/*
 * Builds one row from a bold title and a help icon with a tooltip, both translated once, when the
 * row is made. The labels and the layout are children of the row, so deleting it frees them.
 */
#include "common/widgets/connection_page_title/connection_page_title.h"

#include "common/theme/my_theme.h"
#include "desktop/widgets/tabbar_widget/tab_icons.h"
#include "models/shell/shell_env.h"

#include <QHBoxLayout>
#include <QLabel>

namespace app {

QWidget* getConnectionPageTitle(ShellEnv& env, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("connectionPageTitle"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* title = new QLabel(env.translate(QStringLiteral("Control Remote Desktop")), row);
    title->setObjectName(QStringLiteral("title"));
    QFont font = title->font();
    font.setPixelSize(19);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    auto* help = new QLabel(row);
    help->setObjectName(QStringLiteral("help"));
    // The pixmap has its colour baked in, so it is drawn again from the label's current palette,
    // at half the text colour's opacity.
    followPalette(help, [help] {
        QColor half = help->palette().color(QPalette::WindowText);
        half.setAlphaF(0.5);
        help->setPixmap(tintedIcon(QStringLiteral(":/assets/help_outline.svg"), 16, half.rgba()));
    });
    help->setToolTip(env.translate(QStringLiteral("id_input_tip")));
    layout->addWidget(help);
    // Takes up the spare width, which keeps the title and icon together at the leading edge.
    layout->addStretch(1);
    return row;
}

} // namespace app
