// The entry scheme against real archives: made at test time by 7-Zip (stored, so the plain bytes
// are the file) and taken from tests/fixtures. The entry framing (salt, verifier, encrypted
// data, authentication code) is read here by a small parser of the central directory.
#include "aes/arAES.h"
#include "aes/arAESPaths.h"
#include "tests/aes/AesTestUtil.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace {

// Holds one central-directory record plus the four parts of its encrypted data; vendorVersion,
// strength and actualMethod come from the 0x9901 extra field and stay 0 if that field is absent.
struct TAesEntry {
    std::string name;
    uint32_t crc = 0;
    uint32_t uncompressedSize = 0;
    int vendorVersion = 0;
    int strength = 0;
    uint16_t actualMethod = 0;
    Bytes salt, verifier, data, mac;
};

// These read little-endian values. string::at throws when an offset runs past the archive, so a
// truncated archive fails the test instead of being read out of bounds.
uint32_t Le16(const std::string& s, size_t at) { return uint8_t(s.at(at)) | uint8_t(s.at(at + 1)) << 8; }
uint32_t Le32(const std::string& s, size_t at) { return Le16(s, at) | Le16(s, at + 2) << 16; }

Bytes Slice(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size()) throw std::runtime_error("entry runs past the archive");
    return Bytes(s.begin() + at, s.begin() + at + n);
}

// The AES-encrypted entries of an archive (no Zip64, no multi-disk: the archives here are small).
std::vector<TAesEntry> ReadAesEntries(const std::string& archive) {
    // rfind takes the last end-of-central-directory signature, since that record sits at the end
    // of the archive.
    size_t eocd = archive.rfind(std::string("PK\x05\x06", 4));
    if (eocd == std::string::npos) throw std::runtime_error("no end of central directory");
    // In that record, offset 10 holds the total number of entries and offset 16 the offset at
    // which the central directory starts.
    const uint32_t count = Le16(archive, eocd + 10);
    size_t at = Le32(archive, eocd + 16);
    std::vector<TAesEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        if (Le32(archive, at) != 0x02014b50) throw std::runtime_error("bad central header");
        // These are offsets in the fixed 46-byte central header: method at 10, CRC at 16,
        // compressed size at 20, uncompressed size at 24, name/extra/comment lengths at 28/30/32,
        // and local header offset at 42.
        const uint32_t method = Le16(archive, at + 10);
        const uint32_t compressedSize = Le32(archive, at + 20);
        const uint32_t nameLength = Le16(archive, at + 28), extraLength = Le16(archive, at + 30);
        const uint32_t commentLength = Le16(archive, at + 32);
        const size_t local = Le32(archive, at + 42);
        TAesEntry e;
        e.name = archive.substr(at + 46, nameLength);
        e.crc = Le32(archive, at + 16);
        e.uncompressedSize = Le32(archive, at + 24);
        // Walks the extra field as id/size pairs; the bound requires a whole 4-byte pair header
        // before it is read.
        for (size_t x = at + 46 + nameLength; x + 4 <= at + 46 + nameLength + extraLength;) {
            const uint32_t id = Le16(archive, x), size = Le16(archive, x + 2);
            // The 0x9901 data holds the vendor version (2 bytes), vendor id (2), strength (1) and
            // actual method (2), hence the reads at x+4, x+8 and x+9; a shorter field is skipped.
            if (id == 0x9901 && size >= 7) {
                e.vendorVersion = int(Le16(archive, x + 4));
                e.strength = uint8_t(archive.at(x + 8));
                e.actualMethod = uint16_t(Le16(archive, x + 9));
            }
            x += 4 + size;
        }
        // The walk advances before the method test, so skipping a non-AES record keeps the next
        // one aligned.
        at += 46 + nameLength + extraLength + commentLength;
        // Only method 99 entries, the AES-encrypted ones, are returned.
        if (method != 99) continue;

        if (Le32(archive, local) != 0x04034b50) throw std::runtime_error("bad local header");
        // The local header's name and extra lengths can differ from the central ones, so the data
        // start comes from its own fields at 26 and 28, after its 30 fixed bytes.
        size_t data = local + 30 + Le16(archive, local + 26) + Le16(archive, local + 28);
        const uint32_t saltLength = AesSaltLength(uint8_t(e.strength));
        // The compressed size covers salt, the 2-byte verifier, the data and the 10-byte code. For
        // example, a 16-byte salt and a compressed size of 100 leave 100 - 16 - 2 - 10 = 72 data
        // bytes.
        if (compressedSize < saltLength + 2 + 10) throw std::runtime_error("entry too short");
        e.salt = Slice(archive, data, saltLength);
        e.verifier = Slice(archive, data + saltLength, 2);
        e.data = Slice(archive, data + saltLength + 2, compressedSize - saltLength - 2 - 10);
        e.mac = Slice(archive, data + compressedSize - 10, 10);
        entries.push_back(std::move(e));
    }
    return entries;
}

