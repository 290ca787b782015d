// The reader component itself: construction, published properties, the catalogue's index and
// the small shared operations (busy flags, pausing, closing, messages).
#include "reader/ZephUnZip.h"

#include <chrono>
#include <thread>

#include "platform/os/Dialogs.h"
#include "platform/os/MessageBox.h"
#include "reader/ArLib.h"
#include "reader/arSStrm.h"
#include "reader/arUtilsUnicode.h"
#include "reader/ArSmall.h"

namespace {
// The version properties are fixed: Loaded and the three version setters always store these
// constants, whatever value is written.
constexpr int kThisVersion = 451;
constexpr int kThisBuild = 1;
const char* const kThisReleaseLevel = "Release";

bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }
}  // namespace

// CurrentEntry takes the OEMConvert setting at construction; Loaded copies the setting again once
// the streamed properties are in.
TZephUnZip::TZephUnZip(TComponent* AOwner)
    : TComponent(AOwner),
      FilesList(std::make_unique<TStringList>()),
      RelativePathList(std::make_unique<TStringList>()),
      EndOfCentral(std::make_unique<TEndCentral>()) {
    CurrentEntry = NewHeaderInfo();
}

// ResetArchive closes the archive file unless it came from a stream, then drops the catalogue and
// the end record.
TZephUnZip::~TZephUnZip() {
    ResetArchive();
}

// Copies settings and event handlers only, not the catalogue, open file or run state. ZipName is
// stored directly, so WriteZipName's name split and catalogue drop do not run here.
void TZephUnZip::Assign(const TPersistent* Source) {
    const auto* Other = dynamic_cast<const TZephUnZip*>(Source);
    if (!Other) {
        TComponent::Assign(Source);
        return;
    }
    ZipName = Other->ReadZipName();
    DestDir = Other->ReadDestDir();
    RootDir = Other->RootDir;
    SortMode = Other->SortMode;
    RecreateDirs = Other->RecreateDirs;
    OverwriteMode = Other->OverwriteMode;
    FilesList->Assign(Other->FilesList.get());
    RelativePathList->Assign(Other->RelativePathList.get());
    DoAll = Other->DoAll;
    IncompleteZipMode = Other->IncompleteZipMode;
    KeepZipOpen = Other->KeepZipOpen;
    DoProcessMessages = Other->DoProcessMessages;
    RetainAttributes = Other->RetainAttributes;
    ReplaceReadOnly = Other->ReplaceReadOnly;
    OnStartUnZipInfo = Other->OnStartUnZipInfo;
    OnFilePercentDone = Other->OnFilePercentDone;
    OnTotalPercentDone = Other->OnTotalPercentDone;
    OnStartUnZip = Other->OnStartUnZip;
    OnEndUnZip = Other->OnEndUnZip;
    OnPromptForOverwrite = Other->OnPromptForOverwrite;
    OnSkippingFile = Other->OnSkippingFile;
    OnBadPassword = Other->OnBadPassword;
    OnBadCRC = Other->OnBadCRC;
    OnInCompleteZip = Other->OnInCompleteZip;
    OnGetNextDisk = Other->OnGetNextDisk;
    OnUnZipComplete = Other->OnUnZipComplete;
    OnGetNextBuffer = Other->OnGetNextBuffer;
    OnFileNameForSplitPart = Other->OnFileNameForSplitPart;
}

void TZephUnZip::Loaded() {
    TComponent::Loaded();
    ThisVersion = kThisVersion;
    ThisBuild = kThisBuild;
    ThisReleaseLevel = kThisReleaseLevel;
    CurrentEntry->OEMConvert = OEMConvert;
}

// Each of these setters ignores its argument and stores the constant, which keeps the properties
// read-only once streamed.
void TZephUnZip::WriteThisVersion(int) { ThisVersion = kThisVersion; }
void TZephUnZip::WriteThisBuild(int) { ThisBuild = kThisBuild; }
void TZephUnZip::WriteThisReleaseLevel(const std::string&) { ThisReleaseLevel = kThisReleaseLevel; }

