#pragma once
// The open-file dialog and the folder selection. The desktop layer installs real dialogs;
// without one both answer "cancelled".
#include <functional>
#include <string>

// filter: pairs of description and pattern separated by "|".
using TOpenFileDialogHandler = std::function<bool(const std::string& title, const std::string& filter,
                                                  const std::string& initialDir, std::string& fileName)>;
using TSelectFolderHandler = std::function<bool(const std::string& caption, std::string& folder)>;

void SetOpenFileDialogHandler(TOpenFileDialogHandler handler);
void SetSelectFolderHandler(TSelectFolderHandler handler);
// True when the user chose; fileName / folder then hold the choice.
bool PromptForFileName(const std::string& title, const std::string& filter, const std::string& initialDir,
                       std::string& fileName);
bool SelectFolder(const std::string& caption, std::string& folder);
