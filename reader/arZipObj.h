#pragma once
// ZIP records: the per-entry local and central headers with their extra blocks, the catalogue
// entry built from them, the end-of-central-directory data with its Zip64 records, and the
// sorted catalogue list.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Classes.h"
#include "reader/arCntn.h"

// ---- record signatures -----------------------------------------------------------------------

// Set once at start-up by SetZipSignatures and only read afterwards.
extern uint32_t CentralHeaderSignature;
extern uint32_t LocalHeaderSignature;
extern uint32_t EndOfCentralSignature;
extern uint32_t Zip64EndSignature;
extern uint32_t Zip64LocatorSignature;
// The four bytes of LocalHeaderSignature, lowest first, for the byte-by-byte rebuild scan.
extern uint8_t LocalSignatureBytes[4];
// The lowest byte of EndOfCentralSignature, for the backward search of the end record.
extern uint8_t EndOfCentralFirstByte;

// A zero picks the standard value; the two Zip64 signatures are always the standard ones.
void SetZipSignatures(uint32_t Central, uint32_t Local, uint32_t EndOfCentral);

// ---- numbers the reader interprets -------------------------------------------------------

constexpr uint16_t FlagEncrypted = 0x0001;
constexpr uint16_t FlagImplode8KWindow = 0x0002;
constexpr uint16_t FlagImplodeLiteralTree = 0x0004;
constexpr uint16_t FlagDataDescriptor = 0x0008;
constexpr uint16_t FlagUtf8Name = 0x0800;

constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodShrunk = 1;
constexpr uint16_t MethodReduced1 = 2;
constexpr uint16_t MethodReduced4 = 5;
constexpr uint16_t MethodImploded = 6;
constexpr uint16_t MethodDeflated = 8;
constexpr uint16_t MethodAes = 99;

constexpr uint16_t Zip64ExtraId = 0x0001;
constexpr uint16_t UnicodePathExtraId = 0x7075;
constexpr uint16_t AesExtraId = 0x9901;

// ---- file records (little-endian images, decoded field by field) -------------------------

struct TLocalFileHeader {
    static constexpr int Size = 30;
    uint32_t Signature = 0;
    uint16_t VersionNeeded = 0;
    uint16_t GeneralPurposeFlag = 0;
    uint16_t CompressionMethod = 0;
    uint32_t LastModDateTime = 0;
    uint32_t Crc32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FileNameLength = 0;
    uint16_t ExtraFieldLength = 0;
    // Takes the values from Size bytes at p.
    void Decode(const uint8_t* p);
};

struct TCentralFileHeader {
    static constexpr int Size = 46;
    uint32_t Signature = 0;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint16_t GeneralPurposeFlag = 0;
    uint16_t CompressionMethod = 0;
    uint32_t LastModDateTime = 0;
    uint32_t Crc32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FileNameLength = 0;
    uint16_t ExtraFieldLength = 0;
    uint16_t FileCommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t RelativeOffset = 0;
    void Decode(const uint8_t* p);
};

// Which of the four 64-bit values the extra field (or a write accessor) actually supplied.
enum TZip64Value : uint8_t {
    z64Uncompressed = 0x01,
    z64Compressed = 0x02,
    z64Offset = 0x04,
    z64Disk = 0x08,
};

// The 64-bit values of a Zip64 extended-information block.
struct TZip64ExtraInfo {
    uint16_t HeaderId = Zip64ExtraId;
    uint16_t DataSize = 0;
    uint64_t UncompressedSize = 0;
    uint64_t CompressedSize = 0;
    uint64_t RelativeOffset = 0;
    uint32_t DiskNumberStart = 0;
    // TZip64Value bits of the values held; a value not held is never handed out.
    uint8_t Supplied = 0;
};

// The 11 bytes of the AES block, header included.
struct TAesExtraField {
    static constexpr int Size = 11;
    uint16_t HeaderId = AesExtraId;
    uint16_t DataSize = 7;
    uint16_t VendorVersion = 1;
    uint8_t VendorId[2] = {'A', 'E'};
    uint8_t Strength = 0;
    uint16_t ActualMethod = 0;
    void Decode(const uint8_t* p);
};

