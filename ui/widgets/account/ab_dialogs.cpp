/*
 * Builds the modal address-book dialogs and carries their answers to the model. A public function
 * copies what it needs, then gives the dialog manager a builder that lays out the widgets and
 * returns the dialog. A typical OK handler checks the input, shows the busy bar, starts the change
 * and ends by calling close. Handlers run after the opening function has returned, so they capture
 * by value: the engine is held in a QPointer, and choices that change while the dialog is open,
 * such as picked tags or the picked book, live behind shared pointers.
 */
#include "widgets/account/ab_dialogs.h"

#include "widgets/base/plain_text.h"
#include "services/theme/my_theme.h"
#include "widgets/account/address_book_tag.h"
#include "widgets/base/color_picker.h"
#include "widgets/settings/rule_chips.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/dialog/dialog_fields.h"
#include "widgets/dialog/dialog_parts.h"
#include "widgets/dialog/overlay_layer.h"
#include "widgets/peers/peer_card.h"
#include "engine/engine.h"
#include "models/base/log_categories.h"
#include "models/account/ab_model.h"
#include "models/account/ab_page_logic.h"
#include "models/session/ffi.h"
#include "models/shell/connect_logic.h"
#include "models/shell/overlay_dialog_manager.h"
#include "models/shell/theme.h"
#include "models/shell/translation.h"
#include "models/base/future_coroutine.h"

#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace app {
namespace {

constexpr auto kAbBlue = "#0071FF";

// Handlers call this again at the moment of use, after testing their engine pointer, instead of
// capturing the model reference.
AbModel& abOf(engine::Engine& engine)
{
    return engine.registry().get<FFI>().abModel();
}

void toast(engine::Engine& engine, QWidget* anchor, const QString& text, bool error)
{
    // The anchor may be a QPointer that was cleared while a request ran; it then arrives as null,
    // and a null window is passed on instead of being dereferenced.
    ToastOptions options;
    options.error = error;
    showToast(anchor ? anchor->window() : nullptr, text,
              engine.registry().get<Theme>().effectiveThemeMode() == ThemeMode::dark, options);
}

// A chip per tag of the current book, selected while in `chosen`; a tap
// adds or removes the tag.
QWidget* tagChips(engine::Engine& engine, const QStringList& tags, std::shared_ptr<QStringList> chosen)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("tagChips"));
    auto* flow = new FlowLayout(box, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    AbModel& ab = abOf(engine);
    for (const QString& tag : tags) {
        AddressBookTag::Options o;
        o.name = tag;
        o.label = tag;
        o.color = QColor::fromRgba(ab.currentAbTagColor(tag));
        // A function rather than a stored flag, so a chip reads the current list when it repaints
        // after a tap. The shared pointer keeps the list alive for the chips and for the OK
        // handler that submits it.
        o.selected = [chosen, tag] { return chosen->contains(tag); };
        o.onTap = [chosen, tag] {
            // removeOne returns false when the tag is absent, so one call both tests and removes.
            // With a and b chosen, tapping a leaves b; tapping a again gives b, a, so the list is
            // in tap order, not book order.
            if (!chosen->removeOne(tag)) {
                chosen->append(tag);
            }
        };
        o.maxWidth = 440;
        flow->addWidget(new AddressBookTag(o));
    }
    return box;
}

// The amber note that a shared book's content is visible to its members.
QWidget* shareWarning(engine::Engine& engine)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("shareWarning"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* icon = new QLabel;
    icon->setPixmap(tintedPicture(QStringLiteral(":/assets/info.svg"), QColor(0xFF, 0xA0, 0x00), 16).pixmap(16, 16));
    // Top alignment keeps the icon beside the first line when the text wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    auto* text = plainLabel(translate(engine, QStringLiteral("share_warning_tip")));
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    return row;
}

QLabel* heading(const QString& text)
{
    auto* label = plainLabel(text);
    return label;
}

