/*
 * Fills a session's display menu and fits the window to the remote picture. fillDisplayMenu builds
 * at once the groups it can read synchronously and leaves hidden separators as anchors, before
 * which coroutines insert the groups that wait for the core. MenuBuild owns the submenus,
 * connections and waiting coroutines of one opening and deletes itself after the menu has closed.
 * ScreenAdjustor keeps the last screen record: canAdjust relies on an earlier updateScreen, while
 * adjust runs it itself. Most toggles go through flip, whose follow-up brings local state in line
 * with the core.
 */
#include "widgets/toolbar/display_menu.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "models/session/shared_state.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/session/session_action_dialogs.h"
#include "widgets/toolbar/toolbar_menus.h"
#include "widgets/toolbar/control_menu.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/canvas_model.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/input/input_model.h"
#include "models/session/session_notifiers.h"
#include "models/plugin/plugin_ui_models.h"
#include "models/platform/platform_ffi.h"
#include "models/state_model/state_global.h"
#include "models/shell/translation.h"
#include "models/state_model/toolbar_state.h"
#include "widgets/plugin/plugin_item.h"
#include "models/base/future_coroutine.h"
#include "services/windows/multi_window_manager.h"
#include "services/windows/window_controller.h"

#include <QActionGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWidgetAction>

namespace app {
namespace {

// The window system here reports the screen and the window's frame in
// logical pixels, while the fitting rules measure the screen and the frame
// in device pixels and the view in logical ones: a rectangle in device
// pixels from one in logical pixels, and back.
QRectF toDevice(const QRectF& logical, double scale)
{
    return {logical.left() * scale, logical.top() * scale, logical.width() * scale, logical.height() * scale};
}

double scaleOf(const toolbar::ScreenRecord& screen)
{
    // A scale of 0 would collapse every rectangle to nothing and make the 1 / scale in adjust
    // infinite, so 1 takes its place.
    return screen.scaleFactor > 0 ? screen.scaleFactor : 1;
}

// Positions are scaled along with sizes: at scale 2, a frame at (100, 50) of 800 by 600 becomes
// one at (200, 100) of 1600 by 1200. The scale stays in the record because adjustedWindowFrame
// needs it for the view.
toolbar::ScreenRecord toDevice(const toolbar::ScreenRecord& logical)
{
    const double scale = scaleOf(logical);
    return {toDevice(logical.frame, scale), toDevice(logical.visibleFrame, scale), scale};
}

} // namespace

ScreenAdjustor::ScreenAdjustor(FFI& ffi, std::function<void()> exitFullscreen, QObject* parent)
    : QObject(parent), ffi_(&ffi), exitFullscreen_(std::move(exitFullscreen))
{
}

QFuture<void> ScreenAdjustor::updateScreen()
{
    if (!ffi_ || !ffi_->engine()) {
        co_return;
    }
    // The answer is held in a local, so screen_ keeps the previous record while the question is
    // open and canAdjust can still use it.
    std::optional<ScreenInfo> screen;
    try {
        screen = co_await calls::callWindow<calls::GetWindowInfo>(
            ffi_->engine()->registry().get<PelloraMultiWindowManager>(), calls::WindowTarget::main());
    } catch (const std::exception&) {
        screen.reset();
    }
    // No answer, or an empty one, leaves no screen to fit into.
    screen_.reset();
    if (screen) {
        screen_ = toolbar::ScreenRecord{screen->frame, screen->visibleFrame, screen->scaleFactor};
    }
}

// Gathers the facts as they are at the moment of the call, apart from the screen, which is the one
// updateScreen last stored. Before the first answer there is no screen and the result is false.
bool ScreenAdjustor::canAdjust(const QString& viewStyle) const
{
    if (!ffi_ || !ffi_->engine()) {
        return false;
    }
    engine::Engine& engine = *ffi_->engine();
    const CanvasModel& canvas = ffi_->canvasModel();
    toolbar::AdjustFacts facts;
    facts.viewStyle = viewStyle;
    const ObservableInt* tabs = RemoteCountState::find(engine);
    // Without a tab count 0 is used, which canAdjustWindow refuses because it wants exactly one
    // tab.
    facts.remoteTabs = tabs ? tabs->value() : 0;
    if (screen_) {
        // screen_ itself stays in logical pixels; canAdjust and adjust each convert a copy, so the
        // scale is never applied twice.
        facts.screen = toDevice(*screen_);
    }
    facts.fullscreen = engine.registry().get<StateGlobal>().fullscreen.value();
    facts.edges = {canvas.leftToEdge(), canvas.topToEdge(), canvas.rightToEdge(), canvas.bottomToEdge()};
    facts.display = QSizeF(canvas.getDisplayWidth(), canvas.getDisplayHeight());
    return toolbar::canAdjustWindow(facts);
}

// Reads the screen anew, leaves full screen, asks for the window's frame and sets the new one. The
// session or the screen can go during each wait, so they are checked again before they are used.
QFuture<void> ScreenAdjustor::adjust()
{
    try {
        co_await updateScreen();
    } catch (const std::exception&) {
    }
    if (!screen_ || !ffi_ || !ffi_->engine()) {
        co_return;
    }
    // Full screen has to be left before getFrame is asked, since its answer is the base for the
    // new size and position. The callback may be empty.
    if (exitFullscreen_) {
        exitFullscreen_();
    }
    engine::Engine& engine = *ffi_->engine();
    StateGlobal& global = engine.registry().get<StateGlobal>();
    WindowController window = WindowController::fromWindowId(engine, global.windowId());
    QRectF frame;
    try {
        frame = co_await window.getFrame();
    } catch (const std::exception&) {
        co_return;
    }
    // screen_ is checked again as well: another updateScreen may have emptied it while the frame
    // was awaited.
    if (!screen_ || !ffi_ || !ffi_->engine()) {
        co_return;
    }
    // Fetched again instead of reusing the reference taken before the wait.
    engine::Engine& e = *ffi_->engine();
    const CanvasModel& canvas = ffi_->canvasModel();
    toolbar::AdjustInput in;
    const double scale = scaleOf(*screen_);
    in.screen = toDevice(*screen_);
    // Read after the exit from full screen, so the frame is kept within the area that applies to
    // the window's state now.
    in.fullscreen = e.registry().get<StateGlobal>().fullscreen.value();
    in.windowFrame = toDevice(frame, scale);
    // The whole window's logical size, edges included, as the canvas
    // was told it: what the frame holds beyond it is decoration.
    in.view = canvas.windowSize();
    in.edges = {canvas.leftToEdge(), canvas.topToEdge(), canvas.rightToEdge(), canvas.bottomToEdge()};
    in.display = QSizeF(canvas.getDisplayWidth(), canvas.getDisplayHeight());
    in.canvasScale = canvas.scale();
    // The rules answer in device pixels and the window takes logical ones: at scale 2, a computed
    // width of 1620 is set as 810.
    const QRectF next = toDevice(toolbar::adjustedWindowFrame(in), 1 / scale);
    // After the last wait only the engine is needed, so it alone is guarded; the session may have
    // gone.
    QPointer<engine::Engine> alive(&e);
    try {
        co_await window.setFrame(next);
    } catch (const std::exception&) {
    }
    if (alive) {
        // This runs after a failed setFrame too, because the exception is swallowed above.
        alive->registry().get<StateGlobal>().setMaximized(false);
    }
}

namespace {

using toolbar::RadioEntry;
using toolbar::ToggleEntry;

// One opening of the menu: the submenus and late answers belong to it and
// go when the menu has closed, so nothing of it reaches a later opening.
class MenuBuild : public QWidget {
public:
    MenuBuild(QMenu& menu, FFI& ffi) : QWidget(&menu), menu_(&menu), ffi_(&ffi)
    {
        // Qt shows child widgets together with their parent unless they were hidden explicitly.
        // This one is only an owner and must not cover the menu.
        hide();
        // aboutToHide comes while the menu is still closing, and Qt triggers the chosen action
        // only after hiding the menu. Deleting at once would cut the connections bind made before
        // they fire, so the decision is queued to a later turn of the event loop.
        QObject::connect(&menu, &QMenu::aboutToHide, this, [this] {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // A menu that is showing again by then keeps this object.
                    if (menu_ && !menu_->isVisible()) {
                        deleteLater();
                    }
                },
                Qt::QueuedConnection);
        });
    }

