#include "gallery/gallery.h"

#include "common/theme/my_theme.h"
#include "bridge/pellora_impl.h"
#include "common/widgets/dialog/access_dialogs.h"
#include "common/widgets/dialog/custom_alert_dialog.h"
#include "common/widgets/dialog/msgbox.h"
#include "common/widgets/dialog/overlay_layer.h"
#include "common/widgets/dialog/session_dialogs_view.h"
#include "common/widgets/dialog/security_dialogs.h"
#include "common/widgets/dialog/server_settings_dialog.h"
#include "common/widgets/dialog/session_action_dialogs.h"
#include "common/widgets/dialog/session_login_dialogs.h"
#include "common/widgets/dialog/show_loading.h"
#include "desktop/pages/peer_tab_page.h"
#include "engine/engine.h"
#include "engine/engine_view.h"
#include "gallery/test_session.h"
#include "models/model/async_util.h"
#include "models/model/ffi.h"
#include "models/printer_model/printer_model.h"
#include "models/model/ffi_model.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/shell_env.h"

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
    args.sessionId = c.session->id();
    args.type = QStringLiteral("success");
    args.title = QStringLiteral("Successful");
    args.text = QStringLiteral("Connected, waiting for image...");
    msgBox(c.env, c.dialogs, args);
}

void openMsgBoxCommon(GalleryContext& c)
{
    QPointer<OverlayDialogManager> dialogs(&c.dialogs);
    auto* content = new QLabel(c.env.translate(QStringLiteral("Pellora")));
    QPushButton* ok = dialogButton(&c.env, QStringLiteral("OK"), [dialogs] {
        if (dialogs) {
            dialogs->dismissAll();
        }
    });
    ok->setObjectName(QStringLiteral("OK"));
    msgBoxCommon(c.env, c.dialogs, QStringLiteral("About"), content, {ok});
}

void openShowLoading(GalleryContext& c)
{
    showLoading(&c.env, c.dialogs, QStringLiteral("Connecting..."));
}

// Not put into the window's registry: the test session's own events would
// open the session's boxes beside the one shown here.
SessionDialogsView sessionDialogs(GalleryContext& c)
{
    return SessionDialogsView(c.engine);
}

void openRelayHint(GalleryContext& c)
{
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
    sessionDialogs(c).showPrinterRequest(c.session->id(), c.dialogs, 7, QStringLiteral("/tmp/job.pdf"),
                                         PrinterOptions::load(c.engine));
}

// The session dialogs, as the session model and the toolbar open them.
void openEnterPasswordDialog(GalleryContext& c)
{
    enterPasswordDialog(c.env, c.session->id(), c.dialogs);
}

void openEnterUserLoginDialog(GalleryContext& c)
{
    enterUserLoginDialog(c.env, c.session->id(), c.dialogs, QStringLiteral("login_linux_tip"), true);
}

void openEnterUserLoginAndPasswordDialog(GalleryContext& c)
{
    enterUserLoginAndPasswordDialog(c.env, c.session->id(), c.dialogs, QStringLiteral("login_linux_tip"), true);
}

void openEnter2FaDialog(GalleryContext& c)
{
    enter2FaDialog(c.env, c.session->id(), c.dialogs);
}

void openWrongPasswordDialog(GalleryContext& c)
{
    wrongPasswordDialog(c.env, c.session->id(), c.dialogs, QStringLiteral("re-input-password"),
                        QStringLiteral("Wrong Password"), QStringLiteral("Do you want to enter again?"));
}

void openShowWaitAcceptDialog(GalleryContext& c)
{
    showWaitAcceptDialog(c.env, QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                         QStringLiteral("Please wait for the remote side to accept your session request..."),
                         c.dialogs);
}

void openShowOnBlockDialog(GalleryContext& c)
{
    showOnBlockDialog(c.env, c.session->id(), QStringLiteral("on-uac"), QStringLiteral("Prompt"),
                      QStringLiteral("Please wait for confirmation of UAC..."), c.dialogs);
}