void TZephUnZip::WriteZipName(const std::string& Value) {
    if (ComponentState() & csDesigning) {
        ZipName = Value;
        return;
    }
    if (CompareNoCase(Value, ZipName) == 0)
        return;
    std::string NewName = Value;
    if (!Value.empty() && Value.back() == '?') {
        std::string StartDir = DirWithBackslash(Value);
        if (StartDir.empty() || !FolderPresent(StartDir))
            StartDir = "C:\\";
        std::string Chosen;
        if (!PromptForFileName(LoadZipStr(msgOpenZipFile), LoadZipStr(msgZipFilter), StartDir, Chosen))
            throw EUserCanceled(LoadZipStr(msgCanceledZipName));
        NewName = Chosen;
    }
    ZipName = NewName;
    const std::string Name = NamePart(ZipName);
    // The extension is what follows the last dot: a dotted set name such as "my.backup.zip"
    // keeps its parts at "my.backup.z01", where the writer of the set put them.
    const size_t Dot = Name.rfind('.');
    // For "D:\sets\my.backup.zip" (21 chars), Name is 13 chars with its last dot at 9: 21 - 13 + 9
    // = 17 keeps "D:\sets\my.backup". Without a dot the whole name is kept.
    NameWithoutExt = Dot == std::string::npos ? ZipName : ZipName.substr(0, ZipName.size() - Name.size() + Dot);
    // True for "ARC.ZIP" but not for "ARC.Zip"; the parts of a set are then presumably named in
    // the same case.
    UpperCaseExtension = Dot != std::string::npos && LettersAllUpperCase(Name.substr(Dot + 1));
    DropCatalogue();
    ArchiveDate = 0;
    EndOfCentral->ClearEndRecord();
    ArchiveFile.reset();
    ArchiveDamaged = false;
    ArchiveFromStream = false;
}

// With "?", a folder chooser opens at the current DestDir if reachable, else at the current
// folder. Cancelling throws and leaves DestDir as it was.
void TZephUnZip::WriteDestDir(const std::string& Value) {
    if (Value != "?") {
        DestDir = Value;
    } else {
        std::string Folder;
        if (!DestDir.empty() && DirectoryReachable(DestDir + "\\"))
            Folder = DestDir;
        else
            CurrentFolder(0, Folder);
        if (!SelectFolder(std::string(), Folder))
            throw EUserCanceled(LoadZipStr(msgCanceledDestDir));
        DestDir = Folder;
    }
    // One trailing delimiter is removed: "C:\out\" becomes "C:\out".
    if (!DestDir.empty() && IsPathDelimiter(DestDir.back()))
        DestDir.pop_back();
}

// The root always ends with a backslash. RelativePathList is replaced by this single line, even
// when the root is empty.
void TZephUnZip::WriteRootDir(const std::string& Value) {
    if (Value.empty()) {
        RootDir.clear();
    } else {
        RootDir = Value;
        if (TailChars(RootDir, 1) != "\\")
            RootDir += '\\';
    }
    RelativePathList->Clear();
    RelativePathList->Add(RootDir);
}

// The pointer comparison skips assigning the list to itself.
void TZephUnZip::WriteRelativePathList(const TStrings* Value) {
    if (Value != RelativePathList.get())
        RelativePathList->Assign(Value);
}

void TZephUnZip::WriteFilesList(const TStrings* Value) {
    if (Value != FilesList.get())
        FilesList->Assign(Value);
}

// Only the first line that prefixes Dir, compared without case, is removed, and Dir itself is
// changed. Example: line "C:\Data\", Dir "c:\data\sub\" gives "sub\".
std::string TZephUnZip::StripRelativePath(std::string& Dir) const {
    for (int i = 0; i < RelativePathList->Count(); ++i) {
        const std::string& Line = RelativePathList->Strings(i);
        if (CompareNoCase(HeadChars(Dir, static_cast<int>(Line.size())), Line) == 0) {
            Dir.erase(0, Line.size());
            break;
        }
    }
    return Dir;
}

// Counts EntryList, while EntryNameAt reads SortedEntryList, so indexes follow the sort order.
int TZephUnZip::EntryCount() const {
    return EntryList ? EntryList->ItemCount() : 0;
}

