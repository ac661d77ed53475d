/*
 * Holds the rules behind message boxes: which icon, colour and buttons a type string gives, how
 * the text is translated and cut into links, and how reconnecting is timed. The type is a loose
 * set of words, so many rules look for a part of it while others need the whole string.
 * `msgBoxLayout` gathers the look and the buttons in one result, calling `msgboxIcon` and
 * `msgboxColor` on the way. Apart from `CountDown`, which changes with each tick until it
 * finishes, results depend only on the arguments.
 */
#include "models/shell/msgbox_rules.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace app {

MsgBoxIcon msgboxIcon(const QString& type)
{
    // Later rules win over earlier ones.
    MsgBoxIcon icon = MsgBoxIcon::none;
    if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password")) {
        icon = MsgBoxIcon::cancel;
    }
    if (type.contains(QLatin1String("success"))) {
        icon = MsgBoxIcon::checkMark;
    }
    if (type == QLatin1String("wait-uac") || type == QLatin1String("wait-remote-accept-nook")) {
        icon = MsgBoxIcon::hourglass;
    }
    if (type == QLatin1String("on-uac") || type == QLatin1String("on-foreground-elevated")) {
        icon = MsgBoxIcon::adminShield;
    }
    if (type.contains(QLatin1String("info"))) {
        icon = MsgBoxIcon::info;
    }
    return icon;
}

// The first match returns here, so success is tested before error. That agrees with `msgboxIcon`,
// where the later success rule overwrites the error one.
quint32 msgboxColor(const QString& type)
{
    if (type.contains(QLatin1String("success"))) {
        return 0xFF32BEA6;
    }
    if (type.contains(QLatin1String("error")) || type == QLatin1String("re-input-password")) {
        return 0xFFE04F5F;
    }
    return 0xFF2C8CFF;
}

MsgBoxLayout msgBoxLayout(const QString& type, const QString& title, const QString& link, const MsgBoxOptions& options)
{
    MsgBoxLayout layout;
    // "connecting" and "success" must be the whole type, while "nook" counts anywhere, as in
    // "wait-remote-accept-nook".
    const bool hasOk = !(type == QLatin1String("connecting") || type == QLatin1String("success") ||
                         type.contains(QLatin1String("nook")));
    // A value set by the caller overrides the type. Left unset, a plain "error" has no Cancel and
    // shows only OK.
    const bool hasCancel = options.hasCancel.value_or(
        !(type.contains(QLatin1String("error")) || type.contains(QLatin1String("nocancel")) ||
          type == QLatin1String("restarting")));
    const bool hasClose = type.contains(QLatin1String("hasclose"));
    // The title is compared with the English text, so it must be passed untranslated.
    const bool hasReconnect =
        options.hasReconnect && title == QLatin1String("Connection Error") && options.reconnectTimeout.has_value();
    // The order of these blocks is the order of the buttons in the list.
    if (!link.isEmpty()) {
        layout.buttons << MsgBoxButton::JumpLink;
    }
    if (hasReconnect) {
        layout.buttons << MsgBoxButton::Reconnect;
    }
    if (hasClose) {
        layout.buttons << MsgBoxButton::Close;
    }
    if (hasCancel) {
        layout.buttons << MsgBoxButton::Cancel;
    }
    if (hasOk) {
        layout.buttons << MsgBoxButton::OK;
    }
    layout.icon = msgboxIcon(type);
    layout.iconColor = msgboxColor(type);
    // The keys follow the buttons: Enter submits only where there is an OK, and Escape cancels
    // only where there is a Cancel.
    layout.enterSubmits = hasOk;
    layout.escapeCancels = hasCancel;
    // Any one of these turns the closing off: a submit handler of the caller, a "custom" type, or
    // a port forward window.
    layout.submitClosesTab =
        !options.hasOnSubmit && !type.contains(QLatin1String("custom")) && !options.isPortForwardWindow;
    return layout;
}

// Equal arguments give an equal tag, and the session ID keeps the same message in two sessions
// apart.
QString msgBoxTag(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link)
{
    return sessionId.toString(QUuid::WithoutBraces) + QLatin1Char('-') + type + QLatin1Char('-') + title +
           QLatin1Char('-') + text + QLatin1Char('-') + link;
}

QString translateText(const QString& text, const Translator& lookup)
{
    if (text.startsWith(QLatin1String("Failed to")) && text.contains(QLatin1String(": "))) {
        QStringList pieces = text.split(QStringLiteral(": "));
        for (QString& piece : pieces) {
            // A piece no longer contains ": ", so the recursion ends after one level. "Failed to
            // connect: timeout" looks up "Failed to connect" and "timeout" separately.
            piece = translateText(piece, lookup);
        }
        return pieces.join(QStringLiteral(": "));
    }
    return lookup(text);
}

QString translateMessageText(const QString& text, const Translator& translate)
{
    // Accepts any text starting with "Failed", not only "Failed to" as `translateText` does.
    if (text.startsWith(QLatin1String("Failed")) && text.contains(QLatin1String(": "))) {
        QStringList pieces = text.split(QStringLiteral(": "));
        for (QString& piece : pieces) {
            piece = translate(piece);
        }
        return pieces.join(QStringLiteral(": "));
    }
    const qsizetype blank = text.indexOf(QLatin1Char(' '));
    // A leading "_tip" word is a translation key of its own, so "some_tip more text" is looked up
    // as "some_tip" and "more text". With nothing after the blank, the whole text is looked up
    // instead.
    if (blank > 0 && text.left(blank).endsWith(QLatin1String("_tip")) && blank + 1 < text.size()) {
        return translate(text.left(blank)) + QLatin1Char(' ') + translate(text.mid(blank + 1));
    }
    return translate(text);
}

bool isOpenableWebLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    // Scheme comparison is exact: "http" or "https" only.
    const QString scheme = link.left(link.indexOf(QLatin1Char(':')));
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The shown texts of the spans, joined in order, give back the input; an empty input gives no
// spans.
QList<TextSpan> splitDialogText(const QString& text)
{
    static const QRegularExpression linkPattern(QStringLiteral("(https?://[^\\s]+)"));
    static const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
    QList<TextSpan> spans;
    qsizetype at = 0;
    auto it = linkPattern.globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        if (match.capturedStart() > at) {
            spans.append({text.mid(at, match.capturedStart() - at), QString(), false});
        }
        QString target = match.captured(1);
        // Punctuation ending a sentence is removed from the target only; the shown text keeps it.
        target.remove(trailing);
        spans.append({match.captured(1), target, true});
        at = match.capturedEnd();
    }
    if (at < text.size()) {
        spans.append({text.mid(at), QString(), false});
    }
    return spans;
}

int reconnectDelaySeconds(int attempt)
{
    // Negative attempts count as the first. The delay doubles from one second, 1, 2, 4, 8 for
    // attempts 0 to 3, as far as the cap allows.
    if (attempt < 0) {
        attempt = 0;
    }
    // 2^6 = 64 already exceeds the cap; avoid shifting into overflow.
    if (attempt >= 6) {
        return kMaxReconnectDelaySeconds;
    }
    return std::min(1 << attempt, kMaxReconnectDelaySeconds);
}

bool CountDown::tick()
{
    if (finished_) {
        return false;
    }
    // Reaching zero does not finish the count; the next tick does. With 3 remaining, three ticks
    // lower it and the fourth returns `fireAtZero_`, after which the answer is false.
    if (remaining_ > 0) {
        --remaining_;
        return false;
    }
    finished_ = true;
    return fireAtZero_;
}

} // namespace app