struct TCheck {
    bool verifierMatches = false;
    bool macMatches = false;
    Bytes plain;  // the decrypted (still compressed) data
};

// Prepares a context from the password and salt, decrypts in uneven pieces, compares both codes.
TCheck CheckEntry(const TAesEntry& e, const std::string& password, uint32_t pieceSeed = 1) {
    TCheck result;
    TAesFileContext context;
    // The context is zeroed before AesFileInit fills it.
    std::memset(&context, 0, sizeof(context));
    uint8_t verifier[2];
    // Init derives the 2-byte verifier from the password and salt; it must return 0 even for a
    // wrong password, because the mismatch is judged by the comparison that follows.
    EXPECT_EQ(AesFileInit(e.strength, password.data(), uint32_t(password.size()), e.salt.data(), verifier, context), 0);
    result.verifierMatches = std::memcmp(verifier, e.verifier.data(), 2) == 0;
    result.plain = e.data;
    TByteSource pieces(pieceSeed);
    for (size_t at = 0; at < result.plain.size();) {
        // The added 1 keeps each piece non-empty so the loop always advances, and pieces up to
        // 40000 bytes put the larger entries through several calls.
        const uint32_t n = uint32_t(std::min<size_t>(1 + pieces.Below(40000), result.plain.size() - at));
        AesFileDecrypt(result.plain.data() + at, n, context);
        at += n;
    }
    uint8_t mac[10];
    // The code runs over the encrypted data fed through the context, so it must be taken only
    // after all of it has been decrypted.
    EXPECT_EQ(AesFileMac(mac, context), 10);
    result.macMatches = std::memcmp(mac, e.mac.data(), 10) == 0;
    return result;
}

// The output is one byte larger than the expected size, so extra data shows up as a wrong length
// instead of filling the buffer exactly. Window bits of -15 select raw deflate with no zlib
// header, as zip entries store it.
Bytes InflateRaw(const Bytes& in, size_t expectedSize) {
    Bytes out(expectedSize + 1);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    // Z_FINISH gives Z_STREAM_END only when the whole stream fits the buffer; any other code
    // yields an empty result, which then fails the size check.
    return rc == Z_STREAM_END ? out : Bytes{};
}

