#include "platform/ui/StandardDialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/fl_ask.H>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/os/Dialogs.h"
#include "platform/os/MessageBox.h"

int MessageBoxButtons(unsigned flags, TMessageBoxButton buttons[3]) {
    switch (flags & 0x0F) {
        case MB_OKCANCEL:
            buttons[0] = {"Cancel", IDCANCEL};
            buttons[1] = {"OK", IDOK};
            return 2;
        case MB_YESNO:
            buttons[0] = {"No", IDNO};
            buttons[1] = {"Yes", IDYES};
            return 2;
        case MB_YESNOCANCEL:
            buttons[0] = {"Cancel", IDCANCEL};
            buttons[1] = {"No", IDNO};
            buttons[2] = {"Yes", IDYES};
            return 3;
        default:
            buttons[0] = {"OK", IDOK};
            return 1;
    }
}

namespace {

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    // The text goes to the log too, so that a run without anyone watching leaves a trace.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    TMessageBoxButton buttons[3] = {};
    const int count = MessageBoxButtons(flags, buttons);
    // A Windows box without a caption says "Error".
    fl_message_title(caption.empty() ? "Error" : caption.c_str());
    const int choice = fl_choice("%s", buttons[0].Label, count > 1 ? buttons[1].Label : nullptr,
                                 count > 2 ? buttons[2].Label : nullptr, text.c_str());
    return choice >= 0 && choice < count ? buttons[choice].Answer : buttons[0].Answer;
}

}  // namespace

std::string ChooserFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::string result;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string pattern = parts[i + 1];
        if (pattern == "*.*") pattern = "*";
        if (pattern.find(';') != std::string::npos) {
            for (char& c : pattern)
                if (c == ';') c = ',';
            pattern = "{" + pattern + "}";
        }
        if (!result.empty()) result += '\t';
        result += parts[i] + " (" + pattern + ")";
    }
    return result.empty() ? "*" : result;
}

namespace {

bool ShowOpenFileDialog(const std::string& title, const std::string& filter, const std::string& initialDir,
                        std::string& fileName) {
    const std::string start = initialDir.empty() ? fileName : initialDir + "/";
    const char* chosen = fl_file_chooser(title.c_str(), ChooserFilter(filter).c_str(), start.c_str(), 0);
    if (chosen == nullptr) return false;
    fileName = chosen;
    return true;
}

bool ShowFolderDialog(const std::string& caption, std::string& folder) {
    const char* chosen = fl_dir_chooser(caption.c_str(), folder.c_str(), 0);
    if (chosen == nullptr) return false;
    folder = chosen;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return true;
}

}  // namespace

void InstallStandardDialogs(bool install) {
    if (install) {
        SetMessageBoxHandler(ShowMessageBox);
        SetOpenFileDialogHandler(ShowOpenFileDialog);
        SetSelectFolderHandler(ShowFolderDialog);
    } else {
        SetMessageBoxHandler(nullptr);
        SetOpenFileDialogHandler(nullptr);
        SetSelectFolderHandler(nullptr);
    }
}
