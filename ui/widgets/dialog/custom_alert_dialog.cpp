#include "widgets/dialog/custom_alert_dialog.h"

#include "services/theme/my_theme.h"
#include "models/shell/translation.h"
#include "models/shell/theme_values.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace app {
namespace {

// The dialog's body scrolls only when the window is too small for it: the
// area asks for its content's whole height at the width it gets, so a short
// text never comes with a scroll bar.
class DialogBody : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

    QSize sizeHint() const override
    {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        const int frame = 2 * frameWidth();
        // Wrapping content (rule chips, text) is as high as it wraps at that width.
        return {content.width() + frame,
                std::max(content.height() + frame, heightForWidth(content.width() + frame))};
    }
    bool hasHeightForWidth() const override { return widget() != nullptr; }
    int heightForWidth(int width) const override
    {
        const int frame = 2 * frameWidth();
        if (!widget()) {
            return frame;
        }
        const int inner = std::max(0, width - frame);
        const int h = widget()->hasHeightForWidth() ? widget()->heightForWidth(inner) : widget()->sizeHint().height();
        return h + frame;
    }

protected:
    // The content's size hint changes after the dialog was first laid out
    // when the dialog showed before its page was in its window (fonts and
    // style come with the window). The content tells only the viewport; the
    // dialog's layout must ask this area again, or the box keeps the smaller
    // size and scrolls.
    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
        }
        return QScrollArea::viewportEvent(event);
    }

    // Once shown, Qt's scroll bar stays while the content is taller at the
    // width the bar leaves, which wrapped text always is: decide from the
    // full width instead.
    void resizeEvent(QResizeEvent* event) override
    {
        // The event is the viewport's; the area's own size is what counts.
        setVerticalScrollBarPolicy(heightForWidth(width()) <= height() ? Qt::ScrollBarAlwaysOff
                                                                       : Qt::ScrollBarAsNeeded);
        QScrollArea::resizeEvent(event);
    }
};

// A filled or outlined dialog button in the theme's colours.
QString buttonStyleSheet(bool dark, bool outlined)
{
    const QString shape = QStringLiteral("border-radius: 8px; padding: 5px 16px;");
    QString look;
    if (!outlined) {
        look = dark ? QStringLiteral("QPushButton { %1 background: #0071FF; color: white; border: none; }"
                                     "QPushButton:disabled { background: rgba(255, 255, 255, 26);"
                                     " color: rgba(255, 255, 255, 179); }")
                    : QStringLiteral("QPushButton { %1 background: #0071FF; color: white; border: none; }"
                                     "QPushButton:disabled { background: rgba(0, 0, 0, 31); color: rgba(0, 0, 0, 97); }");
    } else {
        look = dark ? QStringLiteral("QPushButton { %1 background: #24252B; color: rgba(255, 255, 255, 179);"
                                     " border: 1px solid rgba(255, 255, 255, 31); }")
                    : QStringLiteral("QPushButton { %1 background: #EFEFF2; color: rgba(0, 0, 0, 221);"
                                     " border: 1px solid rgba(0, 0, 0, 31); }"
                                     "QPushButton:disabled { color: rgba(0, 0, 0, 97); }");
    }
    // The keyboard's place must show once Tab reaches the buttons.
    return look.arg(shape) + (dark ? QStringLiteral("QPushButton:focus { border: 1px solid #A2CBF1; }")
                                   : QStringLiteral("QPushButton:focus { border: 1px solid #1E4162; }"));
}

constexpr const char* kOwnStyleProperty = "pelloraOwnStyle";

// A field that takes several lines needs Enter for its line breaks: a note,
// a list of addresses. Read-only text has no use for it.
bool keepsEnter(const QWidget* widget)
{
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) {
        return !plain->isReadOnly();
    }
    if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) {
        return !rich->isReadOnly();
    }
    return false;
}

} // namespace

