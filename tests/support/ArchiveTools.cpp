/*
 * Implements the test helpers: shell and python3 runners, building and comparing file trees, and
 * MakeRawZip, which writes each TRawEntry as one text row and lets an embedded python script pack
 * the archive byte by byte with struct. RunPython saves the script in a temporary folder and runs
 * it through RunShell, whose exit code decides whether MakeRawZip throws. ListTree hands
 * CompareTrees sorted relative paths so that set differences and binary searches work on them.
 */
#include "tests/support/ArchiveTools.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // Ends the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

int RunShell(const std::string& command, std::string* output) {
    // stderr is merged into the pipe so a failing command's messages reach the caller.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (output) output->append(buf, n);
    int status = pclose(p);
    if (status == -1) return -1;
    // A command ended by a signal has no exit code and reports -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ToolAvailable(const std::string& program) {
    // command -v exits with 0 only when the name resolves.
    return RunShell("command -v " + ShellQuote(program) + " >/dev/null") == 0;
}

static void SetMTime(const std::string& path, int64_t mtime) {
    struct utimbuf t;
    t.actime = static_cast<time_t>(mtime);
    t.modtime = static_cast<time_t>(mtime);
    utime(path.c_str(), &t);
}

void MakeTree(const std::string& root, const std::map<std::string, std::string>& files,
              int64_t mtime) {
    // The root is made even when files is empty, so an empty tree still exists.
    fs::create_directories(root);
    std::vector<std::string> folders;
    for (const auto& [rel, content] : files) {
        const std::string path = root + "/" + rel;
        if (!rel.empty() && rel.back() == '/') {
            fs::create_directories(path);
            folders.push_back(path);
        } else {
            WriteFileBytes(path, content);
            SetMTime(path, mtime);
        }
    }
    // Folder times are set last, because writing files into a folder changes its modification
    // time.
    for (const auto& f : folders) SetMTime(f, mtime);
}

int RunPython(const std::string& script, const std::vector<std::string>& args,
              std::string* output) {
    TempDir dir;
    const std::string file = dir.file("script.py");
    WriteFileBytes(file, script);
    std::string cmd = "python3 " + ShellQuote(file);
    for (const auto& a : args) cmd.append(" ").append(ShellQuote(a));
    return RunShell(cmd, output);
}

static std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
        // High nibble first, then low: byte 0x3f becomes "3f".
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

