/*
 * Shows single dialogs and pages by name, in a window with an engine of its own. The table in
 * galleryEntries pairs a name with an opener function and with what it needs: the window alone, or
 * a logged-in test session as well. GalleryWindow::open sets the role and starts the core, then
 * calls showEntry at once or after the session's login. showEntry picks the dialog manager, routes
 * it through ClosingWatch to the overlay and runs the opener with a GalleryContext. ClosingWatch
 * counts the dialogs on the overlay, and the window emits closed() when none is left.
 */
#include "gallery/gallery.h"

#include "models/platform/core_access.h"
#include "widgets/settings/update_progress.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"
#include "widgets/plugin/native_ui_handler.h"
#include "models/state_model/state_global.h"
#include "pages/settings/plugin_page.h"

#include "services/theme/my_theme.h"
#include "bridge/pellora_impl.h"
#include "widgets/session/chat_page.h"
#include "widgets/settings/access_dialogs.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/session_dialogs_view.h"
#include "widgets/settings/security_dialogs.h"
#include "widgets/settings/server_settings_dialog.h"
#include "widgets/session/session_action_dialogs.h"
#include "widgets/session/session_login_dialogs.h"
#include "widgets/dialog/show_loading.h"
#include "pages/home/connection_page.h"
#include "pages/home/desktop_home_page.h"
#include "widgets/account/login.h"
#include "pages/tools/file_manager_page.h"
#include "pages/settings/desktop_setting_page.h"
#include "pages/settings/desktop_setting_page_network.h"
#include "pages/settings/desktop_setting_page_password_dialog.h"
#include "pages/peers/peer_tab_page.h"
#include "widgets/account/ab_dialogs.h"
#include "pages/peers/address_book_page.h"
#include "pages/peers/my_group_page.h"
#include "widgets/toolbar/remote_toolbar.h"
#include "widgets/toolbar/kb_layout_type_chooser.h"
#include "pages/tools/port_forward_page.h"
#include "pages/terminal/terminal_page.h"
#include "widgets/tabs/close_confirm_dialog.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "gallery/test_session.h"
#include "models/account/ab_model.h"
#include "models/session/ffi.h"
#include "models/peers/peer_tab_model.h"
#include "models/settings/printer_model.h"
#include "models/session/ffi_model.h"
#include "models/session/session_dialogs.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/state_model/toolbar_state.h"
#include "models/base/future_coroutine.h"

