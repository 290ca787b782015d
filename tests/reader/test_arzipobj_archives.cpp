// Records read from real archives: made at test time by Info-ZIP zip and Python's zipfile, and
// the third-party fixtures. Every central header is checked against Python's own reading.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

#include "reader/arZipObj.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZipBytes.h"

namespace {

// Entries and Comments run in parallel: index i in both belongs to the same central header.
struct TCatalogue {
    TEndCentral End;
    std::vector<std::unique_ptr<TZipHeaderInfo>> Entries;
    std::vector<std::string> Comments;  // the bytes of each entry comment
    std::string ArchiveComment;         // the bytes at CommentPosition

    // at() throws std::out_of_range for a bad index instead of reading past the vector.
    const TZipHeaderInfo& At(size_t i) const { return *Entries.at(i); }
};

// Walks the central directory the way the directory reader does: end record, then one header
// after the other, reading its comment.
void ReadCatalogue(const std::string& path, TOEMConvert convert, TCatalogue& cat) {
    TFileStream file(path, fmOpenRead);
    // The end record must be found before its entry count and directory offset can be read.
    ASSERT_TRUE(cat.End.FindEndOfCentral(file)) << path;
    const uint64_t count = cat.End.ReadEntriesTotal();
    // Headers are read one after another from the directory's start, and the end record's count
    // decides how many.
    file.SetPosition(static_cast<int64_t>(cat.End.ReadCentralDirOffset()));
    for (uint64_t i = 0; i < count; ++i) {
        auto entry = std::make_unique<TZipHeaderInfo>();
        entry->OEMConvert = convert;
        TStream* stream = &file;
        const int64_t before = file.Position();
        ASSERT_TRUE(entry->ReadCentralHeader(stream, nullptr)) << path << " entry " << i;
        // Each header records the offset it was read from, which must equal the stream position
        // before the read.
        EXPECT_EQ(entry->CentralRecordOffset, before);
        // With an extra field present, the stream must stand right after it, at the entry comment
        // that ReadCentralHeader leaves unread.
        if (entry->CentralExtraLength != 0) {
            EXPECT_EQ(file.Position(), entry->ExtraFieldPosition + entry->CentralExtraLength);
        }
        // Reading the comment here puts the stream at the next header; an empty comment skips the
        // read.
        std::string comment(entry->FileCommentLength, '\0');
        if (!comment.empty())
            file.ReadBuffer(comment.data(), static_cast<int64_t>(comment.size()));
        cat.Comments.push_back(comment);
        cat.Entries.push_back(std::move(entry));
    }
    const int64_t size = file.Size();
    const int64_t at = static_cast<int64_t>(cat.End.CommentPosition);
    // The stated comment length is capped at the bytes left after CommentPosition, and a position
    // past the end yields an empty comment. For example, length 20 at position 990 of a 1000-byte
    // file gives 10.
    const int64_t length = std::min<int64_t>(cat.End.ArchiveCommentLength, size - at);
    cat.ArchiveComment.assign(static_cast<size_t>(std::max<int64_t>(length, 0)), '\0');
    file.SetPosition(at);
    if (length > 0)
        file.ReadBuffer(cat.ArchiveComment.data(), length);
}

// What Python's zipfile reads from each central header.
struct TPyEntry {
    // Fields follow the order in which the listing script prints them.
    int64_t offset = 0, crc = 0, csize = 0, usize = 0;
    // madeBy and needed carry the host byte, or the reserved byte, above the version byte, as the
    // central header stores them.
    int flag = 0, method = 0, disk = 0, internal = 0, madeBy = 0, needed = 0;
    int64_t external = 0, dosTime = 0;
    int extraLength = 0;
    std::string rawName, comment;
    // Set when the entry's extra field holds a block with id 0x7075.
    bool hasUnicodePath = false;
};

// Turns each pair of hex digits into one byte, so "4142" becomes "AB"; an odd trailing digit is
// dropped.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// For each archive the script prints its path in hex, its comment, and one line per entry. Hex,
// with "-" for empty, keeps every value a single whitespace-free token, so names with spaces or no
// bytes at all still parse. The name is encoded again with the codec zipfile decoded it with
// (UTF-8 if flag bit 0x800 is set, else cp437) to get back the stored bytes. Extra blocks are
// walked as 4-byte id and size headers, each followed by size bytes.
const char* ListingScript = R"PY(
import sys, zipfile, struct
for path in sys.argv[1:]:
    z = zipfile.ZipFile(path)
    print("archive", path.encode().hex())
    print("comment", z.comment.hex() or "-")
    for i in z.infolist():
        raw = i.orig_filename.encode("utf-8" if i.flag_bits & 0x800 else "cp437")
        y, mo, d, h, mi, s = i.date_time
        dos = ((y - 1980) << 25) | (mo << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2)
        ex, p, upath = i.extra, 0, 0
        while p + 4 <= len(ex):
            hid, sz = struct.unpack("<HH", ex[p:p + 4])
            upath |= hid == 0x7075
            p += 4 + sz
        print("entry", i.header_offset, i.CRC, i.compress_size, i.file_size, i.flag_bits,
              i.compress_type, i.volume, i.internal_attr, i.external_attr,
              (i.create_system << 8) | i.create_version, (i.reserved << 8) | i.extract_version,
              dos, len(i.extra), upath, raw.hex() or "-", i.comment.hex() or "-")
)PY";

