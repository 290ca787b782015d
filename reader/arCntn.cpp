/*
 * Implements a growable array of object pointers that can own and free its items, a variant that
 * keeps items ordered by key through binary search, and a process-wide registry from class name to
 * factory and stream procedures. DefineProperties routes one binary property through the virtual
 * ReadItems and WriteItems. Items are saved as an owns byte, a little-endian int32 count and then
 * each object as a length-prefixed class name followed by the data its StoreProc writes. Reading
 * reverses this: each object is made by its registered factory, filled by its LoadProc and added
 * through the list's own AddItem, so every class must be registered before such a list is read or
 * written.
 */
#include "reader/arCntn.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "reader/arSHuge.h"

namespace {

uint8_t ReadByteFrom(TStream& stream) {
    uint8_t b = 0;
    stream.ReadBuffer(&b, 1);
    return b;
}

// Assembles the four bytes least significant first, so the stream is little-endian whatever the
// host byte order; WriteInt32To below is its exact inverse.
int32_t ReadInt32From(TStream& stream) {
    uint8_t b[4];
    stream.ReadBuffer(b, 4);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

void WriteByteTo(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

void WriteInt32To(TStream& stream, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    stream.WriteBuffer(b, 4);
}

// sqrt(c) rounded to the nearest integer; an integer never lies halfway.
int32_t RoundedSqrt(int32_t c) {
    int64_t s = static_cast<int64_t>(std::sqrt(static_cast<double>(c)));
    while (s * s > c) --s;
    while ((s + 1) * (s + 1) <= c) ++s;
    // c lies above (s + 0.5)^2 = s^2 + s + 0.25 exactly when c - s^2 > s.
    return static_cast<int32_t>(c - s * s > s ? s + 1 : s);
}

// Capacity steps: 0 -> 4, 4 -> 8, 8 -> 16, then about sqrt(c), e.g. 16 -> 20 -> 24 -> 29, where
// sqrt 24 ≈ 4.9 rounds to 5.
int32_t GrowthStep(int32_t c) { return c <= 4 ? 4 : (c <= 8 ? 8 : RoundedSqrt(c)); }

}  // namespace

// ---- TObjectList -------------------------------------------------------------------------

TObjectList::TObjectList() = default;

// FreeAllItems deletes the items only when OwnsItems is set, then empties the list and releases
// the slot array.
TObjectList::~TObjectList() {
    FreeAllItems();
    ClearItems();
}

// ReadItems and WriteItems are virtual, so a TSortedObjectList saves and restores its duplicates
// byte through this same property.
void TObjectList::DefineProperties(TFiler* Filer) {
    Filer->DefineBinaryProperty(
        "ObjectContainer", [this](TStream& stream) { ReadItems(stream); },
        [this](TStream& stream) { WriteItems(stream); }, FItemCount > 0);
}

void TObjectList::RaiseIndexError(int32_t Value) const {
    throw EListError(Format("List index out of bounds (%d)", Value));
}

void TObjectList::GrowCapacity() {
    // Small steps of about sqrt(capacity): catalogues are read once and rarely grow much.
    SetItemCapacity(FItemCapacity + GrowthStep(FItemCapacity));
}

// Example: capacity 8 and Count 25 step 8 -> 16 -> 20 -> 24 -> 29, so the array is reallocated
// once, to 29. c is 64-bit so the last step cannot overflow before it is clamped.
void TObjectList::ReserveGrownCapacity(int32_t Count) {
    if (Count <= FItemCapacity) return;
    if (Count > MaxObjectListCapacity) RaiseIndexError(Count);
    int64_t c = FItemCapacity;
    while (c < Count) c += GrowthStep(static_cast<int32_t>(c));
    // The last step may overshoot the limit that growing one by one would stop at.
    SetItemCapacity(static_cast<int32_t>(std::min<int64_t>(c, MaxObjectListCapacity)));
}

TObject* TObjectList::GetItem(int32_t Index) const {
    if (Index < 0 || Index >= FItemCount) RaiseIndexError(Index);
    return FItems[Index];
}

void TObjectList::PutItem(int32_t Index, TObject* Item) {
    if (Index < 0 || Index >= FItemCount) RaiseIndexError(Index);
    FItems[Index] = Item;
}

void TObjectList::FreeItem(TObject* Item) {
    if (OwnsItems) delete Item;
}

// Returns the new item's index. Once capacity plus the growth step passes MaxObjectListCapacity,
// SetItemCapacity raises an index error instead of growing.
int32_t TObjectList::AddItem(TObject* Item) {
    if (FItemCount == FItemCapacity) GrowCapacity();
    FItems[FItemCount] = Item;
    return FItemCount++;
}

void TObjectList::ClearItems() {
    SetItemCount(0);
    SetItemCapacity(0);
}

int32_t TObjectList::IndexOfItem(TObject* Item) const {
    for (int32_t i = 0; i < FItemCount; ++i)
        if (FItems[i] == Item) return i;
    return -1;
}

// Index may equal FItemCount, which appends. Growth comes first so the slot the tail is shifted
// into exists.
void TObjectList::InsertItem(int32_t Index, TObject* Item) {
    if (Index < 0 || Index > FItemCount) RaiseIndexError(Index);
    if (FItemCount == FItemCapacity) GrowCapacity();
    MoveBytes(FItems + Index + 1, FItems + Index,
              static_cast<int64_t>(FItemCount - Index) * static_cast<int64_t>(sizeof(TObject*)));
    FItems[Index] = Item;
    ++FItemCount;
}

// A negative count neither resizes nor reads anything, and a total beyond the limit raises before
// any object is read. The owns byte also applies to items already in the list.
void TObjectList::ReadItems(TStream& Stream) {
    OwnsItems = ReadByteFrom(Stream) != 0;
    const int32_t count = ReadInt32From(Stream);
    if (FItemCapacity - FItemCount < count)
        SetItemCapacity(static_cast<int32_t>(static_cast<uint32_t>(FItemCount) + static_cast<uint32_t>(count)));
    for (int32_t i = 0; i < count; ++i) {
        // An object the list does not take belongs to no one else: free it.
        std::unique_ptr<TObject> object(ReadObjectFromStream(Stream));
        // AddItem is virtual: a sorted list with sdIgnore may leave the count unchanged, and an
        // sdError duplicate throws; in both cases the unique_ptr frees the object.
        const int32_t before = FItemCount;
        AddItem(object.get());
        if (FItemCount != before) object.release();
    }
}

// Each item must be of a registered class, or WriteObjectToStream throws after the earlier bytes
// are already written.
void TObjectList::WriteItems(TStream& Stream) {
    WriteByteTo(Stream, OwnsItems ? 1 : 0);
    WriteInt32To(Stream, FItemCount);
    for (int32_t i = 0; i < FItemCount; ++i) WriteObjectToStream(FItems[i], Stream);
}

TObject* TObjectList::FirstItem() const { return GetItem(0); }

TObject* TObjectList::LastItem() const { return GetItem(FItemCount - 1); }

// A null Item raises an index error on an empty list, and stepping past either end yields null.
// IndexOfItem is virtual, so a sorted list finds Item by key.
TObject* TObjectList::NeighbourItem(TObject* Item, bool Next) const {
    if (Item == nullptr) return Next ? FirstItem() : LastItem();
    const int32_t i = IndexOfItem(Item);
    if (i < 0) throw EListError(Format("tObject %s not in item list", Item->ClassName().c_str()));
    const int32_t j = Next ? i + 1 : i - 1;
    return (j >= 0 && j < FItemCount) ? FItems[j] : nullptr;
}

void TObjectList::FreeAllItems() {
    for (int32_t i = 0; i < FItemCount; ++i) FreeItem(FItems[i]);
    ClearItems();
}

// Reallocates to exactly NewCapacity and copies the FItemCount used pointers; slots past the count
// are left unset. Zero frees the array and leaves FItems null.
void TObjectList::SetItemCapacity(int32_t NewCapacity) {
    if (NewCapacity == FItemCapacity) return;
    if (NewCapacity < FItemCount || NewCapacity > MaxObjectListCapacity) RaiseIndexError(NewCapacity);
    TObject** slots = nullptr;
    if (NewCapacity > 0) {
        slots = WithOutOfMemory([&] { return new TObject*[static_cast<size_t>(NewCapacity)]; });
        MoveBytes(slots, FItems, static_cast<int64_t>(FItemCount) * static_cast<int64_t>(sizeof(TObject*)));
    }
    delete[] FItems;
    FItems = slots;
    FItemCapacity = NewCapacity;
}

// Growing sets capacity to exactly NewCount, not by growth steps, and nulls the new slots.
// Shrinking only lowers the count and neither frees nor clears the dropped items.
void TObjectList::SetItemCount(int32_t NewCount) {
    if (NewCount < 0 || NewCount > MaxObjectListCapacity) RaiseIndexError(NewCount);
    if (NewCount > FItemCapacity) SetItemCapacity(NewCount);
    for (int32_t i = FItemCount; i < NewCount; ++i) FItems[i] = nullptr;
    FItemCount = NewCount;
}

// ---- TSortedObjectList -------------------------------------------------------------------

TSortedObjectList::TSortedObjectList(TSortedDuplicates ADuplicates) : Duplicates(ADuplicates) {}

void TSortedObjectList::PutItem(int32_t, TObject*) {
    throw EListError("Cannot <Put> an Object in a sorted list!");
}

// The returned 0 is not the item's position; callers that need it must call IndexOfItem.
int32_t TSortedObjectList::AddItem(TObject* Item) {
    InsertItem(0, Item);
    return 0;
}

int32_t TSortedObjectList::IndexOfItem(TObject* Item) const {
    int32_t index = 0;
    return FindKey(ItemKey(Item), index) ? index : -1;
}

void TSortedObjectList::InsertItem(int32_t, TObject* Item) {
    int32_t index = 0;
    if (FindKey(ItemKey(Item), index)) {
        if (Duplicates == sdIgnore) return;
        if (Duplicates == sdError) throw EListError("Duplicate Object index");
    }
    TObjectList::InsertItem(index, Item);
}

// The mode is set before the base reads the items, so the saved duplicates rule governs how they
// are re-inserted.
void TSortedObjectList::ReadItems(TStream& Stream) {
    const uint8_t mode = ReadByteFrom(Stream);
    if (mode > sdError) throw EReadError(Format("Invalid duplicates mode (%d)", mode));
    Duplicates = static_cast<TSortedDuplicates>(mode);
    TObjectList::ReadItems(Stream);
}

void TSortedObjectList::WriteItems(TStream& Stream) {
    WriteByteTo(Stream, Duplicates);
    TObjectList::WriteItems(Stream);
}

TObject* TSortedObjectList::ItemKey(TObject* Item) const { return Item; }

// Example with keys 1,3,3,5 and Key 3: mid 1 compares equal, hi drops to 0, and sdAccept searches
// on to the leftmost 3 while other modes stop at once; both give Index 1. Key 4 ends with lo 3,
// the insertion point before 5. Items must already be in CompareKeys order.
bool TSortedObjectList::FindKey(TObject* Key, int32_t& Index) const {
    int32_t lo = 0, hi = ItemCount() - 1;
    bool found = false;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = CompareKeys(ItemKey(GetItem(mid)), Key);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Only an accepting list walks on to the leftmost equal key.
                if (Duplicates != sdAccept) lo = mid;
            }
        }
    }
    Index = lo;
    return found;
}

