/*
 * Builds the home tab: a left pane with the own ID, the one-time password, at most one status card
 * and the plugin entries, and beside it the connection page unless the build only takes incoming
 * sessions. A poll every second asks the core for its error, the stop-service option and awaited
 * permissions, and a difference rebuilds the card; the password row follows the server model's
 * change signal instead. What must outlast a rebuilt page, such as the scroll position or a
 * dismissed update card, is kept in a shared state object. The two build-kind flags have to be
 * read before the panes are built, because the builders branch on them.
 */
#include "pages/home/desktop_home_page.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/common.h"
#include "services/theme/my_theme.h"
#include "widgets/base/animated_rotation_widget.h"
#include "widgets/base/branding.h"
#include "widgets/base/plain_text.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/base/banded_paint.h"
#include "widgets/base/pane_rule.h"
#include "widgets/session/remote_block.h"
#include "widgets/base/wrapped_label.h"
#include "pages/home/connection_page.h"
#include "pages/home/desktop_tab_page.h"
#include "pages/settings/desktop_setting_page.h"
#include "widgets/settings/update_progress.h"
#include "pages/home/online_status_widget.h"
#include "widgets/base/button.h"
#include "widgets/tabs/tab_icons.h"
#include "engine/engine.h"
#include "services/windows/main_window_handler.h"
#include "models/home/online_status.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/cm/server_model.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/state_model/state_global.h"
#include "widgets/plugin/plugin_ui_manager.h"
#include "models/base/future_coroutine.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr QRgb kAccentBlue = 0xFF0071FF;
constexpr QRgb kLightGrey = 0xFFB0B0B0;

// The colour of an icon at rest: light grey on the dark ground; on the light
// one light grey stands out by barely 2:1, so there it is the text colour
// mixed 60 % into the ground.
constexpr double kHeadingOpacity = 0.6;

QRgb restColour(const QWidget* at)
{
    if (themePaletteAt(at).isDark) {
        return kLightGrey;
    }
    const QPalette& p = at->palette();
    // With black text on a white window each channel comes to 255 - 0.6 × 255 = 102, a mid grey.
    return lerpColor(p.color(QPalette::Window).rgba(), p.color(QPalette::WindowText).rgba(), 0.6);
}
const QString kDownloadPage = QStringLiteral("https://pellora.org/download");

QLabel* label(const QString& text, int pixelSize, QWidget* parent, double opacity = 1.0, bool wrap = false)
{
    QLabel* l = wrap ? new WrappedLabel(text, parent) : new QLabel(text, parent);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    l->setFont(f);
    if (opacity < 1.0) {
        // A fainter shade of the text colour around it, in whichever theme
        // the window is painted now.
        followPalette(l, [l, opacity] {
            // The colour is read from the parent, because the label's own entry is set explicitly
            // below and no longer follows the theme. A label without a parent can only use its
            // own.
            const QWidget* around = l->parentWidget() ? l->parentWidget() : l;
            QColor c = around->palette().color(QPalette::WindowText);
            c.setAlphaF(opacity);
            // Setting a palette is itself a palette change and can bring this callback back; the
            // comparison lets the second round end without another write.
            if (l->palette().color(QPalette::WindowText) != c) {
                QPalette p = l->palette();
                p.setColor(QPalette::WindowText, c);
                l->setPalette(p);
            }
        });
    }
    return l;
}

// White on the card's gradient whatever the theme: set in the label's own
// palette, which the window's theme leaves alone, rather than by a style
// sheet (one on the first window's page brings in the whole style-sheet
// engine).
void paintTextWhite(QLabel* l)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(p);
}

// Read-only rather than disabled, so the text can still be selected by hand and the field still
// gets the double clicks that eventFilter() turns into a copy.
QLineEdit* readOnlyField(int pixelSize, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setReadOnly(true);
    field->setFrame(false);
    // On the pane's ground, in the window's text colour: a style sheet here
    // would give it the application's palette instead of the window's.
    QPalette clear = field->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(clear);
    QFont f = field->font();
    f.setPixelSize(pixelSize);
    field->setFont(f);
    return field;
}

