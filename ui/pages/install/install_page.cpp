/*
 * Builds the install window and passes the user's choices on to the core. InstallPage registers a
 * tab controller and shows a single tab around InstallPageBody, which does the actual work. The
 * body asks the core for the folder, choices and app name while it is built; after that the check
 * boxes write into choices_ and the folder chooser into pathField_. install() sends both to the
 * core and locks the page through setInstalling(), and buttonsEnabled_ is the one state that the
 * other actions test. Both classes enter something in the engine's registry or event list when
 * built and take it out again in their destructors.
 */
#include "pages/install/install_page.h"

#include "bridge/pellora_impl.h"
#include "models/platform/core_access.h"
#include "widgets/base/branding.h"
#include "widgets/base/link_label.h"
#include "widgets/base/plain_text.h"
#include "widgets/tabs/tabbar_widget.h"
#include "widgets/tabs/window_manager_events.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/platform/platform_ffi.h"
#include "models/shell/app_options.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"
#include "services/windows/plugin_call.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <exception>

namespace app {
namespace {

// Runs `ask` and answers its result, or logs the failure under the name `what` and answers
// `fallback`. The result type is taken from `fallback`, so callers pass a QString() or a bool of
// the type they want back. Each question falls back on its own, so one that fails does not keep
// the page from being built.
template <class F, class T>
T askCore(const char* what, F ask, T fallback)
{
    try {
        return ask();
    } catch (const std::exception& e) {
        qCWarning(lcWindows).noquote() << QString::fromLatin1(what) + QStringLiteral(" failed: ") +
                                              QString::fromUtf8(e.what());
        return fallback;
    }
}

// A row that flips its box when clicked anywhere, as the box itself does.
class ClickRow : public QWidget {
public:
    ClickRow(QCheckBox* box, QWidget* parent) : QWidget(parent), box_(box) {}

protected:
    // Goes through click() so that the box emits toggled, which is what updates the choice. While
    // the core installs only the box is disabled and the row is not, hence the test of the box. A
    // click on the text arrives here too, since a plain label leaves mouse events to its parent.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && box_->isEnabled()) {
            box_->click();
        }
    }

private:
    QCheckBox* box_;
};

QPushButton* button(const QString& text, const QString& name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    QFont f = b->font();
    f.setPointSize(14);
    f.setWeight(QFont::Normal);
    b->setFont(f);
    return b;
}

} // namespace

// Text that does not parse gives an empty object, so all three choices stay on.
InstallChoices InstallChoices::fromCore(const QString& json)
{
    InstallChoices c;
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    const auto on = [&o](const char* key) {
        // A missing key gives an undefined value, which is not a string and so counts as on. For
        // {"PRINTER":"0"} the printer is off and both shortcuts are on; a numeric 0 would leave
        // the printer on.
        const QJsonValue v = o.value(QLatin1String(key));
        return !(v.isString() && v.toString() == QLatin1String("0"));
    };
    c.startMenu = on("STARTMENUSHORTCUTS");
    c.desktopIcon = on("DESKTOPSHORTCUTS");
    c.printer = on("PRINTER");
    return c;
}

// The order of the words is fixed. With only the desktop icon turned off the result is " startmenu
// printer"; with all three off it is empty.
QString InstallChoices::toCoreText() const
{
    QString text;
    if (startMenu) {
        text += QStringLiteral(" startmenu");
    }
    if (desktopIcon) {
        text += QStringLiteral(" desktopicon");
    }
    if (printer) {
        text += QStringLiteral(" printer");
    }
    return text;
}

