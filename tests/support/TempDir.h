#pragma once
// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return FPath; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

// Reads a whole file, or writes one (creating parent folders).
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// The repository's folder of test fixtures (tests/fixtures).
std::string FixturesDir();
