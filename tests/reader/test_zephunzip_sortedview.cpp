// The sorted views of a catalogue hold the entries in the order that adding them one by one
// to a sorted list gives, equal keys included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader/ZephUnZip.h"
#include "reader/arZipObj.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

namespace {

// Names that repeat, differ only in case, share folders or file names; sizes and rates repeat.
std::vector<TRawEntry> MixedEntries() {
    // Sixteen names, which is why the test expects 16 entries; exact repeats such as "b/x.txt",
    // "x.txt" and "a/y.txt" give equal keys under the name sorts, so the relative order of equal
    // keys gets checked too.
    const std::vector<std::string> names = {
        "b/x.txt", "a/y.txt", "B/x.txt", "x.txt", "a/Y.TXT", "b/x.txt", "c/", "A/y.txt", "b/",
        "z.bin", "a/x.txt", "x.txt", "b/x.txtz", "b/x.tx", "Z.BIN", "a/y.txt"};
    std::vector<TRawEntry> entries;
    for (size_t i = 0; i < names.size(); ++i) {
        TRawEntry e;
        e.Name = names[i];
        // Folders, whose names end in "/", get no data; other entries get 0, 100, 200 or 300 bytes
        // by i % 4, of 'a', 'b' or 'c' by i % 3 (i = 5 gives 100 'c'), so sizes repeat.
        e.Data = names[i].back() == '/' ? "" : std::string(100 * (i % 4), static_cast<char>('a' + i % 3));
        // Every third entry is stored and the rest deflated, so equal data sizes can still have
        // different compressed sizes.
        e.Method = i % 3 == 0 ? 0 : 8;
        entries.push_back(e);
    }
    return entries;
}

// Builds the reference order by giving a fresh view with the same mode the catalogue's items one
// AddItem call at a time; capacity returns the room that view ended with.
std::vector<TObject*> OneByOne(const TSortedZip& catalogue, TZipSortMode mode, int32_t& capacity) {
    TSortedZip view(sdAccept);
    view.ListSortMode = mode;
    // The items stay the catalogue's; this view is only set to order them.
    view.OwnsItems = false;
    for (int32_t i = 0; i < catalogue.ItemCount(); ++i) view.AddItem(catalogue.GetItem(i));
    capacity = view.ItemCapacity();
    std::vector<TObject*> order;
    for (int32_t i = 0; i < view.ItemCount(); ++i) order.push_back(view.GetItem(i));
    return order;
}

TEST(SortedView, EveryOrderMatchesInsertingOneByOne) {
    TempDir dir;
    const std::string zip = dir.file("mixed.zip");
    MakeRawZip(zip, MixedEntries());
    TZephUnZip reader(nullptr);
    reader.WriteZipName(zip);
    reader.OpenArchive();
    ASSERT_EQ(reader.EntryCount(), 16);
    for (TZipSortMode mode : {ByName, ByFileName, ByDirectoryName, ByDate, ByCompressedSize,
                              ByUnCompressedSize, ByRate}) {
        // The comparison is by pointer, position by position, so the re-sorted list must match the
        // one-by-one order exactly, ties included.
        reader.ApplySortMode(mode);
        int32_t capacity = 0;
        const std::vector<TObject*> expected = OneByOne(*reader.EntryList, mode, capacity);
        std::vector<TObject*> actual;
        for (int32_t i = 0; i < reader.SortedEntryList->ItemCount(); ++i)
            actual.push_back(reader.SortedEntryList->GetItem(i));
        EXPECT_EQ(actual, expected) << "sort mode " << static_cast<int>(mode);
        // The room reserved must also equal that of a view grown by single adds.
        EXPECT_EQ(reader.SortedEntryList->ItemCapacity(), capacity);
    }
}

}  // namespace