// The Unicode-path block without its name.
struct TUnicodePathExtraField {
    uint16_t HeaderId = UnicodePathExtraId;
    uint16_t DataSize = 0;
    uint8_t PathVersion = 1;
    uint32_t NameCrc32 = 0;
};

// How a name stored in the OEM code page is treated.
enum TOEMConvert : uint8_t {
    oemNever = 0,     // always decoded as UTF-8
    oemFlexible = 1,  // converted when the conversion survives a round trip
};

// Where an entry's CRC-32 comes from. Stated: a central record, or a local header that fills it
// in. Descriptor: the data descriptor found after the data. Placeholder: the 0 of a streamed
// entry's local header, with no descriptor found to give the real value; nothing confirms the
// data.
enum class TCrcSource : uint8_t { Stated, Descriptor, Placeholder };

class TZipHeaderInfo;

// Puts the next disk's stream, at its start, into Stream; may raise (a canceled disk request).
using TNextDiskCallback = std::function<void(TZipHeaderInfo* Entry, TStream*& Stream)>;

// ---- the catalogue entry -----------------------------------------------------------------

class TZipHeaderInfo : public TPersistent {
public:
    TZipHeaderInfo();
    ~TZipHeaderInfo() override;
    TZipHeaderInfo(const TZipHeaderInfo&) = delete;
    TZipHeaderInfo& operator=(const TZipHeaderInfo&) = delete;
    std::string ClassName() const override { return "TZipHeaderInfo"; }

    void Assign(const TPersistent* Source) override;
    void AssignTo(TPersistent* Dest) const override;

    void ClearHeader();
    void LoadFromCentralRecord(const TCentralFileHeader& Header, const std::string& Name);
    void LoadFromLocalRecord(const TLocalFileHeader& Header, const std::string& Name);

    // Reads one central header with its name and extra field at the stream's position, going on
    // on the next disk (when NextDisk is given) wherever the record is cut. True leaves the
    // stream after the extra field, at the comment; false leaves it (the stream in hand) where
    // it began.
    bool ReadCentralHeader(TStream*& Stream, const TNextDiskCallback& NextDisk);
    // Moves the stream past the comment that follows the extra field, across disks as
    // ReadCentralHeader reads; with Keep the comment becomes EntryComment.
    void PassFileComment(TStream*& Stream, const TNextDiskCallback& NextDisk, bool Keep);
    // Reads one local header with its name; true leaves the stream right after the name.
    bool ReadLocalHeader(TStream& Stream);
    // Takes what it understands from Length bytes of extra field at the stream's position.
    // With the header's stored name given, a Unicode-path block made for another name (or of
    // another version) is passed over, as the block's own CRC asks.
    void ParseExtraField(TStream& Stream, uint16_t Length, const std::string* StoredName = nullptr);
    // The OEM conversion of a stored name, decided on this entry's own fields.
    bool ConvertOemName(std::string& Name);

    int64_t ReadCompressedSize() const;
    int64_t ReadUncompressedSize() const;
    int64_t ReadRelativeOffset() const;
    uint32_t ReadDiskStart() const;
    void WriteCompressedSize(int64_t Value);
    void WriteUncompressedSize(int64_t Value);
    void WriteRelativeOffset(int64_t Value);
    void WriteDiskStart(uint32_t Value);
    // True when a field holds all ones but no 64-bit value was supplied for it, or one of 2^63
    // or more, which no file reaches: its read accessor then gives the all-ones value, and the
    // entry cannot be located or sized.
    bool MissingZip64Value() const;
    // The same for the compressed size alone.
    bool CompressedSizeMissing() const;

    TZip64ExtraInfo& EnsureZip64Values();
    TAesExtraField& EnsureAesExtra();
    TUnicodePathExtraField& EnsureUnicodePathExtra();