// A board's accent bar at the left.
class AccentBar : public QWidget {
public:
    AccentBar(int top, int height, QWidget* parent) : QWidget(parent), top_(top), height_(height)
    {
        setFixedWidth(2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // A height of 0 means down to the bottom of the widget. On the ID board, 57 high with a
        // top of 5, that gives 57 - 5 = 52, the same length the password board asks for outright.
        QPainter(this).fillRect(QRect(0, top_, 2, height_ > 0 ? height_ : this->height() - top_), QColor(kAccentBlue));
    }

private:
    int top_;
    int height_;
};

// An icon button whose icon is in the title colour while hovered and grey otherwise.
class HoverIcon : public QToolButton {
public:
    HoverIcon(QString icon, int size, QString tooltip, QWidget* parent)
        : QToolButton(parent), icon_(std::move(icon)), size_(size)
    {
        setToolTip(tooltip);
        setAutoRaise(true);
        setIconSize(QSize(size, size));
        setCursor(Qt::PointingHandCursor);
        // A theme change can come while the pointer rests on the button, so the hover state is
        // asked for rather than taken as off.
        followPalette(this, [this] { paint(underMouse()); });
    }

protected:
    void enterEvent(QEnterEvent* e) override
    {
        paint(true);
        QToolButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        paint(false);
        QToolButton::leaveEvent(e);
    }

private:
    void paint(bool hovered)
    {
        // Shown, re-themed and hovered, it is asked again and again for the
        // colour it has: a new icon would lay the row out again for nothing.
        const QRgb colour = hovered ? palette().color(QPalette::WindowText).rgba() : restColour(this);
        // painted_ is needed besides the colour: colour_ starts at 0, which is also a valid colour
        // (fully transparent black), and the first call has to set an icon in any case.
        if (painted_ && colour == colour_) {
            return;
        }
        painted_ = true;
        colour_ = colour;
        setIcon(tintedIcon(icon_, size_, colour));
    }
    QString icon_;
    int size_;
    bool painted_ = false;
    QRgb colour_ = 0;
};

// The card's pink-to-coral ground, with an optional button held in its top
// right corner.
class CardFrame : public QFrame {
public:
    using QFrame::QFrame;
    // The corner widget should be a child of this frame, since it is moved in the frame's
    // coordinates. It is in no layout, so it is placed here and again on each resize.
    void setCorner(QWidget* corner)
    {
        corner_ = corner;
        placeCorner();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QFrame::resizeEvent(event);
        placeCorner();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient g(0, 0, width(), 0);
        g.setColorAt(0, QColor(0xFFE242BC));
        g.setColorAt(1, QColor(0xFFF4727C));
        // The gradient is laid over the full width and the callback fills the full rectangle, so
        // the colours do not depend on which band is being painted.
        paintInBands(painter, rect(), [&](QPainter& p) { p.fillRect(rect(), g); });
    }

private:
    void placeCorner()
    {
        if (corner_) {
            // On a frame 200 wide a button of 24 goes to x = 176. raise() keeps it above the
            // frame's other children.
            corner_->move(width() - corner_->width(), 0);
            corner_->raise();
        }
    }
    QPointer<QWidget> corner_;
};


// Runs one question to the core and turns a std::exception into a log line and the fallback. The
// fallback's type is the question's own return type, so a literal passed for it is converted. It
// decides what a failure means to the caller: a failed "is installed" counts as yes where true is
// passed. The first argument is used for the log only.
template <class F>
auto asked(const char* what, F ask, decltype(ask()) fallback)
{
    try {
        return ask();
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                            QString::fromUtf8(e.what());
        return fallback;
    }
}

} // namespace

// Registers the flag under its type, so other code of the window reads the same object that the
// poll of this page updates.
HomeState::HomeState(engine::Engine& engine) : engine_(&engine)
{
    serviceStopped = std::make_shared<ServiceStopped>();
    engine.registry().put<ServiceStopped>(serviceStopped);
}

HomeState::~HomeState()
{
    // Removed only if the registry still holds this very object; a newer home state may have put
    // its own flag in the meantime.
    if (engine_ && engine_->registry().find<ServiceStopped>() == serviceStopped) {
        engine_->registry().remove<ServiceStopped>();
    }
}

