// One entry of an extraction run: target, events, password checks, output file, decompressor,
// checks of the result, and the run's counters.
#include <algorithm>
#include <cerrno>
#include <random>

#include "aes/arAES.h"
#include "platform/os/FileAttributes.h"
#include "platform/os/FileTimes.h"
#include "platform/os/Files.h"
#include "reader/ArLib.h"
#include "reader/ArSmall.h"
#include "reader/DataDescriptor.h"
#include "reader/PartFileNames.h"
#include "reader/UnZipWork.h"
#include "reader/ZephUnZip.h"
#include "reader/arSStrm.h"
#include "reader/arUtilsUnicode.h"
#include "reader/arZipObj.h"

namespace {

uint16_t LocalField16(const std::array<uint8_t, 30>& header, int offset) {
    return static_cast<uint16_t>(header[offset] | header[offset + 1] << 8);
}

bool IsDelimiter(char c) { return c == '\\' || c == '/'; }

// A DOS date-time as seconds; the platform's conversion error for a date that does not exist.
time_t DosDateTimeValue(uint32_t dosDateTime) {
    time_t t;
    if (!DosDateTimeToUnixTime(dosDateTime, t))
        throw EConvertError("Invalid argument to date encode");
    return t;
}

// An existing file's time in the same terms. Its DOS form where it has one, so that times within
// the same two seconds stay equal; a file dated outside the DOS years (1970 is common) is compared
// by its own time, which no entry's date can equal.
time_t ExistingFileTimeValue(const std::string& path) {
    const int64_t dos = FileTimeStamp(path);
    if (dos != -1) return DosDateTimeValue(static_cast<uint32_t>(dos));
    time_t t;
    if (!FileWriteTime(path, t)) throw EConvertError("Invalid argument to date encode");
    return t;
}

void RemoveOutputFile(const std::string& name);

// Opens the disk that holds the entry's local header, reads the header into the reader's buffer
// and steps over its name and extra field, across parts where the header runs over the end of
// one; the stream then stands where the entry's framing or data begin. An offset equal to the
// size of its part names the start of the next part: writers that begin a header on a new part
// have been seen to record where the old part ended. False when the header cannot be read
// whole: it starts past the end of its part or runs past the end of the archive.
bool ReadEntryLocalHeader(TZephUnZip& r, TUnZipWork& work, const TZipHeaderInfo& entry, bool multiDisk) {
    if (multiDisk) {
        // Disk numbers are 32 bits wide: one more is counted in 64.
        const int64_t disk = entry.ReadDiskStart();
        if (!work.InStream || disk != r.DiskIndex) r.SwitchToDisk(work.InStream, disk + 1);
    }
    const int64_t offset = entry.ReadRelativeOffset();
    if (offset > StoredBytes(*work.InStream)) return false;
    work.InStream->SetPosition(offset);
    if (r.ReadAcrossParts(work.InStream, r.LocalHeaderBuffer.data(), 30) < 30) return false;
    return r.SkipAcrossParts(work.InStream,
                             LocalField16(r.LocalHeaderBuffer, 26) + LocalField16(r.LocalHeaderBuffer, 28));
}

// Whether folder, made by EntryTargetDir below dest, is dest itself: nothing but "." segments
// follow dest.
bool NamesTheTargetFolder(const std::string& folder, const std::string& dest) {
    for (size_t i = dest.size(); i < folder.size(); ++i) {
        const bool segmentStart = i == dest.size() || IsDelimiter(folder[i - 1]);
        if (!IsDelimiter(folder[i]) && !(folder[i] == '.' && segmentStart &&
                                         (i + 1 == folder.size() || IsDelimiter(folder[i + 1]))))
            return false;
    }
    return true;
}

// A writer may put the CRC-32 into the data descriptor alone, with 0 in the headers: the
// descriptor after the data, where it gives the entry's own sizes, supplies it. The stream is
// put back where it was.
void TakeCrcFromDescriptor(TStream& in, int64_t dataStart, TZipHeaderInfo& entry) {
    const int64_t here = in.Position();
    int64_t dataEnd = 0;
    TDataDescriptor found;
    if (!__builtin_add_overflow(dataStart, entry.ReadCompressedSize(), &dataEnd) &&
        ReadDataDescriptorAt(in, dataEnd, entry.ReadCompressedSize(), entry.ReadUncompressedSize(), found)) {
        entry.Crc32 = found.Crc32;
        entry.CrcSource = TCrcSource::Descriptor;
    }
    in.SetPosition(here);
}

// An encrypted entry without a byte of data, not even its encryption's framing (a writer may
// flag an empty file so): there is nothing to decrypt, and nothing that a password could open.
bool HoldsNothingToDecrypt(const TZipHeaderInfo& entry) {
    return entry.IsEncrypted() && entry.ReadCompressedSize() == 0 && entry.ReadUncompressedSize() == 0;
}

// Whether the output of an entry is judged by its authentication code rather than its CRC-32.
bool JudgedByAuthentication(const TZipHeaderInfo& entry) {
    return entry.IsEncrypted() && entry.AesStrength != 0 && !HoldsNothingToDecrypt(entry);
}

}  // namespace