    bool IsEncrypted() const;
    uint16_t RealCompressionMethod() const;
    bool HasDataDescriptor() const;
    bool HasFileComment() const;
    void WriteFileComment(const std::string& Comment);
    void WriteEntryName(const std::string& Name);
    void WriteEntryDir(const std::string& Dir);

    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint16_t GeneralPurposeFlag = 0;
    uint32_t LastModDateTime = 0;
    // The time as the header stores it, before any repair: a streamed entry's traditional
    // check byte was made from it.
    uint16_t StoredModTime = 0;
    uint32_t Crc32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
    uint16_t FileNameLength = 0;
    uint16_t CentralExtraLength = 0;
    uint16_t LocalExtraLength = 0;
    uint16_t FileCommentLength = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalAttributes = 0;
    uint32_t ExternalAttributes = 0;
    uint32_t RelativeOffset = 0;
    int64_t CentralRecordOffset = 0;
    std::string EntryName;
    std::string EntryDir;
    std::unique_ptr<TZip64ExtraInfo> Zip64Values;
    std::unique_ptr<TAesExtraField> AesExtraRecord;
    std::unique_ptr<TUnicodePathExtraField> UnicodePathRecord;
    uint8_t AesStrength = 0;
    std::string EntryComment;
    bool Matched = false;
    bool EntryOk = false;
    bool SelectedForUnzip = false;
    // Rebuilt from a local header whose sizes bound no data: a streamed entry that gives none
    // and whose data no descriptor bounds, or a compressed size that no data can have.
    // Extraction skips it.
    bool SizesUnknown = false;
    // Where Crc32 comes from. Only a value that a record states as the entry's may be 0 for
    // "not checked"; the 0 of a streamed entry's local header is a placeholder.
    TCrcSource CrcSource = TCrcSource::Stated;
    TOEMConvert OEMConvert = oemNever;
    int64_t ExtraFieldPosition = 0;
    uint16_t SavedCentralExtraLength = 0;
    uint16_t Zip64ExtraBlockLength = 0;
    uint16_t CompressionMethod = 0;
    // The stored name holds a NUL, or gave no name at all: it names nothing that can be
    // written, and extraction skips the entry.
    bool UnusableName = false;
    // Stored under the AES method without an AES block that gives a key length: nothing says
    // how its bytes are framed or packed, and extraction skips it as of an unknown method.
    bool AesUndecodable = false;

private:
    // The stored name turned into the system code page, the OEM decision taken on the given
    // flag and made-by values; MadeBy -1 for a header that names no host.
    std::string DecodeStoredName(std::string Raw, uint16_t Flag, int MadeBy) const;
    // Sets UnusableName from the stored name's bytes and the name the entry ended up with.
    void NoteUnusableName(const std::string& Raw);
    // Under the AES method: the strength and the data's own method from the AES block.
    void TakeAesMethod();
    bool ConvertOemNameFor(std::string& Name, uint16_t Flag, uint16_t MadeBy) const;
    void SplitName(const std::string& Name);
    // What a header load starts from: the values that belong to one load and not to the record,
    // so that a value of an earlier load never stays behind. Both loaders call it first.
    void ClearLoadedState();
    void CopyInto(TZipHeaderInfo& Dest, bool ThroughAccessors) const;
    void TakeZip64Block(const uint8_t* Data, uint16_t DataSize);
    void TakeUnicodePathBlock(const uint8_t* Data, uint16_t DataSize, const std::string* StoredName);
    // Takes what it understands from the Length bytes of an extra field.
    void TakeExtraField(const uint8_t* Field, uint16_t Length, const std::string* StoredName);
};

// ---- end of central directory --------------------------------------------------------------

// The first 20 bytes of the end record, field by field.
struct TEndOfCentralValues {
    uint32_t Signature = 0;
    uint16_t ThisDiskNumber = 0;
    uint16_t CentralDirDisk = 0;
    uint16_t EntriesThisDisk = 0;
    uint16_t EntriesTotal = 0;
    uint32_t CentralDirSize = 0;
    uint32_t CentralDirOffset = 0;
};

struct TEndOfCentralRecord : TEndOfCentralValues {
    static constexpr int Size = 22;
    uint16_t ArchiveCommentLength = 0;
    void Decode(const uint8_t* p);
};

