// The stand-in core's own files as found under HOME, read by the core
// itself: the state file (first byte even), read into the store, every part
// of it asked for and the file written again, or the scripted-answers file
// (odd). HOME alternates between two folders, since the store reads its
// file once per HOME.

#include "core/stand_in.h"
#include "store.h"
#include "test_answers.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

class Homes {
public:
    Homes()
    {
        for (auto& home : homes_) {
            std::string pattern = (std::filesystem::temp_directory_path() / "stand_in_fuzz.XXXXXX").string();
            home = ::mkdtemp(pattern.data()) ? pattern : std::string();
        }
    }
    ~Homes()
    {
        std::error_code ignored;
        for (const auto& home : homes_) {
            std::filesystem::remove_all(home, ignored);
        }
    }
    Homes(const Homes&) = delete;
    Homes& operator=(const Homes&) = delete;

    bool next()
    {
        current_ = 1 - current_;
        if (homes_[current_].empty()) {
            return false;
        }
        ::setenv("HOME", homes_[current_].c_str(), 1);
        std::error_code ignored;
        std::filesystem::create_directories(core::stateDirectory(), ignored);
        return true;
    }

private:
    std::string homes_[2];
    int current_ = 0;
};

void readState()
{
    namespace store = core::store;
    static_cast<void>(store::allOptionsJson());
    for (const auto& id : store::storedPeerIds()) {
        static_cast<void>(store::peerJson(id));
        static_cast<void>(store::peerRecord(id));
    }
    static_cast<void>(store::trustedDevicesJson());
    static_cast<void>(store::favourites());
    static_cast<void>(store::get(store::Section::Gui, "theme"));
    // A change writes the whole state file out again.
    static int changes = 0;
    store::set(store::Section::Local, "fuzz", std::to_string(++changes));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Homes homes;
    if (size == 0 || !homes.next()) {
        return 0;
    }
    const bool answers = (data[0] & 1) != 0;
    const auto path = answers ? core::answers::filePath() : core::stateDirectory() / "state.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1),
                                                                  static_cast<std::streamsize>(size - 1));
    if (answers) {
        static_cast<void>(core::answers::current());
    } else {
        readState();
    }
    return 0;
}
