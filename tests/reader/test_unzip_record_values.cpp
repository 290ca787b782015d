// 64-bit sizes, offsets and counts that no file can hold: values of 2^63 and more (negative as
// signed numbers) and huge positive ones, in the Zip64 block of a central record and in the Zip64
// end record. The entry they belong to is left out or fails; the others are still written.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "tests/reader/unzip_test_run.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBytes.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t AllOnes32 = 0xFFFFFFFF;
constexpr uint16_t AllOnes16 = 0xFFFF;

// The value with its highest byte replaced.
// The run's count of extracted entries, or -1 with the message of the error that ended it.
int RunCatching(TUnZipTestRun& run, std::string& error) {
    try {
        return run.Run();
    } catch (const Exception& e) {
        error = e.Message();
        return -1;
    }
}

uint64_t WithHighByte(uint8_t high, uint64_t value) { return (value & 0x00FFFFFFFFFFFFFFull) | uint64_t(high) << 56; }

// One stored entry. A wide value given goes to the central record's Zip64 block, and the record's
// field holds all ones; the local header keeps the true sizes.
struct TPiece {
    std::string Name{};
    std::string Data{};
    std::optional<uint64_t> Uncompressed{};
    std::optional<uint64_t> Compressed{};
    std::optional<uint64_t> Offset{};
    // The central record declares no output at all: size 0 and CRC 0.
    bool DeclaresNothing = false;
};

// Values of the Zip64 end record; a value given replaces the true one there, and the end record's
// own field then holds all ones.
struct TEndValues {
    std::optional<uint64_t> EntriesThisDisk{};
    std::optional<uint64_t> EntriesTotal{};
    std::optional<uint64_t> Size{};
    std::optional<uint64_t> Offset{};
};

std::string ArchiveOf(const std::vector<TPiece>& pieces, const TEndValues& end = {}) {
    std::string zip, directory;
    for (const TPiece& p : pieces) {
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        zip += LocalHeaderBytes(StoredLocalSpec(p.Name, p.Data)) + p.Data;
        TCentralSpec c = StoredCentralSpec(p.Name, p.Data, offset);
        if (p.DeclaresNothing) c.UncompressedSize = 0, c.Crc = 0;
        std::string wide;
        if (p.Uncompressed) wide += LE64(*p.Uncompressed), c.UncompressedSize = AllOnes32;
        if (p.Compressed) wide += LE64(*p.Compressed), c.CompressedSize = AllOnes32;
        if (p.Offset) wide += LE64(*p.Offset), c.RelativeOffset = AllOnes32;
        if (!wide.empty()) c.Extra = ExtraBlock(0x0001, wide);
        directory += CentralHeaderBytes(c);
    }
    const uint64_t directoryOffset = zip.size();
    zip += directory;
    const uint16_t count = static_cast<uint16_t>(pieces.size());
    TEndSpec classic;
    classic.EntriesThisDisk = classic.EntriesTotal = count;
    classic.CentralDirSize = static_cast<uint32_t>(directory.size());
    classic.CentralDirOffset = static_cast<uint32_t>(directoryOffset);
    if (end.EntriesThisDisk || end.EntriesTotal || end.Size || end.Offset) {
        const uint64_t recordOffset = zip.size();
        zip += Zip64EndRecordBytes(0, 0, end.EntriesThisDisk.value_or(count), end.EntriesTotal.value_or(count),
                                   end.Size.value_or(directory.size()), end.Offset.value_or(directoryOffset));
        zip += Zip64LocatorBytes(recordOffset);
        if (end.EntriesThisDisk) classic.EntriesThisDisk = AllOnes16;
        if (end.EntriesTotal) classic.EntriesTotal = AllOnes16;
        if (end.Size) classic.CentralDirSize = AllOnes32;
        if (end.Offset) classic.CentralDirOffset = AllOnes32;
    }
    return zip + EndRecordBytes(classic);
}

// Everything below root that is not the archive or inside root/dest.
std::vector<std::string> OutsideDest(const std::string& root) {
    std::vector<std::string> outside;
    for (const auto& p : ListTree(root))
        if (p.rfind("dest/", 0) != 0 && p != "dest/" && p != "zip.zip") outside.push_back(p);
    return outside;
}

std::vector<std::string> PartFiles(const std::string& root) {
    std::vector<std::string> parts;
    for (const auto& p : ListTree(root))
        if (p.find(".unzip-") != std::string::npos) parts.push_back(p);
    return parts;
}

