/*
 * Builds the message boxes of a window and the actions behind their buttons. For a session's box,
 * msgBox lets msgBoxLayout choose the buttons and key bindings, turns each button into a widget
 * with its closure, and hands the manager a builder that assembles the dialog. The body comes from
 * msgboxContent, which puts a tinted picture beside a title and the text, and createDialogContent
 * makes the links in that text clickable. Links from the text and from the JumpLink button both
 * end in openWebLink. The closures hold the manager weakly, so a press after it is gone dismisses
 * nothing.
 */
#include "widgets/dialog/msgbox.h"

#include "services/theme/my_theme.h"
#include "widgets/dialog/custom_alert_dialog.h"
#include "widgets/base/plain_text.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "engine/method_channel.h"
#include "models/shell/desktop_tab_controller.h"
#include "models/shell/msgbox_rules.h"
#include "models/shell/translation.h"
#include "models/shell/window_role.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace app {
namespace {

// The box's mark: one of our pictures, drawn in the type's colour.
QString iconPicture(MsgBoxIcon icon)
{
    switch (icon) {
    case MsgBoxIcon::cancel:
        return QStringLiteral(":/assets/cancel.svg");
    case MsgBoxIcon::checkMark:
        return QStringLiteral(":/assets/done.svg");
    case MsgBoxIcon::hourglass:
        return QStringLiteral(":/assets/hourglass.svg");
    case MsgBoxIcon::adminShield:
        return QStringLiteral(":/assets/shield.svg");
    case MsgBoxIcon::info:
        return QStringLiteral(":/assets/info.svg");
    case MsgBoxIcon::none:
        break;
    }
    return {};
}

// Wrapping text that asks for the width of its longest line: Qt's wrapped
// label guesses a narrow width and breaks a short text in two. The box's
// content width still bounds it, and it wraps only there.
class NaturalWidthLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Measures the text in a separate document and asks for its unwrapped width, rounded up. With
    // no margins, an ideal width of 120.3 gives 121 and, with the spare pixel, 122; the height is
    // then taken for that same width.
    QSize sizeHint() const override
    {
        QTextDocument document;
        document.setDefaultFont(font());
        // A QTextDocument has a margin of its own by default, which would be added to the label's
        // margins counted below.
        document.setDocumentMargin(0);
        // The text must be read the way the label shows it: rich text measured as plain would
        // count the tags as visible characters.
        if (textFormat() == Qt::RichText) {
            document.setHtml(text());
        } else {
            document.setPlainText(text());
        }
        const QMargins m = contentsMargins();
        // A pixel to spare: the label lays its text out again and must not
        // find the last word a fraction too wide.
        const int width = int(std::ceil(document.idealWidth())) + m.left() + m.right() + 2 * margin() + 1;
        return {width, heightForWidth(width)};
    }
};

} // namespace

// The check sits here, not in the callers, so that every link passes it whichever control it came
// from.
void openWebLink(engine::Engine& engine, const QString& link)
{
    if (!isOpenableWebLink(link)) {
        return;
    }
    engine::MethodChannel(engine.messenger(), engine::channels::urlLauncher())
        .invokeMethod(QStringLiteral("launch"), QVariantMap{{QStringLiteral("url"), link}});
}

// An empty id is passed on as it is, and closeBy then picks the tab. Without a tab controller in
// the registry nothing happens.
void closeConnection(engine::Engine& engine, const std::optional<QString>& id)
{
    const auto tabs = engine.registry().find<DesktopTabController>();
    if (tabs) {
        tabs->closeBy(id);
    }
}