struct TPyArchive {
    std::vector<TPyEntry> Entries;
    std::string Comment;
};

// One run of zipfile over all the archives (its start-up is the slow part).
bool PythonListing(const std::vector<std::string>& paths,
                   std::map<std::string, TPyArchive>& archives) {
    std::string out;
    if (RunPython(ListingScript, paths, &out) != 0) {
        ADD_FAILURE() << "zipfile could not list the archives:\n" << out;
        return false;
    }
    std::istringstream lines(out);
    std::string kind;
    TPyArchive* current = nullptr;
    // Output is read token by token: "archive" starts a record keyed by the decoded path,
    // "comment" sets that record's comment, and any other word starts an entry line.
    while (lines >> kind) {
        std::string hex;
        if (kind == "archive") {
            lines >> hex;
            // Keying by the decoded path lets callers look archives up with the same strings they
            // passed in.
            current = &archives[Unhex(hex)];
            continue;
        }
        // A comment or entry line before any archive line is not what the script prints, so
        // parsing stops with false.
        if (current == nullptr)
            return false;
        if (kind == "comment") {
            lines >> hex;
            current->Comment = hex == "-" ? "" : Unhex(hex);
            continue;
        }
        TPyEntry e;
        int upath = 0;
        std::string name, note;
        // The fields must be extracted in exactly the order the script prints them.
        lines >> e.offset >> e.crc >> e.csize >> e.usize >> e.flag >> e.method >> e.disk >>
            e.internal >> e.external >> e.madeBy >> e.needed >> e.dosTime >> e.extraLength >>
            upath >> name >> note;
        e.hasUnicodePath = upath != 0;
        e.rawName = name == "-" ? "" : Unhex(name);
        e.comment = note == "-" ? "" : Unhex(note);
        current->Entries.push_back(e);
    }
    return true;
}

bool IsAscii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

