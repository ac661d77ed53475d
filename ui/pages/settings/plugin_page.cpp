/*
 * Lists the known plugins as cards with buttons to install, update, remove and switch them, and an
 * expandable options area for those in use. PluginPage rebuilds its list when PluginManager
 * reports a change, and a PluginCard rebuilds its own contents when its PluginInfo does. Actions
 * go to the core: installing is asynchronous and leaves the refresh to those signals, while
 * enabling is a direct call followed by a rebuild. Calls to the core are made only while it is
 * bound, and their failures are logged.
 */
#include "pages/settings/plugin_page.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/plain_text.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "models/plugin/plugin_manager.h"
#include "models/plugin/plugin_ui_models.h"
#include "widgets/plugin/plugin_item.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {
namespace {


// `what` is kept as a bare pointer until the future ends, so pass a string literal or other text
// that outlives the call.
void logFailure(QObject* context, const char* what, QFuture<void> future)
{
    coro::onResult(context, std::move(future), [] {}, [what](const QString& failure) {
        qCWarning(lcModels).noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") + failure;
    });
}

// Deleting a layout does not delete the widgets it arranges, so nested layouts are emptied first.
// For a nested layout the item is the layout itself and widget() is null, so the last delete frees
// it; a spacer has neither and is simply deleted.
void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->layout()) {
            clearLayout(item->layout());
        }
        delete item->widget();
        delete item;
    }
}

// A plugin's own words (its name, its version): shown as it sent them.
QLabel* sized(const QString& text, int points, QWidget* parent)
{
    auto* label = plainLabel(text, parent);
    QFont f = label->font();
    f.setPointSize(points);
    label->setFont(f);
    return label;
}

} // namespace

PluginPage::PluginPage(engine::Engine& engine, QWidget* parent) : QWidget(parent), engine_(engine)
{
    setObjectName(QStringLiteral("PluginPage"));
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    list_ = new QVBoxLayout(content);
    list_->setContentsMargins(0, 0, 0, 15);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    // Connected before the reload is requested, so a change that follows from it reaches
    // rebuildList. The direct call below shows what the manager already holds, without waiting for
    // the core.
    connect(&engine_.registry().get<PluginManager>(), &PluginManager::changed, this, &PluginPage::rebuildList);
    rebuildList();
    if (coreBound(engine_)) {
        logFailure(this, "plugin_list_reload", coreOf(engine_).pluginListReload());
    }
}

// Starts from nothing on each change, so an options area that was open is closed afterwards.
// clearLayout also removes the trailing stretch, which is why it is added again after the cards.
void PluginPage::rebuildList()
{
    clearLayout(list_);
    for (const auto& plugin : engine_.registry().get<PluginManager>().plugins()) {
        // The card gets a bare pointer and does not own the plugin.
        list_->addWidget(new PluginCard(engine_, plugin.get(), list_->parentWidget()));
    }
    list_->addStretch(1);
}

PluginCard::PluginCard(engine::Engine& engine, PluginInfo* plugin, QWidget* parent)
    : QWidget(parent), engine_(engine), plugin_(plugin)
{
    setObjectName(QStringLiteral("pluginCard_") + plugin->meta().id);
    // Installs itself as layout(), which rebuild() empties and fills, so it has to exist before
    // the first rebuild.
    new QVBoxLayout(this);
    layout()->setContentsMargins(15, 15, 0, 10);
    connect(plugin, &PluginInfo::changed, this, &PluginCard::rebuild);
    rebuild();
}

