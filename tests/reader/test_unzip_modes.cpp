// The mode of each extracted file: whose permission bits count (the entry's host and file type
// decide), what a replaced file passes on, and what a read-only target keeps when the entry that
// would replace it fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/os/Files.h"
#include "tests/reader/unzip_test_run.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Each value is stored by the script as zipfile's create_system. The cases below show that only
// the Unix and macOS hosts have their high attribute word taken as a mode; FAT, Mac classic and
// NTFS do not.
constexpr int kFat = 0, kUnix = 3, kMacClassic = 7, kNtfs = 10, kMacOs = 19;

// One entry written by python's zipfile with the host and external attributes given.
struct TModeEntry {
    // The script splits each row on single spaces, so a name must hold no space or newline.
    std::string Name;
    // Sent as hex, so any bytes pass, newlines and spaces included.
    std::string Data;
    int Host = kFat;
    // The external attributes: a Unix mode goes in the high 16 bits (see Unix below) and DOS bits
    // such as 0x01 read-only or 0x20 archive go in the low ones.
    uint32_t Attributes = 0;
    bool BadCrc = false;  // the CRC in both headers is off by one bit
};

// Writes one row per entry to a file in a temporary folder and has python build the archive from
// it; a nonzero exit throws with python's output attached.
void MakeModeZip(const std::string& zip, const std::vector<TModeEntry>& entries) {
    // The fixed timestamp keeps archives identical from run to run. For a BadCrc entry, every
    // little-endian copy of its CRC in the whole file is flipped in its lowest bit, which covers
    // both the local and the central header.
    static const char* script = R"PY(
import struct, sys, zipfile, zlib
rows = [l.split(' ') for l in open(sys.argv[2]).read().split('\n') if l]
bad = []
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data, host, attrs, badcrc in rows:
        info = zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8))
        info.create_system = int(host)
        info.external_attr = int(attrs)
        data = bytes.fromhex(data)
        z.writestr(info, data)
        if badcrc == '1':
            bad.append(zlib.crc32(data))
raw = open(sys.argv[1], 'rb').read()
for crc in bad:
    raw = raw.replace(struct.pack('<I', crc), struct.pack('<I', crc ^ 1))
open(sys.argv[1], 'wb').write(raw)
)PY";
    std::string rows;
    for (const auto& e : entries) {
        std::string hex;
        // Two lowercase hex digits per byte, high nibble first: byte 0x2F becomes "2f", which
        // python's bytes.fromhex reads back. Empty data gives an empty field, and the row still
        // splits into five fields.
        for (unsigned char c : e.Data) {
            static const char* digits = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        // Row layout: name, hex data, host, attributes, then 1 or 0 for BadCrc. The script drops
        // empty lines, so the final newline adds no row.
        rows += e.Name + " " + hex + " " + std::to_string(e.Host) + " " + std::to_string(e.Attributes) + " " +
                (e.BadCrc ? "1" : "0") + "\n";
    }
    TempDir dir;
    WriteFileBytes(dir.file("rows"), rows);
    std::string out;
    if (RunPython(script, {zip, dir.file("rows")}, &out) != 0) throw std::runtime_error("MakeModeZip failed: " + out);
}

// lstat reports a link as a link, not as its target, so an S_ISREG check on the result proves that
// a link at the path was replaced by a regular file.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

// What a new file gets when nothing else decides: 0666 less the umask.
mode_t DefaultMode() {
    // The umask can only be read by setting it, so it is put back at once. With a mask of 022 this
    // gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Moves a Unix mode into the high word of the external attributes: 0100755 becomes 0x81ED0000,
// which leaves the low word free for DOS bits.
constexpr uint32_t Unix(uint32_t mode) { return mode << 16; }

class UnZipModes : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ToolAvailable("python3")) GTEST_SKIP() << "python3 missing";
    }
    // Extracts the entries as the updater does; the events of the run.
    std::string Extract(const std::vector<TModeEntry>& entries, bool retainAttributes = true) {
        const std::string zip = root.file("modes.zip");
        MakeModeZip(zip, entries);
        TUnZipTestRun run(zip, dest);
        run.reader.ReplaceReadOnly = true;
        run.reader.RetainAttributes = retainAttributes;
        run.Run();
        return run.All();
    }
    TempDir root;
    // Not created in advance; the tests remove it between cases.
    const std::string dest = root.file("dest");
};

