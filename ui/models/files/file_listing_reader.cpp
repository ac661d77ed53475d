/*
 * Fills a FileDirectory while nlohmann's SAX parser walks the text, calling ListingSax once per
 * token. The handler knows its place from depth_ and entriesDepth_ and the pending key from key_
 * or entryKey_, and it notes for each required key whether its last value had the right kind.
 * Wrong kinds do not stop the walk; they are recorded, and take, called once after a successful
 * parse, either reports the first problem or hands the listing out. Malformed text ends the walk
 * at once and yields no listing.
 */
#include "models/files/file_listing_reader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace app {
namespace {

using ListingJson = nlohmann::json;

// What the last value of a key was.
enum class Seen { absent, ok, mistyped };

QString mistyped(const char* key)
{
    return QStringLiteral("missing or mistyped \"%1\"").arg(QLatin1String(key));
}

// The listing's fields, filled as the parser walks the text.
class ListingSax {
public:
    // Where the parser is: at depth 1 the listing's own keys; at depth 3 an
    // entry's keys. Anything deeper, or under an unknown key, is skipped.
    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    // Both integer callbacks meet in integer(), because the parser reports a number without a
    // minus sign as unsigned: a size of 5 arrives through number_unsigned, a time of -5 through
    // number_integer.
    bool number_integer(ListingJson::number_integer_t v) { return integer(static_cast<qint64>(v)); }
    bool number_unsigned(ListingJson::number_unsigned_t v) { return integer(static_cast<qint64>(v)); }
    bool number_float(ListingJson::number_float_t, const ListingJson::string_t&) { return scalar(); }
    bool string(ListingJson::string_t& v)
    {
        // A string is right for two keys, the listing's path and an entry's name. Under another
        // known key, such as a size of "12", it falls through to scalar() and marks that key as
        // mistyped.
        if (depth_ == 1 && key_ == Key::path) {
            dir_.path = QString::fromStdString(v);
            path_ = Seen::ok;
            return true;
        }
        if (inEntry() && entryKey_ == EntryKey::name) {
            entry_->name = QString::fromStdString(v);
            entrySeen_[static_cast<int>(EntryKey::name)] = Seen::ok;
            return true;
        }
        return scalar();
    }
    bool binary(ListingJson::binary_t&) { return scalar(); }