InstallPage::InstallPage(engine::Engine& engine, QWidget* parent) : QWidget(parent), engine_(engine)
{
    setObjectName(QStringLiteral("InstallPage"));
    auto controller = std::make_shared<DesktopTabController>(DesktopTabType::main);
    // The tab widget below is handed only a reference, and the local pointer ends with this
    // constructor, so the registry's share is what keeps the controller alive until the destructor
    // removes it.
    engine_.registry().put<DesktopTabController>(controller);
    TabInfo tab;
    tab.key = QStringLiteral("install");
    tab.label = QStringLiteral("install");
    tab.closable = false;
    auto* page = new InstallPageBody(engine_);
    page->setObjectName(QStringLiteral("install"));
    tab.page = page;
    controller->add(tab);
    body_ = new DesktopTab(engine_, *controller, {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body_);
}

// Left to Qt, the child widgets would go only in QWidget's own destructor, after the controller
// had been removed here. The QPointer is null if the tab body is already gone, and deleting null
// does nothing.
InstallPage::~InstallPage()
{
    // The tab body reads the controller until it goes.
    delete body_.data();
    engine_.registry().remove<DesktopTabController>();
}

InstallPageBody::InstallPageBody(engine::Engine& engine, QWidget* parent)
    : QWidget(parent), engine_(engine)
{
    // Null when no core is bound. The page is then still built, with an empty path, all choices on
    // and no button for running without installing.
    bridge::PelloraImpl* core = coreBound(engine_) ? &coreOf(engine_) : nullptr;
    QString path;
    // The core's "show" answer hides the button when true: only a core that
    // answers false offers running without installing.
    bool hideRunWithout = true;
    // Must come before the widgets: optionRow() reads choices_ for the first state of its boxes,
    // and the printer row puts appName_ in its label. The name is also kept for
    // takeChosenFolder().
    if (core) {
        path = askCore("install_install_path", [core] { return core->installInstallPath(); }, QString());
        choices_ = InstallChoices::fromCore(
            askCore("install_install_options", [core] { return core->installInstallOptions(); }, QString()));
        hideRunWithout = askCore("install_show_run_without_install",
                                 [core] { return core->installShowRunWithoutInstall(); }, true);
        appName_ = askCore("main_get_app_name", [this] { return engine_.registry().get<AppOptions>().appName(); }, QString());
    }

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(30, 20, 30, 20);
    column->setSpacing(12);

    auto* title = new QLabel(translate(engine_, QStringLiteral("Installation")), content);
    title->setObjectName(QStringLiteral("title"));
    QFont tf = title->font();
    tf.setPointSize(22);
    title->setFont(tf);
    column->addWidget(title);

    auto* pathRow = new QHBoxLayout();
    pathRow->addWidget(new QLabel(translate(engine_, QStringLiteral("Installation Path")) + QStringLiteral(":"), content));
    pathField_ = new QLineEdit(path, content);
    pathField_->setObjectName(QStringLiteral("path"));
    // Typing is shut out, so after construction the path changes only through takeChosenFolder().
    pathField_->setReadOnly(true);
    pathRow->addWidget(pathField_, 1);
    changePath_ = button(translate(engine_, QStringLiteral("Change Path")), QStringLiteral("changePath"), content);
    changePath_->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    connect(changePath_, &QPushButton::clicked, this, &InstallPageBody::selectInstallPath);
    pathRow->addWidget(changePath_);
    column->addLayout(pathRow);

    column->addWidget(optionRow(&InstallChoices::startMenu, translate(engine_, QStringLiteral("Create start menu shortcuts"))));
    column->addWidget(optionRow(&InstallChoices::desktopIcon, translate(engine_, QStringLiteral("Create desktop icon"))));
    // For an app named Demo the text to translate is "Install {Demo} Printer", braces included.
    column->addWidget(optionRow(&InstallChoices::printer, translate(engine_, QStringLiteral("Install {") + appName_ +
                                                                         QStringLiteral("} Printer"))));

    auto* info = new QFrame(content);
    info->setObjectName(QStringLiteral("agreement"));
    info->setFrameShape(QFrame::StyledPanel);
    auto* infoRow = new QHBoxLayout(info);
    auto* icon = new QLabel(info);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(20, 20));
    infoRow->addWidget(icon, 0, Qt::AlignTop);
    auto* infoColumn = new QVBoxLayout();
    auto* tip = new QLabel(translate(engine_, QStringLiteral("agreement_tip")), info);
    tip->setWordWrap(true);
    infoColumn->addWidget(tip);
    auto* link = new LinkLabel(info);
    link->setLink(QString::fromLatin1(kPrivacyPageUrl), translate(engine_, QStringLiteral("End-user license agreement")));
    link->setObjectName(QStringLiteral("licenseLink"));
    link->setToolTip(QString::fromLatin1(kPrivacyPageUrl));
    connect(link, &LinkLabel::linkActivated, this, [](const QString& url) { openInBrowser(url); });
    infoColumn->addWidget(link);
    infoRow->addLayout(infoColumn, 1);
    column->addWidget(info);

    // The installer's error text: shown as it came.
    failure_ = plainLabel(QString(), content);
    failure_->setObjectName(QStringLiteral("failure"));
    failure_->setWordWrap(true);
    failure_->setStyleSheet(QStringLiteral("color: #d32f2f"));
    failure_->hide();
    column->addWidget(failure_);
    column->addStretch(1);

    auto* actions = new QHBoxLayout();
    progress_ = new QProgressBar(content);
    progress_->setObjectName(QStringLiteral("progress"));
    // An empty range turns the bar into a busy indicator, as no progress figures are available
    // here.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->hide();
    actions->addWidget(progress_, 1);
    // Takes the bar's place while the bar is hidden. Both have stretch 1 and setInstalling() shows
    // exactly one of them, so the buttons keep to the right.
    filler_ = new QWidget(content);
    filler_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    actions->addWidget(filler_, 1);
    cancel_ = button(translate(engine_, QStringLiteral("Cancel")), QStringLiteral("cancel"), content);
    cancel_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    connect(cancel_, &QPushButton::clicked, this, [this] { firstWindowCall(engine_, QStringLiteral("close")); });
    actions->addWidget(cancel_);
    accept_ = button(translate(engine_, QStringLiteral("Accept and Install")), QStringLiteral("accept"), content);
    accept_->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    accept_->setDefault(true);
    connect(accept_, &QPushButton::clicked, this, &InstallPageBody::install);
    actions->addWidget(accept_);
    // Otherwise runWithout_ stays null, which is why setInstalling() tests the pointers before
    // using them.
    if (!hideRunWithout) {
        runWithout_ = button(translate(engine_, QStringLiteral("Run without install")), QStringLiteral("runWithout"), content);
        runWithout_->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
        connect(runWithout_, &QPushButton::clicked, this, [this] {
            // Whether a core is bound is asked anew at the click instead of relying on the pointer
            // fetched during construction.
            if (coreBound(engine_)) {
                coro::onResult(this, coreOf(engine_).installRunWithoutInstall(), [] {}, [](const QString& failure) {
                    qCWarning(lcWindows).noquote() << QStringLiteral("install_run_without_install failed: ") + failure;
                });
            }
        });
        actions->addWidget(runWithout_);
    }
    column->addLayout(actions);

    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // The list is given a plain pointer to this object, so the destructor has to take it out
    // again.
    engine_.registry().get<WindowManagerEvents>().add(this);
}