TEST_F(UnZipModes, OnlyUnixHostsGiveTheirPermissionBitsAndOnlyForFilesAndFolders) {
    const mode_t def = DefaultMode();
    struct {
        const char* what;
        int host;
        uint32_t attributes;
        mode_t mode;
    } cases[] = {
        {"Unix, rwxr-xr-x", kUnix, Unix(0100755), 0755},
        {"macOS, rwxr-x---", kMacOs, Unix(0100750), 0750},
        {"Unix, read-only bit over rw-r--r--", kUnix, Unix(0100644) | 0x01, 0444},
        {"Unix, the type of a folder", kUnix, Unix(0040700), 0700},
        {"FAT, archive bit", kFat, 0x20, def},
        {"FAT, read-only bit", kFat, 0x01, def & 0444},
        {"FAT, high bits that look like a file of mode 000", kFat, Unix(0100000) | 0x20, def},
        {"Mac classic, high bits that look like r--r--r--", kMacClassic, Unix(0100444), def},
        {"NTFS, high bits that look like rwx------", kNtfs, Unix(0100700) | 0x20, def},
        {"Unix, symbolic link", kUnix, Unix(0120777), def},
        {"Unix, read-only symbolic link", kUnix, Unix(0120777) | 0x01, def & 0444},
        {"Unix, named pipe", kUnix, Unix(0010600), def},
        {"Unix, character device", kUnix, Unix(0020600), def},
        {"Unix, no file type", kUnix, Unix(0000700), def},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh folder. A file left by the previous case would be replaced, and
        // its permissions would then carry over, as the replace test shows.
        fs::remove_all(dest);
        const std::string log = Extract({{.Name = "f.txt", .Data = "some text", .Host = c.host, .Attributes = c.attributes}});
        const std::string path = dest + "/f.txt";
        // Every kind of entry, links and devices included, must come out as a regular file.
        ASSERT_TRUE(S_ISREG(ModeOf(path))) << log;
        EXPECT_EQ(ModeOf(path) & 07777, c.mode);
        EXPECT_EQ(ReadFileBytes(path), "some text");
    }
}

// Bytes before the archive (a self-extracting stub) move every recorded offset: the entries are
// found from their local headers, and the directory's records still give them their modes.
TEST_F(UnZipModes, AnArchiveBehindAStubKeepsTheModesOfItsDirectory) {
    const std::string plain = root.file("plain.zip");
    MakeModeZip(plain, {{.Name = "run.sh", .Data = "#!/bin/sh\n", .Host = kUnix, .Attributes = Unix(0100755)},
                        {.Name = "notes.txt", .Data = "private", .Host = kUnix, .Attributes = Unix(0100640)}});
    // Two stub sizes, the second above 64 KiB. The bytes are prepended as they are, so none of the
    // archive's recorded offsets account for them.
    for (size_t stub : {1024u, 70000u}) {
        SCOPED_TRACE(stub);
        const std::string zip = root.file("stub.zip");
        WriteFileBytes(zip, std::string(stub, 'x') + ReadFileBytes(plain));
        fs::remove_all(dest);
        TUnZipTestRun run(zip, dest);
        // Run returns the number of entries extracted; both are expected here.
        EXPECT_EQ(run.Run(), 2) << run.All();
        EXPECT_EQ(ReadFileBytes(dest + "/run.sh"), "#!/bin/sh\n");
        EXPECT_EQ(ModeOf(dest + "/run.sh") & 07777, 0755u);
        EXPECT_EQ(ModeOf(dest + "/notes.txt") & 07777, 0640u);
    }
}

// High bits of another host that look like r--r--r-- made the first copy of a name read-only, and
// the later copy could not replace it.
TEST_F(UnZipModes, AFirstCopyFromAnotherHostDoesNotBlockALaterCopy) {
    const std::string zip = root.file("twice.zip");
    MakeModeZip(zip, {{.Name = "song.txt", .Data = "first", .Host = kMacClassic, .Attributes = Unix(0100444)},
                      {.Name = "song.txt", .Data = "second", .Host = kMacClassic, .Attributes = Unix(0100444)}});
    // Both copies carry high bits that would read as r--r--r--. Because a Mac classic host's high
    // word is ignored, the first copy stays writable and the second copy replaces it.
    TUnZipTestRun run(zip, dest);
    EXPECT_EQ(run.Run(), 2) << run.All();
    EXPECT_EQ(ReadFileBytes(dest + "/song.txt"), "second");
    EXPECT_FALSE(FileIsReadOnly(dest + "/song.txt"));
}

TEST_F(UnZipModes, ALinkEntryIsWrittenAsAPlainFileWithTheDefaultMode) {
    const std::string log =
        Extract({{.Name = "bin/tool", .Data = "../../etc/passwd", .Host = kUnix, .Attributes = Unix(0120777)}});
    const std::string path = dest + "/bin/tool";
    EXPECT_TRUE(S_ISREG(ModeOf(path))) << log;
    EXPECT_EQ(ModeOf(path) & 07777, DefaultMode());
    EXPECT_EQ(ReadFileBytes(path), "../../etc/passwd");
}

