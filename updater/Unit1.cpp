#include "updater/Unit1.h"

#include <algorithm>

#include "platform/os/Files.h"
#include "platform/os/Folders.h"
#include "platform/os/MessageBox.h"
#include "platform/os/PathNames.h"
#include "platform/os/ProgramStart.h"
#include "platform/os/Processes.h"
#include "platform/os/ModuleName.h"
#include "platform/ui/FormStreaming.h"
#include "reader/PartFileNames.h"
#include "updater/Global.h"

TForm1* Form1 = nullptr;
std::string ZipFileName;

namespace {

const char* const kForm1Resource = R"(object Form1: TForm1
  Left = 369
  Top = 290
  BorderIcons = []
  BorderStyle = bsSingle
  Caption = #21319#32423#20013'...'
  ClientHeight = 57
  ClientWidth = 340
  Color = clWhite
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  Position = poScreenCenter
  OnCreate = FormCreate
  OnDestroy = FormDestroy
  PixelsPerInch = 96
  TextHeight = 13
  object Image1: TImage
    Left = 0
    Top = 0
    Width = 340
    Height = 57
    Align = alClient
  end
  object pb_unzip: TTeProgressBar
    Left = 24
    Top = 18
    Width = 289
    Height = 16
    BorderWidth = 0
    Position = 0
    Orientation = pbHorizontal
    ThemeObject = 'default'
    ShowBorder = True
    Smooth = False
  end
  object unzip: TZephUnZip
    ThisReleaseLevel = 'Release'
    RecreateDirs = True
    OverwriteMode = Always
    DoAll = True
    ReplaceReadOnly = True
    FlushFilesOnClose = True
    Left = 72
    Top = 24
  end
  object Timer1: TTimer
    OnTimer = Timer1Timer
    Left = 24
    Top = 72
  end
end
)";

TZephUnZip* Reader(TComponent* c) {
    auto* reader = dynamic_cast<TZephUnZip*>(c);
    if (reader == nullptr) throw EReadError("Invalid property value");
    return reader;
}

using TBoolField = bool TZephUnZip::*;

TPropertyWriter BoolWriter(TBoolField field) {
    return [field](TComponent* c, const TResourceValue& v, TReaderContext&) { Reader(c)->*field = v.AsBoolean(); };
}

// The reader's published properties that a form resource may hold.
TComponentClass ReaderClass() {
    TComponentClass cls;
    cls.Create = [](TComponent* owner) { return new TZephUnZip(owner); };
    auto& w = cls.Writers;
    w["ThisVersion"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        Reader(c)->WriteThisVersion(static_cast<int>(v.AsInteger()));
    };
    w["ThisBuild"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        Reader(c)->WriteThisBuild(static_cast<int>(v.AsInteger()));
    };
    w["ThisReleaseLevel"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        Reader(c)->WriteThisReleaseLevel(v.AsString());
    };
    w["ZipName"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { Reader(c)->WriteZipName(v.AsString()); };
    w["DestDir"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) { Reader(c)->WriteDestDir(v.AsString()); };
    w["OverwriteMode"] = [](TComponent* c, const TResourceValue& v, TReaderContext&) {
        static const std::pair<const char*, TUZOverwriteMode> modes[] = {
            {"Prompt", Prompt}, {"Always", Always}, {"Never", Never}, {"ifNewer", ifNewer}, {"ifOlder", ifOlder}};
        for (const auto& [name, mode] : modes)
            if (v.AsIdentifier() == name) {
                Reader(c)->OverwriteMode = mode;
                return;
            }
        throw EReadError("Invalid property value");
    };
    w["RecreateDirs"] = BoolWriter(&TZephUnZip::RecreateDirs);
    w["DoAll"] = BoolWriter(&TZephUnZip::DoAll);
    w["RetainAttributes"] = BoolWriter(&TZephUnZip::RetainAttributes);
    w["ReplaceReadOnly"] = BoolWriter(&TZephUnZip::ReplaceReadOnly);
    w["FlushFilesOnClose"] = BoolWriter(&TZephUnZip::FlushFilesOnClose);
    w["KeepZipOpen"] = BoolWriter(&TZephUnZip::KeepZipOpen);
    w["DoProcessMessages"] = BoolWriter(&TZephUnZip::DoProcessMessages);
    return cls;
}

const bool kRegistered = [] {
    RegisterComponentClass("TZephUnZip", ReaderClass());
    RegisterFormResource("TFORM1", kForm1Resource);
    return true;
}();

}  // namespace

std::string UpdaterFolder() { return ProgramFolder(); }

