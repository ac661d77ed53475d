/*
 * Shows a file transfer with one peer: the local and the remote pane, the list of jobs, and the
 * dialogs the transfer needs. The page creates the session, whose file model feeds both panes and
 * the jobs; a change of the jobs redraws the whole list. In the other direction the model puts its
 * questions to the page, which opens a dialog and hands back a future with the answer. The overlay
 * that carries the dialogs is set before the session starts. When the page goes it cuts its ties
 * to the model first, and a coroutine keeps the session until the folders are stored.
 */
#include "pages/tools/file_manager_page.h"

#include "services/theme/my_theme.h"
#include "widgets/base/delayed_tooltip.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/session/session_dialogs_view.h"
#include "widgets/dialog/show_loading.h"
#include "widgets/base/drop_areas.h"
#include "widgets/base/plain_text.h"
#include "widgets/files/file_manager_view.h"
#include "widgets/base/menu_button.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/session/ffi.h"
#include "models/session/keep_awake.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/formats.h"
#include "models/base/future_coroutine.h"
#include "models/shell/translation.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {
namespace {

constexpr int kJobButtonSize = 28;
constexpr int kJobButtonIcon = 16;

// A path that keeps its end (the file name) visible.
class ElidedPath : public QLabel {
public:
    // The text itself is not set here: the label stays empty until the layout first gives it a
    // width. The tooltip holds the uncut path, and the small minimum width lets a narrow column
    // shrink the label below the length of its text.
    explicit ElidedPath(const QString& path, QWidget* parent = nullptr) : QLabel(parent), path_(path)
    {
        setToolTip(plainToolTip(path));
        showPlain(this);
        setMinimumWidth(40);
    }

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        // Cut anew from the full path at each resize, never from the text shown, so a widened
        // label gets back what a narrow one had lost. Elided on the left, "/home/docs/report.txt"
        // may become "…/report.txt".
        setText(fontMetrics().elidedText(path_, Qt::ElideLeft, width()));
        QLabel::resizeEvent(e);
    }

private:
    QString path_;
};

// A job's action: a white picture of ours on the theme's accent blue,
// named by its tooltip.
MenuButton* jobButton(const QString& picture, const QString& tip, QWidget* card)
{
    // The two invalid colours are placeholders; followPalette() below supplies the real ones,
    // taken from the theme at the button.
    auto* button = new MenuButton(tintedPicture(picture, Qt::white, kJobButtonIcon), QColor(), QColor(), card);
    button->setIconSize(QSize(kJobButtonIcon, kJobButtonIcon));
    button->setFixedSize(kJobButtonSize, kJobButtonSize);
    button->setTooltipText(tip);
    followPalette(button, [button] {
        const QColor accent = QColor::fromRgba(themePaletteAt(button).accent);
        // darker(120) divides the brightness by 1.2, so the second colour stays a shade of
        // whatever accent the theme has.
        button->setColors(accent, accent.darker(120));
    });
    return button;
}

} // namespace

