#pragma once
// TZephUnZip: the ZIP reader component. Opening, catalogue reading, rebuilding, multi-disk
// handling and the component itself live in ZephUnZip*.cpp; the extraction engine in UnZip*.cpp.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "aes/arAES.h"
#include "platform/rtl/Classes.h"
#include "reader/arZcnst.h"
#include "reader/arZipObj.h"

class TLFNFileStream;
struct TUnZipWork;

enum TUZOverwriteMode : uint8_t { Prompt = 0, Always = 1, Never = 2, ifNewer = 3, ifOlder = 4 };
enum TIncompleteZipMode : uint8_t { izAssumeMulti = 0, izAssumeBad = 1, izAssumeNotAZip = 2 };
enum TSkipReason : uint8_t {
    srBadPassword = 0,
    srNoOverwrite = 1,
    srFileOpenError = 2,
    srCreateError = 3,
    srExcludeList = 4,
    srArchiveBitNotSet = 5,
    srNoFileToFreshen = 6,
    srSkippedInStartZip = 7,
};
enum TSplitPartType : uint8_t { spFirst = 0, spMiddle = 1, spLast = 2 };
enum TBlockMode : uint8_t { bmStandard = 0, bmClassic = 1 };
enum TMultiDiskMode : uint8_t { mdNone = 0, mdRemovableDisks = 1, mdSplitFiles = 2 };

// Events: Sender is always the reader; reference parameters carry the handler's answer.
using TStartUnzipInfo = std::function<void(TObject* Sender, int NumFiles, int64_t TotalBytes, bool& StopNow)>;
using TStartUnZipEvent = std::function<void(TObject* Sender, int FileIndex, std::string& FName, bool& Skip)>;
using TEndUnZipEvent = std::function<void(TObject* Sender, int FileIndex, const std::string& FName)>;
using TPromptForOverwrite =
    std::function<void(TObject* Sender, bool& OverWriteIt, int FileIndex, std::string& FName)>;
using TBadPassword = std::function<void(TObject* Sender, int FileIndex, std::string& NewPassword)>;
using TBadCRC = std::function<void(TObject* Sender, int CalcCRC, int StoredCRC, int FileIndex)>;
using TIncompleteZip = std::function<void(TObject* Sender, TIncompleteZipMode& IncompleteMode)>;
using TUnZipComplete = std::function<void(TObject* sender, int FileCount)>;
using TGetNextBuffer = std::function<void(TObject* Sender, uint8_t*& Buffer, const std::string& FName,
                                          int AmountUsed, int BufferNum, bool& Quit)>;
using TDecryptEvent =
    std::function<void(TObject* Sender, uint8_t* buffer, int length, const std::string& Password)>;
using TFilePercentDone = std::function<void(TObject* Sender, int Percent)>;
using TTotalPercentDone = std::function<void(TObject* Sender, int Percent)>;
using TSkippingFile = std::function<void(TObject* Sender, TSkipReason Reason, const std::string& FName,
                                         int FileIndex, bool& Retry)>;
using TGetNextDisk = std::function<void(TObject* Sender, int64_t NextDisk, std::string& FName)>;
using TFileNameForSplitPartEvent =
    std::function<void(TObject* Sender, std::string& FName, int64_t PartNum, TSplitPartType SplitType)>;
using THandleMessageEvent = std::function<void(TObject* Sender, int MessageID, const std::string& Msg1,
                                               const std::string& Msg2, unsigned flags, int& Return)>;

class TZephUnZip : public TComponent {
public:
    explicit TZephUnZip(TComponent* AOwner);
    ~TZephUnZip() override;
    std::string ClassName() const override { return "TZephUnZip"; }

    void Assign(const TPersistent* Source) override;
    void Loaded() override;

    // --- published properties: plain ones are the fields themselves ---
    int ThisVersion = 451;
    int ThisBuild = 1;
    std::string ThisReleaseLevel = "Release";
    void WriteThisVersion(int Value);
    void WriteThisBuild(int Value);
    void WriteThisReleaseLevel(const std::string& Value);

    const std::string& ReadZipName() const { return ZipName; }
    virtual void WriteZipName(const std::string& Value);
    const std::string& ReadDestDir() const { return DestDir; }
    void WriteDestDir(const std::string& Value);
    void WriteRootDir(const std::string& Value);
    // The owned list keeps its identity; Value's lines are copied into it.
    void WriteRelativePathList(const TStrings* Value);
    void WriteFilesList(const TStrings* Value);

