// Packages that hold another ZIP (a skin pack, say) as a stored entry. The records of the inner
// archive lie in that entry's data and are never the package's: a package cut short after such an
// entry, or whose own end record is damaged, has no end record of its own, and a rebuilt
// catalogue never takes the inner archive's names, sizes or dates.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reader/ZephUnZip.h"
#include "tests/reader/unzip_test_run.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/StoredZip.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBytes.h"

namespace {

namespace fs = std::filesystem;

const std::string kPackageTiny = "package tiny\n";
const std::string kOldTiny = "old tiny\n";

// Printable bytes without a 'P', so that no record signature can stand in them.
std::string Filler(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(0x60 + (seed >> 16) % 0x1f);
    }
    return s;
}

// Python's zipfile writing to a file: sizes in every local header; ".zip" entries stored.
const char* kPythonWriter = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in sys.argv[2:]:
        z.write(name, compress_type=zipfile.ZIP_STORED if name.endswith('.zip') else zipfile.ZIP_DEFLATED)
)PY";

// The same on an unseekable stream: every entry streamed, its sizes in a descriptor after it.
const char* kPythonPipeWriter = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w') as z:
    for name in sys.argv[1:]:
        z.write(name, compress_type=zipfile.ZIP_STORED if name.endswith('.zip') else zipfile.ZIP_DEFLATED)
)PY";

// Writes the files (already below folder) into zip with the named writer; "" when that worked.
std::string WritePackage(const std::string& writer, const std::string& folder, const std::string& zip,
                         const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += " " + ShellQuote(n);
    std::string command = "cd " + ShellQuote(folder) + " && ";
    std::string output;
    if (writer == "Python") {
        WriteFileBytes(folder + "/../writer.py", kPythonWriter);
        command += "python3 ../writer.py " + ShellQuote(zip) + list;
    } else if (writer == "Python on a pipe") {
        WriteFileBytes(folder + "/../writer.py", kPythonPipeWriter);
        command += "python3 ../writer.py" + list + " | cat > " + ShellQuote(zip);
    } else if (writer == "Info-ZIP to a pipe") {
        command += "zip -q -n .zip -" + list + " | cat > " + ShellQuote(zip);
    } else if (writer == "bsdtar to a pipe") {
        command += "bsdtar --format zip --options zip:compression=store -cf -" + list + " | cat > " + ShellQuote(zip);
    } else if (writer == "Info-ZIP") {
        command += "zip -q -n .zip " + ShellQuote(zip) + list;
    } else if (writer == "Info-ZIP Zip64") {
        command += "zip -q -fz -n .zip " + ShellQuote(zip) + list;
    } else if (writer == "Info-ZIP, an encrypted entry first") {
        command += "zip -q -P secret " + ShellQuote(zip) + " secret.txt && zip -q -n .zip " + ShellQuote(zip) + list;
    } else if (writer == "bsdtar") {
        command += "bsdtar --format zip --options zip:compression=store -cf " + ShellQuote(zip) + list;
    } else {
        command += "7z a -tzip -bso0 -bsp0 -mx=0 " + ShellQuote(zip) + list;
    }
    if (RunShell(command, &output) != 0) return command + ": " + output;
    return "";
}

// The inner archive: its own tiny.txt and a file that only it holds.
std::string InnerArchive(const std::string& folder, bool zip64) {
    MakeTree(folder, {{"tiny.txt", "inner tiny\n"}, {"inner-only.txt", "only in the inner archive\n"}});
    const std::string zip = folder + "/../inner.zip";
    std::string output;
    EXPECT_EQ(RunShell("cd " + ShellQuote(folder) + " && zip -q " + (zip64 ? "-fz " : "") + ShellQuote(zip) +
                           " tiny.txt inner-only.txt",
                       &output),
              0)
        << output;
    return ReadFileBytes(zip);
}

struct TPackage {
    std::string bytes;
    std::vector<std::string> names;     // the package's own entries
    std::map<std::string, std::string> files;
    size_t innerEnd = 0;                // the byte after the last inner end record
    size_t ownEnd = 0;                  // the byte after the package's end record (zeros may follow)
    bool streamed = false;              // sizes only in descriptors after the data
};

enum class TPlace { First, Middle, Last, Nested };