    // The accessors that return references dereference the guarded pointers, so they need a live
    // menu, session and engine; ffi() may return null.
    QMenu& menu() { return *menu_; }
    FFI* ffi() const { return ffi_; }
    engine::Engine& engine() { return *ffi_->engine(); }
    bridge::PelloraImpl& core() { return coreOf(engine()); }
    QString tr(const QString& text) { return translate(engine(), text); }

    // A place in the menu that a later group fills.
    QAction* anchor()
    {
        // A hidden separator takes no room but keeps its position in the action list. Groups
        // inserted before it therefore land in the intended order, whatever order the answers
        // arrive in.
        QAction* a = menu_->addSeparator();
        a->setVisible(false);
        return a;
    }
    QMenu* submenu(const QString& title)
    {
        // The parent is this object and not the menu, so the submenu and its actions go with the
        // opening they were built for.
        auto* sub = new QMenu(title, this);
        sub->setObjectName(QStringLiteral("displaySubmenu"));
        return sub;
    }
    void insertSeparator(QAction* before, QMenu* into = nullptr)
    {
        QMenu* m = into ? into : menu_.data();
        // Without an anchor the separator goes to the end.
        if (before) {
            m->insertSeparator(before);
        } else {
            m->addSeparator();
        }
    }
    // Every entry re-sends the last pointer position before it acts.
    template <class F>
    void bind(QAction* action, F&& act)
    {
        QPointer<FFI> session(ffi_);
        // The context is this object, so an action whose parent is the menu itself stops acting
        // once the opening is over. The signal is triggered and not toggled, because setChecked
        // emits only the latter and setting up the marks must not run act.
        QObject::connect(action, &QAction::triggered, this, [session, act = std::forward<F>(act)](bool checked) {
            if (!session || !session->engine()) {
                return;
            }
            session->inputModel().refreshMousePos();
            act(*session, checked);
        });
    }
    template <class F>
    void radios(QMenu* into, QAction* before, const QList<RadioEntry>& entries, F onChosen)
    {
        // The group belongs to this opening: the menu itself stays.
        auto* group = new QActionGroup(this);
        group->setExclusive(true);
        for (const RadioEntry& e : entries) {
            auto* a = new QAction(e.text, into);
            a->setCheckable(true);
            // The entry whose value equals the group's current value gets the mark; when none
            // does, the group starts without one.
            a->setChecked(e.value == e.groupValue);
            a->setData(e.value);
            group->addAction(a);
            // A null anchor appends the action, which is how submenus are filled.
            into->insertAction(before, a);
            bind(a, [onChosen, value = e.value](FFI& s, bool) { onChosen(s, value); });
        }
    }
    template <class F>
    void toggles(QMenu* into, QAction* before, const QList<ToggleEntry>& entries, F onChanged)
    {
        for (const ToggleEntry& e : entries) {
            auto* a = new QAction(e.text, into);
            a->setCheckable(true);
            a->setChecked(e.value);
            a->setEnabled(e.enabled);
            a->setData(e.key);
            into->insertAction(before, a);
            // The entry is copied into the handler because the list is gone when the user presses.
            // checked is the state after the press, while e.value is still the one at build time.
            bind(a, [onChanged, e](FFI& s, bool checked) { onChanged(s, e, checked); });
        }
    }

private:
    QPointer<QMenu> menu_;
    QPointer<FFI> ffi_;
};

// A call whose end does not matter: started, not waited on.
void ignore(const QFuture<void>&) {}

// The text a core answers; empty when it has none, failed or was canceled.
QFuture<QString> textOf(QObject* owner, QFuture<std::optional<QString>> asked)
{
    Q_UNUSED(owner); // owns the coroutine
    try {
        co_return (co_await asked).value_or(QString());
    } catch (const std::exception&) {
        co_return QString();
    }
}