    // --- fields, in the component's order ---
    std::string ZipName;
    std::string DestDir;
    TZipSortMode SortMode = ByNone;
    bool RecreateDirs = false;
    TUZOverwriteMode OverwriteMode = Prompt;
    std::unique_ptr<TStrings> FilesList;
    bool DoAll = false;
    std::string CurrentPassword;
    TIncompleteZipMode IncompleteZipMode = izAssumeMulti;
    bool KeepZipOpen = false;
    bool DoProcessMessages = true;
    // Disk numbers are 32 bits in the records; one more than the largest does not fit in 32.
    int64_t DiskCount = 1;
    bool RetainAttributes = true;
    bool ReplaceReadOnly = false;
    int SelectedCount = 0;
    int OutputBufferLimit = 0;
    bool ImproperArchive = false;
    // The catalogue was rebuilt from the local headers and does not account for the whole
    // archive: bytes no record explains, fewer entries than the end record states, or a walk
    // that reached neither the directory nor the end of the file. Dropped with the catalogue.
    bool CatalogueIncomplete = false;
    bool CryptBeforePack = false;
    TOEMConvert OEMConvert = oemFlexible;

    TStartUnzipInfo OnStartUnZipInfo;
    TStartUnZipEvent OnStartUnZip;
    TEndUnZipEvent OnEndUnZip;
    TPromptForOverwrite OnPromptForOverwrite;
    TBadPassword OnBadPassword;
    TBadCRC OnBadCRC;
    TIncompleteZip OnInCompleteZip;
    TUnZipComplete OnUnZipComplete;
    TGetNextBuffer OnGetNextBuffer;
    TDecryptEvent OnDecrypt;
    TFilePercentDone OnFilePercentDone;
    TTotalPercentDone OnTotalPercentDone;
    TSkippingFile OnSkippingFile;
    TGetNextDisk OnGetNextDisk;
    TFileNameForSplitPartEvent OnFileNameForSplitPart;
    THandleMessageEvent OnHandleMessage;

    uint8_t OperationState = 0;
    TBlockMode BlockMode = bmStandard;
    bool InOperation = false;
    std::string RootDir;
    std::unique_ptr<TStrings> RelativePathList;
    bool TestOnly = false;
    bool FlushFilesOnClose = false;
    int StreamBufferSize = 8192;
    bool ArchiveFromStream = false;
    bool VerifyDiskLabels = true;
    TMultiDiskMode MultiDiskMode = mdNone;
    std::unique_ptr<TZipHeaderInfo> CurrentEntry;
    // The catalogue in archive order; owns the entries.
    std::unique_ptr<TSortedZip> EntryList;
    // EntryList itself, or a second, non-owning list in SortMode order that the reader frees.
    TSortedZip* SortedEntryList = nullptr;
    double ArchiveDate = 0;
    bool ArchiveDamaged = false;
    int64_t DiskIndex = 0;
    std::unique_ptr<TLFNFileStream> ArchiveFile;
    uint32_t RunningCrc = 0;
    std::array<uint8_t, 30> LocalHeaderBuffer{};
    std::unique_ptr<TEndCentral> EndOfCentral;
    bool UnzipSelectedOnly = false;
    std::string MessageText;
    std::array<uint32_t, 3> CryptKeys{};
    bool CancelRequested = false;
    bool PauseRequested = false;
    TStream* OutputStream = nullptr;
    bool OutputToStream = false;
    bool OutputToMemory = false;
    // The memory target: the caller's buffer, its length, the bytes still free and the cursor.
    uint8_t* OutputMemory = nullptr;
    int64_t OutputMemoryLength = 0;
    int64_t OutputMemoryLeft = 0;
    uint8_t* OutputMemoryCursor = nullptr;
    bool FixingArchive = false;
    std::string NameWithoutExt;
    // The archive's extension has letters and all of them upper case (SET.ZIP): so have the
    // default names of its split parts (SET.Z01).
    bool UpperCaseExtension = false;
    TAesFileContext AesContext{};
    int64_t TotalBytesToExtract = 0;
    int64_t BytesExtractedSoFar = 0;

    // --- the component's own operations ---
    int EntryCount() const;
    std::string EntryNameAt(int Index) const;
    std::unique_ptr<TZipHeaderInfo> NewHeaderInfo() const;
    std::string StripRelativePath(std::string& Dir) const;
    bool SwapBusy(bool Value);
    uint8_t SwapOperationState(uint8_t Value);
    void WaitWhilePaused();
    // A message pump point, when DoProcessMessages is set: pending messages are handled, a cancel
    // request is cleared and raises EUserCanceled, and, where the point honours it, a pause
    // request waits.
    void PumpMessages(bool HonourPause);
    void CloseArchive();
    void ResetArchive();
    virtual bool ReadVerifyDiskLabels() const;
    virtual void WriteVerifyDiskLabels(bool Value);
    virtual TMultiDiskMode ReadMultiDiskMode() const;
    virtual void WriteMultiDiskMode(TMultiDiskMode Value);
    int ShowReaderMessage(int MessageID, const std::string& Text, const std::string& Caption, unsigned Flags);
    int DefaultMessageBox(int MessageID, const std::string& Text, const std::string& Caption, unsigned Flags);

