/*
 * Implements the class-library core: persistent assignment, owned components, streams over file
 * handles and memory, and string lists. Assign goes through the source's AssignTo, and the base
 * AssignTo throws EConvertError, so a pair with no override fails naming both classes. A component
 * keeps the components it owns and deletes them in its destructor; ownership moves through
 * InsertComponent and RemoveComponent. TStream builds ReadBuffer, WriteBuffer, CopyFrom and Size
 * on the Read, Write and Seek of its subclasses. TStringList keeps strings with optional objects
 * and, when sorted, places and finds them by binary search under its own comparison.
 */
#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cerrno>
#include <limits>

// ---- TPersistent -------------------------------------------------------------------------

void TPersistent::Assign(const TPersistent* Source) {
    // With a source given, the source decides how it copies into this object; overrides of
    // AssignTo handle the pairs they know.
    if (Source != nullptr) {
        Source->AssignTo(this);
        return;
    }
    // A null source always fails, with "nil" as the source's name.
    AssignError(nullptr);
}

// No conversion is known here, so the destination reports the error with this object as the
// source, as in "Cannot assign a X to a Y".
void TPersistent::AssignTo(TPersistent* Dest) const { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
    const std::string sourceName = Source != nullptr ? Source->ClassName() : "nil";
    throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}

// ---- TComponent --------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
    // Once registered with the owner, this component is deleted by the owner's destructor.
    if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
    FComponentState |= csDestroying;
    // Owned components go first, last created first, as the class library frees them.
    while (!FComponents.empty()) {
        TComponent* child = FComponents.back();
        FComponents.pop_back();
        // The owner link is cleared before the delete, so the child's destructor does not call
        // RemoveComponent on the list being emptied here.
        child->FOwner = nullptr;
        delete child;
    }
    // An owned component leaves its owner's list, so the owner never deletes it a second time.
    if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

// The first owned component whose name equals name exactly, case included; nullptr when there is
// none.
TComponent* TComponent::FindComponent(const std::string& name) const {
    for (TComponent* c : FComponents)
        if (c->FName == name) return c;
    return nullptr;
}

void TComponent::SetLoading(bool loading) {
    if (loading)
        FComponentState |= csLoading;
    else
        FComponentState &= ~static_cast<unsigned>(csLoading);
}

// Ending the load clears only csLoading; other state bits stay.
void TComponent::Loaded() { FComponentState &= ~static_cast<unsigned>(csLoading); }

void TComponent::DefineProperties(TFiler*) {}

void TComponent::RemoveComponent(TComponent* component) {
    // A component not in the list is left alone, its owner link unchanged.
    auto it = std::find(FComponents.begin(), FComponents.end(), component);
    if (it != FComponents.end()) {
        FComponents.erase(it);
        component->FOwner = nullptr;
    }
}

void TComponent::InsertComponent(TComponent* component) {
    // A component owned elsewhere is taken from that owner first, so it sits in one list only.
    // Inserting it again into the same owner moves it to the end.
    if (component->FOwner != nullptr) component->FOwner->RemoveComponent(component);
    FComponents.push_back(component);
    component->FOwner = this;
}

// ---- TStream -----------------------------------------------------------------------------