const std::string kOld = "the old content";
const std::string kData = "the new content of first.txt";

// What becomes of first.txt, between two sound entries, under a central record whose Zip64
// block holds the given value; a good first.txt is in place beforehand.
TEST(ImpossibleRecordValues, CentralZip64ValuesLeaveOnlyTheirOwnEntryOut) {
    const uint64_t size = kData.size();
    struct {
        const char* what;
        TPiece first;
        // The skip event of first.txt ("" for none), or the text of the error that ends the run.
        std::string skip;
        std::string error;
    } cases[] = {
        // Negative as signed: used as a size it was "smaller than nothing", and the entry, which
        // declares no output, was written empty over the good file.
        {"compressed 0x80", {.Compressed = WithHighByte(0x80, size), .DeclaresNothing = true}, "skip 2 first.txt 1", ""},
        {"compressed 0x9D", {.Compressed = WithHighByte(0x9D, size), .DeclaresNothing = true}, "skip 2 first.txt 1", ""},
        {"compressed 0xFF", {.Compressed = WithHighByte(0xFF, size), .DeclaresNothing = true}, "skip 2 first.txt 1", ""},
        {"compressed all ones", {.Compressed = ~0ull, .DeclaresNothing = true}, "skip 2 first.txt 1", ""},
        {"compressed 0x80, true size declared", {.Compressed = WithHighByte(0x80, size)}, "skip 2 first.txt 1", ""},
        // Negative as signed: used as a position it read the header from wherever the file stood.
        // The catalogue is in the order of the offsets, and one that is none comes last.
        {"offset 0x80", {.Offset = WithHighByte(0x80, 0)}, "skip 2 first.txt 2", ""},
        {"offset 0xFF", {.Offset = WithHighByte(0xFF, 0)}, "skip 2 first.txt 2", ""},
        {"offset all ones", {.Offset = ~0ull}, "skip 2 first.txt 2", ""},
        {"offset 0x7F", {.Offset = WithHighByte(0x7F, 0)}, "skip 2 first.txt 2", ""},
        {"uncompressed 0x80", {.Uncompressed = WithHighByte(0x80, size)}, "skip 2 first.txt 1", ""},
        {"uncompressed 0xFF", {.Uncompressed = WithHighByte(0xFF, size)}, "skip 2 first.txt 1", ""},
        // Huge but a size: no disk holds it.
        {"uncompressed 0x7F", {.Uncompressed = WithHighByte(0x7F, size)}, "skip 3 DEST\\first.txt 1", ""},
        {"all three 0x80",
         {.Uncompressed = WithHighByte(0x80, size), .Compressed = WithHighByte(0x80, size), .Offset = WithHighByte(0x80, 0)},
         "skip 2 first.txt 2", ""},
        // Huge but a size: the data is read until the file ends, as for any size beyond it.
        {"compressed 0x7F", {.Compressed = WithHighByte(0x7F, size)}, "", "Premature end of file reached"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        c.first.Name = "first.txt";
        c.first.Data = kData;
        WriteFileBytes(zip, ArchiveOf({{.Name = "before.txt", .Data = "before"}, c.first, {.Name = "after.txt", .Data = "after"}}));
        WriteFileBytes(root.file("dest/first.txt"), kOld);
        TUnZipTestRun run(zip, root.file("dest"));
        std::string error;
        const int count = RunCatching(run, error);
        EXPECT_EQ(error, c.error) << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/first.txt")), kOld) << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/before.txt")), "before");
        if (c.error.empty()) {
            EXPECT_EQ(count, 2) << run.All();
            EXPECT_EQ(ReadFileBytes(root.file("dest/after.txt")), "after");
            std::string skip = c.skip;
            if (skip.find("DEST") != std::string::npos) skip.replace(skip.find("DEST"), 4, root.file("dest"));
            EXPECT_EQ(run.Events("skip"), std::vector<std::string>{skip}) << run.All();
        }
        EXPECT_EQ(OutsideDest(root.path()), std::vector<std::string>{});
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// Sizes each below 2^63 but together above it: the total the run announces stops at the largest
// value instead of wrapping round to a negative one, and stays so as the entries are refused; two
// of them taken off that total would leave it below 0, three would wrap it round to above 0.
TEST(ImpossibleRecordValues, HugeSizesTogetherGiveTheLargestTotal) {
    const uint64_t huge = WithHighByte(0x7F, 0);
    for (const int bigOnes : {2, 3}) {
        SCOPED_TRACE(bigOnes);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        std::vector<TPiece> pieces{{.Name = "before.txt", .Data = "before"}};
        for (int i = 1; i <= bigOnes; ++i)
            pieces.push_back({.Name = "big" + std::to_string(i) + ".txt", .Data = "big", .Uncompressed = huge});
        pieces.push_back({.Name = "after.txt", .Data = "after"});
        WriteFileBytes(zip, ArchiveOf(pieces));
        TUnZipTestRun run(zip, root.file("dest"));
        std::vector<int64_t> totals;
        run.reader.OnTotalPercentDone = [&](TObject*, int) { totals.push_back(run.reader.TotalBytesToExtract); };
        EXPECT_EQ(run.Run(), 2) << run.All();
        EXPECT_EQ(run.Events("info"),
                  std::vector<std::string>{"info " + std::to_string(bigOnes + 2) + " " + std::to_string(INT64_MAX)});
        EXPECT_EQ(run.Events("skip").size(), static_cast<size_t>(bigOnes)) << run.All();
        EXPECT_FALSE(totals.empty());
        for (const int64_t total : totals) EXPECT_GE(total, 0);
        EXPECT_GE(run.reader.TotalBytesToExtract, 0);
        EXPECT_EQ(ReadFileBytes(root.file("dest/before.txt")), "before");
        EXPECT_EQ(ReadFileBytes(root.file("dest/after.txt")), "after");
        EXPECT_EQ(PartFiles(root.path()), std::vector<std::string>{});
    }
}

