// The sorted catalogue: every sort order with its tie rule on one table of entries, duplicates
// of the archive order, and the Zip64 flag.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "reader/arZipObj.h"

namespace {

constexpr uint32_t Jan2020 = 0x50215000;  // 2020-01-01 10:00:00
constexpr uint32_t Jun2021 = 0x52CF63C0;  // 2021-06-15 12:30:00
constexpr uint32_t Mar2023 = 0x56634001;  // 2023-03-03 08:00:02
constexpr uint32_t Feb30 = 0x505E0000;    // 2020-02-30: no real date

struct TRow {
    char id;
    const char* dir;
    const char* name;
    uint32_t date;
    int64_t compressed;
    int64_t uncompressed;
    uint32_t disk;
    int64_t offset;
};

// In archive order. Rates: A 50, B 100, C 25, D 50, E 0 (empty), F 50, G 100.
const TRow Table[] = {
    {'A', "Docs\\", "Readme.txt", Jun2021, 50, 100, 0, 0},
    {'B', "", "zeta.bin", Jan2020, 300, 300, 1, 10},
    {'C', "docs\\", "README.TXT", Mar2023, 50, 200, 0, 500},
    {'D', "src\\", "main.c", Jun2021, 10, 20, 0, 100},
    {'E', "", "alpha.txt", Feb30, 0, 0, 0, 200},
    {'F', "src\\", "readme.txt", Jan2020, 300, 600, 1, 5},
    {'G', "Src\\", "Util.c", Mar2023, 20, 20, 0, 0x100000000},
};

std::unique_ptr<TZipHeaderInfo> MakeEntry(const TRow& row) {
    auto entry = std::make_unique<TZipHeaderInfo>();
    entry->WriteEntryDir(row.dir);
    entry->WriteEntryName(row.name);
    entry->LastModDateTime = row.date;
    entry->WriteCompressedSize(row.compressed);
    entry->WriteUncompressedSize(row.uncompressed);
    entry->WriteDiskStart(row.disk);
    entry->WriteRelativeOffset(row.offset);
    return entry;
}

class SortedZipTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const TRow& row : Table) {
            Entries.push_back(MakeEntry(row));
            Ids[Entries.back().get()] = row.id;
        }
    }

    // The ids in list order after adding every entry in archive order to a view list.
    std::string Order(TZipSortMode mode) {
        TSortedZip list(sdAccept);
        list.OwnsItems = false;
        list.ListSortMode = mode;
        for (const auto& entry : Entries)
            EXPECT_EQ(list.AddItem(entry.get()), 0);
        std::string ids;
        for (int32_t i = 0; i < list.ItemCount(); ++i)
            ids += Ids.at(list.GetItem(i));
        return ids;
    }

    std::vector<std::unique_ptr<TZipHeaderInfo>> Entries;
    std::map<TObject*, char> Ids;
};

}  // namespace

