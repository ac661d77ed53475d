/*
 * Runs an update from a release page through a chain of dialogs that replace one another.
 * handleUpdate gets the file name from the core and opens the progress dialog, whose
 * UpdateDownload does the work and reports by signals. Its failed signal leads to the error
 * dialog, from which Retry enters handleUpdate again; readyToUpdate leads to the box that sends
 * the update command. UpdateProgress draws the download's state and passes the core's events to
 * it. The core is held by shared pointer, because the last box still needs it when the progress
 * dialog is gone.
 */
#include "widgets/settings/update_progress.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/branding.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/msgbox.h"
#include "widgets/base/plain_text.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/debouncer.h"
#include "models/shell/app_options.h"
#include "models/shell/translation.h"
#include "models/update/update_download.h"
#include "models/base/future_coroutine.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <utility>

namespace app {
namespace {

// Each event name also serves as the handler's own name, so registering and unregistering must use
// the same constant for both arguments.
const QString kDownloadEvent = QStringLiteral("download-new-version");
const QString kExtractEvent = QStringLiteral("extract-update-dmg");
const QString kErrorType = QStringLiteral("custom-nocancel-nook-hasclose");

// Adapts the bridge to the UpdateCore interface that the download works with. It keeps a plain
// reference, so the bridge must outlive each shared pointer to this object.
class BridgeUpdateCore : public UpdateCore {
public:
    explicit BridgeUpdateCore(bridge::PelloraImpl& core) : core_(core) {}
    QString getCommonSync(const QString& key) override
    {
        // An exception becomes an "error:" answer, the same form handleUpdate tests for, so its
        // caller has one failure path instead of two.
        try {
            return core_.mainGetCommonSync(key);
        } catch (const std::exception& e) {
            return QStringLiteral("error:") + QString::fromUtf8(e.what());
        }
    }
    QFuture<QString> getCommon(const QString& key) override { return core_.mainGetCommon(key); }
    void setCommon(const QString& key, const QString& value) override { core_.mainSetCommon(key, value); }

private:
    bridge::PelloraImpl& core_;
};

OverlayDialogManager& dialogs(engine::Engine& engine)
{
    return engine.registry().get<FFI>().dialogManager();
}

// What a dialog of the update holds on to once every other dialog is gone.
struct DialogScope {
    QPointer<engine::Engine> engine;
    QPointer<OverlayDialogManager> dm;
};

// Clears the manager before the caller shows its own dialog. The other order would dismiss the new
// dialog along with the old ones.
DialogScope replaceDialogs(engine::Engine& engine)
{
    OverlayDialogManager& dm = dialogs(engine);
    dm.dismissAll();
    return {&engine, &dm};
}

// Replaces the open dialogs with the failure and the ways out of it. `extract` tells that the
// failure came while unpacking, not while downloading, and `scheduler` is kept just to be handed
// on to a retry.
void showError(engine::Engine& engine, const QString& releasePage, const QString& error, bool extract,
               Scheduler* scheduler)
{
    const DialogScope scope = replaceDialogs(engine);
    const QPointer<engine::Engine> enginePtr = scope.engine;
    const QPointer<OverlayDialogManager> dmPtr = scope.dm;
    engine::Engine* const eng = scope.engine;
    const QString title = QStringLiteral("Error");
    const QString tag = kErrorType + QStringLiteral("-Error-Error");
    dmPtr->show(
        [enginePtr, dmPtr, eng, releasePage, error, extract, scheduler, title](std::function<void()>,
                                                                            std::function<void(QVariant)>) -> QObject* {
            engine::Engine* e = enginePtr.data();
            // Dismisses by way of the manager and not through the dialog's close callback, so
            // anything stacked above goes too. The buttons and onCancel share it.
            const auto closeAll = [dmPtr] {
                if (dmPtr) {
                    dmPtr->dismissAll();
                }
            };
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(msgboxContent(e, kErrorType, title, QStringLiteral("download-new-version-failed-tip")));
            // The fixed text alone does not tell the user what went wrong.
            // The update server's or the download's error text: shown as it came.
            auto* reason = plainLabel(error, content);
            reason->setObjectName(QStringLiteral("reason"));
            reason->setWordWrap(true);
            reason->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(reason);
            QList<QWidget*> buttons;
            buttons << dialogButton(e, QStringLiteral("Download"), [closeAll, releasePage] {
                openInBrowser(releasePage);
                closeAll();
            });
            // Retry is left out after a failed extraction and offered after a failed download.
            if (!extract) {
                buttons << dialogButton(e, QStringLiteral("Retry"), [closeAll, eng, releasePage, scheduler] {
                    // Close first: handleUpdate may open a dialog of its own at once, and a later
                    // dismissAll would take that down. The retry starts from the beginning, asking
                    // the core for the file name again.
                    closeAll();
                    handleUpdate(*eng, releasePage, scheduler);
                });
            }
            buttons << dialogButton(e, QStringLiteral("Close"), closeAll);
            for (QWidget* b : buttons) {
                // The cast is unchecked, so whatever is added to this list has to be a
                // QPushButton.
                b->setObjectName(static_cast<QPushButton*>(b)->text());
            }
            // The content carries the title, as a message box's does.
            CustomAlertDialog::Options o;
            o.content = content;
            o.actions = buttons;
            o.maxContentWidth = 500;
            o.onCancel = closeAll;
            auto* dialog = new CustomAlertDialog(std::move(o));
            dialog->setObjectName(QStringLiteral("updateError"));
            return dialog;
        },
        tag);
}

// The box closes the progress dialog, and the download with it, so OK
// holds what it needs itself.
void showUpdateBox(engine::Engine& engine, std::shared_ptr<UpdateCore> core, const QString& downloadUrl)
{
    const QString app = engine.registry().get<AppOptions>().appName();
    MsgBoxArgs box;
    box.type = QStringLiteral("custom-nocancel");
    // The name is put in braces: for an app called Foo the title is "{Foo} Update" and the text
    // "{Foo}-to-update-tip".
    box.title = QStringLiteral("{") + app + QStringLiteral("} Update");
    box.text = QStringLiteral("{") + app + QStringLiteral("}-to-update-tip");
    box.submitTimeout = 5;
    box.onSubmit = [core, downloadUrl] { sendUpdateMe(*core, downloadUrl); };
    msgBox(engine, dialogs(engine), box);
}

void showProgressDialog(engine::Engine& engine, std::shared_ptr<UpdateCore> core, const QString& releasePage,
                        const QString& downloadUrl, Scheduler* scheduler)
{
    const DialogScope scope = replaceDialogs(engine);
    const QPointer<engine::Engine> enginePtr = scope.engine;
    const QPointer<OverlayDialogManager> dmPtr = scope.dm;
    engine::Engine* const eng = scope.engine;
    dmPtr->show([enginePtr, eng, core, releasePage, downloadUrl, scheduler](
                std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine* e = enginePtr.data();
        // Without a scheduler from the caller the download runs on the event loop's own. The
        // original pointer, null or not, is what a retry receives.
        Scheduler& clock = scheduler ? *scheduler : loopScheduler();
        // The download gets the core by reference, without a share in it. The shared pointer given
        // to UpdateProgress on the next line keeps the core alive for it.
        auto* download = new UpdateDownload(*core, clock, releasePage, downloadUrl);
        auto* progress = new UpdateProgress(*eng, core, download);
        const QString app = e ? e->registry().get<AppOptions>().appName() : QString();
        auto* title = new QLabel(e ? translate(*e, QStringLiteral("Downloading {") + app + QStringLiteral("}")) : QString());
        title->setObjectName(QStringLiteral("updateTitle"));
        setTextPixelSize(title, 21);
        QPointer<QLabel> titlePtr(title);
        QObject::connect(download, &UpdateDownload::extractingChanged, title, [titlePtr, enginePtr, app](bool on) {
            if (titlePtr && enginePtr) {
                titlePtr->setText(translate(*enginePtr, on ? QStringLiteral("Preparing for installation ...")
                                                       : QStringLiteral("Downloading {") + app + QStringLiteral("}")));
            }
        });
        QPointer<UpdateDownload> weak(download);
        // The download is also the context object, so the connection ends with it and a closed
        // dialog cannot raise an error later.
        QObject::connect(download, &UpdateDownload::failed, download,
                         [eng, releasePage, scheduler](const QString& error, bool extract) {
                             showError(*eng, releasePage, error, extract, scheduler);
                         });
        QObject::connect(download, &UpdateDownload::readyToUpdate, download,
                         [eng, core, downloadUrl] { showUpdateBox(*eng, core, downloadUrl); });
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = progress;
        o.maxContentWidth = 500;
        auto* cancel = dialogButton(
            e, QStringLiteral("Cancel"),
            [weak, close] {
                // The click does not close the dialog; the callback given to cancel does, once the
                // download calls it. If the download is already gone, nothing happens.
                if (weak) {
                    weak->cancel([close] { close(QVariant()); });
                }
            },
            true);
        cancel->setObjectName(QStringLiteral("Cancel"));
        o.actions = {cancel};
        auto* dialog = new CustomAlertDialog(std::move(o));
        dialog->setObjectName(QStringLiteral("updateProgress"));
        // Started last, when the signals are connected and UpdateProgress has registered its event
        // handlers, so that no early failure or event is missed.
        download->start();
        return dialog;
    });
}

} // namespace

void handleUpdate(engine::Engine& engine, const QString& releasePage, Scheduler* scheduler)
{
    // Without a binding there is no core to ask, so the call ends silently.
    if (!engine.registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    auto core = std::make_shared<BridgeUpdateCore>(coreOf(engine));
    const auto urls = updateUrls(releasePage);
    // A page that yields no URLs gets an "error:" answer as well, so one test below covers both
    // cases and `urls` is sure to be set after it.
    const QString answer = urls ? core->getCommonSync(QStringLiteral("download-file-") + urls->version)
                                : QStringLiteral("error:Not a release page: ") + releasePage;
    if (answer.startsWith(QLatin1String("error:"))) {
        MsgBoxArgs box;
        box.type = kErrorType;
        box.title = QStringLiteral("Error");
        // Drops the six characters of "error:", so "error:Not a release page: x" is shown as "Not
        // a release page: x".
        box.text = answer.mid(6);
        box.link = releasePage;
        msgBox(engine, dialogs(engine), box);
        return;
    }
    // The answer is a bare file name: with "app.dmg" the address is the base followed by
    // "/app.dmg".
    showProgressDialog(engine, core, releasePage, urls->base + QLatin1Char('/') + answer, scheduler);
}

UpdateProgress::UpdateProgress(engine::Engine& engine, std::shared_ptr<UpdateCore> core, UpdateDownload* download,
                               QWidget* parent)
    : QWidget(parent), engine_(engine), core_(std::move(core)), download_(download)
{
    setObjectName(QStringLiteral("UpdateProgress"));
    // Takes ownership, so the download is deleted with this widget. The engine is held by
    // reference and must outlive both, as the destructor still uses it.
    download->setParent(this);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("bar"));
    bar_->setFixedHeight(20);
    bar_->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar_);
    connect(download, &UpdateDownload::progressChanged, this, &UpdateProgress::refresh);
    connect(download, &UpdateDownload::extractingChanged, this, &UpdateProgress::refresh);
    refresh();

