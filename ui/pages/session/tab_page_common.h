#pragma once

// What the session windows' tab pages share: reading the arguments of calls
// from other windows (a malformed one fails the call), logging each call,
// the close rules of the window's close button, titles and the bordered page.

#include "models/shell/consts.h"
#include "widgets/tabs/tabbar_widget.h"
#include "engine/engine.h"
#include "models/shell/window_calls.h"
#include "services/windows/desktop_multi_window.h"

#include <QFuture>
#include <QJsonObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>

class QWidget;

namespace app {

class DesktopTabController;

// A call's argument read as its wire form says (window_calls.h).
using calls::jsonArgument;
using calls::requiredBool;
using calls::requiredText;
using calls::textArgument;
// None when absent or null; a value of another type fails.
std::optional<int> optionalInteger(const QJsonObject& object, const char* key);
// A session id: a UUID text, lower-cased; none when absent.
std::optional<QString> optionalSessionId(const QJsonObject& object);

// "<prefix> call <method> with args <arguments> from window <id>", secrets
// left out; `toWindow` adds " to <id>".
void logWindowCall(const QString& prefix, const QString& method, const QVariant& arguments, qint64 fromWindowId,
                   std::optional<qint64> toWindow = std::nullopt);

// The close button of a window whose tabs may be several: fewer than two
// tabs close at once; otherwise the user is asked unless they turned the
// question off. The tabs are cleared when the answer is true.
QFuture<bool> closeTabsOnWindowClose(engine::Engine& engine, DesktopTabController& tabs, bool mayAsk = true);

// Titles the window after a tab's key.
void setWindowTitleForTab(engine::Engine& engine, qint64 windowId, const QString& key);
// Incoming-only and outgoing-only builds announce every tab selection.
bool announcesEverySelection(engine::Engine& engine);

// The window's tab controller of the type, registered under its type in
// the window's registry, where the shell and the pages find it.
DesktopTabController& registerTabController(engine::Engine& engine, DesktopTabType type);

// Adds a tab whose close button closes it by its key, with the page of the
// window's kind for the request; a key that has its tab already is only
// selected, and no page is made for it.
void addTabWithPage(engine::Engine& engine, DesktopTabController& tabs, TabInfo tab, WindowType kind,
                    const QVariantMap& request, bool closeByKey = true);

// What every session window answers alike: "rebuild" builds the window's
// widgets again, "onDestroy" closes every tab, and the window's kind names
// its new-session call. The tab states derive from it and answer the rest of
// their list themselves; a call of no list is answered with nothing.
class SessionWindowAnswers : public QObject {
public:
    SessionWindowAnswers(engine::Engine& engine, QString newSessionCall);

    virtual DesktopTabController& tabs() const = 0;
    QString newSessionCall() const { return newSessionCall_; }

    void answer(calls::Rebuild, calls::None, qint64 fromWindowId);
    void answer(calls::OnDestroy, calls::None, qint64 fromWindowId);
    QFuture<QVariant> unknown(const QString& method, qint64 fromWindowId);

private:
    engine::Engine& windowEngine_;
    QString newSessionCall_;
};

// Makes `State` (found in the window's registry at each call, as the
// handler may outlive it while the registry is taken down) the window's one
// answerer of calls from other windows.
template <class State>
void answerWindowCallsWith(engine::Engine& engine)
{
    engine.registry().get<DesktopMultiWindow>().setMethodHandler(
        [&engine](const QString& method, const QVariant& arguments, qint64 fromWindowId) -> QFuture<QVariant> {
            if (auto state = engine.registry().find<State>()) {
                return state->handleCall(method, arguments, fromWindowId);
            }
            return QtFuture::makeReadyFuture(QVariant());
        });
}

// A window whose last tab went closes through its tab body, which hides it
// for re-use.
void closeWindowWithoutTabs(engine::Engine& engine, const DesktopTabController& tabs, qint64 windowId);

// The tab body's options every session window shares: the accent border of
// the selected tab, the peers' labels, the "New Connection" button and the
// window's close rule.
DesktopTab::Options sessionTabOptions(engine::Engine& engine, std::function<QFuture<bool>()> onWindowCloseButton);

// The window's body on the theme's background, in a border of the theme's
// border colour that goes while the window is full screen.
QWidget* borderedPage(engine::Engine& engine, QWidget* body);

} // namespace app