// Hands `use` the text a core answers (empty as textOf says), unless
// `owner` went first.
QFuture<void> withText(QObject* owner, QFuture<std::optional<QString>> asked, std::function<void(const QString&)> use)
{
    // The future and the function are taken by value, so they live in the coroutine while it is
    // suspended. A failed call still reaches use, with an empty text.
    use(co_await textOf(owner, std::move(asked)));
}

// Flips a session toggle and runs `then` once the core has it, whatever
// the answer.
QFuture<void> flip(FFI& s, QString key, std::function<void(FFI&)> then = {})
{
    engine::Engine& engine = *s.engine();
    try {
        co_await coreOf(engine).sessionToggleOption(s.sessionId(), key);
    } catch (const std::exception&) {
    }
    // The engine may have gone during the wait. The follow-up runs after a failed call as well, so
    // callers read the value back from the core instead of assuming that it flipped.
    if (then && s.engine()) {
        then(s);
    }
}

// Stores a session's view or scroll style, then has the canvas follow it,
// whatever the store's answer.
QFuture<void> storeStyle(FFI& s, QFuture<void> stored, bool scroll)
{
    try {
        co_await stored;
    } catch (const std::exception&) {
    }
    // scroll picks which of the two canvas updates follows; the update is started and not waited
    // on.
    ignore(scroll ? s.canvasModel().updateScrollStyle() : s.canvasModel().updateViewStyle());
}

// Stores the codec the user prefers, then has the core switch to it.
QFuture<void> preferCodec(FFI& s, QString value)
{
    try {
        co_await coreOf(*s.engine()).sessionPeerOption(
            s.sessionId(), QStringLiteral("codec-preference"), value);
    } catch (const std::exception&) {
    }
    if (s.engine()) {
        // This call names only the session and not a codec, so the preference has to be stored
        // before it is made.
        ignore(coreOf(*s.engine()).sessionChangePreferCodec(s.sessionId()));
    }
}

// The privacy-mode implementation on now; empty when it is off.
QString privacyState(FFI& s)
{
    const ObservableText* privacy = PrivacyModeState::find(*s.engine(), s.id());
    // A session without a recorded state reads as off, the same as an empty one.
    return privacy ? privacy->value() : QString();
}

// A synchronous read. The follow-ups of flip use it to copy the core's value into the observable
// flags once a toggle has ended.
bool toggleNow(FFI& s, const QString& key)
{
    return coreOf(*s.engine()).sessionGetToggleOptionSync(s.sessionId(), key);
}

void addViewStyle(MenuBuild& b, QAction* at, const QString& viewStyle)
{
    // The lambda borrows the build by reference, which is enough because the entries are made
    // during this call; the handler below captures nothing and works on the session it is given.
    b.radios(&b.menu(), at, toolbar::toolbarViewStyle(viewStyle, [&b](const QString& t) { return b.tr(t); }),
             [](FFI& s, const QString& value) {
                 engine::Engine& engine = *s.engine();
                 // The store starts here, and its future goes to storeStyle, which has the canvas
                 // follow once it ends.
                 storeStyle(s, coreOf(engine).sessionSetViewStyle(s.sessionId(), value), false);
             });
    b.insertSeparator(at);
}

void addScrollStyle(MenuBuild& b, QAction* at, const QString& scrollStyle)
{
    // Both entries carry the same current style as group value, so at most one of them is marked.
    const QList<RadioEntry> entries{{b.tr(QStringLiteral("ScrollAuto")), QStringLiteral("scrollauto"), scrollStyle},
                                    {b.tr(QStringLiteral("Scrollbar")), QStringLiteral("scrollbar"), scrollStyle}};
    b.radios(&b.menu(), at, entries, [](FFI& s, const QString& value) {
        engine::Engine& engine = *s.engine();
        storeStyle(s, coreOf(engine).sessionSetScrollStyle(s.sessionId(), value), true);
    });
    // Both only matter while the picture is larger than the view.
    const bool overflow = b.ffi()->canvasModel().imageOverflow().value();
    // radios returns no actions, so the two are found again by their data. They stay in the menu,
    // greyed, when the picture fits the view.
    for (QAction* a : b.menu().actions()) {
        const QString v = a->data().toString();
        if (v == QStringLiteral("scrollauto") || v == QStringLiteral("scrollbar")) {
            a->setEnabled(overflow);
        }
    }
    b.insertSeparator(at);
}

void addImageQuality(MenuBuild& b, QAction* at, const QString& quality)
{
    QMenu* sub = b.submenu(b.tr(QStringLiteral("Image Quality")));
    sub->setObjectName(QStringLiteral("imageQualityMenu"));
    // The entries fill the submenu from its start, hence no anchor; the submenu as a whole is then
    // placed at its anchor.
    b.radios(sub, nullptr, toolbar::toolbarImageQuality(quality, [&b](const QString& t) { return b.tr(t); }),
             [](FFI& s, const QString& value) {
                 engine::Engine& engine = *s.engine();
                 ignore(coreOf(engine).sessionSetImageQuality(s.sessionId(), value));
                 // The dialog for the exact value opens without waiting for the choice to be
                 // stored.
                 if (value == QStringLiteral("custom")) {
                     customImageQualityDialog(engine, s.sessionId(), s.id(), s);
                 }
             });
    b.menu().insertMenu(at, sub);
}

void addCodec(MenuBuild& b, QAction* at, const QString& alternatives, const QString& preference)
{
    // The codec in use comes from the quality monitor's data; when none is known there, an empty
    // text is passed on.
    const std::optional<QString> inUse = b.ffi()->qualityMonitorModel().data().codecFormat;
    const QList<RadioEntry> entries = toolbar::toolbarCodec(alternatives, preference, inUse.value_or(QString()),
                                                            [&b](const QString& t) { return b.tr(t); });
    // With nothing to choose there is no submenu, and the anchor stays hidden.
    if (entries.isEmpty()) {
        return;
    }
    QMenu* sub = b.submenu(b.tr(QStringLiteral("Codec")));
    sub->setObjectName(QStringLiteral("codecMenu"));
    b.radios(sub, nullptr, entries, [](FFI& s, const QString& value) { preferCodec(s, value); });
    b.menu().insertMenu(at, sub);
}

