/*
 * Builds two error views: a banner that follows an error text and a loading flag, and a page for a
 * failed network check with a retry button. Each is created under the given parent and wired by
 * signal connections whose context is one of its own widgets, so updates end with the widgets.
 * Small helpers turn packed ARGB values into style sheet colours and a painted icon.
 */
#include "widgets/base/error_widgets.h"

#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/base/plain_text.h"
#include "widgets/base/wrapped_label.h"
#include "models/base/observable.h"
#include "models/account/user_model.h"
#include "engine/engine.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/shell/theme_values.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {
namespace {

constexpr quint32 kInfoIconColor = 0xFFF95151;
// The toolkit's standard red, used for inline error texts.
constexpr quint32 kErrorTextColor = 0xFFF44336;

QString cssColor(quint32 argb)
{
    // fromRgba() keeps the alpha byte, which QColor's constructor from a QRgb ignores. 0xFFF44336
    // becomes rgba(244, 67, 54, 255).
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QPixmap infoIcon(quint32 argb, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = QColor::fromRgba(argb);
    // The pen grows with the icon, 1.6 pixels at size 16. Half of it falls outside the ellipse's
    // edge, and the one-pixel inset below keeps that 0.8 inside the pixmap.
    p.setPen(QPen(color, size / 10.0));
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Whole pixels keep the stem and dot crisp at small sizes.
    const int w = std::max(2, size / 8);
    // At size 16, w is 2 and x is 7: the dot fills rows 4 and 5 and the stem rows 7 to 12, leaving
    // row 6 as the gap.
    const int x = (size - w) / 2;
    p.drawRect(QRect(x, size * 7 / 16, w, size * 6 / 16));
    p.drawRect(QRect(x, size * 4 / 16, w, w));
    return pixmap;
}

} // namespace

QWidget* buildErrorBanner(QWidget* parent, engine::Engine* engine, std::function<void()> onClose,
                          ObservableText& error, ObservableBool& loading)
{
    auto* banner = new QWidget(parent);
    banner->setObjectName(QStringLiteral("errorBanner"));
    banner->setAttribute(Qt::WA_StyledBackground, true);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(8, 4, 8, 4);
    row->addStretch(1);
    auto* icon = new QLabel(banner);
    icon->setObjectName(QStringLiteral("errorBannerIcon"));
    icon->setPixmap(infoIcon(kInfoIconColor, 16));
    row->addWidget(icon);
    // The account server's words: shown as they came.
    auto* text = plainLabel(QString(), banner);
    text->setObjectName(QStringLiteral("errorBannerText"));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    row->addWidget(text);
    auto* close = new QToolButton(banner);
    close->setObjectName(QStringLiteral("errorBannerClose"));
    close->setIconSize(QSize(14, 14));
    // The tint is baked into the picture, so a new palette needs a new icon.
    followPalette(close, [close] {
        close->setIcon(tintedPicture(QStringLiteral(":/assets/close.svg"), close->palette().color(QPalette::ButtonText), 14));
    });
    close->setAutoRaise(true);
    row->addWidget(close);
    row->addStretch(1);
    QObject::connect(close, &QToolButton::clicked, banner, [onClose] {
        // An empty callback is allowed; a click then does nothing.
        if (onClose) {
            onClose();
        }
    });

    // Held weakly, as the banner may outlive all three. refresh reads a lost error as empty text,
    // a lost loading flag as not loading, and a lost or null engine as untranslated text in light
    // colours.
    QPointer<engine::Engine> enginePtr(engine);
    QPointer<ObservableText> errorPtr(&error);
    QPointer<ObservableBool> loadingPtr(&loading);
    auto refresh = [banner, text, enginePtr, errorPtr, loadingPtr] {
        const QString message = errorPtr ? errorPtr->value() : QString();
        const bool busy = loadingPtr && loadingPtr->value();
        banner->setVisible(!busy && !message.isEmpty());
        const QString shown = enginePtr ? translate(*enginePtr, message) : message;
        text->setText(shown);
        // Qt tooltips render text that looks like markup as rich text, so the message is converted
        // first.
        text->setToolTip(plainToolTip(shown));
        const bool dark = enginePtr && enginePtr->registry().get<Theme>().effectiveThemeMode() == ThemeMode::dark;
        const auto colors = dark ? ColorThemeExtension::dark() : ColorThemeExtension::light();
        // The selector names the banner, so the colour does not spread to the label and button
        // inside it.
        banner->setStyleSheet(QStringLiteral("QWidget#errorBanner { background-color: %1; }")
                                  .arg(cssColor(colors.errorBannerBackground)));
    };
    // With the banner as context, these connections end when it is destroyed, so refresh does not
    // run with dangling `banner` and `text` pointers.
    QObject::connect(&error, &ObservableText::changed, banner, refresh);
    QObject::connect(&loading, &ObservableBool::changed, banner, refresh);
    if (engine) {
        QObject::connect(&engine->registry().get<Theme>(), &Theme::themeModeChanged, banner, refresh);
    }
    // The signals report only later changes, so the first state is set here.
    refresh();
    return banner;
}

QWidget* netWorkErrorWidget(QWidget* parent, engine::Engine& engine)
{
    auto* view = new QWidget(parent);
    view->setObjectName(QStringLiteral("networkErrorView"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    auto* tip = new WrappedLabel(translate(engine, QStringLiteral("network_error_tip")), view);
    tip->setObjectName(QStringLiteral("networkErrorTip"));
    tip->setAlignment(Qt::AlignCenter);
    column->addWidget(tip);
    QPointer<engine::Engine> enginePtr(&engine);
    // Retry only starts the check. A new error text comes back through the networkError()
    // connection below; once the engine is gone, the click does nothing.
    QPushButton* retry = dialogButton(&engine, QStringLiteral("Retry"), [enginePtr] {
        if (enginePtr) {
            enginePtr->registry().get<UserModel>().refreshCurrentUser();
        }
    });
    retry->setObjectName(QStringLiteral("retryButton"));
    // Adding the button to the column also makes `view` its parent, and so its owner.
    column->addWidget(retry, 0, Qt::AlignCenter);
    UserModel& user = engine.registry().get<UserModel>();
    // Starts with the error the model holds now, since the connection below brings only later
    // ones. Unlike the tip, this text is not translated.
    auto* errorText = plainLabel(user.networkError().value(), view);
    errorText->setObjectName(QStringLiteral("networkErrorText"));
    errorText->setAlignment(Qt::AlignCenter);
    errorText->setWordWrap(true);
    errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorText->setStyleSheet(QStringLiteral("color: %1; font-size: 11px;").arg(cssColor(kErrorTextColor)));
    QObject::connect(&user.networkError(), &ObservableText::changed, errorText, &QLabel::setText);
    column->addWidget(errorText);
    column->addStretch(1);
    return view;
}

} // namespace app
