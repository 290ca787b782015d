/*
 * Tests TObjectList and TSortedObjectList: how capacity grows, the exact error texts for bad
 * indexes, which calls free owned items, how a sorted list places, finds and refuses items by key
 * under each duplicates mode, and the saved stream form read back through the class registry.
 * TKeyed carries the integer key that TKeyedList compares and counts its own destruction, so
 * ownership can be checked. RegisterKeyed must run before a saved form is written or read, since
 * items are made and filled by class name through the registered factory and stream procedures.
 */
#include "reader/arCntn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An item with an integer key that counts its own destruction.
class TKeyed : public TObject {
public:
    explicit TKeyed(int k = 0, int* destroyed = nullptr) : key(k), destroyedCount(destroyed) {}
    ~TKeyed() override {
        if (destroyedCount != nullptr) ++*destroyedCount;
    }
    std::string ClassName() const override { return "TKeyed"; }
    int key;
    // The destructor increments the counter this points to when it is not null; tests clear it
    // once an item should no longer be counted.
    int* destroyedCount;
};

class TUnregistered : public TObject {
public:
    std::string ClassName() const override { return "TUnregistered"; }
};

// Reads the key of an item the caller knows to be a TKeyed.
int KeyOf(TObject* o) { return static_cast<TKeyed*>(o)->key; }

class TKeyedList : public TSortedObjectList {
public:
    using TSortedObjectList::TSortedObjectList;
    // The list orders ascending by this difference: 10 against a sought 20 gives -10, so 10 sorts
    // before 20, and 0 means equal keys.
    int CompareKeys(TObject* ListKey, TObject* SoughtKey) const override {
        return KeyOf(ListKey) - KeyOf(SoughtKey);
    }
};

// Lists the keys in index order; every item must be a TKeyed.
std::vector<int> Keys(const TObjectList& list) {
    std::vector<int> keys;
    for (int i = 0; i < list.ItemCount(); ++i) keys.push_back(KeyOf(list.GetItem(i)));
    return keys;
}