// An ID field that groups the digits as they are typed.
void formatIdAsTyped(QLineEdit* editor)
{
    // The text as the previous edit left it. The signal delivers only the new text while the
    // formatter compares before and after, so the old one is remembered here, shared with the
    // handler because that outlives this function. It starts empty, which suits an editor that is
    // empty when this is called.
    auto last = std::make_shared<QString>();
    // textEdited fires for the user's edits but not for setText, so writing the formatted text
    // back below does not run this handler again.
    QObject::connect(editor, &QLineEdit::textEdited, editor, [editor, last](const QString& text) {
        // The earlier cursor position is not tracked; both ends of the old selection are put at
        // the end of the old text.
        const TextEditingValue before{*last, static_cast<int>(last->size()), static_cast<int>(last->size())};
        const TextEditingValue typed{text, editor->cursorPosition(), editor->cursorPosition()};
        const TextEditingValue formatted = IDTextInputFormatter::formatEditUpdate(before, typed);
        // The text is written back only when it differs, because setText moves the cursor to the
        // end and clears the undo history.
        if (formatted.text != text) {
            editor->setText(formatted.text);
            // Must follow setText, which has just moved the cursor. The clamp keeps the
            // formatter's position within the new text.
            editor->setCursorPosition(std::clamp(formatted.selectionExtent, 0, static_cast<int>(formatted.text.size())));
        }
        *last = editor->text();
    });
}

// The peers as the server takes them: their JSON form without secrets.
QList<QJsonObject> peersForAdding(const PeerList& peers)
{
    QList<QJsonObject> out;
    for (const PeerPtr& p : peers) {
        // The keys are removed from a JSON copy, so the caller's peers keep their password and
        // hash. Removing a key that is absent does nothing.
        QJsonObject json = toObject(toJson(*p));
        json.remove(QStringLiteral("password"));
        json.remove(QStringLiteral("hash"));
        out.append(json);
    }
    return out;
}

// Adds the peers to `name`: "Successful", or the model's error as a red toast.
// Owned by the window's engine; the toast goes to the anchor while it is there.
QFuture<bool> addPeersTo(engine::Engine& engine, QPointer<QWidget> anchor, PeerList peers, QString name)
{
    // Empty means success. An error the model returns and a standard exception it throws both end
    // up here, so callers get false for either and need not show the message themselves. The
    // parameters other than the engine are taken by value because they must survive the suspension
    // at co_await.
    std::optional<QString> error;
    try {
        error = co_await abOf(engine).addPeersTo(peersForAdding(peers), name);
    } catch (const std::exception& e) {
        error = coro::errorText(e);
    }
    // Runs after the wait, so the anchor may be gone by now. The toast comes before co_return,
    // hence before a caller's result handler can close the dialog that holds the anchor.
    toast(engine, anchor, error ? *error : translate(engine, QStringLiteral("Successful")), error.has_value());
    co_return !error.has_value();
}

} // namespace

void abAddTag(engine::Engine& engine)
{
    QPointer<engine::Engine> e(&engine);
    globalDialogManager(engine).show([e](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(heading(translate(eng, QStringLiteral("whitelist_sep"))));
        auto* field = new QPlainTextEdit;
        field->setObjectName(QStringLiteral("tags"));
        // Tab moves on to the next widget instead of inserting a tab character into the names.
        field->setTabChangesFocus(true);
        field->setFixedHeight(80);
        column->addWidget(field);
        // The field is not yet part of a dialog while the builder runs, so focus waits for the
        // next turn of the event loop. With the field as context, the call is dropped if the field
        // is destroyed first.
        QTimer::singleShot(0, field, [field] { field->setFocus(); });
        QProgressBar* progress = busyBar();
        column->addWidget(progress);
        auto cancel = [close] { close(QVariant()); };
        auto ok = [e, field, progress, close] {
            if (!e) {
                return;
            }
            progress->show();
            const QString text = field->toPlainText().trimmed();
            // Blank input, including spaces or line breaks alone, counts as nothing to add and
            // closes the dialog like Cancel.
            if (text.isEmpty()) {
                close(QVariant());
                return;
            }
            const QStringList names = splitAbTagNames(text);
            // One forbidden name stops the whole list before any tag is added. The dialog stays
            // open with the text intact, so the user can correct it, and the busy bar shown above
            // has to be hidden again.
            if (const auto forbidden = forbiddenAbTagName(names, translate(*e, kUntagged))) {
                toast(*e, field, translate(*e, QStringLiteral("Tag name cannot be")) + QStringLiteral(" \"") +
                                     *forbidden + QLatin1Char('"'),
                      true);
                progress->hide();
                return;
            }
            // The dialog closes right after the call and does not wait for the tags to be added.
            abOf(*e).addTags(names);
            close(QVariant());
        };
        return twoButtonDialog(eng, dialogTitle(eng, QStringLiteral("Add Tag")), content, QStringLiteral("Cancel"),
                               cancel, QStringLiteral("OK"), ok);
    });
}