// Builds the markup span by span while noting whether there is a link at all. Only then is the
// markup used; a text without links is shown from its original string.
QWidget* createDialogContent(const QString& text, std::function<void(const QString&)> open)
{
    const auto spans = splitDialogText(text);
    auto* label = new NaturalWidthLabel;
    label->setObjectName(QStringLiteral("dialogContent"));
    label->setWordWrap(true);
    setTextPixelSize(label, 15);
    bool hasLink = false;
    QString html;
    for (const TextSpan& span : spans) {
        if (span.isLink) {
            hasLink = true;
            // Both values go into one arg() call, which fills the two places at once. Chained
            // calls would search the inserted link too and take a "%1" or "%2" inside it for a
            // place to fill. Escaping keeps quotes and angle brackets in the text from ending the
            // attribute or starting a tag.
            html += QStringLiteral("<a style=\"color:#2196F3;text-decoration:underline\" href=\"%1\">%2</a>")
                        .arg(span.target.toHtmlEscaped(), span.text.toHtmlEscaped());
        } else {
            // Escape first, then break the lines: the other way round the inserted <br> would be
            // escaped and shown as text.
            html += span.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        }
    }
    if (hasLink) {
        // The format has to be set explicitly, because NaturalWidthLabel::sizeHint compares it
        // with Qt::RichText and measures anything else as plain text.
        label->setTextFormat(Qt::RichText);
        // pre-wrap keeps the text's own runs of blanks.
        label->setText(QStringLiteral("<span style=\"white-space:pre-wrap\">") + html + QStringLiteral("</span>"));
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // QLabel emits linkActivated only while it doesn't open links itself, so turning this on
        // would bypass `open`.
        label->setOpenExternalLinks(false);
        QObject::connect(label, &QLabel::linkActivated, label, [open](const QString& target) {
            if (open) {
                open(target);
            }
        });
    } else {
        showPlain(label);
        label->setText(text);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    return label;
}

// Works without an engine as well: title and text then stay untranslated, and a click on a link
// does nothing.
QWidget* msgboxContent(engine::Engine* engine, const QString& type, const QString& title, const QString& text)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    const MsgBoxIcon icon = msgboxIcon(type);
    // Without an icon no label is added, so the text column gets the whole row.
    if (icon != MsgBoxIcon::none) {
        const QColor color = QColor::fromRgba(msgboxColor(type));
        auto* iconLabel = new QLabel;
        iconLabel->setObjectName(QStringLiteral("msgboxIcon"));
        iconLabel->setFixedSize(50, 50);
        iconLabel->setAlignment(Qt::AlignCenter);
        // A picture of 36 centred in the fixed 50 leaves 7 on each side.
        iconLabel->setPixmap(tintedPicture(iconPicture(icon), color, 36).pixmap(36, 36));
        row->addWidget(iconLabel, 0, Qt::AlignTop);
    }
    auto* column = new QVBoxLayout;
    // The title may be a peer's: shown as it came.
    auto* titleLabel = plainLabel(engine ? translate(*engine, title) : title);
    titleLabel->setObjectName(QStringLiteral("msgboxTitle"));
    setTextPixelSize(titleLabel, 21);
    column->addWidget(titleLabel);
    // Translated before it is split into spans, so the links are found in the text that is really
    // shown.
    const QString shown = engine ? translateMessage(*engine, text) : text;
    column->addWidget(createDialogContent(shown, [engine](const QString& target) {
        if (engine) {
            openWebLink(*engine, target);
        }
    }));
    row->addLayout(column, 1);
    return box;
}

