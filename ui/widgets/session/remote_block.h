#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace engine {
class Engine;
}

namespace app {

// A bool that says when it changes: whether input from the controlled side
// blocks a part of the window. Owned by the page that shows the part.
class BlockedFlag : public QObject {
    Q_OBJECT
public:
    explicit BlockedFlag(QObject* parent = nullptr) : QObject(parent) {}
    bool value() const { return value_; }
    void setValue(bool value);

signals:
    void changed(bool value);

private:
    bool value_ = false;
};

// Whether blocking applies at all; callers pass canBeBlocked or nothing.
using BlockCheck = std::function<QFuture<bool>()>;

// While `blocked`, `child` (and everything in it) takes no pointer input and
// no keyboard focus; otherwise it is left as it was. Answers `child`.
QWidget* preventMouseKeyBuilder(bool blocked, QWidget* child);

// The area built by buildRemoteBlock: follows its flag, asks the core for
// recent remote input when the pointer enters and clears the flag when the
// pointer leaves.
class RemoteBlock : public QWidget {
    Q_OBJECT
public:
    RemoteBlock(engine::Engine& engine, BlockedFlag* flag, QWidget* child, bool mask, BlockCheck use = {},
                QWidget* parent = nullptr);

    QWidget* child() const { return child_; }
    // The half-transparent black layer over the child, or null without the mask switch.
    QWidget* maskLayer() const { return mask_; }
    // The check run by the last pointer entry, finished or not; it finishes
    // once its answer has reached the flag (or was dropped).
    QFuture<void> lastCheck() const { return lastCheck_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow(bool blocked);
    // Whether blocking applies to the pointer entry `entry`: the area's
    // check says so and the pointer is still in from that entry.
    QFuture<bool> stillIn(quint64 entry, BlockCheck use);
    // Hands the entry's answer, once measured, from `scratch` to the flag.
    QFuture<void> settle(BlockedFlag* scratch, quint64 entry, QFuture<void> measured);

    QPointer<engine::Engine> engine_;
    QPointer<BlockedFlag> flag_;
    QWidget* child_ = nullptr;
    QWidget* mask_ = nullptr;
    BlockCheck use_;
    QFuture<void> lastCheck_;
    // Counts pointer entries and exits; an answer belongs to one entry.
    quint64 entries_ = 0;
};

RemoteBlock* buildRemoteBlock(engine::Engine& engine, BlockedFlag* flag, QWidget* child, bool mask, BlockCheck use = {},
                              QWidget* parent = nullptr);

} // namespace app