uint32_t Crc32(const Bytes& b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

// The processor's instructions and the portable code, each in turn; the portable code is released
// again however the loop ends.
class TEachCodePath {
public:
    // Running the reset in the destructor restores the instruction path even when an ASSERT
    // returns out of the loop early.
    ~TEachCodePath() { AesForcePortableCode(false); }
    static constexpr bool Portable[] = {false, true};
    static std::string Name(bool portable) { return portable ? " (portable)" : " (instructions)"; }
};

// command -v exits with 0 only when 7z is found on the path.
bool HaveSevenZip() { return std::system("command -v 7z >/dev/null 2>&1") == 0; }

TEST(WinZipAesArchives, MadeBySevenZip) {
    if (!HaveSevenZip()) GTEST_SKIP() << "7z is not installed";
    const struct {
        const char* method;
        int strength;
    } methods[] = {{"AES128", 1}, {"AES192", 2}, {"AES256", 3}};
    // 15, 16 and 17 surround one 16-byte AES block, 0 gives an entry with no data, and the larger
    // sizes make CheckEntry decrypt in several pieces.
    const size_t sizes[] = {0, 1, 15, 16, 17, 4101, 65536 + 3 * 16 + 5, 70000};
    // 7-Zip takes up to 99 bytes: enough to pass the 64 from which the HMAC key is hashed.
    const std::string passwords[] = {"secret", std::string(96, 'L') + "ong"};
    TByteSource source(2026);
    for (const auto& m : methods) {
        for (const std::string& password : passwords) {
            TempDir dir;
            std::vector<Bytes> contents;
            std::string names;
            for (size_t size : sizes) {
                contents.push_back(source.Next(size));
                const std::string name = std::string("f").append(std::to_string(size)).append(".bin");
                WriteFileBytes(dir.file(name), std::string(contents.back().begin(), contents.back().end()));
                names += " " + name;
            }
            // -mx0 stores the files without compression, so the decrypted data must equal the file
            // bytes; -mem selects the AES key size.
            const std::string command = "cd '" + dir.path() + "' && 7z a -tzip -mx0 -mem=" + m.method + " -p" +
                                        password + " a.zip" + names + " >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;

            const std::vector<TAesEntry> entries = ReadAesEntries(ReadFileBytes(dir.file("a.zip")));
            // Every file, including the empty one, must come back as an AES entry.
            ASSERT_EQ(entries.size(), std::size(sizes));
            for (const TAesEntry& e : entries) {
                const std::string where = std::string(m.method) + " " + e.name + " password length " +
                                          std::to_string(password.size());
                ASSERT_EQ(e.strength, m.strength) << where;
                // Actual method 0 means stored, as -mx0 asked.
                ASSERT_EQ(e.actualMethod, 0) << where;
                // The sizes are all different, so the uncompressed size finds the content that was
                // written.
                const size_t index = std::find(std::begin(sizes), std::end(sizes), e.uncompressedSize) - std::begin(sizes);
                ASSERT_LT(index, std::size(sizes)) << where;

                TEachCodePath paths;
                for (bool portable : TEachCodePath::Portable) {
                    AesForcePortableCode(portable);
                    const std::string here = where + TEachCodePath::Name(portable);
                    // Seeding the split with index + 1 gives each entry its own piece boundaries.
                    const TCheck good = CheckEntry(e, password, uint32_t(index + 1));
                    EXPECT_TRUE(good.verifierMatches) << here;
                    EXPECT_TRUE(good.macMatches) << here;
                    EXPECT_EQ(good.plain, contents[index]) << here;

                    // A wrong password shows in the verifier, or, if it matches by chance, in the code.
                    const TCheck wrong = CheckEntry(e, password + "x");
                    EXPECT_FALSE(wrong.verifierMatches && wrong.macMatches) << here;
                    // A byte or two can come out right by chance (1 in 256 for one byte); more cannot.
                    if (e.data.size() >= 8) {
                        EXPECT_NE(wrong.plain, contents[index]) << here;
                    }

                    // A damaged byte of encrypted data shows in the code.
                    if (!e.data.empty()) {
                        TAesEntry damaged = e;
                        // Flipping one bit of the middle data byte leaves salt and password alone,
                        // so the verifier must still match while the code must not.
                        damaged.data[damaged.data.size() / 2] ^= 0x01;
                        const TCheck bad = CheckEntry(damaged, password);
                        EXPECT_TRUE(bad.verifierMatches) << here;
                        EXPECT_FALSE(bad.macMatches) << here;
                    }
                }
            }
        }
    }
}

TEST(WinZipAesArchives, OtherWritersFixtures) {
    const std::string root = FixturesDir();
    const struct {
        const char* file;
        const char* password;
        bool intact;            // false: damaged data, the authentication code must differ
        const char* plainText;  // expected entry content, or nullptr
    } cases[] = {
        {"libzip/encrypt-aes128.zip", "foofoofoo", true, "encrypted\n"},
        {"libzip/encrypt-aes192.zip", "foofoofoo", true, "encrypted\n"},
        {"libzip/encrypt-aes256.zip", "foofoofoo", true, "encrypted\n"},
        {"zip2/aes_archive.zip", "helloworld", true, "Lorem ipsum dolor sit amet"},
        {"libarchive/test_read_format_zip_winzip_aes128.zip", "password", true, nullptr},
        {"libarchive/test_read_format_zip_winzip_aes256_stored.zip", "password", true, nullptr},
        {"zip4jvm/winrar_store_solid_aes.zip", "1", true, nullptr},
        {"zip4jvm/winrar_deflate_solid_aes.zip", "1", true, nullptr},
        {"libzip/hmac-error.zip", "1234", false, nullptr},
    };
    // Counts the intact entries that were fully checked; the final check makes sure the run was
    // not all skips.
    int checked = 0;
    for (const auto& c : cases) {
        std::string archive;
        try {
            archive = ReadFileBytes(root + "/" + c.file);
        } catch (const std::exception& e) {
            // A missing fixture counts as one failure and the loop moves on to the next file.
            ADD_FAILURE() << e.what();
            continue;
        }
        const std::vector<TAesEntry> entries = ReadAesEntries(archive);
        ASSERT_FALSE(entries.empty()) << c.file;
        TEachCodePath paths;
        for (const TAesEntry& e : entries) {
            for (bool portable : TEachCodePath::Portable) {
                AesForcePortableCode(portable);
                const std::string where = std::string(c.file) + " " + e.name + TEachCodePath::Name(portable);
                const TCheck check = CheckEntry(e, c.password);
                EXPECT_TRUE(check.verifierMatches) << where;
                // The damaged fixture must still pass the verifier, since only its data differs,
                // but its code must not match.
                EXPECT_EQ(check.macMatches, c.intact) << where;
                if (!c.intact) continue;
                ++checked;
                // Method 8 entries hold raw deflate data, which is inflated before comparing;
                // other entries are compared as decrypted.
                Bytes plain = e.actualMethod == 8 ? InflateRaw(check.plain, e.uncompressedSize) : check.plain;
                EXPECT_EQ(plain.size(), e.uncompressedSize) << where;
                // AE-2 entries usually carry no CRC; where one is stored it must agree.
                if (e.crc != 0) {
                    EXPECT_EQ(Crc32(plain), e.crc) << where;
                }
                if (c.plainText) {
                    EXPECT_EQ(std::string(plain.begin(), plain.end()), c.plainText) << where;
                }

                // A wrong password must fail at the verifier or at the code.
                const TCheck wrong = CheckEntry(e, std::string(c.password) + "?");
                EXPECT_FALSE(wrong.verifierMatches && wrong.macMatches) << where;
            }
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