void msgBox(engine::Engine& engine, OverlayDialogManager& manager, const MsgBoxArgs& args)
{
    // Has to come before show(): afterwards it would close the new box too.
    manager.dismissAll();
    MsgBoxOptions options;
    options.hasCancel = args.hasCancel;
    // The layout rules get only the fact that a callback exists; the callbacks themselves are
    // wired to the buttons below.
    options.hasReconnect = static_cast<bool>(args.reconnect);
    options.reconnectTimeout = args.reconnectTimeout;
    options.submitTimeout = args.submitTimeout;
    options.hasOnSubmit = static_cast<bool>(args.onSubmit);
    options.isPortForwardWindow = engine.registry().get<WindowRole>().role() == DesktopType::portForward;
    const MsgBoxLayout layout = msgBoxLayout(args.type, args.title, args.link, options);

    QPointer<OverlayDialogManager> dm(&manager);
    engine::Engine* eng = &engine;
    const bool closesTab = layout.submitClosesTab;
    const auto onSubmit = args.onSubmit;
    // Dismisses the dialogs first, so that onSubmit can open another one without it being closed
    // again. A given onSubmit replaces the closing of the tab; the two never both run.
    auto submit = [dm, eng, closesTab, onSubmit] {
        if (dm) {
            dm->dismissAll();
        }
        if (onSubmit) {
            onSubmit();
        } else if (closesTab) {
            closeConnection(*eng);
        }
    };
    auto cancel = [dm] {
        if (dm) {
            dm->dismissAll();
        }
    };
    QPointer<engine::Engine> enginePtr(&engine);
    // The buttons outlive this call, so they work from a copy and not from the caller's reference.
    const MsgBoxArgs a = args;
    const QString tag = msgBoxTag(args.sessionId, args.type, args.title, args.text, args.link);
    // The builder leaves both callbacks it is given unused: this box closes through `submit` and
    // `cancel`, which dismiss every dialog of the manager.
    manager.show(
        [enginePtr, a, layout, submit, cancel, dm, eng](std::function<void()>, std::function<void(QVariant)>) -> QObject* {
            engine::Engine* e = enginePtr.data();
            QList<QWidget*> buttons;
            for (MsgBoxButton b : layout.buttons) {
                switch (b) {
                case MsgBoxButton::JumpLink: {
                    const QString link = a.link;
                    // Opening the link leaves the box up, as this closure dismisses nothing.
                    buttons << dialogButton(e, QStringLiteral("JumpLink"), [eng, link] { openWebLink(*eng, link); });
                    break;
                }
                case MsgBoxButton::Reconnect: {
                    // Created with an empty handler, because the real one needs a pointer to the
                    // button and can be set only once the button exists.
                    auto* button = new CountDownButton(e ? translate(*e, QStringLiteral("Reconnect"))
                                                         : QStringLiteral("Reconnect"),
                                                       a.reconnectTimeout.value_or(0), false, {});
                    button->setObjectName(QStringLiteral("Reconnect"));
                    QPointer<CountDownButton> weak(button);
                    const auto reconnect = a.reconnect;
                    const QUuid sid = a.sessionId;
                    button->setOnPressed([weak, dm, reconnect, sid] {
                        // Pressed once, the button stays disabled.
                        if (weak) {
                            weak->setOnPressed({});
                        }
                        if (dm && reconnect) {
                            reconnect(*dm, sid, false);
                        }
                    });
                    buttons << button;
                    break;
                }
                case MsgBoxButton::Close:
                    buttons << dialogButton(e, QStringLiteral("Close"), cancel);
                    break;
                case MsgBoxButton::Cancel:
                    buttons << dialogButton(e, QStringLiteral("Cancel"), cancel, true);
                    break;
                case MsgBoxButton::OK:
                    // With a timeout OK becomes a countdown button starting from that number; both
                    // forms run the same `submit`.
                    if (a.submitTimeout) {
                        auto* button = new CountDownButton(e ? translate(*e, QStringLiteral("OK")) : QStringLiteral("OK"),
                                                           *a.submitTimeout, true, submit);
                        button->setObjectName(QStringLiteral("OK"));
                        buttons << button;
                    } else {
                        buttons << dialogButton(e, QStringLiteral("OK"), submit);
                    }
                    break;
                }
                // Tests and styles find the buttons by their role.
                static const QStringList names{QStringLiteral("JumpLink"), QStringLiteral("Reconnect"),
                                               QStringLiteral("Close"), QStringLiteral("Cancel"), QStringLiteral("OK")};
                // Each case above appends exactly one button, so last() is the one for `b`. The
                // enumerator's value is the index here, so the list must keep the order of
                // MsgBoxButton and grow with it.
                buttons.last()->setObjectName(names[static_cast<int>(b)]);
            }
            CustomAlertDialog::Options o;
            o.content = msgboxContent(e, a.type, a.title, a.text);
            o.actions = buttons;
            o.maxContentWidth = 500;
            // Enter and Escape are bound only where the layout allows it; otherwise the option
            // stays unset.
            if (layout.enterSubmits) {
                o.onSubmit = submit;
            }
            if (layout.escapeCancels) {
                o.onCancel = cancel;
            }
            return new CustomAlertDialog(std::move(o));
        },
        tag);
}

// Unlike msgBox, this neither dismisses the open dialogs first nor passes a tag. The caller's
// widgets are used as given, and only the title is translated.
void msgBoxCommon(engine::Engine& engine, OverlayDialogManager& manager, const QString& title, QWidget* content,
                  const QList<QWidget*>& buttons)
{
    QPointer<engine::Engine> enginePtr(&engine);
    QPointer<QWidget> body(content);
    manager.show([enginePtr, title, body, buttons](std::function<void()>, std::function<void(QVariant)> close) -> QObject* {
        auto* titleLabel = plainLabel(enginePtr ? translate(*enginePtr, title) : title);
        setTextPixelSize(titleLabel, 21);
        CustomAlertDialog::Options o;
        o.title = titleLabel;
        o.content = body.data();
        o.actions = buttons;
        // Closes through the callback of this one dialog, with an empty result, and not through
        // dismissAll.
        o.onCancel = [close] { close(QVariant()); };
        return new CustomAlertDialog(std::move(o));
    });
}

} // namespace app
