/*
 * Reads UTF-8 JSON, either a bare list of peers or a page object, straight into Peer records
 * without building a document tree for the whole text. The two functions at the end start a
 * Reader, whose single cursor moves forward through list, object and field; values that are not
 * kept still pass the syntax checks. The first failure is recorded, travels back as false, null or
 * nullopt, and discards the records read so far. The text must stay alive and unchanged during the
 * call, since views into it are held. Qt's own parser is used for tag lists, totals and unusual
 * numbers.
 */
#include "models/peers/peer_json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <array>

namespace app {
namespace {

// Nesting deeper than this inside a skipped value is refused, as the
// generic parser refuses it.
constexpr int kMaxDepth = 1024;

// The text fields of a record.
constexpr std::size_t kTextFields = 11;

// A single forward pass over one text: the cursor is never rewound and the error never reset, so a
// Reader serves one call of peers() or page(). Helpers that return bool have set the error when
// they return false, except plainString() and take(), where false just means "not here" and the
// cursor has not moved.
class Reader {
public:
    // Both arguments are borrowed, not copied: the text and the tag table must outlive the Reader.
    Reader(QByteArrayView text, PeerTagLists& tagLists)
        : p_(text.data()), end_(text.data() + text.size()), tagLists_(tagLists)
    {
    }

    std::optional<PeerList> peers()
    {
        PeerList out;
        skipSpace();
        // peek() gives NUL at the end of the text, so the bounds test below is what tells an empty
        // text from a wrong first character.
        if (peek() != '[') {
            return fail(p_ < end_ ? QStringLiteral("not a list of peers") : QStringLiteral("empty text"));
        }
        if (!list(out)) {
            return std::nullopt;
        }
        skipSpace();
        // A complete list followed by anything but white space fails as a whole; `[] x` is refused
        // though the list itself was read.
        if (p_ != end_) {
            return fail(QStringLiteral("garbage after the list"));
        }
        return out;
    }

    // A page: an object with one "total" and one "data" list of peers;
    // other keys are passed over. An "error" key or a key met twice is
    // left to the generic reading, which knows their meaning.
    std::optional<PeerPage> page()
    {
        PeerPage out;
        bool total = false;
        bool data = false;
        skipSpace();
        if (!take('{')) {
            return fail(QStringLiteral("not an object"));
        }
        skipSpace();
        if (!take('}')) {
            // Declared outside the loop because `key` may be a view into it; it has to live until
            // the key's comparisons are done.
            QByteArray spelled;
            for (;;) {
                skipSpace();
                QByteArrayView key;
                if (!keyName(key, spelled)) {
                    return std::nullopt;
                }
                skipSpace();
                if (!take(':')) {
                    return fail(QStringLiteral("expected :"));
                }
                skipSpace();
                // Refused before its value is looked at, so even `"error": null` ends this
                // reading. An escaped spelling of the key is caught too, since keyName() has
                // already resolved the escapes.
                if (key == QByteArrayView("error")) {
                    return fail(QStringLiteral("an error"));
                }
                if (key == QByteArrayView("total")) {
                    if (total) {
                        return fail(QStringLiteral("\"total\" twice"));
                    }
                    total = true;
                    // Marks where the value begins, so that after skipValue() the range from here
                    // to the cursor is exactly its spelling.
                    const char* start = p_;
                    if (!skipValue(1)) {
                        return std::nullopt;
                    }
                    // One value: the generic reader gives it the type and
                    // number form the rest of the read checks.
                    QJsonParseError parsed{};
                    // The value is put in brackets to make it a list, a form accepted as a whole
                    // document: `12` becomes `[12]` and is taken back out as element 0.
                    const QJsonDocument wrapped =
                        QJsonDocument::fromJson('[' + QByteArray(start, p_ - start) + ']', &parsed);
                    if (parsed.error != QJsonParseError::NoError) {
                        return fail(QStringLiteral("a total the generic parser refuses"));
                    }
                    out.total = wrapped.array().at(0);
                } else if (key == QByteArrayView("data")) {
                    // A `data` of null or of any other type is refused as well, not read as an
                    // empty list.
                    if (data || peek() != '[') {
                        return fail(QStringLiteral("\"data\" twice or not a list"));
                    }
                    data = true;
                    if (!list(out.data)) {
                        return std::nullopt;
                    }
                } else if (!skipValue(1)) {
                    return std::nullopt;
                }
                skipSpace();
                if (take('}')) {
                    break;
                }
                if (!take(',')) {
                    return fail(QStringLiteral("expected , or } in an object"));
                }
            }
        }
        skipSpace();
        if (p_ != end_) {
            return fail(QStringLiteral("garbage after the object"));
        }
        // The two keys may come in either order, so their presence can be judged only once the
        // object has closed. `{}` ends here too.
        if (!total || !data) {
            return fail(QStringLiteral("no \"total\" or no \"data\""));
        }
        return out;
    }