// This machine's screen as the core reports it; none when it cannot say.
std::optional<QSize> localScreen(bridge::PelloraImpl& core)
{
    const QString text = core.mainGetMainDisplay();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // For a failed parse or a document that is no object this is an empty object, so the members
    // can be read before the errors are checked together below.
    const QJsonObject o = doc.object();
    const QJsonValue w = o.value(QStringLiteral("w"));
    const QJsonValue h = o.value(QStringLiteral("h"));
    // toInteger gives 0 for a number with a fraction, so 1920.5 is compared with 0 and refused,
    // while 1920.0 passes. A missing member is no number and fails the first test.
    const auto whole = [](const QJsonValue& v) { return v.isDouble() && v.toDouble() == double(v.toInteger()); };
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !whole(w) || !whole(h)) {
        const QString why = error.error != QJsonParseError::NoError ? error.errorString()
                                                                    : QStringLiteral("\"w\" or \"h\" is not an integer");
        qCDebug(lcSession).noquote() << QStringLiteral("Failed to decode ") + text + QStringLiteral(", ") + why;
        return std::nullopt;
    }
    return QSize(static_cast<int>(w.toInteger()), static_cast<int>(h.toInteger()));
}

// Asks the peer for the size and, when the display took it, fits the window to the new picture.
// The size and the guarded adjustor are taken by value because both are needed after the waits.
QFuture<void> requestResolution(FFI& s, QSize size, QPointer<ScreenAdjustor> adjustor)
{
    // With all displays shown together (-1) there is no single display whose size could be
    // changed.
    const int display = s.ffiModel().pi().currentDisplay;
    if (display == -1) {
        co_return;
    }
    engine::Engine& engine = *s.engine();
    try {
        co_await coreOf(engine).sessionChangeResolution(s.sessionId(), display, size.width(), size.height());
    } catch (const std::exception&) {
    }
    // The peer takes a moment to switch; then the window follows when the
    // display did take that size. The wait ends with the adjustor.
    co_await coro::delay(adjustor.data(), 3000);
    // Read after the delay, so this is the display as it is now: when 1920 by 1080 was asked for
    // and the display is 1280 by 720, the window is left alone. Fractions are cut before
    // comparing.
    const auto& rect = s.ffiModel().rect();
    if (!adjustor || !rect || int(rect->width()) != size.width() || int(rect->height()) != size.height()) {
        co_return;
    }
    // The style is asked for now because it may have been changed during the delay, and only
    // "original" allows fitting.
    const QString viewStyle = co_await textOf(&s, coreOf(*s.engine()).sessionGetViewStyle(s.sessionId()));
    if (adjustor && adjustor->canAdjust(viewStyle)) {
        ignore(adjustor->adjust());
    }
}

QLineEdit* sizeField(const QString& text, QWidget* parent)
{
    auto* field = new QLineEdit(text, parent);
    field->setFixedWidth(42);
    field->setFrame(false);
    field->setTextMargins(3, 3, 3, 3);
    // The pattern accepts an empty field, so it can be cleared while typing; requestedResolution
    // refuses it later, as an empty text is no integer. Four digits limit a side to 9999.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), field));
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    return field;
}