// The reader gives directory separators as backslashes, so zipfile's names are converted before
// comparing; "dir/sub/a.txt" becomes "dir\sub\a.txt".
std::string WithBackslashes(std::string s) {
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// Reads the archive and checks every entry against zipfile's reading of it.
void CheckAgainstZipfile(const std::string& path, const TPyArchive& archive, TCatalogue& cat) {
    ASSERT_NO_FATAL_FAILURE(ReadCatalogue(path, oemFlexible, cat));
    const std::vector<TPyEntry>& py = archive.Entries;
    ASSERT_EQ(cat.Entries.size(), py.size()) << path;
    EXPECT_EQ(cat.ArchiveComment, archive.Comment) << path;
    for (size_t i = 0; i < py.size(); ++i) {
        const TZipHeaderInfo& e = cat.At(i);
        const TPyEntry& p = py[i];
        SCOPED_TRACE(path + " entry " + std::to_string(i));
        EXPECT_FALSE(e.MissingZip64Value());
        EXPECT_EQ(e.ReadRelativeOffset(), p.offset);
        EXPECT_EQ(e.Crc32, p.crc);
        EXPECT_EQ(e.ReadCompressedSize(), p.csize);
        EXPECT_EQ(e.ReadUncompressedSize(), p.usize);
        EXPECT_EQ(e.GeneralPurposeFlag, p.flag);
        EXPECT_EQ(e.ReadDiskStart(), static_cast<uint32_t>(p.disk));
        EXPECT_EQ(e.InternalAttributes, p.internal);
        EXPECT_EQ(e.ExternalAttributes, p.external);
        EXPECT_EQ(e.VersionMadeBy, p.madeBy);
        EXPECT_EQ(e.VersionNeeded, p.needed);
        EXPECT_EQ(e.LastModDateTime, p.dosTime);
        EXPECT_EQ(e.CentralExtraLength, p.extraLength);
        EXPECT_EQ(cat.Comments[i], p.comment);
        // Method 99 marks WinZip AES encryption. For such entries the reader must report
        // encryption and a strength from 1 to 3 rather than 99 as the method.
        if (p.method == 99) {
            EXPECT_TRUE(e.IsEncrypted());
            EXPECT_GE(e.AesStrength, 1);
            EXPECT_LE(e.AesStrength, 3);
        } else {
            EXPECT_EQ(e.CompressionMethod, p.method);
        }
        // Names are compared only when the raw bytes are ASCII and no 0x7075 block supplies
        // another name, because otherwise the reader's conversion and zipfile's may differ.
        if (IsAscii(p.rawName) && !p.hasUnicodePath) {
            EXPECT_EQ(e.EntryDir + e.EntryName, WithBackslashes(p.rawName));
        }
    }
}

void CheckAgainstZipfile(const std::string& path, TCatalogue& cat) {
    std::map<std::string, TPyArchive> archives;
    // Runs Python for this one archive and checks it against its own listing.
    ASSERT_TRUE(PythonListing({path}, archives));
    CheckAgainstZipfile(path, archives[path], cat);
}

// Every local header, read at the offset its central header gives, names the same entry.
void CheckLocalHeaders(const std::string& path, const TCatalogue& cat) {
    // The raw bytes are kept to look at the name length field directly.
    const std::string bytes = ReadFileBytes(path);
    TFileStream file(path, fmOpenRead);
    for (const auto& central : cat.Entries) {
        SCOPED_TRACE(path + ": " + central->EntryName);
        file.SetPosition(central->ReadRelativeOffset());
        TZipHeaderInfo local;
        local.OEMConvert = oemFlexible;
        ASSERT_TRUE(local.ReadLocalHeader(file));
        EXPECT_EQ(local.ReadRelativeOffset(), central->ReadRelativeOffset());
        // Below 0xFFFFFFFF the 32-bit field holds the offset itself, and both headers must agree
        // on it; at that value the real offset sits in the Zip64 block.
        if (central->ReadRelativeOffset() < 0xFFFFFFFF) {
            EXPECT_EQ(local.RelativeOffset, central->RelativeOffset);
        }
        const size_t at = static_cast<size_t>(central->ReadRelativeOffset());
        // A local header's fixed part is 30 bytes, with the name length little-endian at bytes 26
        // and 27; this check keeps both reads within the file.
        ASSERT_LT(at + 30, bytes.size());
        const int storedNameLength =
            static_cast<uint8_t>(bytes[at + 26]) | (static_cast<uint8_t>(bytes[at + 27]) << 8);
        // After ReadLocalHeader the stream must stand just past the name, 30 + name length bytes
        // on.
        EXPECT_EQ(file.Position(), central->ReadRelativeOffset() + 30 + storedNameLength);
        // With a data descriptor, the local header's CRC and sizes need not match, so they are
        // compared only without one.
        if (!local.HasDataDescriptor()) {
            EXPECT_EQ(local.Crc32, central->Crc32);
            EXPECT_EQ(local.ReadCompressedSize(), central->ReadCompressedSize());
            EXPECT_EQ(local.ReadUncompressedSize(), central->ReadUncompressedSize());
        }
    }
}

// Joins each entry's directory and name, each followed by "|", in directory order, so one
// comparison checks both the names and their order.
std::string Names(const TCatalogue& cat) {
    std::string names;
    for (const auto& e : cat.Entries)
        names += e->EntryDir + e->EntryName + "|";
    return names;
}

bool HaveTools() {
    return ToolAvailable("zip") && ToolAvailable("python3");
}

}  // namespace