    // Empty until something fails; read it after peers() or page() has returned nullopt.
    const QString& error() const { return error_; }

private:
    // Keeps the first reason given. Callers further out may fail again with a vaguer message while
    // unwinding, and the innermost, most exact one survives.
    std::nullopt_t fail(const QString& why)
    {
        if (error_.isEmpty()) {
            error_ = why;
        }
        return std::nullopt;
    }
    // The same as fail() for helpers that return bool, so that a failure can be recorded and
    // returned in one statement.
    bool failed(const QString& why)
    {
        fail(why);
        return false;
    }

    // A list of peer objects at p_ (its opening bracket), appended to `out`.
    bool list(PeerList& out)
    {
        // Callers have already seen the bracket with peek(), so it is stepped over without a test.
        ++p_;
        skipSpace();
        if (take(']')) {
            return true;
        }
        for (;;) {
            skipSpace();
            if (peek() != '{') {
                // The wrong element is still checked for syntax first: `[12]` reports that a peer
                // is not an object, while `[1x]` passes the 1 and reports the same, and `[tru]`
                // reports the invalid literal. A trailing comma, as in `[{},]`, also arrives here
                // and fails as an invalid number.
                if (!skipValue(0)) {
                    return false;
                }
                return failed(QStringLiteral("a peer is not an object"));
            }
            PeerPtr peer = object();
            if (!peer) {
                return false;
            }
            out.append(std::move(peer));
            skipSpace();
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return failed(QStringLiteral("expected , or ] after a peer"));
            }
        }
    }

    // A string at p_ (its opening quote) of plain ASCII, without escapes
    // or control characters: its characters are its bytes, given as a view
    // into the text and passed over. Anything else is left where it is.
    bool plainString(QByteArrayView& out)
    {
        // Works on a copy of the cursor, so a caller that gets false can still hand the same
        // opening quote to string().
        const char* const from = p_ + 1;
        const char* q = from;
        while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20 &&
               static_cast<unsigned char>(*q) < 0x80) {
            ++q;
        }
        if (q >= end_ || *q != '"') {
            return false;
        }
        // The view lives as long as the text does; an empty string gives an empty view and counts
        // as plain.
        out = QByteArrayView(from, q - from);
        p_ = q + 1;
        return true;
    }

    // A key at p_ as its UTF-8 bytes: a view of the text itself when it is
    // plain, so the thousands of keys of a page cost no allocation; else
    // spelled out in `spelled`.
    bool keyName(QByteArrayView& key, QByteArray& spelled)
    {
        if (peek() != '"') {
            return failed(QStringLiteral("expected a key"));
        }
        // The usual case. When it declines, the cursor is still on the quote and the full string
        // reader takes over.
        if (plainString(key)) {
            return true;
        }
        QString text;
        if (!string(&text)) {
            return failed(QStringLiteral("expected a key"));
        }
        // `key` points into `spelled` from here on, so it is valid until the caller's next
        // keyName() with the same buffer.
        spelled = text.toUtf8();
        key = spelled;
        return true;
    }

    // Looks without moving. The end of the text reads as NUL, which matches none of the characters
    // tested for, so callers need no bounds check of their own.
    char peek() const { return p_ < end_ ? *p_ : '\0'; }
    bool take(char c)
    {
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void skipSpace()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }
    bool literal(const char* word)
    {
        // Compares on a copy and moves the cursor after a full match. What follows the word is not
        // examined: in `truex` the x is refused by the caller, which expects a comma or a closing
        // bracket.
        const char* q = p_;
        for (; *word; ++word, ++q) {
            if (q >= end_ || *q != *word) {
                return failed(QStringLiteral("invalid literal"));
            }
        }
        p_ = q;
        return true;
    }

    // The value of one hexadecimal digit in either case, or -1 for any other character.
    static int hex(char c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    bool hex4(char16_t& out)
    {
        if (end_ - p_ < 4) {
            return failed(QStringLiteral("short \\u escape"));
        }
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex(p_[i]);
            if (d < 0) {
                return failed(QStringLiteral("bad \\u escape"));
            }
            v = v * 16 + d;
        }
        p_ += 4;
        out = static_cast<char16_t>(v);
        return true;
    }

