// The extraction run: opening the archive, choosing the entries, extracting them one by one
// and ending the run the same way however it ends.
#include <memory>
#include <vector>

#include "platform/os/Files.h"
#include "reader/ArSmall.h"
#include "reader/UnZipWork.h"
#include "reader/ZephUnZip.h"
#include "reader/arMatch.h"
#include "reader/arSStrm.h"
#include "reader/arUtilsUnicode.h"
#include "reader/arZipObj.h"

int TZephUnZip::UnZip() {
    const bool wasBusy = SwapBusy(true);
    CancelRequested = false;
    int result = 0;
    struct TRestore {
        TZephUnZip* Reader;
        bool WasBusy;
        ~TRestore() {
            Reader->SwapBusy(WasBusy);
            Reader->CancelRequested = false;
        }
    } restore{this, wasBusy};
    if (ReadDestDir() != "?") {
        OpenArchiveWithRetry();
        OpenArchive();
        result = RunExtraction(ArchiveFile.get());
        CloseArchive();
    }
    return result;
}

namespace {

// The selection of step one: whether the entry is extracted by this run.
bool EntrySelected(TZephUnZip& r, TZipHeaderInfo& entry) {
    if (r.UnzipSelectedOnly) {
        if (entry.SelectedForUnzip) {
            entry.SelectedForUnzip = false;
            return true;
        }
        return entry.Matched;
    }
    if (r.DoAll) return true;
    const std::string name = LowerCaseText(entry.EntryDir + entry.EntryName);
    for (int i = 0; i < r.FilesList->Count(); ++i)
        if (WildcardMatch(LowerCaseText(r.FilesList->Strings(i)), name)) return true;
    return false;
}

}  // namespace

void CreateRunFolder(TUnZipWork& work, const std::string& folder, bool durable) {
    std::vector<std::string> parents;
    if (durable) {
        std::string missing = folder;
        if (!missing.empty() && (missing.back() == '\\' || missing.back() == '/')) missing.pop_back();
        while (!missing.empty() && !FolderPresent(missing)) {
            const std::string parent = FolderPart(missing);
            if (parent.empty() || parent == missing) break;
            parents.push_back(parent);
            missing = parent;
        }
    }
    CreateFolderPath(folder);
    work.FoldersToFlush.insert(parents.begin(), parents.end());
}

namespace {

// The renames of the run reach the disk before the run reports its end, whichever way it ends:
// the caller may delete the archive as soon as it hears.
void FlushRenamedFolders(TUnZipWork& work) {
    for (const std::string& folder : work.FoldersToFlush) {
        try {
            FolderFlush(folder);
        } catch (...) {
            // A folder that cannot be flushed keeps its renames as they are; the others go on.
        }
    }
    work.FoldersToFlush.clear();
}

}  // namespace

int TZephUnZip::RunExtraction(TStream* ArchiveStream) {
    const uint8_t savedState = SwapOperationState(1);
    CancelRequested = false;
    const bool savedKeepOpen = KeepZipOpen;
    KeepZipOpen = true;

    TUnZipWork work;
    work.SkipRetry = false;
    std::unique_ptr<uint8_t[]> window, inBuffer, outBuffer;
    try {
        WithOutOfMemory([&] {
            window.reset(new uint8_t[WindowBufferSize]);
            inBuffer.reset(new uint8_t[InOutBufferSize]);
            outBuffer.reset(new uint8_t[InOutBufferSize]);
        });
        if (!DestDir.empty() && !FolderPresent(DestDir)) CreateRunFolder(work, DestDir, FlushFilesOnClose);
    } catch (...) {
        KeepZipOpen = savedKeepOpen;
        SwapOperationState(savedState);
        throw;
    }
    work.Window = window.get();
    work.InBuffer = inBuffer.get();
    work.OutBuffer = outBuffer.get();

    const bool multiDisk = EndOfCentral->ReadThisDiskNumber() != 0;
    TZipSortMode savedSort = ByNone;
    if (multiDisk && SortMode != ByNone) {
        savedSort = SortMode;
        ApplySortMode(ByNone);
    }
    work.InPos = work.InBuffer;
    work.OutPos = work.OutBuffer;
    work.Reader = this;
    work.InStream = ArchiveStream;

    // The end steps, run however the run ends.
    auto endRun = [&] {
        const int count = work.EntriesDone;
        FlushRenamedFolders(work);
        work.Window = work.InBuffer = work.OutBuffer = nullptr;
        window.reset();
        inBuffer.reset();
        outBuffer.reset();
        FilesList->Clear();
        if (multiDisk && savedSort != ByNone) ApplySortMode(savedSort);
        struct TRestore {
            TZephUnZip* Reader;
            bool KeepOpen;
            uint8_t State;
            ~TRestore() {
                Reader->KeepZipOpen = KeepOpen;
                Reader->SwapOperationState(State);
            }
        } restore{this, savedKeepOpen, savedState};
        if (OnUnZipComplete) OnUnZipComplete(this, count);
        return count;
    };

    try {
        TotalBytesToExtract = 0;
        BytesExtractedSoFar = 0;
        work.EntriesDone = 0;
        work.EntriesToDo = EntryCount();
        for (int i = 0; i < EntryCount(); ++i) {
            PumpMessages(false);
            auto& entry = *static_cast<TZipHeaderInfo*>(SortedEntryList->GetItem(i));
            entry.Matched = DoAll;
            if (entry.EntryName.empty() && !RecreateDirs) {
                entry.Matched = false;
                work.EntriesToDo -= 1;
                continue;
            }
            entry.Matched = EntrySelected(*this, entry);
            if (!entry.Matched)
                work.EntriesToDo -= 1;
            // Each size may be as large as the total can be: the sum stops there rather than wrap.
            else if (__builtin_add_overflow(TotalBytesToExtract, entry.ReadUncompressedSize(), &TotalBytesToExtract))
                TotalBytesToExtract = INT64_MAX;
        }

        bool stopNow = false;
        if (OnStartUnZipInfo) OnStartUnZipInfo(this, work.EntriesToDo, TotalBytesToExtract, stopNow);

        if (work.EntriesToDo > 0 && !stopNow) {
            for (int i = 0; i < EntryCount(); ++i) {
                if (!static_cast<TZipHeaderInfo*>(SortedEntryList->GetItem(i))->Matched) continue;
                do {
                    ExtractEntry(work, i);
                } while (work.RetryEntry);
            }
        }
    } catch (...) {
        try {
            endRun();
        } catch (...) {
            // The run's own error is the one to report.
        }
        throw;
    }
    return endRun();
}
