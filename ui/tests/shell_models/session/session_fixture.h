/*
 * Drives a session's model with hand-made events and lets a test read back what the model did. An
 * event passed to send() runs through the model's listener; dialogs it opens land in
 * RecordingDialogs, timers it starts land in FakeTimers, and calls to the core are read with
 * calls(). Nothing is answered and no fake timer runs by itself, so the test fires timers and
 * invokes stored callbacks in the user's place. Dialogs and timers are shared by all sessions of a
 * test, so a test that opens several has to clear or count what came before.
 */
#pragma once

// A window bound to the stand-in core under a temporary HOME, with dialogs
// that record what the session model opens and timers on a fake clock.

#include "bridge/pellora_impl.h"
#include "core/stand_in.h"
#include "engine/engine.h"
#include "models/session/ffi.h"
#include "models/session/session_dialogs.h"
#include "models/platform/core_access.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/window_role.h"
#include "test_support/qt_wait.h"
#include "test_support/temp_home.h"
#include "tests/shell_models/core_calls.h"
#include "tests/ui_log.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <fstream>
#include <memory>
#include <vector>

namespace app::session_test {

// Fires only when told to; a cancelled timer never fires.
class FakeTimers : public SessionTimers {
public:
    // Record of one timer, kept after it has fired or been cancelled, so that the test can still
    // look at it.
    struct Pending {
        int ms = 0;
        std::function<void()> fire;
        bool cancelled = false;
        bool fired = false;
    };
    // What the model holds for a running timer. Destroying it is the only way to cancel, so the
    // model stops a timer by dropping or replacing its handle.
    class FakeHandle : public Handle {
    public:
        explicit FakeHandle(std::weak_ptr<Pending> p) : pending_(std::move(p)) {}
        ~FakeHandle() override
        {
            // The record belongs to FakeTimers, and a handle may outlive it, in which case there
            // is nothing left to mark. A timer that has already fired is marked as well, which
            // does no harm because pending() leaves it out either way.
            if (auto p = pending_.lock()) {
                p->cancelled = true;
            }
        }

    private:
        std::weak_ptr<Pending> pending_;
    };

    std::unique_ptr<Handle> start(int milliseconds, std::function<void()> fire) override
    {
        auto p = std::make_shared<Pending>();
        p->ms = milliseconds;
        p->fire = std::move(fire);
        // This list is the record's only lasting owner. The handle holds just a weak pointer, so
        // without this line the record would be gone as soon as start() returns.
        started.push_back(p);
        return std::make_unique<FakeHandle>(p);
    }
    // The timers still waiting, oldest first.
    std::vector<std::shared_ptr<Pending>> pending() const
    {
        std::vector<std::shared_ptr<Pending>> out;
        for (const auto& p : started) {
            if (!p->cancelled && !p->fired) {
                out.push_back(p);
            }
        }
        return out;
    }
    // Runs the callback at once on the calling thread. It does not look at the cancelled mark, so
    // pass an entry taken from pending().
    static void fire(const std::shared_ptr<Pending>& p)
    {
        // Marked before the callback runs, so that code inside it, which may start another timer,
        // no longer finds this one pending.
        p->fired = true;
        p->fire();
    }

    std::vector<std::shared_ptr<Pending>> started;
};

// One dialog the model asked for: its name and its texts.
struct Opened {
    // Name of the SessionDialogs method that was called, not the title on the dialog.
    QString dialog;
    QStringList args;
};

// Each method notes its call and returns without showing anything. Session ids and dialog managers
// are not recorded, so a test cannot tell from here which session opened a dialog.
class RecordingDialogs : public SessionDialogs {
public:
    void wrongPasswordDialog(const QUuid&, OverlayDialogManager&, const QString& type, const QString& title,
                             const QString& text) override
    {
        add("wrongPasswordDialog", {type, title, text});
    }
    void enter2FaDialog(const QUuid&, OverlayDialogManager&) override { add("enter2FaDialog", {}); }
    void enterPasswordDialog(const QUuid&, OverlayDialogManager&) override { add("enterPasswordDialog", {}); }
    void enterUserLoginDialog(const QUuid&, OverlayDialogManager&, const QString& tip, bool remember) override
    {
        // The flag is stored as "true" or "false" because the args are a list of texts.
        add("enterUserLoginDialog", {tip, flag(remember)});
    }
    void enterUserLoginAndPasswordDialog(const QUuid&, OverlayDialogManager&, const QString& tip,
                                         bool remember) override
    {
        add("enterUserLoginAndPasswordDialog", {tip, flag(remember)});
    }
    void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                              OverlayDialogManager&) override
    {
        add("showWaitAcceptDialog", {type, title, text});
    }
    void showOnBlockDialog(const QUuid&, const QString& type, const QString& title, const QString& text,
                           OverlayDialogManager&) override
    {
        add("showOnBlockDialog", {type, title, text});
    }
    void showWaitUacDialog(const QUuid&, OverlayDialogManager&, const QString& type) override
    {
        add("showWaitUacDialog", {type});
    }
    void showElevationError(const QUuid&, const QString& type, const QString& title, const QString& text,
                            OverlayDialogManager&) override
    {
        add("showElevationError", {type, title, text});
    }
    void showWindowsSessionsDialog(const QString& title, const QString& text, OverlayDialogManager&, const QUuid&,
                                   const QString& sessions) override
    {
        add("showWindowsSessionsDialog", {title, text, sessions});
    }
    void msgBox(OverlayDialogManager&, const SessionMsgBox& box) override
    {
        // The whole box is kept beside its four texts, since the Cancel setting, the count-down
        // and the reconnect callback are in the box only.
        boxes.push_back(box);
        add("msgBox", {box.type, box.title, box.text, box.link});
    }
    QString showLoading(OverlayDialogManager& dm, const QString& text, std::function<void()>) override
    {
        add("showLoading", {text});
        // The caller expects the tag of the loading dialog, so a new one is taken from the manager
        // although no dialog is put under it.
        return dm.nextTag();
    }
    void showToast(const QString& type, const QString& text, int durationMs) override
    {
        add("showToast", {type, text, QString::number(durationMs)});
    }
    void showRelayHintDialog(const QUuid&, const QString& type, const QString& title, const QString& text,
                             OverlayDialogManager&, std::function<void(bool)> reconnect) override
    {
        // Kept so that a test can press "Connect via relay" itself. A later hint replaces the
        // callback of an earlier one.
        relayReconnect = std::move(reconnect);
        add("showRelayHintDialog", {type, title, text});
    }
    void showWaitingForImage(const QUuid&, const QString& type, const QString& title, const QString& text,
                             OverlayDialogManager&) override
    {
        add("showWaitingForImage", {type, title, text});
    }
    void showScreenshotActions(const QUuid&, OverlayDialogManager&) override { add("showScreenshotActions", {}); }
    void showPrinterRequest(const QUuid&, OverlayDialogManager&, int jobId, const QString& path,
                            const PrinterOptions&) override
    {
        add("showPrinterRequest", {QString::number(jobId), path});
    }