TPackage MakePackage(const TempDir& dir, const std::string& writer, TPlace place) {
    TPackage p;
    const std::string inner = InnerArchive(dir.file("inner"), writer == "Info-ZIP Zip64");
    std::string stored = inner;
    std::string storedName = "skins.zip";
    if (place == TPlace::Nested) {
        // A ZIP that holds the skin pack as a stored entry, itself stored in the package.
        WriteFileBytes(dir.file("middle/skins.zip"), inner);
        WriteFileBytes(dir.file("middle/middle.txt"), "in the middle archive\n");
        EXPECT_EQ(WritePackage("Python", dir.file("middle"), dir.file("middle.zip"), {"skins.zip", "middle.txt"}), "");
        stored = ReadFileBytes(dir.file("middle.zip"));
        storedName = "middle.zip";
    }
    p.files = {{"tiny.txt", kPackageTiny}, {storedName, stored}, {"last.bin", Filler(5000, 7)}};
    switch (place) {
    case TPlace::First: p.names = {storedName, "tiny.txt", "last.bin"}; break;
    case TPlace::Last: p.names = {"tiny.txt", "last.bin", storedName}; break;
    default: p.names = {"tiny.txt", storedName, "last.bin"}; break;
    }
    if (writer == "Info-ZIP, an encrypted entry first") {
        p.files["secret.txt"] = "encrypted\n";
        p.names.insert(p.names.begin(), "secret.txt");
    }
    for (const auto& [name, data] : p.files) WriteFileBytes(dir.file("src/" + name), data);
    EXPECT_EQ(WritePackage(writer, dir.file("src"), dir.file("made.zip"), p.names), "");
    p.bytes = ReadFileBytes(dir.file("made.zip"));
    const size_t own = p.bytes.rfind(std::string("PK\x05\x06", 4));
    const size_t last = p.bytes.rfind(std::string("PK\x05\x06", 4), own - 1);
    EXPECT_NE(last, std::string::npos);
    p.innerEnd = last + 22;
    p.ownEnd = own + 22;
    p.streamed = writer == "Python on a pipe" || writer == "Info-ZIP to a pipe";
    return p;
}

// The outcome of one run with the updater's settings over old files.
struct TOutcome {
    std::string error;                     // the exception's text, "" when none
    std::vector<std::string> catalogue;    // names, "/" as separator
    std::map<std::string, std::string> written;
    bool improper = false;
};

TOutcome RunOverOldFiles(const std::string& zip, const std::string& dest, TIncompleteZipMode mode,
                         bool oldFiles = true) {
    fs::remove_all(dest);
    fs::create_directories(dest);
    if (oldFiles) WriteFileBytes(dest + "/tiny.txt", kOldTiny);
    TUnZipTestRun run(zip, dest);
    run.reader.IncompleteZipMode = mode;
    TOutcome o;
    try {
        run.Run();
    } catch (const std::exception& e) {
        o.error = e.what();
    }
    for (int i = 0; i < run.reader.EntryCount(); ++i) {
        std::string name = run.reader.EntryNameAt(i);
        for (char& c : name)
            if (c == '\\') c = '/';
        o.catalogue.push_back(name);
    }
    o.improper = run.reader.ImproperArchive;
    for (const auto& f : ListTree(dest)) o.written[f] = ReadFileBytes(dest + "/" + f);
    return o;
}

// No file holds bytes other than its old ones or the package's own, and nothing of the inner
// archive is catalogued.
void ExpectOnlyThePackagesOwn(const TOutcome& o, const TPackage& p) {
    for (const auto& [name, data] : o.written) {
        SCOPED_TRACE(name);
        if (name == "tiny.txt") {
            EXPECT_TRUE(data == kOldTiny || data == kPackageTiny) << data;
        } else {
            ASSERT_TRUE(p.files.count(name)) << "written, but not the package's";
            EXPECT_EQ(data, p.files.at(name));
        }
    }
    for (const auto& name : o.catalogue)
        EXPECT_TRUE(p.files.count(name)) << name << " catalogued, but not the package's";
}

