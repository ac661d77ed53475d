// The update package's unpacker on any bytes: as they are (odd first byte),
// or gzip-compressed here first (even), so the tar reading behind the gzip
// layer is reached too. Whatever the archive says, only folders and regular
// files without set-id or sticky bits come out, all inside the unpack folder,
// and a failed unpack leaves no folder.

#include "fuzz_support.h"
#include "tar_unpack.h"

#include <zlib.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string gzip(const std::uint8_t* data, std::size_t size)
{
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    std::string out(deflateBound(&z, static_cast<uLong>(size)) + 32, '\0');
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

class Scratch {
public:
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "update_unpack_fuzz.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Scratch scratch;
    if (size == 0 || scratch.path().empty()) {
        return 0;
    }
    const std::string archive = (data[0] & 1) ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                              : gzip(data + 1, size - 1);
    const fs::path into = scratch.path() / "unpacked";
    const auto failed = core::unpackTarGz(archive, into);
    std::error_code ec;
    fuzz::require(!failed || !fs::exists(into, ec), "a failed unpack leaves no folder");
    for (const auto& e : fs::directory_iterator(scratch.path(), ec)) {
        fuzz::require(e.path() == into, "nothing is made beside the unpack folder");
    }
    if (!failed) {
        for (fs::recursive_directory_iterator it(into, ec), end; !ec && it != end; it.increment(ec)) {
            struct stat st {};
            fuzz::require(::lstat(it->path().c_str(), &st) == 0, "an unpacked entry can be read");
            fuzz::require(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode), "only folders and regular files");
            fuzz::require((st.st_mode & 07000) == 0, "no set-id or sticky bit");
        }
    }
    fs::remove_all(into, ec);
    return 0;
}
