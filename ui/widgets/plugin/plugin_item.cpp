/*
 * Shows a plugin's buttons and checkboxes either as entries of a menu or as rows of a PluginItem,
 * and sends the user's actions back through the core. Both forms share shownOption for reading a
 * checkbox's state and sendToPlugin for reporting a click. A click changes no option here: it
 * sends the wanted value, and a row is redrawn when its OptionModel or the PluginModel signals a
 * change. A checkbox whose value can't be found is left out of both forms.
 */
#include "widgets/plugin/plugin_item.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/plain_text.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "models/plugin/msg_from_ui.h"
#include "models/plugin/plugin_manager.h"
#include "models/plugin/plugin_ui_models.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {
namespace {

// A row that reports a click anywhere on it.
class TapRow : public QWidget {
public:
    TapRow(std::function<void()> onTap, QWidget* parent) : QWidget(parent), onTap_(std::move(onTap)) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton) {
            onTap_();
        }
    }

private:
    std::function<void()> onTap_;
};

// The box never flips by itself: it shows the option until the plugin
// answers with a new one.
class ShownCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
    std::function<void()> onClick;

protected:
    // QAbstractButton calls this for a click by mouse or keyboard, and the base version would flip
    // the check mark. Leaving the base call out keeps the old state on screen while the request is
    // under way.
    void nextCheckState() override
    {
        if (onClick) {
            onClick();
        }
    }
};

// What a checkbox shows: the option the plugin last answered, else the
// core's stored one (asked again at every build until an answer comes).
std::optional<QString> shownOption(engine::Engine& engine, const OptionModel& option, const QString& pluginId,
                                   const QString& peerId, const QString& key)
{
    // The value held by the model wins, so the core is asked only when the model has none. Without
    // a binding the result stays empty.
    std::optional<QString> value = option.value();
    if (!value && engine.registry().get<PlatformFFI>().hasBinding()) {
        auto& core = coreOf(engine);
        try {
            // An empty peer id selects the option shared by all peers; otherwise the one of that
            // peer's session is read.
            value = peerId.isEmpty() ? core.pluginGetSharedOption(pluginId, key)
                                     : core.pluginGetSessionOption(pluginId, peerId, key);
        } catch (const std::exception& e) {
            qCWarning(lcModels).noquote() << QStringLiteral("Failed to get option \"") + key + QStringLiteral("\", ") +
                                                 QString::fromUtf8(e.what());
            // A failed read counts as no value, so the callers omit the checkbox instead of
            // showing a guessed state.
            value.reset();
        }
    }
    return value;
}

// The user's action, as the plugin's event through the core.
void sendToPlugin(engine::Engine& engine, QObject* context, const QString& pluginId, const QString& peerId,
                  const QString& location, const QString& key, std::optional<bool> value)
{
    // Without a core binding the action is silently discarded.
    if (!engine.registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    // An empty value marks a plain button press; a checkbox passes the state it wants, not the one
    // it shows.
    const QByteArray event = makePluginEvent(&engine.registry().get<PluginManager>(), pluginId, location, key, value);
    coro::onResult(context, coreOf(engine).pluginEvent(pluginId, peerId, event), [] {},
                   [](const QString& failure) {
                       qCWarning(lcModels).noquote() << QStringLiteral("plugin_event failed: ") + failure;
                   });
}

} // namespace

void addLocationMenuEntries(QMenu& menu, engine::Engine& engine, const QString& peerId, const QString& location,
                            const std::function<void()>& beforeAction)
{
    auto locationModel = engine.registry().get<PluginUiModels>().getLocationModel(location);
    if (!locationModel || locationModel->isEmpty()) {
        return;
    }
    QPointer<engine::Engine> alive(&engine);
    for (const auto& [pluginId, model] : locationModel->plugins()) {
        for (const UiType& ui : model->uiList()) {
            // Labels in menus are shown as the plugin sent them.
            QAction* action = menu.addAction(plainMnemonicText(ui.text));
            action->setObjectName(QStringLiteral("pluginEntry_") + ui.key);
            // Stays empty for an entry that is not a checkbox, so its event carries no value.
            std::optional<bool> next;
            if (ui.kind == UiType::Kind::Checkbox) {
                auto option = engine.registry().get<PluginUiModels>().getOptionModel(location, pluginId, peerId, ui.key);
                const std::optional<QString> value = shownOption(engine, *option, pluginId, peerId, ui.key);
                if (!value) {
                    // The action joined the menu before its value was known, so it has to be taken
                    // out and deleted again, or an entry without a state would remain.
                    menu.removeAction(action);
                    delete action;
                    continue;
                }
                action->setCheckable(true);
                action->setChecked(configIsTrue(value));
                // Fixed while the menu is built: an entry shown checked sends false, whatever
                // QAction does to its own check mark when triggered.
                next = !configIsTrue(value);
            }
            // The identifiers are captured by value because the loop's references end before the
            // user picks an entry. The engine and the menu are held weakly and tested first;
            // beforeAction then runs ahead of the plugin's event.
            QObject::connect(action, &QAction::triggered, &menu,
                             [alive, menuPtr = QPointer<QMenu>(&menu), id = pluginId, peerId, location, key = ui.key,
                              next, beforeAction] {
                                 if (!alive || !menuPtr) {
                                     return;
                                 }
                                 if (beforeAction) {
                                     beforeAction();
                                 }
                                 sendToPlugin(*alive, menuPtr, id, peerId, location, key, next);
                             });
        }
    }
}