// A CRC-32 of 0 is not compared where a record states it as the entry's: outside AES nothing
// then checks the output (the same test chooses the inflater). A streamed entry's placeholder or
// a descriptor's 0 must match the data like any other value.
bool CrcLeavesOutputUnchecked(const TZipHeaderInfo& entry) {
    return entry.Crc32 == 0 && entry.CrcSource == TCrcSource::Stated && !JudgedByAuthentication(entry);
}

namespace {

// Methods that have a decoder here.
bool HasDecoder(uint16_t method) { return method <= 6 || method == 8; }

// Output files from this size on reserve their disk space before the writing.
constexpr int64_t kReserveFrom = 1 << 20;

// A new file beside the target under a name that nothing else uses, open for writing. The first
// choice is named after the target, so the part file of a run that was killed while writing
// this target is found and removed when the target is extracted again; a file of that name that
// this run extracted (an entry may carry any name) is kept.
struct TReservedFile {
    std::string Name;
    THandle Handle;
};

TReservedFile ReserveSiblingFile(const std::string& target, const std::set<std::string>& placed) {
    static std::mt19937_64 random{std::random_device{}()};
    const std::string folder = DirWithBackslash(target);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : NamePart(target)) hash = (hash ^ c) * 0x100000001b3ull;
    const std::string own = folder + PartFileName(hash);
    THandle ownHandle = FileCreateNew(own);
    if (ownHandle == INVALID_HANDLE_VALUE && errno == EEXIST && !placed.count(own)) {
        RemoveOutputFile(own);
        ownHandle = FileCreateNew(own);
    }
    if (ownHandle != INVALID_HANDLE_VALUE) return {own, ownHandle};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + PartFileName(random());
        THandle h = FileCreateNew(name);
        if (h != INVALID_HANDLE_VALUE) return {name, h};
        if (errno != EEXIST) break;
    }
    throw EFCreateError("Cannot create file \"" + target + "\".");
}

// Removes a file even when it was given the read-only attribute already.
void RemoveOutputFile(const std::string& name) {
    if (RemoveFile(name)) return;
    const int attributes = PathAttributes(name);
    if (attributes >= 0 && (attributes & 1)) {
        SetPathAttributes(name, static_cast<uint32_t>(attributes) & ~1u);
        RemoveFile(name);
    }
}

// The high 16 bits of the external attributes hold a Unix mode only on entries made on Unix
// hosts (3, and 19 for macOS); other hosts leave other values there.
bool MadeOnUnix(const TZipHeaderInfo& entry) {
    const int host = entry.VersionMadeBy >> 8;
    return host == 3 || host == 19;
}

// The attributes an entry gives its file or folder.
uint32_t EntryAttributes(const TZipHeaderInfo& entry) {
    return MadeOnUnix(entry) ? entry.ExternalAttributes : entry.ExternalAttributes & 0xFFFF;
}

// An entry that brings no Unix file type, or whose attributes are not applied, leaves a file it
// replaces its permissions, as writing that file in place would have. A link's or a device's
// mode is no file's: such an entry's file gets the default mode.
bool KeepsReplacedPermissions(const TZipHeaderInfo& entry, bool retainAttributes) {
    return !retainAttributes || !MadeOnUnix(entry) || (entry.ExternalAttributes >> 16 & 0170000) == 0;
}

}  // namespace

void TZephUnZip::DiscountSkippedEntry(TUnZipWork& Work) {
    // A total that stopped at its largest value counts less than its entries.
    TotalBytesToExtract = std::max<int64_t>(TotalBytesToExtract - CurrentEntry->ReadUncompressedSize(), 0);
    Work.EntriesToDo -= 1;
}

