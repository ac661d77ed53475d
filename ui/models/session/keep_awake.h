#pragma once

#include <QObject>

namespace engine {
class Engine;
}

namespace app {

// The window's hold on keeping the computer awake through the engine's
// keep-awake plugin. Each holder (a file-transfer page) holds while it
// lives; the computer may sleep again only when the last one lets go, so a
// page closing in one tab never lets the computer sleep under another's
// running transfer.
class KeepAwake : public QObject {
public:
    explicit KeepAwake(engine::Engine& engine) : engine_(engine) {}

    void hold();
    void release();
    int holders() const { return holders_; }

private:
    void toggle(bool enable);

    engine::Engine& engine_;
    int holders_ = 0;
};

} // namespace app