TEST_F(SortedZipTest, EverySortOrderWithItsTieRule) {
    struct Case {
        TZipSortMode mode;
        const char* order;
        const char* rule;
    };
    const Case cases[] = {
        // A and C differ only in case: the later one goes first.
        {ByName, "ECADFGB", "paths ascending ignoring a-z case; ties newest first"},
        // A, C and F share a name.
        {ByFileName, "EDFCAGB", "names ascending; ties newest first"},
        // The empty folder sorts first; Src\ and src\ are one folder.
        {ByDirectoryName, "EBCAGFD", "folders ascending; ties newest first"},
        // E's date does not convert and counts as earlier than any.
        {ByDate, "CGADBFE", "newest first; ties keep archive order"},
        {ByCompressedSize, "BFACGDE", "largest first; ties keep archive order"},
        {ByUnCompressedSize, "FBCADGE", "largest first; ties keep archive order"},
        // E is empty: rate 0.
        {ByRate, "GBFDACE", "highest rate first; ties newest first"},
        // B and F lie on disk 1, whatever their offsets; G lies beyond 4 GiB.
        {ByNone, "ADECGFB", "disk, then local-header offset"},
        {static_cast<TZipSortMode>(42), "ABCDEFG", "unknown order: every entry goes last"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Order(c.mode), c.order) << c.rule;
}

TEST_F(SortedZipTest, ArchiveOrderListRefusesASecondEntryAtTheSamePlace) {
    TSortedZip list(sdError);
    list.ListSortMode = ByNone;
    list.OwnsItems = false;
    for (const auto& entry : Entries)
        list.AddItem(entry.get());
    auto twin = MakeEntry(Table[3]);  // D's disk and offset
    try {
        list.AddItem(twin.get());
        FAIL() << "no duplicate error";
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Duplicate Object index");
    }
    EXPECT_EQ(list.ItemCount(), 7);
    // Same offset, other disk: accepted, lower disk first.
    twin->WriteDiskStart(1);
    list.AddItem(twin.get());
    EXPECT_EQ(list.ItemCount(), 8);
    EXPECT_EQ(list.GetItem(7), twin.get()) << "after G, on disk 0 beyond 4 GiB";
}

TEST(SortedZip, DateAndSizeOrdersNeverReportDuplicates) {
    for (TZipSortMode mode : {ByDate, ByCompressedSize, ByUnCompressedSize}) {
        TSortedZip list(sdError);
        list.ListSortMode = mode;
        for (int i = 0; i < 3; ++i) {
            auto entry = std::make_unique<TZipHeaderInfo>();
            entry->LastModDateTime = Jan2020;
            list.AddItem(entry.release());
        }
        EXPECT_EQ(list.ItemCount(), 3) << mode;
    }
}

TEST(SortedZip, SizeDifferenceWrapsAsSigned32Bits) {
    // 0x80000000 - 0 and 0 - 0x80000000 are both negative as 32-bit numbers: each comparison
    // answers -1, so whichever comes later goes after the other.
    for (bool bigFirst : {true, false}) {
        TZipHeaderInfo big, zero;
        big.WriteCompressedSize(0x80000000);
        zero.WriteCompressedSize(0);
        TSortedZip list(sdAccept);
        list.OwnsItems = false;
        list.ListSortMode = ByCompressedSize;
        list.AddItem(bigFirst ? &big : &zero);
        list.AddItem(bigFirst ? &zero : &big);
        EXPECT_EQ(list.GetItem(0), bigFirst ? &big : &zero);
        EXPECT_EQ(list.GetItem(1), bigFirst ? &zero : &big);
    }
}

TEST(SortedZip, NewListIsInArchiveOrderWithoutZip64) {
    TSortedZip list(sdError);
    EXPECT_EQ(list.ListSortMode, ByNone);
    EXPECT_FALSE(list.HasZip64Entries);
    EXPECT_EQ(list.Duplicates, sdError);
    EXPECT_TRUE(list.OwnsItems);
}

TEST(SortedZip, EntryWithZip64ValuesSetsTheFlagForGood) {
    TSortedZip list(sdError);
    list.OwnsItems = false;
    TZipHeaderInfo small, large;
    small.WriteRelativeOffset(1);
    large.WriteRelativeOffset(0x100000000);
    list.AddItem(&small);
    EXPECT_FALSE(list.HasZip64Entries);
    list.AddItem(&large);
    EXPECT_TRUE(list.HasZip64Entries);
    list.ClearItems();
    EXPECT_TRUE(list.HasZip64Entries);
}

TEST(SortedZip, AnItemThatIsNoEntryRaisesInvalidCast) {
    TSortedZip list(sdAccept);
    list.OwnsItems = false;
    TObject stranger;
    EXPECT_THROW(list.AddItem(&stranger), EInvalidCast);
    // With entries present the comparison meets it first and nothing more is inserted.
    list.ClearItems();
    TZipHeaderInfo entry;
    list.AddItem(&entry);
    EXPECT_THROW(list.AddItem(&stranger), EInvalidCast);
    EXPECT_EQ(list.ItemCount(), 1);
}
