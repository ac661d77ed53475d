/*
 * Turns a gzip-compressed tar archive held in memory into folders and files below one target
 * folder. unpackTarGz clears the target and runs unpack, which takes 512-byte headers from an
 * Inflater and passes each entry's content to readMeta, writeFile or skip. They all read the same
 * forward-only stream, so an entry's content and padding must be used up exactly before the next
 * header is read. Trouble anywhere is thrown as a Failure, and unpackTarGz removes the target and
 * answers with its text.
 */
#include "tar_unpack.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace core {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBlock = 512;

// Not derived from std::exception, so unpackTarGz catches it separately and returns `why`
// unchanged as its answer.
struct Failure {
    std::string why;
};

// The archive's bytes after gzip, read in order; members one after the
// other are read as one stream, as gzip itself does.
class Inflater {
public:
    explicit Inflater(std::string_view in) : in_(in)
    {
        // 15 asks for the largest window; adding 32 lets zlib detect a gzip or zlib header by
        // itself.
        if (inflateInit2(&z_, 15 + 32) != Z_OK) {
            throw Failure{"cannot start gzip"};
        }
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_.data()));
        z_.avail_in = static_cast<uInt>(in_.size());
    }
    ~Inflater() { inflateEnd(&z_); }
    // zlib's internal state points back at this z_stream, so a copy would not be usable and would
    // also be freed twice.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Exactly `n` bytes into `out`, or false at the clean end of the stream
    // before the first of them; a stream that ends within them fails.
    bool read(char* out, size_t n)
    {
        size_t got = 0;
        while (got < n) {
            if (ended_) {
                if (z_.avail_in == 0) {
                    if (got == 0) {
                        return false;
                    }
                    throw Failure{"the archive ends early"};
                }
                // Input is left after a finished member, so another one must follow. The reset
                // keeps next_in and avail_in, and decoding goes on where the last member stopped.
                inflateReset(&z_);
                ended_ = false;
            }
            z_.next_out = reinterpret_cast<Bytef*>(out + got);
            z_.avail_out = static_cast<uInt>(n - got);
            const int r = inflate(&z_, Z_NO_FLUSH);
            // Counted from the room left, since one inflate call may fill only part of the
            // request; the loop asks again for the rest.
            got = n - z_.avail_out;
            if (r == Z_STREAM_END) {
                ended_ = true;
            } else if (r == Z_BUF_ERROR) {
                // No progress with room to write: the input ran out.
                throw Failure{"the archive ends early"};
            } else if (r != Z_OK) {
                throw Failure{"the archive is no gzip data"};
            }
        }
        return true;
    }
    // Reads and drops `n` bytes.
    void skip(uint64_t n)
    {
        std::array<char, 16 * 1024> buffer{};
        while (n > 0) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(n, buffer.size()));
            if (!read(buffer.data(), step)) {
                throw Failure{"the archive ends early"};
            }
            n -= step;
        }
    }

private:
    // A view only: the archive's bytes must outlive the Inflater.
    std::string_view in_;
    z_stream z_{};
    // Kept between reads: a member can end exactly with the last byte asked for, and then the next
    // read has to deal with it.
    bool ended_ = false;
};

// Header text is NUL-terminated only when shorter than its field; a name of the full 100 bytes has
// no terminator, hence the bounded length.
std::string field(const char* at, size_t size)
{
    return std::string(at, strnlen(at, size));
}

// An octal number of the header, or a base-256 one (the first byte's high
// bit set) for sizes beyond the octal field.
uint64_t number(const char* at, size_t size)
{
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    uint64_t value = 0;
    if (b[0] & 0x80) {
        for (size_t i = 1; i < size; ++i) {
            // Checked before the shift: a value below 2^55 stays below 2^63 after it. The octal
            // branch keeps the same bound, so rounding a size up to whole blocks cannot overflow.
            if (value >> 55) {
                throw Failure{"a size in the archive is too large"};
            }
            value = (value << 8) | b[i];
        }
        return value;
    }
    // Leading blanks and NULs are padding, and the first character that is no octal digit ends the
    // number: "0000644" gives 420, an empty field 0.
    size_t i = 0;
    while (i < size && (b[i] == ' ' || b[i] == 0)) {
        ++i;
    }
    for (; i < size && b[i] >= '0' && b[i] <= '7'; ++i) {
        if (value >> 60) {
            throw Failure{"a size in the archive is too large"};
        }
        value = value * 8 + (b[i] - '0');
    }
    return value;
}