std::string TZephUnZip::EntryNameAt(int Index) const {
    if (Index < 0 || Index >= EntryCount())
        throw EListError(Format(LoadZipStr(msgIndexOutOfRange).c_str(), Index));
    return static_cast<TZipHeaderInfo*>(SortedEntryList->GetItem(Index))->EntryName;
}

std::unique_ptr<TZipHeaderInfo> TZephUnZip::NewHeaderInfo() const {
    auto Info = std::make_unique<TZipHeaderInfo>();
    Info->OEMConvert = OEMConvert;
    return Info;
}

// Returns the old flag so the caller can put it back, as UnZip does in its TRestore destructor.
bool TZephUnZip::SwapBusy(bool Value) {
    const bool Old = InOperation;
    InOperation = Value;
    return Old;
}

uint8_t TZephUnZip::SwapOperationState(uint8_t Value) {
    const uint8_t Old = OperationState;
    OperationState = Value;
    return Old;
}

// Sleeps and dispatches at least once even if the pause has already been lifted, then checks again
// every second.
void TZephUnZip::WaitWhilePaused() {
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        DispatchPendingMessages();
    } while (PauseRequested);
}

// With DoProcessMessages off, neither cancel nor pause is noticed. The cancel flag is cleared
// before throwing, so one request raises EUserCanceled only once.
void TZephUnZip::PumpMessages(bool HonourPause) {
    if (!DoProcessMessages) return;
    DispatchPendingMessages();
    if (CancelRequested) {
        CancelRequested = false;
        throw EUserCanceled(LoadZipStr(msgUserAborted));
    }
    if (HonourPause && PauseRequested) WaitWhilePaused();
}

// The file stays open when KeepZipOpen is set or the archive was handed in as a stream.
void TZephUnZip::CloseArchive() {
    if (!KeepZipOpen && !ArchiveFromStream)
        ArchiveFile.reset();
}

// The sorted view may be EntryList itself; only a separate list is deleted here.
void TZephUnZip::ReleaseSortedView() {
    if (SortedEntryList != EntryList.get())
        delete SortedEntryList;
    SortedEntryList = nullptr;
}

// The sorted view is released first because it may point at EntryList.
void TZephUnZip::DropCatalogue() {
    ReleaseSortedView();
    EntryList.reset();
    CatalogueIncomplete = false;
}

// KeepZipOpen is cleared only around CloseArchive to force the file shut; the setting itself
// survives. ZipName is kept for a stream archive.
void TZephUnZip::ResetArchive() {
    const bool Keep = KeepZipOpen;
    KeepZipOpen = false;
    CloseArchive();
    KeepZipOpen = Keep;
    DropCatalogue();
    EndOfCentral->ClearEndRecord();
    ArchiveDamaged = false;
    ArchiveDate = 0;
    DiskCount = 1;
    WriteMultiDiskMode(mdNone);
    if (!ArchiveFromStream)
        ZipName.clear();
}

bool TZephUnZip::ReadVerifyDiskLabels() const { return VerifyDiskLabels; }
void TZephUnZip::WriteVerifyDiskLabels(bool Value) { VerifyDiskLabels = Value; }
TMultiDiskMode TZephUnZip::ReadMultiDiskMode() const { return MultiDiskMode; }
void TZephUnZip::WriteMultiDiskMode(TMultiDiskMode Value) { MultiDiskMode = Value; }

// The handler's Return starts at 0, which is the result if the handler leaves it unset. Without a
// handler, a message box is shown.
int TZephUnZip::ShowReaderMessage(int MessageID, const std::string& Text, const std::string& Caption,
                                  unsigned Flags) {
    if (OnHandleMessage) {
        int Return = 0;
        OnHandleMessage(this, MessageID, Text, Caption, Flags, Return);
        return Return;
    }
    return DefaultMessageBox(MessageID, Text, Caption, Flags);
}

// MessageID plays no part in the default box.
int TZephUnZip::DefaultMessageBox(int, const std::string& Text, const std::string& Caption, unsigned Flags) {
    return MessageBox(Text, Caption, Flags);
}