#include <QJsonArray>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace app {
namespace {

void openMsgBox(GalleryContext& c)
{
    // The box the test peer's session shows once it is connected.
    MsgBoxArgs args;
    // c.session is null for entries that need just the window, so an opener that uses it must be
    // listed with Needs::session.
    args.sessionId = c.session->id();
    args.type = QStringLiteral("success");
    args.title = QStringLiteral("Successful");
    args.text = QStringLiteral("Connected, waiting for image...");
    msgBox(c.engine, c.dialogs, args);
}

void openMsgBoxCommon(GalleryContext& c)
{
    // The button is pressed after this function has returned, when the context c may be gone. The
    // handler therefore holds a guarded pointer to the manager and does nothing once the manager
    // is destroyed.
    QPointer<OverlayDialogManager> dialogs(&c.dialogs);
    auto* content = new QLabel(translate(c.engine, QStringLiteral("Pellora")));
    QPushButton* ok = dialogButton(&c.engine, QStringLiteral("OK"), [dialogs] {
        if (dialogs) {
            dialogs->dismissAll();
        }
    });
    // The object name is set apart from the label, so the button can be found by name whatever
    // text it shows.
    ok->setObjectName(QStringLiteral("OK"));
    msgBoxCommon(c.engine, c.dialogs, QStringLiteral("About"), content, {ok});
}

void openShowLoading(GalleryContext& c)
{
    showLoading(&c.engine, c.dialogs, QStringLiteral("Connecting..."));
}

// Not put into the window's registry: the test session's own events would
// open the session's boxes beside the one shown here.
SessionDialogsView sessionDialogs(GalleryContext& c)
{
    // Built anew for each call and destroyed at the end of the calling statement, so callers must
    // not keep a reference to it.
    return SessionDialogsView(c.engine);
}

void openRelayHint(GalleryContext& c)
{
    // The callback ignores the answer, so a choice made in the box leads to no reconnect from
    // here.
    sessionDialogs(c).showRelayHintDialog(c.session->id(), QStringLiteral("relay-hint"),
                                          QStringLiteral("Connection Error"),
                                          QStringLiteral("Failed to connect via rendezvous server"), c.dialogs,
                                          [](bool) {});
}

void openWaitingForImage(GalleryContext& c)
{
    sessionDialogs(c).showWaitingForImage(c.session->id(), QStringLiteral("success"), QStringLiteral("Successful"),
                                          QStringLiteral("Connected, waiting for image..."), c.dialogs);
}

void openScreenshotActions(GalleryContext& c)
{
    sessionDialogs(c).showScreenshotActions(c.session->id(), c.dialogs);
}

void openPrinterRequest(GalleryContext& c)
{
    // The job's number and path are fixed samples and no file is created here, while the printer
    // options are loaded from the engine at the moment of opening.
    sessionDialogs(c).showPrinterRequest(c.session->id(), c.dialogs, 7, QStringLiteral("/tmp/job.pdf"),
                                         PrinterOptions::load(c.engine));
}

// The session dialogs, as the session model and the toolbar open them.
void openEnterPasswordDialog(GalleryContext& c)
{
    enterPasswordDialog(c.engine, c.session->id(), c.dialogs);
}

void openEnterUserLoginDialog(GalleryContext& c)
{
    enterUserLoginDialog(c.engine, c.session->id(), c.dialogs, QStringLiteral("login_linux_tip"), true);
}

void openEnterUserLoginAndPasswordDialog(GalleryContext& c)
{
    enterUserLoginAndPasswordDialog(c.engine, c.session->id(), c.dialogs, QStringLiteral("login_linux_tip"),
                                    true);
}

void openEnter2FaDialog(GalleryContext& c)
{
    enter2FaDialog(c.engine, c.session->id(), c.dialogs);
}

void openWrongPasswordDialog(GalleryContext& c)
{
    wrongPasswordDialog(c.engine, c.session->id(), c.dialogs, QStringLiteral("re-input-password"),
                        QStringLiteral("Wrong Password"), QStringLiteral("Do you want to enter again?"));
}

void openShowWaitAcceptDialog(GalleryContext& c)
{
    showWaitAcceptDialog(c.engine, QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                         QStringLiteral("Please wait for the remote side to accept your session request..."),
                         c.dialogs);
}

void openShowOnBlockDialog(GalleryContext& c)
{
    showOnBlockDialog(c.engine, c.session->id(), QStringLiteral("on-uac"), QStringLiteral("Prompt"),
                      QStringLiteral("Please wait for confirmation of UAC..."), c.dialogs);
}

void openShowWindowsSessionsDialog(GalleryContext& c)
{
    // Title and text are translated here before the call, where the neighbouring openers pass the
    // plain strings. The sessions come as a JSON array in a string, with the ids as strings too.
    // The second row has sid 3, so a sid must not be taken for a position in the list.
    showWindowsSessionsDialog(c.engine, translate(c.engine, QStringLiteral("Multiple Windows sessions found")),
                              translate(c.engine, QStringLiteral("Please select the session you want to connect to")),
                              c.dialogs, c.session->id(),
                              QStringLiteral(R"([{"sid":"1","name":"Console"},{"sid":"3","name":"RDP user"}])"));
}

void openClientClose(GalleryContext& c)
{
    clientClose(c.engine, c.session->id(), c.dialogs);
}

void openShowRestartRemoteDevice(GalleryContext& c)
{
    // The peer info is read from the session's model when the entry opens, which is after login,
    // because session entries wait for loggedIn.
    showRestartRemoteDevice(c.engine, c.session->session().ffiModel().pi(), c.session->peerId(),
                            c.session->id(), c.dialogs);
}

void openShowSetOSPassword(GalleryContext& c)
{
    showSetOSPassword(c.engine, c.session->id(), true, c.dialogs, std::nullopt, {});
}

void openShowSetOSAccount(GalleryContext& c)
{
    showSetOSAccount(c.engine, c.session->id(), c.dialogs);
}

void openShowAuditDialog(GalleryContext& c)
{
    showAuditDialog(c.engine, c.session->session());
}

void openShowConfirmSwitchSidesDialog(GalleryContext& c)
{
    showConfirmSwitchSidesDialog(c.engine, c.session->id(), c.session->peerId(), c.dialogs);
}

void openShowRequestElevationDialog(GalleryContext& c)
{
    showRequestElevationDialog(c.engine, c.session->id(), c.dialogs);
}

void openShowWaitUacDialog(GalleryContext& c)
{
    showWaitUacDialog(c.engine, c.session->id(), c.dialogs, QStringLiteral("wait-uac"));
}

void openShowElevationError(GalleryContext& c)
{
    showElevationError(c.engine, c.session->id(), QStringLiteral("elevation-error"),
                       QStringLiteral("Elevation Error"), QStringLiteral("No permission"), c.dialogs);
}

void openCustomImageQualityDialog(GalleryContext& c)
{
    customImageQualityDialog(c.engine, c.session->id(), c.session->peerId(), c.session->session());
}

void openTrackpadSpeedDialog(GalleryContext& c)
{
    trackpadSpeedDialog(c.engine, c.session->id(), c.session->session());
}

// The settings page's dialogs, on the window's dialog manager.
void openShowServerSettings(GalleryContext& c)
{
    showServerSettings(c.engine, c.dialogs);
}

void openChangeIdDialog(GalleryContext& c)
{
    changeIdDialog(c.engine);
}

void openChange2fa(GalleryContext& c)
{
    change2fa(c.engine, {});
}

void openChangeBot(GalleryContext& c)
{
    changeBot(c.engine, {});
}

void openChangeUnlockPinDialog(GalleryContext& c)
{
    // Reads the PIN from the core when the entry opens, so the dialog works on the stored value
    // and not on a sample. coreOf needs a bound core, which GalleryWindow::open checks before any
    // entry is shown.
    changeUnlockPinDialog(c.engine, coreOf(c.engine).mainGetUnlockPin(), {});
}

void openCheckUnlockPinDialog(GalleryContext& c)
{
    checkUnlockPinDialog(c.engine, coreOf(c.engine).mainGetUnlockPin(), {});
}

void openChangeWhiteList(GalleryContext& c)
{
    changeWhiteList(c.engine, {});
}

void openManageTrustedDeviceDialog(GalleryContext& c)
{
    manageTrustedDeviceDialog(c.engine);
}

void openCommonConfirmDialog(GalleryContext& c)
{
    // The question mark is added after translating, so the lookup key stays "Confirm Delete".
    CommonConfirmDialog(c.engine, c.dialogs,
                        translate(c.engine, QStringLiteral("Confirm Delete")) + QLatin1Char('?'), {});
}

void openDeleteConfirmDialog(GalleryContext& c)
{
    deleteConfirmDialog(c.engine, {}, translate(c.engine, QStringLiteral("Delete")));
}

void openRenameDialog(GalleryContext& c)
{
    renameDialog(c.engine, QStringLiteral("tester"), {});
}

// The account dialogs, against the account server the core option
// "api-server" names (the local account_server by hand).
void openLoginDialog(GalleryContext& c)
{
    loginDialog(c.engine);
}

void openVerificationCodeDialog(GalleryContext& c)
{
    // A made-up account, so the dialog can be opened directly without a login form before it.
    UserPayload user;
    user.name = QStringLiteral("tester");
    user.email = QStringLiteral("tester@example.com");
    verificationCodeDialog(c.engine, user, QStringLiteral("secret"), true);
}

void openLogOutConfirmDialog(GalleryContext& c)
{
    logOutConfirmDialog(c.engine);
}

// A page over the stand-in, at a fixed size within a frame of its own that
// "OK" closes (the main window shows it full size). `wire` lets a page that
// can give up by itself close the frame as it would close its tab.
void openPageInFrame(GalleryContext& c, QSize size, QWidget* (*make)(engine::Engine&),
                     void (*wire)(QWidget* page, std::function<void()> close) = nullptr)
{
    // The builder below captures copies and a guarded engine pointer instead of c, because the
    // context is a local of showEntry and must not be referred to after the opener returns. make
    // and wire are plain function pointers: they can be copied into the builder freely, but the
    // lambdas passed for them must not capture anything.
    QPointer<engine::Engine> eng(&c.engine);
    c.dialogs.show([eng, size, make, wire](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        QWidget* page = make(*eng);
        page->setFixedSize(size);
        if (wire) {
            // Adapts the manager's close, which takes a result, to the call without arguments that
            // a page's signal can use. The empty QVariant means that the frame closes without a
            // result, as it does for "OK" and cancel.
            wire(page, [close] { close(QVariant()); });
        }
        engine::Engine* shell = eng ? &*eng : nullptr;
        QPushButton* ok = dialogButton(shell, QStringLiteral("OK"), [close] { close(QVariant()); });
        // The same object name in each frame lets one lookup find the closing button, whichever
        // page is inside.
        ok->setObjectName(QStringLiteral("OK"));
        CustomAlertDialog::Options o;
        o.content = page;
        // Matches the fixed width given to the page above, so a new size needs to be changed just
        // at the call.
        o.maxContentWidth = size.width();
        o.actions = {ok};
        o.onCancel = [close] { close(QVariant()); };
        return new CustomAlertDialog(std::move(o));
    });
}

// The remote toolbar on the test peer's session, over a dark stand-in for
// the remote image that never reports the pointer.
class QuietImage : public QObject, public RemoteToolbarHost {
public:
    // The callback is dropped, so the removal below has nothing to undo.
    void registerImageHoverCallback(int, std::function<void(bool)>) override {}
    void removeImageHoverCallback(int) override {}
};

void openRemoteToolbar(GalleryContext& c)
{
    // A plain pointer into the test session, which GalleryWindow owns, so the toolbar built from
    // it must not outlive that session. The engine is held by a guarded pointer and tested before
    // use.
    FFI* ffi = &c.session->session();
    QPointer<engine::Engine> eng(&c.engine);
    c.dialogs.show([ffi, eng](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        // The image goes first when the frame goes, and its toolbar with it,
        // before the state and the host that the toolbar holds on to.
        auto* frame = new QWidget;
        frame->setFixedSize(900, 420);
        // The view must become a child of the frame before the state and the host do: a QObject
        // deletes its children in the order they were added, and that gives the teardown order
        // described above.
        auto* view = new QWidget(frame);
        view->setObjectName(QStringLiteral("remoteImage"));
        view->setGeometry(0, 0, 900, 420);
        view->setStyleSheet(QStringLiteral("#remoteImage { background: #202020; }"));
        // Asks Qt to paint the background from the style sheet set above.
        view->setAttribute(Qt::WA_StyledBackground);
        auto* state = new ToolbarState;
        state->setParent(frame);
        auto* host = new QuietImage;
        host->setParent(frame);
        // The stored pin and the show state for this session are loaded before the toolbar is
        // made, so it starts out with them. Without a bound core, ToolbarState keeps its initial
        // values.
        if (eng && coreBound(*eng)) {
            state->loadPin(coreOf(*eng));
            state->initShow(coreOf(*eng), ffi->sessionId());
        }
        // The pointer is not kept because the toolbar goes with view, passed as the last argument.
        // State and host are passed by reference and have to live longer than the toolbar.
        new RemoteToolbar(*ffi, *state, *host, loopTimers(), view);
        engine::Engine* shell = eng ? &*eng : nullptr;
        QPushButton* ok = dialogButton(shell, QStringLiteral("OK"), [close] { close(QVariant()); });
        ok->setObjectName(QStringLiteral("OK"));
        CustomAlertDialog::Options o;
        o.content = frame;
        o.maxContentWidth = frame->width();
        o.actions = {ok};
        o.onCancel = [close] { close(QVariant()); };
        return new CustomAlertDialog(std::move(o));
    });
}

// The local keyboard's layout question, which this platform never asks by
// itself; under the name of the platform that would.
void openShowKBLayoutTypeChooser(GalleryContext& c)
{
    // Copies the core's stored layout type into the registry before the chooser opens, so a value
    // left there from earlier is replaced by the stored one.
    c.engine.registry().get<KbLayoutType>().setValue(coreOf(c.engine).getLocalKbLayoutType());
    showKBLayoutTypeChooser(c.engine, QStringLiteral("Mac OS"), c.dialogs);
}

// The peer tabs over the stored peers of the stand-in.
void openPeerTabPage(GalleryContext& c)
{
    // The lambda converts to the function pointer openPageInFrame takes because it captures
    // nothing; the engine reaches it as an argument.
    openPageInFrame(c, QSize(460, 300), [](engine::Engine& e) -> QWidget* { return new PeerTabPage(e); });
}

void openAddressBookPage(GalleryContext& c)
{
    // The page shows as it does on its own tab, whose view alone is live.
    c.engine.registry().get<FFI>().peerTabModel().setCurrentTab(static_cast<int>(PeerTabIndex::ab));
    openPageInFrame(c, QSize(640, 400), [](engine::Engine& e) -> QWidget* { return new AddressBookPage(e); });
}

void openMyGroupPage(GalleryContext& c)
{
    // The tab has to be current before the page is built, for the same reason as in
    // openAddressBookPage.
    c.engine.registry().get<FFI>().peerTabModel().setCurrentTab(static_cast<int>(PeerTabIndex::group));
    openPageInFrame(c, QSize(640, 400), [](engine::Engine& e) -> QWidget* { return new MyGroupPage(e); });
}

// The address-book dialogs work on the window's current book.
Peer galleryPeer()
{
    // A sample peer shared by the dialogs that add a peer or set a password; the fields not set
    // here keep their defaults.
    Peer peer;
    peer.id = QStringLiteral("123456789");
    peer.alias = QStringLiteral("Office");
    peer.password = QStringLiteral("shared");
    return peer;
}

// Without a signed-in user the window has no books: the dialogs get the
// personal book with two tags and a shared one, as a cache would give them.
void seedGalleryBooks(GalleryContext& c)
{
    // Works on the window's own FFI from the registry, not on a test session. Books that are
    // already there are left alone, so opening several of these dialogs in turn seeds them once
    // and later calls return early.
    AbModel& ab = c.engine.registry().get<FFI>().abModel();
    if (!ab.books().empty()) {
        return;
    }
    // The tag colours are a JSON object written as a string inside the outer object, with ARGB
    // numbers as values: 4278219263 is 0xFF0071FF, an opaque blue, and 4293467747 is 0xFFE91E63,
    // an opaque pink. The keys must match the names in "tags" for a colour to belong to a tag.
    const QJsonObject personal{{QStringLiteral("guid"), QStringLiteral("personal")},
                               {QStringLiteral("name"), QStringLiteral("My address book")},
                               {QStringLiteral("tags"), QJsonArray{QStringLiteral("work"), QStringLiteral("home")}},
                               {QStringLiteral("tag_colors"), QStringLiteral(R"({"work":4278219263,"home":4293467747})")}};
    const QJsonObject shared{{QStringLiteral("guid"), QStringLiteral("team")}, {QStringLiteral("name"), QStringLiteral("Team")}};
    // Both books go in under one key as an array, the personal one first. The shared book carries
    // just a guid and a name, so it brings no tags or colours.
    ab.deserializeCache({{QStringLiteral("ab_entries"), QJsonArray{personal, shared}}});
}

void openAbAddTag(GalleryContext& c)
{
    seedGalleryBooks(c);
    abAddTag(c.engine);
}

void openAddIdToCurrentAb(GalleryContext& c)
{
    seedGalleryBooks(c);
    addIdToCurrentAb(c.engine);
}

void openEditAbTagDialog(GalleryContext& c)
{
    seedGalleryBooks(c);
    // Starts with "work" selected, which is one of the tags seeded in the personal book. The
    // callback ignores the chosen tags and returns a future that is already done, so it stores
    // nothing and the dialog has nothing to wait for.
    editAbTagDialog(c.engine, {QStringLiteral("work")}, [](const QStringList&) { return coro::ready(); });
}

void openAddPeersToAbDialog(GalleryContext& c)
{
    seedGalleryBooks(c);
    // The dialog takes shared pointers, so the sample peer is copied into one that stays alive for
    // as long as the dialog holds it.
    addPeersToAbDialog(c.engine, nullptr, {std::make_shared<Peer>(galleryPeer())}, false);
}

void openSetSharedAbPasswordDialog(GalleryContext& c)
{
    setSharedAbPasswordDialog(c.engine, QStringLiteral("Team"), galleryPeer());
}

void openExistInDialog(GalleryContext& c)
{
    // The names arrive as one string, already joined with a comma; they are the names of the two
    // books that seedGalleryBooks makes.
    existInDialog(c.engine, QStringLiteral("My address book, Team"));
}

void openTagColorPicker(GalleryContext& c)
{
    // The same blue as the seeded "work" tag: red 0, green 113, blue 255. This QColor constructor
    // ignores the alpha byte, so the leading FF has no effect and the colour is opaque either way.
    tagColorPicker(c.engine, QColor(0xFF0071FF), {});
}

// The connection page: ID box, suggestions, peer tabs and status line.
void openConnectionPage(GalleryContext& c)
{
    openPageInFrame(c, QSize(460, 420), [](engine::Engine& e) -> QWidget* { return new ConnectionPage(e); });
}

// The main window's home: the own ID and password on the left, the
// connection page beside them.
void openDesktopHomePage(GalleryContext& c)
{
    openPageInFrame(c, QSize(720, 480), [](engine::Engine& e) -> QWidget* { return new DesktopHomePage(e); });
}

void openCloseConfirmDialog(GalleryContext& c)
{
    closeConfirmDialog(c.engine);
}

// A file-transfer page over the test peer; giving up while it connects
// closes the frame as it closes a tab.
void openFileManagerPage(GalleryContext& c)
{
    openPageInFrame(
        c, QSize(780, 500),
        [](engine::Engine& e) -> QWidget* {
            // The page receives its own start values instead of the gallery's test session, which
            // is why the entry is listed with Needs::window although it talks to a peer.
            SessionStart start;
            start.id = QStringLiteral("123456789");
            start.password = QStringLiteral("test-peer");
            return new FileManagerPage(e, start);
        },
        [](QWidget* page, std::function<void()> close) {
            // The cast relies on the lambda above having made a FileManagerPage; openPageInFrame
            // passes that same page on, so the two lambdas must be changed together.
            auto* files = static_cast<FileManagerPage*>(page);
            // With the page itself as the receiver, the connection ends when the page is destroyed
            // and close cannot be called through it afterwards.
            QObject::connect(files, &FileManagerPage::closeRequested, files, std::move(close));
        });
}

// Terminal 1 of the test peer; giving up while it connects closes the frame.
void openTerminalPage(GalleryContext& c)
{
    openPageInFrame(
        c, QSize(720, 420),
        [](engine::Engine& e) -> QWidget* {
            SessionStart start;
            start.id = QStringLiteral("123456789");
            start.password = QStringLiteral("test-peer");
            return new TerminalPage(e, start, 1);
        },
        [](QWidget* page, std::function<void()> close) {
            // As for the file manager, the cast holds because the lambda above returns a
            // TerminalPage.
            auto* terminal = static_cast<TerminalPage*>(page);
            QObject::connect(terminal, &TerminalPage::closeRequested, terminal, std::move(close));
        });
}

// The test peer's tunnels, or its RDP row.
template <bool rdp>
void openPortForwardPage(GalleryContext& c)
{
    openPageInFrame(c, QSize(720, 420), [](engine::Engine& e) -> QWidget* {
        SessionStart start;
        start.id = QStringLiteral("123456789");
        start.password = QStringLiteral("test-peer");
        // rdp is a template parameter so that the lambda can use it without a capture and still
        // convert to a function pointer; a normal function argument would have to be captured. The
        // two rows of the table instantiate it with false and true.
        start.isRdp = rdp;
        return new PortForwardPage(e, start);
    });
}

void openHandleUpdate(GalleryContext& c)
{
    // The release page the update check reports; without one, a page that
    // fails to download, which shows the error dialog.
    const QString url = c.engine.registry().get<StateGlobal>().updateUrl();
    handleUpdate(c.engine, url.isEmpty() ? QStringLiteral("http://127.0.0.1:9/releases/tag/1.2.3") : url);
}

void openPluginPage(GalleryContext& c)
{
    // The plugin events reach the window's session object as the main
    // window's do.
    FFI& ffi = c.engine.registry().get<FFI>();
    // Registered before the sync below is requested, so events that the sync brings about already
    // find their listener.
    ffi.ffiModel().updateEventListener(ffi.sessionId(), QString());
    // The plugins' controls, which the main window asks for at its start.
    GalleryContext context = c;
    // Opened however the sync ended.
    auto open = [context]() mutable {
        // Works on a copy of the context, as the caller's own may be gone by the time the sync
        // ends. The lambda is mutable because openPageInFrame takes the context by non-const
        // reference.
        openPageInFrame(context, QSize(600, 500), [](engine::Engine& e) -> QWidget* { return new PluginPage(e); });
    };
    // Success and failure both lead to the page, and the error text is dropped. The page has to
    // wait for this result, so it can appear after openPluginPage has returned.
    coro::onResult(&c.engine, coreOf(c.engine).pluginSyncUi(QStringLiteral("main")), open,
                   [open](const QString&) mutable { open(); });
}

// The chat with the test peer, as its session shows it; the peer answers
// each message. Above it, the page's header items as a host with page
// headers shows them.
void openChatPage(GalleryContext& c)
{
    QPointer<FFI> session(&c.session->session());
    // Selects the conversation before the page is built, by the peer's id and the client-side key,
    // so the page opens on the chat with the test peer and not on the one that was current before.
    session->chatModel().changeCurrentKey(MessageKey(c.session->peerId(), ChatModel::clientModeID));
    QPointer<engine::Engine> eng(&c.engine);
    c.dialogs.show([session, eng](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        auto* frame = new QWidget;
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(0, 0, 0, 0);
        auto* page = new ChatPage(session->chatModel(), std::nullopt);
        // The width has to agree with maxContentWidth below, so change both together.
        page->setFixedSize(250, 350);
        auto* header = new QHBoxLayout;
        header->addWidget(page->headerIcon());
        auto* title = new QLabel(page->headerTitle());
        title->setObjectName(QStringLiteral("ChatHeaderTitle"));
        // The stretch of 1 gives the title all the spare width and pushes the action widgets to
        // the far end of the row.
        header->addWidget(title, 1);
        for (QWidget* action : page->headerActions()) {
            header->addWidget(action);
        }
        // Joining the frame's column is what gives the header widgets a parent: until then the row
        // belongs to no widget. From here on the frame owns them and deletes them with itself.
        column->addLayout(header);
        column->addWidget(page);
        engine::Engine* shell = eng ? &*eng : nullptr;
        QPushButton* ok = dialogButton(shell, QStringLiteral("OK"), [close] { close(QVariant()); });
        ok->setObjectName(QStringLiteral("OK"));
        CustomAlertDialog::Options o;
        o.content = frame;
        o.maxContentWidth = 250;
        o.actions = {ok};
        o.onCancel = [close] { close(QVariant()); };
        return new CustomAlertDialog(std::move(o));
    });
}

void openChangeSocks5Proxy(GalleryContext& c)
{
    changeSocks5Proxy(c.engine);
}

void openSetPasswordDialog(GalleryContext& c)
{
    setPasswordDialog(c.engine);
}

// The settings page with its navigation column, on its first page.
void openDesktopSettingPage(GalleryContext& c)
{
    openPageInFrame(c, QSize(800, 600),
                    [](engine::Engine& e) -> QWidget* { return new DesktopSettingPage(e, SettingsTabKey::general); });
}

} // namespace

