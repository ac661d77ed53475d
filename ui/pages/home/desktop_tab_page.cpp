/*
 * Builds the main window's tabs and the body that shows them, over a tab controller kept in the
 * engine's registry rather than in the page. The constructor either creates that controller with
 * its Home tab or, finding one already there, swaps fresh pages into its tabs and hands them the
 * old pages' state. On an incoming-only core, tab selections and Home's measured content size go
 * to a size policy that acts on the window through the window-manager plugin. The functions that
 * open Settings need just the engine, since they find the controller and the Settings objects in
 * the registry.
 */
#include "pages/home/desktop_tab_page.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/common.h"
#include "models/session/shared_state.h"
#include "pages/home/desktop_home_page.h"
#include "pages/settings/desktop_setting_page.h"
#include "widgets/tabs/action_panel.h"
#include "widgets/tabs/tabbar_widget.h"
#include "engine/engine.h"
#include "services/windows/window_ops.h"
#include "models/base/log_categories.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/theme_values.h"
#include "models/shell/translation.h"

#include <QVBoxLayout>

#include <stdexcept>

namespace app {
namespace {

// Each string is the tab's key, its label and its page's object name at once, and tabs are looked
// up by it, so a changed spelling has to stay the same in all these uses.
const QString kHome = QStringLiteral("Home");
const QString kSettings = QStringLiteral("Settings");

// An unbound core or one that throws counts as "no", so the page still gets built: with no answer
// from the core it has the gear and leaves the window's size alone. `what` is used for the log
// line alone.
bool coreSays(engine::Engine& engine, bool (bridge::PelloraImpl::*ask)(), const char* what)
{
    if (!coreBound(engine)) {
        return false;
    }
    try {
        return (coreOf(engine).*ask)();
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                              QString::fromUtf8(e.what());
        return false;
    }
}

// The main window through the window-manager plugin.
class PluginSizer : public MainWindowSizer {
public:
    explicit PluginSizer(engine::Engine& engine) : engine_(engine) {}
    void setSize(QSize size) override
    {
        WindowOps(engine_).invoke(QStringLiteral("setBounds"),
                                  {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}});
    }
    void setResizable(bool resizable) override
    {
        WindowOps(engine_).invoke(QStringLiteral("setResizable"), {{QStringLiteral("isResizable"), resizable}});
    }

private:
    engine::Engine& engine_;
};

// The tab of `key` with its filled and outlined icon.
TabInfo tabOf(const QString& key, const QString& icon, bool closable, QWidget* page)
{
    TabInfo tab;
    tab.key = key;
    tab.label = key;
    // With "tab_home" the selected icon is ":/assets/tab_home.svg" and the unselected one
    // ":/assets/tab_home_outline.svg", so both files have to exist under the one base name.
    tab.selectedIcon = QStringLiteral(":/assets/%1.svg").arg(icon);
    tab.unselectedIcon = QStringLiteral(":/assets/%1_outline.svg").arg(icon);
    tab.closable = closable;
    // Without a page the result carries just the key and looks, which is enough to select a tab
    // that is already open.
    if (page) {
        page->setObjectName(key);
        tab.page = page;
    }
    return tab;
}

// The tab body reads its controller and the engine until it goes, so it goes
// before them: when the window's objects are let go (this was put after the
// controller), or when a rebuilt page replaces the controller.
struct TabBodyGuard {
    // The body also has a Qt parent that may delete it first; the pointer is then null and the
    // delete does nothing.
    QPointer<QWidget> body;
    ~TabBodyGuard() { delete body.data(); }
};

} // namespace