void TStream::ReadBuffer(void* Buffer, int64_t Count) {
    // Zero bytes succeed without a Read call; a short read is an error, not the end of the data.
    if (Count != 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
    if (Count != 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
    // Count 0 means the whole source: it is rewound and its full size copied, so a 100-byte source
    // gives 100 whatever its position was.
    if (Count == 0) {
        Source.SetPosition(0);
        Count = Source.Size();
    }
    // The copy goes in chunks, each of which must be read and written in full or the Buffer calls
    // throw: 150000 bytes go as 61440, 61440 and 27120.
    constexpr int64_t kChunk = 61440;
    std::vector<char> buffer(static_cast<size_t>(std::min(Count, kChunk)));
    int64_t left = Count;
    while (left > 0) {
        int64_t n = std::min(left, kChunk);
        Source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return Count;
}

int64_t TStream::Size() {
    // Size is found by seeking to the end and then back to where the stream was, so a subclass's
    // Seek must return the new position.
    int64_t pos = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

// For the base stream, setting the size does nothing.
void TStream::SetSize(int64_t) {}

// ---- THandleStream / TFileStream ---------------------------------------------------------

int64_t THandleStream::Read(void* Buffer, int64_t Count) {
    int64_t n = FileRead(FHandle, Buffer, Count);
    // A failed read reports 0 bytes, so ReadBuffer then throws EReadError for any nonzero count.
    return n < 0 ? 0 : n;
}

int64_t THandleStream::Write(const void* Buffer, int64_t Count) {
    int64_t n = FileWrite(FHandle, Buffer, Count);
    return n < 0 ? 0 : n;
}

int64_t THandleStream::Seek(int64_t Offset, int Origin) { return FileSeek(FHandle, Offset, Origin); }

void THandleStream::SetSize(int64_t NewSize) {
    // SetSize leaves the position at NewSize; SetSizeKeepingPosition changes the length only.
    Seek(NewSize, soBeginning);
    SetSizeKeepingPosition(NewSize);
}

void THandleStream::SetSizeKeepingPosition(int64_t NewSize) {
    // A failure throws EStreamError with the system's message for errno.
    if (!FileTruncate(FHandle, NewSize)) throw EStreamError(SysErrorMessage(errno));
}

TFileStream::TFileStream(const std::string& AFileName, unsigned Mode)
    : THandleStream(INVALID_HANDLE_VALUE), FFileName(AFileName) {
    // Every bit of fmCreate must be set for a create; any other Mode opens an existing file.
    if ((Mode & fmCreate) == fmCreate) {
        FHandle = FileCreate(AFileName);
        if (FHandle == INVALID_HANDLE_VALUE)
            throw EFCreateError("Cannot create file \"" + AFileName + "\". " + SysErrorMessage(errno));
    } else {
        FHandle = FileOpen(AFileName, Mode);
        if (FHandle == INVALID_HANDLE_VALUE)
            throw EFOpenError("Cannot open file \"" + AFileName + "\". " + SysErrorMessage(errno));
    }
}

// The stream closes the handle it opened.
TFileStream::~TFileStream() { FileClose(FHandle); }

// ---- TMemoryStream -----------------------------------------------------------------------

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
    const int64_t size = Size();
    // A position before the block, as a seek before 0 leaves it, reads nothing, like one past it.
    if (Count <= 0 || FPosition < 0 || FPosition >= size) return 0;
    // The read takes at most what is left: Count 10 at position 6 of a 10-byte block reads 4 and
    // leaves the position at 10.
    int64_t n = std::min(Count, size - FPosition);
    std::copy_n(FData.data() + FPosition, n, static_cast<uint8_t*>(Buffer));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
    // A negative position writes nothing, as counts of 0 or less do.
    if (Count <= 0 || FPosition < 0) return 0;
    // A seek may leave any position; a block ending past the largest one is no more to be had
    // than one too large for memory.
    if (Count > std::numeric_limits<int64_t>::max() - FPosition) throw EOutOfMemory("Out of memory");
    WithOutOfMemory([&] {
        // The block grows only when the write ends past it; a write inside it overwrites in place,
        // and a gap before a far position is zero-filled by the resize.
        if (FPosition + Count > Size()) FData.resize(static_cast<size_t>(FPosition + Count));
    });
    std::copy_n(static_cast<const uint8_t*>(Buffer), Count, FData.data() + FPosition);
    FPosition += Count;
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, int Origin) {
    switch (Origin) {
        // Any offset is accepted, a negative one too; Read and Write then do nothing there.
        case soBeginning: FPosition = Offset; break;
        // Wrapping arithmetic: an absurd offset gives an absurd position, which reads nothing.
        case soCurrent: FPosition = static_cast<int64_t>(static_cast<uint64_t>(FPosition) + static_cast<uint64_t>(Offset)); break;
        // Relative to the end, Offset -4 on a 10-byte block gives position 6.
        case soEnd: FPosition = static_cast<int64_t>(static_cast<uint64_t>(Size()) + static_cast<uint64_t>(Offset)); break;
        // An unknown origin leaves the position unchanged and reports it.
        default: break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(int64_t NewSize) {
    // A negative size empties the block.
    WithOutOfMemory([&] { FData.resize(static_cast<size_t>(std::max<int64_t>(NewSize, 0))); });
    // A position past the new end is pulled back to it: 8 becomes 5 after SetSize(5).
    if (FPosition > NewSize) FPosition = NewSize;
}

void TMemoryStream::Clear() {
    FData.clear();
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    const int64_t size = file.Size();
    SetSize(size);
    // The position is 0 after loading, because file.ReadBuffer fills FData directly and does not
    // move this stream's position.
    FPosition = 0;
    file.ReadBuffer(FData.data(), size);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, fmCreate);
    // The whole block is written, whatever the position.
    file.WriteBuffer(FData.data(), Size());
}

// ---- TStrings / TStringList --------------------------------------------------------------

int TStrings::IndexOf(const std::string& s) const {
    // The base comparison is exact and case-sensitive.
    for (int i = 0; i < Count(); ++i)
        if (Strings(i) == s) return i;
    return -1;
}

void TStrings::AddStrings(const TStrings& other) {
    // Each object goes with its string; into a sorted list, AddObject puts each one in order.
    for (int i = 0; i < other.Count(); ++i) AddObject(other.Strings(i), other.Objects(i));
}

std::string TStrings::Text() const {
    std::string text;
    // Every line ends with CR LF, the last one too; an empty list gives an empty text.
    for (int i = 0; i < Count(); ++i) text += Strings(i) + "\r\n";
    return text;
}

void TStrings::SetText(const std::string& text) {
    Clear();
    size_t start = 0;
    // Lines end at CR, LF or CR LF, and a trailing break adds no empty line: "a\r\nb\n" gives "a"
    // and "b", while "a\n\nb" gives "a", "" and "b".
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        Add(text.substr(start, end - start));
        if (end < text.size() && text[end] == '\r') ++end;
        if (end < text.size() && text[end] == '\n') ++end;
        start = end;
    }
}

void TStrings::Assign(const TPersistent* Source) {
    if (auto* strings = dynamic_cast<const TStrings*>(Source)) {
        // Without this check, Clear would empty the source before it is copied.
        if (strings == this) return;
        Clear();
        AddStrings(*strings);
        return;
    }
    // Any other source goes the base route through its AssignTo.
    TPersistent::Assign(Source);
}

namespace {
// Only ASCII a-z fold; every other byte is compared as it is.
char FoldAsciiLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
    // Case-sensitive order is std::string's byte order.
    if (CaseSensitive) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(FoldAsciiLetter(a[i]));
        unsigned char cb = static_cast<unsigned char>(FoldAsciiLetter(b[i]));
        // Bytes compare unsigned, so 0x80 and above sort after ASCII; "abc" against "ABD" gives -1
        // at the third byte.
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With an equal prefix, the shorter string sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
}

const std::string& TStringList::Strings(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].text;
}

void TStringList::PutString(int index, const std::string& s) {
    // Setting a string could break a sorted list's order, so it is refused.
    if (FSorted) throw EListError("Operation not allowed on sorted list");
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].text = s;
}

TObject* TStringList::Objects(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].object;
}