// start is taken by value because it is marked as a file transfer further down, which must not
// show in the caller's copy. The order matters from the overlay on: host, session dialogs, start,
// and only then the waiting dialog.
FileManagerPage::FileManagerPage(engine::Engine& engine, SessionStart start, QWidget* parent)
    : QWidget(parent), engine_(engine), id_(start.id)
{
    setObjectName(QStringLiteral("FileManagerPage"));
    // The theme's background, not whatever the window shows behind the page.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // A fresh random id for each page, so this session is told apart from any other session with
    // the same peer.
    session_ = std::make_shared<FFI>(QUuid::createUuid(), nullptr, &engine);
    FileModel& model = session_->fileModel();
    // From now on the model asks this page about overwriting, removing and naming. The destructor
    // takes the page out again, because the model can outlive it.
    model.setQuestions(this);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    local_ = new FileManagerView(model.localController(), *session_, engine_, this);
    remote_ = new FileManagerView(model.remoteController(), *session_, engine_, this);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("jobList"));
    scroll->setWidgetResizable(true);
    // Cards take the column's width, so their buttons stay in sight.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent; setWidget() below hands it to the scroll area, which then owns it.
    jobs_ = new QWidget;
    jobsColumn_ = new QVBoxLayout(jobs_);
    jobsColumn_->setSpacing(5);
    scroll->setWidget(jobs_);
    // The columns share the width 3 : 3 : 2 whatever their contents ask for.
    for (QWidget* part : {static_cast<QWidget*>(local_), static_cast<QWidget*>(remote_), static_cast<QWidget*>(scroll)}) {
        // Ignored makes the layout disregard the size hint, so a long file name cannot widen its
        // column. Of 800 pixels the three get about 300, 300 and 200.
        part->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    row->addWidget(local_, 3);
    row->addWidget(remote_, 3);
    row->addWidget(scroll, 2);
    // There is no update of single cards: a change in any job, progress included, builds the list
    // again.
    connect(&model.jobController(), &ChangeNotifier::changed, this, [this] { rebuildJobs(); });
    // Back in front: the job list is drawn again from the jobs.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            rebuildJobs();
        }
    });
    rebuildJobs();

    // Created after the panes and the job list, which puts it above them among the page's
    // children.
    overlay_ = new OverlayLayer(this, &engine.registry().get<BackInterceptorStack>());
    // Set before the session starts, so that a dialog asked for during the start already has a
    // place to open.
    session_->dialogManager().setOverlayHost(overlay_);
    // The peer's asks (password, consent) open their dialogs over this page.
    provideSessionDialogs(engine);

    start.isFileTransfer = true;
    session_->start(start);
    session_->ffiModel().updateEventListener(session_->sessionId(), id_);
    // A session refused at its start has no connection to wait for, so "Connecting..." is left
    // out. Its cancel action can outlive the page, hence the guarded pointer; it asks for the tab
    // to be closed instead of closing anything itself.
    if (!session_->refused()) {
        showLoading(&engine_, session_->dialogManager(),
                    translate(engine_, QStringLiteral("Connecting...")),
                    [self = QPointer<FileManagerPage>(this)] {
                        if (self) {
                            emit self->closeRequested();
                        }
                    });
    }
    // The window reaches this peer's session object by its session id.
    engine.registry().put<FFI>(session_->sessionId(), session_);
    // Held once for this page and released once in closeAfterStored(), so the hold covers the time
    // the folders are still being stored after the page has gone.
    engine.registry().get<KeepAwake>().hold();
    awake_ = engine.registry().find<KeepAwake>();
    // The local pane takes no drops: dropped files are already on this side.
    engine.registry().get<DropAreas>().add(remote_, [this](const QStringList& paths) { handleDrop(paths); });
    qCInfo(lcModels).noquote() << "File manager page init success with id" << id_;
    // Once shown, the tab page titles the window after this peer.
    QTimer::singleShot(0, this, [this] {
        if (auto tabs = engine_.registry().find<DesktopTabController>(); tabs && tabs->onSelected) {
            tabs->onSelected(id_);
        }
    });
}