bool checksumHolds(const char* header)
{
    uint64_t sum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
        // The sum was made with its own field, bytes 148 to 155, taken as eight spaces, so those
        // bytes are not added as they stand.
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    }
    return sum == number(header + 148, 8);
}

// The entry's parts below `into`; none for the archive's top itself.
std::vector<std::string> partsOf(const std::string& name)
{
    if (name.empty() || name[0] == '/') {
        throw Failure{"the archive names a path outside its folder: " + name};
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // Runs once more at start == size, which gives an empty part that is dropped: "./a//b/"
    // becomes "a", "b".
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        // Only a whole part counts, so "..a" is an ordinary name, while "a/../b" is refused
        // although it would stay inside.
        if (part == "..") {
            throw Failure{"the archive names a path outside its folder: " + name};
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

// Folders from `into` down, each made if missing; what is there and no
// folder (only files come out of the archive, never links) fails.
fs::path makeFolders(const fs::path& into, const std::vector<std::string>& parts, size_t count, mode_t mode)
{
    fs::path at = into;
    for (size_t i = 0; i < count; ++i) {
        at /= parts[i];
        struct stat st {};
        // lstat does not follow links, so a link to a folder is no folder here and fails. A folder
        // already there keeps its mode.
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                throw Failure{"the archive puts a folder where a file is: " + at.filename().string()};
            }
            continue;
        }
        if (::mkdir(at.c_str(), mode) != 0) {
            throw Failure{"cannot make " + at.string() + ": " + std::strerror(errno)};
        }
    }
    return at;
}

void writeFile(Inflater& in, const fs::path& path, uint64_t size, mode_t mode)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // A name that comes twice replaces the earlier file: it is unlinked first, because the
        // O_EXCL open below refuses an existing path.
        if (!S_ISREG(st.st_mode) || ::unlink(path.c_str()) != 0) {
            throw Failure{"the archive puts a file where a folder is: " + path.filename().string()};
        }
    }
    // The mode, narrowed by the umask, applies to later opens; this descriptor can be written even
    // when the mode is read-only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        throw Failure{"cannot write " + path.string() + ": " + std::strerror(errno)};
    }
    std::array<char, 64 * 1024> buffer{};
    bool ok = true;
    while (size > 0 && ok) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        if (!in.read(buffer.data(), step)) {
            ::close(fd);
            throw Failure{"the archive ends early"};
        }
        for (size_t done = 0; done < step && ok;) {
            const ssize_t w = ::write(fd, buffer.data() + done, step - done);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            // A write may take only part of the chunk, and `done` moves on by that much; zero
            // bytes written counts as failure, so the loop cannot spin.
            ok = w > 0;
            done += ok ? static_cast<size_t>(w) : 0;
        }
        size -= step;
    }
    // close comes first in the expression so that it runs after a failed write too; its own error
    // counts, as some file systems report lost data only then.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        throw Failure{"cannot write " + path.string()};
    }
}

// "path" of a pax header's records ("<length> <key>=<value>\n"), if there.
std::optional<std::string> paxPath(const std::string& records)
{
    size_t at = 0;
    while (at < records.size()) {
        const size_t space = records.find(' ', at);
        if (space == std::string::npos) {
            break;
        }
        const uint64_t length = number(records.data() + at, space - at);
        if (length == 0 || at + length > records.size()) {
            break;
        }
        const std::string record = records.substr(space + 1, at + length - space - 1);
        const size_t equals = record.find('=');
        if (equals != std::string::npos && record.substr(0, equals) == "path") {
            std::string value = record.substr(equals + 1);
            if (!value.empty() && value.back() == '\n') {
                value.pop_back();
            }
            return value;
        }
        at += length;
    }
    return std::nullopt;
}

// Long names and pax records are held in memory: bounded.
constexpr uint64_t kMetaLimit = 1024 * 1024;

