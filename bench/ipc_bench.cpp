// IPC message text: our writer and readers against nlohmann's dump and
// parse of the same bytes, measured in the same run. Goals: direct read at
// most 0.7x the parse, held (content-first) read at most 1.5x, write at most
// 1.0x the dump; reading {"t":"Close"} allocates nothing beyond the result.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "ipc/json.h"

namespace {

// Two messages feed the benchmarks here: a fifty-entry options map and the bare Close. The options
// text is written once by our own writer and kept, so our reader and nlohmann's parser work on
// identical bytes, and the content-first text holds the same members in the other order. The
// replaced global operator new below adds to one process-wide counter, which BM_ReadClose samples
// before and after its loop.
std::atomic<long> allocations{0};

ipc::Data options_message() {
    ipc::TextMap map;
    for (int k = 0; k < 50; ++k) {
        // Every third key, starting at 0, gets the longer text: 17 long values and 33 times "Y",
        // so the map mixes string lengths.
        map.emplace("option-key-" + std::to_string(k), k % 3 ? "Y" : "some longer value " + std::to_string(k));
    }
    return ipc::data::Options{std::move(map)};
}

const std::string& options_text() {
    static const std::string text = ipc::ser_data(options_message());
    return text;
}

// Moves the content ahead of the tag by cutting at the `,"c":` separator. With
// {"t":"Options","c":{}} the separator is at 14 and the size is 22, so substr(19, 2) takes {}
// without the closing brace, giving {"c":{},"t":"Options"}.
const std::string& options_text_content_first() {
    static const std::string text = [] {
        const std::string& t = options_text();
        const auto c = t.find(",\"c\":");
        return "{\"c\":" + t.substr(c + 5, t.size() - c - 6) + ",\"t\":\"Options\"}";
    }();
    return text;
}

void BM_WriteOptions(benchmark::State& state) {
    const ipc::Data message = options_message();
    std::string out;
    for (auto _ : state) {
        // The string lives outside the loop, so clearing it lets later passes write into storage
        // already grown.
        out.clear();
        ipc::ser_data_to(out, message);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WriteOptions);

void BM_BaselineNlohmannDumpOptions(benchmark::State& state) {
    const auto json = nlohmann::json::parse(options_text());
    for (auto _ : state) {
        std::string out = json.dump();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BaselineNlohmannDumpOptions);

void BM_ReadOptionsDirect(benchmark::State& state) {
    const std::string& text = options_text();
    for (auto _ : state) {
        auto message = ipc::de_json_data(text);
        benchmark::DoNotOptimize(&message);
    }
}
BENCHMARK(BM_ReadOptionsDirect);

void BM_ReadOptionsHeld(benchmark::State& state) {
    const std::string& text = options_text_content_first();
    for (auto _ : state) {
        auto message = ipc::de_json_data(text);
        benchmark::DoNotOptimize(&message);
    }
}
BENCHMARK(BM_ReadOptionsHeld);

void BM_BaselineNlohmannParseOptions(benchmark::State& state) {
    const std::string& text = options_text();
    for (auto _ : state) {
        auto json = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(&json);
    }
}
BENCHMARK(BM_BaselineNlohmannParseOptions);

void BM_WriteClose(benchmark::State& state) {
    const ipc::Data message = ipc::data::Close{};
    std::string out;
    for (auto _ : state) {
        out.clear();
        ipc::ser_data_to(out, message);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WriteClose);

void BM_ReadClose(benchmark::State& state) {
    const std::string text = R"({"t":"Close"})";
    // Sampled after the text is built, so that string's own allocation stays out of the count.
    long before = allocations.load();
    long reads = 0;
    for (auto _ : state) {
        auto message = ipc::de_json_data(text);
        benchmark::DoNotOptimize(&message);
        ++reads;
    }
    state.counters["allocs_per_read"] =
        reads ? static_cast<double>(allocations.load() - before) / static_cast<double>(reads) : 0.0;
}
BENCHMARK(BM_ReadClose);

void BM_BaselineNlohmannParseClose(benchmark::State& state) {
    const std::string text = R"({"t":"Close"})";
    for (auto _ : state) {
        auto json = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(&json);
    }
}
BENCHMARK(BM_BaselineNlohmannParseClose);

} // namespace

// Counting allocator: malloc underneath, so delete frees with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhaustion here, so a zero size asks for
    // one byte.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

// The compiler may call this sized form instead of the plain one, so both must free what malloc
// returned.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

BENCHMARK_MAIN();
