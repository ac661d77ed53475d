/*
 * Builds the keyboard menu of a remote session and carries out what is picked in it.
 * bindKeyboardMenuButton installs a builder that calls fillKeyboardMenu; this gathers a snapshot
 * with keyboardFacts, turns it into plain entries and makes an action of each through addEntry.
 * The mode radios come later, since the current mode is asked for asynchronously, and are inserted
 * above a hidden anchor. A pick goes through run to a setter, which asks the core and, for modes,
 * view mode and the cursor, then brings the models in line with what the core reports.
 */
#include "widgets/toolbar/toolbar_keyboard_menu.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "services/theme/my_theme.h"
#include "widgets/session/session_action_dialogs.h"
#include "widgets/toolbar/kb_layout_type_chooser.h"
#include "widgets/base/menu_button.h"
#include "widgets/base/menu_line_indent.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "widgets/toolbar/toolbar_mobile_actions.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/session/ffi_model.h"
#include "models/input/input_model.h"
#include "models/shell/translation.h"
#include "models/state_model/state_global.h"
#include "models/base/future_coroutine.h"

#include <QActionGroup>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QPointer>

namespace app {
namespace keyboard_menu {
namespace {

const QString kInputSource2 = QStringLiteral("Input source 2");
// The cursor and trackpad lines sit under the view mode, a step in.
constexpr int kSubLineIndent = 26;

// `key` is the name the core knows the mode by and `text` is what gets translated. The order of
// the table is the order of the radios.
struct ModeName {
    const char* key;
    const char* text;
};
constexpr ModeName kModes[] = {{"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};

struct AndroidKey {
    const char* key;
    const char* text;
};
// The keys have to match the names in pressAndroidKey, where an unknown key does nothing.
constexpr AndroidKey kAndroidKeys[] = {{"back", "Back"},           {"home", "Home"},
                                       {"apps", "Apps"},           {"volume_up", "Volume up"},
                                       {"volume_down", "Volume down"}, {"power", "Power"}};

Entry divider()
{
    return {};
}

} // namespace

// Three filters stack here: the single mode forced by the input source, the modes supported, and
// map alone for Wayland. With "Input source 2" and {legacy, translate} supported, map is skipped,
// legacy is forced, and one radio results.
QList<Entry> modeEntries(const Facts& f, const std::optional<QString>& mode, const toolbar::Translate& tr)
{
    const QString current = mode.value_or(QStringLiteral("legacy"));
    const auto supported = [&f](const QString& m) { return f.supportedModes.contains(m); };
    // With the window sending every key itself only one mode makes sense.
    std::optional<QString> only;
    if (f.inputSource == kInputSource2) {
        // Map is tried before legacy. If neither is supported `only` stays empty, and the
        // supported list alone decides, as it does for other input sources.
        for (const QString& m : {QStringLiteral("map"), QStringLiteral("legacy")}) {
            if (supported(m)) {
                only = m;
                break;
            }
        }
    }
    QList<Entry> out;
    for (const ModeName& m : kModes) {
        const QString key = QLatin1String(m.key);
        if ((only && key != *only) || !supported(key) || (f.wayland && key != QLatin1String("map"))) {
            continue;
        }
        QString text = tr(QLatin1String(m.text));
        if (key == QLatin1String("translate")) {
            // Added after translation, so the suffix is the same in every language.
            text += QStringLiteral(" beta");
        }
        out.append({Kind::mode, key, text, key == current, !f.viewOnly});
    }
    return out;
}

QList<Entry> entries(const Facts& f, const toolbar::Translate& tr)
{
    QList<Entry> out;
    // An empty platform means there is no layout question to ask, so the line and its divider are
    // both left out.
    if (!f.layoutPlatform.isEmpty()) {
        out.append(divider());
        out.append({Kind::layoutType, QString(), tr(QStringLiteral("Local keyboard type")) + QStringLiteral(": ") + f.layoutType,
                    false, !f.viewOnly});
    }
    // With fewer than two sources there is nothing to choose between.
    if (f.inputSources.size() >= 2) {
        out.append(divider());
        for (const auto& [key, name] : f.inputSources) {
            out.append({Kind::inputSource, key, tr(name), key == f.inputSource, !f.viewOnly});
        }
    }
    out.append(divider());
    // This line depends on the peer's version and not on viewOnly: were it disabled in view mode
    // like the others, the mode could not be switched off here again. An older peer still sees the
    // line, greyed out.
    out.append({Kind::viewMode, QStringLiteral("view-only"), tr(QStringLiteral("View Mode")), f.viewOnly,
                f.versionAtLeast120});
    const QStringList cursorPlatforms{QStringLiteral("Windows"), QStringLiteral("Mac OS"), QStringLiteral("Linux")};
    if (cursorPlatforms.contains(f.platform)) {
        out.append({Kind::showMyCursor, QStringLiteral("show-my-cursor"), tr(QStringLiteral("Show my cursor")),
                    f.showMyCursor, true});
    }
    out.append(divider());
    // These come ready made from toolbarKeyboardToggles, including whether each is enabled. The
    // list is empty when the keyboard is not granted.
    for (const toolbar::ToggleEntry& t : f.toggles) {
        out.append({Kind::toggle, t.key, t.text, t.value, t.enabled});
    }
    out.append({Kind::trackpadSpeed, QString(), tr(QStringLiteral("Trackpad speed")), false, !f.viewOnly});
    // These are presses and not settings, so they have no check mark, and they stay enabled in
    // view mode.
    if (f.platform == QLatin1String("Android") && f.versionAtLeast127) {
        out.append(divider());
        for (const AndroidKey& k : kAndroidKeys) {
            out.append({Kind::androidKey, QLatin1String(k.key), tr(QLatin1String(k.text)), false, true});
        }
    }
    return out;
}

// Takes a text such as [["a","A"],["b","B"]] and gives the pairs (a, A) and (b, B) in that order.
// One malformed item discards the whole list, so a caller never gets part of it.
QList<QPair<QString, QString>> parseInputSources(const QString& json)
{
    if (json.isEmpty()) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    // `why` doubles as the state: as long as it is empty, the text has been acceptable.
    QString why = error.error == QJsonParseError::NoError ? QString() : error.errorString();
    QList<QPair<QString, QString>> out;
    if (why.isEmpty() && !doc.isArray()) {
        why = QStringLiteral("not a list");
    }
    // For a document that is not an array, array() is empty, so the loop is skipped and the reason
    // set above survives.
    for (const QJsonValue& v : doc.array()) {
        const QJsonArray pair = v.toArray();
        if (!v.isArray() || pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) {
            why = QStringLiteral("not a list of pairs of texts");
            break;
        }
        out.append({pair[0].toString(), pair[1].toString()});
    }
    if (!why.isEmpty()) {
        qCWarning(lcSession).noquote() << QStringLiteral("Failed to decode ") + json + QStringLiteral(", ") + why;
        return {};
    }
    return out;
}

} // namespace keyboard_menu

namespace {

using keyboard_menu::Entry;
using keyboard_menu::Kind;

// Reads toggle `name` back (`fallback` when the core knows none or the read
// fails) and hands it to `next`.
QFuture<void> readToggle(FFI& ffi, QString name, bool fallback, std::function<void(FFI&, bool)> next)
{
    bridge::PelloraImpl& core = coreOf(*ffi.engine());
    std::optional<bool> value;
    try {
        // The coroutine keeps `name` and `next` by value, because the caller's own variables may
        // be gone when it resumes. If the read throws, `value` stays empty and the fallback is
        // used.
        value = co_await core.sessionGetToggleOption(ffi.sessionId(), name);
    } catch (const std::exception&) {
    }
    next(ffi, value.value_or(fallback));
}

// Flips session toggle `name`, then reads it back for `next`, whether the flip
// went through or not.
QFuture<void> flipThenRead(FFI& ffi, QString name, bool fallback, std::function<void(FFI&, bool)> next)
{
    bridge::PelloraImpl& core = coreOf(*ffi.engine());
    try {
        // The core is told to flip, not which value to take, so the wanted value serves merely as
        // the fallback of the read. If the flip fails and the option reads back as off, `next`
        // gets false even though true was wanted.
        co_await core.sessionToggleOption(ffi.sessionId(), name);
    } catch (const std::exception&) {
    }
    // The engine is tested again because the session may have lost it during the wait. The read
    // that follows is not awaited; it finishes on its own.
    if (ffi.engine()) {
        readToggle(ffi, name, fallback, next);
    }
}

void setViewMode(FFI& ffi, bool wanted)
{
    flipThenRead(ffi, QStringLiteral("view-only"), wanted, [](FFI& s, bool viewOnly) {
        s.ffiModel().setViewOnly(s.id(), viewOnly);
        // The cursor option is read back after view mode, so that the model ends with the core's
        // value for both. If it cannot be read, the model keeps the value it has.
        readToggle(s, QStringLiteral("show-my-cursor"), s.ffiModel().showMyCursor(),
                   [](FFI& t, bool shown) { t.ffiModel().setShowMyCursor(shown); });
    });
}

// Showing the local cursor on the peer is a way of watching: it turns view
// mode on with it.
void setShowMyCursor(FFI& ffi, bool wanted)
{
    flipThenRead(ffi, QStringLiteral("show-my-cursor"), wanted, [](FFI& s, bool shown) {
        s.ffiModel().setShowMyCursor(shown);
        // The test matters because the option is flipped: asking while view mode is already on
        // would turn it off. Hiding the cursor leaves view mode as it is.
        if (shown && !s.ffiModel().viewOnly()) {
            flipThenRead(s, QStringLiteral("view-only"), true,
                         [](FFI& t, bool viewOnly) { t.ffiModel().setViewOnly(t.id(), viewOnly); });
        }
    });
}

// Either way the input model reads the mode the core ended with.
QFuture<void> setMode(FFI& ffi, QString mode)
{
    bridge::PelloraImpl& core = coreOf(*ffi.engine());
    const QUuid sessionId = ffi.sessionId();
    try {
        co_await core.sessionSetKeyboardMode(sessionId, mode);
    } catch (const std::exception&) {
    }
    ffi.inputModel().updateKeyboardMode(sessionId);
}

// The order counts, since the input source limits which modes can be offered: the source is set,
// then the mode is checked against it, then the input model reads the result. Each failure is
// swallowed separately so that the later steps still run.
QFuture<void> setInputSource(FFI& ffi, QString source)
{
    const QUuid sessionId = ffi.sessionId();
    StateGlobal& global = ffi.engine()->registry().get<StateGlobal>();
    try {
        co_await global.setInputSource(sessionId, source);
    } catch (const std::exception&) {
    }
    try {
        co_await ffi.ffiModel().checkDesktopKeyboardMode();
    } catch (const std::exception&) {
    }
    ffi.inputModel().updateKeyboardMode(sessionId);
}

void setToggle(FFI& ffi, const QString& key, bool on)
{
    bridge::PelloraImpl& core = coreOf(*ffi.engine());
    // The wheel has a call of its own that takes the wanted state as "Y" or "N". Other toggles are
    // flipped, and `on` plays no part for them.
    if (key == QLatin1String("reverse_mouse_wheel")) {
        core.sessionSetReverseMouseWheel(ffi.sessionId(), on ? QStringLiteral("Y") : QStringLiteral("N"));
    } else {
        core.sessionToggleOption(ffi.sessionId(), key);
    }
}

// Finds the input model's handler for the key by name and calls it through a member pointer. The
// names are distinct, so at most one handler runs.
void pressAndroidKey(InputModel& input, const QString& key)
{
    using Press = void (InputModel::*)();
    static const std::pair<const char*, Press> presses[] = {
        {"back", &InputModel::onMobileBack},           {"home", &InputModel::onMobileHome},
        {"apps", &InputModel::onMobileApps},           {"volume_up", &InputModel::onMobileVolumeUp},
        {"volume_down", &InputModel::onMobileVolumeDown}, {"power", &InputModel::onMobilePower},
    };
    for (const auto& [name, press] : presses) {
        if (key == QLatin1String(name)) {
            (input.*press)();
        }
    }
}

void run(FFI& ffi, const Entry& entry, bool checked)
{
    // The session must have an engine here; the action's handler in addEntry tests for it first.
    engine::Engine& engine = *ffi.engine();
    switch (entry.kind) {
    // Dividers are never connected to a handler; the case is there so that the switch names each
    // kind.
    case Kind::divider:
        break;
    case Kind::mode:
        setMode(ffi, entry.key);
        break;
    case Kind::inputSource:
        setInputSource(ffi, entry.key);
        break;
    case Kind::viewMode:
        setViewMode(ffi, checked);
        break;
    case Kind::showMyCursor:
        setShowMyCursor(ffi, checked);
        break;
    case Kind::toggle:
        setToggle(ffi, entry.key, checked);
        break;
    case Kind::trackpadSpeed:
        trackpadSpeedDialog(engine, ffi.sessionId(), ffi);
        break;
    case Kind::layoutType:
        showKBLayoutTypeChooser(engine, getLocalPlatformForKBLayoutType(ffi.ffiModel().pi().platform),
                                ffi.dialogManager());
        break;
    case Kind::androidKey:
        pressAndroidKey(ffi.inputModel(), entry.key);
        break;
    }
}

// The entry as a line of `menu`, before `before` when given.
QAction* addEntry(QMenu& menu, FFI& ffi, const Entry& entry, QActionGroup* group, QAction* before = nullptr)
{
    // The menu owns the action, so it is deleted with the menu at the latest.
    auto* action = new QAction(&menu);
    if (entry.kind == Kind::divider) {
        action->setSeparator(true);
    } else {
        action->setText(entry.text);
        action->setEnabled(entry.enabled);
        action->setData(entry.key);
        const bool check = entry.kind == Kind::mode || entry.kind == Kind::inputSource ||
                           entry.kind == Kind::viewMode || entry.kind == Kind::showMyCursor ||
                           entry.kind == Kind::toggle;
        // Made checkable before the state is set, since a check state has no visible effect on an
        // action that is not. Neither call emits triggered, so building the menu runs nothing.
        action->setCheckable(check);
        action->setChecked(entry.checked);
        // An action group is exclusive by default, which is what makes these lines radios.
        if (group) {
            group->addAction(action);
        }
        if (entry.kind == Kind::showMyCursor || entry.kind == Kind::trackpadSpeed) {
            setLineIndent(*action, keyboard_menu::kSubLineIndent);
        }
        if (entry.kind == Kind::layoutType) {
            action->setIcon(tintedPicture(QStringLiteral(":/assets/settings.svg"), RemoteToolbar::inactive, 16));
        }
        QPointer<FFI> session(&ffi);
        // The entry is copied, so entry.checked is the state when the menu was built, while the
        // `checked` argument is the state after the click. A view-mode line built unchecked
        // therefore arrives here with true.
        QObject::connect(action, &QAction::triggered, &menu, [session, entry](bool checked) {
            if (!session || !session->engine()) {
                return;
            }
            // Comes before the test for a repeated radio, so that the pointer position is sent for
            // that pick as well.
            session->inputModel().refreshMousePos();
            // A radio picked again changes nothing.
            if ((entry.kind == Kind::mode || entry.kind == Kind::inputSource) && entry.checked) {
                return;
            }
            run(*session, entry, checked);
        });
    }
    // With a null `before`, insertAction appends to the end.
    menu.insertAction(before, action);
    return action;
}

} // namespace

// Takes one snapshot with synchronous reads. The current keyboard mode is not among them, as it
// has to be awaited; fillKeyboardMenu asks for it separately.
keyboard_menu::Facts keyboardFacts(FFI& ffi)
{
    engine::Engine& engine = *ffi.engine();
    bridge::PelloraImpl& core = coreOf(engine);
    const FfiModel& model = ffi.ffiModel();
    const PeerInfo& pi = model.pi();
    const QUuid sessionId = ffi.sessionId();
    keyboard_menu::Facts f;
    f.viewOnly = model.viewOnly();
    f.showMyCursor = model.showMyCursor();
    f.platform = pi.platform;
    // Versions are compared as numbers because comparing the texts would put "1.10.0" before
    // "1.2.0".
    f.versionAtLeast120 = versionToNumber(engine, pi.version) >= versionToNumber(engine, QStringLiteral("1.2.0"));
    f.versionAtLeast127 = versionToNumber(engine, pi.version) >= versionToNumber(engine, QStringLiteral("1.2.7"));
    // A peer that does not send the addition yields an invalid variant, which reads as false.
    f.wayland = pi.platformAdditions.value(QStringLiteral("is_wayland")).toBool();
    f.inputSource = engine.registry().get<StateGlobal>().getInputSource();
    for (const QString& mode : {QStringLiteral("legacy"), QStringLiteral("map"), QStringLiteral("translate")}) {
        if (core.sessionIsKeyboardModeSupported(sessionId, mode)) {
            f.supportedModes.append(mode);
        }
    }
    f.inputSources = keyboard_menu::parseInputSources(core.mainSupportedInputSource());
    f.layoutPlatform = getLocalPlatformForKBLayoutType(pi.platform);
    if (!f.layoutPlatform.isEmpty()) {
        f.layoutType = engine.registry().get<KbLayoutType>().value();
    }
    // Just the facts that toolbarKeyboardToggles reads are filled in. If it comes to depend on
    // another one, that has to be set here too, or it will see the default.
    toolbar::ToggleFacts t;
    t.remoteDesktop = ffi.windowType() == WindowType::RemoteDesktop;
    t.viewOnly = f.viewOnly;
    t.platform = pi.platform;
    for (const auto& [name, granted] : model.permissions()) {
        t.permissions.insert(name, granted);
    }
    for (const QString& name : {QStringLiteral("allow_swap_key"), QStringLiteral("swap-left-right-mouse")}) {
        t.toggles.insert(name, core.sessionGetToggleOptionSync(sessionId, name));
    }
    // The session's own value wins and the user default fills in when it is missing or empty. An
    // empty value with default "Y" gives true; "N" with default "Y" gives false.
    QString reverse = core.sessionGetReverseMouseWheelSync(sessionId).value_or(QString());
    if (reverse.isEmpty()) {
        reverse = core.mainGetUserDefaultOption(QStringLiteral("reverse_mouse_wheel"));
    }
    t.reverseMouseWheel = reverse == QLatin1String("Y");
    f.toggles = toolbar::toolbarKeyboardToggles(t, [&engine](const QString& text) { return translate(engine, text); });
    return f;
}

void fillKeyboardMenu(QMenu& menu, FFI& ffi)
{
    engine::Engine& engine = *ffi.engine();
    const auto tr = [&engine](const QString& text) { return translate(engine, text); };
    const keyboard_menu::Facts facts = keyboardFacts(ffi);
    allowIndentedLines(menu);
    // Where the mode radios go once the core has answered. Their groups go
    // with it when the closed menu is emptied.
    auto* modesAt = new QAction(&menu);
    // The anchor is not seen, but it holds the place at the top while the other lines are appended
    // after it.
    modesAt->setVisible(false);
    menu.addAction(modesAt);
    QActionGroup* sources = nullptr;
    for (const Entry& entry : keyboard_menu::entries(facts, tr)) {
        // Made at the first input source, so a menu without that section has no group. Other kinds
        // get no group, as sharing one would make toggles switch each other off.
        if (entry.kind == Kind::inputSource && !sources) {
            sources = new QActionGroup(modesAt);
        }
        addEntry(menu, ffi, entry, entry.kind == Kind::inputSource ? sources : nullptr);
    }
    QPointer<QAction> anchor(modesAt);
    QPointer<FFI> session(&ffi);
    // The menu was closed (and emptied) meanwhile when the anchor has gone.
    const auto addModes = [anchor, session, facts, tr](const std::optional<QString>& mode) {
        if (!anchor || !session) {
            return;
        }
        // The anchor was created with the menu as its parent, which is why the cast holds.
        auto* open = static_cast<QMenu*>(anchor->parent());
        auto* group = new QActionGroup(anchor);
        for (const Entry& entry : keyboard_menu::modeEntries(facts, mode, tr)) {
            // Inserting each radio before the same anchor keeps them in the order of the list.
            addEntry(*open, *session, entry, group, anchor);
        }
    };
    // If the mode cannot be read, the radios are added all the same, with legacy checked.
    coro::onResult(
        &menu, coreOf(engine).sessionGetKeyboardMode(ffi.sessionId()), addModes,
        [addModes](const QString&) { addModes(std::nullopt); });
}

void bindKeyboardMenuButton(MenuButton& button, FFI& ffi, std::function<void()> relayout)
{
    engine::Engine& engine = *ffi.engine();
    button.setIcon(tintedPicture(QStringLiteral(":/assets/keyboard.svg"), Qt::white, 20));
    button.setTooltipText(translate(engine, QStringLiteral("Keyboard Settings")));
    button.setColors(RemoteToolbar::blue, RemoteToolbar::blueHover);
    QPointer<FFI> session(&ffi);
    button.setMenuBuilder([session](QMenu& menu) {
        if (session && session->engine()) {
            fillKeyboardMenu(menu, *session);
        }
    });
    QPointer<MenuButton> self(&button);
    // Shared by the first call and by each later model change. `announce` is what showInRow gets
    // for telling the row, and is empty while the row is being built.
    const auto refresh = [self, session](const std::function<void()>& announce) {
        if (!self || !session || !session->engine()) {
            return;
        }
        // Camera sessions have no keyboard of their own.
        const bool wanted = session->windowType() == WindowType::RemoteDesktop && session->ffiModel().keyboard();
        showInRow(*self, wanted, announce);
    };
    // The button is the context object, so the connection ends with it.
    QObject::connect(&ffi.ffiModel(), &ChangeNotifier::changed, &button,
                     [refresh, relayout = std::move(relayout)] { refresh(relayout); });
    // The toolbar lays its row out once it is built.
    refresh({});
}

} // namespace app