std::string TZephUnZip::EntryTargetDir(TUnZipWork&) {
    const std::string dest = ReadDestDir();
    if (!RecreateDirs || CurrentEntry->EntryDir.empty()) return dest + "\\";
    std::string d = CurrentEntry->EntryDir;
    if (RelativePathList && RelativePathList->Count() > 0) StripRelativePath(d);
    d.erase(0, DrivePrefixLength(d));
    // Drop every ".." segment, whichever delimiter ends it, so the folder stays inside DestDir,
    // and every empty one (a doubled or leading delimiter), which names no folder.
    std::string kept;
    size_t start = 0;
    while (start < d.size()) {
        size_t end = start;
        while (end < d.size() && !IsDelimiter(d[end])) ++end;
        const std::string segment = d.substr(start, end - start);
        const bool hasDelimiter = end < d.size();
        if (!segment.empty() && segment != "..") {
            kept += segment;
            if (hasDelimiter) kept += d[end];
        }
        start = end + 1;
    }
    d = kept;
    if (d.empty()) return dest + "\\";
    return dest + "\\" + d;
}

bool TZephUnZip::CheckAesPassword(const std::string& Password, TStream*& Stream) {
    const uint32_t saltLength = AesSaltLength(CurrentEntry->AesStrength);
    // An entry too short for its salt, verifier and code holds no data that any password opens.
    if (CurrentEntry->ReadCompressedSize() < static_cast<int64_t>(saltLength) + 2 + AES_MAC_LENGTH) return false;
    const TPartPosition start = PositionInSet(*Stream);
    uint8_t salt[16] = {};
    ReadAcrossParts(Stream, salt, saltLength);
    std::memset(&AesContext, 0, sizeof AesContext);
    uint8_t verifier[2] = {};
    if (AesFileInit(CurrentEntry->AesStrength, Password.data(), static_cast<uint32_t>(Password.size()),
                    salt, verifier, AesContext) == 0) {
        // A verifier cut short by the end of the archive must not match.
        uint8_t stored[2] = {static_cast<uint8_t>(~verifier[0]), static_cast<uint8_t>(~verifier[1])};
        ReadAcrossParts(Stream, stored, 2);
        if (stored[0] == verifier[0] && stored[1] == verifier[1]) {
            CurrentEntry->WriteCompressedSize(CurrentEntry->ReadCompressedSize() - saltLength - 2 -
                                              AES_MAC_LENGTH);
            return true;
        }
    }
    ReturnTo(Stream, start);
    return false;
}

bool TZephUnZip::CheckTraditionalPassword(const std::string& Password, TStream*& Stream) {
    // An entry too short for its header holds no data that any password opens.
    if (CurrentEntry->ReadCompressedSize() < 12) return false;
    const TPartPosition start = PositionInSet(*Stream);
    const uint8_t expected = CurrentEntry->HasDataDescriptor() ? static_cast<uint8_t>(CurrentEntry->StoredModTime >> 8)
                                                               : static_cast<uint8_t>(CurrentEntry->Crc32 >> 24);
    if (ReadEncryptionHeader(Password, Stream) == expected || Tag != 0) return true;
    ReturnTo(Stream, start);
    CurrentEntry->WriteCompressedSize(CurrentEntry->ReadCompressedSize() + 12);
    return false;
}

// One entry on its way from the catalogue to its target: where it goes, what holds its output
// until it passed its checks, and how its data ended.
struct TZephUnZip::TEntryRun {
    int Index = 0;
    bool FileTarget = false;
    std::string Target;
    // For files the output goes to a new file beside the target, which replaces the target
    // only once the entry passed its checks; a failure leaves an existing file untouched.
    std::string PartName;
    std::unique_ptr<TLFNFileStream> OutFile;
    bool MemoryAllocatedHere = false;
    bool AesEntry = false;
    bool Completed = false;
    bool MemoryCancel = false;
    bool AuthMismatch = false;
    bool Overflow = false;    // the data went on past the declared size
    bool DataError = false;   // the decoder refused the data or read far past it
};