void addIdToCurrentAb(engine::Engine& engine)
{
    AbModel& ab = abOf(engine);
    if (ab.isCurrentAbFull()) {
        return;
    }
    QPointer<engine::Engine> e(&engine);
    // Read before the dialog opens and captured as values, so the builder needs no reference into
    // the model to choose its rows and chips.
    const bool shared = !ab.current().isPersonal();
    const QStringList tags = ab.current().tags();
    globalDialogManager(engine).show([e, shared, tags](std::function<void()>,
                                                    std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* grid = new QGridLayout;
        grid->setColumnMinimumWidth(0, 100);
        grid->setColumnMinimumWidth(1, 200);
        grid->setColumnStretch(1, 1);
        auto* idLabel = new QLabel(QStringLiteral("<span style=\"color:#E53935\">*</span>ID"));
        // The red asterisk is markup, so the format is set explicitly. The label is a fixed
        // literal with no user text in it.
        idLabel->setTextFormat(Qt::RichText);
        auto* idEditor = new QLineEdit;
        idEditor->setObjectName(QStringLiteral("id"));
        // Attached while the editor is still empty, which is the state the formatter's remembered
        // text starts from.
        formatIdAsTyped(idEditor);
        DialogTextField::Options idOptions;
        idOptions.autoFocus = true;
        auto* idField = new DialogTextField(idOptions, idEditor);
        grid->addWidget(idLabel, 0, 0, Qt::AlignTop);
        grid->addWidget(idField, 0, 1);
        auto* alias = new QLineEdit;
        alias->setObjectName(QStringLiteral("alias"));
        grid->addWidget(heading(translate(eng, QStringLiteral("Alias"))), 1, 0);
        grid->addWidget(alias, 1, 1);
        // Stays null for a personal book, which has no password row; the OK handler tests the
        // pointer before reading it.
        QLineEdit* password = nullptr;
        if (shared) {
            password = new QLineEdit;
            password->setObjectName(QStringLiteral("password"));
            grid->addWidget(heading(translate(eng, QStringLiteral("Password"))), 2, 0);
            grid->addWidget(new PasswordWidget(&eng, password, false), 2, 1);
        }
        column->addLayout(grid);
        // Starts empty and is created even when the book has no tags and no chips are shown, so
        // the OK handler can dereference it without a test.
        auto chosen = std::make_shared<QStringList>();
        if (!tags.isEmpty()) {
            column->addWidget(heading(translate(eng, QStringLiteral("Tags"))));
            column->addWidget(tagChips(eng, tags, chosen));
        }
        if (shared) {
            column->addWidget(shareWarning(eng));
        }
        QProgressBar* progress = busyBar();
        column->addWidget(progress);
        // Qt clears this pointer when the content widget is destroyed, so alive.data() gives null
        // then and not a dangling address.
        QPointer<QWidget> alive(content);
        auto cancel = [close] { close(QVariant()); };
        auto ok = [e, idEditor, idField, alias, password, chosen, progress, close, alive] {
            if (!e) {
                return;
            }
            progress->show();
            // Removes the message of an earlier attempt, so an old error does not stand beside the
            // new request.
            idField->setErrorText(std::nullopt);
            // The editor shows the ID with its digits grouped, so it goes through trimID before
            // being compared and sent.
            const QString id = trimID(idEditor->text());
            if (id.isEmpty()) {
                close(QVariant());
                return;
            }
            AbModel& model = abOf(*e);
            // A duplicate in the current book is caught before a request is made. The dialog stays
            // open with the error at the ID field.
            if (model.idContainByCurrent(id)) {
                progress->hide();
                idField->setErrorText(translate(*e, QStringLiteral("ID already exists")));
                return;
            }
            // For a personal book an empty password is passed on.
            const QString secret = password ? password->text() : QString();
            // Shared by both outcomes of the request, with the empty string standing for success.
            // An error leaves the dialog open with what was typed, so the user can change it and
            // press OK again.
            const auto answer = [idField, progress, close](const QString& error) {
                if (error.isEmpty()) {
                    close(QVariant());
                    return;
                }
                progress->hide();
                idField->setErrorText(error);
            };
            // The model reports failure in two ways, an error value or a failed future, and both
            // lead to answer. No value becomes an empty string through value_or and closes the
            // dialog; a value such as "full" is shown at the ID field.
            coro::onResult(
                alive.data(), model.addIdToCurrent(id, alias->text().trimmed(), secret, *chosen),
                [answer](const std::optional<QString>& error) { answer(error.value_or(QString())); }, answer);
        };
        return twoButtonDialog(eng, dialogTitle(eng, QStringLiteral("Add ID")), content, QStringLiteral("Cancel"),
                               cancel, QStringLiteral("OK"), ok);
    });
}