    bool start_object(std::size_t)
    {
        if (depth_ == 0) {
            topIsObject_ = true;
        } else if (depth_ == 1) {
            markTop(Seen::mistyped);
        } else if (inEntriesArray()) {
            entry_ = std::make_shared<Entry>();
            // Each entry starts with no key seen, so a key missing here cannot pass on the
            // strength of the entry before it. entryType_ needs no reset, since finishEntry reads
            // it only after this entry has set it.
            entrySeen_.fill(Seen::absent);
            entryKey_ = EntryKey::other;
        } else if (inEntry()) {
            markEntry(Seen::mistyped);
        }
        ++depth_;
        return true;
    }
    bool end_object()
    {
        // The depth drops first, so the test holds just for the brace that closes an entry. An
        // object nested inside an entry closes back to the entry's own depth and is passed over.
        --depth_;
        if (inEntriesArray() && entry_) {
            finishEntry();
        }
        return true;
    }
    bool start_array(std::size_t)
    {
        if (depth_ == 1) {
            if (key_ == Key::entries) {
                // A repeated "entries" counts with its last array.
                dir_.entries.clear();
                entryError_.clear();
                entries_ = Seen::ok;
                // The elements of this array sit one level below the listing's keys: entriesDepth_
                // becomes 2, and the keys of each entry are read at depth 3.
                entriesDepth_ = depth_ + 1;
            } else {
                markTop(Seen::mistyped);
            }
        } else if (inEntriesArray()) {
            noteEntryError(QStringLiteral("an entry is no object"));
        } else if (inEntry()) {
            markEntry(Seen::mistyped);
        }
        ++depth_;
        return true;
    }
    bool end_array()
    {
        --depth_;
        // Leaving the entries array switches off inEntriesArray and inEntry, so later arrays under
        // other keys are not taken for entries.
        if (depth_ + 1 == entriesDepth_) {
            entriesDepth_ = 0;
        }
        return true;
    }
    bool key(ListingJson::string_t& k)
    {
        if (depth_ == 1) {
            key_ = k == "id" ? Key::id : k == "path" ? Key::path : k == "entries" ? Key::entries : Key::other;
        } else if (inEntry()) {
            entryKey_ = k == "entry_type"      ? EntryKey::entryType
                        : k == "modified_time" ? EntryKey::modifiedTime
                        : k == "name"          ? EntryKey::name
                        : k == "size"          ? EntryKey::size
                                               : EntryKey::other;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<FileDirectory> take(QString* error)
    {
        QString reason;
        // The order of these tests decides which reason is given: a listing with a bad id and a
        // bad entry reports the id. An entry's error comes last, and by itself is enough to refuse
        // the whole listing.
        if (!topIsObject_) {
            reason = QStringLiteral("listing is no JSON object");
        } else if (id_ != Seen::ok) {
            reason = mistyped("id");
        } else if (path_ != Seen::ok) {
            reason = mistyped("path");
        } else if (entries_ != Seen::ok) {
            reason = QStringLiteral("missing or mistyped \"entries\"");
        } else {
            reason = entryError_;
        }
        if (!reason.isEmpty()) {
            if (error) {
                *error = reason;
            }
            return std::nullopt;
        }
        return std::move(dir_);
    }

private:
    // The first four values of EntryKey index entrySeen_ and the names in finishEntry, so the
    // three must keep the same order. "other" lies past the end of that array and must never be
    // used as an index.
    enum class Key { id, path, entries, other };
    enum class EntryKey { entryType, modifiedTime, name, size, other };

    bool inEntriesArray() const { return entriesDepth_ > 0 && depth_ == entriesDepth_; }
    bool inEntry() const { return entriesDepth_ > 0 && depth_ == entriesDepth_ + 1 && entry_; }

    bool integer(qint64 v)
    {
        if (depth_ == 1 && key_ == Key::id) {
            dir_.id = v;
            id_ = Seen::ok;
            return true;
        }
        if (inEntry()) {
            switch (entryKey_) {
            case EntryKey::entryType:
                entryType_ = v;
                break;
            case EntryKey::modifiedTime:
                entry_->modifiedTime = v;
                break;
            case EntryKey::size:
                entry_->size = v;
                break;
            case EntryKey::name:
                markEntry(Seen::mistyped);
                return true;
            case EntryKey::other:
                // Returns before the line below, which would index entrySeen_ out of range for an
                // unknown key.
                return true;
            }
            entrySeen_[static_cast<int>(entryKey_)] = Seen::ok;
            return true;
        }
        return scalar();
    }

    // A value of the wrong kind for the key it stands under.
    bool scalar()
    {
        if (depth_ == 1) {
            markTop(Seen::mistyped);
        } else if (inEntriesArray()) {
            noteEntryError(QStringLiteral("an entry is no object"));
        } else if (inEntry()) {
            markEntry(Seen::mistyped);
        }
        return true;
    }

    void markTop(Seen seen)
    {
        switch (key_) {
        case Key::id:
            id_ = seen;
            break;
        case Key::path:
            path_ = seen;
            break;
        case Key::entries:
            entries_ = seen;
            // Entries of an earlier "entries" array are dropped, as the later value of the wrong
            // kind replaces it.
            dir_.entries.clear();
            break;
        case Key::other:
            break;
        }
    }

    void markEntry(Seen seen)
    {
        if (entryKey_ != EntryKey::other) {
            entrySeen_[static_cast<int>(entryKey_)] = seen;
        }
    }

    void noteEntryError(const QString& reason)
    {
        if (entryError_.isEmpty()) {
            entryError_ = reason;
        }
    }

    void finishEntry()
    {
        static constexpr const char* names[] = {"entry_type", "modified_time", "name", "size"};
        for (int i = 0; i < 4; ++i) {
            // The incomplete entry is dropped and its first bad key noted, but parsing goes on, as
            // a later "entries" key may still replace this array and clear the error.
            if (entrySeen_[i] != Seen::ok) {
                noteEntryError(mistyped(names[i]));
                entry_.reset();
                return;
            }
        }
        // Clamped while still 64 bits wide, as a plain cast could turn a huge value into a
        // valid-looking type: 4294967298 would become 2, but ends as 1000.
        entry_->entryType = static_cast<int>(std::clamp<qint64>(entryType_, -1, 1000));
        dir_.entries.append(std::move(entry_));
    }

    FileDirectory dir_;
    int depth_ = 0;
    int entriesDepth_ = 0;
    bool topIsObject_ = false;
    Key key_ = Key::other;
    Seen id_ = Seen::absent;
    Seen path_ = Seen::absent;
    Seen entries_ = Seen::absent;
    EntryPtr entry_;
    EntryKey entryKey_ = EntryKey::other;
    std::array<Seen, 4> entrySeen_{};
    qint64 entryType_ = 0;
    QString entryError_;
};

} // namespace

std::optional<FileDirectory> readListing(QByteArrayView utf8, QString* error)
{
    ListingSax sax;
    if (!ListingJson::sax_parse(utf8.begin(), utf8.end(), &sax)) {
        if (error) {
            *error = QStringLiteral("listing is no JSON object");
        }
        return std::nullopt;
    }
    return sax.take(error);
}

} // namespace app