void TZephUnZip::ExtractEntry(TUnZipWork& Work, int Index) {
    Work.RetryEntry = false;
    bool skip = false;

    auto* catalogued = static_cast<TZipHeaderInfo*>(SortedEntryList->GetItem(Index));
    if (!CurrentEntry) CurrentEntry = NewHeaderInfo();
    CurrentEntry->Assign(catalogued);
    TZipHeaderInfo& entry = *CurrentEntry;

    if (!ReachEntryFraming(Work, Index)) return;

    const std::string folder = EntryTargetDir(Work);

    TEntryRun run;
    run.Index = Index;
    run.FileTarget = !OutputToStream && !OutputToMemory;
    if (entry.EntryName.empty()) {
        MakeFolderEntry(Work, Index, folder, run.FileTarget);
        return;
    }

    if (run.FileTarget) run.Target = folder + entry.EntryName;

    if (OnStartUnZip) {
        OnStartUnZip(this, Index, run.Target, skip);
        if (skip) return;
    }

    if (run.FileTarget && !TestOnly && !FolderPresent(FolderPart(run.Target)))
        CreateRunFolder(Work, FolderPart(run.Target), FlushFilesOnClose);

    // Judged before the password check takes the framing off: an entry whose framing held no
    // data still has its authentication code to check.
    run.AesEntry = JudgedByAuthentication(entry);
    if (entry.IsEncrypted() && !HoldsNothingToDecrypt(entry) && !AcceptEntryPassword(Work, Index)) return;
    // The framing is read: the entry's data begins here, on whichever part that is.
    const TPartPosition dataStart = PositionInSet(*Work.InStream);

    Work.CompressedLeft = entry.ReadCompressedSize();
    Work.UncompressedLeft = entry.ReadUncompressedSize();

    if (!OpenEntryTarget(Work, run)) return;
    DecodeEntryData(Work, run, dataStart);
    JudgeEntry(Work, run);
}

bool TZephUnZip::ReachEntryFraming(TUnZipWork& Work, int Index) {
    TZipHeaderInfo& entry = *CurrentEntry;
    const bool multiDisk = EndOfCentral->ReadThisDiskNumber() != 0;

    // All ones in a size, offset or disk field with no Zip64 value behind it locates and
    // sizes nothing: the entry is skipped rather than read with a size nobody declared. So is
    // one whose stored name names no file or folder (a NUL in it, or nothing left of it), a
    // streamed entry whose sizes a rebuilt catalogue could not learn, and one of a method that
    // nothing here decodes: none of them may leave a file behind.
    const bool unknownMethod = !HasDecoder(entry.RealCompressionMethod()) || entry.AesUndecodable;
    if (!entry.EntryName.empty() && unknownMethod && !entry.UnusableName && !TestOnly) {
        MessageText = LoadZipStr(msgUnknownMethod);
        ShowReaderMessage(msgUnknownMethod, MessageText, LoadZipStr(msgZipError), 0);
    }
    // A folder entry that names the target folder itself (an empty name, a drive, "../") holds no
    // data: data under such a name would be counted while written nowhere.
    const bool dataWithoutName = entry.EntryName.empty() &&
                                 (entry.ReadUncompressedSize() != 0 || entry.ReadCompressedSize() != 0) &&
                                 NamesTheTargetFolder(EntryTargetDir(Work), ReadDestDir());
    if (entry.UnusableName || dataWithoutName ||
        (!entry.EntryName.empty() && (entry.MissingZip64Value() || entry.SizesUnknown || unknownMethod))) {
        if (OnSkippingFile)
            OnSkippingFile(this, srFileOpenError, entry.EntryDir + entry.EntryName, Index, Work.SkipRetry);
        DiscountSkippedEntry(Work);
        return false;
    }

    // A local header that cannot be read locates no data: the entry is left out, and said so.
    if (!entry.EntryName.empty() && !ReadEntryLocalHeader(*this, Work, entry, multiDisk)) {
        if (OnSkippingFile)
            OnSkippingFile(this, srFileOpenError, entry.EntryDir + entry.EntryName, Index, Work.SkipRetry);
        DiscountSkippedEntry(Work);
        return false;
    }
    if (!entry.EntryName.empty() && entry.HasDataDescriptor() && entry.Crc32 == 0)
        TakeCrcFromDescriptor(*Work.InStream, Work.InStream->Position(), entry);
    return true;
}

