#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace engine {
class Engine;
}

namespace app {

// The handle of one shown dialog: its result, completed at most once, and the
// overlay entry that shows it. The result belongs to `owner` (the manager that
// shows the dialog): when the owner goes first, the result is canceled.
class Dialog {
public:
    explicit Dialog(QObject* owner);
    QFuture<QVariant> future() const { return future_; }
    // Completes the result (first call only) and then removes the entry.
    void complete(const QVariant& result = {});
    bool isCompleted() const { return completed_; }
    void setEntry(QObject* entry, std::function<void(QObject*)> remove);

private:
    QFuture<QVariant> future_;
    std::function<void(QVariant)> resolve_;
    bool completed_ = false;
    QPointer<QObject> entry_;
    std::function<void(QObject*)> removeEntry_;
};

// Where a manager puts its dialogs: the page's overlay (the view layer
// implements it). Entries are QObjects so this stays free of widgets.
class OverlayHost {
public:
    virtual ~OverlayHost() = default;
    struct Entry {
        // Builds the dialog's content for the overlay; the close function
        // takes an optional result.
        std::function<QObject*(std::function<void()> rebuild, std::function<void(QVariant)> close)> builder;
        bool clickMaskDismiss = false;
        std::function<void()> onMaskDismiss;
    };
    virtual QObject* insert(const Entry& entry) = 0;
    virtual void remove(QObject* entry) = 0;
    // The back/escape interceptor stack of the window.
    virtual void pushBackInterceptor(const QString& name, std::function<bool()> handler) = 0;
    virtual void removeBackInterceptor(const QString& name) = 0;
};

// The back/escape interceptors of one window, whichever overlay registered
// them: the newest is offered the back action first, and an older one only
// when the newer ones let it pass. One per window engine.
class BackInterceptorStack : public QObject {
    Q_OBJECT
public:
    explicit BackInterceptorStack(QObject* parent = nullptr) : QObject(parent) {}

    // A name already present is replaced and becomes the newest.
    void add(const QString& name, std::function<bool()> handler);
    void remove(const QString& name);
    // True when an interceptor handled it; then nothing below may see it.
    bool handleBack();
    QStringList names() const;
    bool isEmpty() const { return interceptors_.empty(); }

private:
    std::vector<std::pair<QString, std::function<bool()>>> interceptors_;
};

// A session's stack of overlay dialogs keyed by tag.
class OverlayDialogManager : public QObject {
    Q_OBJECT
public:
    using Builder = std::function<QObject*(std::function<void()> rebuild, std::function<void(QVariant)> close)>;

    explicit OverlayDialogManager(QObject* parent = nullptr);

    void setOverlayHost(OverlayHost* host) { host_ = host; }
    OverlayHost* overlayHost() const { return host_; }

    // Fails with the missing-overlay message when no overlay is set.
    QFuture<QVariant> show(Builder builder, const QString& tag = {}, bool backDismiss = false,
                           bool clickMaskDismiss = false);
    void dismissByTag(const QString& tag);
    void dismissAll();
    bool existing(const QString& tag) const;
    QStringList tags() const;
    qint64 tagCounter() const { return tagCount_; }
    // The next automatic tag (the counter's text; the counter moves on).
    QString nextTag();

    bool mobileActionsOverlayVisible() const { return mobileActionsVisible_; }
    void setMobileActionsOverlayVisibleValue(bool visible);

signals:
    void mobileActionsOverlayVisibleChanged(bool visible);

private:
    void closeDialog(const QString& tag, std::shared_ptr<Dialog> dialog, const QVariant& result);

    OverlayHost* host_ = nullptr;
    // Insertion order matters for dismissAll.
    std::vector<std::pair<QString, std::shared_ptr<Dialog>>> dialogs_;
    qint64 tagCount_ = 0;
    bool mobileActionsVisible_ = true;
};

inline const QString kNoOverlayError =
    QStringLiteral("[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first");

} // namespace app
