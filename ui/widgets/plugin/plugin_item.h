#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace engine {
class Engine;
}

namespace app {

class PluginModel;
struct UiType;

// One plugin's controls at one location, as plain widgets (the settings
// card's "Options"): a button sends its key, a checkbox the value opposite
// to the one shown. A box shows the plugin's option and changes only when
// the plugin answers with the new value.
class PluginItem : public QWidget {
    Q_OBJECT
public:
    PluginItem(engine::Engine& engine, QString pluginId, QString peerId, QString location,
               std::shared_ptr<PluginModel> model, QWidget* parent = nullptr);

private:
    void rebuild();
    QWidget* buildItem(const UiType& ui);
    QWidget* buildButton(const UiType& ui);
    QWidget* buildCheckbox(const UiType& ui);
    void send(const QString& key, std::optional<bool> value);

    engine::Engine& engine_;
    QString pluginId_;
    QString peerId_;
    QString location_;
    std::shared_ptr<PluginModel> model_;
};

// Every plugin's controls at `location` as lines of a session's menu: a
// button as a line that sends its key, a checkbox as a check line that sends
// the opposite of the option shown (it changes when the plugin answers). A
// checkbox whose option is unknown is left out. `beforeAction` runs first.
void addLocationMenuEntries(QMenu& menu, engine::Engine& engine, const QString& peerId, const QString& location,
                            const std::function<void()>& beforeAction);

} // namespace app