namespace {

const char* const kTriedAgain = "\nThe update is tried again at the next start.";

std::string LeftOutLines(const std::vector<std::string>& names) {
    constexpr size_t kShown = 5;
    std::string text = std::to_string(names.size()) + (names.size() == 1 ? " file" : " files") +
                       " could not be updated:";
    for (size_t i = 0; i < names.size() && i < kShown; ++i) text += "\n" + names[i];
    if (names.size() > kShown) text += "\n(and " + std::to_string(names.size() - kShown) + " more)";
    return text;
}

}  // namespace

std::string LeftOutText(const std::vector<std::string>& names) { return LeftOutLines(names) + kTriedAgain; }

std::string DamagedPackageText(int updated, const std::vector<std::string>& names) {
    // Appended piece by piece: GCC 12 at -O3 warns wrongly (-Wrestrict) on a literal + a string.
    std::string text = "The update package is damaged. ";
    text += std::to_string(updated);
    text += updated == 1 ? " file was updated." : " files were updated.";
    if (!names.empty()) {
        text += '\n';
        text += LeftOutLines(names);
    }
    return text + kTriedAgain;
}

TNotifyEvent TForm1::MethodAddress(const std::string& name) {
    if (name == "FormCreate") return [this](TObject* Sender) { FormCreate(Sender); };
    if (name == "Timer1Timer") return [this](TObject* Sender) { Timer1Timer(Sender); };
    if (name == "FormDestroy") return [this](TObject* Sender) { FormDestroy(Sender); };
    return {};
}

void TForm1::SetFieldAddress(const std::string& name, TComponent* component) {
    if (name == "unzip") unzip = dynamic_cast<TZephUnZip*>(component);
    if (name == "pb_unzip") pb_unzip = dynamic_cast<TTeProgressBar*>(component);
    if (name == "Timer1") Timer1 = dynamic_cast<TTimer*>(component);
    if (name == "Image1") Image1 = dynamic_cast<TImage*>(component);
}

void TForm1::FormCreate(TObject*) {
    if (Application != nullptr) Application->OnSessionEnd = [this](TObject* Sender) { onSessionEnd(Sender); };
    try {
        ZipFileName = EnsureTrailingBackslash(UpdaterFolder()) + "update.zip";
        // Without a package there is nothing to do: the loop ends before the timer's tick.
        if (!FileExists(ZipFileName)) Application->Terminate();
        EndProcessesNamed("pelvane.exe");
        EndProcessesNamed("Vorimba.exe");
        const std::string marker = UpdaterFolder() + "Bexhold._tmp";
        if (FileExists(marker)) DeleteFile(marker);
    } catch (...) {
        // The form is created all the same.
    }
}

bool ProcessNameMatches(const std::string& ExeFile, const std::string& Name) {
    const std::string wanted = UpperCase(Name);
    return UpperCase(ExtractFileName(ExeFile)) == wanted || UpperCase(ExeFile) == wanted;
}

bool KernelNameMatches(const std::string& KernelName, const std::string& Name) {
    // The kernel keeps 15 bytes of a name: a name that long may be the start of a longer one.
    constexpr size_t kKept = 15;
    if (KernelName.empty()) return false;
    const std::string wanted = UpperCase(KernelName.size() == kKept ? Name.substr(0, kKept) : Name);
    return UpperCase(KernelName) == wanted;
}

bool ProcessIsNamed(const TProcessEntry& Process, const std::string& Name) {
    if (ProcessNameMatches(Process.ExeFile, Name)) return true;
    if (Process.ProgramFile.empty()) return KernelNameMatches(Process.KernelName, Name);
    if (ProcessNameMatches(Process.ProgramFile, Name)) return true;
    // The kernel's name tells more only when it is not the program file's own name cut short:
    // then it is the name of the script that the program, an interpreter, runs.
    const bool namesAScript = Process.KernelName != ExtractFileName(Process.ProgramFile).substr(0, 15);
    return namesAScript && KernelNameMatches(Process.KernelName, Name);
}

bool EndProcessesNamed(const std::string& Name) {
    bool result = false;
    for (const TProcessEntry& process : ListProcesses())
        if (ProcessIsNamed(process, Name)) result = TerminateProcessById(process.ProcessID);
    return result;
}

void TForm1::Timer1Timer(TObject*) {
    Timer1->SetEnabled(false);
    update();
}