// Replaces the whole card from the plugin's present state, so it can run at any time after
// construction. A plugin that is gone leaves the card empty.
void PluginCard::rebuild()
{
    clearLayout(layout());
    if (!plugin_) {
        return;
    }
    const PluginMeta& meta = plugin_->meta();
    // Reset first, so an unbound core or a failed call counts as not enabled. The value is kept in
    // the member because toggleEnabled acts on it later.
    enabled_ = false;
    if (coreBound(engine_)) {
        try {
            enabled_ = coreOf(engine_).pluginIsEnabled(meta.id);
        } catch (const std::exception& e) {
            qCWarning(lcModels).noquote() << QStringLiteral("plugin_is_enabled failed: ") + QString::fromUtf8(e.what());
        }
    }
    const bool installed = plugin_->installed();
    const bool valid = plugin_->valid();

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    card->setFrameShape(QFrame::StyledPanel);
    // 540 wide where the window leaves room, narrower in a narrow one, as
    // the other settings cards.
    card->setMaximumWidth(540);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(15, 10, 15, 10);
    auto* name = sized(meta.name, 20, card);
    name->setObjectName(QStringLiteral("name"));
    // The buttons give way before the name does.
    name->setMinimumWidth(name->sizeHint().width());
    header->addWidget(name);
    header->addSpacing(5);
    header->addWidget(sized(meta.version, 12, card), 0, Qt::AlignBottom);
    header->addStretch(1);
    // The untranslated text serves as the object name, so a button can be found by the same name
    // in any language. Buttons appear in the order of the calls.
    const auto button = [&](const QString& text, std::function<void()> onPress) {
        auto* b = new QPushButton(translate(engine_, text), card);
        b->setObjectName(text);
        connect(b, &QPushButton::clicked, this, std::move(onPress));
        header->addWidget(b);
    };
    // A valid plugin that is not installed gets Install; an invalid one gets no button and just
    // its reason below. An installed plugin can be uninstalled even when invalid.
    if (!installed) {
        if (valid) {
            button(QStringLiteral("Install"), [this] { install(true); });
        }
    } else {
        if (plugin_->needUpdate() && valid) {
            // Offers the listed version in place of the installed one.
            button(QStringLiteral("Update"), [this] { install(true); });
        }
        button(QStringLiteral("Uninstall"), [this] { install(false); });
        // An invalid plugin can be switched off but not on: enabled and invalid gives Disable,
        // disabled and invalid gives neither button.
        if (enabled_ || valid) {
            button(enabled_ ? QStringLiteral("Disable") : QStringLiteral("Enable"), [this] { toggleEnabled(); });
        }
    }
    column->addLayout(header);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(15, 4, 15, 10);
    auto* author = new QLabel(meta.author, card);
    author->setObjectName(QStringLiteral("author"));
    showPlain(author);
    body->addWidget(author);
    auto* description = new QLabel(meta.description, card);
    description->setObjectName(QStringLiteral("description"));
    showPlain(description);
    description->setWordWrap(true);
    body->addWidget(description);
    if (!valid) {
        auto* reason = new QLabel(plugin_->invalidReason(), card);
        reason->setObjectName(QStringLiteral("invalidReason"));
        showPlain(reason);
        reason->setWordWrap(true);
        reason->setStyleSheet(QStringLiteral("color: #d32f2f"));
        body->addWidget(reason);
    }
    // The options exist only for a plugin that is installed and enabled, so disabling it removes
    // the tile with the next rebuild.
    if (installed && enabled_) {
        auto* tile = new QToolButton(card);
        tile->setObjectName(QStringLiteral("optionsTile"));
        tile->setText(QStringLiteral("Options"));
        tile->setCheckable(true);
        tile->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tile->setArrowType(Qt::RightArrow);
        tile->setAutoRaise(true);
        body->addWidget(tile);
        auto* options = new QWidget(card);
        options->setObjectName(QStringLiteral("options"));
        auto* optionsLayout = new QVBoxLayout(options);
        optionsLayout->setContentsMargins(0, 0, 0, 0);
        // Without a model for this plugin the tile is still there and opens onto an empty area.
        if (auto model = engine_.registry().get<PluginUiModels>().getPluginModel(meta.id)) {
            optionsLayout->addWidget(new PluginItem(engine_, meta.id, QString(), kLocationSettings, model, options));
        }
        options->hide();
        // Both widgets are children of the card and go together when it is cleared, so the
        // captured pointers stay valid for as long as the tile can be toggled.
        connect(tile, &QToolButton::toggled, options, [tile, options](bool open) {
            tile->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            options->setVisible(open);
        });
        body->addWidget(options);
    }
    column->addLayout(body);
    layout()->addWidget(card);
}

// True installs or updates, false uninstalls. Nothing is redrawn here: the request has merely been
// sent, and the card follows when the plugin reports its change.
void PluginCard::install(bool on)
{
    if (plugin_ && coreBound(engine_)) {
        logFailure(this, "plugin_install", coreOf(engine_).pluginInstall(plugin_->meta().id, on));
    }
}

// Flips the state that the last rebuild read, so the action matches the button's label. With
// enabled_ true it drops the plugin's UI models, asks the core for false, and the rebuild then
// offers Enable.
void PluginCard::toggleEnabled()
{
    if (!plugin_ || !coreBound(engine_)) {
        return;
    }
    const QString id = plugin_->meta().id;
    if (enabled_) {
        engine_.registry().get<PluginUiModels>().clearPlugin(id);
    }
    try {
        coreOf(engine_).pluginEnable(id, !enabled_);
    } catch (const std::exception& e) {
        qCWarning(lcModels).noquote() << QStringLiteral("plugin_enable failed: ") + QString::fromUtf8(e.what());
    }
    // Runs after a failure too and asks the core again, so the card shows the state the core
    // reports rather than the one requested.
    rebuild();
}

} // namespace app