    // A string at p_ (the opening quote); `out` null only checks it.
    bool string(QString* out)
    {
        // Alternates between run(), which takes everything up to a quote or backslash, and the
        // switch, which takes one escape. The loop ends at a quote or at the end of the text, and
        // take() then tells the two apart.
        ++p_;
        QString text;
        if (!run(text)) {
            return false;
        }
        while (p_ < end_ && *p_ == '\\') {
            ++p_;
            if (p_ >= end_) {
                // A backslash as the last byte: the closing quote is then not found and the string
                // is reported as unterminated.
                break;
            }
            const char e = *p_++;
            switch (e) {
            case '"': text += QLatin1Char('"'); break;
            case '\\': text += QLatin1Char('\\'); break;
            case '/': text += QLatin1Char('/'); break;
            case 'b': text += QLatin1Char('\b'); break;
            case 'f': text += QLatin1Char('\f'); break;
            case 'n': text += QLatin1Char('\n'); break;
            case 'r': text += QLatin1Char('\r'); break;
            case 't': text += QLatin1Char('\t'); break;
            case 'u': {
                char16_t unit = 0;
                if (!hex4(unit)) {
                    return false;
                }
                text += QChar(unit);
                break;
            }
            default:
                return failed(QStringLiteral("bad escape"));
            }
            if (!run(text)) {
                return false;
            }
        }
        if (!take('"')) {
            return failed(QStringLiteral("unterminated string"));
        }
        if (out) {
            *out = std::move(text);
        }
        return true;
    }