InstallPageBody::~InstallPageBody()
{
    // Uses find() to allow for the events object having left the registry first; there is then
    // nothing to remove.
    if (auto events = engine_.registry().find<WindowManagerEvents>()) {
        events->remove(this);
    }
}

// The member pointer picks which choice the row stands for, so one function serves all three. The
// box is made first because ClickRow needs it in its constructor, and it becomes the row's child
// afterwards.
QWidget* InstallPageBody::optionRow(bool InstallChoices::*flag, const QString& text)
{
    auto* box = new QCheckBox();
    auto* row = new ClickRow(box, this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    box->setParent(row);
    // Set before toggled is connected, so the starting value is not written back into choices_.
    box->setChecked(choices_.*flag);
    box->setObjectName(text);
    layout->addWidget(box);
    auto* label = new QLabel(text, row);
    layout->addWidget(label, 1);
    connect(box, &QCheckBox::toggled, this, [this, flag](bool on) { choices_.*flag = on; });
    // Kept so that setInstalling() can disable the boxes along with the buttons.
    boxes_.append(box);
    return row;
}

QString InstallPageBody::path() const
{
    return pathField_->text();
}

// Switches the whole page between idle and installing. Besides the widgets it sets
// buttonsEnabled_, which also guards the methods that can be called without a button, and which
// busy() reports inverted.
void InstallPageBody::setInstalling(bool installing)
{
    buttonsEnabled_ = !installing;
    for (QWidget* w : {static_cast<QWidget*>(changePath_), static_cast<QWidget*>(cancel_),
                       static_cast<QWidget*>(accept_), static_cast<QWidget*>(runWithout_)}) {
        if (w) {
            w->setEnabled(!installing);
        }
    }
    for (QCheckBox* box : std::as_const(boxes_)) {
        box->setEnabled(!installing);
    }
    progress_->setVisible(installing);
    filler_->setVisible(!installing);
}

// An empty reason hides the label, which is how install() clears the message of an earlier
// attempt.
void InstallPageBody::showFailure(const QString& reason)
{
    failure_->setText(reason);
    failure_->setVisible(!reason.isEmpty());
}

// The page is locked before the core is called, so a second call while one is running returns at
// the guard. The success handler is empty: only a failure unlocks the page, and after a success it
// stays inert.
void InstallPageBody::install()
{
    if (!buttonsEnabled_) {
        return;
    }
    showFailure(QString());
    setInstalling(true);
    if (!coreBound(engine_)) {
        return;
    }
    // Waited for without blocking: a refusal gives the page back with the reason.
    coro::onResult(this, coreOf(engine_).installInstallMe(choices_.toCoreText(), path()), [] {},
                   [this](const QString& failure) {
                       qCWarning(lcWindows).noquote() << QStringLiteral("install_install_me failed: ") + failure;
                       setInstalling(false);
                       showFailure(failure);
                   });
}

void InstallPageBody::selectInstallPath()
{
    if (!buttonsEnabled_) {
        return;
    }
    auto* dialog = new QFileDialog(this, translate(engine_, QStringLiteral("Change Path")), path());
    dialog->setObjectName(QStringLiteral("folderChooser"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // The dialog frees itself when closed, so opening the chooser repeatedly does not pile up
    // dialogs under this page.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, &InstallPageBody::takeChosenFolder);
    // Returns at once without waiting for the user; the chosen folder comes later through
    // fileSelected.
    dialog->open();
}

void InstallPageBody::takeChosenFolder(const QString& folder)
{
    // The state is tested again because the chooser does not block: an install may have begun
    // between its opening and the choice.
    if (folder.isEmpty() || !buttonsEnabled_) {
        return;
    }
    pathField_->setText(QDir::cleanPath(folder + QLatin1Char('/') + appName_));
}

// The session is closed first, while the window still exists. The block on closing is then lifted
// ahead of the close request, which would otherwise still run into it.
void InstallPageBody::onWindowClose()
{
    engine_.registry().get<FFI>().close();
    firstWindowCall(engine_, QStringLiteral("setPreventClose"), {{QStringLiteral("isPreventClose"), false}});
    firstWindowCall(engine_, QStringLiteral("close"));
}

} // namespace app
