// Measuring driver: runs the reader over one archive into one folder.
//   tool_zephunzip [--updater-settings] [--list [--sort-by-name]] [--password PW] ARCHIVE [DESTDIR]
// --updater-settings uses the updater's configuration instead of the component's defaults;
// --list only reads the catalogue and walks every entry's name.
#include <cstdio>
#include <cstring>
#include <string>

#include "reader/ZephUnZip.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: tool_zephunzip [--updater-settings] [--list [--sort-by-name]] [--password PW] "
                 "ARCHIVE [DESTDIR]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool updaterSettings = false, listOnly = false, byName = false;
    std::string password, archive, dest;
    bool havePassword = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--updater-settings")) {
            updaterSettings = true;
        } else if (!std::strcmp(argv[i], "--list")) {
            listOnly = true;
        } else if (!std::strcmp(argv[i], "--sort-by-name")) {
            byName = true;
        } else if (!std::strcmp(argv[i], "--password") && i + 1 < argc) {
            password = argv[++i];
            havePassword = true;
        } else if (archive.empty()) {
            archive = argv[i];
        } else if (dest.empty()) {
            dest = argv[i];
        } else {
            return Usage();
        }
    }
    if (archive.empty() || (!listOnly && dest.empty())) return Usage();

    // The password handler reads this during UnZip(), so it lives as long as the reader.
    int offeredFor = -1;
    try {
        TZephUnZip unzip(nullptr);
        // Without a selection nothing would be extracted; a whole-archive run needs DoAll.
        unzip.DoAll = true;
        unzip.RecreateDirs = true;
        unzip.OverwriteMode = Always;
        if (updaterSettings) {
            unzip.ReplaceReadOnly = true;
            unzip.FlushFilesOnClose = true;
            unzip.RetainAttributes = true;
        }
        if (byName) unzip.SortMode = ByName;
        if (havePassword) {
            unzip.OnBadPassword = [&](TObject*, int FileIndex, std::string& NewPassword) {
                // Offer the password once per entry, so a wrong one ends in a skip, not a loop.
                if (FileIndex == offeredFor) return;
                offeredFor = FileIndex;
                NewPassword = password;
            };
        }
        unzip.WriteZipName(archive);
        if (listOnly) {
            unzip.OpenArchiveWithRetry();
            size_t totalLength = 0;
            const int count = unzip.EntryCount();
            for (int i = 0; i < count; ++i) totalLength += unzip.EntryNameAt(i).size();
            std::printf("%d entries, %zu name bytes\n", count, totalLength);
            return 0;
        }
        unzip.WriteDestDir(dest);
        const int done = unzip.UnZip();
        std::printf("%d entries extracted\n", done);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tool_zephunzip: %s\n", e.what());
        return 1;
    }
}