void TZephUnZip::MakeFolderEntry(TUnZipWork& Work, int Index, const std::string& folder, bool fileTarget) {
    TZipHeaderInfo& entry = *CurrentEntry;
    if (fileTarget && RecreateDirs && !DirectoryReachable(folder)) {
        CreateRunFolder(Work, folder, FlushFilesOnClose);
        // A folder that could not be made (a file holds its place) is no entry done.
        if (!DirectoryReachable(folder)) {
            if (OnSkippingFile) OnSkippingFile(this, srCreateError, folder, Index, Work.SkipRetry);
            DiscountSkippedEntry(Work);
            return;
        }
    }
    if (RetainAttributes) SetPathAttributes(folder, EntryAttributes(entry));
    Work.EntriesDone += 1;
}

bool TZephUnZip::AcceptEntryPassword(TUnZipWork& Work, int Index) {
    TZipHeaderInfo& entry = *CurrentEntry;
    // A refused password with no other on offer skips the entry.
    auto askNewPassword = [&]() {
        if (!OnBadPassword) return false;
        std::string newPassword = CurrentPassword;
        OnBadPassword(this, Index, newPassword);
        if (newPassword == CurrentPassword) return false;
        CurrentPassword = newPassword;
        return true;
    };
    auto skipBadPassword = [&]() {
        if (OnSkippingFile) OnSkippingFile(this, srBadPassword, entry.EntryDir + entry.EntryName, Index, Work.SkipRetry);
        DiscountSkippedEntry(Work);
    };
    auto passwordAccepted = [&] {
        return entry.AesStrength != 0 ? CheckAesPassword(CurrentPassword, Work.InStream)
                                      : CheckTraditionalPassword(CurrentPassword, Work.InStream);
    };
    while (!passwordAccepted()) {
        if (!askNewPassword()) {
            skipBadPassword();
            return false;
        }
    }
    return true;
}

bool TZephUnZip::OpenEntryTarget(TUnZipWork& Work, TEntryRun& run) {
    TZipHeaderInfo& entry = *CurrentEntry;
    if (OutputToStream) {
        if (OutputStream->Size() == 0) OutputStream->SetSize(entry.ReadUncompressedSize());
        OutputStream->SetPosition(0);
        Work.OutFile = OutputStream;
    } else if (OutputToMemory) {
        Work.OutFile = nullptr;
        if (!OutputMemory) {
            // One byte more than the largest size still has a number.
            const size_t size = static_cast<size_t>(entry.ReadUncompressedSize()) + 1;
            WithOutOfMemory([&] { OutputMemory = new uint8_t[size](); });
            run.MemoryAllocatedHere = true;
        }
        OutputMemoryCursor = OutputMemory;
        OutputMemoryLength = entry.ReadUncompressedSize();
        OutputMemoryLeft = entry.ReadUncompressedSize();
    } else {
        if (OverwriteMode != Always && FilePresent(run.Target) && !MayOverwrite(run.Index, run.Target)) {
            if (OnSkippingFile) OnSkippingFile(this, srNoOverwrite, run.Target, run.Index, Work.SkipRetry);
            DiscountSkippedEntry(Work);
            return false;
        }
        if (!CreatePartFile(Work, run)) return false;
        Work.OutFile = run.OutFile.get();
    }
    return true;
}

bool TZephUnZip::MayOverwrite(int Index, std::string& target) {
    bool overWriteIt = false;
    switch (OverwriteMode) {
        case Prompt:
            if (OnPromptForOverwrite) {
                OnPromptForOverwrite(this, overWriteIt, Index, target);
            } else {
                const std::string text =
                    HeadChars(LoadZipStr(msgReplaceExisting) + EntryNameAt(Index) + "?", 300);
                const std::string caption = LoadZipStr(msgFileExistsAlert);
                MessageText = caption;
                overWriteIt = ShowReaderMessage(msgFileExistsAlert, text, caption, 4) == 6;
            }
            break;
        case ifNewer:
        case ifOlder: {
            const time_t entryTime = DosDateTimeValue(CurrentEntry->LastModDateTime);
            const time_t fileTime = ExistingFileTimeValue(target);
            overWriteIt = OverwriteMode == ifNewer ? entryTime > fileTime : entryTime < fileTime;
            break;
        }
        default:
            overWriteIt = false;
            break;
    }
    return overWriteIt;
}

