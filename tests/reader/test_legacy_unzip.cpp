// Shrunk, reduced and imploded archives extracted through the reader the way the updater uses
// it: every entry is written, none fails its CRC check, and the generated archives' files come
// out with the sizes and bytes their index lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "reader/ZephUnZip.h"
#include "tests/reader/test_legacy_support.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

namespace {

// Gathers what one extraction run reports: the count that UnZip returns, and one readable line for
// each bad CRC, skipped file or message. Tests expect Problems to be empty.
struct TExtraction {
    int Extracted = 0;
    std::vector<std::string> Problems;   // bad CRCs, skipped files, messages
};

// Sets the reader up to take every entry, re-create folders and always overwrite. Each of the
// three handlers appends a line to Problems, so a failing check can print the first one. The
// handlers capture `result` by reference, so they must not outlive this call; the reader is local,
// which keeps that true.
TExtraction ExtractAll(const std::string& zip, const std::string& dest) {
    TExtraction result;
    TZephUnZip reader(nullptr);
    reader.WriteZipName(zip);
    reader.WriteDestDir(dest);
    reader.DoAll = true;
    reader.RecreateDirs = true;
    reader.OverwriteMode = Always;
    reader.OnBadCRC = [&](TObject*, int calc, int stored, int index) {
        result.Problems.push_back("bad CRC of entry " + std::to_string(index) + ": " +
                                  std::to_string(calc) + " for " + std::to_string(stored));
    };
    reader.OnSkippingFile = [&](TObject*, TSkipReason why, const std::string& name, int, bool&) {
        result.Problems.push_back("skipped (" + std::to_string(int(why)) + ") " + name);
    };
    reader.OnHandleMessage = [&](TObject*, int id, const std::string& text, const std::string&,
                                 unsigned, int& ret) {
        result.Problems.push_back("message " + std::to_string(id) + ": " + text);
        // Every message gets the answer 0, so the outcome does not depend on whatever default the
        // reader would use.
        ret = 0;
    };
    result.Extracted = reader.UnZip();
    return result;
}

// An archive of entries whose data, sizes and CRC are given as they are.
struct TPlainEntry {
    // Every field is written into the headers exactly as given. Nothing is compressed or checked,
    // so a test can declare a size far beyond the data or store a CRC of 0.
    std::string Name;
    uint16_t Method;
    std::string Data;
    uint32_t UncompressedSize;
    uint32_t Crc;
};

// Little-endian order, low byte first. For example, 0x0102 gives the bytes 0x02 and then 0x01.
std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8 & 0xFF)}; }
// The low 16 bits come first, which gives the four bytes of a 32-bit field in little-endian order.
std::string Le32(uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }

// Builds a minimal archive: each local header followed by its name and raw data, then the central
// directory, then the end record. The data is stored byte for byte, whatever method number the
// entry declares.
std::string PlainZip(const std::vector<TPlainEntry>& entries) {
    std::string local, central;
    for (const TPlainEntry& e : entries) {
        // These are the fields that the local and central headers share, in the same order: flags,
        // method, a zero time with a fixed date, CRC, both sizes, name length and a zero
        // extra-field length.
        const std::string common = Le16(0) + Le16(e.Method) + Le16(0) + Le16(0x5021) + Le32(e.Crc) +
                                   Le32(static_cast<uint32_t>(e.Data.size())) + Le32(e.UncompressedSize) +
                                   Le16(static_cast<unsigned>(e.Name.size())) + Le16(0);
        // `local.size()` is read before this entry's local record is appended, so it is the offset
        // of that record. Swapping this line with the next one would make every offset point at
        // the following entry.
        central += Le32(0x02014b50) + Le16(20) + Le16(20) + common + Le16(0) + Le16(0) + Le16(0) + Le32(0) +
                   Le32(static_cast<uint32_t>(local.size())) + e.Name;
        local += Le32(0x04034b50) + Le16(20) + common + e.Name + e.Data;
    }
    // End record: both disk numbers are 0 and the entry count is written twice. The central
    // directory's offset is the total size of the local records, because the directory follows
    // them directly. The comment length is 0.
    return local + central + Le32(0x06054b50) + Le16(0) + Le16(0) + Le16(static_cast<unsigned>(entries.size())) +
           Le16(static_cast<unsigned>(entries.size())) + Le32(static_cast<uint32_t>(central.size())) +
           Le32(static_cast<uint32_t>(local.size())) + Le16(0);
}