// Collects the facts about the peer's display and this screen, lets resolutionMenu decide whether
// there is a menu and what it holds, and builds its entries. Choices and the custom row share one
// handler; the original and fit-local entries bring their own size.
void addResolution(MenuBuild& b, ScreenAdjustor& adjustor)
{
    FFI& s = *b.ffi();
    const FfiModel& model = s.ffiModel();
    const PeerInfo& pi = model.pi();
    toolbar::ResolutionFacts f;
    f.keyboard = model.keyboard();
    f.currentDisplay = pi.currentDisplay;
    f.virtualDisplay = model.isVirtualDisplayResolution();
    for (const Resolution& r : pi.resolutions) {
        f.offered.append(QSize(r.width, r.height));
    }
    if (const auto& rect = model.rect()) {
        const double scale = pi.scaleOfDisplay(pi.currentDisplay);
        // The size divided by the display's scale: 3840 by 2160 at scale 2 gives 1920 by 1080.
        // requestedResolution compares a choice with this size.
        f.scaled = QSize(int(rect->width() / scale), int(rect->height() / scale));
    }
    // Under Wayland the size is the one Qt knows for the menu's screen, in logical pixels;
    // otherwise the core is asked. Either way it can be missing.
    if (b.core().mainCurrentIsWayland()) {
        if (QScreen* screen = b.menu().screen()) {
            f.local = screen->geometry().size();
        }
    } else {
        f.local = localScreen(b.core());
    }
    f.originalSet = model.isOriginalResolutionSet();
    f.isOriginal = model.isOriginalResolution();
    if (const auto d = pi.tryGetDisplayIfNotAllDisplay()) {
        f.original = QSize(d->originalWidth, d->originalHeight);
    }
    engine::Engine& engine = *s.engine();
    StateGlobal& global = engine.registry().get<StateGlobal>();
    // The last choice is kept for each peer and display, under the same two keys that the handler
    // below writes.
    f.remembered = global.getLastResolutionGroupValue(s.id(), pi.currentDisplay);
    const auto menu = toolbar::resolutionMenu(f, [&b](const QString& t) { return b.tr(t); });
    if (!menu) {
        return;
    }
    QMenu* sub = b.submenu(b.tr(QStringLiteral("Resolution")));
    sub->setObjectName(QStringLiteral("resolutionMenu"));
    QPointer<ScreenAdjustor> adjusting(&adjustor);
    QLineEdit* width = nullptr;
    QLineEdit* height = nullptr;
    auto* group = new QActionGroup(sub);
    // Without a known rectangle this is 0 by 0. requestedResolution accepts only sides above 0, so
    // no choice can then be dropped as equal to the current size.
    const QSize scaled = f.scaled.value_or(QSize(0, 0));
    // Makes the handler for one entry. An entry that comes before the custom row passes null
    // fields, which read as empty text; that does no harm, since a value such as "1920x1080" does
    // not use them.
    const auto choose = [adjusting, scaled](QPointer<QLineEdit> w, QPointer<QLineEdit> h) {
        return [adjusting, scaled, w, h](FFI& session, const QString& value) {
            // The display is read when the entry is pressed, so the value is stored and requested
            // for the one shown at that moment.
            const int display = session.ffiModel().pi().currentDisplay;
            if (display == -1) {
                return;
            }
            // Stored before the size is worked out, so picking the size already shown is
            // remembered although no request follows.
            session.engine()->registry().get<StateGlobal>().setLastResolutionGroupValue(session.id(), display, value);
            const auto size = toolbar::requestedResolution(value, w ? w->text() : QString(), h ? h->text() : QString(),
                                                           scaled);
            if (size) {
                requestResolution(session, *size, adjusting);
            }
        };
    };
    for (const toolbar::ResolutionEntry& e : menu->entries) {
        using K = toolbar::ResolutionEntry::Kind;
        switch (e.kind) {
        case K::original:
        case K::fitLocal: {
            QAction* a = sub->addAction(e.text);
            // These entries do not go through choose, so they leave the remembered choice as it
            // was. One without a request only refreshes the pointer.
            b.bind(a, [adjusting, request = e.request](FFI& session, bool) {
                if (request) {
                    requestResolution(session, *request, adjusting);
                }
            });
            break;
        }
        case K::custom: {
            auto* row = new QWidget(sub);
            row->setObjectName(QStringLiteral("customResolution"));
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(8, 0, 8, 0);
            auto* pick = new QToolButton(row);
            pick->setObjectName(QStringLiteral("customResolutionPick"));
            pick->setText(e.text);
            pick->setCheckable(true);
            pick->setChecked(menu->groupValue == QStringLiteral("custom"));
            pick->setAutoRaise(true);
            pick->setToolButtonStyle(Qt::ToolButtonTextOnly);
            width = sizeField(menu->customWidth, row);
            width->setObjectName(QStringLiteral("customWidth"));
            height = sizeField(menu->customHeight, row);
            height->setObjectName(QStringLiteral("customHeight"));
            layout->addWidget(pick);
            layout->addWidget(width);
            layout->addWidget(new QLabel(QStringLiteral(" x "), row));
            layout->addWidget(height);
            auto* action = new QWidgetAction(sub);
            action->setDefaultWidget(row);
            sub->addAction(action);
            QPointer<FFI> session(&s);
            const auto act = choose(width, height);
            // The button is a widget and not a menu action, so bind cannot serve it: the session
            // check and the pointer refresh are repeated here, and the submenu is closed by hand.
            // The row is the context, so the handler goes with it.
            QObject::connect(pick, &QToolButton::clicked, row, [session, act, sub] {
                if (session && session->engine()) {
                    session->inputModel().refreshMousePos();
                    // "custom" makes requestedResolution take both sides from the fields as they
                    // read at the press.
                    act(*session, QStringLiteral("custom"));
                }
                sub->close();
            });
            break;
        }
        case K::divider:
            sub->addSeparator();
            break;
        case K::choice: {
            QAction* a = sub->addAction(e.text);
            a->setCheckable(true);
            a->setChecked(e.value == menu->groupValue);
            a->setData(e.value);
            // A QActionGroup is exclusive by default, so checking one choice clears the others.
            // The custom button is no action and stays outside the group.
            group->addAction(a);
            const auto act = choose(width, height);
            b.bind(a, [act, value = e.value](FFI& session, bool) { act(session, value); });
            break;
        }
        }
    }
    b.menu().addMenu(sub);
}

// Shows what the peer's virtual display driver offers. The entry kinds differ only in their
// widgets and in the index and direction they hand to plug.
void addVirtualDisplays(MenuBuild& b)
{
    FFI& s = *b.ffi();
    const PeerInfo& pi = s.ffiModel().pi();
    toolbar::VirtualDisplayFacts f;
    f.platform = pi.platform;
    f.installed = pi.isInstalled();
    f.pelloraIdd = pi.isPelloraIdd();
    f.amyuniIdd = pi.isAmyuniIdd();
    f.plugged = pi.pelloraVirtualDisplays();
    f.amyuniCount = pi.amyuniVirtualDisplayCount();
    // The name of the privacy implementation does not matter here, only whether one is on.
    f.privacyOn = !privacyState(s).isEmpty();
    const auto entries = toolbar::virtualDisplayMenu(f, [&b](const QString& t) { return b.tr(t); });
    if (entries.isEmpty()) {
        return;
    }
    QMenu* sub = b.submenu(b.tr(QStringLiteral("Virtual display")));
    sub->setObjectName(QStringLiteral("virtualDisplayMenu"));
    // A check line sends its own index with the new state, the line for all displays sends -1 with
    // false, and the counter's buttons send 0 with true for plus and false for minus.
    const auto plug = [](FFI& session, int index, bool on) {
        ignore(coreOf(*session.engine()).sessionToggleVirtualDisplay(session.sessionId(),
                                                                                                index, on));
    };
    for (const toolbar::VirtualDisplayEntry& e : entries) {
        using K = toolbar::VirtualDisplayEntry::Kind;
        switch (e.kind) {
        case K::check: {
            QAction* a = sub->addAction(e.text);
            a->setCheckable(true);
            a->setChecked(e.checked);
            a->setEnabled(e.enabled);
            b.bind(a, [plug, index = e.index](FFI& session, bool on) { plug(session, index, on); });
            break;
        }
        case K::divider:
            sub->addSeparator();
            break;
        case K::plugOutAll: {
            QAction* a = sub->addAction(e.text);
            a->setEnabled(e.enabled);
            b.bind(a, [plug](FFI& session, bool) { plug(session, -1, false); });
            break;
        }
        case K::counter: {
            auto* row = new QWidget(sub);
            row->setObjectName(QStringLiteral("virtualDisplayCounter"));
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(8, 0, 8, 0);
            auto* remove = new QToolButton(row);
            remove->setObjectName(QStringLiteral("virtualDisplayRemove"));
            remove->setText(QStringLiteral("-"));
            remove->setEnabled(e.removeEnabled);
            auto* add = new QToolButton(row);
            add->setObjectName(QStringLiteral("virtualDisplayAdd"));
            add->setText(QStringLiteral("+"));
            add->setEnabled(e.addEnabled);
            layout->addWidget(remove);
            layout->addWidget(new QLabel(QString::number(e.count), row));
            layout->addWidget(add);
            auto* action = new QWidgetAction(sub);
            action->setDefaultWidget(row);
            sub->addAction(action);
            QPointer<FFI> session(&s);
            // Each pair ties a button to its direction. These presses do not pass through bind, so
            // they check the session and refresh the pointer themselves, and they leave the menu
            // open.
            for (auto [button, on] : {std::pair{remove, false}, std::pair{add, true}}) {
                QObject::connect(button, &QToolButton::clicked, row, [session, plug, on = on] {
                    if (session && session->engine()) {
                        session->inputModel().refreshMousePos();
                        plug(*session, 0, on);
                    }
                });
            }
            break;
        }
        }
    }
    b.menu().addMenu(sub);
}