bool TZephUnZip::CreatePartFile(TUnZipWork& Work, TEntryRun& run) {
    TZipHeaderInfo& entry = *CurrentEntry;
    const std::string& target = run.Target;
    try {
        // A target that cannot be replaced fails the way creating it in place would. A
        // read-only one that may be replaced keeps its attribute until the checked output
        // takes its place; the rename replaces a link itself, never what it points to.
        const int present = PathAttributes(target);
        if (present >= 0 && ((present & FILE_ATTRIBUTE_DIRECTORY) ||
                             ((present & FILE_ATTRIBUTE_READONLY) && !ReplaceReadOnly)))
            throw EFCreateError("Cannot create file \"" + target + "\".");
        TReservedFile part = ReserveSiblingFile(target, Work.FilesPlaced);
        run.PartName = part.Name;
        run.OutFile = std::make_unique<TLFNFileStream>(run.PartName, TAdoptHandle{part.Handle}, FlushFilesOnClose,
                                                       StreamBufferSize);
        // A large file takes its space now, so that a disk too small fails before the
        // writing; reserving a small one costs more than it saves, and a write that fails
        // fails the entry just the same. Either way the file has its full size.
        const int64_t size = entry.ReadUncompressedSize();
        // a size of 2^63 bytes or more, which no disk holds
        if (size < 0) throw EInOutError("There is not enough space on the disk");
        const TReserveResult reserved = size >= kReserveFrom ? FileReserve(run.OutFile->FileStreamHandle(), size)
                                                             : TReserveResult::Unsupported;
        if (reserved == TReserveResult::NoRoom) throw EInOutError("There is not enough space on the disk");
        if (reserved == TReserveResult::Unsupported && size > 0) run.OutFile->SetSizeKeepingPosition(size);
    } catch (...) {
        run.OutFile.reset();
        if (!run.PartName.empty()) RemoveOutputFile(run.PartName);
        run.PartName.clear();
        if (OnSkippingFile) OnSkippingFile(this, srCreateError, target, run.Index, Work.SkipRetry);
        DiscountSkippedEntry(Work);
        return false;
    }
    return true;
}

void TZephUnZip::DecodeEntryData(TUnZipWork& Work, TEntryRun& run, TPartPosition dataStart) {
    TZipHeaderInfo& entry = *CurrentEntry;
    try {
        Work.BitCount = 0;
        Work.BitBuffer = 0;
        Work.EntryBytesOut = 0;
        Work.InLeft = 0;
        Work.OutCount = 0;
        Work.InPos = Work.InBuffer;
        Work.OutPos = Work.OutBuffer;
        RunningCrc = 0xFFFFFFFFu;
        ReturnTo(Work.InStream, dataStart);
        try {
            switch (entry.RealCompressionMethod()) {
                case 0: CopyStored(Work); break;
                case 1: Unshrink(Work); break;
                case 2:
                case 3:
                case 4:
                case 5: Unreduce(Work); break;
                case 6: Explode(Work); break;
                case 8: InflateEntry(Work); break;
                default: break;   // skipped before any output was made
            }
            // The stream's last buffer goes out here, where a failure can still fail the entry;
            // closing the stream would drop it unreported.
            if (run.FileTarget && !run.OutFile->FlushWriteBuffer()) throw ECantWriteUCF(LoadZipStr(msgCantWriteUCF));
            run.Completed = true;
        } catch (const EBiggerThanUncompressed&) {
            run.Completed = false;
            run.Overflow = true;
        } catch (const EDataPastItsEnd&) {
            run.Completed = false;
            run.DataError = true;
        } catch (const ECanceledUnzipToBuffer&) {
            run.Completed = false;
            run.MemoryCancel = true;
        } catch (const EZCompressionError&) {
            // Data the inflater refuses fails this entry alone, as damage, and the run goes on to
            // the next entries. Refused encrypted data may come of a password that only passed its
            // check value: the verdict below decides between another password and damage.
            run.Completed = false;
            run.DataError = true;
        }
        // The authentication code covers every encrypted byte, also those after an early stop.
        if (run.AesEntry) DrainEntryInput(Work);
    } catch (...) {
        FinishEntryOutput(Work, run, true);
        throw;
    }
    FinishEntryOutput(Work, run, false);
}