PluginItem::PluginItem(engine::Engine& engine, QString pluginId, QString peerId, QString location,
                       std::shared_ptr<PluginModel> model, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      pluginId_(std::move(pluginId)),
      peerId_(std::move(peerId)),
      location_(std::move(location)),
      model_(std::move(model))
{
    setObjectName(QStringLiteral("PluginItem"));
    // The layout must exist before the first rebuild, which reaches it through layout(). Holding
    // the model by shared pointer keeps it alive as long as this item.
    new QVBoxLayout(this);
    layout()->setContentsMargins(0, 0, 0, 0);
    connect(model_.get(), &PluginModel::changed, this, &PluginItem::rebuild);
    rebuild();
}

void PluginItem::rebuild()
{
    // Taking an item out of a layout does not delete its widget, which remains a child of this
    // item. Both are deleted here, or old rows would stay visible beside the new ones.
    while (QLayoutItem* item = layout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const UiType& ui : model_->uiList()) {
        // Null means a checkbox without a value; it gets no row, and the others keep the order of
        // the plugin's list.
        if (QWidget* w = buildItem(ui)) {
            layout()->addWidget(w);
        }
    }
}

QWidget* PluginItem::buildItem(const UiType& ui)
{
    // Any kind other than Button takes the checkbox path.
    return ui.kind == UiType::Kind::Button ? buildButton(ui) : buildCheckbox(ui);
}

QWidget* PluginItem::buildButton(const UiType& ui)
{
    auto* button = new QPushButton(ui.text, this);
    button->setObjectName(QStringLiteral("pluginButton_") + ui.key);
    // Copied for the lambda, since the ui reference need not last until the click.
    const QString key = ui.key;
    connect(button, &QPushButton::clicked, this, [this, key] { send(key, std::nullopt); });
    return button;
}

QWidget* PluginItem::buildCheckbox(const UiType& ui)
{
    auto option = engine_.registry().get<PluginUiModels>().getOptionModel(location_, pluginId_, peerId_, ui.key);
    const std::optional<QString> value = shownOption(engine_, *option, pluginId_, peerId_, ui.key);
    // The row follows the option; a new value rebuilds this item's rows.
    connect(option.get(), &OptionModel::changed, this, &PluginItem::rebuild, Qt::UniqueConnection);
    // The connection above is made before this exit on purpose: a checkbox left out now can still
    // appear when its option gets a value. As each rebuild comes through here again, the unique
    // connection keeps one change from triggering several rebuilds with the same model.
    if (!value) {
        return nullptr;
    }
    const bool on = configIsTrue(value);
    const QString key = ui.key;
    // The target is settled when the row is built: a row showing true sends false, and a second
    // click before the answer sends false again rather than switching back.
    const auto toggle = [this, key, on] { send(key, !on); };
    auto* row = new TapRow(toggle, this);
    row->setObjectName(QStringLiteral("pluginCheckbox_") + ui.key);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 0, 0, 0);
    layout->setSpacing(5);
    auto* box = new ShownCheckBox(row);
    box->setObjectName(QStringLiteral("box"));
    box->setChecked(on);
    // The box accepts the clicks it handles, so they don't travel on to the row. It therefore
    // needs the same action itself, and one click sends one event.
    box->onClick = toggle;
    layout->addWidget(box);
    layout->addWidget(plainLabel(translate(engine_, ui.text), row), 1);
    return row;
}

void PluginItem::send(const QString& key, std::optional<bool> value)
{
    sendToPlugin(engine_, this, pluginId_, peerId_, location_, key, value);
}

} // namespace app
