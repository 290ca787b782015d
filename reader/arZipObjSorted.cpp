// The sorted catalogue: a key-sorted list of entries with the comparison of each sort order.
#include <typeinfo>

#include "platform/rtl/DateTime.h"
#include "reader/ArLib.h"
#include "reader/arUtilsUnicode.h"
#include "reader/arZipObj.h"

namespace {

const TZipHeaderInfo& AsEntry(const TObject* Item) {
    // Comparisons run millions of times on a large catalogue; the exact class needs no search
    // through the hierarchy.
    if (Item != nullptr && typeid(*Item) == typeid(TZipHeaderInfo))
        return *static_cast<const TZipHeaderInfo*>(Item);
    const auto* entry = dynamic_cast<const TZipHeaderInfo*>(Item);
    if (entry == nullptr)
        throw EInvalidCast("Invalid class typecast");
    return *entry;
}

// A date that names no real date or time counts as the zero date, before every real one.
TDateTime EntryDateTime(const TZipHeaderInfo& Entry) {
    try {
        return FileDateToDateTime(Entry.LastModDateTime);
    } catch (const EConvertError&) {
        return 0;
    }
}

// +1 when the low 32 bits of B's size lie above A's, as a signed 32-bit difference; else -1.
int CompareSizesDescending(int64_t A, int64_t B) {
    const auto difference =
        static_cast<int32_t>(static_cast<uint32_t>(B) - static_cast<uint32_t>(A));
    return difference > 0 ? 1 : -1;
}

int64_t RateOf(const TZipHeaderInfo& Entry) {
    return PercentOf(Entry.ReadUncompressedSize(), Entry.ReadCompressedSize());
}

int Sign(int64_t Value) {
    return Value < 0 ? -1 : (Value > 0 ? 1 : 0);
}

}  // namespace

TSortedZip::TSortedZip(TSortedDuplicates ADuplicates) : TSortedObjectList(ADuplicates) {
    ListSortMode = ByNone;
    HasZip64Entries = false;
}

int32_t TSortedZip::AddItem(TObject* Item) {
    // Directory records come in offset order: one that sorts after the last needs no search.
    // Disk and offset order every entry totally, so the search would find the same place.
    int32_t result = 0;
    const int32_t count = ItemCount();
    if (ListSortMode == ByNone && count > 0 && CompareKeys(ItemKey(GetItem(count - 1)), ItemKey(Item)) < 0)
        TObjectList::InsertItem(count, Item);
    else
        result = TSortedObjectList::AddItem(Item);
    if (!HasZip64Entries && AsEntry(Item).Zip64Values)
        HasZip64Entries = true;
    return result;
}

int TSortedZip::CompareKeys(TObject* ListKey, TObject* SoughtKey) const {
    const TZipHeaderInfo& a = AsEntry(ListKey);
    const TZipHeaderInfo& b = AsEntry(SoughtKey);
    switch (ListSortMode) {
    case ByName:
        return Sign(CompareNoCase(a.EntryDir + a.EntryName, b.EntryDir + b.EntryName));
    case ByFileName:
        return Sign(CompareNoCase(a.EntryName, b.EntryName));
    case ByDirectoryName:
        return Sign(CompareNoCase(a.EntryDir, b.EntryDir));
    case ByDate:
        return EntryDateTime(b) > EntryDateTime(a) ? 1 : -1;
    case ByCompressedSize:
        return CompareSizesDescending(a.ReadCompressedSize(), b.ReadCompressedSize());
    case ByUnCompressedSize:
        return CompareSizesDescending(a.ReadUncompressedSize(), b.ReadUncompressedSize());
    case ByRate:
        return Sign(RateOf(b) - RateOf(a));
    case ByNone: {
        const uint32_t diskA = a.ReadDiskStart();
        const uint32_t diskB = b.ReadDiskStart();
        if (diskA != diskB)
            return diskA < diskB ? -1 : 1;
        const int64_t offsetA = a.ReadRelativeOffset();
        const int64_t offsetB = b.ReadRelativeOffset();
        return offsetA > offsetB ? 1 : (offsetA == offsetB ? 0 : -1);
    }
    }
    return -1;
}