// A dialog joins the gallery with the change that adds it: one row here.
const std::vector<GalleryEntry>& galleryEntries()
{
    using Needs = GalleryEntry::Needs;
    // Built on the first call and kept until the program ends, so references and pointers to the
    // rows stay valid. A row's need decides what its opener may touch: with Needs::window the
    // context's session is null, and with Needs::session the opener runs after the test peer has
    // accepted the login. Names serve as lookup keys and window titles and should be unique,
    // because a search stops at the first match.
    static const std::vector<GalleryEntry> entries{
        {QStringLiteral("msgBox"), Needs::session, &openMsgBox},
        {QStringLiteral("msgBoxCommon"), Needs::window, &openMsgBoxCommon},
        {QStringLiteral("closeConfirmDialog"), Needs::window, &openCloseConfirmDialog},
        {QStringLiteral("showLoading"), Needs::window, &openShowLoading},
        {QStringLiteral("FileManagerPage"), Needs::window, &openFileManagerPage},
        {QStringLiteral("TerminalPage"), Needs::window, &openTerminalPage},
        {QStringLiteral("PortForwardPage"), Needs::window, &openPortForwardPage<false>},
        {QStringLiteral("PortForwardPageRdp"), Needs::window, &openPortForwardPage<true>},
        {QStringLiteral("handleUpdate"), Needs::window, &openHandleUpdate},
        {QStringLiteral("PluginPage"), Needs::window, &openPluginPage},
        {QStringLiteral("showRelayHintDialog"), Needs::session, &openRelayHint},
        {QStringLiteral("showConnectedWaitingForImage"), Needs::session, &openWaitingForImage},
        {QStringLiteral("screenshotActions"), Needs::session, &openScreenshotActions},
        {QStringLiteral("printerRequest"), Needs::session, &openPrinterRequest},
        {QStringLiteral("enterPasswordDialog"), Needs::session, &openEnterPasswordDialog},
        {QStringLiteral("enterUserLoginDialog"), Needs::session, &openEnterUserLoginDialog},
        {QStringLiteral("enterUserLoginAndPasswordDialog"), Needs::session, &openEnterUserLoginAndPasswordDialog},
        {QStringLiteral("enter2FaDialog"), Needs::session, &openEnter2FaDialog},
        {QStringLiteral("wrongPasswordDialog"), Needs::session, &openWrongPasswordDialog},
        {QStringLiteral("showWaitAcceptDialog"), Needs::session, &openShowWaitAcceptDialog},
        {QStringLiteral("showOnBlockDialog"), Needs::session, &openShowOnBlockDialog},
        {QStringLiteral("showWindowsSessionsDialog"), Needs::session, &openShowWindowsSessionsDialog},
        {QStringLiteral("clientClose"), Needs::session, &openClientClose},
        {QStringLiteral("showRestartRemoteDevice"), Needs::session, &openShowRestartRemoteDevice},
        {QStringLiteral("showSetOSPassword"), Needs::session, &openShowSetOSPassword},
        {QStringLiteral("showSetOSAccount"), Needs::session, &openShowSetOSAccount},
        {QStringLiteral("showAuditDialog"), Needs::session, &openShowAuditDialog},
        {QStringLiteral("showConfirmSwitchSidesDialog"), Needs::session, &openShowConfirmSwitchSidesDialog},
        {QStringLiteral("showRequestElevationDialog"), Needs::session, &openShowRequestElevationDialog},
        {QStringLiteral("showWaitUacDialog"), Needs::session, &openShowWaitUacDialog},
        {QStringLiteral("showElevationError"), Needs::session, &openShowElevationError},
        {QStringLiteral("customImageQualityDialog"), Needs::session, &openCustomImageQualityDialog},
        {QStringLiteral("trackpadSpeedDialog"), Needs::session, &openTrackpadSpeedDialog},
        {QStringLiteral("RemoteToolbar"), Needs::session, &openRemoteToolbar},
        {QStringLiteral("showKBLayoutTypeChooser"), Needs::session, &openShowKBLayoutTypeChooser},
        {QStringLiteral("showServerSettings"), Needs::window, &openShowServerSettings},
        {QStringLiteral("changeIdDialog"), Needs::window, &openChangeIdDialog},
        {QStringLiteral("change2fa"), Needs::window, &openChange2fa},
        {QStringLiteral("changeBot"), Needs::window, &openChangeBot},
        {QStringLiteral("changeUnlockPinDialog"), Needs::window, &openChangeUnlockPinDialog},
        {QStringLiteral("checkUnlockPinDialog"), Needs::window, &openCheckUnlockPinDialog},
        {QStringLiteral("changeWhiteList"), Needs::window, &openChangeWhiteList},
        {QStringLiteral("manageTrustedDeviceDialog"), Needs::window, &openManageTrustedDeviceDialog},
        {QStringLiteral("CommonConfirmDialog"), Needs::window, &openCommonConfirmDialog},
        {QStringLiteral("deleteConfirmDialog"), Needs::window, &openDeleteConfirmDialog},
        {QStringLiteral("renameDialog"), Needs::window, &openRenameDialog},
        {QStringLiteral("PeerTabPage"), Needs::window, &openPeerTabPage},
        {QStringLiteral("ConnectionPage"), Needs::window, &openConnectionPage},
        {QStringLiteral("DesktopHomePage"), Needs::window, &openDesktopHomePage},
        {QStringLiteral("loginDialog"), Needs::window, &openLoginDialog},
        {QStringLiteral("verificationCodeDialog"), Needs::window, &openVerificationCodeDialog},
        {QStringLiteral("logOutConfirmDialog"), Needs::window, &openLogOutConfirmDialog},
        {QStringLiteral("AddressBook"), Needs::window, &openAddressBookPage},
        {QStringLiteral("MyGroup"), Needs::window, &openMyGroupPage},
        {QStringLiteral("abAddTag"), Needs::window, &openAbAddTag},
        {QStringLiteral("addIdToCurrentAb"), Needs::window, &openAddIdToCurrentAb},
        {QStringLiteral("editAbTagDialog"), Needs::window, &openEditAbTagDialog},
        {QStringLiteral("addPeersToAbDialog"), Needs::window, &openAddPeersToAbDialog},
        {QStringLiteral("setSharedAbPasswordDialog"), Needs::window, &openSetSharedAbPasswordDialog},
        {QStringLiteral("existInDialog"), Needs::window, &openExistInDialog},
        {QStringLiteral("tagColorPicker"), Needs::window, &openTagColorPicker},
        {QStringLiteral("DesktopSettingPage"), Needs::window, &openDesktopSettingPage},
        {QStringLiteral("setPasswordDialog"), Needs::window, &openSetPasswordDialog},
        {QStringLiteral("changeSocks5Proxy"), Needs::window, &openChangeSocks5Proxy},
        {QStringLiteral("ChatPage"), Needs::session, &openChatPage},
    };
    return entries;
}

