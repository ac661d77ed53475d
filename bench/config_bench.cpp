// Configuration store figures: option lookup, a whole-record store against
// a bare write + fsync + rename of the same bytes, and a large trusted-device
// list. Run by hand; compare the store against its baseline in the output.

#include "vesk_common/config.h"
#include "vesk_common/password_security.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

namespace cfg = vesk_common::config;

namespace {

// A private HOME for the whole run, so the benchmark never touches real files.
struct BenchHome {
    BenchHome()
    {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, which
        // afterwards holds the real directory name.
        std::string pattern = (std::filesystem::temp_directory_path() / "pellora-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
            ::setenv("HOME", path.c_str(), 1);
        }
        // A fixed id takes the place of the host's own, so results do not depend on the machine's
        // identity.
        vesk_common::password_security::set_machine_uid_provider(
            [] { return std::optional<std::string>("bench-machine-id-0123456789abcdef"); });
    }
    ~BenchHome()
    {
        // The overload with an error code reports failure without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

BenchHome& home()
{
    // The first call switches HOME, so the benchmarks that use the store call home() before they
    // touch the configuration.
    static BenchHome instance;
    return instance;
}

void fill_options(int count)
{
    std::unordered_map<std::string, std::string> options;
    for (int i = 0; i < count; ++i) {
        // With a count of 50 the keys run from option-0 to option-49, so option-25 is a hit and
        // no-such-option a miss.
        options["option-" + std::to_string(i)] = "value-" + std::to_string(i);
    }
    cfg::Config::set_options(options);
}

void BM_ReadOptionHit(benchmark::State& state)
{
    home();
    // The reset comes before the fill, so that the timed reads see these 50 options and not what
    // an earlier benchmark left.
    cfg::reset_process_state_for_tests();
    fill_options(50);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cfg::read_option("option-25"));
    }
}
BENCHMARK(BM_ReadOptionHit);

void BM_ReadOptionMiss(benchmark::State& state)
{
    home();
    cfg::reset_process_state_for_tests();
    fill_options(50);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cfg::read_option("no-such-option"));
    }
}
BENCHMARK(BM_ReadOptionMiss);

// The baseline: the bytes of the same record, written the cheapest safe way.
void BM_RawWriteFsyncRename(benchmark::State& state)
{
    home();
    cfg::reset_process_state_for_tests();
    fill_options(50);
    // Rendered once before timing, so the loop pays for the file work alone.
    const auto text = cfg::render_record_toml(cfg::Config2::get()).value_or("");
    const auto target = home().path / "raw.toml";
    // Next to the target, so the rename stays within one file system and replaces the target in
    // one step.
    const auto temp = home().path / "raw.tmp";
    for (auto _ : state) {
        // The rename takes the temporary name away, so each pass creates the file anew. The fsync
        // comes before the rename so that the target name does not get to point at data that is
        // not yet flushed.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), target.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Waiting in fsync uses hardly any CPU time, so real time is the figure to compare.
BENCHMARK(BM_RawWriteFsyncRename)->UseRealTime();

void BM_Config2Store50Options(benchmark::State& state)
{
    home();
    cfg::reset_process_state_for_tests();
    fill_options(50);
    const auto record = cfg::Config2::get();
    // The rendered size is needed only for the throughput figure, which can then be read against
    // the raw write's.
    const auto size = cfg::render_record_toml(record).value_or("").size();
    for (auto _ : state) {
        cfg::Config2::store(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Config2Store50Options)->UseRealTime();

std::vector<cfg::TrustedDevice> devices(int count)
{
    std::vector<cfg::TrustedDevice> list;
    const auto now = cfg::now_millis();
    for (int i = 0; i < count; ++i) {
        // The index is split over the first two bytes, which keeps the ids distinct up to 65,536
        // devices: 999 becomes 231 and 3, as 3 * 256 + 231 = 999.
        list.push_back({{std::uint8_t(i), std::uint8_t(i >> 8), 1, 2, 3, 4, 5, 6}, now, std::to_string(100000 + i),
                        "device " + std::to_string(i), "Linux"});
    }
    return list;
}

void BM_TrustedDevicesSet1000(benchmark::State& state)
{
    home();
    cfg::reset_process_state_for_tests();
    const auto list = devices(1000);
    for (auto _ : state) {
        cfg::Config::set_trusted_devices(list);
    }
}
BENCHMARK(BM_TrustedDevicesSet1000)->UseRealTime();

void BM_TrustedDevicesParse1000(benchmark::State& state)
{
    // The JSON is made outside the loop, so only parsing is timed.
    const auto json = cfg::trusted_devices_to_json(devices(1000)).value_or("[]");
    for (auto _ : state) {
        benchmark::DoNotOptimize(cfg::trusted_devices_from_json(json));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_TrustedDevicesParse1000);

} // namespace

BENCHMARK_MAIN();