// Runs also while an exception passes; then it must not raise in its turn.
void TZephUnZip::FinishEntryOutput(TUnZipWork& Work, TEntryRun& run, bool passing) {
    TZipHeaderInfo& entry = *CurrentEntry;
    if (run.AesEntry) {
        uint8_t computed[10];
        AesFileMac(computed, AesContext);
        uint8_t stored[10];
        for (int i = 0; i < 10; ++i) stored[i] = static_cast<uint8_t>(~computed[i]);
        if (Work.InStream) {
            try {
                ReadAcrossParts(Work.InStream, stored, 10);
            } catch (...) {
                if (!passing) throw;
            }
        }
        run.AuthMismatch = std::memcmp(computed, stored, 10) != 0;
    }
    if (run.FileTarget) {
        Work.OutFile = nullptr;
        if (run.Completed) {
            // Every byte is in the file already, so nothing touches it after its date.
            const THandle h = run.OutFile->FileStreamHandle();
            FileSetDate(h, RepairDosDateTime(entry.LastModDateTime));
            if (KeepsReplacedPermissions(entry, RetainAttributes)) TakeOverPermissions(h, run.Target);
            if (RetainAttributes) SetFileAttributes(h, EntryAttributes(entry));
        }
        try {
            run.OutFile.reset();
        } catch (...) {
            if (!passing) throw;
        }
        if (passing) RemoveOutputFile(run.PartName);
    } else if (OutputToMemory && !run.Completed && run.MemoryAllocatedHere) {
        delete[] OutputMemory;
        OutputMemory = nullptr;
    }
}

void TZephUnZip::JudgeEntry(TUnZipWork& Work, const TEntryRun& run) {
    TZipHeaderInfo& entry = *CurrentEntry;
    const int Index = run.Index;
    const std::string& target = run.Target;
    RunningCrc ^= 0xFFFFFFFFu;
    // Data that ends short of the declared size fails like a CRC mismatch: otherwise the
    // presized file would keep a tail of zeros that the archive never held.
    const bool decoded = HasDecoder(entry.RealCompressionMethod());
    const bool shortOutput =
        run.Completed && decoded && Work.EntryBytesOut != static_cast<uint64_t>(entry.ReadUncompressedSize());
    // Data longer than declared, or refused by its decoder, is damage whatever the stored CRC says;
    // so is data that nothing gave a CRC-32 for and no authentication code covers.
    const bool unconfirmable = entry.CrcSource == TCrcSource::Placeholder && !run.AesEntry;
    const bool damaged = run.Overflow || run.DataError || unconfirmable;
    // An AES entry's authentication code decides whatever gave its CRC-32 of 0 (its second
    // version stores 0 there).
    const bool crcAgrees = RunningCrc == entry.Crc32 || CrcLeavesOutputUnchecked(entry) ||
                           (run.AesEntry && entry.Crc32 == 0);
    const bool passed = run.MemoryCancel || (!damaged && !run.AuthMismatch && !shortOutput && crcAgrees);
    if (passed) {
        if (run.FileTarget && !RenameFile(run.PartName, target)) {
            // The checked output could not take the target's place.
            RemoveOutputFile(run.PartName);
            if (OnSkippingFile) OnSkippingFile(this, srCreateError, target, Index, Work.SkipRetry);
            DiscountSkippedEntry(Work);
            return;
        }
        // The file itself is on disk already, so until its folder is flushed a crash leaves the
        // old file or the new one; the run flushes each folder once, at its end.
        if (run.FileTarget && FlushFilesOnClose) Work.FoldersToFlush.insert(FolderPart(target));
        if (run.FileTarget) Work.FilesPlaced.insert(target);
        if (OnEndUnZip) OnEndUnZip(this, Index, target);
        Work.EntriesDone += 1;
        return;
    }
    // A failure is a question of the password unless the data proved the password right: the
    // authentication code, or for traditional encryption the CRC of data that decoded whole.
    const bool passwordConfirmed =
        run.AesEntry ? !run.AuthMismatch : !damaged && entry.Crc32 != 0 && RunningCrc == entry.Crc32;
    if (entry.IsEncrypted() && !passwordConfirmed && !unconfirmable) {
        if (OnBadPassword) {
            std::string newPassword = CurrentPassword;
            OnBadPassword(this, Index, newPassword);
            if (newPassword != CurrentPassword) {
                CurrentPassword = newPassword;
                Work.RetryEntry = true;
            }
        }
        if (!Work.RetryEntry && OnSkippingFile)
            OnSkippingFile(this, srBadPassword, entry.EntryDir + entry.EntryName, Index, Work.SkipRetry);
    } else if (OnBadCRC) {
        OnBadCRC(this, static_cast<int>(RunningCrc), static_cast<int>(entry.Crc32), Index);
    }
    if (run.FileTarget) RemoveOutputFile(run.PartName);
    if (!Work.RetryEntry) Work.EntriesToDo -= 1;
}