const GalleryEntry* findGalleryEntry(const QString& name)
{
    // An exact, case-sensitive search. An unknown name gives nullptr, which the caller has to
    // check; a found entry points into the static table and must not be deleted.
    const auto& entries = galleryEntries();
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&name](const GalleryEntry& e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

// Stands between a dialog manager and the window's overlay and tells when the
// last dialog shown there has gone. A box that replaces another one (closing
// the old, then showing the new) is no closing: the count is looked at once
// the loop turns.
class GalleryWindow::ClosingWatch : public QObject, public OverlayHost {
public:
    // The layer is held by reference and not owned, so it must outlive the calls that are passed
    // on to it.
    ClosingWatch(OverlayLayer& layer, std::function<void()> allClosed)
        : layer_(layer), allClosed_(std::move(allClosed))
    {
    }

    QObject* insert(const Entry& entry) override
    {
        ++open_;
        return layer_.insert(entry);
    }
    void remove(QObject* entry) override
    {
        layer_.remove(entry);
        --open_;
        // Replacing a box takes the count from 1 to 0 and back to 1 before the timer fires, so the
        // check finds 1 and stays silent. If nothing new was shown, it finds 0 and reports the
        // closing. The timer is bound to this object, so a pending check is dropped when the watch
        // is destroyed.
        QTimer::singleShot(0, this, [this] {
            if (open_ == 0) {
                allClosed_();
            }
        });
    }
    void pushBackInterceptor(const QString& name, std::function<bool()> handler) override
    {
        // Back interceptors are passed straight through and do not affect the count.
        layer_.pushBackInterceptor(name, std::move(handler));
    }
    void removeBackInterceptor(const QString& name) override { layer_.removeBackInterceptor(name); }

private:
    OverlayLayer& layer_;
    std::function<void()> allClosed_;
    // Entries inserted through this watch and not yet removed; anything put on the layer directly
    // is not counted.
    int open_ = 0;
};

// Builds the parts that entries share, but neither starts the core nor shows the window; both
// happen in open(). The engine gets an empty entry function and no arguments, because the page is
// set by hand here.
GalleryWindow::GalleryWindow(QString peerId)
    : peerId_(std::move(peerId)), engine_(std::make_unique<engine::Engine>(engine::Engine::Entry(), QStringList())),
      window_(std::make_unique<QWidget>())
{
    window_->setObjectName(QStringLiteral("DialogGallery"));
    window_->resize(800, 600);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new engine::EngineView(*engine_, window_.get());
    layout->addWidget(view);
    engine_->setView(view);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("GalleryPage"));
    view->setPage(page);
    // The overlay is a child of the page and shares one BackInterceptorStack with the window's key
    // handling, so the handlers dialogs push are on the stack that the back key consults.
    auto* overlay = new OverlayLayer(page, &engine_->registry().get<BackInterceptorStack>());
    installBackKeyHandling(window_.get(), engine_->registry().get<BackInterceptorStack>());
    // The managers are given this watch instead of the overlay itself; without it the window could
    // not tell when the last dialog has gone.
    watch_ = std::make_unique<ClosingWatch>(*overlay, [this] { emit closed(); });
}