namespace {

// Owned by the session, which it holds until its folders are stored and it
// has closed, however each of the two ends.
QFuture<void> closeAfterStored(FFI* owner, std::shared_ptr<FFI> session, QFuture<void> stored,
                               std::weak_ptr<KeepAwake> awake)
{
    Q_UNUSED(owner); // owns the coroutine
    // A failure to store is swallowed on purpose: the session has to be closed all the same, and
    // nobody is left to show the error to.
    try {
        co_await stored;
    } catch (const std::exception&) {
    }
    // The wait above may have been long, so dialogs opened in the meantime are cleared before
    // closing.
    session->dialogManager().dismissAll();
    // The closing is started first and waited for at the end, so the hold on the machine is
    // released without waiting for it to finish.
    const QFuture<void> closed = session->close();
    // The window may have taken its KeepAwake down during the wait; then there is nothing left to
    // release.
    if (const auto keepAwake = awake.lock()) {
        keepAwake->release();
    }
    // Waiting here keeps the shared session in the coroutine's frame until its closing has ended,
    // even if it ends with an error.
    try {
        co_await closed;
    } catch (const std::exception&) {
    }
}

// A dialog's answer as a choice: OK (2) is true, Cancel (0) false, anything
// else, or a dialog that ended without an answer, none. Owned by the
// window's engine, which outlives the page: the file model waiting for the
// answer always gets one.
QFuture<std::optional<bool>> choiceOf(engine::Engine& engine, QFuture<QVariant> shown)
{
    Q_UNUSED(engine); // owns the coroutine
    QVariant answer;
    try {
        answer = co_await shown;
    } catch (const std::exception&) {
        // A dialog that fails counts as no choice, so the exception does not travel into the file
        // model.
        co_return std::optional<bool>();
    }
    // An invalid answer has to be caught before toInt(), which would make it 0 and so a Cancel. It
    // becomes 1, the value Skip also sends, and both end as none.
    const int v = answer.isValid() ? answer.toInt() : 1;
    co_return v == 2 ? std::optional<bool>(true) : v == 0 ? std::optional<bool>(false) : std::nullopt;
}

// A name dialog's answer, none when it was canceled; owned as above.
QFuture<std::optional<QString>> nameOf(engine::Engine& engine, QFuture<QVariant> shown)
{
    Q_UNUSED(engine); // owns the coroutine
    QVariant answer;
    try {
        answer = co_await shown;
    } catch (const std::exception&) {
        // A dialog that fails is treated like a canceled one.
        co_return std::optional<QString>();
    }
    // Validity decides, not the text: an empty name that was submitted is still a name, while
    // Cancel sends an invalid value.
    co_return answer.isValid() ? std::optional<QString>(answer.toString()) : std::nullopt;
}

} // namespace

// The order takes the page out of reach before anything it owns goes: first the registry, then the
// model's questions, then the open dialogs, then the overlay they stood on. What is still to be
// done for the session runs without the page.
FileManagerPage::~FileManagerPage()
{
    // The registry held a shared copy as well; without this the session would stay reachable, and
    // alive, under its id.
    engine_.registry().remove<FFI>(session_->sessionId());
    FileModel& model = session_->fileModel();
    // Storing the folders goes on after the page is gone, and a question asked then would reach a
    // destroyed object.
    model.setQuestions(nullptr);
    // Dismissed while the overlay is still their host; the next line takes the host away.
    session_->dialogManager().dismissAll();
    session_->dialogManager().setOverlayHost(nullptr);
    // The session stays until the panes' folders are stored.
    closeAfterStored(session_.get(), session_, model.close(), awake_);
}

// All or nothing: droppedEntries() gives no list if one of the paths cannot be read, and then none
// of the files is sent.
void FileManagerPage::handleDrop(const QStringList& paths)
{
    const auto entries = droppedEntries(paths);
    if (!entries) {
        qCInfo(lcModels).noquote() << "Dropped files not sent: one of them cannot be read:" << paths.join(QLatin1Char(' '));
        return;
    }
    FileModel& model = session_->fileModel();
    SelectedItems items(true);
    for (const EntryPtr& e : *entries) {
        items.add(e);
    }
    // The target is the folder the remote pane has at the moment of the drop, and the sending goes
    // through the local controller as for files chosen in the local pane.
    model.localController().sendFiles(items, model.remoteController().directoryData());
}