// The Zip64 end record's counts, size and offset with such values: the directory is still found
// (where the end record stands, or by its local headers) and every entry is written; a set that
// cannot be read is refused with the reader's own text.
TEST(ImpossibleRecordValues, Zip64EndRecordValuesStillFindTheEntries) {
    struct {
        const char* what;
        TEndValues end;
    } cases[] = {
        {"entries total 0x80", {.EntriesTotal = WithHighByte(0x80, 3)}},
        {"entries total 0xFF", {.EntriesTotal = WithHighByte(0xFF, 3)}},
        {"entries total 0x7F", {.EntriesTotal = WithHighByte(0x7F, 3)}},
        {"entries on this disk 0x80", {.EntriesThisDisk = WithHighByte(0x80, 3)}},
        {"directory size 0x80", {.Size = WithHighByte(0x80, 0)}},
        {"directory size 0xFF", {.Size = WithHighByte(0xFF, 0)}},
        {"directory size 0x7F", {.Size = WithHighByte(0x7F, 0)}},
        {"directory offset 0x80", {.Offset = WithHighByte(0x80, 0)}},
        {"directory offset 0xFF", {.Offset = WithHighByte(0xFF, 0)}},
        {"directory offset all ones", {.Offset = ~0ull}},
        {"directory offset 0x7F", {.Offset = WithHighByte(0x7F, 0)}},
        {"count and size 0x80", {.EntriesTotal = WithHighByte(0x80, 3), .Size = WithHighByte(0x80, 0)}},
        {"all four 0xFF",
         {.EntriesThisDisk = ~0ull, .EntriesTotal = ~0ull, .Size = ~0ull, .Offset = ~0ull}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const std::string zip = root.file("zip.zip");
        WriteFileBytes(zip, ArchiveOf({{.Name = "before.txt", .Data = "before"}, {.Name = "first.txt", .Data = kData},
                                       {.Name = "after.txt", .Data = "after"}},
                                      c.end));
        TUnZipTestRun run(zip, root.file("dest"));
        run.reader.IncompleteZipMode = izAssumeBad;
        std::string error;
        const int count = RunCatching(run, error);
        EXPECT_EQ(error, "") << run.All();
        EXPECT_EQ(count, 3) << run.All();
        EXPECT_EQ(ReadFileBytes(root.file("dest/first.txt")), kData);
        EXPECT_EQ(ReadFileBytes(root.file("dest/before.txt")), "before");
        EXPECT_EQ(ReadFileBytes(root.file("dest/after.txt")), "after");
        EXPECT_EQ(OutsideDest(root.path()), std::vector<std::string>{});
    }
}

}  // namespace