// Runs fn and returns the message of the EListError it raises, or a fixed marker when nothing is
// raised, so a test can compare the whole text; other exceptions pass through.
template <typename Fn>
std::string ListErrorText(Fn&& fn) {
    try {
        fn();
    } catch (const EListError& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

void RegisterKeyed() {
    // The load and save procedures move the 4-byte key as raw memory, so the saved bytes follow
    // the machine's byte order; the layout test below expects the low byte first.
    RegisterObjectClass(
        "TKeyed", [] { return new TKeyed(); },
        [](TObject* o, TStream& s) { s.ReadBuffer(&static_cast<TKeyed*>(o)->key, 4); },
        [](TObject* o, TStream& s) { s.WriteBuffer(&static_cast<TKeyed*>(o)->key, 4); });
}

// ---- capacity ------------------------------------------------------------------------------

TEST(ObjectListCapacity, GrowsInSquareRootSteps) {
    TObjectList list;
    list.OwnsItems = false;
    TKeyed item;
    std::vector<int> capacities;
    while (list.ItemCount() < 104) {
        list.AddItem(&item);
        if (capacities.empty() || capacities.back() != list.ItemCapacity())
            capacities.push_back(list.ItemCapacity());
    }
    // Capacity doubles from 4 to 16, then each step adds the old capacity's square root, rounded:
    // 16 gains 4 to 20, 24 gains 5 (4.9) to 29, 29 gains 5 (5.4) to 34, 34 gains 6 (5.8) to 40. A
    // capacity is recorded once, when an add first moves past the previous one.
    const std::vector<int> expected = {4, 8, 16, 20, 24, 29, 34, 40, 46, 53, 60, 68, 76, 85, 94, 104};
    EXPECT_EQ(capacities, expected);
}

TEST(ObjectListCapacity, CapacityAtTheNthItem) {
    struct Case {
        int items;
        int capacity;
    };
    // Capacity changes only when an add finds the list full: 4 items still fit in 4, the 5th grows
    // it to 8 and the 17th from 16 to 20. Null items are accepted like any other.
    const Case cases[] = {{1, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {16, 16}, {17, 20}, {21, 24}, {25, 29}};
    for (const Case& c : cases) {
        TObjectList list;
        list.OwnsItems = false;
        for (int i = 0; i < c.items; ++i) list.AddItem(nullptr);
        EXPECT_EQ(list.ItemCapacity(), c.capacity) << c.items << " items";
    }
}

TEST(ObjectListCapacity, SetItemCapacityLimits) {
    TObjectList list;
    list.OwnsItems = false;
    TKeyed a(1), b(2), c(3);
    list.AddItem(&a);
    list.AddItem(&b);
    list.AddItem(&c);
    ASSERT_EQ(list.ItemCapacity(), 4);

    list.SetItemCapacity(4);  // the current capacity: nothing happens
    EXPECT_EQ(list.ItemCapacity(), 4);
    // A capacity below the 3 items held, and one as large as 0x1FFFFFFF, are refused with the
    // requested number in the message.
    EXPECT_EQ(ListErrorText([&] { list.SetItemCapacity(2); }), "List index out of bounds (2)");
    EXPECT_EQ(ListErrorText([&] { list.SetItemCapacity(0x1FFFFFFF); }),
              "List index out of bounds (536870911)");
    list.SetItemCapacity(3);  // exactly the count is allowed
    EXPECT_EQ(list.ItemCapacity(), 3);
    list.SetItemCapacity(50);
    EXPECT_EQ(list.ItemCapacity(), 50);
    EXPECT_EQ(Keys(list), (std::vector<int>{1, 2, 3}));
}

TEST(ObjectListCapacity, SetItemCount) {
    TObjectList list;
    // On an empty list SetItemCount sets the capacity to exactly the count, not the next growth
    // step, and fills the new slots with null.
    list.SetItemCount(5);
    EXPECT_EQ(list.ItemCount(), 5);
    EXPECT_EQ(list.ItemCapacity(), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list.GetItem(i), nullptr);

    EXPECT_EQ(ListErrorText([&] { list.SetItemCount(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(ListErrorText([&] { list.SetItemCount(0x1FFFFFFF); }), "List index out of bounds (536870911)");
    EXPECT_EQ(list.ItemCount(), 5);

    // A smaller count drops references without freeing them.
    int destroyed = 0;
    TKeyed kept(1, &destroyed);
    list.PutItem(4, &kept);
    list.SetItemCount(2);
    EXPECT_EQ(list.ItemCount(), 2);
    EXPECT_EQ(list.ItemCapacity(), 5);
    EXPECT_EQ(destroyed, 0);
    // Growing again gives empty slots, not the dropped reference.
    list.SetItemCount(5);
    EXPECT_EQ(list.GetItem(4), nullptr);
}

// ---- index errors ----------------------------------------------------------------------------

TEST(ObjectListIndex, OutOfBoundsTexts) {
    TObjectList empty;
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    // Each message carries the index the method worked with: FirstItem asks for 0, LastItem for
    // ItemCount - 1, which is -1 here, and NeighbourItem with null going forward for 0.
    const Case cases[] = {
        {"GetItem(0)", [&] { empty.GetItem(0); }, "List index out of bounds (0)"},
        {"GetItem(-1)", [&] { empty.GetItem(-1); }, "List index out of bounds (-1)"},
        {"FirstItem", [&] { empty.FirstItem(); }, "List index out of bounds (0)"},
        {"LastItem", [&] { empty.LastItem(); }, "List index out of bounds (-1)"},
        {"PutItem(0)", [&] { empty.PutItem(0, nullptr); }, "List index out of bounds (0)"},
        {"InsertItem(1)", [&] { empty.InsertItem(1, nullptr); }, "List index out of bounds (1)"},
        {"InsertItem(-1)", [&] { empty.InsertItem(-1, nullptr); }, "List index out of bounds (-1)"},
        {"NeighbourItem(none)", [&] { empty.NeighbourItem(nullptr, true); }, "List index out of bounds (0)"},
    };
    for (const Case& c : cases) EXPECT_EQ(ListErrorText(c.call), c.text) << c.what;
    // None of the failed calls allocated storage.
    EXPECT_EQ(empty.ItemCount(), 0);
    EXPECT_EQ(empty.ItemCapacity(), 0);
}

TEST(ObjectListIndex, InsertItemPlacesAndRefusesOutside) {
    TObjectList list;
    list.OwnsItems = false;
    TKeyed a(1), b(2), c(3), d(4), e(5);
    list.AddItem(&a);
    list.AddItem(&c);
    list.InsertItem(1, &b);
    list.InsertItem(3, &d);  // at ItemCount: appends
    list.InsertItem(0, &e);
    // Trace: 1,3, then 2 inserted at 1 gives 1,2,3, then 4 at index 3 gives 1,2,3,4, then 5 at 0
    // gives 5,1,2,3,4.
    EXPECT_EQ(Keys(list), (std::vector<int>{5, 1, 2, 3, 4}));

    // Valid positions run from 0 to ItemCount, here 5, so 6 and -1 are refused and the list is
    // left as it was.
    EXPECT_EQ(ListErrorText([&] { list.InsertItem(6, &a); }), "List index out of bounds (6)");
    EXPECT_EQ(ListErrorText([&] { list.InsertItem(-1, &a); }), "List index out of bounds (-1)");
    EXPECT_EQ(Keys(list), (std::vector<int>{5, 1, 2, 3, 4}));
}

TEST(ObjectListIndex, InsertItemGrowsAFullList) {
    TObjectList list;
    list.OwnsItems = false;
    // All nine items are built before any address is taken, because the vector may move its
    // elements while it grows.
    std::vector<TKeyed> items;
    for (int i = 0; i < 9; ++i) items.emplace_back(i);
    for (int i = 0; i < 8; ++i) list.InsertItem(0, &items[i]);
    ASSERT_EQ(list.ItemCapacity(), 8);
    // Inserting into a full list of 8 grows it to 16 and still places the new item at index 4,
    // moving the four after it up by one.
    list.InsertItem(4, &items[8]);
    EXPECT_EQ(list.ItemCapacity(), 16);
    EXPECT_EQ(Keys(list), (std::vector<int>{7, 6, 5, 4, 8, 3, 2, 1, 0}));
}

TEST(ObjectListIndex, IndexOfItemFindsTheFirstSameReference) {
    TObjectList list;
    list.OwnsItems = false;
    TKeyed a(1), b(1);
    list.AddItem(&a);
    list.AddItem(&b);
    list.AddItem(&a);
    // The plain list compares addresses and returns the lowest index, so a, held at 0 and 2,
    // reports 0.
    EXPECT_EQ(list.IndexOfItem(&a), 0);
    EXPECT_EQ(list.IndexOfItem(&b), 1);  // an equal key is not the same reference
    TKeyed absent(1);
    EXPECT_EQ(list.IndexOfItem(&absent), -1);
}

TEST(ObjectListIndex, NeighbourItem) {
    TObjectList list;
    list.OwnsItems = false;
    TKeyed a(1), b(2), c(3);
    list.AddItem(&a);
    list.AddItem(&b);
    list.AddItem(&c);
    // A null item means start from outside: forward gives the first item, backward the last.
    // Stepping past either end returns null, while an item absent from the list raises, naming its
    // ClassName.
    EXPECT_EQ(list.NeighbourItem(nullptr, true), &a);
    EXPECT_EQ(list.NeighbourItem(nullptr, false), &c);
    EXPECT_EQ(list.NeighbourItem(&a, true), &b);
    EXPECT_EQ(list.NeighbourItem(&b, false), &a);
    EXPECT_EQ(list.NeighbourItem(&c, true), nullptr);
    EXPECT_EQ(list.NeighbourItem(&a, false), nullptr);
    TKeyed stranger(9);
    EXPECT_EQ(ListErrorText([&] { list.NeighbourItem(&stranger, true); }), "tObject TKeyed not in item list");
}

// ---- ownership -------------------------------------------------------------------------------

TEST(ObjectListOwnership, DestroyFreesOwnedItemsOnce) {
    int destroyed = 0;
    {
        TObjectList list;
        // Lists own their items by default, so leaving the scope deletes each of the 10 exactly
        // once.
        for (int i = 0; i < 10; ++i) list.AddItem(new TKeyed(i, &destroyed));
    }
    EXPECT_EQ(destroyed, 10);
}

TEST(ObjectListOwnership, NonOwningListLeavesItemsAlive) {
    int destroyed = 0;
    std::vector<TKeyed> items;
    // reserve keeps the items' addresses fixed while the three are added.
    items.reserve(3);
    for (int i = 0; i < 3; ++i) items.emplace_back(i, &destroyed);
    {
        TObjectList list;
        list.OwnsItems = false;
        for (TKeyed& item : items) list.AddItem(&item);
        // On a list that does not own its items, FreeItem does not destroy the item.
        list.FreeItem(&items[0]);
    }
    EXPECT_EQ(destroyed, 0);
    for (TKeyed& item : items) item.destroyedCount = nullptr;
}

TEST(ObjectListOwnership, ClearItemsAndPutItemFreeNothing) {
    int destroyed = 0;
    TKeyed a(1, &destroyed), b(2, &destroyed);
    TObjectList list;
    list.AddItem(&a);
    list.PutItem(0, &b);  // the replaced item stays alive
    EXPECT_EQ(list.GetItem(0), &b);
    // ClearItems resets count and capacity to 0 and frees nothing even though this list owns its
    // items, which is why stack objects can be used here.
    list.ClearItems();
    EXPECT_EQ(list.ItemCount(), 0);
    EXPECT_EQ(list.ItemCapacity(), 0);
    EXPECT_EQ(destroyed, 0);
}

TEST(ObjectListOwnership, FreeAllItemsFreesAndEmpties) {
    int destroyed = 0;
    TObjectList list;
    for (int i = 0; i < 5; ++i) list.AddItem(new TKeyed(i, &destroyed));
    // FreeAllItems deletes every owned item and then leaves the list as ClearItems does.
    list.FreeAllItems();
    EXPECT_EQ(destroyed, 5);
    EXPECT_EQ(list.ItemCount(), 0);
    EXPECT_EQ(list.ItemCapacity(), 0);
}

// ---- sorted list -----------------------------------------------------------------------------

struct FindCase {
    int sought;
    bool found;
    int index;
};

TEST(SortedObjectList, FindKeyPlacement) {
    TKeyedList list(sdAccept);
    // Keys arrive out of order and are kept sorted as they are added; with sdAccept all three 20s
    // stay.
    for (int k : {30, 10, 20, 20, 20}) list.AddItem(new TKeyed(k));
    ASSERT_EQ(Keys(list), (std::vector<int>{10, 20, 20, 20, 30}));
    // A missing key's index is its insertion point: 15 gives 1, between 10 and the first 20, and
    // 35 gives 5, past the end. With sdAccept a found 20 reports the leftmost of the three.
    const FindCase cases[] = {
        {5, false, 0}, {10, true, 0}, {15, false, 1}, {20, true, 1},  // leftmost equal key
        {25, false, 4}, {30, true, 4}, {35, false, 5},
    };
    for (const FindCase& c : cases) {
        TKeyed key(c.sought);
        int index = -7;
        EXPECT_EQ(list.FindKey(&key, index), c.found) << c.sought;
        EXPECT_EQ(index, c.index) << c.sought;
    }
}

TEST(SortedObjectList, FindKeyOnAnEmptyList) {
    TKeyedList list(sdError);
    TKeyed key(1);
    int index = -7;
    EXPECT_FALSE(list.FindKey(&key, index));
    // Even on an empty list index is written, with 0, the only place to insert; the -7 it started
    // with shows the write.
    EXPECT_EQ(index, 0);
}

TEST(SortedObjectList, FindKeyStopsAtTheFirstEqualKeyUnlessAccepting) {
    TKeyedList list(sdAccept);
    for (int i = 0; i < 5; ++i) list.AddItem(new TKeyed(20));
    TKeyed key(20);
    int index = -1;
    // With sdAccept the search keeps going left after a match and ends at index 0; in the other
    // modes it stops at the first match, which in five equal items is the first midpoint, (0 + 4)
    // / 2 = 2.
    EXPECT_TRUE(list.FindKey(&key, index));
    EXPECT_EQ(index, 0);
    for (TSortedDuplicates mode : {sdError, sdIgnore}) {
        list.Duplicates = mode;
        EXPECT_TRUE(list.FindKey(&key, index));
        EXPECT_EQ(index, 2) << "the first middle the bisection meets";
    }
}

TEST(SortedObjectList, DuplicateModes) {
    int destroyed = 0;
    {
        TKeyedList ignoring(sdIgnore);
        TKeyed* first = new TKeyed(5, &destroyed);
        ignoring.AddItem(first);
        TKeyed second(5, &destroyed);
        // With sdIgnore an item with an equal key is not added: AddItem returns 0 and the list
        // still holds only the first item.
        EXPECT_EQ(ignoring.AddItem(&second), 0);
        EXPECT_EQ(ignoring.ItemCount(), 1);
        EXPECT_EQ(ignoring.GetItem(0), first);
        EXPECT_EQ(destroyed, 0);  // the caller still owns the item that was not taken
        // second is destroyed too on leaving the scope, before the list is; clearing its counter
        // leaves the 1 below to count only first, freed by the owning list.
        second.destroyedCount = nullptr;
    }
    EXPECT_EQ(destroyed, 1);

    TKeyedList refusing(sdError);
    refusing.AddItem(new TKeyed(1));
    refusing.AddItem(new TKeyed(5));
    TKeyed dup(5);
    // sdError raises on an equal key from AddItem and InsertItem alike, and the list keeps its two
    // items.
    EXPECT_EQ(ListErrorText([&] { refusing.AddItem(&dup); }), "Duplicate Object index");
    EXPECT_EQ(ListErrorText([&] { refusing.InsertItem(0, &dup); }), "Duplicate Object index");
    EXPECT_EQ(Keys(refusing), (std::vector<int>{1, 5}));

    TKeyedList accepting(sdAccept);
    TKeyed* older = new TKeyed(5);
    TKeyed* newer = new TKeyed(5);
    accepting.AddItem(new TKeyed(9));
    accepting.AddItem(older);
    accepting.AddItem(new TKeyed(1));
    accepting.AddItem(newer);
    EXPECT_EQ(Keys(accepting), (std::vector<int>{1, 5, 5, 9}));
    EXPECT_EQ(accepting.GetItem(1), newer);  // equal keys stand newest first
    EXPECT_EQ(accepting.GetItem(2), older);
}

TEST(SortedObjectList, AddAndInsertPlaceByKey) {
    TKeyedList list(sdError);
    EXPECT_EQ(list.AddItem(new TKeyed(10)), 0);
    EXPECT_EQ(list.AddItem(new TKeyed(30)), 0);  // lands at the end, still 0
    list.InsertItem(0, new TKeyed(20));          // the index is ignored
    // Even 99, outside any valid index, is accepted, since the key alone decides the place.
    list.InsertItem(99, new TKeyed(5));
    EXPECT_EQ(Keys(list), (std::vector<int>{5, 10, 20, 30}));
}

TEST(SortedObjectList, PutItemIsRefused) {
    TKeyedList list(sdAccept);
    TKeyed* item = new TKeyed(1);
    list.AddItem(item);
    TKeyed other(2);
    // The sorted-list text comes for a valid index and an out-of-range one alike, so this refusal
    // comes before any bounds check.
    EXPECT_EQ(ListErrorText([&] { list.PutItem(0, &other); }), "Cannot <Put> an Object in a sorted list!");
    EXPECT_EQ(ListErrorText([&] { list.PutItem(5, &other); }), "Cannot <Put> an Object in a sorted list!");
    EXPECT_EQ(list.GetItem(0), item);
}

TEST(SortedObjectList, IndexOfItemAndNeighboursGoByKey) {
    TKeyedList list(sdError);
    for (int k : {3, 1, 2}) list.AddItem(new TKeyed(k));
    TKeyed lookalike(2);
    // The sorted list finds items by key, not address: a separate object with key 2 matches index
    // 1, and its forward neighbour is the item with key 3.
    EXPECT_EQ(list.IndexOfItem(&lookalike), 1);
    EXPECT_EQ(KeyOf(list.NeighbourItem(&lookalike, true)), 3);
    TKeyed absent(7);
    EXPECT_EQ(list.IndexOfItem(&absent), -1);
    // A key that is not present raises the same not-in-list text as the plain list does.
    EXPECT_EQ(ListErrorText([&] { list.NeighbourItem(&absent, false); }), "tObject TKeyed not in item list");
}

// ---- saved form ------------------------------------------------------------------------------

std::string BytesOf(TMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

TEST(ObjectListSavedForm, PlainListLayoutAndRoundTrip) {
    RegisterKeyed();
    TObjectList list;
    list.AddItem(new TKeyed(7));
    list.AddItem(new TKeyed(0x01020304));
    TMemoryStream saved;
    list.WriteItems(saved);
    // After the first byte come the item count, 2, in four bytes low byte first, then each item as
    // its class name with a length byte in front, followed by what the registered save procedure
    // wrote, here the four key bytes.
    const std::string expected = std::string("\x01", 1) + std::string("\x02\x00\x00\x00", 4) +
                                 "\x06TKeyed" + std::string("\x07\x00\x00\x00", 4) + "\x06TKeyed" +
                                 "\x04\x03\x02\x01";
    EXPECT_EQ(BytesOf(saved), expected);

    TObjectList back;
    back.OwnsItems = false;
    saved.SetPosition(0);
    // back starts with OwnsItems false and ends with it true, as the source list had it, so
    // ownership travels with the saved form; the sorted test below keeps it false the same way.
    // Reading consumes the stream to its end.
    back.ReadItems(saved);
    EXPECT_TRUE(back.OwnsItems);
    EXPECT_EQ(Keys(back), (std::vector<int>{7, 0x01020304}));
    EXPECT_EQ(saved.Position(), saved.Size());
}

TEST(ObjectListSavedForm, SortedListBeginsWithItsDuplicatesMode) {
    RegisterKeyed();
    TKeyedList list(sdAccept);
    list.OwnsItems = false;
    TKeyed a(3), b(1), c(3);
    list.AddItem(&a);
    list.AddItem(&b);
    list.AddItem(&c);
    TMemoryStream saved;
    list.WriteItems(saved);
    ASSERT_GE(saved.Size(), 6);
    // Only the header is compared; reading it back below restores sdAccept and the unowned state
    // even though back was built with sdError.
    EXPECT_EQ(BytesOf(saved).substr(0, 6), std::string("\x01\x00\x03\x00\x00\x00", 6));

    TKeyedList back(sdError);
    saved.SetPosition(0);
    back.ReadItems(saved);
    EXPECT_EQ(back.Duplicates, sdAccept);
    EXPECT_FALSE(back.OwnsItems);
    // Items are placed by key as they are read, 1 first, and both 3s are kept because the mode
    // read back is sdAccept.
    EXPECT_EQ(Keys(back), (std::vector<int>{1, 3, 3}));
    back.OwnsItems = true;  // the objects read are new ones: free them

}

TEST(ObjectListSavedForm, ReadAppendsAndReservesOnce) {
    RegisterKeyed();
    TObjectList source;
    for (int i = 0; i < 10; ++i) source.AddItem(new TKeyed(100 + i));
    TMemoryStream saved;
    source.WriteItems(saved);

    TObjectList target;
    for (int i = 0; i < 3; ++i) target.AddItem(new TKeyed(i));
    ASSERT_EQ(target.ItemCapacity(), 4);
    saved.SetPosition(0);
    target.ReadItems(saved);
    // Reading adds to the 3 items already held and grows capacity once, to exactly 3 + 10 = 13,
    // instead of through the usual steps, which from 4 would pass 8 and 16.
    EXPECT_EQ(target.ItemCapacity(), 13);
    EXPECT_EQ(target.ItemCount(), 13);
    EXPECT_EQ(KeyOf(target.GetItem(2)), 2);
    EXPECT_EQ(KeyOf(target.GetItem(3)), 100);
}

TEST(ObjectListSavedForm, SortedReadHandlesDuplicatesByMode) {
    RegisterKeyed();
    TKeyedList source(sdAccept);
    for (int k : {1, 2, 2, 3}) source.AddItem(new TKeyed(k));
    TMemoryStream saved;
    source.WriteItems(saved);

    // The mode comes from the stream, so rewrite its first byte for each case.
    saved.Memory()[0] = sdIgnore;
    TKeyedList ignoring(sdAccept);
    saved.SetPosition(0);
    ignoring.ReadItems(saved);
    // Under sdIgnore the second 2 is dropped.
    EXPECT_EQ(Keys(ignoring), (std::vector<int>{1, 2, 3}));

    saved.Memory()[0] = sdError;
    TKeyedList refusing(sdAccept);
    saved.SetPosition(0);
    // Under sdError the second 2 raises.
    EXPECT_EQ(ListErrorText([&] { refusing.ReadItems(saved); }), "Duplicate Object index");
    EXPECT_EQ(Keys(refusing), (std::vector<int>{1, 2}));  // the items read so far stay

    // A first byte of 3 is refused with EReadError before any item is added.
    saved.Memory()[0] = 3;
    TKeyedList bad(sdAccept);
    saved.SetPosition(0);
    EXPECT_THROW(bad.ReadItems(saved), EReadError);
    EXPECT_EQ(bad.ItemCount(), 0);
}

TEST(ObjectListSavedForm, RegistryErrors) {
    RegisterKeyed();
    TMemoryStream unknown;
    unknown.WriteBuffer("\x05TNope", 6);
    unknown.SetPosition(0);
    // An unknown class name raises EClassNotFound naming the class as written; the delete runs
    // only if an object came back.
    try {
        delete ReadObjectFromStream(unknown);
        ADD_FAILURE() << "nothing raised";
    } catch (const EClassNotFound& e) {
        EXPECT_EQ(e.Message(), "Class <TNope> not registered");
    }

    TMemoryStream out;
    try {
        WriteObjectToStream(nullptr, out);
        ADD_FAILURE() << "nothing raised";
    } catch (const EClassNotFound& e) {
        EXPECT_EQ(e.Message(), "Nil Source Class!");
    }
    TUnregistered stranger;
    try {
        WriteObjectToStream(&stranger, out);
        ADD_FAILURE() << "nothing raised";
    } catch (const EClassNotFound& e) {
        EXPECT_EQ(e.Message(), "Source Class <TUnregistered> not registered");
    }
    // Both failed writes leave the stream empty, so the class check comes before any byte is
    // written.
    EXPECT_EQ(out.Size(), 0);

    TObjectList list;
    list.AddItem(new TUnregistered);
    // A list holding an unregistered item fails to save with the same exception type.
    EXPECT_THROW(list.WriteItems(out), EClassNotFound);
}

TEST(ObjectListSavedForm, RegistryLookupIgnoresCase) {
    RegisterKeyed();
    // Names are matched without regard to case, so tkeyed and TKEYED reach the same record; a
    // longer name does not match by prefix. CreateRegisteredObject returns a new object and hands
    // back its load procedure.
    tRegisterRec* rec = FindRegisteredClass("tkeyed");
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec, FindRegisteredClass("TKeyed"));
    EXPECT_EQ(FindRegisteredClass("TKeyedX"), nullptr);
    TObjectStreamProc load;
    std::unique_ptr<TObject> made(CreateRegisteredObject("TKEYED", load));
    EXPECT_EQ(made->ClassName(), "TKeyed");
    EXPECT_TRUE(static_cast<bool>(load));
}

TEST(ObjectListSavedForm, ShortStreamRaisesReadError) {
    RegisterKeyed();
    TObjectList source;
    source.AddItem(new TKeyed(1));
    source.AddItem(new TKeyed(2));
    TMemoryStream saved;
    source.WriteItems(saved);
    // Cut inside the second object's data.
    for (int64_t cut : {int64_t{0}, int64_t{3}, saved.Size() - 1}) {
        TMemoryStream truncated;
        truncated.WriteBuffer(saved.Memory(), cut);
        truncated.SetPosition(0);
        TObjectList target;
        EXPECT_THROW(target.ReadItems(truncated), EReadError) << cut;
    }
}

// Records what DefineBinaryProperty is given: every name offered, plus the last HasData flag and
// the read and write procedures, so a test can run them on a stream itself.
class TRecordingFiler : public TFiler {
public:
    void DefineBinaryProperty(const std::string& name, TStreamProc ReadData, TStreamProc WriteData,
                              bool HasData) override {
        names.push_back(name);
        hasData = HasData;
        reader = ReadData;
        writer = WriteData;
    }
    std::vector<std::string> names;
    bool hasData = false;
    TStreamProc reader, writer;
};

TEST(ObjectListSavedForm, DefinePropertiesOffersTheObjectContainer) {
    RegisterKeyed();
    TKeyedList list(sdError);
    TRecordingFiler emptyFiler;
    // Called here through the TPersistent base and below directly; an empty list still offers the
    // property, with HasData false.
    static_cast<TPersistent&>(list).DefineProperties(&emptyFiler);
    EXPECT_EQ(emptyFiler.names, std::vector<std::string>{"ObjectContainer"});
    EXPECT_FALSE(emptyFiler.hasData);

    list.AddItem(new TKeyed(4));
    TRecordingFiler filer;
    list.DefineProperties(&filer);
    EXPECT_TRUE(filer.hasData);
    TMemoryStream saved;
    filer.writer(saved);
    // 17 bytes: two header bytes, the four-byte count, then the name length, the six letters of
    // TKeyed and the four key bytes.
    EXPECT_EQ(saved.Size(), 1 + 1 + 4 + 1 + 6 + 4);

    TKeyedList back(sdAccept);
    TRecordingFiler backFiler;
    back.DefineProperties(&backFiler);
    saved.SetPosition(0);
    backFiler.reader(saved);
    // The mode comes from the stream, sdError, replacing the sdAccept the list was built with.
    EXPECT_EQ(back.Duplicates, sdError);
    EXPECT_EQ(Keys(back), std::vector<int>{4});
}

}  // namespace
