/*
 * Makes the ready-made pieces that dialogs are put together from: buttons, title rows,
 * descriptions, check boxes, a busy bar and a whole two-button dialog. The pieces are created
 * without a parent, so the layout or dialog that takes them in becomes their owner. Button, title
 * and check box labels are translated here, while descriptions are shown as given. The dialog
 * manager and the theme are looked up in the engine's registry on each call.
 */
#include "widgets/dialog/dialog_parts.h"

#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/base/plain_text.h"
#include "widgets/base/wrapped_label.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace app {

QPushButton* labelledButton(engine::Engine& engine, const QString& label, std::function<void()> onPressed,
                            bool isOutline)
{
    QPushButton* button = dialogButton(&engine, label, std::move(onPressed), isOutline);
    // Replaces the name dialogButton gave it. The name is the untranslated label, so it stays the
    // same in every language; the picture below is chosen by that label too.
    button->setObjectName(label);
    // The dialogs' Cancel and OK carry a close and a done mark before their label.
    const QString picture = label == QLatin1String("Cancel") ? QStringLiteral(":/assets/close.svg")
                            : label == QLatin1String("OK")   ? QStringLiteral(":/assets/done.svg")
                                                             : QString();
    if (!picture.isEmpty()) {
        followPalette(button, [button, picture] {
            // The icon is as tall as the button's text and is tinted with its text colour, both
            // read anew on each run.
            const int size = button->fontMetrics().height();
            button->setIcon(tintedPicture(picture, button->palette().color(QPalette::ButtonText), size));
            button->setIconSize(QSize(size, size));
        });
    }
    return button;
}

QWidget* dialogTitle(engine::Engine& engine, const QString& title, const QString& glyph, const QString& glyphColor)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Equal stretches on both sides keep the glyph and the text centred together.
    layout->addStretch(1);
    // Some titles name a peer.
    auto* text = plainLabel(translate(engine, title));
    // A glyph starting with ":/" is a resource path and is drawn as a picture; any other non-empty
    // glyph is shown as text.
    if (glyph.startsWith(QLatin1String(":/"))) {
        const int size = text->fontMetrics().height();
        if (glyphColor.isEmpty()) {
            layout->addWidget(textColourPicture(glyph, size));
        } else {
            auto* icon = new QLabel;
            icon->setPixmap(tintedPicture(glyph, QColor(glyphColor), size).pixmap(size, size));
            layout->addWidget(icon);
        }
    } else if (!glyph.isEmpty()) {
        auto* icon = new QLabel(glyph);
        if (!glyphColor.isEmpty()) {
            icon->setStyleSheet(QStringLiteral("color: %1;").arg(glyphColor));
        }
        layout->addWidget(icon);
    }
    text->setObjectName(QStringLiteral("dialogTitle"));
    layout->addWidget(text);
    layout->addStretch(1);
    return row;
}

QWidget* dialogDescription(const QString& text)
{
    auto* label = new WrappedLabel(text);
    label->setObjectName(QStringLiteral("dialogDescription"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The font size must be set before the height limit, which is measured from the label's font.
    // With a line spacing of 20 pixels the limit is 20 * 3 + 8 + 4 = 72, where the 8 is the bottom
    // margin set below.
    setTextPixelSize(label, 16);
    label->setContentsMargins(0, 0, 0, 8);
    // Three lines at the most.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 3 + 8 + 4);
    return label;
}

QCheckBox* denseCheckBox(engine::Engine& engine, const QString& label, bool checked)
{
    auto* box = new QCheckBox(translate(engine, label));
    box->setChecked(checked);
    return box;
}

CustomAlertDialog* twoButtonDialog(engine::Engine& engine, QWidget* title, QWidget* content, const QString& cancelLabel,
                                   std::function<void()> cancel, const QString& okLabel, std::function<void()> ok)
{
    CustomAlertDialog::Options o;
    o.title = title;
    o.content = content;
    // The buttons get copies of the callbacks, because the same ones are moved into the options
    // afterwards for Enter and Escape. Moving them here would leave the keys with nothing to run.
    // An empty callback gives a disabled button.
    o.actions = {labelledButton(engine, cancelLabel, cancel, true), labelledButton(engine, okLabel, ok)};
    o.onSubmit = std::move(ok);
    o.onCancel = std::move(cancel);
    return new CustomAlertDialog(std::move(o));
}

OverlayDialogManager& globalDialogManager(engine::Engine& engine)
{
    return engine.registry().get<FFI>().dialogManager();
}

QProgressBar* busyBar()
{
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("progress"));
    // An equal minimum and maximum makes QProgressBar show a moving busy indicator instead of a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    // Starts hidden; the caller shows it while work is under way.
    bar->hide();
    return bar;
}

void toastOver(engine::Engine& engine, QWidget* anchor, const QString& text)
{
    // The toast goes to the anchor's whole window, not the anchor itself; without an anchor
    // showToast gets a null window.
    showToast(anchor ? anchor->window() : nullptr, text,
              engine.registry().get<Theme>().effectiveThemeMode() == ThemeMode::dark);
}

} // namespace app
