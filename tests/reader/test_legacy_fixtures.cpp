// Every shrunk, reduced and imploded entry of the real archives in the fixtures folder must
// decode to its stored size and CRC-32. One run state serves all entries, so each entry also
// starts on a window that earlier entries have left full.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/reader/test_legacy_support.h"
#include "tests/support/TempDir.h"

namespace {

std::vector<std::string> FixtureArchives(const std::string& root) {
    std::vector<std::string> paths;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (!item.is_regular_file())
            continue;
        std::string ext = item.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (ext == ".zip")
            paths.push_back(item.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool IsLegacyMethod(uint16_t method) { return method >= 1 && method <= 6; }

// What kind of legacy entry: the method, and for implode the flag bits 1 and 2.
std::string VariantOf(const TArchiveEntry& e) {
    if (e.Method == 6)
        return "implode/" + std::to_string(e.Flags & 0x06);
    return "method " + std::to_string(e.Method);
}

}  // namespace

TEST(LegacyFixtures, EveryLegacyEntryDecodesToItsStoredCrc) {
    const std::string root = FixturesDir();

    TLegacyRun run;
    std::map<std::string, int> decoded;
    for (const std::string& path : FixtureArchives(root)) {
        for (const TArchiveEntry& e : ListArchiveEntries(ReadFileBytes(path))) {
            if (!IsLegacyMethod(e.Method) || (e.Flags & 1))
                continue;
            SCOPED_TRACE(path + ": " + e.Name + " (" + VariantOf(e) + ")");
            const std::string out = run.Decode(e.Data, e.Method, e.Flags, e.UncompressedSize);
            EXPECT_EQ(out.size(), e.UncompressedSize);
            EXPECT_EQ(Crc32Of(out), e.Crc);
            ++decoded[VariantOf(e)];
        }
    }
    // Every variant is present in the collection; a shortfall means entries went unseen.
    const std::map<std::string, int> expectedAtLeast = {
        {"method 1", 15},     {"method 2", 6},      {"method 3", 6},      {"method 4", 6},
        {"method 5", 8},      {"implode/0", 13},    {"implode/2", 4},     {"implode/4", 4},
        {"implode/6", 145},
    };
    for (const auto& [variant, count] : expectedAtLeast)
        EXPECT_GE(decoded[variant], count) << variant;
}

// The nine generated archives hold the same four files: every variant must give the same
// bytes, of the sizes the fixtures' index lists.
TEST(LegacyFixtures, GeneratedVariantsAgreeOnEveryFile) {
    const std::string root = FixturesDir();
    const std::string dir = root + "/generated-legacy/";
    const std::vector<std::string> archives = {
        "shrink.zip",           "reduce1.zip",          "reduce2.zip",
        "reduce3.zip",          "reduce4.zip",          "implode-4k-2trees.zip",
        "implode-4k-3trees.zip", "implode-8k-2trees.zip", "implode-8k-3trees.zip",
    };
    const std::map<std::string, size_t> sizes = {
        {"big.txt", 1373447}, {"one.txt", 1}, {"runs.bin", 78620}, {"text.txt", 166024}};

    TLegacyRun run;
    std::map<std::string, std::string> reference;
    for (const std::string& archive : archives) {
        const std::vector<TArchiveEntry> entries = ListArchiveEntries(ReadFileBytes(dir + archive));
        ASSERT_EQ(entries.size(), sizes.size()) << archive;
        for (const TArchiveEntry& e : entries) {
            SCOPED_TRACE(archive + ": " + e.Name);
            ASSERT_TRUE(sizes.count(e.Name));
            const std::string out = run.Decode(e.Data, e.Method, e.Flags, e.UncompressedSize);
            EXPECT_EQ(out.size(), sizes.at(e.Name));
            EXPECT_EQ(Crc32Of(out), e.Crc);
            auto [it, first] = reference.emplace(e.Name, out);
            if (!first) {
                EXPECT_TRUE(it->second == out) << "differs from shrink.zip's copy";
            }
        }
    }
}