    // --- opening and the central directory ---
    void OpenArchive();
    void OpenArchiveWithRetry();
    void ReadCentralDirectory(TStream* Stream);
    // Where the central directory of a single-disk archive stands: where the end record says,
    // or, when no central record stands there, right before the records that follow it.
    uint64_t LocateDirectory(TStream& Stream);
    void ApplySortMode(TZipSortMode Mode);
    std::string FetchEntryComment(int Index);
    std::string FetchArchiveComment();
    // Runs Read over the open archive, then puts the archive back as it was.
    std::string ReadInPlace(const std::function<std::string(TStream&)>& Read);
    void StoreEntryComment(int Index, const std::string& Comment);
    void StoreArchiveComment(const std::string& Comment);
    // Stream and Entry are the running directory read's current stream and entry.
    bool RebuildFromLocalHeaders(TStream*& Stream, std::unique_ptr<TZipHeaderInfo>& Entry);

    // --- multi-disk and split sets; disks count from 1 here ---
    // A disk beyond the set's last one is a missing one: the open fails as for a missing file.
    TStream* OpenDisk(int64_t DiskNumber);
    // OpenDisk for a holder of the archive stream: the holder is empty from the moment the old
    // disk is closed, so that it never points at a closed disk, also when the open fails.
    void SwitchToDisk(TStream*& Holder, int64_t DiskNumber);
    void OpenNextDiskCallback(TZipHeaderInfo* Entry, TStream*& Stream);
    void AskForDisk(int64_t DiskNumber, std::string& FName);
    void DefaultDiskRequest(TObject* Sender, int64_t DiskNumber, std::string& FName);
    void SplitPartName(std::string& FName, int64_t PartNumber, TSplitPartType SplitType);
    void DefaultSplitPartName(TObject* Sender, std::string& FName, int64_t PartNumber, TSplitPartType SplitType);
    bool DiskLabelMatches(int64_t DiskNumber) const;
    // Reads Count bytes at Stream's position. On a multi-disk set a read that meets the end of a
    // part goes on at the start of the next one, as far as the set has parts, and Stream is then
    // the part it ended on. The result is the number of bytes read: fewer only where the
    // archive, or the set's last part, ended first.
    int64_t ReadAcrossParts(TStream*& Stream, uint8_t* Buffer, int64_t Count);
    // Moves Stream Count bytes on, across parts as ReadAcrossParts reads; false when the archive,
    // or the set's last part, ends before.
    bool SkipAcrossParts(TStream*& Stream, int64_t Count);
    // A place in the archive: the disk (from 0) and the offset on it.
    struct TPartPosition {
        int64_t Disk;
        int64_t Offset;
    };
    TPartPosition PositionInSet(TStream& Stream) const;
    // Puts Stream at the place, opening its disk when another one is open.
    void ReturnTo(TStream*& Stream, TPartPosition Place);

    // --- extraction ---
    int UnZip();
    int RunExtraction(TStream* ArchiveStream);
    void ExtractEntry(TUnZipWork& Work, int Index);
    std::string EntryTargetDir(TUnZipWork& Work);
    bool CheckAesPassword(const std::string& Password, TStream*& Stream);
    // The check of a traditionally encrypted entry: its 12-byte header read and its check byte
    // compared. Accepted: the stream stands at the first byte of the data; refused: at the
    // header's start again, the compressed size as before.
    bool CheckTraditionalPassword(const std::string& Password, TStream*& Stream);
    void DiscountSkippedEntry(TUnZipWork& Work);

    // --- CRC-32 and traditional decryption ---
    static uint32_t Crc32Step(uint8_t b, uint32_t crc);
    void UpdateCrc32(const uint8_t* Buffer, int64_t Length);
    void UpdateKeys(uint8_t c);
    uint8_t DecryptByte() const;
    void InitKeys(const std::string& Password);
    void DecryptBuffer(uint8_t* Buffer, int64_t Length);
    uint8_t DecryptHeader(const std::string& Password, std::array<uint8_t, 12> Header);
    uint8_t ReadEncryptionHeader(const std::string& Password, TStream*& Stream);

private:
    // Frees SortedEntryList when it is a list of its own; leaves it none.
    void ReleaseSortedView();
    void DropCatalogue();
    // Reads on to the next local header signature followed by a plausible version and stands
    // at it; false at the end of the stream. Passed counts the bytes passed over.
    bool ScanToLocalHeader(TStream& In, int64_t& Passed);
    // The open archive file's last write as a date-time value.
    double ArchiveFileDate() const;