void editAbTagDialog(engine::Engine& engine, const QStringList& initialTags,
                     std::function<QFuture<void>(QStringList)> submit)
{
    QPointer<engine::Engine> e(&engine);
    const QStringList tags = abOf(engine).current().tags();
    globalDialogManager(engine).show([e, tags, initialTags, submit](std::function<void()>,
                                                                 std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        // A copy, so taps followed by Cancel leave the caller's list alone. A tag in initialTags
        // that the current book does not list gets no chip, so it cannot be tapped off and is
        // submitted along with the rest.
        auto chosen = std::make_shared<QStringList>(initialTags);
        column->addWidget(tagChips(eng, tags, chosen));
        QProgressBar* progress = busyBar();
        column->addWidget(progress);
        QPointer<QWidget> alive(content);
        auto cancel = [close] { close(QVariant()); };
        // Does not touch the engine, so unlike the other OK handlers it has no engine test. A
        // missing submit is replaced by a ready future, which lets both cases close through the
        // same result handlers.
        auto ok = [chosen, submit, progress, close, alive] {
            progress->show();
            // Closes whatever the outcome: the model reports its own failures.
            coro::onResult(
                alive.data(), submit ? submit(*chosen) : coro::ready(), [close] { close(QVariant()); },
                [close](const QString&) { close(QVariant()); });
        };
        return twoButtonDialog(eng, dialogTitle(eng, QStringLiteral("Edit Tag")), content, QStringLiteral("Cancel"),
                               cancel, QStringLiteral("OK"), ok);
    });
}