// Counts the entries whose method is 1 to 6, that is, shrunk, reduced (factors 1 to 4) or
// imploded. The bool from the comparison adds as 0 or 1.
int LegacyEntries(const std::string& zip) {
    int n = 0;
    for (const TArchiveEntry& e : ListArchiveEntries(ReadFileBytes(zip)))
        n += e.Method >= 1 && e.Method <= 6;
    return n;
}

}  // namespace

TEST(LegacyUnZip, RealArchivesExtractWithoutBadCrc) {
    const std::string root = FixturesDir();
    const std::vector<std::string> archives = {
        "generated-legacy/hwzip-fixture-shrink.zip",
        "generated-legacy/hwzip-fixture-reduce.zip",
        "generated-legacy/hwzip-fixture-implode.zip",
        "commons-compress/SHRUNK.ZIP",
        "commons-compress/imploding-4Kdict-2trees.zip",
        "commons-compress/imploding-8Kdict-3trees.zip",
        "commons-compress/lorem-ipsum-implode.zip",
        "commons-compress/moby-imploded.zip",
        "libarchive/test_compat_zip_implode.zip",
        "libarchive/test_compat_zip_implode_realloc.zip",
        "libarchive/test_read_format_zip_implode.zip",
        "sharpcompress/Zip.shrink.zip",
        "sharpcompress/Zip.reduce1.zip",
        "sharpcompress/Zip.reduce2.zip",
        "sharpcompress/Zip.reduce3.zip",
        "sharpcompress/Zip.reduce4.zip",
        "sharpcompress/Zip.implode.zip",
        "zip2/legacy_shrink.zip",
        "zip2/legacy_reduce.zip",
        "zip2/legacy_implode.zip",
    };
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        const std::string zip = root + "/" + name;
        const int entries = static_cast<int>(ListArchiveEntries(ReadFileBytes(zip)).size());
        // This guards against a fixture that holds no legacy entry at all. The ASSERT ends the
        // whole test, not just this archive.
        ASSERT_GT(LegacyEntries(zip), 0);
        TempDir out;
        const TExtraction x = ExtractAll(zip, out.path());
        // Every entry must count as extracted, including stored or deflated entries that share the
        // archive with legacy ones.
        EXPECT_EQ(x.Extracted, entries);
        // The streamed message is only evaluated when the check fails, that is, when Problems is
        // not empty, so front() is valid there.
        EXPECT_TRUE(x.Problems.empty()) << x.Problems.front();
    }
}

// All nine archives hold the same four files. Each file is checked against the size table and
// against the CRC its archive lists. The first archive to yield a file, shrink.zip, supplies the
// reference bytes that every later archive must match.
TEST(LegacyUnZip, GeneratedArchivesGiveTheSameFiles) {
    const std::string root = FixturesDir();
    const std::vector<std::string> archives = {
        "shrink.zip",           "reduce1.zip",          "reduce2.zip",
        "reduce3.zip",          "reduce4.zip",          "implode-4k-2trees.zip",
        "implode-4k-3trees.zip", "implode-8k-2trees.zip", "implode-8k-3trees.zip",
    };
    const std::map<std::string, size_t> sizes = {
        {"big.txt", 1373447}, {"one.txt", 1}, {"runs.bin", 78620}, {"text.txt", 166024}};
    std::map<std::string, std::string> reference;
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        const std::string zip = root + "/generated-legacy/" + archive;
        TempDir out;
        const TExtraction x = ExtractAll(zip, out.path());
        EXPECT_EQ(x.Extracted, 4);
        EXPECT_TRUE(x.Problems.empty()) << x.Problems.front();
        std::map<std::string, uint32_t> crcs;
        for (const TArchiveEntry& e : ListArchiveEntries(ReadFileBytes(zip)))
            crcs[e.Name] = e.Crc;
        for (const auto& [file, size] : sizes) {
            const std::string bytes = ReadFileBytes(out.file(file));
            EXPECT_EQ(bytes.size(), size) << file;
            EXPECT_EQ(Crc32Of(bytes), crcs[file]) << file;
            // `first` is true only the first time a name is seen. Every later copy is compared
            // with that stored copy.
            auto [it, first] = reference.emplace(file, bytes);
            if (!first) {
                EXPECT_TRUE(it->second == bytes) << file << " differs from shrink.zip's copy";
            }
        }
    }
}

