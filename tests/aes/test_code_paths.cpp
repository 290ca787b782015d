// The processor's AES and SHA instructions against the portable code: published vectors through
// every path the processor has, then random keys, salts, counters, lengths and splits, where all
// must give the same bytes and the same context state, and agree with libcrypto; the known-answer
// checks that choose the paths; and that the entry points really run the instructions.
#include "aes/arAES.h"
#include "aes/arAESAccel.h"
#include "aes/arAESBlockCore.h"
#include "aes/arAESPaths.h"
#include "tests/aes/AesTestUtil.h"
#include "tests/aes/LibcryptoReference.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>

namespace {

// One choice of code: the cipher level and whether SHA-1 runs on the SHA instructions.
struct TCodePath {
    TAesCipherLevel cipher;
    bool sha1;
    bool operator==(const TCodePath&) const = default;
};

std::string NameOf(const TCodePath& p) {
    static const char* const ciphers[] = {"portable cipher", "one block per instruction", "two blocks per instruction"};
    return std::string(ciphers[int(p.cipher)]) + (p.sha1 ? ", SHA instructions" : ", portable SHA-1");
}

// Sets the switch and gives what it then uses.
TCodePath UsePath(const TCodePath& p) {
    AesLimitCodePaths(p.cipher, p.sha1);
    return {AesCipherLevelInUse(), Sha1UsesProcessorInstructions()};
}

// Every path this processor has, the portable code first: each cipher level with the SHA
// instructions where there are any, then the SHA instructions under the portable cipher and the
// best cipher with the portable SHA-1 (once each). Paths that come out the same are listed once.
std::vector<TCodePath> PathsOfThisProcessor() {
    const bool sha1 = Sha1InstructionsAvailable();
    const TAesCipherLevel best = AesCipherLevelAvailable();
    std::vector<TCodePath> paths;
    auto add = [&](TCodePath p) {
        const TCodePath used = UsePath(p);
        if (std::find(paths.begin(), paths.end(), used) == paths.end()) paths.push_back(used);
    };
    add({TAesCipherLevel::Portable, false});
    for (TAesCipherLevel level : {TAesCipherLevel::OneBlock, TAesCipherLevel::TwoBlocks})
        if (level <= best) add({level, sha1});
    add({TAesCipherLevel::Portable, true});
    add({best, false});
    AesForcePortableCode(false);
    return paths;
}

// Gives every path back however a test ends.
struct TReleasePaths {
    ~TReleasePaths() { AesForcePortableCode(false); }
};

// Runs Body once on each path.
void OnEachPath(const std::function<void(const TCodePath&)>& Body) {
    TReleasePaths release;
    for (const TCodePath& p : PathsOfThisProcessor()) {
        UsePath(p);
        SCOPED_TRACE(NameOf(p));
        Body(p);
    }
}

// Runs Compute on each path and expects the portable code's result from all; gives that result.
template <typename T>
T SameOnEveryPath(const std::function<T()>& Compute, const std::string& where) {
    TReleasePaths release;
    const std::vector<TCodePath> paths = PathsOfThisProcessor();
    UsePath(paths.front());
    const T portable = Compute();
    for (size_t i = 1; i < paths.size(); ++i) {
        UsePath(paths[i]);
        EXPECT_EQ(Compute(), portable) << where << " (" << NameOf(paths[i]) << ")";
    }
    return portable;
}

std::string CpuFlags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("flags", 0) == 0) return line + " ";
    return "";
}

bool HasFlag(const std::string& flags, const std::string& name) { return flags.find(" " + name + " ") != std::string::npos; }

// --- the project's routines -------------------------------------------------------------------

Bytes Sha1(const Bytes& data) {
    uint8_t d[20];
    Sha1Digest(d, data.data(), uint32_t(data.size()));
    return Bytes(d, d + 20);
}

Bytes Pbkdf2(const Bytes& password, const Bytes& salt, uint32_t iterations, size_t length) {
    // One byte more than asked for, which must stay as it was.
    Bytes out(length + 1, 0xA5);
    Pbkdf2HmacSha1(password.data(), uint32_t(password.size()), salt.data(), uint32_t(salt.size()), iterations,
                   out.data(), uint32_t(length));
    EXPECT_EQ(out.back(), 0xA5);
    out.pop_back();
    return out;
}