void TStringList::PutObject(int index, TObject* object) {
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].object = object;
}

int TStringList::AddObject(const std::string& s, TObject* object) {
    int index = Count();
    // An unsorted list appends at the end; a sorted one inserts at the index Find gives, which
    // keeps the order.
    if (FSorted) {
        if (Find(s, index)) {
            // dupIgnore returns the index of the equal item already there and adds nothing;
            // dupAccept falls through and inserts at that index.
            if (Duplicates == dupIgnore) return index;
            if (Duplicates == dupError) throw EListError("String list does not allow duplicates");
        }
    }
    WithOutOfMemory([&] { FItems.insert(FItems.begin() + index, Item{s, object}); });
    return index;
}

void TStringList::Insert(int index, const std::string& s) {
    if (FSorted) throw EListError("Operation not allowed on sorted list");
    // index == Count is allowed and appends.
    if (index < 0 || index > Count()) throw EListError(Format("List index out of bounds (%d)", index));
    FItems.insert(FItems.begin() + index, Item{s, nullptr});
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
}

void TStringList::Clear() { FItems.clear(); }

int TStringList::IndexOf(const std::string& s) const {
    if (FSorted) {
        int index;
        // A sorted list is searched by binary search, under the same comparison.
        return Find(s, index) ? index : -1;
    }
    // An unsorted list is searched linearly with the list's comparison, so case follows
    // CaseSensitive.
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(FItems[static_cast<size_t>(i)].text, s) == 0) return i;
    return -1;
}

bool TStringList::Find(const std::string& s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = CompareStrings(FItems[static_cast<size_t>(mid)].text, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // Without dupAccept, lo = mid ends the search (lo > hi) at the match. With
                // dupAccept the search goes on to the left, so index ends at the first equal item
                // and a new duplicate goes before the ones already there.
                if (Duplicates != dupAccept) lo = mid;
            }
        }
    }
    // When s is not found, lo is where it would go: "b" in ("a", "c") gives 1.
    index = lo;
    return found;
}

void TStringList::Sort() {
    // The sort is stable, so equal strings keep their order, objects included.
    std::stable_sort(FItems.begin(), FItems.end(), [this](const Item& a, const Item& b) {
        return CompareStrings(a.text, b.text) < 0;
    });
}

void TStringList::SetSorted(bool value) {
    // Turning Sorted on sorts once; turning it off leaves the order as it is.
    if (value && !FSorted) Sort();
    FSorted = value;
}