struct TZip64Locator {
    static constexpr int Size = 20;
    uint32_t Signature = 0;
    uint32_t Zip64EndDisk = 0;
    uint64_t Zip64EndOffset = 0;
    uint32_t TotalDisks = 0;
    void Decode(const uint8_t* p);
};

struct TZip64EndRecord {
    static constexpr int Size = 56;
    uint32_t Signature = 0;
    uint64_t RecordSize = 0;
    uint16_t VersionMadeBy = 0;
    uint16_t VersionNeeded = 0;
    uint32_t ThisDiskNumber = 0;
    uint32_t CentralDirDisk = 0;
    uint64_t EntriesThisDisk = 0;
    uint64_t EntriesTotal = 0;
    uint64_t CentralDirSize = 0;
    uint64_t CentralDirOffset = 0;
    void Decode(const uint8_t* p);
};

// Largest window searched for the end record: the record and the longest comment.
constexpr int EndOfCentralSearchSize = TEndOfCentralRecord::Size + 65535;

class TEndCentral : public TPersistent {
public:
    TEndCentral();
    ~TEndCentral() override;
    TEndCentral(const TEndCentral&) = delete;
    TEndCentral& operator=(const TEndCentral&) = delete;
    std::string ClassName() const override { return "TEndCentral"; }

    void Assign(const TPersistent* Source) override;
    void AssignTo(TPersistent* Dest) const override;

    // Forgets the archive: classic fields 0, no comment, no Zip64 records.
    void ClearEndRecord();
    // Finds the end record in the stream's last bytes, with the Zip64 records when present.
    bool FindEndOfCentral(TStream& Stream);
    bool HasArchiveComment() const;
    void WriteArchiveComment(const std::string& Text);

    uint32_t ReadThisDiskNumber() const;
    void WriteThisDiskNumber(uint32_t Value);
    uint32_t ReadCentralDirDisk() const;
    uint64_t ReadEntriesTotal() const;
    void WriteEntriesTotal(int64_t Value);
    uint64_t ReadCentralDirOffset() const;
    // The directory's size in bytes, Zip64-aware like the readers above.
    uint64_t ReadCentralDirSize() const;
    void WriteCentralDirOffset(int64_t Value);

    static std::unique_ptr<TZip64EndRecord> NewZip64EndRecord();
    static std::unique_ptr<TZip64Locator> NewZip64Locator();
    TZip64EndRecord& EnsureZip64EndRecord();
    TZip64Locator& EnsureZip64Locator();

    TEndOfCentralValues EndRecord;
    uint16_t ArchiveCommentLength = 0;
    std::string ArchiveComment;
    uint64_t CommentPosition = 0;
    bool CommentModified = false;
    // Where the records that follow the central directory begin, in the stream that holds the end
    // record: the Zip64 end record when one was read ahead of its locator, else the locator when
    // there is one, else the end record. A directory that moved with the whole archive ends
    // here, and no record of a directory on that part reaches past it.
    uint64_t DirectoryEnd = 0;
    std::unique_ptr<TZip64EndRecord> Zip64EndRecord;
    std::unique_ptr<TZip64Locator> Zip64LocatorRecord;

private:
    void CopyInto(TEndCentral& Dest) const;
    void ReadZip64Records(TStream& Stream, int64_t StreamSize, int64_t LocatorPosition, const uint8_t* Locator);
};

// ---- sorted catalogue --------------------------------------------------------------------

enum TZipSortMode : uint8_t {
    ByName = 0,
    ByFileName = 1,
    ByDirectoryName = 2,
    ByDate = 3,
    ByCompressedSize = 4,
    ByUnCompressedSize = 5,
    ByRate = 6,
    ByNone = 7,
};

class TSortedZip : public TSortedObjectList {
public:
    explicit TSortedZip(TSortedDuplicates ADuplicates);
    std::string ClassName() const override { return "TSortedZip"; }

    int32_t AddItem(TObject* Item) override;
    int CompareKeys(TObject* ListKey, TObject* SoughtKey) const override;

    TZipSortMode ListSortMode = ByNone;
    bool HasZip64Entries = false;
};