    // The stages of ReadCentralDirectory, in their order.
    struct TDirectoryRead;
    // Finds the end record in the archive, or else in its ".zfc" copy, which then is current.
    bool FindEndRecord(TDirectoryRead& Read);
    // Whether the single-disk end record just found lies inside the data of an entry, where the
    // directory it names implies bytes before the archive while the file begins with a local
    // header: the local headers from there, followed by their sizes, reach one that holds it.
    bool EndRecordInsideEntryData(TStream& Stream);
    // Whether the first part of a split set that ends in this archive is there.
    bool FirstSplitPartPresent();
    // Without an end record: the question, then the catalogue from the local headers.
    void RebuildWithoutEndRecord(TDirectoryRead& Read);
    // The disks and their mode from the end record, then the stream at the directory's start,
    // with how far the directory stands from where the end record puts it.
    void StandAtDirectory(TDirectoryRead& Read);
    void ReadDirectoryRecords(TDirectoryRead& Read);
    // Reads the record where the stream stands; failing that, once more where it would stand
    // had the previous record no extra field.
    bool ReadCentralRecord(TDirectoryRead& Read, TZipHeaderInfo& Entry, const TNextDiskCallback& Callback,
                           bool PastCount);
    // Reads the record where the stream stands; one that would reach past the start of the end
    // records, whose last bytes would then be theirs, is damaged: false, stream back at its start.
    bool ReadRecordBeforeEndRecords(TDirectoryRead& Read, TZipHeaderInfo& Entry, const TNextDiskCallback& Callback);
    // How many bytes of a record may follow where the directory's stream stands before the end
    // records begin (below 0 when it stands past their start); none where nothing bounds them:
    // no end records were found, or the part in hand is neither theirs nor the one before it.
    std::optional<int64_t> RoomBeforeEndRecords(const TDirectoryRead& Read) const;
    // After a record that cannot be read: false when the records end there; true when the
    // rebuild made a new catalogue whose records are read next. Throws where nothing can be read.
    bool RebuildForUnreadableRecord(TDirectoryRead& Read, std::unique_ptr<TZipHeaderInfo>& Entry, bool BySize,
                                    bool Spans);
    // A record read after a rebuild gives its values to the entry that the local headers gave.
    void MergeCentralRecord(TDirectoryRead& Read, TZipHeaderInfo& Entry, const TNextDiskCallback& Callback);
    // The record's entry, its offset shifted as the directory is, in the catalogue; none when a
    // rebuild took the catalogue's place.
    TZipHeaderInfo* AddCentralRecord(TDirectoryRead& Read, std::unique_ptr<TZipHeaderInfo>& Entry);
    void StepPastCentralRecord(TDirectoryRead& Read, TZipHeaderInfo& Added, const TNextDiskCallback& Callback,
                               int64_t RecordStart, int64_t RecordDisk);
    void LoadSpannedArchiveComment(TDirectoryRead& Read);

    // The stages of ExtractEntry, in their order.
    struct TEntryRun;
    // Skips, and says so, an entry that locates or names nothing readable; otherwise reads its
    // local header and stands where its framing or data begin.
    bool ReachEntryFraming(TUnZipWork& Work, int Index);
    void MakeFolderEntry(TUnZipWork& Work, int Index, const std::string& Folder, bool FileTarget);
    // Asks for passwords until one passes the entry's check; false when the entry was skipped.
    bool AcceptEntryPassword(TUnZipWork& Work, int Index);
    // Points the run's output at the stream, the memory or a new part file beside the target;
    // false when the entry was skipped.
    bool OpenEntryTarget(TUnZipWork& Work, TEntryRun& Run);
    // The answer of the overwrite mode, or of its question, for a target that exists.
    bool MayOverwrite(int Index, std::string& Target);
    bool CreatePartFile(TUnZipWork& Work, TEntryRun& Run);
    void DecodeEntryData(TUnZipWork& Work, TEntryRun& Run, TPartPosition DataStart);
    void FinishEntryOutput(TUnZipWork& Work, TEntryRun& Run, bool Passing);
    // Places the output or throws it away by its checks, with the events that say which.
    void JudgeEntry(TUnZipWork& Work, const TEntryRun& Run);
};