// ---- class registry ----------------------------------------------------------------------

namespace {

// Owns the registry and the records attached to it until shut-down.
struct TClassRegistryHolder {
    TStringList list;
    TClassRegistryHolder() {
        list.Duplicates = dupIgnore;
        list.SetSorted(true);
    }
    // The registry owns the records, so each one is deleted here at shut-down.
    ~TClassRegistryHolder() {
        for (int i = 0; i < list.Count(); ++i) delete list.Objects(i);
        list.Clear();
    }
};

}  // namespace

// A function-local static is built on first use, so registrations from other static initializers
// find it whatever their order.
TStringList& ClassRegistry() {
    static TClassRegistryHolder holder;
    return holder.list;
}

void RegisterObjectClass(const std::string& ClassName, TObjectClassRef RegisteredClass,
                         TObjectStreamProc LoadProc, TObjectStreamProc StoreProc) {
    // The saved form gives a class name one length byte.
    if (ClassName.empty() || ClassName.size() > 255)
        throw EClassNotFound(Format("Class name <%s> cannot be registered", ClassName.c_str()));
    TStringList& registry = ClassRegistry();
    int index = 0;
    if (registry.Find(ClassName, index)) return;
    // rec stays in the unique_ptr until AddObject has taken it, so a throwing AddObject does not
    // leak it; from then on the registry owns it.
    auto rec = std::make_unique<tRegisterRec>();
    rec->RegisteredClass = std::move(RegisteredClass);
    rec->LoadProc = std::move(LoadProc);
    rec->StoreProc = std::move(StoreProc);
    registry.AddObject(ClassName, rec.get());
    rec.release();
}