void openShowWindowsSessionsDialog(GalleryContext& c)
{
    showWindowsSessionsDialog(c.env, c.env.translate(QStringLiteral("Multiple Windows sessions found")),
                              c.env.translate(QStringLiteral("Please select the session you want to connect to")),
                              c.dialogs, c.session->id(),
                              QStringLiteral(R"([{"sid":"1","name":"Console"},{"sid":"3","name":"RDP user"}])"));
}

void openClientClose(GalleryContext& c)
{
    clientClose(c.env, c.session->id(), c.dialogs);
}

void openShowRestartRemoteDevice(GalleryContext& c)
{
    showRestartRemoteDevice(c.env, c.session->session().ffiModel().pi(), c.session->peerId(), c.session->id(),
                            c.dialogs);
}

void openShowSetOSPassword(GalleryContext& c)
{
    showSetOSPassword(c.env, c.session->id(), true, c.dialogs, std::nullopt, {});
}

void openShowSetOSAccount(GalleryContext& c)
{
    showSetOSAccount(c.env, c.session->id(), c.dialogs);
}

void openShowAuditDialog(GalleryContext& c)
{
    showAuditDialog(c.env, c.session->session());
}

void openShowConfirmSwitchSidesDialog(GalleryContext& c)
{
    showConfirmSwitchSidesDialog(c.env, c.session->id(), c.session->peerId(), c.dialogs);
}

void openShowRequestElevationDialog(GalleryContext& c)
{
    showRequestElevationDialog(c.env, c.session->id(), c.dialogs);
}

void openShowWaitUacDialog(GalleryContext& c)
{
    showWaitUacDialog(c.env, c.session->id(), c.dialogs, QStringLiteral("wait-uac"));
}

void openShowElevationError(GalleryContext& c)
{
    showElevationError(c.env, c.session->id(), QStringLiteral("elevation-error"), QStringLiteral("Elevation Error"),
                       QStringLiteral("No permission"), c.dialogs);
}

void openCustomImageQualityDialog(GalleryContext& c)
{
    customImageQualityDialog(c.env, c.session->id(), c.session->peerId(), c.session->session());
}

void openTrackpadSpeedDialog(GalleryContext& c)
{
    trackpadSpeedDialog(c.env, c.session->id(), c.session->session());
}

// The settings page's dialogs, on the window's dialog manager.
void openShowServerSettings(GalleryContext& c)
{
    showServerSettings(c.env, c.dialogs);
}

void openChangeIdDialog(GalleryContext& c)
{
    changeIdDialog(c.env);
}

void openChange2fa(GalleryContext& c)
{
    change2fa(c.env, {});
}

void openChangeBot(GalleryContext& c)
{
    changeBot(c.env, {});
}

void openChangeUnlockPinDialog(GalleryContext& c)
{
    changeUnlockPinDialog(c.env, c.env.core().mainGetUnlockPin(), {});
}

void openCheckUnlockPinDialog(GalleryContext& c)
{
    checkUnlockPinDialog(c.env, c.env.core().mainGetUnlockPin(), {});
}

void openChangeWhiteList(GalleryContext& c)
{
    changeWhiteList(c.env, {});
}

void openManageTrustedDeviceDialog(GalleryContext& c)
{
    manageTrustedDeviceDialog(c.env);
}

void openCommonConfirmDialog(GalleryContext& c)
{
    CommonConfirmDialog(c.env, c.dialogs, c.env.translate(QStringLiteral("Confirm Delete")) + QLatin1Char('?'), {});
}

void openDeleteConfirmDialog(GalleryContext& c)
{
    deleteConfirmDialog(c.env, {}, c.env.translate(QStringLiteral("Delete")));
}

void openRenameDialog(GalleryContext& c)
{
    renameDialog(c.env, QStringLiteral("tester"), {});
}