    QStringList names() const
    {
        QStringList out;
        for (const auto& o : opened) {
            out << o.dialog;
        }
        return out;
    }

    // Calls in the order they were made. Tests clear this between steps, and boxes has to be
    // cleared separately.
    std::vector<Opened> opened;
    std::vector<SessionMsgBox> boxes;
    std::function<void(bool)> relayReconnect;

private:
    static QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
    void add(const char* name, QStringList args) { opened.push_back({QString::fromLatin1(name), std::move(args)}); }
};

using test::calls;

// A call without args gives an empty object, so looking up a value in it yields that type's
// default and does not fail.
inline QJsonObject argsOf(const QJsonObject& call)
{
    return call.value(QStringLiteral("args")).toObject();
}

// Numbers in the text stay numbers in the map, as in a toast's duration, and text that is not a
// JSON object becomes an empty map.
inline QVariantMap event(const char* json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

// The result tells whether the future finished, not whether it succeeded, and has to be checked by
// the caller.
template <class T>
bool finished(const QFuture<T>& f)
{
    return test_support::waitUntil([&] { return f.isFinished(); });
}

using test::UiLog;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Role and device info are set before init(), and the role matches the "remote" name that
        // init() is given. If init() does not finish, the ASSERT stops SetUp and GoogleTest skips
        // the test body.
        engine_.registry().get<WindowRole>().setRole(DesktopType::remote);
        engine_.registry().get<PlatformFFI>().setDeviceInfo(QStringLiteral("host"), QStringLiteral("guid"));
        ASSERT_TRUE(finished(engine_.registry().get<PlatformFFI>().init(QStringLiteral("remote"), 1)));
        // The recorder is registered before a test can create a session, and the fixture keeps its
        // own pointer to read the records.
        engine_.registry().put<SessionDialogs>(dialogs_);
    }
    void TearDown() override
    {
        // Sessions live in the core beyond a test; the next one counts only its own.
        for (const QUuid& id : added_) {
            core().sessionClose(id);
        }
        // Lets the closing tasks finish while the engine still exists, as it is destroyed right
        // after this.
        core::drainCoreTasks(5000);
    }

    bridge::PelloraImpl& core() { return coreOf(engine_); }

    // The answers file of this HOME.
    void answers(const char* json)
    {
        const auto dir = core::stateDirectory();
        std::filesystem::create_directories(dir);
        // The stream is a temporary, so the file is written out and closed by the end of this
        // statement.
        std::ofstream(dir / "test_answers.json") << json;
    }

    // A session object whose session the core knows, not yet listening.
    std::unique_ptr<FFI> session(const QString& peer = QStringLiteral("123456789"))
    {
        auto ffi = std::make_unique<FFI>(QUuid::createUuid(), nullptr, &engine_);
        // The core must know the session before events or reconnects refer to it. Each call uses a
        // fresh id, so several sessions with the same peer stay apart.
        core().sessionAddSync(ffi->sessionId(), peer, false, false, false, false, false, QString(), false, QString(),
                              false, std::nullopt);
        // Set before any event is sent, so that every delay goes to the fake clock and none is
        // waited out for real.
        ffi->ffiModel().setTimers(timers_);
        // The id is noted here because the session object usually dies with the test body, before
        // TearDown closes the session in the core.
        added_.push_back(ffi->sessionId());
        return ffi;
    }

    // Runs one event through the session's switch and waits for it.
    void send(FFI& ffi, const QVariantMap& e, const QString& peer = QStringLiteral("123456789"))
    {
        // Gets a fresh listener for every event and calls it at once. A failed ASSERT below leaves
        // only this helper, so the test itself goes on.
        const QFuture<void> done = ffi.ffiModel().startEventListener(ffi.sessionId(), peer)(e);
        ASSERT_TRUE(finished(done));
    }

    // Has to stay above the engine: members are built in this order and destroyed in reverse, so
    // the temporary HOME is in place before the engine starts and remains until it is gone.
    test_support::TempHome home_;
    engine::Engine engine_{{}, {}};
    std::shared_ptr<RecordingDialogs> dialogs_ = std::make_shared<RecordingDialogs>();
    std::shared_ptr<FakeTimers> timers_ = std::make_shared<FakeTimers>();
    std::vector<QUuid> added_;
};

} // namespace app::session_test
