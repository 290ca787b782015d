// Shrunk, reduced and imploded archives extracted through the reader the way the updater uses
// it: every entry is written, none fails its CRC check, and the generated archives' files come
// out with the sizes and bytes their index lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "reader/ZephUnZip.h"
#include "tests/reader/test_legacy_support.h"
#include "tests/support/TempDir.h"

namespace {

struct TExtraction {
    int Extracted = 0;
    std::vector<std::string> Problems;   // bad CRCs, skipped files, messages
};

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
        ret = 0;
    };
    result.Extracted = reader.UnZip();
    return result;
}

int LegacyEntries(const std::string& zip) {
    int n = 0;
    for (const TArchiveEntry& e : ListArchiveEntries(ReadFileBytes(zip)))
        n += e.Method >= 1 && e.Method <= 6;
    return n;
}

}  // namespace

TEST(LegacyUnZip, RealArchivesExtractWithoutBadCrc) {
    const std::string root = FixturesDir();
    if (root.empty())
        GTEST_SKIP() << "fixtures folder absent: no real archives to extract";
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
        ASSERT_GT(LegacyEntries(zip), 0);
        TempDir out;
        const TExtraction x = ExtractAll(zip, out.path());
        EXPECT_EQ(x.Extracted, entries);
        EXPECT_TRUE(x.Problems.empty()) << x.Problems.front();
    }
}

TEST(LegacyUnZip, GeneratedArchivesGiveTheSameFiles) {
    const std::string root = FixturesDir();
    if (root.empty())
        GTEST_SKIP() << "fixtures folder absent: no generated archives to extract";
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
            auto [it, first] = reference.emplace(file, bytes);
            if (!first) {
                EXPECT_TRUE(it->second == bytes) << file << " differs from shrink.zip's copy";
            }
        }
    }
}
