/*
 * Builds the settings page: a navigation column on the left, a stack of lazily made pages on the
 * right, and a dark cover that shuts the page off while it is blocked. A tap goes to the shared
 * controller, whose signal updates the selected key and shows the page; the key's own signal then
 * repaints the navigation. Selection and lock flags live in SettingsPageState, which can outlast
 * the widget and be handed to its successor. The list of tabs is kept in the engine's registry,
 * and a one-second poll decides on the cover.
 */
#include "pages/settings/desktop_setting_page.h"

#include "bridge/pellora_impl.h"
#include "widgets/base/common.h"
#include "services/theme/my_theme.h"
#include "widgets/session/remote_block.h"
#include "pages/settings/desktop_setting_widgets.h"
#include "engine/engine.h"
#include "models/platform/core_access.h"
#include "models/base/future_coroutine.h"
#include "models/base/log_categories.h"
#include "models/base/observable.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/translation.h"
#include "models/state_model/state_global.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <stdexcept>

namespace app {
namespace {

using namespace std::chrono_literals;

// The listed pages of a window, asked of the core once.
struct SettingsTabKeys {
    QList<SettingsTabKey> keys;
};

SettingsBuildSwitches askSwitches(engine::Engine& engine)
{
    // Without a core the struct's defaults decide which tabs are listed.
    SettingsBuildSwitches build;
    if (!coreBound(engine)) {
        return build;
    }
    auto& core = coreOf(engine);
    build.outgoingOnly = askCore("is_outgoing_only", [&core] { return core.isOutgoingOnly(); });
    build.incomingOnly = askCore("is_incoming_only", [&core] { return core.isIncomingOnly(); });
    build.settingsDisabled = askCore("is_disable_settings", [&core] { return core.isDisableSettings(); });
    build.accountDisabled = askCore("is_disable_account", [&core] { return core.isDisableAccount(); });
    build.pluginFeature = askCore("plugin_feature_is_enabled", [&core] { return core.pluginFeatureIsEnabled(); });
    // Only the exact text "Y" hides the page; an empty or lower-case value leaves it listed. The
    // network switch below works the same way.
    build.hideSecurity = askCore("main_get_buildin_option", [&core] {
        return core.mainGetBuildinOption(QStringLiteral("hide-security-settings")) == QLatin1String("Y");
    });
    build.hideNetwork = askCore("main_get_buildin_option", [&core] {
        return core.mainGetBuildinOption(QStringLiteral("hide-network-settings")) == QLatin1String("Y");
    });
    return build;
}

// One navigation entry: a thin bar, the icon and the label.
class NavEntry : public QWidget {
public:
    NavEntry(engine::Engine& engine, SettingsTabKey key, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), look_(settingsTabIcons(key)), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("navEntry_") + tabKeyLabel(key));
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        bar_ = new QWidget(this);
        bar_->setFixedSize(3, 20);
        bar_->setAutoFillBackground(true);
        icon_ = new QLabel(this);
        icon_->setObjectName(QStringLiteral("navIcon"));
        label_ = new QLabel(translate(engine, tabKeyLabel(key)), this);
        label_->setObjectName(QStringLiteral("navLabel"));
        layout->addWidget(bar_);
        layout->addWidget(icon_);
        layout->addWidget(label_, 1);
        setFixedHeight(40);
        // Hooked up last because paintLook() uses the bar, the icon and the label, which must
        // exist by then.
        followPalette(this, [this] { paintLook(); });
    }
    QLabel* label() const { return label_; }
    bool selected() const { return selected_; }
    void setSelected(bool selected)
    {
        selected_ = selected;
        paintLook();
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QWidget::mouseReleaseEvent(event);
        // A tap counts on release inside the entry, so pressing, dragging off and letting go
        // cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            onTap_();
        }
    }