TEST(RealArchives, InfoZipArchiveWithComments) {
    if (!HaveTools())
        GTEST_SKIP() << "zip or python3 missing";
    TempDir dir;
    MakeTree(
        dir.file("t"),
        {{"dir/sub/a.txt", std::string(5000, 'a')}, {"dir/empty/", ""}, {"b.bin", "0123456789"}});
    const std::string zip = dir.file("c.zip");
    // zip -c reads one comment line per entry from standard input, and -r adds directory entries
    // as well; the five entries take the five lines.
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("t")) +
                       " && printf 'one\\ntwo\\nthree\\nfour\\nfive\\n' | zip -q -r -c " +
                       ShellQuote(zip) + " dir b.bin"),
              0);
    // zip -z reads the archive comment from standard input.
    ASSERT_EQ(RunShell("printf 'archive note\\n' | zip -q -z " + ShellQuote(zip)), 0);
    TCatalogue cat;
    ASSERT_NO_FATAL_FAILURE(CheckAgainstZipfile(zip, cat));
    // dir/, dir/sub/, dir/sub/a.txt, dir/empty/ and b.bin make five entries.
    ASSERT_EQ(cat.Entries.size(), 5u);
    const TZipHeaderInfo* a = nullptr;
    std::string aComment;
    std::set<std::string> names;
    for (size_t i = 0; i < cat.Entries.size(); ++i) {
        names.insert(cat.At(i).EntryDir + cat.At(i).EntryName);
        if (cat.At(i).EntryName == "a.txt") {
            a = &cat.At(i);
            aComment = cat.Comments[i];
        }
    }
    EXPECT_EQ(names, (std::set<std::string>{"dir\\", "dir\\sub\\", "dir\\sub\\a.txt",
                                            "dir\\empty\\", "b.bin"}));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->EntryDir, "dir\\sub\\");
    EXPECT_FALSE(aComment.empty());
    // The 5000 bytes of 'a' are deflated (method 8), so the CRC and uncompressed size are what tie
    // the entry to its content.
    EXPECT_EQ(a->Crc32, Crc32Of(std::string(5000, 'a')));
    EXPECT_EQ(a->CompressionMethod, 8);
    EXPECT_EQ(a->ReadUncompressedSize(), 5000);
    EXPECT_EQ(cat.ArchiveComment, "archive note");
    EXPECT_TRUE(cat.End.HasArchiveComment());
    // The archive comment must run exactly to the end of the file.
    EXPECT_EQ(cat.End.CommentPosition + cat.End.ArchiveCommentLength,
              static_cast<uint64_t>(ReadFileBytes(zip).size()));
    EXPECT_EQ(cat.End.ReadThisDiskNumber(), 0u);
    EXPECT_FALSE(cat.End.Zip64EndRecord);
    CheckLocalHeaders(zip, cat);
}

TEST(RealArchives, InfoZipForcedZip64) {
    if (!HaveTools())
        GTEST_SKIP() << "zip or python3 missing";
    TempDir dir;
    MakeTree(dir.file("t"), {{"x/one.txt", std::string(3000, 'x')}, {"two.txt", "2"}});
    const std::string zip = dir.file("z64.zip");
    // The -fz option forces Zip64 records, even for an archive this small.
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("t")) + " && zip -q -r -fz " + ShellQuote(zip) +
                       " x two.txt"),
              0);
    TCatalogue cat;
    ASSERT_NO_FATAL_FAILURE(CheckAgainstZipfile(zip, cat));
    ASSERT_TRUE(cat.End.Zip64EndRecord);
    ASSERT_TRUE(cat.End.Zip64LocatorRecord);
    // The classic end record holds 0xFFFFFFFF for the directory offset, so the reader must take
    // the real offset from the Zip64 end record.
    EXPECT_EQ(cat.End.EndRecord.CentralDirOffset, 0xFFFFFFFFu);
    // x/, x/one.txt and two.txt make three entries, with x/one.txt at index 1.
    EXPECT_EQ(cat.End.ReadEntriesTotal(), 3u);
    bool anyZip64 = false;
    for (const auto& e : cat.Entries)
        anyZip64 |= e->Zip64ExtraBlockLength != 0;
    EXPECT_TRUE(anyZip64);
    EXPECT_EQ(cat.At(1).ReadUncompressedSize(), 3000);
    CheckLocalHeaders(zip, cat);
}