void TForm1::update() {
    unzip->OverwriteMode = Always;
    unzip->WriteZipName(ZipFileName);
    unzip->OnTotalPercentDone = [this](TObject* Sender, int Percent) { onUnzipProcess(Sender, Percent); };
    unzip->OnUnZipComplete = [this](TObject* Sender, int FileCount) { onUnzipDone(Sender, FileCount); };
    unzip->DoAll = true;
    unzip->WriteDestDir(UpdaterFolder());
    unzip->RecreateDirs = true;
    unzip->RetainAttributes = true;
    unzip->OnStartUnZip = [this](TObject*, int, std::string& FName, bool& Skip) { entryStarting(FName, Skip); };
    unzip->OnSkippingFile = [this](TObject*, TSkipReason, const std::string&, int FileIndex, bool&) {
        noteLeftOut(FileIndex);
    };
    unzip->OnBadCRC = [this](TObject*, int, int, int FileIndex) { noteLeftOut(FileIndex); };
    unzip->OnEndUnZip = [this](TObject*, int, const std::string&) { filesUpdated += 1; };

    std::exception_ptr error;
    try {
        unzip->UnZip();
    } catch (...) {
        error = std::current_exception();
    }
    // The cancel that an end request asked for is the normal way out, not an error to show.
    if (error && sessionEnding) {
        try {
            std::rethrow_exception(error);
        } catch (const EUserCanceled&) {
            error = nullptr;
        } catch (...) {
        }
    }
    // Once the reader is back after its completion signal, however it came back: it is
    // released here and never inside one of its own events.
    if (unzipFinished) {
        try {
            // The package goes only when every entry of it is in place: after a skipped entry
            // (a full disk, a file that could not be replaced) or an error it stays, so that the
            // next start finishes the update.
            // A catalogue that the reader rebuilt and that does not account for the whole package
            // may have left entries unseen: the package stays for the next start too.
            const bool damaged = unzip->CatalogueIncomplete;
            const bool complete =
                !error && !damaged && unzipFileCount + packageEntriesSkipped == unzip->EntryCount();
            // Told once, before the player starts: otherwise every start repeats the update in
            // silence. Not after an end request, which leaves no one to answer.
            if ((damaged || !leftOut.empty()) && !sessionEnding) tellLeftOut(damaged);
            delete unzip;
            unzip = nullptr;
            if (complete) {
                DeleteFile(ZipFileName);
                DeleteFile(ZipFileName + ".ini");
            }
            Close();
        } catch (...) {
        }
    }
    if (error) std::rethrow_exception(error);
}

void TForm1::onUnzipProcess(TObject*, int Percent) {
    pb_unzip->SetPosition(Percent);
    Application->ProcessMessages();
}

void TForm1::entryStarting(const std::string& target, bool& skip) {
    // Written over while it is being read, the package would be lost (the ".ini" goes with it).
    const std::string name = ExtractFileName(target);
    const std::string package = ExtractFileName(ZipFileName);
    if ((name == package || name == package + ".ini") && SameFile(ExtractFilePath(target), UpdaterFolder())) {
        skip = true;
        packageEntriesSkipped += 1;
        return;
    }
    // Part files that a killed run left in a folder about to be written: by the reader's own
    // naming only, regular files only.
    const std::string folder = ExtractFilePath(target);
    if (foldersSwept.insert(folder).second) RemoveRegularFilesNamed(folder, IsPartFileName);
}

void TForm1::noteLeftOut(int index) {
    if (std::find(leftOut.begin(), leftOut.end(), index) == leftOut.end()) leftOut.push_back(index);
}

void TForm1::tellLeftOut(bool damaged) {
    std::vector<std::string> names;
    for (int index : leftOut) {
        const auto* entry = static_cast<const TZipHeaderInfo*>(unzip->SortedEntryList->GetItem(index));
        std::string name = entry->EntryDir + entry->EntryName;
        for (char& c : name)
            if (c == '\\') c = '/';
        names.push_back(name);
    }
    MessageBox(damaged ? DamagedPackageText(filesUpdated, names) : LeftOutText(names),
               Application != nullptr ? Application->Title() : std::string(), MB_OK | MB_ICONERROR);
}

void TForm1::onSessionEnd(TObject*) {
    sessionEnding = true;
    if (unzip != nullptr) unzip->CancelRequested = true;
    Close();
}

void TForm1::onUnzipDone(TObject*, int FileCount) {
    unzipFinished = true;
    unzipFileCount = FileCount;
}

void TForm1::FormDestroy(TObject*) { openmain(); }

void TForm1::openmain() {
    try {
        // The program and its argument go to the system separately: a folder with blanks
        // stays one path.
        StartProgram(UpdaterFolder() + "Vorimba.exe", {"-start"});
    } catch (...) {
    }
}