private:
    void paintLook()
    {
        const QColor accent = QColor::fromRgba(themePaletteAt(this).accent);
        // Taken from the parent because the label's own palette holds whatever colour was set here
        // last: after a selection it would still give the accent.
        const QColor normal = parentWidget() ? parentWidget()->palette().color(QPalette::WindowText)
                                             : palette().color(QPalette::WindowText);
        const QColor colour = selected_ ? accent : normal;
        QPalette barPalette = bar_->palette();
        // An unselected entry keeps its bar and merely makes it transparent, so its three pixels
        // stay reserved and the icon does not shift when the selection moves.
        barPalette.setColor(QPalette::Window, selected_ ? accent : Qt::transparent);
        bar_->setPalette(barPalette);
        const QString picture = selected_ ? look_.selectedIcon : look_.icon;
        icon_->setProperty("picture", picture);
        icon_->setPixmap(tintedPicture(picture, colour, 20).pixmap(20, 20));
        QPalette textPalette = label_->palette();
        textPalette.setColor(QPalette::WindowText, colour);
        label_->setPalette(textPalette);
    }

    SettingsTabIcons look_;
    std::function<void()> onTap_;
    QWidget* bar_;
    QLabel* icon_;
    QLabel* label_;
    bool selected_ = false;
};

// The 50 % black layer over a blocked page.
class CoverLayer : public QWidget {
public:
    explicit CoverLayer(QWidget* parent) : QWidget(parent)
    {
        // The cover sits in no layout; resizeEvent() and refreshBlock() size it to the page by
        // hand.
        setObjectName(QStringLiteral("settingsCover"));
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 128));
    }
};

} // namespace

SettingsTabIcons settingsTabIcons(SettingsTabKey key)
{
    // The two paths differ by a suffix: an icon named "abc" gives
    // ":/assets/settings_nav_abc_outline.svg" for the normal look and
    // ":/assets/settings_nav_abc.svg" for the selected one.
    const QString base = QStringLiteral(":/assets/settings_nav_") + settingsTab(key).icon;
    return SettingsTabIcons{base + QStringLiteral("_outline.svg"), base + QStringLiteral(".svg")};
}

void SettingPageController::jumpTo(int index)
{
    index_ = index;
    // Emitted even when the index has not changed. build() depends on this: a kept controller may
    // already stand at the wanted index, and the new widget shows its first page only in answer to
    // this signal.
    emit currentChanged(index);
}

void SettingPageTabKey::setValue(SettingsTabKey key)
{
    // Silent when the key stays the same, so tap() can set it again after the controller's signal
    // already did without a second repaint.
    if (key_ != key) {
        key_ = key;
        emit changed(key);
    }
}

QList<SettingsTabKey> DesktopSettingPage::tabKeys(engine::Engine& engine)
{
    auto& registry = engine.registry();
    // Once stored, the list is reused for as long as the entry stays in the registry, so a switch
    // that changes in the core later does not alter the tabs. Pages that share an engine therefore
    // agree on the indices.
    if (auto known = registry.find<SettingsTabKeys>()) {
        return known->keys;
    }
    auto made = std::make_shared<SettingsTabKeys>();
    made->keys = listedTabKeys(askSwitches(engine));
    return registry.put<SettingsTabKeys>(made).keys;
}

SettingsPageState::SettingsPageState(engine::Engine& engine, SettingsTabKey selectedKey)
    : controller(std::make_shared<SettingPageController>()),
      selected(std::make_shared<SettingPageTabKey>(selectedKey)), engine_(&engine)
{
    // The registry shares ownership of both objects, so other code can find them to change the
    // page from outside the widget.
    engine.registry().put<SettingPageTabKey>(selected);
    engine.registry().put<SettingPageController>(controller);
}

SettingsPageState::~SettingsPageState()
{
    // Only these entries go: a newer settings page may have put its own.
    if (!engine_) {
        return;
    }
    auto& registry = engine_->registry();
    // The two entries are compared by pointer and removed independently, so if just one of them
    // was replaced, the other still goes.
    if (registry.find<SettingPageController>() == controller) {
        registry.remove<SettingPageController>();
    }
    if (registry.find<SettingPageTabKey>() == selected) {
        registry.remove<SettingPageTabKey>();
    }
}

DesktopSettingPage::DesktopSettingPage(engine::Engine& engine, SettingsTabKey initialPage, QWidget* parent)
    : QWidget(parent), engine_(engine), keys_(tabKeys(engine))
{
    const int initialIndex = initialTabIndex(keys_, initialPage);
    // The wanted page may not be listed in this build, so the key is taken from the list at the
    // resolved index; should that lie outside the list, general is used.
    state_ = std::make_shared<SettingsPageState>(engine_, keys_.value(initialIndex, SettingsTabKey::general));
    build();
}

DesktopSettingPage::DesktopSettingPage(engine::Engine& engine, std::shared_ptr<SettingsPageState> kept, QWidget* parent)
    : QWidget(parent), engine_(engine), keys_(tabKeys(engine)),
      state_(std::move(kept))
{
    // The kept state brings its selection and lock flags along, so the rebuilt page opens where
    // the old one stood. It was registered when it was first made and is not put again here.
    build();
}