// The peer tabs over the stored peers of the stand-in, in a frame of their
// own that "OK" closes.
void openPeerTabPage(GalleryContext& c)
{
    engine::Engine* eng = &c.engine;
    QPointer<ShellEnv> env(&c.env);
    c.dialogs.show([eng, env](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        auto* page = new PeerTabPage(*eng);
        // Within the dialog frame without scrolling; the main window shows it full size.
        page->setFixedSize(460, 300);
        QPushButton* ok = dialogButton(env, QStringLiteral("OK"), [close] { close(QVariant()); });
        ok->setObjectName(QStringLiteral("OK"));
        CustomAlertDialog::Options o;
        o.content = page;
        o.maxContentWidth = 460;
        o.actions = {ok};
        o.onCancel = [close] { close(QVariant()); };
        return new CustomAlertDialog(std::move(o));
    });
}

} // namespace

// A dialog joins the gallery with the change that adds it: one row here.
const std::vector<GalleryEntry>& galleryEntries()
{
    using Needs = GalleryEntry::Needs;
    static const std::vector<GalleryEntry> entries{
        {QStringLiteral("msgBox"), Needs::session, &openMsgBox},
        {QStringLiteral("msgBoxCommon"), Needs::window, &openMsgBoxCommon},
        {QStringLiteral("showLoading"), Needs::window, &openShowLoading},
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
    };
    return entries;
}

const GalleryEntry* findGalleryEntry(const QString& name)
{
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
        QTimer::singleShot(0, this, [this] {
            if (open_ == 0) {
                allClosed_();
            }
        });
    }
    void pushBackInterceptor(const QString& name, std::function<bool()> handler) override
    {
        layer_.pushBackInterceptor(name, std::move(handler));
    }
    void removeBackInterceptor(const QString& name) override { layer_.removeBackInterceptor(name); }

private:
    OverlayLayer& layer_;
    std::function<void()> allClosed_;
    int open_ = 0;
};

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
    auto* overlay = new OverlayLayer(page, &engine_->registry().get<BackInterceptorStack>());
    installBackKeyHandling(window_.get(), engine_->registry().get<BackInterceptorStack>());
    watch_ = std::make_unique<ClosingWatch>(*overlay, [this] { emit closed(); });
}

GalleryWindow::~GalleryWindow()
{
    // The dialog managers outlive the watch: they forget it first.
    if (dialogs_) {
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
    ShellEnv& env = engine_->registry().get<ShellEnv>();
    const bool forSession = entry.needs == GalleryEntry::Needs::session;
    env.setRole(forSession ? DesktopType::remote : DesktopType::main);
    window_->setWindowTitle(entry.name + QStringLiteral(" - dialog_gallery"));
    model_async::whenDone(this, env.startBridge(forSession ? QStringLiteral("remote") : QStringLiteral("main")),
                          [this, entry, forSession](QFuture<void>) {
                              ShellEnv& shell = engine_->registry().get<ShellEnv>();
                              if (!shell.bridgeReady()) {
                                  emit failed(QStringLiteral("the core did not start"));
                                  return;
                              }
                              shell.registerEventHandlers();
                              shell.setThemeModeQuietly(shell.themeModePreference());
                              applyTheme(window_.get(), shell.effectiveThemeMode());
                              window_->show();
                              if (!forSession) {
                                  showEntry(entry);
                                  return;
                              }
                              session_ = std::make_unique<TestSession>(*engine_, peerId_, TestSession::peerPassword());
                              connect(session_.get(), &TestSession::failed, this, &GalleryWindow::failed);
                              connect(session_.get(), &TestSession::loggedIn, this,
                                      [this, entry] { showEntry(entry); });
                              session_->start();
                          });
}

void GalleryWindow::showEntry(const GalleryEntry& entry)
{
    dialogs_ = session_ ? &session_->session().dialogManager() : &engine_->registry().get<FFI>().dialogManager();
    dialogs_->setOverlayHost(watch_.get());
    GalleryContext context{*engine_, engine_->registry().get<ShellEnv>(), *dialogs_, session_.get()};
    entry.open(context);
    emit opened();
}

} // namespace app