// Throws the old cards away and builds new ones from the job controller, in the controller's
// order. Nothing is kept in the cards, so whatever has to survive a redraw belongs in the job.
void FileManagerPage::rebuildJobs()
{
    // takeAt() hands over the layout item but not the widget it holds, so both are deleted. For a
    // stretch widget() is null, and deleting null does nothing.
    while (QLayoutItem* item = jobsColumn_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    JobController& controller = session_->fileModel().jobController();
    const auto& jobs = controller.jobs();
    // The two stretches around the picture and the text centre them vertically. The early return
    // keeps the closing stretch below from being added as well.
    if (jobs.isEmpty()) {
        auto* empty = new QLabel(translate(engine_, QStringLiteral("No transfers in progress")), jobs_);
        empty->setObjectName(QStringLiteral("noJobs"));
        empty->setAlignment(Qt::AlignCenter);
        QFont f = empty->font();
        f.setPointSizeF(f.pointSizeF() * 1.2);
        empty->setFont(f);
        QLabel* icon = textColourPicture(QStringLiteral(":/assets/transfer.svg"), 40);
        icon->setParent(jobs_);
        icon->setObjectName(QStringLiteral("noJobsIcon"));
        jobsColumn_->addStretch(1);
        jobsColumn_->addWidget(icon, 0, Qt::AlignHCenter);
        jobsColumn_->addWidget(empty);
        jobsColumn_->addStretch(1);
        return;
    }
    // getStatus() takes the translation as a function. The local name hides the free one, which is
    // why the lambda names app:: in full.
    const Translate translate = [this](const QString& t) { return app::translate(engine_, t); };
    for (int i = 0; i < jobs.size(); ++i) {
        const JobProgress& job = jobs[i];
        auto* card = new QFrame(jobs_);
        card->setObjectName(QStringLiteral("jobCard"));
        card->setFrameShape(QFrame::StyledPanel);
        auto* line = new QHBoxLayout(card);
        // Anything that is not a transfer gets the picture for deleting, whichever side it runs
        // on; isRemote picks the arrow for transfers only.
        const bool deletion = job.type != JobType::transfer;
        // Pictures of ours: no font on the machine has to hold a glyph for them.
        const QString picture = deletion       ? QStringLiteral(":/assets/delete.svg")
                                : job.isRemote ? QStringLiteral(":/assets/arrow_back.svg")
                                               : QStringLiteral(":/assets/arrow_forward.svg");
        QLabel* icon = textColourPicture(picture, 20);
        icon->setParent(card);
        icon->setObjectName(QStringLiteral("jobIcon"));
        line->addWidget(icon);
        auto* middle = new QVBoxLayout;
        // The job's path is shown with its end in sight, so two files from the same deep folder
        // can still be told apart in the narrow column.
        auto* path = new ElidedPath(job.jobPath, card);
        new DelayedToolTip(path, 500);
        middle->addWidget(path);
        // The status may carry the other side's error text.
        auto* status = plainLabel(job.getStatus(translate), card);
        status->setObjectName(QStringLiteral("jobStatus"));
        status->setToolTip(plainToolTip(status->text()));
        // A long status is cut at the card's edge; its tooltip holds it whole.
        status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        new DelayedToolTip(status, 500);
        status->setStyleSheet(QStringLiteral("color: grey;"));
        QFont f = status->font();
        f.setPixelSize(12);
        status->setFont(f);
        middle->addWidget(status);
        // Only a running transfer has a bar. A deletion, or a transfer that is paused or over, is
        // described by its status text alone.
        if (job.type == JobType::transfer && job.state == JobState::inProgress) {
            auto* bar = new QProgressBar(card);
            bar->setObjectName(QStringLiteral("jobProgress"));
            bar->setRange(0, 100);
            // The cast cuts the fraction off: 0.425 sets the bar to 42. It reaches 100 only when
            // the fraction is a full 1.
            bar->setValue(static_cast<int>(job.fraction() * 100));
            // The bar's own text would come from that whole number, so it is replaced by one made
            // from the exact fraction.
            bar->setFormat(percentText(job.fraction()));
            middle->addWidget(bar);
        }
        line->addLayout(middle, 1);
        // The buttons are clicked long after this loop, when the reference may be stale and the
        // position may belong to another job. They carry the id and look the job up again.
        const qint64 id = job.id;
        if (job.state == JobState::paused) {
            MenuButton* resume = jobButton(QStringLiteral(":/assets/refresh.svg"), translate(QStringLiteral("Resume")), card);
            resume->setObjectName(QStringLiteral("Resume"));
            connect(resume, &QToolButton::clicked, this, [this, id] { session_->fileModel().jobController().resumeJob(id); });
            line->addWidget(resume);
        }
        MenuButton* remove = jobButton(QStringLiteral(":/assets/close.svg"), translate(QStringLiteral("Delete")), card);
        remove->setObjectName(QStringLiteral("deleteJob"));
        connect(remove, &QToolButton::clicked, this, [this, id] {
            JobController& c = session_->fileModel().jobController();
            // Removal goes by position, so the id is turned into the job's present position at the
            // moment of the click.
            c.removeJobAt(c.getJob(id));
        });
        line->addWidget(remove);
        jobsColumn_->addWidget(card);
    }
    // Takes up the height that is left, so a few cards stay together at the top instead of
    // spreading over the column.
    jobsColumn_->addStretch(1);
}

// Answers true for OK, false for Cancel and none for Skip or a dialog that ended without a button.
// Whether the answer holds for later conflicts travels separately, in the shared flag.
QFuture<std::optional<bool>> FileManagerPage::askOverwrite(const QString& path, bool identical,
                                                           std::shared_ptr<bool> remember)
{
    // The builder captures the engine and copies of the values, not the page, so nothing in the
    // dialog points back to a page that may be gone.
    engine::Engine* eng = &engine_;
    QFuture<QVariant> shown = session_->dialogManager().show(
        [eng, path, identical, remember](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            engine::Engine& env = *eng;
            auto* content = new QWidget;
            content->setFixedWidth(400);
            content->setMinimumHeight(100);
            auto* column = new QVBoxLayout(content);
            auto* question = new QLabel(translate(*eng, QStringLiteral("This file exists, skip or overwrite this file?")));
            QFont bold = question->font();
            bold.setBold(true);
            question->setFont(bold);
            question->setWordWrap(true);
            column->addWidget(question);
            column->addSpacing(5);
            auto* shownPath = plainLabel(path);
            shownPath->setWordWrap(true);
            column->addWidget(shownPath);
            // The hint appears when the caller has found the two files to be the same, to help
            // choose between skipping and overwriting.
            if (identical) {
                column->addSpacing(12);
                column->addWidget(new QLabel(translate(*eng, QStringLiteral("identical_file_tip"))));
            }
            QCheckBox* all = denseCheckBox(env, QStringLiteral("Do this for all conflicts"), false);
            all->setObjectName(QStringLiteral("rememberAll"));
            // Written at each toggle, not on OK, so the caller finds the flag set even if the
            // dialog was then canceled and has to read it together with the answer. The shared
            // pointer keeps it alive for as long as the dialog may write to it.
            QObject::connect(all, &QCheckBox::toggled, [remember](bool on) { *remember = on; });
            column->addWidget(all);
            CustomAlertDialog::Options o;
            o.title = dialogTitle(env, QStringLiteral("Overwrite"), QStringLiteral(":/assets/warning.svg"), QStringLiteral("red"));
            o.content = content;
            o.actions = {labelledButton(env, QStringLiteral("Cancel"), [close] { close(QVariant(0)); }, true),
                         labelledButton(env, QStringLiteral("Skip"), [close] { close(QVariant(1)); }, true),
                         labelledButton(env, QStringLiteral("OK"), [close] { close(QVariant(2)); })};
            // Submitting and canceling the dialog as a whole send the same numbers as the OK and
            // Cancel buttons; choiceOf() relies on these values.
            o.onSubmit = [close] { close(QVariant(2)); };
            o.onCancel = [close] { close(QVariant(0)); };
            return new CustomAlertDialog(std::move(o));
        });
    return choiceOf(engine_, shown);
}

// Has no Skip, so none can only come from a dialog that ended without an answer.
QFuture<std::optional<bool>> FileManagerPage::askRemove(const QString& title, const QString& content,
                                                        bool showRemember, std::shared_ptr<bool> remember)
{
    engine::Engine* eng = &engine_;
    return choiceOf(engine_, session_->dialogManager().show(
        [eng, title, content, showRemember, remember](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            engine::Engine& env = *eng;
            auto* body = new QWidget;
            body->setFixedWidth(400);
            body->setMinimumHeight(100);
            auto* column = new QVBoxLayout(body);
            auto* text = plainLabel(content);
            text->setObjectName(QStringLiteral("removeContent"));
            text->setWordWrap(true);
            column->addWidget(text);
            auto* warning = new QLabel(translate(*eng, QStringLiteral("This is irreversible!")));
            warning->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
            column->addWidget(warning);
            // remember is read and written in this branch alone; a caller that does not show the
            // box needs no flag.
            if (showRemember) {
                // Starts from the caller's flag, unlike the overwrite dialog, whose box starts
                // unticked.
                QCheckBox* all = denseCheckBox(env, QStringLiteral("Do this for all conflicts"), *remember);
                all->setObjectName(QStringLiteral("rememberAll"));
                QObject::connect(all, &QCheckBox::toggled, [remember](bool on) { *remember = on; });
                column->addWidget(all);
            }
            // The header carries its own counter: translated before it was joined.
            const qsizetype paren = title.indexOf(QStringLiteral(" ("));
            // Only the part before " (" is looked up: "Delete (1/3)" translates "Delete" and puts
            // " (1/3)" back unchanged. The whole text would find no translation, as the numbers
            // vary.
            const QString shown = paren < 0 ? translate(*eng, title) : translate(*eng, title.left(paren)) + title.mid(paren);
            CustomAlertDialog::Options o;
            o.title = dialogTitle(env, shown, QStringLiteral(":/assets/warning.svg"), QStringLiteral("red"));
            o.title->setObjectName(QStringLiteral("removeTitle"));
            o.content = body;
            o.actions = {labelledButton(env, QStringLiteral("Cancel"), [close] { close(QVariant(0)); }, true),
                         labelledButton(env, QStringLiteral("OK"), [close] { close(QVariant(2)); })};
            o.onSubmit = [close] { close(QVariant(2)); };
            o.onCancel = [close] { close(QVariant(0)); };
            return new CustomAlertDialog(std::move(o));
        }));
}

void FileManagerPage::showWaiting(bool shown)
{
    if (shown) {
        // Shown as given, as the core's own word.
        waitingTag_ =
            showLoading(&engine_, session_->dialogManager(), QStringLiteral("Waiting"));
    } else if (!waitingTag_.isEmpty()) {
        // The tag takes down this one dialog and leaves others alone, such as a question that has
        // opened in the meantime.
        session_->dialogManager().dismissByTag(waitingTag_);
        // Emptied so that hiding a second time does nothing.
        waitingTag_.clear();
    }
}

void FileManagerPage::showError(const QString& text)
{
    // A passing notice over the page that waits for no answer, so the model can go on at once.
    toastOver(engine_, this, text);
}

namespace {

// What a name dialog shows; the object names let tests and styles find its parts.
struct NameDialog {
    // Untranslated; none for a dialog without a title row.
    QString title;
    // Used only together with a title.
    QString titleIcon;
    // Shown as given, so the caller translates it before a file name is joined to it.
    QString label;
    // What the field holds at first; empty when there is no name to start from.
    QString initial;
    QString fieldName;
    QString errorName;
    // An empty name keeps the dialog open, without an error.
    bool emptyStays = false;
};

// One text field with an error line under it; the dialog stays open while
// `check` answers an error, and closes with the name on OK or Enter.
QFuture<std::optional<QString>> askName(engine::Engine* eng, OverlayDialogManager& dialogs, NameDialog d,
                                        std::function<QString(const QString&)> check)
{
    // The dialog gets its own copies of d and check, since it stays open after this function has
    // returned.
    QFuture<QVariant> shown = dialogs.show(
        [eng, d, check](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            engine::Engine& env = *eng;
            auto* body = new QWidget;
            body->setMaximumWidth(500);
            auto* column = new QVBoxLayout(body);
            // The label carries a file name: shown as it came.
            column->addWidget(plainLabel(d.label));
            auto* field = new QLineEdit(d.initial);
            field->setObjectName(d.fieldName);
            column->addWidget(field);
            auto* error = plainLabel(QString());
            error->setObjectName(d.errorName);
            error->setStyleSheet(QStringLiteral("color: red;"));
            column->addWidget(error);
            // textEdited comes from the user's typing and not from setText(), so the complaint
            // about the last attempt goes with the first changed letter.
            QObject::connect(field, &QLineEdit::textEdited, error, [error] { error->clear(); });
            // One action for the OK button and for Enter, so neither can get round the check.
            auto submit = [eng, field, error, check, close, emptyStays = d.emptyStays] {
                // Blanks at both ends are dropped before the check, and the trimmed text is also
                // what the caller gets: " a " is checked and returned as "a".
                const QString text = field->text().trimmed();
                // Without emptyStays an empty name goes to the check like any other, which decides
                // whether it is an error.
                if (text.isEmpty() && emptyStays) {
                    return;
                }
                // An empty answer means the name will do. Anything else is an untranslated message
                // that is shown under the field, and the dialog stays open for another try.
                const QString problem = check(text);
                if (!problem.isEmpty()) {
                    error->setText(translate(*eng, problem));
                    return;
                }
                // Always a valid value, even for an empty text; Cancel sends an invalid one, and
                // nameOf() tells the two apart by that.
                close(QVariant(text));
            };
            CustomAlertDialog::Options o;
            if (!d.title.isEmpty()) {
                o.title = dialogTitle(env, d.title, d.titleIcon);
            }
            o.content = body;
            o.actions = {labelledButton(env, QStringLiteral("Cancel"), [close] { close(QVariant()); }, true),
                         labelledButton(env, QStringLiteral("OK"), submit)};
            o.onSubmit = submit;
            o.onCancel = [close] { close(QVariant()); };
            // Put off until the event loop runs again, when the dialog has been built around the
            // field. With the field as its context the call is dropped if the field has gone by
            // then.
            QTimer::singleShot(0, field, [field] { field->setFocus(); });
            return new CustomAlertDialog(std::move(o));
        });
    return nameOf(*eng, shown);
}

} // namespace

QFuture<std::optional<QString>> FileManagerPage::askRename(const QString& name,
                                                           std::function<QString(const QString&)> check)
{
    // No title is set, so the dialog has no header and the label names the file. emptyStays is
    // left false: a cleared field is put to the check.
    NameDialog d;
    d.label = translate(engine_, QStringLiteral("Rename")) + QLatin1Char(' ') + name;
    d.initial = name;
    d.fieldName = QStringLiteral("renameField");
    d.errorName = QStringLiteral("renameError");
    return askName(&engine_, session_->dialogManager(), d, std::move(check));
}

QFuture<std::optional<QString>> FileManagerPage::askNewFolderName(std::function<QString(const QString&)> check)
{
    NameDialog d;
    d.title = QStringLiteral("Create Folder");
    d.titleIcon = QStringLiteral(":/assets/folder_new.svg");
    d.label = translate(engine_, QStringLiteral("Please enter the folder name"));
    d.fieldName = QStringLiteral("folderNameField");
    d.errorName = QStringLiteral("folderNameError");
    // The field starts empty here, so pressing Enter at once is simply ignored instead of being
    // answered with an error.
    d.emptyStays = true;
    return askName(&engine_, session_->dialogManager(), d, std::move(check));
}

} // namespace app