struct TRow {
    const char* writer;
    TPlace place;
    const char* tool;
};
const TRow kRows[] = {
    {"Python", TPlace::First, "python3"},
    {"Python", TPlace::Middle, "python3"},
    {"Python", TPlace::Last, "python3"},
    {"Python", TPlace::Nested, "python3"},
    {"Info-ZIP", TPlace::First, "zip"},
    {"Info-ZIP", TPlace::Middle, "zip"},
    {"Info-ZIP", TPlace::Last, "zip"},
    {"Info-ZIP", TPlace::Nested, "zip"},
    {"Info-ZIP Zip64", TPlace::Middle, "zip"},
    {"Info-ZIP, an encrypted entry first", TPlace::Middle, "zip"},
    {"Python on a pipe", TPlace::First, "python3"},
    {"Python on a pipe", TPlace::Middle, "python3"},
    {"Python on a pipe", TPlace::Last, "python3"},
    {"Python on a pipe", TPlace::Nested, "python3"},
    {"Info-ZIP to a pipe", TPlace::Middle, "zip"},
    {"Info-ZIP to a pipe", TPlace::Nested, "zip"},
    {"bsdtar to a pipe", TPlace::Middle, "bsdtar"},
    {"bsdtar to a pipe", TPlace::Nested, "bsdtar"},
    {"bsdtar", TPlace::First, "bsdtar"},
    {"bsdtar", TPlace::Middle, "bsdtar"},
    {"bsdtar", TPlace::Last, "bsdtar"},
    {"bsdtar", TPlace::Nested, "bsdtar"},
    {"7-Zip (in name order)", TPlace::Middle, "7z"},
    {"7-Zip (in name order)", TPlace::Nested, "7z"},
};

const char* PlaceName(TPlace p) {
    switch (p) {
    case TPlace::First: return "inner ZIP first";
    case TPlace::Middle: return "inner ZIP in the middle";
    case TPlace::Last: return "inner ZIP last";
    default: return "a ZIP in a ZIP";
    }
}

// A package cut short anywhere has no end record of its own: with the default mode the open
// says "Incomplete Zip File", every old file stays, and nothing of the inner archive is written.
// Rebuilt from its local headers (izAssumeBad), a package cut after its inner archive lists the
// package's own entries only.
TEST(PackageHoldingAZip, CutShortItHasNoEndRecordOfItsOwn) {
    for (const TRow& row : kRows) {
        SCOPED_TRACE(std::string(row.writer) + ", " + PlaceName(row.place));
        if (!ToolAvailable(row.tool) || !ToolAvailable("zip")) GTEST_SKIP() << row.tool << " is not installed";
        TempDir dir;
        const TPackage p = MakePackage(dir, row.writer, row.place);
        ASSERT_FALSE(p.bytes.empty());
        const std::string zip = dir.file("update.zip");
        int cutsAfterTheInnerArchive = 0;
        for (size_t cut = 200; cut < p.ownEnd; cut += 200) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(p.ownEnd));
            const std::string kept = p.bytes.substr(0, cut);
            WriteFileBytes(zip, kept);
            const TOutcome multi = RunOverOldFiles(zip, dir.file("dest"), izAssumeMulti);
            EXPECT_EQ(multi.error, "Incomplete Zip File");
            EXPECT_EQ(multi.written, (std::map<std::string, std::string>{{"tiny.txt", kOldTiny}}));
            // Before that the walk meets the inner archive's local headers in data that nothing
            // bounds, which the rebuild decides.
            if (cut < p.innerEnd) continue;
            ++cutsAfterTheInnerArchive;
            const TOutcome bad = RunOverOldFiles(zip, dir.file("dest"), izAssumeBad);
            EXPECT_TRUE(bad.improper);
            ExpectOnlyThePackagesOwn(bad, p);
        }
        EXPECT_GT(cutsAfterTheInnerArchive, 0);
    }
}

// The whole package, one byte of its own end record's signature damaged: the last end record in
// the file is then the inner archive's. The default mode says "Incomplete Zip File"; the rebuild
// lists and writes the package's own entries.
TEST(PackageHoldingAZip, OwnEndRecordDamagedLeavesItWithoutOne) {
    for (const TRow& row : kRows) {
        SCOPED_TRACE(std::string(row.writer) + ", " + PlaceName(row.place));
        if (!ToolAvailable(row.tool) || !ToolAvailable("zip")) GTEST_SKIP() << row.tool << " is not installed";
        TempDir dir;
        TPackage p = MakePackage(dir, row.writer, row.place);
        ASSERT_FALSE(p.bytes.empty());
        p.bytes.at(p.bytes.rfind(std::string("PK\x05\x06", 4)) + 3) ^= 0x10;
        const std::string zip = dir.file("update.zip");
        WriteFileBytes(zip, p.bytes);
        const TOutcome multi = RunOverOldFiles(zip, dir.file("dest"), izAssumeMulti);
        EXPECT_EQ(multi.error, "Incomplete Zip File");
        EXPECT_EQ(multi.written, (std::map<std::string, std::string>{{"tiny.txt", kOldTiny}}));
        const TOutcome fresh = RunOverOldFiles(zip, dir.file("dest"), izAssumeMulti, false);
        EXPECT_EQ(fresh.error, "Incomplete Zip File");
        EXPECT_EQ(fresh.written, (std::map<std::string, std::string>{}));
        const TOutcome freshBad = RunOverOldFiles(zip, dir.file("dest"), izAssumeBad, false);
        ExpectOnlyThePackagesOwn(freshBad, p);
        EXPECT_EQ(freshBad.written.at("tiny.txt"), kPackageTiny);
        const TOutcome bad = RunOverOldFiles(zip, dir.file("dest"), izAssumeBad);
        EXPECT_TRUE(bad.improper);
        std::vector<std::string> names = p.names;
        std::vector<std::string> catalogue = bad.catalogue;
        std::sort(names.begin(), names.end());
        std::sort(catalogue.begin(), catalogue.end());
        EXPECT_EQ(catalogue, names);
        ExpectOnlyThePackagesOwn(bad, p);
        EXPECT_EQ(bad.written.at("tiny.txt"), kPackageTiny);
    }
}

