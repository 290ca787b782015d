/*
 * Keeps one installed open-file handler and one folder handler in function-local statics and
 * forwards each prompt to its handler; with no handler installed a prompt returns false and leaves
 * its output string unchanged.
 */
#include "platform/os/Dialogs.h"

namespace {
TOpenFileDialogHandler& OpenHandler() {
    static TOpenFileDialogHandler handler;
    return handler;
}
TSelectFolderHandler& FolderHandler() {
    static TSelectFolderHandler handler;
    return handler;
}
}  // namespace

void SetOpenFileDialogHandler(TOpenFileDialogHandler handler) { OpenHandler() = std::move(handler); }
void SetSelectFolderHandler(TSelectFolderHandler handler) { FolderHandler() = std::move(handler); }

bool PromptForFileName(const std::string& title, const std::string& filter, const std::string& initialDir,
                       std::string& fileName) {
    return OpenHandler() ? OpenHandler()(title, filter, initialDir, fileName) : false;
}

bool SelectFolder(const std::string& caption, std::string& folder) {
    return FolderHandler() ? FolderHandler()(caption, folder) : false;
}
