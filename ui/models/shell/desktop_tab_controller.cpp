/*
 * Keeps a window's ordered tabs, their pages and the selected index. Adding, jumping and removing
 * all end in jumpTo, which changes the selection at once and asks for the page and strip to move
 * after a delay through the scheduler. The controller owns the pages: they are deleted when their
 * tab is removed or replaced and when the controller goes, unless takePage hands them out first.
 */
#include "models/shell/desktop_tab_controller.h"

#include "models/base/log_categories.h"
#include "models/shell/debouncer.h"

#include <algorithm>
#include <exception>

namespace app {
namespace {

// The page and the strip follow a selection a little later, so a burst of
// selections moves them once (the last one wins).
constexpr int kPageJumpDelayMs = 100;

} // namespace

QString desktopTabTypeName(DesktopTabType type)
{
    // Indexed by the enumerator's number, so the names must stay in the order of the enum.
    static const char* const names[] = {"main",       "cm",          "remoteScreen", "fileTransfer",
                                        "viewCamera", "portForward", "terminal"};
    return QStringLiteral("DesktopTabType.") + QLatin1String(names[static_cast<int>(type)]);
}

bool isMainTabType(DesktopTabType type)
{
    return type == DesktopTabType::main || type == DesktopTabType::cm;
}

DesktopTabController::DesktopTabController(DesktopTabType type, Scheduler* scheduler, QObject* parent)
    : QObject(parent), type_(type), scheduler_(scheduler ? scheduler : &loopScheduler())
{
}

DesktopTabController::~DesktopTabController()
{
    // A page destroyed elsewhere has turned its QPointer null, and deleting null does nothing.
    for (const TabInfo& tab : std::as_const(tabs_)) {
        delete tab.page.data();
    }
    // Replaced pages whose deleteLater has not run yet; those already gone read as null.
    for (const QPointer<QObject>& page : std::as_const(retired_)) {
        delete page.data();
    }
}

void DesktopTabController::replacePage(int index, QObject* page)
{
    // The page is owned from the call on, even when no tab takes it, so a bad index deletes it.
    if (index < 0 || index >= length()) {
        delete page;
        return;
    }
    // Setting the page a tab already has must not schedule that page for deletion.
    if (QObject* old = tabs_[index].page.data(); old && old != page) {
        // Gone on the loop's next turn, or with the controller if that is first.
        retired_ << QPointer<QObject>(old);
        old->deleteLater();
    }
    tabs_[index].page = page;
}

QStringList DesktopTabController::keys() const
{
    QStringList out;
    out.reserve(tabs_.size());
    for (const TabInfo& tab : tabs_) {
        out << tab.key;
    }
    return out;
}

int DesktopTabController::indexOf(const QString& key) const
{
    for (int i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].key == key) {
            return i;
        }
    }
    return -1;
}

QObject* DesktopTabController::widget(const QString& key) const
{
    const int index = indexOf(key);
    return index < 0 ? nullptr : tabs_[index].page.data();
}

void DesktopTabController::add(TabInfo tab)
{
    // A key has one tab: adding a known key drops the new TabInfo, label included, and only
    // selects the existing tab.
    int target = indexOf(tab.key);
    if (target < 0) {
        tabs_.append(std::move(tab));
        emit stateChanged();
        scrollItemCount_ = length();
        target = length() - 1;
    } else if (tab.page && tab.page != tabs_[target].page) {
        // The existing tab keeps its page; the one made for the duplicate goes.
        tab.page->deleteLater();
    }
    // Passing false keeps onSelected quiet unless announceAll_ is set. If a callback throws, the
    // tab stays added and the error is logged.
    try {
        jumpTo(target, false);
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("Failed to jumpTo: ") + QString::fromUtf8(e.what());
    }
}

void DesktopTabController::add(const QString& key)
{
    TabInfo tab;
    tab.key = key;
    tab.label = key;
    add(std::move(tab));
}