// For each row the script packs a local header, name, extra block and data, and a central record
// that repeats the fields with that header's offset; an end record with the count, the central
// size and its start closes the archive. The CRC is always of the true data, sizes get the deltas
// added, a Zip64 size goes into an extra block while both size fields become 0xFFFFFFFF, and every
// entry gets the same fixed DOS time and date.
void MakeRawZip(const std::string& zipPath, const std::vector<TRawEntry>& entries) {
    // One row per entry: hex fields and numbers separated by blanks ("-" for an empty field).
    static const char* script = R"PY(
import sys, struct, zlib
out = sys.argv[1]
rows = [l.split(' ') for l in open(sys.argv[2]).read().split('\n') if l]
unhex = lambda h: b'' if h == '-' else bytes.fromhex(h)
buf = bytearray(); central = bytearray(); count = 0
for name_hex, data_hex, method, delta, cdelta, z64, corrupt, upath_hex, attrs in rows:
    name = unhex(name_hex); data = unhex(data_hex); upath = unhex(upath_hex)
    method, delta, cdelta, z64, corrupt, attrs = map(int, (method, delta, cdelta, z64, corrupt, attrs))
    crc = zlib.crc32(data)
    if method == 8:
        c = zlib.compressobj(6, zlib.DEFLATED, -15); comp = c.compress(data) + c.flush()
    else:
        comp = data
    if corrupt and comp:
        comp = b'\x07' + comp[1:]
    csize = len(comp) + cdelta
    usize = len(data) + delta
    extra = b''
    if z64:
        extra += struct.pack('<HHQ', 1, 8, z64); usize = 0xFFFFFFFF
    if upath:
        extra += struct.pack('<HHBI', 0x7075, 5 + len(upath), 1, zlib.crc32(name)) + upath
    dostime, dosdate = (10 << 11) | (20 << 5), ((2020 - 1980) << 9) | (5 << 5) | 17
    offset = len(buf)
    buf += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0x800, method, dostime, dosdate,
                       crc, csize, usize, len(name), len(extra)) + name + extra + comp
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0x800, method, dostime,
                           dosdate, crc, csize, usize, len(name), len(extra), 0, 0, 0, attrs,
                           offset) + name + extra
    count += 1
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count, count, len(central), len(buf), 0)
open(out, 'wb').write(bytes(buf + central + end))
)PY";
    // An empty field is written as "-" because the script splits rows on blanks; its unhex turns
    // "-" back into empty bytes.
    auto field = [](const std::string& bytes) { return bytes.empty() ? std::string("-") : Hex(bytes); };
    TempDir dir;
    std::string rows;
    // The field order must match the script's unpacking: name, data, method, both deltas, Zip64
    // size, corrupt flag, Unicode path, attributes.
    for (const auto& e : entries)
        rows += field(e.Name) + " " + field(e.Data) + " " + std::to_string(e.Method) + " " +
                std::to_string(e.DeclaredSizeDelta) + " " + std::to_string(e.CompressedSizeDelta) + " " +
                std::to_string(e.Zip64UncompressedSize) + " " + (e.CorruptData ? "1" : "0") + " " +
                field(e.UnicodePath) + " " + std::to_string(e.ExternalAttributes) + "\n";
    WriteFileBytes(dir.file("rows"), rows);
    std::string out;
    // A failing script throws with the interpreter's combined output in the message.
    if (RunPython(script, {zipPath, dir.file("rows")}, &out) != 0)
        throw std::runtime_error("MakeRawZip failed: " + out);
}

std::vector<std::string> ListTree(const std::string& root) {
    std::vector<std::string> list;
    if (!fs::exists(root)) return list;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // generic_string keeps "/" as the separator on every platform.
        std::string rel = fs::relative(e.path(), root).generic_string();
        if (e.is_directory()) rel += "/";
        list.push_back(rel);
    }
    // Sorted so that CompareTrees can use set_difference and binary_search.
    std::sort(list.begin(), list.end());
    return list;
}

int64_t FileMTime(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtime);
}

std::vector<std::string> CompareTrees(const std::string& a, const std::string& b,
                                      bool compareTimes) {
    std::vector<std::string> diffs;
    const auto la = ListTree(a), lb = ListTree(b);
    std::vector<std::string> onlyA, onlyB;
    std::set_difference(la.begin(), la.end(), lb.begin(), lb.end(), std::back_inserter(onlyA));
    std::set_difference(lb.begin(), lb.end(), la.begin(), la.end(), std::back_inserter(onlyB));
    for (const auto& p : onlyA) diffs.push_back("only in first: " + p);
    for (const auto& p : onlyB) diffs.push_back("only in second: " + p);
    for (const auto& p : la) {
        // Folders and paths missing from b are skipped here; the lists above already report them,
        // and a file in one tree with a folder in the other shows up there as "x" against "x/".
        if (p.back() == '/' || !std::binary_search(lb.begin(), lb.end(), p)) continue;
        if (ReadFileBytes(a + "/" + p) != ReadFileBytes(b + "/" + p))
            diffs.push_back("content differs: " + p);
        if (compareTimes) {
            const int64_t ta = FileMTime(a + "/" + p), tb = FileMTime(b + "/" + p);
            if (ta != tb)
                diffs.push_back("time differs: " + p + " (" + std::to_string(ta) + " vs " +
                                std::to_string(tb) + ")");
        }
    }
    return diffs;
}