QFuture<bool> addPeersToAbDialog(engine::Engine& engine, QWidget* anchor, const PeerList& peers, bool abTabShown)
{
    AbModel& ab = abOf(engine);
    // Both conditions are needed: a single book that is not personal still goes through the
    // writable list below.
    if (ab.books().size() == 1 && ab.current().isPersonal()) {
        return addPeersTo(engine, anchor, peers, ab.currentBookName());
    }
    QStringList names = ab.addressBooksCanWrite();
    // With writable books A and B and A current, abTabShown leaves only B, which becomes the
    // preselection. Without it both stay and A is preselected.
    if (abTabShown) {
        names.removeAll(ab.currentBookName());
    }
    // Also guards names.first() below, which needs a list with at least one entry.
    if (names.isEmpty()) {
        qCDebug(lcAccount) << "no address book to add peers to, should not happen";
        return QtFuture::makeReadyFuture(false);
    }
    // Holds the untranslated name of the picked book. It is shared because the combo box handler
    // writes it and the OK handler reads it later.
    auto chosen = std::make_shared<QString>(names.contains(ab.currentBookName()) ? ab.currentBookName() : names.first());
    QPointer<engine::Engine> e(&engine);
    // Answered by OK or Cancel; a dialog closed otherwise drops the answer, and the future is canceled.
    return coro::fromCallback<bool>(&engine, [&](auto resolve, auto) {
        // The outer lambda captures by reference, so the builder takes its own copies, peers
        // included: its handlers run after this function has returned.
        globalDialogManager(engine).show([e, names, chosen, peers, resolve](
                                          std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
            engine::Engine& eng = *e;
            AbModel& model = abOf(eng);
            auto* content = new QWidget;
            auto* column = new QVBoxLayout(content);
            column->setContentsMargins(0, 0, 0, 0);
            auto* books = new QComboBox;
            books->setObjectName(QStringLiteral("books"));
            // Editable so that typing can search the list. NoInsert keeps Enter from adding the
            // typed text as a new entry.
            books->setEditable(true);
            books->setInsertPolicy(QComboBox::NoInsert);
            for (const QString& name : names) {
                // The user sees the translated name, while the item data carries the real one that
                // the model is asked for.
                books->addItem(model.translatedName(name), name);
            }
            // Matches the typed text anywhere in a name, so "ork" finds "Work", and offers the
            // matches in a popup instead of completing inline.
            books->completer()->setFilterMode(Qt::MatchContains);
            books->completer()->setCompletionMode(QCompleter::PopupCompletion);
            // Setting the index in code does not emit activated, so this relies on chosen already
            // holding the same book.
            books->setCurrentIndex(static_cast<int>(names.indexOf(*chosen)));
            QObject::connect(books, &QComboBox::activated, books, [books, chosen](int index) {
                *chosen = books->itemData(index).toString();
            });
            column->addWidget(books);
            QProgressBar* progress = busyBar();
            column->addWidget(progress);
            QPointer<QWidget> alive(content);
            const auto settle = resolve;
            // The answer is given before close, because closing a dialog that has not answered
            // cancels the future.
            auto cancel = [close, settle] {
                settle(false);
                close(QVariant());
            };
            auto ok = [e, books, chosen, peers, progress, close, alive, settle] {
                if (!e) {
                    return;
                }
                const QString typed = books->currentText();
                // Typing changes the visible text but not chosen. If "Work" was picked and the
                // text now reads "Wor", the two differ, and OK is refused with a toast instead of
                // adding the peers to a book the user no longer sees named.
                if (typed != abOf(*e).translatedName(*chosen)) {
                    toast(*e, books, translate(*e, QStringLiteral("illegal address book name: ")) + typed, true);
                    return;
                }
                progress->show();
                // addPeersTo shows its own toast for success or error, so the handlers below only
                // deal with the dialog and the future.
                coro::onResult(
                    alive.data(), addPeersTo(*e, books, peers, *chosen),
                    [progress, close, settle](bool added) {
                        // After a failed attempt the dialog stays open and the future stays
                        // unanswered, so the user can pick another book or retry; Cancel then
                        // answers false.
                        progress->hide();
                        if (added) {
                            settle(true);
                            close(QVariant());
                        }
                    },
                    [progress](const QString&) { progress->hide(); });
            };
            auto* title = dialogTitle(eng, QStringLiteral("Add to address book"), QStringLiteral(":/assets/peer_ab.svg"),
                                      QLatin1String(kAbBlue));
            return twoButtonDialog(eng, title, content, QStringLiteral("Cancel"), cancel, QStringLiteral("OK"), ok);
        });
    });
}