bool DesktopTabController::jumpTo(int index, bool callOnSelected)
{
    // Only negative indexes are refused. Removing the last remaining tab relies on this: it jumps
    // to 0 in an empty list, which still emits stateChanged, while the length test below keeps
    // onSelected from reading a tab that is not there.
    if (index < 0) {
        return false;
    }
    selected_ = index;
    emit stateChanged();
    // The controller may be destroyed during the delay; the guard turns the late call into
    // nothing.
    QPointer<DesktopTabController> self(this);
    scheduler_->after(kPageJumpDelayMs, [self, index] {
        if (!self) {
            return;
        }
        self->pageIndex_ = index;
        emit self->pageJumpRequested(index);
        // Tabs may have come or gone during the delay, so the count is read again before asking
        // the strip to scroll to index.
        self->scrollItemCount_ = self->length();
        if (index < self->scrollItemCount_) {
            emit self->scrollIntoViewRequested(index);
        }
    });
    if ((callOnSelected || announceAll_) && index < length() && onSelected) {
        onSelected(tabs_[index].key);
    }
    return true;
}

bool DesktopTabController::jumpToByKey(const QString& key)
{
    const int index = indexOf(key);
    return index >= 0 && jumpTo(index, true);
}

bool DesktopTabController::jumpToByKeyAndDisplay(const QString& key, int display, bool isCamera)
{
    if (!displayOf_) {
        return false;
    }
    // A matching key is not enough: the search goes on until the page's display matches too, and a
    // tab without a page is passed over.
    for (int i = 0; i < tabs_.size(); ++i) {
        if (tabs_[i].key != key || !tabs_[i].page) {
            continue;
        }
        const std::optional<int> shown = displayOf_(tabs_[i].page, isCamera);
        if (shown && *shown == display) {
            return jumpTo(i, true);
        }
    }
    return false;
}

void DesktopTabController::closeBy(const std::optional<QString>& key)
{
    if (!key) {
        if (selected_ < length()) {
            remove(selected_);
        }
        return;
    }
    // An unknown key gives -1, which remove ignores.
    remove(indexOf(*key));
}

void DesktopTabController::remove(int index)
{
    const int count = length();
    if (index < 0 || index > count - 1) {
        return;
    }
    const QString key = tabs_[index].key;
    int next = 0;
    // Removing a tab before the selected one moves that one left: with four tabs and selected_ at
    // 2, removing index 0 gives 1, the same tab as before. max keeps the result at 0 when the only
    // tab goes.
    if (index == count - 1 || index < selected_) {
        next = std::max(selected_ - 1, 0);
    }
    const TabInfo removed = tabs_.takeAt(index);
    scrollItemCount_ = length();
    releasePage(removed);
    // next counts in the shortened list, so the tab must be taken out first. onRemoved and
    // tabRemoved follow the jump, and their index is the position the tab used to have.
    jumpTo(next, true);
    if (onRemoved) {
        onRemoved(index, key);
    }
    emit tabRemoved(key, index);
}

// Unlike remove, this announces only stateChanged, with no onRemoved or tabRemoved for the single
// tabs.
void DesktopTabController::clear()
{
    const QList<TabInfo> removed = std::exchange(tabs_, {});
    for (const TabInfo& tab : removed) {
        releasePage(tab);
    }
    emit stateChanged();
}

// The tab stays in the list without a page, and the caller becomes the owner: the controller no
// longer holds a pointer through which to delete it.
QObject* DesktopTabController::takePage(const QString& key)
{
    const int index = indexOf(key);
    return index < 0 ? nullptr : std::exchange(tabs_[index].page, nullptr).data();
}

void DesktopTabController::releasePage(const TabInfo& tab)
{
    // Later, so a page that asked for its own removal is not deleted under
    // its own call.
    if (tab.page) {
        tab.page->deleteLater();
    }
}

} // namespace app