DesktopTabPage::DesktopTabPage(engine::Engine& engine, QWidget* parent) : QWidget(parent), engine_(engine)
{
    setObjectName(QStringLiteral("DesktopTabPage"));
    // A rebuild (a language change, another window's "rebuild") builds the
    // page anew over the window's tabs: the controller and the pages' state
    // live as long as the window, the widgets are built again.
    engine_.registry().remove<TabBodyGuard>();
    auto controller = engine_.registry().find<DesktopTabController>();
    DesktopHomePage* homePage = nullptr;
    // Tabs are reused only when Home is the first one of a main-window controller; otherwise a new
    // controller takes the registry slot.
    if (controller && controller->tabType() == DesktopTabType::main && controller->indexOf(kHome) == 0) {
        homePage = rebuildPages(*controller);
    } else {
        controller = std::make_shared<DesktopTabController>(DesktopTabType::main);
        RemoteCountState::init(engine_);
        engine_.registry().put<DesktopTabController>(controller);
        homePage = new DesktopHomePage(engine_);
        controller->add(tabOf(kHome, QStringLiteral("tab_home"), false, homePage));
    }

    const bool incomingOnly = coreSays(engine_, &bridge::PelloraImpl::isIncomingOnly, "is_incoming_only");
    if (incomingOnly) {
        // Adding and removing the Settings tab sizes the window too.
        controller->setAnnouncesEverySelection(true);
        // The policy is built on a reference to the sizer, so the sizer has to come first.
        sizer_ = std::make_unique<PluginSizer>(engine_);
        sizePolicy_ = std::make_unique<IncomingOnlySizePolicy>(*sizer_);
        // The controller outlives a page that is rebuilt.
        controller->onSelected = [self = QPointer<DesktopTabPage>(this)](const QString& key) {
            if (self) {
                self->sizePolicy_->onSelected(key);
            }
        };
        // After a rebuild this is null if none of the tabs held a home page.
        if (homePage) {
            homePage->setContentMeasured([this](QSize content) {
                // The measurement arrives some 300 ms after the change, and by then another tab
                // may be showing; its size must not be set from Home's content.
                if (isInHomePage(engine_)) {
                    sizePolicy_->contentMeasured(content);
                }
            });
        }
    }

    DesktopTab::Options options;
    const bool settingsHidden =
        incomingOnly || coreSays(engine_, &bridge::PelloraImpl::isDisableSettings, "is_disable_settings");
    if (!settingsHidden) {
        ActionIcon::Options gear;
        gear.message = translate(engine_, kSettings);
        gear.icon = QStringLiteral(":/assets/settings.svg");
        gear.onTap = [this] { onAddSetting(engine_); };
        gear.iconSize = 12;
        gear.boxSize = 27;
        auto* action = new ActionIcon(gear, TabbarTheme::light(), &engine_);
        action->setObjectName(QStringLiteral("settingsAction"));
        settingsAction_ = action;
        options.tail = action;
    }
    // The body gets a plain reference, and the local shared pointer ends with this constructor, so
    // it is the registry's share that keeps the controller alive.
    body_ = new DesktopTab(engine_, *controller, options, this);
    auto guard = std::make_shared<TabBodyGuard>();
    guard->body = body_;
    engine_.registry().put<TabBodyGuard>(std::move(guard));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body_);
}

DesktopTabPage::~DesktopTabPage() = default;

// Each new page takes its state from the old one, so the old page must still exist when its tab is
// reached. Tabs keep their order and keys; one whose page is gone or of another type is left as it
// is. Returns the new home page, or null if there was none.
DesktopHomePage* DesktopTabPage::rebuildPages(DesktopTabController& tabs)
{
    DesktopHomePage* home = nullptr;
    for (int i = 0; i < tabs.length(); ++i) {
        QObject* old = tabs.tabs().at(i).page.data();
        QWidget* fresh = nullptr;
        if (auto* oldHome = qobject_cast<DesktopHomePage*>(old)) {
            fresh = home = new DesktopHomePage(engine_, oldHome->state());
        } else if (auto* oldSettings = qobject_cast<DesktopSettingPage*>(old)) {
            fresh = new DesktopSettingPage(engine_, oldSettings->state());
        }
        if (fresh) {
            fresh->setObjectName(tabs.tabs().at(i).key);
            tabs.replacePage(i, fresh);
        }
    }
    return home;
}

// `initialPage` matters only when the tab is not open yet. A standard exception ends here in the
// debug log, so the caller isn't told that nothing opened.
void DesktopTabPage::onAddSetting(engine::Engine& engine, SettingsTabKey initialPage)
{
    try {
        DesktopTabController& tabs = engine.registry().require<DesktopTabController>();
        // An open Settings tab is only selected; its page stays where it is.
        QWidget* page = tabs.indexOf(kSettings) < 0 ? new DesktopSettingPage(engine, initialPage) : nullptr;
        tabs.add(tabOf(kSettings, QStringLiteral("tab_settings"), true, page));
    } catch (const std::exception& e) {
        qCDebug(lcWindows).noquote() << QStringLiteral("onAddSetting: ") + QString::fromUtf8(e.what());
    }
}

void DesktopTabPage::switchToSettings(engine::Engine& engine, SettingsTabKey key)
{
    try {
        const QList<SettingsTabKey> keys = DesktopSettingPage::tabKeys(engine);
        const qsizetype index = keys.indexOf(key);
        // A key this engine's settings don't offer leaves the tabs untouched, without opening
        // Settings.
        if (index < 0) {
            return;
        }
        // Has to be read before onAddSetting, because opening the page can itself bring the
        // controller into being, and a new page would then look like one that was already open.
        const bool open = engine.registry().find<SettingPageController>() != nullptr;
        onAddSetting(engine, key);
        // A page opened just now starts on the key; an open one jumps there.
        if (auto controller = engine.registry().find<SettingPageController>(); open && controller) {
            if (auto selected = engine.registry().find<SettingPageTabKey>()) {
                selected->setValue(key);
            }
            // The jump goes by position in tabKeys, so the third key gives 2; the page has to list
            // its sections in that same order.
            controller->jumpTo(static_cast<int>(index));
        }
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QStringLiteral("switchToSettings: ") + QString::fromUtf8(e.what());
    }
}

} // namespace app
