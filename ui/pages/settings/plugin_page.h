#pragma once

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace engine {
class Engine;
}

namespace app {

class PluginInfo;

// The settings page's Plugin tab: one card per plugin the core offers,
// installed ones first. Building it asks the core for the list again.
class PluginPage : public QWidget {
    Q_OBJECT
public:
    explicit PluginPage(engine::Engine& engine, QWidget* parent = nullptr);

private:
    void rebuildList();

    engine::Engine& engine_;
    QVBoxLayout* list_ = nullptr;
};

// One plugin: name and version, the buttons its state allows, author,
// description, and for an installed, enabled plugin its "Options".
class PluginCard : public QWidget {
    Q_OBJECT
public:
    PluginCard(engine::Engine& engine, PluginInfo* plugin, QWidget* parent = nullptr);

private:
    void rebuild();
    void install(bool on);
    void toggleEnabled();

    engine::Engine& engine_;
    QPointer<PluginInfo> plugin_;
    bool enabled_ = false;
};

} // namespace app