// Besides adding entries, this brings the cursor lock and the remote cursor's visibility in line
// with the follow option. It waits for the view style, which is one of the facts.
void addCursor(MenuBuild& b, QAction* at, const QString& viewStyle)
{
    FFI& s = *b.ffi();
    engine::Engine& engine = *s.engine();
    const PeerInfo& pi = s.ffiModel().pi();
    // Each of the three states may be absent for this peer, hence the null checks wherever they
    // are used.
    ObservableBool* shown = ShowRemoteCursorState::find(engine, s.id());
    ObservableBool* lock = ShowRemoteCursorLockState::find(engine, s.id());
    ObservableBool* zoom = ZoomCursorState::find(engine, s.id());
    toolbar::CursorFacts f;
    f.platform = pi.platform;
    f.cursorEmbedded = s.canvasModel().cursorEmbedded();
    f.wayland = pi.platformAdditions.value(QStringLiteral("is_wayland")).toBool();
    f.versionAtLeast124 =
        versionToNumber(b.engine(), pi.version) >= versionToNumber(b.engine(), QStringLiteral("1.2.4"));
    f.displaysCount = int(pi.displays.size());
    f.currentDisplay = pi.currentDisplay;
    f.multiUiSession = b.core().sessionIsMultiUiSession(s.sessionId());
    f.viewOnly = s.ffiModel().viewOnly();
    f.viewStyle = viewStyle;
    f.zoomCursor = zoom && zoom->value();
    // Filled before the decisions below, because f.toggle answers from this table.
    for (const char* key : {"follow-remote-cursor", "follow-remote-window", "show-remote-cursor"}) {
        f.toggles.insert(QLatin1String(key), toggleNow(s, QLatin1String(key)));
    }
    // Kept as it was when the menu was built: the follow handler needs it to know whether the
    // cursor has to be hidden again.
    const bool shownAtBuild = f.toggle(QStringLiteral("show-remote-cursor"));
    // The lock is dropped first for the merged picture and for several sessions; the next block
    // sets it anew where following is possible.
    if (lock && (f.currentDisplay == -1 || f.multiUiSession)) {
        lock->setValue(false);
    }
    if (f.platform != QStringLiteral("Android") && !f.cursorEmbedded && !f.wayland && f.canFollow()) {
        const bool follow = f.toggle(QStringLiteral("follow-remote-cursor"));
        if (lock) {
            lock->setValue(follow);
        }
        // Following shows the remote cursor.
        if (follow && !shownAtBuild) {
            // With following on and the cursor hidden, the option is flipped on and the flag takes
            // the core's value when that has ended. shownAtBuild stays false, so unfollowing will
            // hide the cursor again.
            flip(s, QStringLiteral("show-remote-cursor"), [](FFI& session) {
                if (auto* flag = ShowRemoteCursorState::find(*session.engine(), session.id())) {
                    flag->setValue(toggleNow(session, QStringLiteral("show-remote-cursor")));
                }
            });
        }
    }
    // The two flags are read only now because the lock may have changed above, and the entries
    // depend on it.
    f.showRemoteCursor = shown && shown->value();
    f.lock = lock && lock->value();
    const QList<ToggleEntry> entries = toolbar::toolbarCursor(f, [&b](const QString& t) { return b.tr(t); });
    // This return comes after the lock and the cursor were brought in line, so that happens even
    // when there is nothing to show.
    if (entries.isEmpty()) {
        return;
    }
    b.insertSeparator(at);
    b.toggles(&b.menu(), at, entries, [shownAtBuild](FFI& session, const ToggleEntry& e, bool) {
        // Makes a follow-up for flip that writes the core's value into an observable. It takes a
        // finder and not the observable, because the lookup has to be made after the wait, when
        // the state may be gone.
        const auto readBack = [](const QString& key, auto* state) {
            return [key, state](FFI& x) {
                if (state(x)) {
                    state(x)->setValue(toggleNow(x, key));
                }
            };
        };
        const auto showFlag = [](FFI& x) { return ShowRemoteCursorState::find(*x.engine(), x.id()); };
        const auto lockFlag = [](FFI& x) { return ShowRemoteCursorLockState::find(*x.engine(), x.id()); };
        const auto zoomFlag = [](FFI& x) { return ZoomCursorState::find(*x.engine(), x.id()); };
        if (e.key == QStringLiteral("show-remote-cursor")) {
            // The plus turns the lambda, which captures nothing, into a plain function pointer,
            // which the follow-up can keep by value.
            flip(session, e.key, readBack(e.key, +showFlag));
        } else if (e.key == QStringLiteral("follow-remote-cursor")) {
            // The lock follows the core first. When the cursor was hidden at build time, following
            // then flips it on and unfollowing flips it off; when it was shown, it is left alone.
            flip(session, e.key, [shownAtBuild, readBack, showFlag, lockFlag](FFI& x) {
                readBack(QStringLiteral("follow-remote-cursor"), +lockFlag)(x);
                // Unfollowing hides the cursor again when it was hidden.
                if (!shownAtBuild) {
                    flip(x, QStringLiteral("show-remote-cursor"), readBack(QStringLiteral("show-remote-cursor"), +showFlag));
                }
            });
        } else if (e.key == QStringLiteral("zoom-cursor")) {
            flip(session, e.key, readBack(e.key, +zoomFlag));
        } else {
            // The remaining keys, such as "follow-remote-window", have no observable here and need
            // no follow-up.
            flip(session, e.key);
        }
    });
}