// Splits [0, n) at the given sorted points into pieces and feeds each to Feed.
void InPieces(size_t n, const std::vector<size_t>& cuts, const std::function<void(size_t, size_t)>& Feed) {
    size_t at = 0;
    for (size_t cut : cuts) {
        if (cut < at || cut > n) continue;
        Feed(at, cut - at);
        at = cut;
    }
    Feed(at, n - at);
}

std::vector<size_t> RandomCuts(TByteSource& source, size_t n) {
    std::vector<size_t> cuts;
    const uint32_t count = source.Below(5);
    for (uint32_t i = 0; i < count; ++i) cuts.push_back(n == 0 ? 0 : source.Below(uint32_t(n + 1)));
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// Lengths around the interesting places: none, partial blocks, the eight-block runs of the
// cipher, and a few blocks past 64 KiB.
size_t RandomLength(TByteSource& source) {
    switch (source.Below(4)) {
    case 0: return source.Below(40);
    case 1: return source.Below(300);
    case 2: return 65536 - 64 + source.Below(3 * 16 + 64 + 1);
    default: return source.Below(65536 + 4 * 16 + 1);
    }
}

struct TCtrState {
    Bytes data, counter, keyStream;
    uint32_t position = 0;
    bool operator==(const TCtrState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TCtrState& s) {
    return out << "counter " << ToHex(s.counter) << " key stream " << ToHex(s.keyStream) << " at " << s.position
               << " data sha1 " << ToHex(Sha1(s.data));
}

TEST(CodePaths, InstructionsFollowTheProcessorAndTheSwitch) {
    const std::string flags = CpuFlags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo to compare with";
    TReleasePaths release;
    const bool aes = HasFlag(flags, "aes") && HasFlag(flags, "sse4_1");
    const bool wide = aes && HasFlag(flags, "vaes") && HasFlag(flags, "avx2");
    // A real processor passes its own checks.
    const TAesCipherLevel best = wide ? TAesCipherLevel::TwoBlocks : aes ? TAesCipherLevel::OneBlock : TAesCipherLevel::Portable;
    EXPECT_EQ(AesCipherLevelAvailable(), best);
    EXPECT_EQ(Sha1InstructionsAvailable(), HasFlag(flags, "sha_ni") && HasFlag(flags, "sse4_1"));
    const struct {
        TAesCipherLevel limit;
        bool sha1;
    } cases[] = {
        {TAesCipherLevel::Portable, false}, {TAesCipherLevel::OneBlock, true}, {TAesCipherLevel::TwoBlocks, false},
        {TAesCipherLevel::Portable, true},  {TAesCipherLevel::TwoBlocks, true},
    };
    for (const auto& c : cases) {
        AesLimitCodePaths(c.limit, c.sha1);
        const TAesCipherLevel used = std::min(c.limit, best);
        EXPECT_EQ(AesCipherLevelInUse(), used) << int(c.limit);
        EXPECT_EQ(AesUsesProcessorInstructions(), used != TAesCipherLevel::Portable) << int(c.limit);
        EXPECT_EQ(Sha1UsesProcessorInstructions(), c.sha1 && Sha1InstructionsAvailable()) << int(c.limit);
    }
    AesForcePortableCode(true);
    EXPECT_FALSE(AesUsesProcessorInstructions());
    EXPECT_FALSE(Sha1UsesProcessorInstructions());
    AesForcePortableCode(false);
    EXPECT_EQ(AesCipherLevelInUse(), best);
    std::cout << "note: paths of this processor:";
    for (const TCodePath& p : PathsOfThisProcessor()) std::cout << " [" << NameOf(p) << "]";
    std::cout << "\n";
}

TEST(CodePaths, PublishedCipherExamples) {
    // FIPS-197 Appendix C, as one block and as the first block of a counter run that starts one
    // below the example's plaintext (bytes 0..7 are the little-endian counter).
    const char* plain = "00112233445566778899aabbccddeeff";
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    OnEachPath([&](const TCodePath&) {
        for (const auto& c : cases) {
            const Bytes key = FromHex(c.key);
            TAesKeySchedule schedule;
            ASSERT_EQ(AesSetEncryptKey(key.data(), uint32_t(key.size()), schedule), 1);
            Bytes block = FromHex(plain);
            ASSERT_EQ(AesEncryptBlock(block.data(), block.data(), schedule), 1);
            EXPECT_EQ(ToHex(block), ToHex(FromHex(c.cipher))) << c.key;

            TAesFileContext context;
            std::memset(&context, 0, sizeof context);
            context.Schedule = schedule;
            context.KeyStreamPos = 16;
            const Bytes start = FromHex("ff10223344556677 8899aabbccddeeff");
            std::memcpy(context.Counter, start.data(), 16);
            // Seventeen blocks of zeros, so that the first block comes out of the widest run the
            // processor offers (sixteen or eight blocks at once); its key stream is the example's
            // cipher text.
            Bytes zeros(17 * 16, 0);
            AesCtrCrypt(zeros.data(), uint32_t(zeros.size()), context);
            EXPECT_EQ(ToHex(zeros.data(), 16), ToHex(FromHex(c.cipher))) << c.key;
        }
    });
}

TEST(CodePaths, PublishedHashAndDerivationVectors) {
    OnEachPath([&](const TCodePath&) {
        // FIPS 180-1 examples.
        EXPECT_EQ(ToHex(Sha1(FromText("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
        EXPECT_EQ(ToHex(Sha1(FromText("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
                  "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
        EXPECT_EQ(ToHex(Sha1(Bytes(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
        // RFC 2202.
        uint8_t code[20];
        const Bytes key(20, 0x0b), data = FromText("Hi There");
        HmacSha1Digest(key.data(), 20, data.data(), uint32_t(data.size()), code, 20);
        EXPECT_EQ(ToHex(code, 20), "b617318655057264e28bc0b6fb378c8ef146be00");
        const Bytes longKey(80, 0xaa),
            longData = FromText("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data");
        HmacSha1Digest(longKey.data(), 80, longData.data(), uint32_t(longData.size()), code, 20);
        EXPECT_EQ(ToHex(code, 20), "e8e99d0f45237d786d6bbaa7965c7808bbff1a91");
        // RFC 6070 (all but the one of 16777216 iterations).
        const struct {
            const char* password;
            size_t passwordLength;
            const char* salt;
            size_t saltLength;
            uint32_t iterations;
            const char* key;
        } cases[] = {
            {"password", 8, "salt", 4, 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
            {"password", 8, "salt", 4, 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
            {"password", 8, "salt", 4, 4096, "4b007901b765489abead49d926f721d065a429c1"},
            {"passwordPASSWORDpassword", 24, "saltSALTsaltSALTsaltSALTsaltSALTsalt", 36, 4096,
             "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
            {"pass\0word", 9, "sa\0lt", 5, 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
        };
        for (const auto& c : cases) {
            const Bytes password(c.password, c.password + c.passwordLength), salt(c.salt, c.salt + c.saltLength);
            EXPECT_EQ(ToHex(Pbkdf2(password, salt, c.iterations, FromHex(c.key).size())), c.key) << c.password;
        }
    });
}

TEST(CodePaths, CounterModeAgreesOnRandomStates) {
    TByteSource source(1501);
    for (int round = 0; round < 120; ++round) {
        const size_t keyLength = 16 + 8 * source.Below(3);
        const Bytes key = source.Next(keyLength);
        TAesFileContext start;
        std::memset(&start, 0, sizeof start);
        AesSetEncryptKey(key.data(), uint32_t(keyLength), start.Schedule);
        // Counters anywhere, also a few blocks below the 64-bit wrap; bytes 8..15 not always zero.
        Bytes counter = source.Next(16);
        if (source.Below(3) == 0) {
            std::memset(counter.data(), 0xff, 8);
            counter[0] = uint8_t(0xff - source.Below(12));
        }
        if (source.Below(2) == 0) std::memset(counter.data() + 8, 0, 8);
        std::memcpy(start.Counter, counter.data(), 16);
        const Bytes stream = source.Next(16);
        std::memcpy(start.KeyStream, stream.data(), 16);
        start.KeyStreamPos = source.Below(2) == 0 ? 16 : source.Below(17);

        const size_t length = RandomLength(source);
        const Bytes data = source.Next(length);
        const std::vector<size_t> cuts = RandomCuts(source, length);
        const std::string where = "round " + std::to_string(round) + " key " + std::to_string(keyLength) +
                                  " length " + std::to_string(length) + " at " + std::to_string(start.KeyStreamPos);

        const TCtrState result = SameOnEveryPath<TCtrState>(
            [&] {
                TAesFileContext context = start;
                TCtrState s;
                s.data = data;
                InPieces(length, cuts, [&](size_t at, size_t n) { AesCtrCrypt(s.data.data() + at, uint32_t(n), context); });
                s.counter = Bytes(context.Counter, context.Counter + 16);
                s.keyStream = Bytes(context.KeyStream, context.KeyStream + 16);
                s.position = context.KeyStreamPos;
                return s;
            },
            where);

        // Against libcrypto: the rest of the old key stream first, then fresh blocks.
        const size_t rest = std::min<size_t>(16 - start.KeyStreamPos, length);
        Bytes expected = data;
        for (size_t i = 0; i < rest; ++i) expected[i] ^= start.KeyStream[start.KeyStreamPos + i];
        const Bytes tail = LibcryptoCtr(key, start.Counter, Bytes(data.begin() + rest, data.end()));
        std::copy(tail.begin(), tail.end(), expected.begin() + rest);
        EXPECT_EQ(ToHex(Sha1(result.data)), ToHex(Sha1(expected))) << where;
        if (length > rest) {
            uint8_t last[16];
            AesEncryptBlock(result.counter.data(), last, start.Schedule);
            EXPECT_EQ(ToHex(result.keyStream), ToHex(last, 16)) << where;
        }
    }
}

TEST(CodePaths, CounterModeRunsOfEveryWholeBlockCount) {
    // One call of n whole blocks from a used-up key stream: the run ends inside or at the end of
    // every width of step (sixteen, eight, four and single blocks), and the key stream left
    // behind is the last block's, whichever step made it.
    TByteSource source(1505);
    for (uint32_t blocks = 1; blocks <= 48; ++blocks) {
        for (size_t keyLength : {16u, 24u, 32u}) {
            const Bytes key = source.Next(keyLength);
            TAesFileContext start;
            std::memset(&start, 0, sizeof start);
            AesSetEncryptKey(key.data(), uint32_t(keyLength), start.Schedule);
            const Bytes counter = source.Next(8);
            std::memcpy(start.Counter, counter.data(), 8);
            start.KeyStreamPos = 16;
            const Bytes data = source.Next(16 * blocks);
            const std::string where = std::to_string(blocks) + " blocks, key " + std::to_string(keyLength);
            const TCtrState result = SameOnEveryPath<TCtrState>(
                [&] {
                    TAesFileContext context = start;
                    TCtrState s;
                    s.data = data;
                    AesCtrCrypt(s.data.data(), uint32_t(s.data.size()), context);
                    s.counter = Bytes(context.Counter, context.Counter + 16);
                    s.keyStream = Bytes(context.KeyStream, context.KeyStream + 16);
                    s.position = context.KeyStreamPos;
                    return s;
                },
                where);
            EXPECT_EQ(ToHex(result.data), ToHex(LibcryptoCtr(key, start.Counter, data))) << where;
            uint8_t last[16];
            AesEncryptBlock(result.counter.data(), last, start.Schedule);
            EXPECT_EQ(ToHex(result.keyStream), ToHex(last, 16)) << where;
        }
    }
}

TEST(CodePaths, HashAndAuthenticationAgreeOnRandomInput) {
    TByteSource source(1502);
    for (int round = 0; round < 80; ++round) {
        const size_t length = RandomLength(source);
        const Bytes data = source.Next(length);
        const Bytes key = source.Next(source.Below(130));
        const std::vector<size_t> cuts = RandomCuts(source, length);
        const std::string where = "round " + std::to_string(round) + " length " + std::to_string(length);
        const Bytes code = SameOnEveryPath<Bytes>(
            [&] {
                THmacSha1Context context;
                HmacSha1Init(context);
                HmacSha1Key(key.data(), uint32_t(key.size()), context);
                InPieces(length, cuts, [&](size_t at, size_t n) { HmacSha1Data(data.data() + at, uint32_t(n), context); });
                uint8_t c[20];
                HmacSha1Final(c, 20, context);
                return Bytes(c, c + 20);
            },
            where);
        EXPECT_EQ(ToHex(code), ToHex(LibcryptoHmac(key, data))) << where;
        const Bytes digest = SameOnEveryPath<Bytes>([&] { return Sha1(data); }, where);
        uint8_t reference[20];
        EVP_Digest(data.data(), data.size(), reference, nullptr, EVP_sha1(), nullptr);
        EXPECT_EQ(ToHex(digest), ToHex(reference, 20)) << where;
    }
}

TEST(CodePaths, DerivationAgreesOnRandomInput) {
    // Key lengths up to six blocks: runs of four blocks side by side and what is left after them.
    TByteSource source(1503);
    for (int round = 0; round < 40; ++round) {
        const Bytes password = source.Next(source.Below(129));
        const Bytes salt = source.Next(source.Below(40));
        const uint32_t iterations = round % 8 == 0 ? 1000 : 1 + source.Below(40);
        const size_t length = 1 + source.Below(120);
        const std::string where = "round " + std::to_string(round) + " password " + std::to_string(password.size()) +
                                  " iterations " + std::to_string(iterations) + " length " + std::to_string(length);
        const Bytes key = SameOnEveryPath<Bytes>([&] { return Pbkdf2(password, salt, iterations, length); }, where);
        EXPECT_EQ(ToHex(key), ToHex(LibcryptoPbkdf2(password, salt, iterations, length))) << where;
    }
}

TEST(CodePaths, EntriesAgreeForEveryStrength) {
    // The whole entry scheme: derivation, authentication and decryption in uneven pieces.
    TByteSource source(1504);
    for (int round = 0; round < 24; ++round) {
        const int strength = 1 + round % 3;
        const size_t k = 8 * size_t(strength) + 8;
        const Bytes password = source.Next(1 + source.Below(128));
        const Bytes salt = source.Next(AesSaltLength(uint8_t(strength)));
        const size_t length = RandomLength(source);
        const Bytes encrypted = source.Next(length);
        const std::vector<size_t> cuts = RandomCuts(source, length);
        const std::string where = "strength " + std::to_string(strength) + " length " + std::to_string(length);
        const Bytes result = SameOnEveryPath<Bytes>(
            [&] {
                TAesFileContext context;
                std::memset(&context, 0, sizeof context);
                uint8_t verifier[2];
                EXPECT_EQ(AesFileInit(strength, password.data(), uint32_t(password.size()), salt.data(), verifier, context), 0);
                Bytes out = encrypted;
                InPieces(length, cuts, [&](size_t at, size_t n) { AesFileDecrypt(out.data() + at, uint32_t(n), context); });
                uint8_t mac[10];
                AesFileMac(mac, context);
                out.insert(out.end(), verifier, verifier + 2);
                out.insert(out.end(), mac, mac + 10);
                return out;
            },
            where);

        const Bytes derived = LibcryptoPbkdf2(password, salt, 1000, 2 * k + 2);
        const uint8_t zero[16] = {};
        Bytes expected = LibcryptoCtr(Bytes(derived.begin(), derived.begin() + k), zero, encrypted);
        expected.insert(expected.end(), derived.begin() + 2 * k, derived.end());
        const Bytes mac = LibcryptoHmac(Bytes(derived.begin() + k, derived.begin() + 2 * k), encrypted);
        expected.insert(expected.end(), mac.begin(), mac.begin() + 10);
        EXPECT_EQ(ToHex(Sha1(result)), ToHex(Sha1(expected))) << where;
    }
}

#ifdef ZEPH_AES_X86

// Restores the real processor: no simulated faults, the paths chosen by a fresh check, every
// path allowed.
struct TRestoreProcessor {
    ~TRestoreProcessor() {
        AesSimulateFaultyInstructions({});
        AesCheckProcessorPaths();
        AesForcePortableCode(false);
    }
};

struct TCipherInputs {
    TAesKeySchedule schedule;
    Bytes counter, data;
};

TCipherInputs RandomCipherInputs(TByteSource& source, size_t blocks) {
    TCipherInputs in;
    const Bytes key = source.Next(32);
    AesSetEncryptKey(key.data(), 32, in.schedule);
    in.counter = source.Next(16);
    in.data = source.Next(16 * blocks);
    return in;
}

// Counter-mode data, counter and key stream after one run over the inputs.
Bytes CounterRun(const TCipherInputs& in,
                 void (*Run)(uint8_t*, uint8_t*, uint8_t*, uint32_t, const TAesKeySchedule&, bool), bool twoBlocks) {
    Bytes counter = in.counter, stream(16, 0), data = in.data;
    Run(counter.data(), stream.data(), data.data(), uint32_t(data.size() / 16), in.schedule, twoBlocks);
    data.insert(data.end(), counter.begin(), counter.end());
    data.insert(data.end(), stream.begin(), stream.end());
    return data;
}

void DispatchedCounterRun(uint8_t* c, uint8_t* k, uint8_t* d, uint32_t n, const TAesKeySchedule& s, bool) {
    AesCtrWholeBlocks(c, k, d, n, s);
}
void PortableCounterRun(uint8_t* c, uint8_t* k, uint8_t* d, uint32_t n, const TAesKeySchedule& s, bool) {
    AesPortableCtrWholeBlocks(c, k, d, n, s);
}

// The instruction routines give the same bytes as the portable code, so a dispatcher that ran
// the portable code would pass every comparison of results. With the instructions made to give
// a (simulated) wrong answer after the paths were chosen, the dispatched entry points must give
// exactly the instruction routine's answer, and not the portable one.
void ExpectEntryPointsRunTheInstructions(TAesCipherLevel level, TAesSimulatedFaults faults) {
    TRestoreProcessor restore;
    TByteSource source(1506 + uint32_t(level));
    AesLimitCodePaths(level, true);
    ASSERT_EQ(AesCipherLevelInUse(), level);
    ASSERT_TRUE(AesUsesProcessorInstructions());
    AesSimulateFaultyInstructions(faults);
    // The paths stay as chosen until the next check.
    EXPECT_EQ(AesCipherLevelInUse(), level);
    const bool twoBlocks = level == TAesCipherLevel::TwoBlocks;
    for (size_t blocks : {1u, 7u, 16u, 41u}) {
        const TCipherInputs in = RandomCipherInputs(source, blocks);
        const std::string where = std::to_string(blocks) + " blocks";
        const Bytes direct = CounterRun(in, AesNiCtrWholeBlocks, twoBlocks);
        EXPECT_EQ(ToHex(CounterRun(in, DispatchedCounterRun, false)), ToHex(direct)) << where;
        // A fault that only the two-block form shows needs a run of sixteen blocks.
        if (!twoBlocks || blocks >= 16) {
            EXPECT_NE(ToHex(CounterRun(in, PortableCounterRun, false)), ToHex(direct)) << where;
        }
    }
    if (!twoBlocks) {
        const TCipherInputs in = RandomCipherInputs(source, 1);
        uint8_t dispatched[16], direct[16];
        ASSERT_EQ(AesEncryptBlock(in.data.data(), dispatched, in.schedule), 1);
        AesNiEncryptBlock(in.data.data(), direct, in.schedule);
        EXPECT_EQ(ToHex(dispatched, 16), ToHex(direct, 16));
        AesLimitCodePaths(TAesCipherLevel::Portable, true);
        uint8_t portable[16];
        AesEncryptBlock(in.data.data(), portable, in.schedule);
        EXPECT_NE(ToHex(portable, 16), ToHex(direct, 16));
    }
}

#endif

TEST(CodePaths, EntryPointsRunTheOneBlockInstructions) {
#ifdef ZEPH_AES_X86
    if (AesCipherLevelAvailable() < TAesCipherLevel::OneBlock)
        GTEST_SKIP() << "needs a processor with the AES instructions";
    ExpectEntryPointsRunTheInstructions(TAesCipherLevel::OneBlock, {.OneBlock = true});
#else
    GTEST_SKIP() << "needs a processor with the AES instructions (x86)";
#endif
}

TEST(CodePaths, CounterRunsRunTheTwoBlockInstructions) {
#ifdef ZEPH_AES_X86
    if (AesCipherLevelAvailable() < TAesCipherLevel::TwoBlocks)
        GTEST_SKIP() << "needs a processor with the wide AES instructions (VAES, AVX2)";
    ExpectEntryPointsRunTheInstructions(TAesCipherLevel::TwoBlocks, {.TwoBlocks = true});
#else
    GTEST_SKIP() << "needs a processor with the wide AES instructions (x86)";
#endif
}

TEST(CodePaths, PathFailingItsKnownAnswerIsNotChosen) {
#ifdef ZEPH_AES_X86
    const TAesCipherLevel best = AesCipherLevelAvailable();
    const bool sha1 = Sha1InstructionsAvailable();
    if (best == TAesCipherLevel::Portable && !sha1) GTEST_SKIP() << "needs a processor with the AES or SHA instructions";
    TRestoreProcessor restore;
    // Each faulty path falls back to the next one down, and the others stay.
    const struct {
        const char* name;
        TAesSimulatedFaults faults;
        bool applies;
        TAesCipherLevel cipher;
        bool sha1;
    } cases[] = {
        {"one block", {.OneBlock = true}, best >= TAesCipherLevel::OneBlock, TAesCipherLevel::Portable, sha1},
        {"two blocks", {.TwoBlocks = true}, best >= TAesCipherLevel::TwoBlocks, TAesCipherLevel::OneBlock, sha1},
        {"SHA-1", {.Sha1 = true}, sha1, best, false},
        {"all", {true, true, true}, true, TAesCipherLevel::Portable, false},
    };
    TByteSource source(1507);
    for (const auto& c : cases) {
        if (!c.applies) {
            std::cout << "note: this processor has no " << c.name << " path to check\n";
            continue;
        }
        SCOPED_TRACE(c.name);
        AesSimulateFaultyInstructions(c.faults);
        AesCheckProcessorPaths();
        EXPECT_EQ(AesCipherLevelAvailable(), c.cipher);
        EXPECT_EQ(AesCipherLevelInUse(), c.cipher);
        EXPECT_EQ(Sha1InstructionsAvailable(), c.sha1);
        EXPECT_EQ(Sha1UsesProcessorInstructions(), c.sha1);

        // What runs now gives the right answers, though the faulty instructions are still there.
        const Bytes password = source.Next(12), salt = source.Next(16), encrypted = source.Next(70000);
        TAesFileContext context;
        std::memset(&context, 0, sizeof context);
        uint8_t verifier[2], mac[10];
        ASSERT_EQ(AesFileInit(3, password.data(), uint32_t(password.size()), salt.data(), verifier, context), 0);
        Bytes plain = encrypted;
        AesFileDecrypt(plain.data(), uint32_t(plain.size()), context);
        AesFileMac(mac, context);
        const Bytes derived = LibcryptoPbkdf2(password, salt, 1000, 66);
        const uint8_t zero[16] = {};
        EXPECT_EQ(ToHex(verifier, 2), ToHex(Bytes(derived.begin() + 64, derived.end())));
        EXPECT_EQ(ToHex(Sha1(plain)), ToHex(Sha1(LibcryptoCtr(Bytes(derived.begin(), derived.begin() + 32), zero, encrypted))));
        EXPECT_EQ(ToHex(mac, 10), ToHex(LibcryptoHmac(Bytes(derived.begin() + 32, derived.begin() + 64), encrypted)).substr(0, 20));

        AesSimulateFaultyInstructions({});
        AesCheckProcessorPaths();
        EXPECT_EQ(AesCipherLevelAvailable(), best);
        EXPECT_EQ(Sha1InstructionsAvailable(), sha1);
    }
#else
    GTEST_SKIP() << "needs a processor with the AES or SHA instructions (x86)";
#endif
}

}  // namespace
