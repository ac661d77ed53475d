/*
 * Parses a JSON array of peer records straight from UTF-8 bytes, without building a document for
 * the whole text. peers() walks the list, object() reads one record, and field() routes each value
 * to its Peer member or lets skipValue() check and discard it. They all advance one shared cursor,
 * p_, and count on it standing at the first byte of their part. The first failure ends the parse,
 * and its message is the one reported.
 */
#include "models/model/peer_json_reader.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace app {
namespace {

// Nesting deeper than this inside a skipped value is refused, as the
// generic parser refuses it.
constexpr int kMaxDepth = 1024;

// Works on the caller's bytes without copying them, so they must outlive the Reader. One object
// serves one parse, since neither the cursor nor the error is reset.
class Reader {
public:
    explicit Reader(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<PeerList> peers()
    {
        PeerList out;
        skipSpace();
        if (!take('[')) {
            return fail(p_ < end_ ? QStringLiteral("not a list of peers") : QStringLiteral("empty text"));
        }
        skipSpace();
        // An empty list is settled here because the loop demands a peer after the bracket and
        // after each comma; [{},] therefore fails at its last bracket.
        if (!take(']')) {
            for (;;) {
                skipSpace();
                if (peek() != '{') {
                    // Parsed first so that broken JSON reports its own error; only a well-formed
                    // value, such as 5, gets the message below.
                    if (!skipValue(0)) {
                        return std::nullopt;
                    }
                    return fail(QStringLiteral("a peer is not an object"));
                }
                PeerPtr peer = object();
                if (!peer) {
                    return std::nullopt;
                }
                out.append(std::move(peer));
                skipSpace();
                if (take(']')) {
                    break;
                }
                if (!take(',')) {
                    return fail(QStringLiteral("expected , or ] after a peer"));
                }
            }
        }
        skipSpace();
        if (p_ != end_) {
            return fail(QStringLiteral("garbage after the list"));
        }
        return out;
    }

    const QString& error() const { return error_; }

private:
    std::nullopt_t fail(const QString& why)
    {
        // The innermost cause comes first and callers may add a general one on the way out. A bad
        // escape in a key stays "bad escape", although object() then reports "expected a key".
        if (error_.isEmpty()) {
            error_ = why;
        }
        return std::nullopt;
    }
    bool failed(const QString& why)
    {
        fail(why);
        return false;
    }

    // The end reads as a zero byte. No JSON value starts with one, so a text that stops early runs
    // into the normal error paths.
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
        const char* q = p_;
        for (; *word; ++word, ++q) {
            if (q >= end_ || *q != *word) {
                return failed(QStringLiteral("invalid literal"));
            }
        }
        // The cursor moves only on a full match. What follows is left to the caller, which trips
        // over the x of truex when it wants a comma or bracket.
        p_ = q;
        return true;
    }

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
        // Checked up front so that the loop can read p_[0] to p_[3] without passing the end.
        if (end_ - p_ < 4) {
            return failed(QStringLiteral("short \\u escape"));
        }
        int v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = hex(p_[i]);
            if (d < 0) {
                return failed(QStringLiteral("bad \\u escape"));
            }
            // For 00e9, v runs through 0, 0, 14 and 233.
            v = v * 16 + d;
        }
        p_ += 4;
        out = static_cast<char16_t>(v);
        return true;
    }

    // A string at p_ (the opening quote); `out` null only checks it.
    bool string(QString* out)
    {
        ++p_;
        QString text;
        if (!run(text)) {
            return false;
        }
        // Plain runs and escapes alternate: run() stops at a quote, a backslash or the end, so
        // this loop turns once per escape.
        while (p_ < end_ && *p_ == '\\') {
            ++p_;
            // A lone backslash at the end of the text is reported below as an unterminated string.
            if (p_ >= end_) {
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
                // One escape is one UTF-16 unit. A character above U+FFFF comes as two escapes,
                // whose surrogates form a pair by being appended in order.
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
        // Assigned only after the closing quote, so a failed string leaves the target as it was.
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
        while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
            // char may be signed: without the cast, bytes from 0x80 up would be negative and count
            // as control characters.
            const auto c = static_cast<unsigned char>(*p_);
            if (c < 0x20) {
                return failed(QStringLiteral("control character in a string"));
            }
            wide = wide || c >= 0x80;
            ++p_;
        }
        // Cutting at a quote or backslash cannot split a character, since UTF-8 uses only bytes
        // from 0x80 up in its multi-byte sequences.
        return appendUtf8(text, from, p_, wide);
    }

    bool appendUtf8(QString& text, const char* from, const char* to, bool wide)
    {
        if (from == to) {
            return true;
        }
        // ASCII bytes mean the same in Latin-1, so such a run needs neither decoding nor an error
        // check.
        if (!wide) {
            text += QLatin1StringView(from, to - from);
            return true;
        }
        // Stateless makes a sequence cut off at the end of the run an error, instead of holding it
        // back for a further call.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        text += decoder(QByteArrayView(from, to - from));
        // Must follow the append, because that is what runs the decoder.
        return !decoder.hasError() || failed(QStringLiteral("invalid UTF-8"));
    }

    // Checks the form of a number and drops its value, since no field read here is numeric.
    bool number()
    {
        take('-');
        // A leading zero ends the whole part: 012 stops after the 0, and the caller fails on the
        // 1.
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
            // At most one sign is taken: e5, e+5 and e-5 pass, e+-5 does not.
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
        return true;
    }

    // Checks and passes over any value.
    bool skipValue(int depth)
    {
        // Each nested list or object is a recursive call, so this bounds the stack. A value at
        // depth 1024 is still read, one at 1025 is refused.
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
            // Any other start is tried as a number, so a stray character or the end of the text
            // reports "invalid number".
            return number();
        }
    }

    // A text field: a text or null; anything else fails the record.
    bool text(const QString& key, QString& out)
    {
        if (peek() == '"') {
            return string(&out);
        }
        if (peek() == 'n') {
            // A key may occur twice in a record and the last one counts, so null has to undo an
            // earlier text.
            out.clear();
            return literal("null");
        }
        if (!skipValue(1)) {
            return false;
        }
        return failed(QStringLiteral("\"%1\" is not a text").arg(key));
    }

    PeerPtr object()
    {
        ++p_;
        // Keys may come in any order, and absent ones keep the defaults of Peer. On failure the
        // half-filled record is dropped.
        auto peer = std::make_shared<Peer>();
        skipSpace();
        if (take('}')) {
            return peer;
        }
        QString key;
        for (;;) {
            skipSpace();
            if (peek() != '"' || !string(&key)) {
                fail(QStringLiteral("expected a key"));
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

    // Expects the spaces before the value to be skipped, since peek() chooses the case, and on
    // success leaves p_ just past the value.
    bool field(const QString& key, Peer& peer)
    {
        // Static, so the table is built once and not for each key. The names must match the ones
        // peerFromJson() reads.
        static const std::pair<QLatin1StringView, QString Peer::*> texts[] = {
            {QLatin1StringView("id"), &Peer::id},
            {QLatin1StringView("hash"), &Peer::hash},
            {QLatin1StringView("password"), &Peer::password},
            {QLatin1StringView("username"), &Peer::username},
            {QLatin1StringView("hostname"), &Peer::hostname},
            {QLatin1StringView("platform"), &Peer::platform},
            {QLatin1StringView("alias"), &Peer::alias},
            {QLatin1StringView("rdpPort"), &Peer::rdpPort},
            {QLatin1StringView("rdpUsername"), &Peer::rdpUsername},
            {QLatin1StringView("loginName"), &Peer::loginName},
            {QLatin1StringView("device_group_name"), &Peer::deviceGroupName},
        };
        for (const auto& [name, member] : texts) {
            if (key == name) {
                return text(key, peer.*member);
            }
        }
        if (key == QLatin1StringView("forceAlwaysRelay")) {
            if (peek() == '"') {
                QString value;
                if (!string(&value)) {
                    return false;
                }
                peer.forceAlwaysRelay = value == QLatin1StringView("true");
                return true;
            }
            // As in peerFromJson(), a boolean true reads as off without failing the record, but
            // the value must still be well formed.
            peer.forceAlwaysRelay = false;
            return skipValue(1);
        }
        if (key == QLatin1StringView("same_server")) {
            switch (peek()) {
            case 't':
                // Set before the word is checked; if literal() then fails, the record is dropped
                // with it.
                peer.sameServer = true;
                return literal("true");
            case 'f':
                peer.sameServer = false;
                return literal("false");
            case 'n':
                peer.sameServer.reset();
                return literal("null");
            default:
                return skipValue(1) && failed(QStringLiteral("\"same_server\" is not a boolean"));
            }
        }
        if (key == QLatin1StringView("tags")) {
            // skipValue() moves p_ past the value, so start to p_ is afterwards exactly the list's
            // text, which is handed on below.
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
            // Tag lists are short and may hold any values: the generic parser reads them.
            peer.tags = QJsonDocument::fromJson(QByteArray(start, p_ - start)).array();
            return true;
        }
        // Unknown keys are allowed, but their values must still be valid JSON.
        return skipValue(1);
    }

    const char* p_;
    // One past the last byte. Reads are checked against it, so the text needs no terminating zero.
    const char* end_;
    QString error_;
};

} // namespace

// All or nothing: one bad record refuses the whole list. An empty list is a success and differs
// from nullopt. error may be null and is written only on failure.
std::optional<PeerList> readPeerArray(QByteArrayView utf8, QString* error)
{
    Reader reader(utf8);
    auto peers = reader.peers();
    if (!peers && error) {
        *error = reader.error();
    }
    return peers;
}

} // namespace app
