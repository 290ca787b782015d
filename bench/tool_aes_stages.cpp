// Times the stages of extracting a stored AES entry one by one, in the order and block size the
// reader uses: read a block from the archive, authenticate it, decrypt it, CRC-32 of the plain
// bytes, write it. The key derivation is timed too. Prints the median of each stage.
//   tool_aes_stages [--portable] [--runs N] [--block BYTES] ARCHIVE PASSWORD DESTDIR
// The first entry of ARCHIVE must be AES-encrypted and stored (as `7z a -tzip -mm=Copy -mem=AES256`
// makes it). --portable forces the portable cipher and hash; --block sets the block size (32768
// unless given; the reader moves such an entry in blocks of 262144).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "aes/arAES.h"
#include "aes/arAESPaths.h"
#include "reader/Crc32Fold.h"
#include "reader/UnZipWork.h"
#include "reader/arSStrm.h"
#include "platform/os/Files.h"

namespace {

using TClock = std::chrono::steady_clock;

enum TStage { stDerive, stRead, stAuthenticate, stDecrypt, stCrc, stWrite, stAll, stCount };
const char* const STAGE_NAMES[stCount] = {"derive keys", "read", "authenticate", "decrypt", "CRC-32", "write", "all stages"};

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

struct TEntry {
    int strength = 0;
    int64_t dataStart = 0;  // the salt
    int64_t compressedSize = 0;
};

// The first local header and its AES block; sizes must stand in the header.
bool ReadFirstEntry(TStream& archive, TEntry& entry) {
    uint8_t header[30];
    // The local header must start at offset 0 of the archive. Method 99 in the header's method
    // field marks a WinZip AES entry, whose real method sits in the extra field.
    if (archive.Read(header, 30) != 30 || Le32(header) != 0x04034b50 || Le16(header + 8) != 99) return false;
    const uint32_t nameLength = Le16(header + 26), extraLength = Le16(header + 28);
    entry.compressedSize = Le32(header + 18);
    std::vector<uint8_t> rest(nameLength + extraLength);
    if (archive.Read(rest.data(), int64_t(rest.size())) != int64_t(rest.size())) return false;
    // Walks the extra records that follow the name; each has a 2-byte id and a 2-byte size, then
    // size bytes, so x moves on by 4 + size.
    for (size_t x = nameLength; x + 4 <= rest.size();) {
        const uint32_t id = Le16(&rest[x]), size = Le16(&rest[x + 2]);
        // In the AES record (id 0x9901), the strength byte lies at x + 8 and the real method at x
        // + 9 and x + 10; size >= 7 keeps those bytes inside the record.
        if (id == 0x9901 && size >= 7 && x + 4 + size <= rest.size()) {
            entry.strength = rest[x + 8];
            if (Le16(&rest[x + 9]) != 0) return false;  // not stored
        }
        x += 4 + size;
    }
    // The header is read from offset 0, so the salt begins right after the 30 fixed bytes, the
    // name and the extra field.
    entry.dataStart = 30 + nameLength + extraLength;
    // Strength 1 to 3 stands for AES-128, -192 and -256. A zero compressed size is rejected
    // because an entry whose sizes come only in a descriptor leaves them zero here.
    return entry.strength >= 1 && entry.strength <= 3 && entry.compressedSize > 0;
}

int Usage() {
    std::fprintf(stderr, "usage: tool_aes_stages [--portable] [--runs N] [--block BYTES] ARCHIVE PASSWORD DESTDIR\n");
    return 2;
}

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    bool portable = false;
    int runs = 5;
    int64_t blockSize = BlockSize;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--portable")) portable = true;
        else if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--block") && i + 1 < argc) blockSize = std::max(16, std::atoi(argv[++i]));
        else args.push_back(argv[i]);
    }
    if (args.size() != 3) return Usage();
    const std::string &archiveName = args[0], &password = args[1], target = args[2] + "/stages.out";
    // Set before any key derivation or cipher call, so every stage of every run uses the same code
    // path.
    AesForcePortableCode(portable);

    std::vector<std::vector<double>> times(stCount);
    std::vector<uint8_t> block(size_t(blockSize) + 1);
    try {
        for (int run = 0; run < runs; ++run) {
            TClock::duration spent[stCount] = {};
            // Each run opens the archive again and reads it from the start, so the runs are alike.
            TLFNFileStream archive(archiveName, fmOpenRead | fmShareDenyWrite, false, 8192);
            TEntry entry;
            if (!ReadFirstEntry(archive, entry)) {
                std::fprintf(stderr, "tool_aes_stages: the first entry is not a stored AES entry\n");
                return 1;
            }
            const uint32_t saltLength = AesSaltLength(uint8_t(entry.strength));
            uint8_t salt[16], stored[2], verifier[2];
            archive.Seek(entry.dataStart, soBeginning);
            archive.Read(salt, saltLength);
            archive.Read(stored, 2);
            TAesFileContext context;
            // The context starts zeroed before AesFileInit fills it.
            std::memset(&context, 0, sizeof context);

            const TClock::time_point begin = TClock::now();
            // Key derivation also yields the two verifier bytes, which are checked against the two
            // stored bytes read right after the salt.
            AesFileInit(entry.strength, password.data(), uint32_t(password.size()), salt, verifier, context);
            TClock::time_point t = TClock::now();
            spent[stDerive] += t - begin;
            if (std::memcmp(verifier, stored, 2) != 0) {
                std::fprintf(stderr, "tool_aes_stages: wrong password\n");
                return 1;
            }
            {
                TLFNFileStream out(target, fmCreate, false, 8192);
                // The ciphertext is the compressed size less the salt, the two verifier bytes and
                // the authentication code that follows the data.
                int64_t left = entry.compressedSize - saltLength - 2 - AES_MAC_LENGTH;
                uint32_t crc = 0;
                while (left > 0) {
                    // With blocks of 32768 and 100000 bytes left, the blocks are 32768, 32768,
                    // 32768 and 1696.
                    const int64_t n = std::min<int64_t>(blockSize, left);
                    left -= n;
                    TClock::time_point u = TClock::now();
                    if (archive.Read(block.data(), n) != n) throw std::runtime_error("short read");
                    TClock::time_point v = TClock::now();
                    spent[stRead] += v - u;
                    // The authentication code covers the encrypted bytes, and decryption
                    // overwrites the block in place, so authentication has to come first.
                    HmacSha1Data(block.data(), uint32_t(n), context.Auth);
                    u = TClock::now();
                    spent[stAuthenticate] += u - v;
                    AesCtrCrypt(block.data(), uint32_t(n), context);
                    v = TClock::now();
                    spent[stDecrypt] += v - u;
                    crc = Crc32Fold(crc, block.data(), size_t(n));
                    u = TClock::now();
                    spent[stCrc] += u - v;
                    if (out.Write(block.data(), n) != n) throw std::runtime_error("short write");
                    v = TClock::now();
                    spent[stWrite] += v - u;
                }
                const TClock::time_point u = TClock::now();
                out.Seek(0, soBeginning);  // the stream's last buffer goes out with the close
                spent[stWrite] += TClock::now() - u;
            }
            // Runs from before key derivation to after the output's close at the end of the block
            // above, so it also includes the close and the clock reads.
            spent[stAll] = TClock::now() - begin;
            uint8_t mac[10], storedMac[10];
            // After the loop the archive stands just past the data, so the next 10 bytes read are
            // the stored code.
            AesFileMac(mac, context);
            archive.Read(storedMac, 10);
            if (std::memcmp(mac, storedMac, 10) != 0) {
                std::fprintf(stderr, "tool_aes_stages: authentication code differs\n");
                return 1;
            }
            // The output is deleted only after a run that checked out, so each later run creates
            // it anew.
            DeleteFile(target);
            // A run that fails returns before this, so each list holds one time per completed run.
            for (int s = 0; s < stCount; ++s) times[s].push_back(Seconds(spent[s]));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tool_aes_stages: %s\n", e.what());
        return 1;
    }
    std::printf("| stage (%s, blocks of %lld bytes) | median of %d runs |\n|---|---|\n",
                AesUsesProcessorInstructions() ? "instructions" : "portable", static_cast<long long>(blockSize), runs);
    for (int s = 0; s < stCount; ++s) {
        std::sort(times[s].begin(), times[s].end());
        // After sorting, index size / 2 is the middle value: index 2 of 5 runs. With an even count
        // it takes the upper of the two middle values.
        std::printf("| %s | %.1f ms |\n", STAGE_NAMES[s], 1000 * times[s][times[s].size() / 2]);
    }
    return 0;
}