void setSharedAbPasswordDialog(engine::Engine& engine, const QString& bookName, const Peer& peer)
{
    QPointer<engine::Engine> e(&engine);
    // Decides the title and whether a Remove button is offered. The password itself is not carried
    // into the dialog.
    const bool hasPassword = !peer.password.isEmpty();
    const bool shared = !abOf(engine).current().isPersonal();
    // Only the ID is copied, since the peer is a reference that may not outlive this call.
    const QString id = peer.id;
    globalDialogManager(engine).show([e, bookName, id, hasPassword, shared](std::function<void()>,
                                                                         std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* password = new QLineEdit;
        password->setObjectName(QStringLiteral("password"));
        column->addWidget(new PasswordWidget(&eng, password, true));
        if (shared) {
            column->addWidget(shareWarning(eng));
        }
        QProgressBar* progress = busyBar();
        column->addWidget(progress);
        QPointer<QWidget> alive(content);
        // Serves both setting and removing: an empty value is what the Remove button sends. That
        // is why the OK paths below test for empty text before calling it.
        const auto set = [e, bookName, id, progress, close, alive](const QString& value) {
            if (!e) {
                return;
            }
            progress->show();
            // Closes the dialog whether or not the password changed; only a change gets a toast
            // from here. The toast is shown before close, while its anchor still exists.
            const auto answer = [e, alive, progress, close](bool changed) {
                progress->hide();
                if (e && changed) {
                    toast(*e, alive, translate(*e, QStringLiteral("Successful")), false);
                }
                close(QVariant());
            };
            coro::onResult(alive.data(), abOf(*e).changeSharedPassword(bookName, id, value), answer,
                           [answer](const QString&) { answer(false); });
        };
        auto cancel = [close] { close(QVariant()); };
        QPushButton* okButton = labelledButton(eng, QStringLiteral("OK"), [password, set] {
            if (!password->text().isEmpty()) {
                set(password->text());
            }
        });
        // textChanged is silent until the text first changes, so the disabled state of an empty
        // field is set by hand.
        okButton->setEnabled(false);
        QObject::connect(password, &QLineEdit::textChanged, okButton,
                         [okButton](const QString& text) { okButton->setEnabled(!text.isEmpty()); });
        // Assembled directly because there can be three buttons: Cancel, Remove when a password
        // exists, and OK.
        CustomAlertDialog::Options o;
        o.title = dialogTitle(eng, hasPassword ? QStringLiteral("Change Password") : QStringLiteral("Set shared password"),
                              QStringLiteral(":/assets/key.svg"), QLatin1String(kAbBlue));
        o.content = content;
        o.actions.append(labelledButton(eng, QStringLiteral("Cancel"), cancel, true));
        if (hasPassword) {
            QPushButton* remove = labelledButton(eng, QStringLiteral("Remove"), [set] { set(QString()); });
            remove->setIcon(QIcon(tintedAsset(QStringLiteral("delete.svg"), 16, Qt::white)));
            remove->setStyleSheet(QStringLiteral("QPushButton { background: #E53935; color: white; }"));
            o.actions.append(remove);
        }
        o.actions.append(okButton);
        // Submitting the dialog does not go through the OK button, so its disabled state gives no
        // protection here and the empty test is repeated.
        o.onSubmit = [password, set] {
            if (!password->text().isEmpty()) {
                set(password->text());
            }
        };
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
    });
}

void existInDialog(engine::Engine& engine, const QString& books)
{
    QPointer<engine::Engine> e(&engine);
    globalDialogManager(engine).show([e, books](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* text = new QLabel(books);
        text->setObjectName(QStringLiteral("existIn"));
        showPlain(text);
        text->setWordWrap(true);
        // There is nothing to decide, so the button, submit and cancel share one handler.
        auto done = [close] { close(QVariant()); };
        CustomAlertDialog::Options o;
        o.title = dialogTitle(eng, QStringLiteral("Exist in"));
        o.content = text;
        o.actions = {labelledButton(eng, QStringLiteral("OK"), done)};
        o.onSubmit = done;
        o.onCancel = done;
        return new CustomAlertDialog(std::move(o));
    });
}

void tagColorPicker(engine::Engine& engine, const QColor& current, std::function<void(QColor)> onOk)
{
    QPointer<engine::Engine> e(&engine);
    globalDialogManager(engine).show([e, current, onOk](std::function<void()>,
                                                     std::function<void(QVariant)> close) -> QObject* {
        engine::Engine& eng = *e;
        auto* picker = new ColorPicker(current, translate(eng, QStringLiteral("Primary Color")),
                                       translate(eng, QStringLiteral("HSV Color")));
        auto cancel = [close] { close(QVariant()); };
        auto ok = [picker, onOk, close] {
            // The colour is read before close, since the picker belongs to the dialog being
            // closed. The callback runs last and works on the copy.
            const QColor chosen = picker->color();
            close(QVariant());
            if (onOk) {
                onOk(chosen);
            }
        };
        return twoButtonDialog(eng, nullptr, picker, QStringLiteral("Cancel"), cancel, QStringLiteral("OK"), ok);
    });
}

} // namespace app