void DesktopSettingPage::build()
{
    setObjectName(QStringLiteral("DesktopSettingPage"));
    // Taken from the state before anything else, as the initial index and the connections below
    // need them.
    selected_ = state_->selected;
    controller_ = state_->controller;
    const int initialIndex = initialTabIndex(keys_, selected_->value());

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* column = new QWidget(content);
    column->setObjectName(QStringLiteral("settingsColumn"));
    column->setFixedWidth(kColumnWidth);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(20, 16, 0, 0);
    auto* header = new QLabel(translate(engine_, QStringLiteral("Settings")), column);
    header->setObjectName(QStringLiteral("settingsHeader"));
    QFont headerFont = header->font();
    headerFont.setPointSize(headerFont.pointSize() + 6);
    headerFont.setBold(true);
    header->setFont(headerFont);
    followPalette(header, [header] {
        QPalette p = header->palette();
        p.setColor(QPalette::WindowText, QColor::fromRgba(themePaletteAt(header).accent));
        header->setPalette(p);
    });
    columnLayout->addWidget(header);
    columnLayout->addSpacing(10);
    for (SettingsTabKey key : keys_) {
        auto* entry = new NavEntry(engine_, key, [this, key] { tap(key); }, column);
        // Kept by key so that highlight() and navEntry() can find the entry; the column owns the
        // widget.
        entries_[key] = entry;
        columnLayout->addWidget(entry);
    }
    columnLayout->addStretch(1);
    row->addWidget(column);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    row->addWidget(divider);
    stack_ = new QStackedWidget(content);
    // One empty slot per key, in the order of keys_, so a stack index is also an index into keys_.
    // The pages themselves are made in showIndex() when first needed, which keeps opening the
    // settings cheap.
    for (int i = 0; i < keys_.size(); ++i) {
        auto* slot = new QWidget(stack_);
        auto* slotLayout = new QVBoxLayout(slot);
        slotLayout->setContentsMargins(0, 0, 0, 0);
        stack_->addWidget(slot);
    }
    row->addWidget(stack_, 1);

    blockFlag_ = new BlockedFlag(this);
    // The closures below run after build() has returned, so they copy a pointer to the engine
    // instead of referring to a local.
    engine::Engine* env = &engine_;
    block_ = buildRemoteBlock(*env, blockFlag_, content, false, [env] { return canBeBlocked(*env); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(block_);
    cover_ = new CoverLayer(this);
    // Hidden until a check in refreshBlock() finds that the page has to be covered.
    cover_->hide();

    // The controller is shared and may outlive this widget; passing `this` as context drops the
    // connection with it. An index out of range changes neither the key nor the page, since
    // showIndex() tests it again.
    connect(controller_.get(), &SettingPageController::currentChanged, this, [this](int index) {
        if (index >= 0 && index < keys_.size()) {
            selected_->setValue(keys_.at(index));
        }
        showIndex(index);
    });
    connect(selected_.get(), &SettingPageTabKey::changed, this, &DesktopSettingPage::highlight);
    // Called directly because the selected key is usually already right at this point, and
    // setValue() would then emit nothing and leave no entry marked.
    highlight(selected_->value());
    // Has to follow the connections above: this signal makes and shows the first page.
    controller_->jumpTo(initialIndex);

    // Started after cover_ and block_ exist, since the check touches both. Repeating it each
    // second picks up changes in the connection count, which refreshBlock() reads afresh on each
    // run.
    refresh_ = periodicImmediate(this, 1s, [this] { refreshBlock(); });
    // Back in front, the page asks again whether the controlled side is using it.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive || !coreBound(engine_)) {
            return;
        }
        engine::Engine* shell = &engine_;
        // The result itself is not used here: blockFlag_ is handed to the check, and the success
        // handler is empty. A failure is logged at debug level and changes nothing on the page.
        coro::onResult(
            this, shouldBeBlocked(*shell, blockFlag_, [shell] { return canBeBlocked(*shell); }), [] {},
            [](const QString& error) {
                qCDebug(lcWindows).noquote() << QStringLiteral("input block check failed: ") + error;
            });
    });
}

DesktopSettingPage::~DesktopSettingPage() = default;

SettingsTabKey DesktopSettingPage::currentPage() const
{
    return selected_->value();
}

