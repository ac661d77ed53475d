#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

namespace engine {

// One user-interface engine: one window's loop-side context. Everything the
// user interface treats as process-wide lives here, once per window.
class Engine : public QObject {
    Q_OBJECT
public:
    // The entry the engine runs when started: App's main with this engine's arguments.
    using Entry = std::function<void(Engine&, const QStringList&)>;

    Engine(Entry entry, QStringList arguments, QObject* parent = nullptr);
    ~Engine() override;

    const QStringList& arguments() const { return arguments_; }

    // Runs the entry once; later calls do nothing.
    void run();

    // The object that shows this engine's pages (a QWidget in a window),
    // set by the windowing layer.
    QObject* view() const { return view_; }
    void setView(QObject* view) { view_ = view; }

private:
    Entry entry_;
    QStringList arguments_;
    QObject* view_ = nullptr;
    bool started_ = false;
};

} // namespace engine
