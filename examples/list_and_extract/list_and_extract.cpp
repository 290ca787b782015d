// Lists a ZIP archive's entries and extracts one of them into a folder, following the run
// through the reader's events.
//   list_and_extract ARCHIVE               lists the entries
//   list_and_extract ARCHIVE ENTRY FOLDER  lists them, then extracts ENTRY into FOLDER
// Exit status 0 when the entry was extracted (or only a listing was asked for), 1 otherwise.
#include <cstdio>
#include <exception>
#include <string>

#include "reader/ZephUnZip.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s ARCHIVE [ENTRY FOLDER]\n", argv[0]);
        return 2;
    }
    TZephUnZip unzip(nullptr);
    unzip.DoProcessMessages = false;   // no message loop in this program
    try {
        unzip.WriteZipName(argv[1]);
        unzip.OpenArchive();
        for (int i = 0; i < unzip.EntryCount(); ++i) {
            const auto* entry = static_cast<const TZipHeaderInfo*>(unzip.SortedEntryList->GetItem(i));
            // Folder and name as the archive's catalogue holds them; a folder entry has no name.
            std::printf("%12lld  %s%s\n", static_cast<long long>(entry->ReadUncompressedSize()),
                        entry->EntryDir.c_str(), entry->EntryName.c_str());
        }
        if (argc == 2) return 0;

        unzip.WriteDestDir(argv[3]);
        unzip.FilesList->Add(argv[2]);   // a name as listed, or a wildcard pattern
        unzip.RecreateDirs = true;
        unzip.OverwriteMode = Always;
        unzip.OnStartUnZip = [](TObject*, int, std::string& name, bool&) { std::printf("extracting %s\n", name.c_str()); };
        unzip.OnEndUnZip = [](TObject*, int, const std::string& name) { std::printf("written %s\n", name.c_str()); };
        unzip.OnTotalPercentDone = [](TObject*, int percent) { std::printf("%d%%\n", percent); };
        unzip.OnBadCRC = [](TObject*, int, int, int index) { std::printf("entry %d fails its CRC-32\n", index); };
        unzip.OnSkippingFile = [](TObject*, TSkipReason, const std::string& name, int, bool&) {
            std::printf("skipped %s\n", name.c_str());
        };
        int extracted = 0;
        unzip.OnUnZipComplete = [&extracted](TObject*, int count) { extracted = count; };
        unzip.UnZip();
        std::printf("extracted: %d\n", extracted);
        return extracted == 1 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
}