TEST_F(UnZipModes, AnEntryWithoutAUnixModeKeepsThePermissionsOfTheFileItReplaces) {
    const mode_t def = DefaultMode();
    struct {
        const char* what;
        mode_t before;
        int host;
        uint32_t attributes;
        mode_t after;
        bool retainAttributes = true;
        bool link = false;  // the target is a link to a file of mode before elsewhere
    } cases[] = {
        {"executable, FAT entry", 0755, kFat, 0x20, 0755},
        {"executable, NTFS entry with a high word", 0750, kNtfs, Unix(0100600) | 0x20, 0750},
        {"executable, read-only FAT entry", 0755, kFat, 0x21, 0555},
        {"owner only, FAT entry", 0700, kFat, 0x20, 0700},
        {"read-only executable, FAT entry: the owner may write again", 0555, kFat, 0x20, 0755},
        {"read-only file, FAT entry", 0444, kFat, 0x20, 0644},
        {"set-user-ID executable: the bit is not passed on", 04755, kFat, 0x20, 0755},
        {"executable, Unix entry without a mode", 0755, kUnix, 0, 0755},
        {"executable, Unix entry with its own mode", 0751, kUnix, Unix(0100644), 0644},
        {"executable, Unix link entry", 0755, kUnix, Unix(0120777), def},
        {"executable, attributes not kept", 0751, kUnix, Unix(0100644), 0751, false},
        {"link to an executable, FAT entry", 0751, kFat, 0x20, def, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dest);
        const std::string path = dest + "/player";
        // In the link cases the old file lives outside dest and dest's player is a symbolic link
        // to it, which must stay untouched.
        const std::string old = c.link ? root.file("elsewhere/player") : path;
        WriteFileBytes(old, "old player");
        ASSERT_EQ(chmod(old.c_str(), c.before), 0);
        if (c.link) {
            fs::create_directories(dest);
            fs::create_symlink(old, path);
        }
        const std::string log =
            Extract({{.Name = "player", .Data = "new player", .Host = c.host, .Attributes = c.attributes}},
                    c.retainAttributes);
        ASSERT_TRUE(S_ISREG(ModeOf(path))) << log;
        EXPECT_EQ(ReadFileBytes(path), "new player");
        EXPECT_EQ(ModeOf(path) & 07777, c.after);
        if (c.link) {
            EXPECT_EQ(ModeOf(old) & 07777, c.before);
            EXPECT_EQ(ReadFileBytes(old), "old player");
        }
    }
}

TEST_F(UnZipModes, AReadOnlyTargetStaysReadOnlyWhenTheEntryThatWouldReplaceItFails) {
    struct {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* event;
    } cases[] = {
        {"bad CRC",
         [](const std::string& zip) { MakeModeZip(zip, {{.Name = "locked.txt", .Data = "new text", .BadCrc = true}}); },
         "badcrc"},
        {"data shorter than declared",
         [](const std::string& zip) {
             MakeRawZip(zip, {{.Name = "locked.txt", .Data = "new text", .DeclaredSizeDelta = 5}});
         },
         "badcrc"},
        {"damaged deflate data",
         [](const std::string& zip) {
             MakeRawZip(zip, {{.Name = "locked.txt", .Data = std::string(1000, 'n'), .CorruptData = true}});
         },
         "badcrc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken from root as dest is, so the whole target folder is removed between cases.
        fs::remove_all(root.path() + "/dest");
        const std::string path = dest + "/locked.txt";
        WriteFileBytes(path, "old text");
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
        const std::string zip = root.file("bad.zip");
        c.make(zip);
        TUnZipTestRun run(zip, dest);
        // Without this, the read-only target would stop the run before the entry's data is ever
        // checked.
        run.reader.ReplaceReadOnly = true;
        // Each failure fails the entry alone, damaged data too: the run goes on and says why.
        EXPECT_EQ(run.Run(), 0) << run.All();
        EXPECT_EQ(run.Events(c.event).size(), 1u) << run.All();
        EXPECT_EQ(ReadFileBytes(path), "old text");
        EXPECT_EQ(ModeOf(path) & 07777, 0444u);
        EXPECT_TRUE(FileIsReadOnly(path));
        // Only the original file remains, so a failed entry leaves no partly written file beside
        // it.
        EXPECT_EQ(ListTree(dest), std::vector<std::string>{"locked.txt"});
    }
}

}  // namespace