// Info-ZIP on a UTF-8 system stores the names' bytes as they are, without the UTF-8 flag.
TEST(RealArchives, InfoZipUnixNamesComeOutAsWritten) {
    if (!HaveTools())
        GTEST_SKIP() << "zip or python3 missing";
    TempDir dir;
    MakeTree(dir.file("t"), {{"日本.txt", "hi"}, {"été/ü.txt", "ho"}});
    const std::string zip = dir.file("u.zip");
    ASSERT_EQ(RunShell("cd " + ShellQuote(dir.file("t")) + " && zip -q -r " + ShellQuote(zip) +
                       " 日本.txt été"),
              0);
    // Neither conversion mode may alter these names, since they are already UTF-8 bytes from a
    // Unix host.
    for (TOEMConvert convert : {oemFlexible, oemNever}) {
        TCatalogue cat;
        ASSERT_NO_FATAL_FAILURE(ReadCatalogue(zip, convert, cat));
        EXPECT_EQ(Names(cat), "日本.txt|été\\|été\\ü.txt|") << int(convert);
        // The high byte of VersionMadeBy is the host system, 3 for Unix; bit 0x0800 below is the
        // UTF-8 flag, which stays clear here.
        EXPECT_EQ(cat.At(0).VersionMadeBy >> 8, 3);
        EXPECT_EQ(cat.At(0).GeneralPurposeFlag & 0x0800, 0);
    }
}

TEST(RealArchives, ZipfileUtf8Names) {
    if (!HaveTools())
        GTEST_SKIP() << "zip or python3 missing";
    TempDir dir;
    const std::string zip = dir.file("py.zip");
    // The second entry claims an MS-DOS host: only its UTF-8 flag marks the name.
    ASSERT_EQ(RunPython(R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Ünïcödé/файл.txt", "data " * 50)
    info = zipfile.ZipInfo("中文/名字.txt", (2020, 5, 6, 7, 8, 10))
    info.create_system = 0
    z.writestr(info, "x")
    z.writestr("plain.txt", "")
)PY",
                        {zip}),
              0);
    TCatalogue cat;
    ASSERT_NO_FATAL_FAILURE(CheckAgainstZipfile(zip, cat));
    EXPECT_EQ(Names(cat), "Ünïcödé\\файл.txt|中文\\名字.txt|plain.txt|");
    EXPECT_EQ(cat.At(1).VersionMadeBy >> 8, 0);
    // Year offset 40, month 5, day 6, hour 7, minute 8 and 10 / 2 seconds pack as 0x50000000 +
    // 0xA00000 + 0x60000 + 0x3800 + 0x100 + 5 = 0x50A63905.
    EXPECT_EQ(cat.At(1).LastModDateTime, 0x50A63905u);
    CheckLocalHeaders(zip, cat);
}

// ---- third-party fixtures ----------------------------------------------------------------------

namespace {

std::string Fixture(const std::string& relative) { return FixturesDir() + "/" + relative; }

}  // namespace

