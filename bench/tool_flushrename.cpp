// Measuring baseline: the least that extracting with every file old or new after a crash costs.
//   tool_flushrename ARCHIVE DESTDIR
// Each entry is inflated and checked, written to a new name beside its target, flushed, and
// renamed into place; each folder that took a file or a new folder is flushed once at the end. Plain archives
// only (stored or deflated, no Zip64, no encryption): it reads the benchmark's package.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The archive mapped read-only for the whole run; Le reads every record through it.
const uint8_t* base = nullptr;
size_t length = 0;

// Reads a little-endian value of 1 to 4 bytes at offset at and refuses any read past the mapping.
// The bytes 50 4B 05 06 give 0x06054b50.
uint32_t Le(size_t at, int bytes) {
    if (at + bytes > length) throw "record past the end of the archive";
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | base[at + i];
    return v;
}

// Creates parents before children and remembers each folder in made. A folder that mkdir creates
// adds its parent to changed, because the parent's listing now has a new entry; a folder that
// already exists adds nothing. For "out/a/b" this records "out" and then "out/a".
void MakeFolders(const std::string& folder, std::set<std::string>& made, std::set<std::string>& changed) {
    if (folder.empty() || made.count(folder)) return;
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0) MakeFolders(folder.substr(0, slash), made, changed);
    if (mkdir(folder.c_str(), 0755) == 0) {
        if (slash != std::string::npos) changed.insert(slash > 0 ? folder.substr(0, slash) : "/");
    } else if (errno != EEXIST) {
        throw "cannot create a folder";
    }
    made.insert(folder);
}

// Window bits of -15 select raw deflate with no zlib header. The output is sized to the
// catalogue's size, and the data is accepted only when the stream ends exactly as that buffer
// fills.
void Inflate(const uint8_t* in, size_t inSize, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw "inflateInit2";
    z.next_in = const_cast<uint8_t*>(in);
    z.avail_in = static_cast<uInt>(inSize);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&z, Z_FINISH);
    const bool whole = r == Z_STREAM_END && z.avail_out == 0;
    inflateEnd(&z);
    if (!whole) throw "bad deflate data";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tool_flushrename ARCHIVE DESTDIR\n");
        return 2;
    }
    try {
        const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 22) throw "cannot open the archive";
        length = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) throw "cannot map the archive";
        base = static_cast<const uint8_t*>(map);

        // The end record is at least 22 bytes long, so the search starts 22 bytes before the end
        // of the file and steps back through at most a 65535-byte comment.
        size_t end = length - 22;
        while (Le(end, 4) != 0x06054b50) {
            if (end == 0 || length - end > 22 + 65535) throw "no end of central directory";
            --end;
        }
        // Offset 10 of the end record gives the total number of entries, and offset 16 gives where
        // the central directory begins.
        const uint32_t count = Le(end + 10, 2);
        size_t at = Le(end + 16, 4);
        const std::string dest = argv[2];
        std::set<std::string> made, changed;
        std::vector<uint8_t> data;
        int done = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (Le(at, 4) != 0x02014b50) throw "bad central header";
            const uint32_t method = Le(at + 10, 2), crc = Le(at + 16, 4), packed = Le(at + 20, 4),
                           size = Le(at + 24, 4), nameLength = Le(at + 28, 2), local = Le(at + 42, 4);
            const std::string name(reinterpret_cast<const char*>(base + at + 46), nameLength);
            // A central header is 46 fixed bytes followed by its name, extra field and comment.
            at += 46 + nameLength + Le(at + 30, 2) + Le(at + 32, 2);
            const std::string target = dest + "/" + name;
            // A name that ends in "/" is a folder entry: only the folder is made.
            if (!name.empty() && name.back() == '/') {
                MakeFolders(target.substr(0, target.size() - 1), made, changed);
                continue;
            }
            const size_t slash = target.rfind('/');
            const std::string folder = target.substr(0, slash);
            MakeFolders(folder, made, changed);
            // Uses the local header's own name and extra lengths, which need not match the central
            // header's.
            const size_t start = local + 30 + Le(local + 26, 2) + Le(local + 28, 2);
            if (start + packed > length) throw "entry data past the end of the archive";
            data.resize(size);
            // A stored entry is copied only when its packed and unpacked sizes agree.
            if (method == 0 && packed == size)
                std::memcpy(data.data(), base + start, size);
            else if (method == 8)
                Inflate(base + start, packed, data);
            else
                throw "unsupported entry";
            if (crc32(0, data.data(), size) != crc) throw "CRC mismatch";

            // The new name lies in the same folder as the target, so the rename stays within one
            // folder. O_EXCL makes the open fail if such a file already exists.
            const std::string part = folder + "/." + target.substr(slash + 1) + ".part";
            const int out = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (out < 0) throw "cannot create an output file";
            size_t written = 0;
            while (written < size) {
                const ssize_t n = write(out, data.data() + written, size - written);
                if (n <= 0) throw "cannot write an output file";
                written += static_cast<size_t>(n);
            }
            // The data is flushed before the rename, so the target's name is put on the new file
            // only once its contents are on disk.
            if (fsync(out) != 0 || close(out) != 0) throw "cannot flush an output file";
            if (rename(part.c_str(), target.c_str()) != 0) throw "cannot rename an output file";
            changed.insert(folder);
            ++done;
        }
        // The set holds each folder once, so each one is flushed a single time, and only after all
        // renames and folder creations.
        for (const std::string& folder : changed) {
            const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0 || fsync(dir) != 0) throw "cannot flush a folder";
            close(dir);
        }
        std::printf("%d entries extracted\n", done);
        return 0;
    } catch (const char* what) {
        std::fprintf(stderr, "tool_flushrename: %s\n", what);
        return 1;
    }
}