void addDisplayToggles(MenuBuild& b)
{
    FFI& s = *b.ffi();
    const FfiModel& model = s.ffiModel();
    const PeerInfo& pi = model.pi();
    toolbar::ToggleFacts f;
    // Fills only the inherited part, by the same rules as the control menu.
    static_cast<toolbar::SessionFacts&>(f) = sessionFacts(s);
    f.versionAtLeast124 =
        versionToNumber(b.engine(), pi.version) >= versionToNumber(b.engine(), QStringLiteral("1.2.4"));
    f.localFileClipboard = b.core().mainHasFileClipboard();
    f.peerHasFileClipboard = pi.platformAdditions.contains(QStringLiteral("has_file_clipboard"));
    f.multiUi = pi.isSupportMultiUiSession;
    // Read once for this opening; a switch of privacy mode while the menu is open does not change
    // the entries already built.
    f.privacyOn = !privacyState(s).isEmpty();
    f.displaysCount = int(pi.displays.size());
    f.showMonitorsToolbar = b.core().mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == QStringLiteral("Y");
    f.localScreens = int(QGuiApplication::screens().size());
    f.codecInUse = s.qualityMonitorModel().data().codecFormat.value_or(QString());
    for (const char* key : {"show-quality-monitor", "disable-audio", "enable-file-copy-paste", "disable-clipboard",
                            "lock-after-session-end", "i444"}) {
        f.toggles.insert(QLatin1String(key), toggleNow(s, QLatin1String(key)));
    }
    // These two options are kept as "Y" or "N" and have getters of their own. A missing answer
    // differs from "Y" and so counts as off.
    f.toggles.insert(QStringLiteral("displays-as-individual-windows"),
                     b.core().sessionGetDisplaysAsIndividualWindows(s.sessionId()) == std::optional(QStringLiteral("Y")));
    f.toggles.insert(QStringLiteral("use-all-my-displays-for-the-remote-session"),
                     b.core().sessionGetUseAllMyDisplaysForTheRemoteSession(s.sessionId()) ==
                         std::optional(QStringLiteral("Y")));
    const QList<ToggleEntry> entries = toolbar::toolbarDisplayToggle(f, [&b](const QString& t) { return b.tr(t); });
    b.toggles(&b.menu(), nullptr, entries, [](FFI& session, const ToggleEntry& e, bool on) {
        bridge::PelloraImpl& core = coreOf(*session.engine());
        // Options kept as text are set to what the checkbox now shows. The others are flipped in
        // the core, whatever the checkbox shows.
        const QString yn = on ? QStringLiteral("Y") : QStringLiteral("N");
        if (e.key == QStringLiteral("displays-as-individual-windows")) {
            ignore(core.sessionSetDisplaysAsIndividualWindows(session.sessionId(), yn));
        } else if (e.key == QStringLiteral("use-all-my-displays-for-the-remote-session")) {
            ignore(core.sessionSetUseAllMyDisplaysForTheRemoteSession(session.sessionId(), yn));
        } else if (e.key == QStringLiteral("show-quality-monitor")) {
            // The monitor looks at the option again, so it has to wait until the core has the new
            // value.
            flip(session, e.key, [](FFI& x) { ignore(x.qualityMonitorModel().checkShowQualityMonitor(x.sessionId())); });
        } else if (e.key == QStringLiteral("i444")) {
            // As after a new codec preference, the core is asked to choose the codec again, here
            // once the i444 toggle has ended.
            flip(session, e.key, [](FFI& x) {
                ignore(coreOf(*x.engine()).sessionChangePreferCodec(x.sessionId()));
            });
        } else {
            flip(session, e.key);
        }
    });
}

void addPrivacy(MenuBuild& b)
{
    FFI& s = *b.ffi();
    const FfiModel& model = s.ffiModel();
    const PeerInfo& pi = model.pi();
    // Privacy mode needs a remote desktop session, the keyboard permission and a peer that has the
    // feature; otherwise nothing is added.
    if (s.windowType() != WindowType::RemoteDesktop || !model.keyboard() || !pi.features.privacyMode) {
        return;
    }
    toolbar::PrivacyFacts f;
    f.implementations = toolbar::privacyImplementations(pi.platformAdditions);
    f.state = privacyState(s);
    f.viewOnly = model.viewOnly();
    const QList<ToggleEntry> entries = toolbar::toolbarPrivacyMode(f, [&b](const QString& t) { return b.tr(t); });
    if (entries.isEmpty()) {
        return;
    }
    // A single entry becomes a line of the menu itself and several share a submenu. The handler
    // also differs: only the single line checks for a refusal.
    const bool single = entries.size() == 1;
    // A peer that lists no implementations is switched through the general "privacy-mode" toggle,
    // which takes no direction.
    const bool olderPeer = !f.implementations.has_value();
    const bool wasOn = !f.state.isEmpty();
    const auto onChanged = [single, olderPeer, wasOn](FFI& session, const ToggleEntry& e, bool on) {
        engine::Engine& engine = *session.engine();
        TogglePrivacyModeTime& switched = engine.registry().get<TogglePrivacyModeTime>();
        if (!single) {
            switched.setNow();
            // With several implementations the key names the one to switch, and the checkbox gives
            // the direction.
            ignore(coreOf(engine).sessionTogglePrivacyMode(session.sessionId(), e.key, on));
            return;
        }
        const QString refusal = toolbar::privacySwitchRefusal(true, session.ffiModel().pi().currentDisplay);
        // A refusal, which can depend on the display shown, ends here, before anything is sent and
        // before the switch time is noted.
        if (!refusal.isEmpty()) {
            MsgBoxArgs box;
            box.type = QStringLiteral("custom-nook-nocancel-hasclose");
            box.title = QStringLiteral("info");
            box.text = refusal;
            msgBox(engine, session.dialogManager(), box);
            return;
        }
        if (olderPeer) {
            ignore(coreOf(engine).sessionToggleOption(session.sessionId(), QStringLiteral("privacy-mode")));
        } else {
            // The direction comes from the state at build time: when privacy mode was on, false is
            // sent.
            ignore(coreOf(engine).sessionTogglePrivacyMode(session.sessionId(), e.key, !wasOn));
        }
        switched.setNow();
    };
    if (single) {
        b.toggles(&b.menu(), nullptr, entries, onChanged);
        return;
    }
    b.menu().addSeparator();
    QMenu* sub = b.submenu(b.tr(QStringLiteral("Privacy mode")));
    sub->setObjectName(QStringLiteral("privacyMenu"));
    b.toggles(sub, nullptr, entries, onChanged);
    b.menu().addMenu(sub);
}