tRegisterRec* FindRegisteredClass(const std::string& ClassName) {
    const TStringList& registry = ClassRegistry();
    int index = 0;
    if (!registry.Find(ClassName, index)) return nullptr;
    return static_cast<tRegisterRec*>(registry.Objects(index));
}

// The caller owns the returned object and must run the returned LoadProc, which may be empty, to
// fill its data.
TObject* CreateRegisteredObject(const std::string& ClassName, TObjectStreamProc& LoadProc) {
    tRegisterRec* rec = FindRegisteredClass(ClassName);
    if (rec == nullptr) throw EClassNotFound(Format("Class <%s> not registered", ClassName.c_str()));
    TObject* object = WithOutOfMemory([&] { return rec->RegisteredClass(); });
    LoadProc = rec->LoadProc;
    return object;
}

// A zero length gives an empty name, which RegisterObjectClass never accepts, so it fails as
// unregistered. If loading throws, the unique_ptr frees the half-built object.
TObject* ReadObjectFromStream(TStream& Stream) {
    const uint8_t length = ReadByteFrom(Stream);
    std::string name(length, '\0');
    Stream.ReadBuffer(name.data(), length);
    TObjectStreamProc load;
    std::unique_ptr<TObject> object(CreateRegisteredObject(name, load));
    if (load) load(object.get(), Stream);
    return object.release();
}

// Keys the lookup on the object's own ClassName(). A class without a StoreProc writes only its
// name.
void WriteObjectToStream(TObject* Object, TStream& Stream) {
    if (Object == nullptr) throw EClassNotFound("Nil Source Class!");
    const std::string name = Object->ClassName();
    tRegisterRec* rec = FindRegisteredClass(name);
    if (rec == nullptr) throw EClassNotFound(Format("Source Class <%s> not registered", name.c_str()));
    WriteByteTo(Stream, static_cast<uint8_t>(name.size()));
    Stream.WriteBuffer(name.data(), static_cast<int64_t>(name.size()));
    if (rec->StoreProc) rec->StoreProc(Object, Stream);
}
