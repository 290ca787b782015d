// The end-of-central-directory data and its Zip64 locator and end record.
#include <algorithm>
#include <cstring>
#include <vector>

#include "reader/arZipObj.h"
#include "reader/arZipObjBytes.h"

// Stream.Read may hand back fewer bytes than asked, so this loops until Count is reached; a read
// of zero or less ends it, and callers compare the returned total with Count to tell a cut-off
// record.
int64_t ReadRecordBytes(TStream& Stream, uint8_t* Buffer, int64_t Count) {
    int64_t done = 0;
    while (done < Count) {
        const int64_t got = Stream.Read(Buffer + done, Count - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

// Offsets follow the 22-byte end record: two-byte disk numbers and entry counts at 4 to 10, the
// four-byte directory size and offset at 12 and 16, and the comment length at 20. p must hold Size
// bytes.
void TEndOfCentralRecord::Decode(const uint8_t* p) {
    Signature = GetLE32(p);
    ThisDiskNumber = GetLE16(p + 4);
    CentralDirDisk = GetLE16(p + 6);
    EntriesThisDisk = GetLE16(p + 8);
    EntriesTotal = GetLE16(p + 10);
    CentralDirSize = GetLE32(p + 12);
    CentralDirOffset = GetLE32(p + 16);
    ArchiveCommentLength = GetLE16(p + 20);
}

// The 64-bit offset of the Zip64 end record sits at 8, between the two 32-bit disk fields.
void TZip64Locator::Decode(const uint8_t* p) {
    Signature = GetLE32(p);
    Zip64EndDisk = GetLE32(p + 4);
    Zip64EndOffset = GetLE64(p + 8);
    TotalDisks = GetLE32(p + 16);
}

// RecordSize at 4 is eight bytes wide, which pushes the version fields to 12 and 14 and everything
// after them along.
void TZip64EndRecord::Decode(const uint8_t* p) {
    Signature = GetLE32(p);
    RecordSize = GetLE64(p + 4);
    VersionMadeBy = GetLE16(p + 12);
    VersionNeeded = GetLE16(p + 14);
    ThisDiskNumber = GetLE32(p + 16);
    CentralDirDisk = GetLE32(p + 20);
    EntriesThisDisk = GetLE64(p + 24);
    EntriesTotal = GetLE64(p + 32);
    CentralDirSize = GetLE64(p + 40);
    CentralDirOffset = GetLE64(p + 48);
}

TEndCentral::TEndCentral() {
    ClearEndRecord();
}

TEndCentral::~TEndCentral() = default;

// The signature comes from the global EndOfCentralSignature at the time of the call, so an object
// cleared before SetZipSignatures runs keeps the earlier value.
void TEndCentral::ClearEndRecord() {
    EndRecord = TEndOfCentralValues();
    EndRecord.Signature = EndOfCentralSignature;
    ArchiveCommentLength = 0;
    ArchiveComment.clear();
    CommentPosition = 0;
    CommentModified = false;
    DirectoryEnd = 0;
    // Zip64 values belong to the archive they were read from.
    Zip64EndRecord.reset();
    Zip64LocatorRecord.reset();
}

// The stored comment length is copied, but when comment text is also held the length is retaken
// from the text's size, so the two agree on the destination. Zip64 records, DirectoryEnd and
// CommentModified are not copied and stay as the destination had them.
void TEndCentral::CopyInto(TEndCentral& Dest) const {
    Dest.EndRecord = EndRecord;
    Dest.ArchiveCommentLength = ArchiveCommentLength;
    if (ArchiveCommentLength != 0 && !ArchiveComment.empty()) {
        Dest.ArchiveComment = ArchiveComment;
        Dest.ArchiveCommentLength = static_cast<uint16_t>(ArchiveComment.size());
    }
    Dest.CommentPosition = CommentPosition;
}

// Only another TEndCentral is copied here; copying onto itself does nothing, and any other source
// goes to the base class.
void TEndCentral::Assign(const TPersistent* Source) {
    if (const auto* source = dynamic_cast<const TEndCentral*>(Source)) {
        if (source != this)
            source->CopyInto(*this);
        return;
    }
    TPersistent::Assign(Source);
}

void TEndCentral::AssignTo(TPersistent* Dest) const {
    if (auto* dest = dynamic_cast<TEndCentral*>(Dest)) {
        if (dest != this)
            CopyInto(*dest);
        return;
    }
    TPersistent::AssignTo(Dest);
}

void TEndCentral::ReadZip64Records(TStream& Stream, int64_t StreamSize, int64_t LocatorPosition,
                                   const uint8_t* Locator) {
    TZip64Locator& locator = EnsureZip64Locator();
    locator.Decode(Locator);
    // Refuses any position from which 56 bytes would run past StreamSize, checking before the
    // seek; the subtraction is only done once StreamSize is known to be at least 56, so it cannot
    // go negative.
    auto readAt = [&](uint64_t Position, uint8_t* Image) {
        // An end record that the stream cannot supply in full counts as absent.
        if (StreamSize < TZip64EndRecord::Size ||
            Position > static_cast<uint64_t>(StreamSize - TZip64EndRecord::Size))
            return false;
        Stream.Seek(static_cast<int64_t>(Position), soBeginning);
        return ReadRecordBytes(Stream, Image, TZip64EndRecord::Size) == TZip64EndRecord::Size;
    };
    uint8_t image[TZip64EndRecord::Size];
    uint64_t position = locator.Zip64EndOffset;
    bool read = readAt(position, image);
    if (!read || GetLE32(image) != Zip64EndSignature) {
        // Bytes put before the archive move the stated place too; the record normally stands
        // right before its locator.
        uint8_t before[TZip64EndRecord::Size];
        // Example: a locator at 1000 stating 900, in an archive with 44 bytes put in front. Offset
        // 900 holds no signature, 944 differs from 900 and reads with the signature, so position
        // becomes 944.
        const int64_t adjacent = LocatorPosition - TZip64EndRecord::Size;
        if (adjacent >= 0 && static_cast<uint64_t>(adjacent) != position &&
            readAt(static_cast<uint64_t>(adjacent), before) && GetLE32(before) == Zip64EndSignature) {
            std::memcpy(image, before, sizeof image);
            position = static_cast<uint64_t>(adjacent);
            read = true;
        }
    }
    // No directory record reaches into the locator, nor into a Zip64 end record that stands
    // ahead of it; bytes without the record's signature mark no place.
    DirectoryEnd = static_cast<uint64_t>(LocatorPosition);
    // When neither place could be read in full, only the locator is kept and Zip64EndRecord stays
    // absent, so the read accessors keep giving the classic values.
    if (!read)
        return;
    // An image read in full is decoded even when its signature does not match; only a matching one
    // may pull DirectoryEnd back from the locator to the record's start, as in the example,
    // min(944, 1000).
    EnsureZip64EndRecord().Decode(image);
    if (GetLE32(image) == Zip64EndSignature)
        DirectoryEnd = std::min(position, DirectoryEnd);
}

bool TEndCentral::FindEndOfCentral(TStream& Stream) {
    // Whatever this search finds, an earlier archive's Zip64 values are no longer true.
    Zip64EndRecord.reset();
    Zip64LocatorRecord.reset();
    const int64_t size = Stream.Size();
    // A stream shorter than one end record cannot hold one; an empty stream alone counts as found,
    // and the classic fields then keep whatever they held.
    if (size < TEndOfCentralRecord::Size)
        return size == 0;
    // Example: a 70000-byte stream gives a window of 65557 bytes starting at offset 4443.
    const int64_t window = size < EndOfCentralSearchSize ? size : EndOfCentralSearchSize;
    std::vector<uint8_t> buffer =
        WithOutOfMemory([&] { return std::vector<uint8_t>(static_cast<size_t>(window)); });
    Stream.Seek(size - window, soBeginning);
    if (ReadRecordBytes(Stream, buffer.data(), window) < window)
        return false;
    // The scan starts 22 bytes before the buffer's end, since the record needs all 22, and walks
    // backwards, so the match nearest the end wins; the one-byte test saves the 32-bit read at
    // most places.
    int64_t place = window - TEndOfCentralRecord::Size;
    for (; place >= 0; --place)
        if (buffer[place] == EndOfCentralFirstByte &&
            GetLE32(&buffer[place]) == EndOfCentralSignature)
            break;
    if (place < 0)
        return false;
    TEndOfCentralRecord record;
    record.Decode(&buffer[place]);
    EndRecord.ThisDiskNumber = record.ThisDiskNumber;
    EndRecord.CentralDirDisk = record.CentralDirDisk;
    EndRecord.EntriesThisDisk = record.EntriesThisDisk;
    EndRecord.EntriesTotal = record.EntriesTotal;
    EndRecord.CentralDirSize = record.CentralDirSize;
    EndRecord.CentralDirOffset = record.CentralDirOffset;
    ArchiveCommentLength = record.ArchiveCommentLength;
    // Continuing the example, a record found at place 65535 sits at offset 69978, so
    // CommentPosition is 70000, the stream's end, and DirectoryEnd is 69978.
    CommentPosition = static_cast<uint64_t>(size - window + place + TEndOfCentralRecord::Size);
    DirectoryEnd = CommentPosition - TEndOfCentralRecord::Size;
    // A locator is looked for only where it ends exactly at the end record and fits inside the
    // buffer.
    if (place >= TZip64Locator::Size &&
        GetLE32(&buffer[place - TZip64Locator::Size]) == Zip64LocatorSignature)
        ReadZip64Records(Stream, size, size - window + place - TZip64Locator::Size,
                         &buffer[place - TZip64Locator::Size]);
    return true;
}

bool TEndCentral::HasArchiveComment() const {
    return ArchiveCommentLength != 0;
}

void TEndCentral::WriteArchiveComment(const std::string& Text) {
    ArchiveComment = Text;
    ArchiveCommentLength = static_cast<uint16_t>(Text.size());
}

// 0xFFFF marks the value as held in the Zip64 end record; with no such record the marker itself is
// returned.
uint32_t TEndCentral::ReadThisDiskNumber() const {
    if (EndRecord.ThisDiskNumber == 0xFFFF && Zip64EndRecord)
        return Zip64EndRecord->ThisDiskNumber;
    return EndRecord.ThisDiskNumber;
}

// Every value above 0xFFFE, 0xFFFF included, goes to the Zip64 record, since 0xFFFF in the classic
// field is the marker: 65535 stores 0xFFFF here and 65535 there.
void TEndCentral::WriteThisDiskNumber(uint32_t Value) {
    if (Value > 0xFFFE) {
        EnsureZip64EndRecord().ThisDiskNumber = Value;
        EndRecord.ThisDiskNumber = 0xFFFF;
    } else {
        EndRecord.ThisDiskNumber = static_cast<uint16_t>(Value);
    }
}

uint32_t TEndCentral::ReadCentralDirDisk() const {
    if (EndRecord.CentralDirDisk == 0xFFFF && Zip64EndRecord)
        return Zip64EndRecord->CentralDirDisk;
    return EndRecord.CentralDirDisk;
}

uint64_t TEndCentral::ReadEntriesTotal() const {
    if (EndRecord.EntriesTotal == 0xFFFF && Zip64EndRecord)
        return Zip64EndRecord->EntriesTotal;
    return EndRecord.EntriesTotal;
}

// A smaller value is also written into an existing Zip64 record, so the two records never state
// different totals.
void TEndCentral::WriteEntriesTotal(int64_t Value) {
    if (Value > 0xFFFE) {
        EnsureZip64EndRecord().EntriesTotal = static_cast<uint64_t>(Value);
        EndRecord.EntriesTotal = 0xFFFF;
    } else {
        EndRecord.EntriesTotal = static_cast<uint16_t>(Value);
        if (Zip64EndRecord)
            Zip64EndRecord->EntriesTotal = static_cast<uint64_t>(Value);
    }
}

uint64_t TEndCentral::ReadCentralDirOffset() const {
    if (EndRecord.CentralDirOffset == 0xFFFFFFFF && Zip64EndRecord)
        return Zip64EndRecord->CentralDirOffset;
    return EndRecord.CentralDirOffset;
}

uint64_t TEndCentral::ReadCentralDirSize() const {
    if (EndRecord.CentralDirSize == 0xFFFFFFFF && Zip64EndRecord)
        return Zip64EndRecord->CentralDirSize;
    return EndRecord.CentralDirSize;
}

// Same scheme with the four-byte marker; unlike WriteEntriesTotal, a smaller value leaves an
// existing Zip64 record's offset unchanged.
void TEndCentral::WriteCentralDirOffset(int64_t Value) {
    if (Value > 0xFFFFFFFE) {
        EnsureZip64EndRecord().CentralDirOffset = static_cast<uint64_t>(Value);
        EndRecord.CentralDirOffset = 0xFFFFFFFF;
    } else {
        EndRecord.CentralDirOffset = static_cast<uint32_t>(Value);
    }
}

// RecordSize 44 counts the bytes after the size field: the 56 fixed bytes less the 4-byte
// signature and the 8-byte size itself.
std::unique_ptr<TZip64EndRecord> TEndCentral::NewZip64EndRecord() {
    auto record = WithOutOfMemory([] { return std::make_unique<TZip64EndRecord>(); });
    record->Signature = 0x06064B50;
    record->RecordSize = 44;
    record->VersionMadeBy = 45;
    record->VersionNeeded = 45;
    return record;
}

// Starts as one disk with the end record at offset 0; the caller fills in the real place.
std::unique_ptr<TZip64Locator> TEndCentral::NewZip64Locator() {
    auto record = WithOutOfMemory([] { return std::make_unique<TZip64Locator>(); });
    record->Signature = 0x07064B50;
    record->Zip64EndDisk = 0;
    record->Zip64EndOffset = 0;
    record->TotalDisks = 1;
    return record;
}

// Creating on demand means the Write accessors above bring a Zip64 end record into being only when
// a value no longer fits the classic field.
TZip64EndRecord& TEndCentral::EnsureZip64EndRecord() {
    if (!Zip64EndRecord)
        Zip64EndRecord = NewZip64EndRecord();
    return *Zip64EndRecord;
}

TZip64Locator& TEndCentral::EnsureZip64Locator() {
    if (!Zip64LocatorRecord)
        Zip64LocatorRecord = NewZip64Locator();
    return *Zip64LocatorRecord;
}
