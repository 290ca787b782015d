/*
 * Creates a uniquely named folder under the system's temporary directory with mkdtemp and removes
 * it with its contents on destruction. It also provides whole-file read and write helpers and the
 * fixtures folder path, which comes from a macro given at compile time.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the new folder's path.
    std::string pattern = (fs::temp_directory_path() / "zeph-test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only files are emulated through the write bits; give them back before removal.
    for (auto it = fs::recursive_directory_iterator(FPath, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FPath, ec);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    // Copies the whole stream buffer in binary mode; an empty file gives an empty string.
    out << in.rdbuf();
    return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    fs::path p(path);
    // Missing parent folders are made first; a bare file name has no parent path to make.
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string FixturesDir() { return ZEPH_FIXTURES_DIR; }