    PlatformFFI& ffi = engine_.registry().get<PlatformFFI>();
    QPointer<UpdateDownload> weak(download);
    using Handler = void (UpdateDownload::*)(const QVariantMap&);
    // Pairs each event with the member function that takes it. The lambda holds the download
    // weakly, so an event that comes after its end is dropped.
    for (const auto& entry : {std::pair<QString, Handler>{kDownloadEvent, &UpdateDownload::onDownloadNewVersion},
                              std::pair<QString, Handler>{kExtractEvent, &UpdateDownload::onExtractUpdateDmg}}) {
        const QString& name = entry.first;
        const Handler handler = entry.second;
        ffi.registerEventHandler(
            name, name,
            [weak, handler](const QVariantMap& event) {
                if (weak) {
                    (weak.data()->*handler)(event);
                }
                return coro::ready();
            },
            true);
    }
}

UpdateProgress::~UpdateProgress()
{
    // Child objects are deleted after this body has run, so the download normally still exists
    // here and its polling is stopped before it goes. The check covers one that was deleted
    // earlier.
    if (download_) {
        download_->stopPolling();
    }
    // Uses find, not get as the constructor does, and skips the step if the registry has no
    // PlatformFFI to offer.
    if (auto ffi = engine_.registry().find<PlatformFFI>()) {
        ffi->unregisterEventHandler(kDownloadEvent, kDownloadEvent);
        ffi->unregisterEventHandler(kExtractEvent, kExtractEvent);
    }
}

void UpdateProgress::refresh()
{
    if (!download_ || download_->extracting()) {
        // A range of 0 to 0 makes Qt show a busy bar, which suits extraction, where no share is
        // known, and a download that is gone.
        bar_->setRange(0, 0);
        return;
    }
    // Counts in thousandths, cut off and not rounded: 0.4567 gives 456. The range goes first,
    // since a new bar's default of 0 to 100 would make it ignore 456.
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(download_->progress() * 1000));
}

} // namespace app
