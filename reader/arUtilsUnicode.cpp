#include "reader/arUtilsUnicode.h"

#include "platform/os/CodePages.h"
#include "platform/os/FileAttributes.h"
#include "platform/os/FileTimes.h"
#include "platform/os/Folders.h"
#include "platform/rtl/SysUtils.h"

namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

// Whether path[i] ends a folder name: a slash, or the colon of a drive prefix.
bool IsFolderDelimiterAt(const std::string& path, size_t i) {
    return IsSlash(path[i]) || (i == 1 && DrivePrefixLength(path) == 2);
}

// Position (from 1) of the last byte of path that ends a folder name, or with withDot of the
// last that ends a folder name or is a dot; 0 when there is none. The system code page is
// UTF-8, where no byte of a multi-byte character is a delimiter.
size_t LastDelimiter(const std::string& path, bool withDot) {
    for (size_t i = path.size(); i > 0; --i)
        if (IsFolderDelimiterAt(path, i - 1) || (withDot && path[i - 1] == '.')) return i;
    return 0;
}

// The characters up to and including the last delimiter.
std::string FolderWithSeparator(const std::string& path) { return path.substr(0, LastDelimiter(path, false)); }

// Length of the well-formed UTF-8 sequence at s[pos], 0 when there is none.
size_t Utf8SequenceAt(const std::string& s, size_t pos) {
    const unsigned char lead = static_cast<unsigned char>(s[pos]);
    if (lead < 0x80) return 1;
    size_t count;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above 0x10FFFF
    } else {
        return 0;
    }
    if (s.size() - pos < count) return 0;
    for (size_t i = 1; i < count; ++i) {
        const unsigned char next = static_cast<unsigned char>(s[pos + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    }
    return count;
}

}  // namespace

THandle OpenFileHandle(const std::string& name, unsigned mode) {
    const unsigned access = mode & 0x3;
    const unsigned sharing = (mode >> 4) & 0xF;
    if (access > 2 || sharing > 4) return INVALID_HANDLE_VALUE;
    return FileOpen(name, access);  // sharing is not enforced on this system
}

bool FolderPresent(const std::string& path) {
    const uint32_t attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FilePresent(const std::string& path) {
    const uint32_t attributes = GetFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool CreateFolderPath(const std::string& path) {
    if (path.empty()) throw EInOutError("Unable to create directory", 3);
    std::string folder = path;
    // Trailing separators name no folder of their own: "a//b//" is "a//b", whose parent is "a".
    while (!folder.empty() && IsSlash(folder.back())) folder.pop_back();
    // A root or a drive prefix is there already; a relative name is walked up to the empty path,
    // which raises above, so that a folder that was never made is not reported as made.
    if (folder.empty() || FolderPresent(folder) || FolderWithSeparator(folder) == folder)
        return true;
    return CreateFolderPath(FolderWithSeparator(folder)) && CreateDirectory(folder);
}

bool RemoveFile(const std::string& path) { return DeleteFile(path); }

int PathAttributes(const std::string& path) {
    const uint32_t attributes = GetFileAttributes(path);
    return attributes == INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int>(attributes);
}

int SetPathAttributes(const std::string& path, uint32_t attributes) {
    return SetFileAttributes(path, attributes);
}

int64_t FileTimeStamp(const std::string& path) { return FileAge(path); }

char* FindCharacter(char* text, char c) {
    for (; *text; ++text)
        if (*text == c) return text;
    return nullptr;
}

const char* FindCharacter(const char* text, char c) {
    return FindCharacter(const_cast<char*>(text), c);
}

int CompareNoCase(const std::string& a, const std::string& b) {
    auto fold = [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 'a' && u <= 'z' ? u - ('a' - 'A') : u;
    };
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const int difference = static_cast<int>(fold(a[i])) - static_cast<int>(fold(b[i]));
        if (difference != 0) return difference;
    }
    return static_cast<int>(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
}

size_t DrivePrefixLength(const std::string& path) {
    const unsigned char first = path.empty() ? 0 : static_cast<unsigned char>(path[0]);
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    return letter && path.size() >= 2 && path[1] == ':' && (path.size() == 2 || IsSlash(path[2])) ? 2 : 0;
}

std::string FolderPart(const std::string& path) {
    size_t k = LastDelimiter(path, false);
    if (k > 1 && IsSlash(path[k - 1]) && !IsFolderDelimiterAt(path, k - 2)) --k;
    return path.substr(0, k);
}

std::string DirWithBackslash(const std::string& path) {
    std::string folder = FolderPart(path);
    if (!folder.empty()) folder += '\\';
    return folder;
}

std::string ExtensionPart(const std::string& path) {
    const size_t k = LastDelimiter(path, true);
    return k > 0 && path[k - 1] == '.' ? path.substr(k - 1) : std::string();
}

std::string NamePart(const std::string& path) {
    return path.substr(LastDelimiter(path, false));
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    const size_t k = LastDelimiter(path, true);
    if (k > 0 && path[k - 1] == '.') return path.substr(0, k - 1) + extension;
    return path + extension;
}

std::string LowerCaseText(const std::string& text) { return CharLowerText(text); }

std::string Utf8ToAnsiName(const std::string& s) {
    // The system code page is UTF-8 itself: decoding and encoding again give the same bytes, so
    // what is left is to refuse what does not decode.
    for (size_t pos = 0; pos < s.size();) {
        const size_t length = Utf8SequenceAt(s, pos);
        if (length == 0) return std::string();
        pos += length;
    }
    return s;
}

std::string Utf8OrOem437Name(const std::string& s) {
    std::string name = Utf8ToAnsiName(s);
    if (name.empty() && !s.empty()) name = Oem437ToUtf8(s);
    return name;
}
