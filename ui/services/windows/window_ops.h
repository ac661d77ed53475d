#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <utility>
#include <vector>

namespace engine {
class Engine;
}
class QWidget;

namespace app {

// Operations on the first window of a process through the window-manager
// plugin; an engine without that plugin (an embedded view) gets the same
// operations applied to its widget directly. Replies arrive on the loop.
class WindowOps {
public:
    explicit WindowOps(engine::Engine& engine);
    void invoke(const QString& method, const QVariantMap& args = {}, std::function<void(const QVariant&)> done = {});
    QWidget* window() const;
    bool hasPlugin() const { return hasPlugin_; }

private:
    engine::Engine& engine_;
    bool hasPlugin_;
};

// Runs the calls in order, each after the previous one answered.
void invokeInOrder(WindowOps ops, std::vector<std::pair<QString, QVariantMap>> calls, std::function<void()> done);

} // namespace app