DesktopHomePage::DesktopHomePage(engine::Engine& engine, std::shared_ptr<HomeState> kept, QWidget* parent)
    : QWidget(parent), engine_(engine), engineAlive_(&engine),
      state_(kept ? std::move(kept) : std::make_shared<HomeState>(engine))
{
    setObjectName(QStringLiteral("DesktopHomePage"));
    inputBlocked_ = new BlockedFlag(this);
    // With no core bound both flags stay false, and the page is built in its full form with both
    // sides.
    if (coreBound(engine_)) {
        incomingOnly_ = asked("is_incoming_only", [this] { return coreOf(engine_).isIncomingOnly(); }, false);
        outgoingOnly_ = asked("is_outgoing_only", [this] { return coreOf(engine_).isOutgoingOnly(); }, false);
    }

    installMainWindowMethodHandler(engine_);

    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    // Must come after the flags are read: the pane's width, boards, status row and settings button
    // depend on them.
    rowLayout->addWidget(buildLeftPane());
    if (!incomingOnly_) {
        auto* divider = new PaneRule(Qt::Vertical, row);
        rowLayout->addWidget(divider);
        // Made when first needed and kept in the home state, so a page built later over the same
        // state finds the remote ID that was typed.
        if (!state_->connection) {
            state_->connection = std::make_shared<ConnectionPageState>(engine_);
        }
        connectionPage_ = new ConnectionPage(engine_, state_->connection, row);
        connectionPage_->setAutoFillBackground(true);
        rowLayout->addWidget(connectionPage_, 1);
    }
    block_ = buildRemoteBlock(
        engine_, inputBlocked_, row, true,
        [this] { return canBeBlocked(engine_); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(block_);

    ServerModel& server = engine_.registry().get<FFI>().serverModel();
    // On an outgoing-only build there is no password row, and the slot returns at once.
    connect(&server, &ChangeNotifier::changed, this, &DesktopHomePage::rebuildPasswordBoard);
    connect(&engine_.registry().get<StateGlobal>(), &StateGlobal::updateUrlChanged, this,
            &DesktopHomePage::rebuildCards);
    // homePeriodicCheck() uses the core without checking for it, so the timer is started only when
    // one is bound.
    if (coreBound(engine_)) {
        server.startStatusTick();
        periodicTimer_ = periodicImmediate(this, std::chrono::seconds(1), [this] {
            lastCheck_ = homePeriodicCheck();
        });
    }
    // Back in front, the page asks again whether the controlled side is using it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The signal also reports the application going inactive or being hidden; those changes
        // are ignored.
        if (state != Qt::ApplicationActive || !coreBound(engine_)) {
            return;
        }
        coro::onResult(
            this,
            shouldBeBlocked(engine_, inputBlocked_,
                            [this] { return canBeBlocked(engine_); }),
            [] {},
            [](const QString& failure) {
                qCDebug(lcShell).noquote() << QStringLiteral("input block check failed: ") + failure;
            });
    });
    // The cards show from the next turn of the loop on.
    QTimer::singleShot(0, this, &DesktopHomePage::rebuildCards);
    // Queued behind rebuildCards(), so the first card is part of the measured height. By then the
    // constructor has returned and the owner can have handed over its callback; without one
    // nothing is measured.
    if (incomingOnly_) {
        QTimer::singleShot(0, this, [this] {
            if (measured_ && content_) {
                measured_(renderedContentSize());
            }
        });
    }
}

DesktopHomePage::~DesktopHomePage() = default;

// Storing the callback measures nothing by itself. Sizes arrive later, from the first measurement
// queued by the constructor and from measureLater(), both on incoming-only builds.
void DesktopHomePage::setContentMeasured(std::function<void(QSize)> measured)
{
    measured_ = std::move(measured);
}