// A sound package pays nothing for the check and reads as ever, with its inner archive as data;
// so does one behind a stub, whose directory stands elsewhere than it says.
TEST(PackageHoldingAZip, SoundPackageReadsAsEver) {
    if (!ToolAvailable("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    for (const size_t stub : {size_t(0), size_t(3000)}) {
        SCOPED_TRACE("stub of " + std::to_string(stub));
        TempDir dir;
        const TPackage p = MakePackage(dir, "Info-ZIP", TPlace::Middle);
        const std::string zip = dir.file("update.zip");
        WriteFileBytes(zip, std::string(stub, 'M') + p.bytes);
        const TOutcome o = RunOverOldFiles(zip, dir.file("dest"), izAssumeMulti);
        EXPECT_EQ(o.error, "");
        EXPECT_FALSE(o.improper);
        EXPECT_EQ(o.catalogue, p.names);
        EXPECT_EQ(o.written, p.files);
    }
}

// Without an end record of its own, the package's ".zfc" copy of its directory serves, as for a
// package whose end record is missing.
TEST(PackageHoldingAZip, DirectoryCopyServesForACutPackage) {
    if (!ToolAvailable("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempDir dir;
    const TPackage p = MakePackage(dir, "Info-ZIP", TPlace::Middle);
    const size_t own = p.bytes.rfind(std::string("PK\x05\x06", 4));
    const uint32_t cd = static_cast<uint8_t>(p.bytes[own + 16]) | static_cast<uint8_t>(p.bytes[own + 17]) << 8 |
                        static_cast<uint8_t>(p.bytes[own + 18]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(p.bytes[own + 19])) << 24;
    const std::string zip = dir.file("update.zip");
    const size_t lastData = p.bytes.find("last.bin") + 8;  // the local header's name, then its data
    WriteFileBytes(zip, p.bytes.substr(0, lastData + 1000));
    WriteFileBytes(dir.file("update.zfc"), p.bytes.substr(cd));
    const TOutcome o = RunOverOldFiles(zip, dir.file("dest"), izAssumeMulti);
    EXPECT_EQ(o.catalogue, p.names);
    ExpectOnlyThePackagesOwn(o, p);
    EXPECT_EQ(o.written.at("tiny.txt"), kPackageTiny);
    EXPECT_FALSE(o.written.count("last.bin"));
}

// A split set whose last part holds the stored inner archive: with the set's own end record
// damaged, the last end record in that part is the inner archive's, for a first disk, behind the
// bytes of the part. It is not the set's: "Incomplete Zip File", and no file is written.
TEST(PackageHoldingAZip, SplitSetWhoseLastPartHoldsItHasNoEndRecordWhenItsOwnIsDamaged) {
    if (!ToolAvailable("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
    TempDir dir;
    const std::string inner = InnerArchive(dir.file("inner"), false);
    WriteFileBytes(dir.file("src/big.bin"), Filler(90000, 11));
    WriteFileBytes(dir.file("src/tiny.txt"), kPackageTiny);
    WriteFileBytes(dir.file("src/skins.zip"), inner);
    WriteFileBytes(dir.file("src/last.bin"), Filler(3000, 13));
    std::string output;
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("src")) + " && zip -q -0 -s 64k " + ShellQuote(dir.file("set.zip")) +
                           " big.bin tiny.txt skins.zip last.bin",
                       &output),
              0)
        << output;
    ASSERT_TRUE(fs::exists(dir.file("set.z01")));
    std::string last = ReadFileBytes(dir.file("set.zip"));
    ASSERT_NE(last.find(inner), std::string::npos) << "the inner archive is not in the last part";
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "the set's end record damaged" : "sound");
        std::string part = last;
        if (damaged) part.at(part.rfind(std::string("PK\x05\x06", 4)) + 3) ^= 0x10;
        WriteFileBytes(dir.file("set.zip"), part);
        const TOutcome o = RunOverOldFiles(dir.file("set.zip"), dir.file("dest"), izAssumeMulti);
        if (damaged) {
            EXPECT_EQ(o.error, "Incomplete Zip File");
            EXPECT_EQ(o.written, (std::map<std::string, std::string>{{"tiny.txt", kOldTiny}}));
        } else {
            EXPECT_EQ(o.error, "");
            EXPECT_EQ(o.catalogue, (std::vector<std::string>{"big.bin", "tiny.txt", "skins.zip", "last.bin"}));
            EXPECT_EQ(o.written.at("tiny.txt"), kPackageTiny);
            EXPECT_EQ(o.written.at("skins.zip"), inner);
        }
    }
}