TEST(Fixtures, CentralHeadersAgreeWithZipfile) {
    if (!ToolAvailable("python3")) GTEST_SKIP() << "python3 is not installed";
    std::vector<std::string> paths;
    // All fixtures are listed by a single Python run, since its start-up is the slow part.
    for (const char* name :
         {"libarchive/test_read_format_zip_7075_utf8_paths.zip",
          "libarchive/test_read_format_zip_winzip_aes256.zip",
          "libarchive/test_read_format_zip_comment_stored_1.zip", "libzip/testcomment.zip",
          "libzip/zip64.zip", "libzip/encrypt-aes192.zip", "sharpcompress/Zip.zip64.zip",
          "sharpcompress/Zip.UnicodePathExtra.zip", "sharpcompress/Zip.LongComment.zip",
          "commons-compress/moby-imploded.zip"})
        paths.push_back(Fixture(name));
    std::map<std::string, TPyArchive> archives;
    ASSERT_TRUE(PythonListing(paths, archives));
    for (const std::string& path : paths) {
        TCatalogue cat;
        // This call is not wrapped in ASSERT_NO_FATAL_FAILURE, so a fatal failure inside it still
        // lets the loop check the local headers and go on to the next fixture.
        CheckAgainstZipfile(path, archives[path], cat);
        CheckLocalHeaders(path, cat);
    }
}

TEST(Fixtures, UnicodePathBlocksNameTheEntries) {
    TCatalogue cat;
    // With oemNever, the expected names are UTF-8 text, read with conversion turned off.
    ASSERT_NO_FATAL_FAILURE(ReadCatalogue(
        Fixture("libarchive/test_read_format_zip_7075_utf8_paths.zip"), oemNever, cat));
    EXPECT_EQ(Names(cat), "File 1.txt|File 2 - ö.txt|File 3 - ä.txt|File 4 - å.txt|");
    ASSERT_TRUE(cat.At(1).UnicodePathRecord);
    EXPECT_EQ(cat.At(1).UnicodePathRecord->PathVersion, 1);

    TCatalogue sjis;
    ASSERT_NO_FATAL_FAILURE(
        ReadCatalogue(Fixture("sharpcompress/Zip.UnicodePathExtra.zip"), oemFlexible, sjis));
    EXPECT_EQ(Names(sjis), "궖귛궖귙귪궖귗귪궖귙_wav.frq|");
}

TEST(Fixtures, Zip64ExtraBlocksAndAesBlocks) {
    TCatalogue z64;
    ASSERT_NO_FATAL_FAILURE(
        ReadCatalogue(Fixture("sharpcompress/Zip.zip64.zip"), oemFlexible, z64));
    EXPECT_EQ(Names(z64), "тест.txt|exe\\test.exe|jpg\\test.jpg|");
    // The offset and size are read through the accessors that take the Zip64 values into account.
    EXPECT_EQ(z64.At(2).ReadRelativeOffset(), 21939);
    EXPECT_EQ(z64.At(2).ReadUncompressedSize(), 40372);
    EXPECT_EQ(z64.At(2).Zip64ExtraBlockLength, 32);
    // Only the first 15 bytes of the archive comment are compared.
    EXPECT_EQ(z64.ArchiveComment.substr(0, 15), "Encoding:utf-8 ");

    TCatalogue aes;
    ASSERT_NO_FATAL_FAILURE(ReadCatalogue(
        Fixture("libarchive/test_read_format_zip_winzip_aes256.zip"), oemFlexible, aes));
    ASSERT_EQ(aes.Entries.size(), 1u);
    // This AES-256 fixture reports strength 3, and the method it reports is the compression
    // method, 8.
    EXPECT_EQ(aes.At(0).AesStrength, 3);
    EXPECT_EQ(aes.At(0).CompressionMethod, 8);
    ASSERT_TRUE(aes.At(0).AesExtraRecord);
    EXPECT_EQ(aes.At(0).AesExtraRecord->VendorVersion, 2);
    EXPECT_TRUE(aes.At(0).IsEncrypted());

    TCatalogue comments;
    ASSERT_NO_FATAL_FAILURE(
        ReadCatalogue(Fixture("libzip/testcomment.zip"), oemFlexible, comments));
    // Index 1 is checked because, as its text says, the first entry has no comment.
    EXPECT_EQ(comments.Comments[1], "First one had no comment.");
    EXPECT_EQ(comments.ArchiveComment,
              "This is the archive comment for the file.\r\n\r\nLong.\r\n\r\nLonger.\r\n");
}
