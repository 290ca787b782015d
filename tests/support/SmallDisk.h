#pragma once
// A memory-backed disk mounted at a folder (root only), unmounted when done; it can be shrunk to
// make writes run out of room.
#include <string>

// Bytes in use on the file system that holds path.
unsigned long long UsedBytes(const std::string& path);

class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Resize(unsigned long long bytes);
    unsigned long long Used() const;
    // Fills what is left with one file, so that the next write finds no room.
    void Fill(const std::string& fillerName) const;

    std::string path, error;
    bool mounted = false;
};
