#pragma once

#include <QObject>
#include <QString>

namespace engine {
class Engine;
}

namespace app {

// Per-window state that pages share; one per engine, in its registry.
class StateGlobal : public QObject {
    Q_OBJECT
public:
    explicit StateGlobal(engine::Engine& engine) : engine_(engine) {}

    qint64 windowId() const { return windowId_; }
    void setWindowId(qint64 id) { windowId_ = id; }
    const QString& updateUrl() const { return updateUrl_; }
    void setUpdateUrl(const QString& url);

    // The window's input source. Cached: the core is asked only when nothing
    // is cached yet or when `force` is set.
    QString getInputSource(bool force = false);

signals:
    void updateUrlChanged(const QString& url);

private:
    engine::Engine& engine_;
    qint64 windowId_ = 0;
    QString updateUrl_;
    QString inputSource_;
};

// Whether the window turns the toolkit's key events into core calls itself.
bool isInputSourceGui(engine::Engine& engine);

} // namespace app
