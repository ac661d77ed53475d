// Checking an update package's signature against hashing the same bytes
// once with SHA-512: Ed25519 verification hashes the message in one pass, so
// the check should run at about the hash's speed (at least 0.9 of it).
#include "release_key.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>

namespace {

// A single 200 MiB buffer of random bytes is signed once with a fresh key pair, and both
// benchmarks read that same buffer. Each fetches the package before its loop, which keeps filling
// and signing out of the timings. Both report bytes per second, so the two rates can be divided
// directly.
constexpr size_t kPackageBytes = 200u * 1024 * 1024;

struct Package {
    std::string bytes;
    std::string signature;
    std::string key;
    Package() : bytes(kPackageBytes, '\0'), signature(crypto_sign_BYTES, '\0')
    {
        // Only a negative result is a failure; sodium_init returns 1 when the library is already
        // initialised.
        if (sodium_init() < 0) {
            return;
        }
        randombytes_buf(bytes.data(), bytes.size());
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        // The length output can be null because a detached signature has the fixed size the string
        // was given.
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
        char b64[64];
        // The 32-byte public key becomes 44 base64 characters plus a terminator, 45 in all, which
        // fits the 64-byte buffer.
        sodium_bin2base64(b64, sizeof b64, pk, sizeof pk, sodium_base64_VARIANT_ORIGINAL);
        key = b64;
    }
};

const Package& package()
{
    static const Package p;
    return p;
}

void BM_Sha512Baseline(benchmark::State& state)
{
    const Package& p = package();
    unsigned char digest[crypto_hash_sha512_BYTES];
    for (auto _ : state) {
        crypto_hash_sha512(digest, reinterpret_cast<const unsigned char*>(p.bytes.data()), p.bytes.size());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK(BM_Sha512Baseline)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CheckSignature(benchmark::State& state)
{
    const Package& p = package();
    for (auto _ : state) {
        auto problem = core::release::checkSignature(p.bytes, p.signature, p.key);
        if (problem) {
            // The first rejected signature ends the run with its text, so a failing check yields
            // no speed figure.
            state.SkipWithError(problem->c_str());
            break;
        }
        benchmark::DoNotOptimize(problem);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}
BENCHMARK(BM_CheckSignature)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