CustomAlertDialog::CustomAlertDialog(Options options, QWidget* parent)
    : QFrame(parent), onSubmit_(std::move(options.onSubmit)), onCancel_(std::move(options.onCancel))
{
    setObjectName(QStringLiteral("CustomAlertDialog"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const bool hasActions = !options.actions.isEmpty();
    if (options.title) {
        const auto p = dialogTitlePadding();
        auto* box = new QWidget(this);
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(p.left, p.top, p.right, p.bottom);
        l->addWidget(options.title);
        layout->addWidget(box);
    }
    auto* scroll = new DialogBody(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    const auto cp = dialogContentPadding(hasActions);
    bodyLayout->setContentsMargins(cp.left, cp.top, cp.right, cp.bottom);
    if (options.content) {
        options.content->setMaximumWidth(options.maxContentWidth);
        bodyLayout->addWidget(options.content);
    }
    scroll->setWidget(body);
    layout->addWidget(scroll);
    if (hasActions) {
        auto* actions = new QWidget(this);
        auto* row = new QHBoxLayout(actions);
        const auto ap = dialogActionsPadding();
        row->setContentsMargins(ap.left, ap.top, ap.right, ap.bottom);
        row->addStretch();
        for (QWidget* action : options.actions) {
            row->addWidget(action);
        }
        layout->addWidget(actions);
    }
    qApp->installEventFilter(this);
}

CustomAlertDialog::~CustomAlertDialog()
{
    qApp->removeEventFilter(this);
}

void CustomAlertDialog::rebuild()
{
    tabPressed_ = false;
    update();
}

void CustomAlertDialog::showEvent(QShowEvent* event)
{
    // The theme is known once the dialog sits in its window. Each button is
    // styled on its own: a style sheet on the dialog would replace the
    // palettes its fields and background are painted with.
    const bool dark = themePaletteAt(this).isDark;
    for (QPushButton* button : findChildren<QPushButton*>()) {
        const QVariant outlined = button->property("outlined");
        if (!outlined.isValid()) {
            continue;
        }
        QVariant own = button->property(kOwnStyleProperty);
        if (!own.isValid()) {
            own = button->styleSheet();
            button->setProperty(kOwnStyleProperty, own);
        }
        // A caller's style goes over the theme's look; bare declarations
        // would not parse beside rules, so they become a rule of their own.
        QString ownStyle = own.toString();
        if (!ownStyle.isEmpty() && !ownStyle.contains(QLatin1Char('{'))) {
            ownStyle = QStringLiteral("QPushButton { ") + ownStyle + QStringLiteral(" }");
        }
        const QString style = buttonStyleSheet(dark, outlined.toBool()) + ownStyle;
        if (button->styleSheet() != style) {
            button->setStyleSheet(style);
        }
    }
    QFrame::showEvent(event);
    tabPressed_ = false;
    QPointer<CustomAlertDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        // The window's own focus widget: the window need not be the active one.
        QWidget* focused = self ? self->window()->focusWidget() : nullptr;
        if (self && !self->isAncestorOf(focused) && focused != self) {
            self->setFocus(Qt::OtherFocusReason);
        }
    });
}

bool CustomAlertDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
        event->type() != QEvent::ShortcutOverride) {
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != this && !isAncestorOf(widget))) {
        return false;
    }
    return handleKey(widget, static_cast<QKeyEvent*>(event));
}

bool CustomAlertDialog::handleKey(const QWidget* target, QKeyEvent* event)
{
    const bool down = event->type() == QEvent::KeyPress;
    const bool overrideCheck = event->type() == QEvent::ShortcutOverride;
    switch (event->key()) {
    case Qt::Key_Escape:
        if (overrideCheck) {
            event->accept();
            return false;
        }
        if (down && onCancel_) {
            auto cancel = onCancel_;
            cancel();
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (tabPressed_ || !onSubmit_ || keepsEnter(target)) {
            return false;
        }
        if (overrideCheck) {
            event->accept();
            return false;
        }
        if (down) {
            auto submit = onSubmit_;
            submit();
        }
        return true;
    case Qt::Key_Tab:
        if (overrideCheck) {
            return false;
        }
        if (down) {
            tabPressed_ = true;
            // Keys reach the window's focus widget whether or not the window
            // is the active one (no window manager, focus follows the pointer).
            QWidget* focused = window()->focusWidget();
            QWidget* next = focused ? focused->nextInFocusChain() : nextInFocusChain();
            // Stay inside the dialog.
            while (next && next != focused && !(isAncestorOf(next) && next->focusPolicy() & Qt::TabFocus &&
                                                next->isVisible() && next->isEnabled())) {
                next = next->nextInFocusChain();
            }
            if (next && next != focused) {
                next->setFocus(Qt::TabFocusReason);
            }
        }
        return true;
    default:
        return false;
    }
}

void setTextPixelSize(QWidget* widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

QPushButton* dialogButton(engine::Engine* engine, const QString& label, std::function<void()> onPressed,
                          bool isOutline, const QString& buttonStyle)
{
    auto* button = new QPushButton(engine ? translate(*engine, label) : label);
    button->setObjectName(isOutline ? QStringLiteral("outlinedButton") : QStringLiteral("filledButton"));
    button->setProperty("outlined", isOutline);
    if (!isOutline && !buttonStyle.isEmpty()) {
        button->setStyleSheet(buttonStyle);
    }
    // Enter presses a focused dialog button, as in a dialog window.
    button->setAutoDefault(true);
    button->setEnabled(static_cast<bool>(onPressed));
    if (onPressed) {
        QObject::connect(button, &QPushButton::clicked, button, [onPressed] { onPressed(); });
    }
    return button;
}

CountDownButton::CountDownButton(QString label, int seconds, bool fireAtZero, std::function<void()> onPressed,
                                 QWidget* parent)
    : QPushButton(parent), label_(std::move(label)), remaining_(seconds < 0 ? 0 : seconds), fireAtZero_(fireAtZero)
{
    setProperty("outlined", true);
    setAutoDefault(true);
    setOnPressed(std::move(onPressed));
    connect(this, &QPushButton::clicked, this, [this] {
        if (onPressed_) {
            auto pressed = onPressed_;
            pressed();
        }
    });
    updateLabel();
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &CountDownButton::tick);
    timer_.start();
}

void CountDownButton::setOnPressed(std::function<void()> onPressed)
{
    onPressed_ = std::move(onPressed);
    setEnabled(static_cast<bool>(onPressed_));
}

void CountDownButton::tick()
{
    if (done_) {
        return;
    }
    if (remaining_ > 0) {
        --remaining_;
        updateLabel();
        return;
    }
    done_ = true;
    timer_.stop();
    if (fireAtZero_ && onPressed_) {
        auto pressed = onPressed_;
        pressed();
    }
}

void CountDownButton::updateLabel()
{
    setText(label_ + QStringLiteral(" (") + QString::number(remaining_) + QStringLiteral("s)"));
}

} // namespace app
