#pragma once
// The updater's only window: it ends the player, unpacks update.zip into its own folder behind
// a progress bar, removes the package and starts the player again.
#include <set>
#include <string>
#include <vector>

#include "platform/os/Processes.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/TeProgressBar.h"
#include "reader/ZephUnZip.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* AOwner) : TForm(AOwner) {}
    // OnDestroy runs while the form is still a TForm1.
    ~TForm1() override { DoDestroy(); }
    std::string ClassName() const override { return "TForm1"; }
    TNotifyEvent MethodAddress(const std::string& name) override;
    void SetFieldAddress(const std::string& name, TComponent* component) override;

    TZephUnZip* unzip = nullptr;
    TTeProgressBar* pb_unzip = nullptr;
    TTimer* Timer1 = nullptr;
    TImage* Image1 = nullptr;

    void FormCreate(TObject* Sender);
    void openmain();
    void onUnzipProcess(TObject* Sender, int Percent);
    void update();
    void Timer1Timer(TObject* Sender);
    void onUnzipDone(TObject* Sender, int FileCount);
    void FormDestroy(TObject* Sender);

    bool unzipFinished = false;
    // Entries the reader reported as extracted when its entry loop ended.
    int unzipFileCount = 0;

    // A signal or the lost display: the run ends as a cancel does, then the program ends.
    void onSessionEnd(TObject* Sender);
    bool sessionEnding = false;
    // Entries whose target is the package or its companion: never written, not counted.
    int packageEntriesSkipped = 0;
    // Files that took their new contents in this run.
    int filesUpdated = 0;
    // Entries left out (skipped or failed), by catalogue index, in the order they were met.
    std::vector<int> leftOut;
    // The folders whose leftover part files have been removed in this run.
    std::set<std::string> foldersSwept;

private:
    void entryStarting(const std::string& target, bool& skip);
    void noteLeftOut(int index);
    // One box: the entries left out, or, for a damaged package, that and how many files were
    // updated.
    void tellLeftOut(bool damaged);
};

extern TForm1* Form1;
// Full path of the update package, set when the form is created.
extern std::string ZipFileName;

// The updater's folder as the file routines name it (ProgramFolder): the folder part of its own
// path, delimiter included, or "./" when that path holds a backslash and the folder has been
// made the current one.
std::string UpdaterFolder();

// What the user is told when entries were left out: their count and the first few names.
std::string LeftOutText(const std::vector<std::string>& names);
// What the user is told when the package is damaged (its rebuilt catalogue does not account for
// all of it): how many files were updated, and the entries left out, if any.
std::string DamagedPackageText(int updated, const std::vector<std::string>& names);

// Whether a process whose executable is ExeFile counts as one named Name.
bool ProcessNameMatches(const std::string& ExeFile, const std::string& Name);
// Whether the kernel's name of a process (at most 15 bytes) is that of one named Name.
bool KernelNameMatches(const std::string& KernelName, const std::string& Name);
// Whether the process is one named Name: by the program it runs, the program it was started
// as, or, for a script, its kernel name, which is the script's own.
bool ProcessIsNamed(const TProcessEntry& Process, const std::string& Name);
// Ends every process named Name; the success of the last termination, false when none matched.
bool EndProcessesNamed(const std::string& Name);
