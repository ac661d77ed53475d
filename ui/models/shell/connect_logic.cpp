/*
 * Turns a wish to connect into a SessionWindowRequest, carries it between windows as a
 * QVariantMap, and converts peer IDs between their stored and shown forms. Window requests are
 * built from a ConnectRequest or from a launch link. connectCallMap and connectRequestFromCallMap
 * are the two ends of one inter-window call and must agree on key names. IDs lose their blanks
 * first, and only those that read as numbers are grouped; the input formatter applies the same
 * grouping on each edit and places the cursor again.
 */
#include "models/shell/connect_logic.h"

namespace app {

SessionWindowRequest connectMainDesktopRequest(const ConnectRequest& r)
{
    SessionWindowRequest out;
    out.peerId = r.id;
    out.forceRelay = r.forceRelay;
    out.password = r.password;
    out.isSharedPassword = r.isSharedPassword;
    out.connToken = r.connToken;
    if (r.isFileTransfer) {
        out.kind = WindowType::FileTransfer;
    } else if (r.isViewCamera) {
        out.kind = WindowType::ViewCamera;
    } else if (r.isTcpTunneling || r.isRDP) {
        out.kind = WindowType::PortForward;
        out.isRDP = r.isRDP;
    } else if (r.isTerminal) {
        out.kind = WindowType::Terminal;
        out.terminalAdmin = r.isTerminalAdmin;
    } else {
        out.kind = WindowType::RemoteDesktop;
        // A remote-desktop request never carries a connection token.
        out.connToken.reset();
    }
    return out;
}

SessionWindowRequest sessionRequestFromLaunch(const LaunchRequest& launch)
{
    SessionWindowRequest out;
    out.peerId = launch.peerId;
    out.forceRelay = launch.forceRelay;
    out.password = launch.password;
    out.kind = launch.kind;
    out.isRDP = launch.isRdp;
    out.terminalAdmin = launch.terminalAdmin;
    // Only a remote desktop takes over another window's session.
    if (launch.kind == WindowType::RemoteDesktop) {
        out.switchUuid = launch.switchUuid;
    }
    return out;
}

QVariantMap connectCallMap(const ConnectRequest& r)
{
    QVariantMap map;
    map.insert(QStringLiteral("id"), r.id);
    map.insert(QStringLiteral("isFileTransfer"), r.isFileTransfer);
    map.insert(QStringLiteral("isViewCamera"), r.isViewCamera);
    map.insert(QStringLiteral("isTerminal"), r.isTerminal);
    map.insert(QStringLiteral("isTcpTunneling"), r.isTcpTunneling);
    map.insert(QStringLiteral("isRDP"), r.isRDP);
    // An unset optional travels as an invalid QVariant under its key, so the reader can tell "no
    // password" from an empty one.
    map.insert(QStringLiteral("password"), r.password ? QVariant(*r.password) : QVariant());
    map.insert(QStringLiteral("isSharedPassword"), r.isSharedPassword ? QVariant(*r.isSharedPassword) : QVariant());
    map.insert(QStringLiteral("forceRelay"), r.forceRelay);
    map.insert(QStringLiteral("connToken"), r.connToken ? QVariant(*r.connToken) : QVariant());
    // Written only when true; the reader gets false for a missing key, because toBool() on an
    // invalid QVariant is false.
    if (r.isTerminalAdmin) {
        map.insert(QStringLiteral("isTerminalAdmin"), true);
    }
    return map;
}

ConnectRequest connectRequestFromCallMap(const QVariantMap& map)
{
    ConnectRequest r;
    r.id = map.value(QStringLiteral("id")).toString();
    r.isFileTransfer = map.value(QStringLiteral("isFileTransfer")).toBool();
    r.isViewCamera = map.value(QStringLiteral("isViewCamera")).toBool();
    r.isTerminal = map.value(QStringLiteral("isTerminal")).toBool();
    r.isTcpTunneling = map.value(QStringLiteral("isTcpTunneling")).toBool();
    r.isRDP = map.value(QStringLiteral("isRDP")).toBool();
    r.forceRelay = map.value(QStringLiteral("forceRelay")).toBool();
    r.isTerminalAdmin = map.value(QStringLiteral("isTerminalAdmin")).toBool();
    const QVariant password = map.value(QStringLiteral("password"));
    // A missing key and a null value both leave the password unset.
    if (password.isValid() && !password.isNull()) {
        r.password = password.toString();
    }
    const QVariant token = map.value(QStringLiteral("connToken"));
    if (token.isValid() && !token.isNull()) {
        r.connToken = token.toString();
    }
    return r;
}

QString removeBlanks(const QString& id)
{
    QString out = id;
    out.remove(QLatin1Char(' '));
    return out;
}

QString trimID(const QString& id)
{
    return removeBlanks(id);
}

namespace {

bool isAsciiSpace(QChar c)
{
    const char16_t u = c.unicode();
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isAsciiHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiDigit(c) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// An optional sign, then decimal digits within the signed 64-bit range or a
// hexadecimal number; ASCII white space around it is allowed. Read by hand:
// a regular expression here would bring the expression engine's code into
// every start, for the ID shown in the first window.
bool isIdNumber(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isAsciiSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isAsciiSpace(text[end - 1])) {
        --end;
    }
    if (begin < end && (text[begin] == u'+' || text[begin] == u'-')) {
        ++begin;
    }
    // An empty range is no number, so a lone "+" or a bare "0x" is refused.
    const auto allOf = [&](qsizetype from, bool (*digit)(QChar)) {
        if (from >= end) {
            return false;
        }
        for (qsizetype i = from; i < end; ++i) {
            if (!digit(text[i])) {
                return false;
            }
        }
        return true;
    };
    // The digits alone do not settle it: 9223372036854775808 is one past the signed 64-bit
    // maximum, so toLongLong clears ok and formatID leaves such an ID ungrouped. The whole trimmed
    // text is parsed, so that the sign counts toward the range.
    if (allOf(begin, isAsciiDigit)) {
        bool ok = false;
        text.trimmed().toLongLong(&ok, 10);
        return ok;
    }
    // The length test comes first, which keeps the reads at begin and begin + 1 inside the text.
    return end - begin > 2 && text[begin] == u'0' && (text[begin + 1] == u'x' || text[begin + 1] == u'X')
           && allOf(begin + 2, isAsciiHexDigit);
}

} // namespace

QString formatID(const QString& id)
{
    QString text = trimID(id);
    QString suffix;
    // The suffix comes off before the number test, which it would fail, and goes back on at the
    // end: "123456789/r" becomes "123 456 789/r".
    if (text.endsWith(QLatin1String("\\r")) || text.endsWith(QLatin1String("/r"))) {
        suffix = text.right(2);
        text.chop(2);
    }
    // Returns the argument and not the stripped text, so a host name keeps its blanks and suffix.
    if (!isIdNumber(text)) {
        return id;
    }
    if (text.size() > 3) {
        // The first group takes what is left over from threes: ten digits give 10 % 3 = 1 and "1
        // 234 567 890", while nine give a full first group of 3.
        const qsizetype first = text.size() % 3 == 0 ? 3 : text.size() % 3;
        QString grouped = text.left(first);
        for (qsizetype i = first; i < text.size(); i += 3) {
            grouped += QLatin1Char(' ') + text.mid(i, 3);
        }
        text = grouped;
    }
    return text + suffix;
}

TextEditingValue IDTextInputFormatter::formatEditUpdate(const TextEditingValue& oldValue,
                                                        const TextEditingValue& newValue)
{
    if (newValue.text.isEmpty()) {
        TextEditingValue cleared = newValue;
        cleared.text.clear();
        return cleared;
    }
    // Only the selection or composing range can differ here, so the cursor stays where the user
    // put it.
    if (newValue.text == oldValue.text) {
        return newValue;
    }
    const QString formatted = formatID(newValue.text);
    // The characters after the cursor are counted in the typed text and kept after it in the
    // grouped one. With "1234" and the cursor at 1, three follow; "1 234" has five characters, so
    // the cursor goes to 5 - 3 = 2, still before "234".
    const int cursor = static_cast<int>(formatted.size() - (newValue.text.size() - newValue.selectionExtent));
    TextEditingValue result = newValue;
    result.text = formatted;
    result.selectionBase = cursor;
    result.selectionExtent = cursor;
    return result;
}

void TextEditingController::setText(const QString& text)
{
    // An equal text emits nothing, so a listener that writes the same text back does not start a
    // loop.
    if (text_ != text) {
        text_ = text;
        emit textChanged(text_);
    }
}

} // namespace app