// An entry whose decoder runs out of data long before its declared size fails there, even with a
// stored CRC of 0 that any output would pass; the old file stays and the next entry comes out.
TEST(LegacyUnZip, EntryReadFarPastItsDataFailsAlone) {
    // Two trees of 64 codes of 6 bits, then the plain literals "a" and "b".
    const std::string trees = "\x03\xF5\xF5\xF5\xF5";
    const std::string imploded = trees + trees + "\xC3\x8A\x01";
    const std::string reduced = std::string(192, '\0') + "abc";   // no follower sets, then "abc"
    {
        // First this shows that both raw streams decode correctly when asked for their true
        // lengths. So the failure below comes only from the declared size of 100000.
        TLegacyRun run;
        ASSERT_EQ(run.Decode(imploded, 6, 0, 2), "ab");
        ASSERT_EQ(run.Decode(reduced, 4, 0, 3), "abc");
    }
    TempDir dir;
    // Both legacy entries store a CRC of 0 and declare 100000 bytes. Only after.txt carries a real
    // CRC.
    WriteFileBytes(dir.file("a.zip"), PlainZip({
                                          {"imploded.txt", 6, imploded, 100000, 0},
                                          {"reduced.txt", 4, reduced, 100000, 0},
                                          {"after.txt", 0, "fine", 4, Crc32Of("fine")},
                                      }));
    const std::string out = dir.file("out");
    std::filesystem::create_directories(out);
    // An existing file under the failing entry's name must come through unchanged.
    WriteFileBytes(out + "/imploded.txt", "keep");
    const TExtraction x = ExtractAll(dir.file("a.zip"), out);
    // Only after.txt counts as extracted. Both legacy entries are reported as bad CRCs, in entry
    // order.
    EXPECT_EQ(x.Extracted, 1);
    ASSERT_EQ(x.Problems.size(), 2u);
    // `rfind(prefix, 0) == 0` is a starts-with check.
    EXPECT_EQ(x.Problems[0].rfind("bad CRC of entry 0", 0), 0u) << x.Problems[0];
    EXPECT_EQ(x.Problems[1].rfind("bad CRC of entry 1", 0), 0u) << x.Problems[1];
    EXPECT_EQ(ReadFileBytes(out + "/imploded.txt"), "keep");
    EXPECT_EQ(ReadFileBytes(out + "/after.txt"), "fine");
    // No reduced.txt and no leftover partial file appear. Only the pre-existing file and the good
    // entry remain.
    EXPECT_EQ(ListTree(out), (std::vector<std::string>{"after.txt", "imploded.txt"}));
}

// The imploded entry of a fuzzed archive declares 200 MB over 1.4 KB of data: it fails as soon
// as its decoder runs past that data, before the declared size has been written out.
TEST(LegacyUnZip, FuzzedEntryFailsWhereItsDataEnds) {
    TempDir out;
    TZephUnZip reader(nullptr);
    reader.WriteZipName(std::string(ZEPH_SOURCE_DIR) + "/tests/reader/hostile/explode-past-its-data.zip");
    reader.WriteDestDir(out.path());
    reader.DoAll = true;
    reader.OverwriteMode = Always;
    // With this mode the reader treats the truncated entry as bad rather than as merely
    // incomplete.
    reader.IncompleteZipMode = izAssumeBad;
    int badCrc = 0, largestPercent = 0;
    reader.OnBadCRC = [&](TObject*, int, int, int) { ++badCrc; };
    reader.OnFilePercentDone = [&](TObject*, int percent) { largestPercent = std::max(largestPercent, percent); };
    // The run may end in an exception. The checks below look only at what was reported and at what
    // was left on disk.
    try {
        reader.UnZip();
    } catch (const Exception&) {
    }
    EXPECT_GE(badCrc, 1);
    // Progress must stay under 5 percent of the declared size, which shows the entry stopped near
    // the end of its real data.
    EXPECT_LT(largestPercent, 5);
    EXPECT_FALSE(std::filesystem::exists(out.file("lorem-big.txt")));
    // No partially written output file may remain under any name.
    for (const std::string& name : ListTree(out.path()))
        EXPECT_EQ(name.find(".part"), std::string::npos) << "part file left: " << name;
}