GalleryWindow::~GalleryWindow()
{
    // The dialog managers outlive the watch: they forget it first.
    if (dialogs_) {
        // dialogs_ is still null if the start failed or the login never came, as showEntry is what
        // sets it. For a session entry it is the session's manager, a different one from the
        // registry's, so both are cleared; for a window entry they are the same and the second
        // call just repeats the first.
        dialogs_->setOverlayHost(nullptr);
    }
    engine_->registry().get<FFI>().dialogManager().setOverlayHost(nullptr);
}

engine::Engine& GalleryWindow::engine() const
{
    return *engine_;
}

QWidget* GalleryWindow::window() const
{
    return window_.get();
}

void GalleryWindow::open(const GalleryEntry& entry)
{
    const bool forSession = entry.needs == GalleryEntry::Needs::session;
    // The role is set before the core is started below, and the same choice between remote and
    // main is passed to init, so the two must stay in step.
    engine_->registry().get<WindowRole>().setRole(forSession ? DesktopType::remote : DesktopType::main);
    window_->setWindowTitle(entry.name + QStringLiteral(" - dialog_gallery"));
    // Whether the core started is read from its binding, however the start ended.
    const auto started = [this, entry, forSession] {
        // This continuation runs after open() may have returned, so it holds its own copy of the
        // entry. On a failed start it emits failed() and stops before anything is registered or
        // shown.
        if (!coreBound(*engine_)) {
            emit failed(QStringLiteral("the core did not start"));
            return;
        }
        // Theme, language and the plugins' events, as a window registers them.
        engine_->registry().get<Theme>().registerEventHandlers();
        engine_->registry().get<Translation>().registerEventHandlers();
        NativeUiHandler::registerEventHandler(*engine_);
        Theme& theme = engine_->registry().get<Theme>();
        // The stored preference is put into the theme first, and the effective mode worked out
        // from it is then applied to the window. This happens before show(), so the window does
        // not first appear in another theme.
        theme.setThemeModeQuietly(theme.themeModePreference());
        applyTheme(window_.get(), theme.effectiveThemeMode());
        window_->show();
        // A window entry can open right away, while a session entry goes on to log in to the test
        // peer and is opened from the loggedIn signal.
        if (!forSession) {
            showEntry(entry);
            return;
        }
        session_ = std::make_unique<TestSession>(*engine_, peerId_, TestSession::peerPassword());
        // The session's failure is passed on as the window's own failed(). Both signals are
        // connected before start(), so one emitted during the start is not missed.
        connect(session_.get(), &TestSession::failed, this, &GalleryWindow::failed);
        connect(session_.get(), &TestSession::loggedIn, this, [this, entry] { showEntry(entry); });
        session_->start();
    };
    QFuture<void> bound =
        engine_->registry().get<PlatformFFI>().init(forSession ? QStringLiteral("remote") : QStringLiteral("main"));
    // The error handler drops its text and runs the same continuation as success, which then
    // decides by whether the core is bound.
    coro::onResult(this, std::move(bound), started, [started](const QString&) { started(); });
}

void GalleryWindow::showEntry(const GalleryEntry& entry)
{
    // session_ is set just for session entries, so it also tells which manager to use: the test
    // session's own, or that of the window's FFI in the registry.
    dialogs_ = session_ ? &session_->session().dialogManager() : &engine_->registry().get<FFI>().dialogManager();
    // Has to come before the opener runs, so that the first dialog already goes through the watch
    // and is counted.
    dialogs_->setOverlayHost(watch_.get());
    // Lives until this call ends. An opener that does work later must copy what it needs, as
    // openPluginPage does.
    GalleryContext context{*engine_, *dialogs_, session_.get()};
    entry.open(context);
    // Emitted when the opener has returned, which for one that waits on a future can be before its
    // page is visible.
    emit opened();
}

} // namespace app