// Offers "Adjust Window" once the screen is known, when the window can be
// fitted to it.
QFuture<void> offerAdjust(MenuBuild* build, QFuture<void> screenAsked, QPointer<ScreenAdjustor> adjusting,
                          QString viewStyle, QAction* adjustAt)
{
    try {
        co_await screenAsked;
    } catch (const std::exception&) {
    }
    // A failed screen question needs no handling of its own: canAdjust then finds no screen and
    // nothing is offered.
    if (!adjusting || !adjusting->canAdjust(viewStyle)) {
        co_return;
    }
    QAction* a = new QAction(build->tr(QStringLiteral("Adjust Window")), &build->menu());
    a->setObjectName(QStringLiteral("adjustWindow"));
    // The entry and then its separator go before the anchor, so the separator closes the group off
    // from the view styles below it.
    build->menu().insertAction(adjustAt, a);
    build->insertSeparator(adjustAt);
    build->bind(a, [adjusting](FFI&, bool) {
        if (adjusting) {
            ignore(adjusting->adjust());
        }
    });
}

// The codec group, once the core said which codecs the peer offers and
// which one the user prefers (none for a failed answer).
QFuture<void> addCodecWhenKnown(MenuBuild* build, QUuid id, QAction* at)
{
    QString alternatives;
    try {
        // The two questions are asked one after the other, and the group is built once both have
        // ended. When this one fails, alternatives stays empty and toolbarCodec decides what is
        // left to offer.
        alternatives = co_await build->core().sessionAlternativeCodecs(id);
    } catch (const std::exception&) {
    }
    const QString preference =
        co_await textOf(build, build->core().sessionGetOption(id, QStringLiteral("codec-preference")));
    addCodec(*build, at, alternatives, preference);
}

} // namespace

// The order of the calls matters: groups built at once are appended where they stand, while late
// groups go to the anchors set between them. Without an engine or a loaded core binding the menu
// stays as it was.
void fillDisplayMenu(QMenu& menu, FFI& ffi, ScreenAdjustor& adjustor)
{
    if (!ffi.engine() || !ffi.engine()->registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    // Not deleted here: the menu is its parent, and it deletes itself after closing. The waiting
    // coroutines below get it as their owner, so a late answer does not reach a menu that has
    // closed.
    auto* build = new MenuBuild(menu, ffi);
    const bool remoteDesktop = ffi.windowType() == WindowType::RemoteDesktop;
    bridge::PelloraImpl& core = build->core();
    const QUuid id = ffi.sessionId();

    // The groups in their order; those the core answers later fill their
    // anchor when the answer comes.
    QAction* adjustAt = build->anchor();
    QAction* viewStyleAt = build->anchor();
    QAction* scrollStyleAt = build->anchor();
    QAction* qualityAt = build->anchor();
    QAction* codecAt = build->anchor();
    if (remoteDesktop) {
        // These two append to the end of the menu, so they have to run after the codec anchor and
        // before the cursor anchor is made.
        addResolution(*build, adjustor);
        addVirtualDisplays(*build);
    }
    QAction* cursorAt = build->anchor();
    build->menu().addSeparator();
    addDisplayToggles(*build);
    if (remoteDesktop) {
        addPrivacy(*build);
        QPointer<FFI> session(&ffi);
        // Plugin entries are not made through bind, so they get the pointer refresh as a callback.
        addLocationMenuEntries(menu, *ffi.engine(), ffi.id(), kLocationRemoteDisplay, [session] {
            if (session) {
                session->inputModel().refreshMousePos();
            }
        });
    }

    QPointer<ScreenAdjustor> adjusting(&adjustor);
    // Asked before the view style, so both questions run side by side; offerAdjust then waits for
    // whatever part of this one is left.
    const QFuture<void> screenAsked = adjustor.updateScreen();
    // Everything is captured by copy, because this function has returned by the time the answer
    // comes. The cursor entries, the scroll styles and the window fitting all depend on the view
    // style and start from here.
    withText(build, core.sessionGetViewStyle(id), [=](const QString& viewStyle) {
        addViewStyle(*build, viewStyleAt, viewStyle);
        if (remoteDesktop) {
            addCursor(*build, cursorAt, viewStyle);
        }
        // Scroll styles are asked for and offered only in the original size.
        if (viewStyle == QStringLiteral("original")) {
            withText(build, build->core().sessionGetScrollStyle(id),
                     [=](const QString& scrollStyle) { addScrollStyle(*build, scrollStyleAt, scrollStyle); });
        }
        offerAdjust(build, screenAsked, adjusting, viewStyle, adjustAt);
    });
    withText(build, core.sessionGetImageQuality(id),
             [=](const QString& quality) { addImageQuality(*build, qualityAt, quality); });
    // Image quality and codec do not depend on the view style, so they are asked for on their own
    // and may arrive before it.
    addCodecWhenKnown(build, id, codecAt);
}

} // namespace app