QWidget* DesktopSettingPage::navEntry(SettingsTabKey key) const
{
    // Null for a key this build does not list, so callers must test the result.
    const auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second;
}

QWidget* DesktopSettingPage::currentPageWidget() const
{
    const int index = stack_->currentIndex();
    if (index < 0 || index >= keys_.size()) {
        return nullptr;
    }
    // find() is used because operator[] would add an empty entry. A page that was never shown, or
    // has been deleted since, gives null.
    const auto it = pages_.find(keys_.at(index));
    return it == pages_.end() ? nullptr : it->second.data();
}

std::shared_ptr<ObservableBool> DesktopSettingPage::lockedFlag(SettingsTabKey key)
{
    // The reference matters: assigning through it stores the new flag in the shared state. The
    // installed check thus runs once per key, and a page unlocked by the user stays unlocked when
    // the widget is rebuilt with the same state.
    auto& flag = state_->locked[key];
    if (!flag) {
        // An installed application starts locked, a portable one never is.
        const bool installed = engine_.registry().get<PlatformFFI>().hasBinding() &&
                               askCore("main_is_installed", [this] { return coreOf(engine_).mainIsInstalled(); });
        flag = std::make_shared<ObservableBool>(installed);
    }
    return flag;
}

void DesktopSettingPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    cover_->setGeometry(rect());
}

void DesktopSettingPage::tap(SettingsTabKey key)
{
    // For a different key, jumpTo() emits synchronously, so the key is already set and the page
    // shown when it returns, and the setValue() at the end finds nothing to change. A tap on the
    // current entry makes no jump and so does not rebuild its page.
    if (key != selected_->value()) {
        const qsizetype index = keys_.indexOf(key);
        if (index < 0) {
            return;
        }
        controller_->jumpTo(static_cast<int>(index));
    }
    selected_->setValue(key);
}

void DesktopSettingPage::highlight(SettingsTabKey key)
{
    for (const auto& [entryKey, entry] : entries_) {
        // The cast holds because build() puts nothing but NavEntry objects into entries_.
        static_cast<NavEntry*>(entry)->setSelected(entryKey == key);
    }
}

void DesktopSettingPage::showIndex(int index)
{
    if (index < 0 || index >= keys_.size()) {
        return;
    }
    const SettingsTabKey key = keys_.at(index);
    QWidget* slot = stack_->widget(index);
    QPointer<QWidget>& page = pages_[key];
    // A page that does not keep its state is dropped on return, not on leaving. Going from tab 0
    // to 2 and back to 0, the stack still stands at 2 here, so the old page 0 is deleted and made
    // anew. Showing the current tab again leaves its page alone.
    if (page && !settingsTab(key).keepsState && stack_->currentIndex() != index) {
        delete page.data();
    }
    // The delete above turns the QPointer null, so this one branch serves both the first showing
    // and the rebuild. The slot's layout gives the new page its parent and with it an owner.
    if (!page) {
        page = pageFactory(key)(*this);
        slot->layout()->addWidget(page);
    }
    // Switched last, so the slot comes to the front with its page already in it; the test above
    // also needs the previous index.
    stack_->setCurrentIndex(index);
}

void DesktopSettingPage::refreshBlock()
{
    // The answer may come after the page is gone, so the closure holds a QPointer and gives up
    // when it is null.
    const QPointer<DesktopSettingPage> self(this);
    const auto apply = [self](bool canBe) {
        if (!self) {
            return;
        }
        self->canBeBlocked_ = canBe;
        // Both conditions are needed: a page that can be blocked stays usable while the count is
        // 0, and an open video connection does not cover a page that cannot be blocked.
        const bool covered = canBe && self->engine_.registry().get<StateGlobal>().videoConnCount > 0;
        self->cover_->setGeometry(self->rect());
        self->cover_->setVisible(covered);
        self->cover_->raise();
        // The cover is a sibling of block_, not its child, so it can still show over the disabled
        // content. Disabling is what stops the keyboard, as the cover alone would leave a focused
        // field able to take input.
        self->block_->setEnabled(!covered);
    };
    // With no binding there is nobody to ask, so the cover and the enabled state stay as they are.
    if (!engine_.registry().get<PlatformFFI>().hasBinding()) {
        return;
    }
    // A failed or canceled check leaves the cover as it was.
    coro::onResult(this, canBeBlocked(engine_), apply);
}

} // namespace app