QWidget* DesktopHomePage::buildLeftPane()
{
    leftPane_ = new QWidget(this);
    leftPane_->setObjectName(QStringLiteral("leftPane"));
    // On an incoming-only build there is no connection page beside it and the pane is the whole
    // page, so it is wider.
    leftPane_->setFixedWidth(incomingOnly_ ? 280 : 200);
    auto* paneLayout = new QVBoxLayout(leftPane_);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(leftPane_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content_ = new QWidget(scroll);
    content_->setObjectName(QStringLiteral("leftPaneContent"));
    // Tied to the pane's width: rows are laid out at 200 or 280, and with the horizontal bar off
    // the pane scrolls only up and down.
    content_->setFixedWidth(leftPane_->width());
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const bool live = coreBound(engine_);
    // The warning goes with the ID and password boards: an outgoing-only build has neither, and it
    // is left out without a core.
    if (!outgoingOnly_ && live) {
        column->addWidget(buildPresetPasswordWarning(engine_, content_));
    }
    if (live && engine_.registry().get<AppOptions>().isCustomClient()) {
        column->addWidget(loadPowered(engine_, content_), 0, Qt::AlignHCenter);
    }
    column->addWidget(loadLogo(content_, QSize(leftPane_->width(), 60)), 0, Qt::AlignHCenter);
    column->addWidget(buildTip());
    if (!outgoingOnly_) {
        column->addWidget(buildIdBoard());
        column->addWidget(buildPasswordBoard());
    }
    // This layout and the next stay empty for now. They hold the places of the card and the plugin
    // entries in the column, so that rebuildCards() can exchange their contents without disturbing
    // the rows around them.
    cardsArea_ = new QVBoxLayout;
    cardsArea_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(cardsArea_);
    pluginEntries_ = new QVBoxLayout;
    pluginEntries_->setContentsMargins(0, 0, 0, 0);
    pluginEntries_->setSpacing(0);
    column->addLayout(pluginEntries_);
    if (incomingOnly_) {
        auto* divider = new QFrame(content_);
        divider->setFrameShape(QFrame::HLine);
        column->addWidget(divider);
        // The status text can change the height of the column, so the widget is given a way to ask
        // for a new measurement.
        auto* status = new OnlineStatusWidget(engine_, [this] { measureLater(); }, content_);
        auto* statusRow = new QHBoxLayout;
        statusRow->setContentsMargins(0, 0, 6, 6);
        statusRow->addWidget(status);
        column->addLayout(statusRow);
    }
    // Takes the spare height, so the rows stay at the top when the pane is taller than they are.
    column->addStretch(1);
    scroll->setWidget(content_);
    paneLayout->addWidget(scroll);
    // The scroll position is the window's too; a rebuilt pane returns to it
    // once its content has its size.
    QScrollBar* bar = scroll->verticalScrollBar();
    // The lambda holds its own reference to the state, so the state lives at least as long as the
    // connection that writes to it.
    connect(bar, &QScrollBar::valueChanged, this, [state = state_](int value) { state->leftPaneScroll = value; });
    if (state_->leftPaneScroll > 0) {
        // A new scroll bar has no range yet and setValue() would clamp to it, so the position
        // waits for a range that reaches it. With 120 wanted, a maximum of 80 is passed over and
        // one of 200 applies it. Once the user has scrolled elsewhere the stored value differs
        // from the wanted one, and later range changes leave the bar alone.
        connect(bar, &QScrollBar::rangeChanged, this, [bar, state = state_, wanted = state_->leftPaneScroll](int, int max) {
            if (max >= wanted && state->leftPaneScroll == wanted) {
                bar->setValue(wanted);
            }
        });
    }
    // The usual way to the settings is the button on the ID board, which this build does not have.
    // The gear is added to the pane rather than to the scrolled content, so it stays in view at
    // the bottom.
    if (outgoingOnly_) {
        auto* gear = new HoverIcon(QStringLiteral(":/assets/settings.svg"), 22, translate(engine_, QStringLiteral("Settings")),
                                   leftPane_);
        gear->setObjectName(QStringLiteral("outgoingSettings"));
        connect(gear, &QToolButton::clicked, this, [this] {
            const QList<SettingsTabKey> keys = DesktopSettingPage::tabKeys(engine_);
            // The list of setting tabs can be empty, and first() on an empty list is not allowed.
            if (!keys.isEmpty()) {
                DesktopTabPage::switchToSettings(engine_, keys.first());
            }
        });
        auto* bottom = new QHBoxLayout;
        bottom->setContentsMargins(12, 0, 0, 6);
        bottom->addWidget(gear);
        bottom->addStretch(1);
        paneLayout->addLayout(bottom);
    }
    return leftPane_;
}

QWidget* DesktopHomePage::buildTip()
{
    auto* tip = new QWidget(content_);
    tip->setObjectName(QStringLiteral("tip"));
    auto* layout = new QVBoxLayout(tip);
    layout->setContentsMargins(20, 16, 16, 5);
    layout->setSpacing(0);
    // The heading speaks of this desktop as one to connect to, so an outgoing-only build shows
    // just its own tip text.
    if (!outgoingOnly_) {
        auto* heading = label(translate(engine_, QStringLiteral("Your Desktop")), 19, tip);
        QFont f = heading->font();
        f.setBold(true);
        heading->setFont(f);
        layout->addWidget(heading);
    }
    layout->addSpacing(10);
    auto* text = label(translate(engine_, outgoingOnly_ ? QStringLiteral("outgoing_only_desk_tip")
                                                        : QStringLiteral("desk_tip")),
                       12, tip, 0.7, true);
    text->setObjectName(QStringLiteral("deskTip"));
    layout->addWidget(text);
    return tip;
}

QWidget* DesktopHomePage::buildIdBoard()
{
    auto* board = new QWidget(content_);
    board->setObjectName(QStringLiteral("idBoard"));
    // The accent bar takes its length from this height; see AccentBar for the sum.
    board->setFixedHeight(57);
    auto* row = new QHBoxLayout(board);
    row->setContentsMargins(20, 0, 11, 0);
    row->setSpacing(8);
    row->addWidget(new AccentBar(5, 0, board));
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    // The title colour at 60 %: at half it measures 4:1 on the light ground.
    header->addWidget(label(translate(engine_, QStringLiteral("ID")), 14, board, kHeadingOpacity));
    header->addStretch(1);
    auto* more = new HoverIcon(QStringLiteral(":/assets/more_vert.svg"), 20, translate(engine_, QStringLiteral("Settings")),
                               board);
    more->setObjectName(QStringLiteral("idSettings"));
    more->setFixedSize(30, 25);
    connect(more, &QToolButton::clicked, this, [this] { DesktopTabPage::onAddSetting(engine_); });
    idSettings_ = more;
    header->addWidget(more);
    column->addLayout(header);
    idField_ = readOnlyField(22, board);
    idField_->setObjectName(QStringLiteral("ownId"));
    ServerModel& server = engine_.registry().get<FFI>().serverModel();
    // The signal reports later changes only, so the present ID is set by hand first.
    idField_->setText(server.serverId().text());
    // The field is the receiver, so the connection ends with it while the server model lives on
    // across rebuilt pages.
    connect(&server.serverId(), &TextEditingController::textChanged, idField_, &QLineEdit::setText);
    idField_->installEventFilter(this);
    column->addWidget(idField_);
    row->addLayout(column, 1);
    return board;
}

QWidget* DesktopHomePage::buildPasswordBoard()
{
    auto* board = new QWidget(content_);
    board->setObjectName(QStringLiteral("passwordBoard"));
    auto* row = new QHBoxLayout(board);
    row->setContentsMargins(20, 13, 16, 13);
    row->setSpacing(8);
    row->addWidget(new AccentBar(0, 52, board));
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    column->addWidget(label(translate(engine_, QStringLiteral("One-time Password")), 14, board, kHeadingOpacity));
    // Set before the call at the end of this method: rebuildPasswordBoard() takes a null row to
    // mean that there is no board and returns.
    passwordRow_ = new QWidget(board);
    auto* fieldRow = new QHBoxLayout(passwordRow_);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(0);
    passwordField_ = readOnlyField(15, passwordRow_);
    passwordField_->setObjectName(QStringLiteral("password"));
    passwordField_->installEventFilter(this);
    fieldRow->addWidget(passwordField_, 1);
    column->addWidget(passwordRow_);
    row->addLayout(column, 1);
    ServerModel& server = engine_.registry().get<FFI>().serverModel();
    connect(&server.passwordController(), &TextEditingController::textChanged, passwordField_, &QLineEdit::setText);
    // Adds the refresh and edit tools behind the field; the same method later exchanges them when
    // the server model changes.
    rebuildPasswordBoard();
    return board;
}

void DesktopHomePage::rebuildPasswordBoard()
{
    if (!passwordRow_) {
        return;
    }
    ServerModel& server = engine_.registry().get<FFI>().serverModel();
    passwordField_->setText(server.passwordController().text());
    const bool shown = oneTimePasswordShown(server.approveMode(), server.verificationMethod());
    // The tool is offered unless the core says that settings are disabled. No core or a failed
    // question leaves it offered.
    const bool editable =
        !coreBound(engine_) || !asked("is_disable_settings", [this] { return coreOf(engine_).isDisableSettings(); }, false);
    // The server model changes several times during a start; the tools stay
    // while what they offer stays.
    if ((refresh_ != nullptr) == shown && (edit_ != nullptr) == editable) {
        return;
    }
    auto* fieldRow = static_cast<QHBoxLayout*>(passwordRow_->layout());
    // Deleting a widget also takes it out of its layout. Both go even if only one changed, so that
    // the new ones are appended in the fixed order of refresh, then edit. The pointers must be
    // cleared, since the next call decides by them.
    delete refresh_;
    refresh_ = nullptr;
    delete edit_;
    edit_ = nullptr;
    if (shown) {
        // Turned by half a turn; in the title colour while hovered, light grey otherwise.
        const auto icon = [](QRgb colour) {
            return tintedIcon(QStringLiteral(":/assets/refresh.svg"), 22, colour).transformed(QTransform().rotate(180));
        };
        // The hover callback is given at construction, before the widget exists.
        auto widget = std::make_shared<QPointer<AnimatedRotationWidget>>();
        auto* refresh = new AnimatedRotationWidget(
            QPixmap(),
            [this] {
                if (coreBound(engine_)) {
                    // The new password is not put into the field here; the field follows the
                    // server model's password controller.
                    coreOf(engine_).mainUpdateTemporaryPassword();
                }
            },
            [widget, icon](bool hovered) {
                // Empty until the pointer is filled in after construction, and null again once the
                // widget is deleted; a hover at either time does nothing.
                if (AnimatedRotationWidget* w = widget->data()) {
                    w->setContent(icon(hovered ? w->palette().color(QPalette::WindowText).rgba() : restColour(w)));
                }
            },
            passwordRow_);
        *widget = refresh;
        // The widget was made with an empty pixmap. This draws the icon in the colours of the
        // present theme and keeps the hovered colour if the pointer is on it.
        followPalette(refresh, [refresh, icon] {
            refresh->setContent(icon(refresh->underMouse() ? refresh->palette().color(QPalette::WindowText).rgba()
                                                           : restColour(refresh)));
        });
        refresh->setObjectName(QStringLiteral("refreshPassword"));
        refresh->setToolTip(translate(engine_, QStringLiteral("Refresh Password")));
        refresh_ = refresh;
        fieldRow->addWidget(refresh);
    }
    if (editable) {
        auto* edit = new HoverIcon(QStringLiteral(":/assets/edit.svg"), 22,
                                   translate(engine_, QStringLiteral("Change Password")), passwordRow_);
        edit->setObjectName(QStringLiteral("changePassword"));
        connect(edit, &QToolButton::clicked, this,
                [this] { DesktopTabPage::switchToSettings(engine_, SettingsTabKey::safety); });
        edit_ = edit;
        fieldRow->addWidget(edit);
    }
}

// When copying is not allowed neither the clipboard nor the toast is touched, so the user is not
// told of a copy that did not happen.
void DesktopHomePage::copyField(QLineEdit* field, bool allowed)
{
    if (!allowed) {
        return;
    }
    QApplication::clipboard()->setText(field->text());
    showToast(window(), translate(engine_, QStringLiteral("Copied")),
              engine_.registry().get<Theme>().effectiveThemeMode() == ThemeMode::dark);
}

bool DesktopHomePage::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes the double click, which would otherwise select a word in the field.
    // Other events go on to the fields as usual.
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == idField_) {
            copyField(idField_, true);
            return true;
        }
        if (watched == passwordField_) {
            ServerModel& server = engine_.registry().get<FFI>().serverModel();
            // The password can be copied under the same condition that shows its refresh tool.
            // Otherwise the double click is still consumed, but nothing is copied.
            copyField(passwordField_, oneTimePasswordShown(server.approveMode(), server.verificationMethod()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Plugin entries are not announced: they show when the pane builds again.
void DesktopHomePage::rebuildPluginEntries()
{
    // takeAt() hands the item over to the caller, and deleting an item does not delete its widget,
    // so both are deleted. It returns null on an empty layout, which ends the loop.
    while (QLayoutItem* item = pluginEntries_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& [title, build] : engine_.registry().get<PluginUiManager>().entries()) {
        pluginEntries_->addWidget(build(content_));
    }
}

// Gathers what the choice depends on, lets chooseHomeCard() pick one card, and puts it in place of
// the old one. It runs once after construction, when the update address changes, when the update
// card is closed and when the poll finds a difference.
void DesktopHomePage::rebuildCards()
{
    rebuildPluginEntries();
    ++cardBuilds_;
    HomeCardInputs in;
    const bool live = coreBound(engine_);
    in.customClient = live && engine_.registry().get<AppOptions>().isCustomClient();
    in.updateUrl = engine_.registry().get<StateGlobal>().updateUrl();
    in.updateCardDismissed = state_->updateCardDismissed;
    in.coreErrorText = state_->coreErrorText;
    in.outgoingOnly = outgoingOnly_;
    in.incomingOnly = incomingOnly_;
    in.serviceStopped = state_->serviceStopped->value();
    // Without a core these inputs keep the defaults of HomeCardInputs.
    if (live) {
        bridge::PelloraImpl& core = coreOf(engine_);
        in.uriPrefix = asked("main_uri_prefix_sync", [&core] { return core.mainUriPrefixSync(); }, QString());
        in.installed = asked("main_is_installed", [&core] { return core.mainIsInstalled(); }, true);
        in.hideHelpCards = asked("main_get_buildin_option", [&core] {
            return core.mainGetBuildinOption(QStringLiteral("hide-help-cards")) == QLatin1String("Y");
        }, false);
        // The permission checks are passed as functions, so chooseHomeCard() can ask just those it
        // needs. They pass false to look without prompting; askThenWatch() passes true for the
        // prompt. A failed check counts as granted. They refer to the local core, so they must not
        // be kept beyond this call.
        in.canScreenRecording = [&core] {
            return asked("main_is_can_screen_recording", [&core] { return core.mainIsCanScreenRecording(false); }, true);
        };
        in.processTrusted = [&core] {
            return asked("main_is_process_trusted", [&core] { return core.mainIsProcessTrusted(false); }, true);
        };
        in.canInputMonitoring = [&core] {
            return asked("main_is_can_input_monitoring", [&core] { return core.mainIsCanInputMonitoring(false); }, true);
        };
        in.daemonInstalled = [&core] {
            return asked("main_is_installed_daemon", [&core] { return core.mainIsInstalledDaemon(false); }, true);
        };
    }
    card_ = chooseHomeCard(in);
    // The old card goes first, so there are never two in the area. This deletes its buttons as
    // well, so it must not be reached directly from a click on one of them.
    delete cardWidget_;
    cardWidget_ = buildCard(card_);
    // buildCard() gives null for HomeCard::none, and the area then stays empty.
    if (cardWidget_) {
        cardsArea_->addWidget(cardWidget_);
    }
    measureLater();
}

// Makes the button action for a permission card. A click on the screen-recording card, for
// example, calls mainIsCanScreenRecording(true) and sets awaitingScreenRecording;
// homePeriodicCheck() then asks the same question with false each second, and once it is granted
// clears the flag and rebuilds the card. The flag pointer leads into the home state, which the
// page keeps alive.
std::function<void()> DesktopHomePage::askThenWatch(bool (bridge::PelloraImpl::*ask)(bool), bool* awaiting)
{
    // The core opens the system's request; the poll then watches for the grant.
    return [this, ask, awaiting] {
        if (coreBound(engine_)) {
            // The answer is dropped: the grant usually comes later, and the poll is what notices
            // it.
            asked("permission request", [this, ask] { return (coreOf(engine_).*ask)(true); }, false);
        }
        *awaiting = true;
    };
}

// Turns the chosen card into a widget owned by the pane's content, or null for none. The switch
// fills in what differs between cards, namely the action, the special texts and the close button;
// the frame below is common and leaves out each part whose text is empty.
QWidget* DesktopHomePage::buildCard(HomeCard card)
{
    if (card == HomeCard::none) {
        return nullptr;
    }
    const bool installed = coreBound(engine_) && asked("main_is_installed", [this] { return coreOf(engine_).mainIsInstalled(); }, true);
    // Just a centred button, without the gradient frame or the texts of the other cards.
    if (card == HomeCard::quit) {
        auto* holder = new QWidget(content_);
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(14, 14, 14, 14);
        row->addStretch(1);
        auto* quit = new QPushButton(translate(engine_, QStringLiteral("Quit")), holder);
        quit->setObjectName(QStringLiteral("quit"));
        connect(quit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
        row->addWidget(quit);
        return holder;
    }
    HomeCardTexts texts = homeCardTexts(card, installed);
    std::function<void()> action;
    bool closeButton = false;
    QString link;
    bridge::PelloraImpl* core = coreBound(engine_) ? &coreOf(engine_) : nullptr;
    switch (card) {
    case HomeCard::update: {
        const QString appName = core ? asked("main_get_app_name_sync", [core] { return core->mainGetAppNameSync(); }, QString()) : QString();
        const QString version = core ? asked("main_get_new_version", [core] { return core->mainGetNewVersion(); }, QString()) : QString();
        // The application's name is part of the translation key, so the text is translated here
        // and not again further down. With the name "Demo" and version 1.2 the key is
        // new-version-of-{Demo}-tip, and " (1.2)." is added to its translation.
        texts.text = translate(engine_, QStringLiteral("new-version-of-{") + appName + QStringLiteral("}-tip")) +
                     QStringLiteral(" (") + version + QStringLiteral(").");
        const QString url = engine_.registry().get<StateGlobal>().updateUrl();
        engine::Engine* eng = &engine_;
        // Captures the engine's address and copies of the values rather than the page. An
        // installed copy updates itself from the address found; one that is not installed is sent
        // to the download page.
        action = [eng, url, installed] {
            if (installed) {
                handleUpdate(*eng, url);
            } else {
                openInBrowser(kDownloadPage);
            }
        };
        closeButton = true;
        break;
    }
    case HomeCard::error:
        texts.text = state_->coreErrorText;
        break;
    case HomeCard::screenRecording:
        action = askThenWatch(&bridge::PelloraImpl::mainIsCanScreenRecording, &state_->awaitingScreenRecording);
        break;
    case HomeCard::accessibility:
        action = askThenWatch(&bridge::PelloraImpl::mainIsProcessTrusted, &state_->awaitingAccessibility);
        break;
    case HomeCard::inputMonitoring:
        action = askThenWatch(&bridge::PelloraImpl::mainIsCanInputMonitoring, &state_->awaitingInputMonitoring);
        break;
    case HomeCard::daemon:
        // Asks for the installation by passing true. No awaiting flag is set, so the poll does not
        // watch for the outcome.
        action = [core] {
            if (core) {
                core->mainIsInstalledDaemon(true);
            }
        };
        break;
    default:
        break;
    }
    // The target of the help link is itself a translated text, so it can differ by language.
    if (!texts.help.isEmpty()) {
        link = translate(engine_, QStringLiteral("doc_mac_permission"));
    }

    auto* area = new QWidget(content_);
    area->setObjectName(QStringLiteral("card"));
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 20, 0, incomingOnly_ ? 20 : 0);
    auto* frame = new CardFrame(area);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    if (!texts.title.isEmpty()) {
        auto* title = label(translate(engine_, texts.title), 15, frame);
        title->setObjectName(QStringLiteral("cardTitle"));
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        paintTextWhite(title);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        column->addSpacing(6);
    }
    if (!texts.text.isEmpty()) {
        // The update text is already translated and carries the version, so it is not looked up
        // again.
        auto* text = label(card == HomeCard::update ? texts.text : translate(engine_, texts.text), 13, frame, 1.0, true);
        text->setObjectName(QStringLiteral("cardText"));
        if (card == HomeCard::update || card == HomeCard::error) {
            // The update server's version and the core's error: shown as they came.
            showPlain(text);
        }
        paintTextWhite(text);
        column->addWidget(text);
        column->addSpacing(20);
    }
    if (!texts.button.isEmpty()) {
        auto* button = new FixedWidthButton(translate(engine_, texts.button), action, frame);
        button->setObjectName(QStringLiteral("cardButton"));
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    if (!texts.help.isEmpty()) {
        // Both values go into rich text, so they are escaped; a quote or an angle bracket in a
        // translation would otherwise be read as markup. Passing both to one arg() call fills the
        // two places in a single pass, so a percent sign in the first value is not taken for a
        // place.
        auto* help = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color: white; text-decoration: underline\">%2</a>")
                                    .arg(link.toHtmlEscaped(), translate(engine_, texts.help).toHtmlEscaped()),
                                frame);
        help->setObjectName(QStringLiteral("cardHelp"));
        connect(help, &QLabel::linkActivated, this, [](const QString& href) { openInBrowser(href); });
        column->addSpacing(6);
        column->addWidget(help, 0, Qt::AlignHCenter);
    }
    areaLayout->addWidget(frame);
    if (closeButton) {
        auto* close = new QToolButton(frame);
        close->setObjectName(QStringLiteral("cardClose"));
        close->setAutoRaise(true);
        close->setIcon(tintedIcon(QStringLiteral(":/assets/close.svg"), 20, 0xFFFFFFFF));
        close->setIconSize(QSize(20, 20));
        close->setFixedSize(24, 24);
        frame->setCorner(close);
        connect(close, &QToolButton::clicked, this, [this] {
            // Kept in the home state, so the card stays away when the page is built again over the
            // same state.
            state_->updateCardDismissed = true;
            // Rebuilding deletes this card together with the button whose click is still being
            // handled, so it waits for the next turn of the loop.
            QTimer::singleShot(0, this, &DesktopHomePage::rebuildCards);
        });
    }
    return area;
}

// The column as the pane lays it out: its own width (the pane's), and the
// height its rows take at that width. A row that asks for more width (an
// unbroken error text) is clipped rather than widening the window.
QSize DesktopHomePage::renderedContentSize() const
{
    const int width = content_->width();
    QLayout* column = content_->layout();
    // Wrapped labels make the height depend on the width, and sizeHint() may assume another width
    // than the pane's. It is used only when no row has such a dependence.
    const int height = column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height();
    return {width, height};
}

void DesktopHomePage::measureLater()
{
    // Only an incoming-only build reports its content size, and only while the home page is the
    // one in front.
    if (!incomingOnly_ || !isInHomePage(engine_)) {
        return;
    }
    // The delay gives the layout time to settle after the change. Calls are not merged: two in
    // quick succession give two measurements, the later one with the newest size.
    QTimer::singleShot(300, this, [this] {
        if (measured_ && content_) {
            measured_(renderedContentSize());
        }
    });
}

// One round of the poll. The steps run in order and an exception ends the round, so a failing ID
// fetch also skips the error, the service option and the permissions until the next round.
QFuture<void> DesktopHomePage::homePeriodicCheck()
{
    // Counted however it ends, here rather than by a second wait on its
    // future: a wait of this page on a coroutine of this page would be
    // resumed, canceled, while the page is being destroyed.
    try {
        co_await engine_.registry().get<FFI>().serverModel().fetchID();
        const QString error = co_await coreOf(engine_).mainGetError();
        // Compared with the stored text, so the card is rebuilt on a change and not each second.
        // The state is updated first, because rebuildCards() reads the text from there.
        if (error != state_->coreErrorText) {
            state_->coreErrorText = error;
            rebuildCards();
        }
        const bool stopped = engine_.registry().get<AppOptions>().get(kStopService);
        // The shared flag is set before the rebuild for the same reason, and others who hold it
        // see the new value too.
        if (stopped != state_->serviceStopped->value()) {
            state_->serviceStopped->setValue(stopped);
            rebuildCards();
        }
        bridge::PelloraImpl& core = coreOf(engine_);
        // Pairs each flag that askThenWatch() may have set with the matching question, asked with
        // false so that polling does not prompt.
        const std::pair<bool*, std::function<bool()>> awaited[] = {
            {&state_->awaitingScreenRecording, [&core] { return core.mainIsCanScreenRecording(false); }},
            {&state_->awaitingAccessibility, [&core] { return core.mainIsProcessTrusted(false); }},
            {&state_->awaitingInputMonitoring, [&core] { return core.mainIsCanInputMonitoring(false); }},
        };
        for (const auto& [flag, granted] : awaited) {
            // The flag is tested first, so the core is asked only about permissions the user has
            // requested. Clearing it makes a grant rebuild the card once.
            if (*flag && granted()) {
                *flag = false;
                rebuildCards();
            }
        }
    } catch (const std::exception& e) {
        // Counted here as well as at the end, so a failed round also adds one. The exception is
        // passed on, and the future kept in lastCheck_ carries the failure.
        ++checksDone_;
        qCDebug(lcShell).noquote() << QStringLiteral("home check failed: ") + coro::errorText(e);
        throw;
    }
    ++checksDone_;
}

} // namespace app