// ---- a rebuild's merge of central records ---------------------------------------------------

// A streamed entry: flag bit 3, no sizes or CRC-32 in its local header, a signed descriptor after
// its data.
std::string StreamedEntry(const std::string& name, uint16_t method, const std::string& data, const std::string& packed) {
    TLocalSpec local;
    local.Flag = 8;
    local.Method = method;
    local.Crc = 0;
    local.CompressedSize = local.UncompressedSize = 0;
    local.Name = name;
    return LocalHeaderBytes(local) + packed + LE32(0x08074B50) + LE32(Crc32Of(data)) +
           LE32(static_cast<uint32_t>(packed.size())) + LE32(static_cast<uint32_t>(data.size()));
}

// A streamed package of readme.txt (deflated, at offset 0) and pkg.bin (stored: 50 bytes, then a
// ZIP whose first entry, at its offset 0, is the empty first.txt), its directory zeroed and its
// end record kept; one byte of pkg.bin's first 50 flipped, so that no descriptor confirms its
// data. Wherever the rebuild's walk stops, the inner archive's directory is not the package's:
// its records rename, resize and re-date nothing, and readme.txt is written whole.
TEST(PackageHoldingAZip, InnerDirectoryIsNeverMergedIntoTheRebuiltCatalogue) {
    TempDir dir;
    const std::string readme = Filler(720, 3);
    const std::string inner = BuildStoredZip({{"first.txt", ""}, {"second.txt", "the second inner file"}});
    std::string pkg = Filler(50, 9) + inner;
    const std::string readmeEntry = StreamedEntry("readme.txt", 8, readme, RawDeflate(readme));
    std::string pkgEntry = StreamedEntry("pkg.bin", 0, pkg, pkg);
    const std::string body = readmeEntry + pkgEntry;
    TCentralSpec one;
    one.Name = "readme.txt";
    TCentralSpec two;
    two.Name = "pkg.bin";
    const size_t directorySize = CentralHeaderBytes(one).size() + CentralHeaderBytes(two).size();
    TEndSpec end;
    end.EntriesThisDisk = end.EntriesTotal = 2;
    end.CentralDirSize = static_cast<uint32_t>(directorySize);
    end.CentralDirOffset = static_cast<uint32_t>(body.size());
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "pkg.bin damaged" : "sound data, directory zeroed");
        std::string bytes = body + std::string(directorySize, '\0') + EndRecordBytes(end);
        if (damaged) bytes.at(readmeEntry.size() + 30 + 7 + 20) ^= 0x01;
        const std::string zip = dir.file("update.zip");
        WriteFileBytes(zip, bytes);
        for (const bool oldFiles : {true, false}) {
            SCOPED_TRACE(oldFiles ? "over an old readme.txt" : "into an empty folder");
            fs::remove_all(dir.file("dest"));
            fs::create_directories(dir.file("dest"));
            if (oldFiles) WriteFileBytes(dir.file("dest/readme.txt"), "the old readme\n");
            TUnZipTestRun run(zip, dir.file("dest"));
            run.Run();
            EXPECT_TRUE(run.reader.ImproperArchive);
            ASSERT_GE(run.reader.EntryCount(), 2);
            const auto* first = static_cast<TZipHeaderInfo*>(run.reader.EntryList->GetItem(0));
            EXPECT_EQ(first->EntryName, "readme.txt");
            EXPECT_EQ(first->ReadRelativeOffset(), 0);
            EXPECT_EQ(first->ReadUncompressedSize(), 720);
            EXPECT_EQ(ReadFileBytes(dir.file("dest/readme.txt")), readme) << run.All();
            if (!damaged) {
                EXPECT_EQ(ReadFileBytes(dir.file("dest/pkg.bin")), pkg);
            }
        }
    }
}

}  // namespace