    // The characters up to the next quote or backslash, appended to `text`.
    bool run(QString& text)
    {
        const char* from = p_;
        bool wide = false;
        // Stopping on single bytes cannot split a UTF-8 character, because all bytes of a
        // multi-byte sequence are 0x80 or above and so never equal a quote or a backslash.
        while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
            const auto c = static_cast<unsigned char>(*p_);
            if (c < 0x20) {
                return failed(QStringLiteral("control character in a string"));
            }
            // Remembers whether any byte lies outside ASCII, so that plain runs skip the decoder.
            wide = wide || c >= 0x80;
            ++p_;
        }
        return appendUtf8(text, from, p_, wide);
    }

    bool appendUtf8(QString& text, const char* from, const char* to, bool wide)
    {
        if (from == to) {
            return true;
        }
        if (!wide) {
            text += QLatin1StringView(from, to - from);
            return true;
        }
        // Stateless makes a sequence cut off at the end of the run an error instead of being held
        // back for more input, so `\n` in the middle of a character is refused.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        text += decoder(QByteArrayView(from, to - from));
        return !decoder.hasError() || failed(QStringLiteral("invalid UTF-8"));
    }

    // Checks a number's form and passes over it; the value is not kept. The grammar is JSON's:
    // `-0.5e+3` passes, while `+1`, `.5` and `1.` fail.
    bool number()
    {
        const char* const start = p_;
        take('-');
        // A leading zero ends the integer part. In `012` the number is just `0`, and the caller
        // then refuses the 1 where it expects a comma or a bracket.
        if (take('0')) {
        } else if (p_ < end_ && *p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                ++p_;
            }
        } else {
            return failed(QStringLiteral("invalid number"));
        }
        if (take('.')) {
            if (!(p_ < end_ && *p_ >= '0' && *p_ <= '9')) {
                return failed(QStringLiteral("invalid number"));
            }
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                ++p_;
            }
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            // At most one sign: the minus is tried only when there was no plus.
            if (!take('+')) {
                take('-');
            }
            if (!(p_ < end_ && *p_ >= '0' && *p_ <= '9')) {
                return failed(QStringLiteral("invalid number"));
            }
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
                ++p_;
            }
        }
        // A short integer is always in range; any other number the generic
        // parser may refuse (beyond a double's range), and so does this one.
        const QByteArrayView token(start, p_ - start);
        // Up to 15 characters without a point or exponent is at most 999999999999999, which a
        // double holds exactly, so the extra parse is spared for common numbers.
        if (token.size() > 15 || token.contains('.') || token.contains('e') || token.contains('E')) {
            QJsonParseError parsed{};
            QJsonDocument::fromJson('[' + token.toByteArray() + ']', &parsed);
            if (parsed.error != QJsonParseError::NoError) {
                return failed(QStringLiteral("number out of range"));
            }
        }
        return true;
    }

    // Checks and passes over any value.
    bool skipValue(int depth)
    {
        // Bounds the recursion, and with it the stack used. Counting from 1, 1024 lists inside one
        // another pass when the innermost is empty; a value inside that one would be at 1025 and
        // fails.
        if (depth > kMaxDepth) {
            return failed(QStringLiteral("nested too deep"));
        }
        skipSpace();
        switch (peek()) {
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        case '[': {
            ++p_;
            skipSpace();
            if (take(']')) {
                return true;
            }
            for (;;) {
                if (!skipValue(depth + 1)) {
                    return false;
                }
                skipSpace();
                if (take(']')) {
                    return true;
                }
                if (!take(',')) {
                    return failed(QStringLiteral("expected , or ] in a list"));
                }
            }
        }
        case '{': {
            ++p_;
            skipSpace();
            if (take('}')) {
                return true;
            }
            for (;;) {
                skipSpace();
                // Keys in skipped objects are checked but not compared, so duplicates pass here.
                if (peek() != '"' || !string(nullptr)) {
                    return failed(QStringLiteral("expected a key"));
                }
                skipSpace();
                if (!take(':')) {
                    return failed(QStringLiteral("expected :"));
                }
                if (!skipValue(depth + 1)) {
                    return false;
                }
                skipSpace();
                if (take('}')) {
                    return true;
                }
                if (!take(',')) {
                    return failed(QStringLiteral("expected , or } in an object"));
                }
            }
        }
        default:
            // Anything that starts no other value lands here, the end of the text and stray
            // punctuation included, and is reported as an invalid number.
            return number();
        }
    }

    // A text field: a text or null; anything else fails the record.
    // `field` numbers the text fields for the memory of their last values.
    bool text(QByteArrayView key, QString& out, std::size_t field)
    {
        if (peek() == '"') {
            QByteArrayView plain;
            if (!plainString(plain)) {
                // Strings with escapes or non-ASCII characters are decoded afresh and leave the
                // remembered value as it was.
                return string(&out);
            }
            // Neighbouring records often repeat a value (a platform, a user):
            // the same text shares one string.
            Last& last = last_[field];
            // A remembered spelling is compared by content, not by address. With platforms A, A, B
            // the second record shares the first one's string and the third replaces it. Empty
            // text skips the comparison and gives a null QString, the same as JSON null does
            // below.
            if (plain != last.spelled || plain.isEmpty()) {
                last.spelled = plain;
                last.value = plain.isEmpty() ? QString() : QString::fromLatin1(plain);
            }
            out = last.value;
            return true;
        }
        if (peek() == 'n') {
            out.clear();
            return literal("null");
        }
        // Checks the value first, so that broken syntax is reported as such rather than as a wrong
        // type.
        if (!skipValue(1)) {
            return false;
        }
        return failed(QStringLiteral("\"%1\" is not a text").arg(QString::fromUtf8(key)));
    }

    // Reads one peer from its opening brace; null means failure, with the error set. No key is
    // required, so `{}` gives a Peer with its default values, and when a key is repeated the later
    // value replaces the earlier one.
    PeerPtr object()
    {
        ++p_;
        auto peer = std::make_shared<Peer>();
        skipSpace();
        if (take('}')) {
            return peer;
        }
        QByteArray spelled;
        for (;;) {
            skipSpace();
            QByteArrayView key;
            if (!keyName(key, spelled)) {
                return nullptr;
            }
            skipSpace();
            if (!take(':')) {
                fail(QStringLiteral("expected :"));
                return nullptr;
            }
            skipSpace();
            if (!field(key, *peer)) {
                return nullptr;
            }
            skipSpace();
            if (take('}')) {
                return peer;
            }
            if (!take(',')) {
                fail(QStringLiteral("expected , or } in a peer"));
                return nullptr;
            }
        }
    }

    // Stores the value at the cursor in the member that belongs to `key`, and leaves the cursor
    // just behind it. Keys it does not know are checked and passed over, so additional ones do not
    // fail the record.
    bool field(QByteArrayView key, Peer& peer)
    {
        // A text's position here is also its slot in `last_`. The order is free, but a new text
        // field needs kTextFields raised too, which the assertion below enforces.
        static const std::pair<QByteArrayView, QString Peer::*> texts[] = {
            {QByteArrayView("id"), &Peer::id},
            {QByteArrayView("hash"), &Peer::hash},
            {QByteArrayView("password"), &Peer::password},
            {QByteArrayView("username"), &Peer::username},
            {QByteArrayView("hostname"), &Peer::hostname},
            {QByteArrayView("platform"), &Peer::platform},
            {QByteArrayView("alias"), &Peer::alias},
            {QByteArrayView("rdpPort"), &Peer::rdpPort},
            {QByteArrayView("rdpUsername"), &Peer::rdpUsername},
            {QByteArrayView("loginName"), &Peer::loginName},
            {QByteArrayView("device_group_name"), &Peer::deviceGroupName},
        };
        static_assert(std::size(texts) == kTextFields);
        for (std::size_t i = 0; i < kTextFields; ++i) {
            if (key == texts[i].first) {
                return text(key, peer.*texts[i].second, i);
            }
        }
        if (key == QByteArrayView("forceAlwaysRelay")) {
            if (peek() == '"') {
                QString value;
                if (!string(&value)) {
                    return false;
                }
                // The switch travels as text: exactly "true" turns it on, and "True" or any other
                // text leaves it off. A value that is not a text, a bare true included, reads as
                // false below.
                peer.forceAlwaysRelay = value == QLatin1StringView("true");
                return true;
            }
            peer.forceAlwaysRelay = false;
            return skipValue(1);
        }
        if (key == QByteArrayView("same_server")) {
            switch (peek()) {
            case 't':
                peer.sameServer = true;
                return literal("true");
            case 'f':
                peer.sameServer = false;
                return literal("false");
            case 'n':
                // Null is kept apart from false: the optional is emptied, the state for "not
                // stated".
                peer.sameServer.reset();
                return literal("null");
            default:
                // False either way: bad syntax fails in skipValue(), and a well-formed value of
                // another type fails with the message here.
                return skipValue(1) && failed(QStringLiteral("\"same_server\" is not a boolean"));
            }
        }
        if (key == QByteArrayView("tags")) {
            // The raw spelling from here to the end of the value becomes the key of the tag table.
            const char* start = p_;
            if (peek() == 'n') {
                peer.tags = QJsonArray();
                return literal("null");
            }
            const bool list = peek() == '[';
            if (!skipValue(1)) {
                return false;
            }
            if (!list) {
                return failed(QStringLiteral("\"tags\" is not a list"));
            }
            // Tag lists are short and may hold any values: the generic parser
            // reads each distinct one once.
            const QByteArray spelled = QByteArray::fromRawData(start, p_ - start);
            auto known = tagLists_.constFind(spelled);
            if (known == tagLists_.constEnd()) {
                // The key's own copy: the text read may go before the table.
                const QByteArray owned(start, p_ - start);
                known = tagLists_.insert(owned, QJsonDocument::fromJson(owned).array());
            }
            peer.tags = *known;
            return true;
        }
        return skipValue(1);
    }

    // The next byte to read. Reads through it are guarded by a comparison with `end_`, as the text
    // need not end in NUL.
    const char* p_;
    const char* end_;
    QString error_;
    // Belongs to the caller, so lists parsed for one page can be found again while reading the
    // next.
    PeerTagLists& tagLists_;
    // Each text field's last plain value, as spelled and as read.
    struct Last {
        // Points into the text being read, which is why this memory lives in the Reader and not in
        // a longer-lived table like the tag lists.
        QByteArrayView spelled;
        QString value;
    };
    // One slot per text field, so a user name does not push out the platform remembered from the
    // record before.
    std::array<Last, kTextFields> last_;
};

} // namespace

// The tag table lasts for this one call, so equal lists are shared within the text but not with
// other reads. `error` may be null, and is written only on failure.
std::optional<PeerList> readPeerArray(QByteArrayView utf8, QString* error)
{
    PeerTagLists tagLists;
    Reader reader(utf8, tagLists);
    auto peers = reader.peers();
    if (!peers && error) {
        *error = reader.error();
    }
    return peers;
}

// Passing the same table for successive pages lets equally spelled tag lists be parsed once for
// all of them. Entries added before a failure stay in the table; they own their bytes, so they do
// not depend on `utf8`.
std::optional<PeerPage> readPeerPage(QByteArrayView utf8, PeerTagLists& tagLists, QString* error)
{
    Reader reader(utf8, tagLists);
    auto page = reader.page();
    if (!page && error) {
        *error = reader.error();
    }
    return page;
}

} // namespace app