std::string readMeta(Inflater& in, uint64_t size)
{
    // Checked before the buffer is allocated, since the size comes from the archive.
    if (size > kMetaLimit) {
        throw Failure{"a name in the archive is too long"};
    }
    // Reads the padding along with the content, so callers must not skip it again: 100 bytes of
    // name take a read of 512, then are cut back to 100.
    std::string bytes(static_cast<size_t>((size + kBlock - 1) / kBlock * kBlock), '\0');
    if (!bytes.empty() && !in.read(bytes.data(), bytes.size())) {
        throw Failure{"the archive ends early"};
    }
    bytes.resize(static_cast<size_t>(size));
    return bytes;
}

// One turn per header. An 'L' or 'x' entry only supplies the name for the entry that follows; the
// others are made or skipped.
void unpack(std::string_view archive, const fs::path& into)
{
    Inflater in(archive);
    std::array<char, kBlock> header{};
    std::optional<std::string> longName;
    for (;;) {
        if (!in.read(header.data(), kBlock)) {
            return; // gzip ended where an entry could start
        }
        if (std::all_of(header.begin(), header.end(), [](char c) { return c == 0; })) {
            return; // the archive's end marker
        }
        if (!checksumHolds(header.data())) {
            throw Failure{"the archive is no tar archive"};
        }
        const char type = header[156];
        const uint64_t size = number(header.data() + 124, 12);
        // Content fills whole blocks: a size of 700 gives (700 + 511) / 512 = 2 blocks, 1024
        // bytes, of which the last 324 are padding.
        const uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
        if (type == 'L') {
            longName = readMeta(in, size);
            longName->resize(strnlen(longName->c_str(), longName->size()));
            continue;
        }
        if (type == 'x') {
            if (auto path = paxPath(readMeta(in, size))) {
                longName = std::move(path);
            }
            continue;
        }
        std::string name;
        if (longName) {
            name = std::move(*longName);
            // Dropped even if this entry is then skipped; otherwise a link's long name would pass
            // to the next file.
            longName.reset();
        } else {
            name = field(header.data(), 100);
            // POSIX ustar only: the older GNU form keeps times in that field.
            if (std::memcmp(header.data() + 257, "ustar\0", 6) == 0 && header[345] != 0) {
                name = field(header.data() + 345, 155) + "/" + name;
            }
        }
        // Keeps the nine permission bits: 04755 becomes 0755, without set-id.
        const mode_t mode = static_cast<mode_t>(number(header.data() + 100, 8) & 0777);
        // Old archives mark a regular file with a NUL type; '7', a contiguous file, is written
        // like any other.
        const bool file = type == '0' || type == 0 || type == '7';
        const bool folder = type == '5';
        if (!file && !folder) {
            in.skip(padded); // links, devices, FIFOs and what else: never made
            continue;
        }
        const auto parts = partsOf(name);
        if (folder) {
            // The folder stays one the unpack can write into.
            makeFolders(into, parts, parts.size(), mode | 0700);
            in.skip(padded);
            continue;
        }
        // A name such as "./" leaves no parts. For a folder that means `into` itself, but a file
        // needs a last part.
        if (parts.empty()) {
            throw Failure{"the archive holds a file without a name"};
        }
        // Archives may leave out parent folders or list them later, so missing ones are made here
        // with 0755.
        const fs::path parent = makeFolders(into, parts, parts.size() - 1, 0755);
        writeFile(in, parent / parts.back(), size, mode);
        in.skip(padded - size);
    }
}

} // namespace

std::optional<std::string> unpackTarGz(std::string_view archive, const fs::path& into)
{
    std::error_code ec;
    fs::remove_all(into, ec);
    fs::create_directories(into, ec);
    if (ec) {
        return "cannot make " + into.string() + ": " + ec.message();
    }
    try {
        unpack(archive, into);
        return std::nullopt;
    } catch (const Failure& f) {
        // A failed removal is ignored here, so the answer stays the reason the unpack stopped.
        fs::remove_all(into, ec);
        return f.why;
    } catch (const std::exception& e) {
        fs::remove_all(into, ec);
        return std::string("cannot unpack: ") + e.what();
    }
}

} // namespace core
