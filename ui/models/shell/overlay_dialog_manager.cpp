/*
 * Shows dialogs in a host's overlay and hands each caller a future for the answer. Showing creates
 * a handle, files it under a tag, inserts an overlay entry and pushes a back interceptor named
 * after the tag. Closing frees the tag, answers the future, removes the entry and then takes the
 * interceptor off. A host must be set before a dialog can be shown. Separately, a stack of named
 * handlers offers a back action from newest to oldest.
 */
#include "models/shell/overlay_dialog_manager.h"

#include "engine/engine.h"
#include "models/base/future_coroutine.h"
#include "models/base/log_categories.h"

#include <exception>
#include <stdexcept>

namespace app {

Dialog::Dialog(QObject* owner)
{
    // A dialog dropped unanswered cancels its result as it goes.
    future_ = coro::fromCallback<QVariant>(owner, [this](auto resolve, auto) { resolve_ = std::move(resolve); });
}

void Dialog::complete(const QVariant& result)
{
    // The flag is set before resolving, so a nested call made while the answer is delivered cannot
    // answer twice.
    if (!completed_) {
        completed_ = true;
        if (resolve_) {
            resolve_(result);
        }
    }
    // Runs on later calls too, so an entry set after completion can still be removed. The pointer
    // is cleared before the callback, which keeps a nested call from removing the entry again; it
    // also reads null once the entry has been destroyed elsewhere.
    if (entry_ && removeEntry_) {
        QObject* entry = entry_;
        entry_.clear();
        removeEntry_(entry);
    }
}

void Dialog::setEntry(QObject* entry, std::function<void(QObject*)> remove)
{
    entry_ = entry;
    removeEntry_ = std::move(remove);
}

void BackInterceptorStack::add(const QString& name, std::function<bool()> handler)
{
    remove(name);
    interceptors_.emplace_back(name, std::move(handler));
}

void BackInterceptorStack::remove(const QString& name)
{
    std::erase_if(interceptors_, [&name](const auto& entry) { return entry.first == name; });
}

bool BackInterceptorStack::handleBack()
{
    // A handler may close its dialog and so change the stack under us: walk a copy.
    const auto snapshot = interceptors_;
    // With "a" added and then "b", "b" is asked first; "a" is asked only if "b" returns false or
    // has no handler.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if (it->second && it->second()) {
            return true;
        }
    }
    return false;
}

QStringList BackInterceptorStack::names() const
{
    QStringList out;
    for (const auto& entry : interceptors_) {
        out << entry.first;
    }
    return out;
}

OverlayDialogManager::OverlayDialogManager(QObject* parent) : QObject(parent) {}

QString OverlayDialogManager::nextTag()
{
    return QString::number(tagCount_++);
}

QFuture<QVariant> OverlayDialogManager::show(Builder builder, const QString& tag, bool backDismiss,
                                             bool clickMaskDismiss)
{
    if (!host_) {
        return QtFuture::makeExceptionalFuture<QVariant>(
            std::make_exception_ptr(std::runtime_error(kNoOverlayError.toStdString())));
    }
    const QString key = tag.isEmpty() ? nextTag() : tag;
    auto dialog = std::make_shared<Dialog>(this);
    bool replaced = false;
    // A reused tag keeps its old position in the list; only the handle is swapped.
    for (auto& [t, d] : dialogs_) {
        if (t == key) {
            d = dialog;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        dialogs_.emplace_back(key, dialog);
    }
    QPointer<OverlayDialogManager> self(this);
    // The close function keeps its dialog: a later dialog under the same tag
    // takes the map entry, but this one must still close and answer.
    auto close = [self, key, dialog](const QVariant& result) {
        if (self) {
            self->closeDialog(key, dialog, result);
        } else {
            dialog->complete(result);
        }
    };
    OverlayHost::Entry entry;
    entry.builder = std::move(builder);
    entry.clickMaskDismiss = clickMaskDismiss;
    entry.onMaskDismiss = [close] { close(QVariant()); };
    // The builder gets the close function through the entry's builder call.
    auto userBuilder = entry.builder;
    entry.builder = [userBuilder, close](std::function<void()> rebuild, std::function<void(QVariant)>) {
        return userBuilder(std::move(rebuild), close);
    };
    // The pointer is captured by value, so the entry is removed from the host that showed it even
    // if another host is set later. That host must outlive the entry.
    OverlayHost* host = host_;
    QObject* shown = host->insert(entry);
    dialog->setEntry(shown, [host](QObject* e) { host->remove(e); });
    host->pushBackInterceptor(key, [close, backDismiss] {
        if (backDismiss) {
            close(QVariant());
        }
        // A dialog always swallows back/escape so the page below never sees it.
        return true;
    });
    return dialog->future();
}

void OverlayDialogManager::closeDialog(const QString& tag, std::shared_ptr<Dialog> dialog, const QVariant& result)
{
    // Removes whatever the tag names now, as the tag's own dialog would.
    for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
        // The tag is freed before the answer goes out, so code run by the answer no longer finds
        // it.
        if (it->first == tag) {
            dialogs_.erase(it);
            break;
        }
    }
    dialog->complete(result);
    if (host_) {
        host_->removeBackInterceptor(tag);
    }
}

void OverlayDialogManager::dismissByTag(const QString& tag)
{
    for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
        if (it->first == tag) {
            // Copied first, because erasing destroys the list's own reference while the dialog
            // still has to be completed.
            auto dialog = it->second;
            dialogs_.erase(it);
            dialog->complete();
            break;
        }
    }
    if (host_) {
        host_->removeBackInterceptor(tag);
    }
}

void OverlayDialogManager::dismissAll()
{
    // Works on a moved-out list, so a close call arriving during completion cannot invalidate the
    // loop; it finds no tag to erase.
    auto open = std::move(dialogs_);
    dialogs_.clear();
    for (auto& [tag, dialog] : open) {
        dialog->complete();
        if (host_) {
            host_->removeBackInterceptor(tag);
        }
    }
}

bool OverlayDialogManager::existing(const QString& tag) const
{
    for (const auto& [t, d] : dialogs_) {
        if (t == tag) {
            return true;
        }
    }
    return false;
}

QStringList OverlayDialogManager::tags() const
{
    QStringList out;
    for (const auto& entry : dialogs_) {
        out << entry.first;
    }
    return out;
}

void OverlayDialogManager::setMobileActionsOverlayVisibleValue(bool visible)
{
    if (mobileActionsVisible_ != visible) {
        mobileActionsVisible_ = visible;
        emit mobileActionsOverlayVisibleChanged(visible);
    }
}

} // namespace app
