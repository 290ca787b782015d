// Throughput of AES entry decryption (AES-256 counter mode with HMAC-SHA1 over the data) and
// the rate of key derivations (PBKDF2-HMAC-SHA1, 1000 iterations), each next to the same work
// done through libcrypto. Run the libcrypto half also with OPENSSL_ia32cap="~0x200000200000000"
// in the environment to see its speed without the AES instructions.
#include "aes/arAES.h"
#include "aes/arAESPaths.h"

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

namespace {

// One mebibyte per iteration in 32 pieces of 32768 bytes; the loops step by BLOCK_SIZE and pass
// whole pieces, so DATA_SIZE must stay a multiple of it.
constexpr size_t DATA_SIZE = 1 << 20;
constexpr size_t BLOCK_SIZE = 32768;  // the reader decrypts one input block per call

// Passed as sizeof(PASSWORD) - 1, which leaves out the terminating zero.
const char PASSWORD[] = "benchmark password";
const uint8_t SALT[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

std::vector<uint8_t> MakeData() {
    std::vector<uint8_t> data(DATA_SIZE);
    // 131 is odd, so i * 131 + 7 takes all 256 byte values in every run of 256 bytes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + 7);
    return data;
}

void SetThroughput(benchmark::State& state) {
    // An iteration-invariant rate is multiplied by the iterations and divided by the time, so
    // 1.048576 decimal megabytes per iteration gives MB/s.
    state.counters["MB/s"] = benchmark::Counter(double(DATA_SIZE) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Argument 1: the portable code forced; 0: the processor's instructions where it has them.
class TCodePath {
public:
    // Reports "instructions" only when both the cipher and SHA-1 use them; with just one of the
    // two the label still reads "portable (no instructions)".
    explicit TCodePath(benchmark::State& state) {
        AesForcePortableCode(state.range(0) != 0);
        state.SetLabel(state.range(0) != 0 ? "portable"
                       : AesUsesProcessorInstructions() && Sha1UsesProcessorInstructions() ? "instructions"
                                                                                           : "portable (no instructions)");
    }
    // Lifts the limit again so that the next benchmark in the process does not inherit the forced
    // portable code.
    ~TCodePath() { AesForcePortableCode(false); }
};

TAesFileContext PreparedContext() {
    TAesFileContext prepared;
    std::memset(&prepared, 0, sizeof(prepared));
    uint8_t verifier[2];
    // Strength 3, with the key derivation done once here, outside the timed loop; the verifier is
    // not looked at.
    AesFileInit(3, PASSWORD, sizeof(PASSWORD) - 1, SALT, verifier, prepared);
    return prepared;
}

// The two halves of the entry decryption on their own: the key stream and the authentication.
void BM_ZephCtrAes256(benchmark::State& state) {
    TCodePath path(state);
    const TAesFileContext prepared = PreparedContext();
    std::vector<uint8_t> data = MakeData();
    for (auto _ : state) {
        // A copy per iteration, so each pass starts from the same counter and authentication state
        // without paying for the derivation.
        TAesFileContext context = prepared;
        // Works in place, so data changes from one iteration to the next.
        for (size_t at = 0; at < data.size(); at += BLOCK_SIZE) AesCtrCrypt(data.data() + at, uint32_t(BLOCK_SIZE), context);
        benchmark::ClobberMemory();
    }
    SetThroughput(state);
}

void BM_ZephHmacSha1(benchmark::State& state) {
    TCodePath path(state);
    const TAesFileContext prepared = PreparedContext();
    const std::vector<uint8_t> data = MakeData();
    uint8_t mac[10];
    for (auto _ : state) {
        TAesFileContext context = prepared;
        for (size_t at = 0; at < data.size(); at += BLOCK_SIZE)
            HmacSha1Data(data.data() + at, uint32_t(BLOCK_SIZE), context.Auth);
        AesFileMac(mac, context);
        benchmark::DoNotOptimize(mac);
    }
    SetThroughput(state);
}

void BM_ZephDecryptAes256Hmac(benchmark::State& state) {
    TCodePath path(state);
    const TAesFileContext prepared = PreparedContext();
    std::vector<uint8_t> data = MakeData();
    uint8_t mac[10];
    for (auto _ : state) {
        TAesFileContext context = prepared;
        for (size_t at = 0; at < data.size(); at += BLOCK_SIZE)
            AesFileDecrypt(data.data() + at, uint32_t(BLOCK_SIZE), context);
        AesFileMac(mac, context);
        benchmark::DoNotOptimize(mac);
        benchmark::ClobberMemory();
    }
    SetThroughput(state);
}

void BM_OpenSslDecryptAes256Hmac(benchmark::State& state) {
    uint8_t derived[66];
    // 66 bytes as in the key derivation benchmark at strength 3: a 32-byte cipher key, a 32-byte
    // HMAC key and two bytes left over.
    PKCS5_PBKDF2_HMAC_SHA1(PASSWORD, sizeof(PASSWORD) - 1, SALT, 16, 1000, 66, derived);
    const uint8_t iv[16] = {};
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
    char digestName[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0), OSSL_PARAM_construct_end()};
    std::vector<uint8_t> data = MakeData();
    uint8_t code[20];
    for (auto _ : state) {
        // Reinitialised each iteration so the counter restarts at the zero IV and the HMAC at its
        // key, as the context copy does for the other benchmarks.
        EVP_DecryptInit_ex(cipher, EVP_aes_256_ctr(), nullptr, derived, iv);
        EVP_MAC_init(mac, derived + 32, 32, params);
        for (size_t at = 0; at < data.size(); at += BLOCK_SIZE) {
            // The HMAC takes each piece before the in-place decryption replaces it, so it covers
            // the input bytes.
            EVP_MAC_update(mac, data.data() + at, BLOCK_SIZE);
            int n = 0;
            EVP_DecryptUpdate(cipher, data.data() + at, &n, data.data() + at, int(BLOCK_SIZE));
        }
        size_t n = 0;
        EVP_MAC_final(mac, code, &n, sizeof(code));
        benchmark::DoNotOptimize(code);
        benchmark::ClobberMemory();
    }
    EVP_MAC_CTX_free(mac);
    EVP_MAC_free(hmac);
    EVP_CIPHER_CTX_free(cipher);
    SetThroughput(state);
}

void BM_ZephKeyDerivation(benchmark::State& state) {
    TCodePath path(state);
    // range(0) selects the code path through TCodePath; range(1) is the strength. The whole
    // AesFileInit is timed, derivation included.
    const int strength = int(state.range(1));
    TAesFileContext context;
    uint8_t verifier[2];
    for (auto _ : state) {
        AesFileInit(strength, PASSWORD, sizeof(PASSWORD) - 1, SALT, verifier, context);
        benchmark::DoNotOptimize(verifier);
        benchmark::ClobberMemory();
    }
    state.counters["derivations/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OpenSslKeyDerivation(benchmark::State& state) {
    const int strength = int(state.range(0));
    // Key length k = 8 * strength + 8 and salt length 4 * strength + 4: strength 1 gives 16 and 8,
    // strength 3 gives 32 and 16, and 2 * k + 2 = 66 bytes fills derived.
    const int k = 8 * strength + 8;
    const EVP_CIPHER* type = strength == 1 ? EVP_aes_128_ctr() : strength == 2 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
    const uint8_t iv[16] = {};
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* mac = EVP_MAC_CTX_new(hmac);
    char digestName[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0), OSSL_PARAM_construct_end()};
    uint8_t derived[66];
    for (auto _ : state) {
        PKCS5_PBKDF2_HMAC_SHA1(PASSWORD, sizeof(PASSWORD) - 1, SALT, 4 * strength + 4, 1000, 2 * k + 2, derived);
        EVP_DecryptInit_ex(cipher, type, nullptr, derived, iv);
        EVP_MAC_init(mac, derived + k, size_t(k), params);
        benchmark::DoNotOptimize(derived);
        benchmark::ClobberMemory();
    }
    EVP_MAC_CTX_free(mac);
    EVP_MAC_free(hmac);
    EVP_CIPHER_CTX_free(cipher);
    state.counters["derivations/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Argument 0 lets the checked instruction paths run and 1 forces the portable code.
BENCHMARK(BM_ZephCtrAes256)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZephHmacSha1)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZephDecryptAes256Hmac)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
// No path argument; which code libcrypto runs follows its own detection and the environment.
BENCHMARK(BM_OpenSslDecryptAes256Hmac)->Unit(benchmark::kMicrosecond);
// Arguments: portable code forced (0, 1), strength (1, 3).
BENCHMARK(BM_ZephKeyDerivation)->Args({0, 1})->Args({0, 3})->Args({1, 1})->Args({1, 3})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpenSslKeyDerivation)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
