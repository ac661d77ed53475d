// Cost of returning errors as values on a hot path, against a bare integer return.
#include "vesk_common/result.h"

#include <benchmark/benchmark.h>

namespace {

__attribute__((noinline)) int plain(int x)
{
    return x < 0 ? -1 : x * 2;
}

__attribute__((noinline)) vesk_common::Result<int> checked(int x)
{
    if (x < 0) {
        return vesk_common::Error{vesk_common::ErrorKind::InvalidInput, "negative"};
    }
    return x * 2;
}

void BM_PlainReturn(benchmark::State& state)
{
    int x = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(plain(x));
    }
}
BENCHMARK(BM_PlainReturn);

void BM_ResultValue(benchmark::State& state)
{
    int x = 1;
    for (auto _ : state) {
        auto r = checked(x);
        benchmark::DoNotOptimize(r.value());
    }
}
BENCHMARK(BM_ResultValue);

} // namespace

BENCHMARK_MAIN();
