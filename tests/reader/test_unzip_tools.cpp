// Archives made by real tools, extracted by the reader and by the tool's own extractor: every
// file must come out byte for byte the same, with the same time stamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "reader/ZephUnZip.h"
#include "tests/support/ArchiveTools.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// A reader set up the way the updater uses it; passwords come through OnBadPassword.
struct TReaderRun {
    explicit TReaderRun(const std::string& zip, const std::string& dest,
                        std::vector<std::string> passwords = {}) {
        reader.WriteZipName(zip);
        reader.WriteDestDir(dest);
        reader.DoAll = true;
        reader.RecreateDirs = true;
        reader.RetainAttributes = true;
        reader.OverwriteMode = Always;
        reader.OnHandleMessage = [this](TObject*, int id, const std::string&, const std::string&, unsigned,
                                        int& ret) {
            messages.push_back(id);
            ret = 0;
        };
        reader.OnBadPassword = [this, passwords](TObject*, int, std::string& pw) {
            if (nextPassword < passwords.size()) pw = passwords[nextPassword++];
        };
        reader.OnSkippingFile = [this](TObject*, TSkipReason why, const std::string& name, int, bool&) {
            skipped.push_back(std::to_string(int(why)) + ":" + name);
        };
    }
    int Run() { return reader.UnZip(); }
    TZephUnZip reader{nullptr};
    std::vector<int> messages;
    std::vector<std::string> skipped;
    size_t nextPassword = 0;
};

std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += x + "\n";
    return s;
}

// The sample tree: folders, an empty file, text, incompressible and repetitive data.
std::map<std::string, std::string> SampleTree() {
    std::string random(200000, '\0');
    uint32_t x = 12345;
    for (char& c : random) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + " of the sample text\n";
    return {{"empty.txt", ""},
            {"docs/", ""},
            {"docs/readme.txt", "read me\r\n"},
            {"docs/deep/er/text.txt", text},
            {"bin/random.bin", random},
            {"bin/exact.bin", std::string(32768, 'x')},
            {"bin/block-plus-one.bin", std::string(32769, 'y')},
            {"emptydir/", ""}};
}

// Where the end record of a sound archive stands, and where it says the directory begins.
bool FindDirectory(const std::string& bytes, size_t& end, size_t& directory) {
    end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > bytes.size()) return false;
    directory = static_cast<uint8_t>(bytes[end + 16]) | static_cast<uint8_t>(bytes[end + 17]) << 8 |
                static_cast<uint8_t>(bytes[end + 18]) << 16 | static_cast<size_t>(static_cast<uint8_t>(bytes[end + 19])) << 24;
    return directory <= end;
}

class ToolArchives : public ::testing::Test {
protected:
    void SetUp() override {
        MakeTree(src.file("tree"), SampleTree());
    }
    // Runs the tool's extractor into one folder and the reader into another, then compares.
    void ExpectSameAs(const std::string& toolExtract, const std::string& zip,
                      std::vector<std::string> passwords = {}, int expectedCount = -1) {
        ASSERT_EQ(RunShell(toolExtract), 0) << toolExtract;
        TReaderRun run(zip, out.file("reader"), passwords);
        const int n = run.Run();
        if (expectedCount >= 0) {
            EXPECT_EQ(n, expectedCount);
        }
        EXPECT_TRUE(run.skipped.empty()) << Join(run.skipped);
        EXPECT_EQ(Join(CompareTrees(out.file("tool"), out.file("reader"))), "");
    }
    std::string Zip(const std::string& args, const std::string& name = "a.zip") {
        const std::string zip = src.file(name);
        const std::string cmd = "cd " + ShellQuote(src.file("tree")) + " && zip -q -X " + args + " " +
                                ShellQuote(zip) + " -r .";
        EXPECT_EQ(RunShell(cmd), 0) << cmd;
        return zip;
    }
    std::string Unzip(const std::string& zip, const std::string& pw = "") {
        return "unzip -qq -o " + (pw.empty() ? "" : "-P " + ShellQuote(pw) + " ") + ShellQuote(zip) +
               " -d " + ShellQuote(out.file("tool"));
    }
    std::string SevenZipX(const std::string& zip, const std::string& pw = "") {
        return "7z x -y -bso0 -bsp0 " + (pw.empty() ? "" : "-p" + ShellQuote(pw) + " ") + "-o" +
               ShellQuote(out.file("tool")) + " " + ShellQuote(zip);
    }
    TempDir src, out;
};

TEST_F(ToolArchives, InfoZipStoredDeflatedAndEncrypted) {
    struct {
        const char* args;
        const char* password;
    } cases[] = {
        {"-0", ""},
        {"-6", ""},
        {"-9 -fz", ""},
        {"-6 -P secret", "secret"},
        {"-0 -P secret", "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove_all(out.path());
        fs::create_directories(out.path());
        const std::string zip = Zip(c.args, "case.zip");
        ExpectSameAs(Unzip(zip, c.password), zip, {c.password});
        fs::remove(zip);
    }
}

TEST_F(ToolArchives, InfoZipWithComments) {
    const std::string zip = Zip("-6");
    ASSERT_EQ(RunShell("echo 'an archive comment' | zip -q -z " + ShellQuote(zip)), 0);
    ExpectSameAs(Unzip(zip), zip);
}

TEST_F(ToolArchives, SevenZipAesStrengths) {
    for (const char* strength : {"AES128", "AES192", "AES256"}) {
        SCOPED_TRACE(strength);
        fs::remove_all(out.path());
        fs::create_directories(out.path());
        const std::string zip = src.file(std::string(strength) + ".zip");
        ASSERT_EQ(RunShell("cd " + ShellQuote(src.file("tree")) + " && 7z a -tzip -bso0 -bsp0 -pPass.word -mem=" +
                           strength + " " + ShellQuote(zip) + " ."),
                  0);
        ExpectSameAs(SevenZipX(zip, "Pass.word"), zip, {"Pass.word"});
    }
}

// The first central record broken: the catalogue is rebuilt from the local headers, and every
// file comes out as from the sound archive, whether the local headers hold the sizes or only a
// descriptor after the data does (bsdtar).
TEST_F(ToolArchives, EncryptedEntriesOfARebuiltCatalogue) {
    struct {
        const char* what;
        const char* tool;
        std::string make;  // run in the tree, with the archive's path appended
    } cases[] = {
        {"7-Zip AES-256, deflated", "7z", "7z a -tzip -bso0 -bsp0 -psecret -mem=AES256"},
        {"7-Zip AES-128, stored", "7z", "7z a -tzip -bso0 -bsp0 -mx=0 -psecret -mem=AES128"},
        {"7-Zip traditional", "7z", "7z a -tzip -bso0 -bsp0 -psecret -mem=ZipCrypto"},
        {"bsdtar AES-256, streamed", "bsdtar",
         "bsdtar --format zip --options zip:encryption=aes256 --passphrase secret -cf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!ToolAvailable(c.tool)) {
            ADD_FAILURE() << c.tool << " is not installed";
            continue;
        }
        fs::remove_all(out.path());
        fs::create_directories(out.path());
        const std::string zip = src.file("sound.zip"), broken = src.file("broken.zip");
        fs::remove(zip);
        ASSERT_EQ(RunShell("cd " + ShellQuote(src.file("tree")) + " && " + c.make + " " + ShellQuote(zip) + " . >/dev/null"),
                  0);
        std::string bytes = ReadFileBytes(zip);
        size_t end = 0, directory = 0;
        ASSERT_TRUE(FindDirectory(bytes, end, directory));
        ASSERT_EQ(bytes.substr(directory, 4), std::string("PK\x01\x02", 4));
        bytes[directory + 3] = '\x09';
        WriteFileBytes(broken, bytes);
        ExpectSameAs(SevenZipX(zip, "secret"), broken, {"secret"});
    }
}

// Streaming writers encrypt as they write. bsdtar leaves a deflated entry's compressed size to
// the descriptor after its data (a stored one's it knows ahead; here it is taken out of the local
// header, as a writer that streams stored data leaves it); Info-ZIP writing to a pipe leaves it 0
// too, or, for stored data, gives the output's size for it. With the directory wiped and its end
// record kept, the catalogue is rebuilt from the local headers and every file comes out as from
// the sound archive, the last one too, which only the wiped directory's place follows. A wrong
// password writes no file that holds data.
TEST_F(ToolArchives, StreamedEncryptedEntriesOfAWipedDirectory) {
    std::string random(5000, '\0'), big(200 * 1024, '\0');
    uint32_t x = 777;
    for (std::string* s : {&random, &big})
        for (char& ch : *s) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
    // In the archive's order; the files that hold data are written, the empty ones too.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty.txt", ""},    {"text.txt", text}, {"hello.txt", "hello\n"},     {"random.bin", random},
        {"sub/empty.txt", ""}, {"big.bin", big},   {"last.txt", text + "last\n"}};
    std::map<std::string, std::string> tree;
    std::string names;
    for (const auto& [name, content] : files) {
        tree[name] = content;
        names += " " + ShellQuote(name);
    }
    MakeTree(src.file("seven"), tree);
    struct TCase {
        std::string what, tool, make;  // make writes the archive to standard output
        bool unsizeStored;
    };
    std::vector<TCase> cases;
    for (const char* encryption : {"aes128", "aes256", "traditional"})
        for (const char* compression : {"store", "deflate"})
            cases.push_back({std::string("bsdtar ") + encryption + ", " + compression, "bsdtar",
                             std::string("bsdtar --format zip --options zip:encryption=") + encryption +
                                 ",zip:compression=" + compression + " --passphrase pw -cf -" + names,
                             compression == std::string("store")});
    cases.push_back({"Info-ZIP through a pipe, stored", "zip", "zip -q -0 -P pw -" + names, false});
    cases.push_back({"Info-ZIP through a pipe, deflated", "zip", "zip -q -P pw -" + names, false});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (!ToolAvailable(c.tool) || !ToolAvailable("7z")) {
            ADD_FAILURE() << c.tool << " and 7z are needed";
            continue;
        }
        fs::remove_all(out.path());
        fs::create_directories(out.path());
        const std::string zip = src.file("sound.zip"), broken = src.file("broken.zip");
        ASSERT_EQ(RunShell("cd " + ShellQuote(src.file("seven")) + " && " + c.make + " | cat > " + ShellQuote(zip)), 0);
        std::string bytes = ReadFileBytes(zip);
        size_t end = 0, directory = 0;
        ASSERT_TRUE(FindDirectory(bytes, end, directory));
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(directory), bytes.begin() + static_cast<std::ptrdiff_t>(end),
                  '\0');
        for (size_t at = bytes.find("PK\x03\x04"); c.unsizeStored && at < directory; at = bytes.find("PK\x03\x04", at + 4))
            if ((bytes[at + 6] & 0x08) != 0)
                std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 18),
                          bytes.begin() + static_cast<std::ptrdiff_t>(at + 26), '\0');
        WriteFileBytes(broken, bytes);
        ExpectSameAs(SevenZipX(zip, "pw"), broken, {"pw"}, static_cast<int>(files.size()));

        TReaderRun wrong(broken, out.file("wrong"), {"wrong"});
        wrong.Run();
        EXPECT_TRUE(wrong.reader.ArchiveDamaged);
        // Info-ZIP encrypts empty files too, and those fail as well.
        for (const std::string& f : ListTree(out.file("wrong")))
            EXPECT_TRUE(f == "sub/" || tree.at(f).empty()) << f;
    }
}

TEST_F(ToolArchives, SevenZipTraditionalAndStored) {
    const std::string zip = src.file("7z.zip");
    ASSERT_EQ(RunShell("cd " + ShellQuote(src.file("tree")) +
                       " && 7z a -tzip -bso0 -bsp0 -mx=0 -pzc -mem=ZipCrypto " + ShellQuote(zip) + " ."),
              0);
    ExpectSameAs(SevenZipX(zip, "zc"), zip, {"zc"});
}

TEST_F(ToolArchives, PythonUtf8NamesAndDataDescriptors) {
    const std::string zip = src.file("py.zip");
    const char* script = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in [('grüße/übung.txt', b'umlauts ' * 1000), ('日本/テスト.txt', b'x' * 70000),
                       ('plain.txt', b'plain')]:
        info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, 'w') as f:   # written as a stream: data descriptors
            f.write(data)
)PY";
    ASSERT_EQ(RunPython(script, {zip}), 0);
    ExpectSameAs(Unzip(zip), zip);
}

TEST_F(ToolArchives, InfoZipSplitArchive) {
    const std::string zip = Zip("-0 -s 64k", "split.zip");
    ASSERT_TRUE(fs::exists(src.file("split.z01")));
    // unzip refuses split sets: the tool's tree comes from the same files in one piece.
    ExpectSameAs(Unzip(Zip("-0", "whole.zip")), zip);
}

// Archives of other projects' test suites, checked against 7z's extraction.
TEST(FixtureArchives, AgreeWithSevenZip) {
    const std::string fixtures = FixturesDir();
    struct {
        const char* file;
        const char* password;
    } cases[] = {
        {"zip4jvm/winrar_deflate_solid_aes.zip", "1"},  // AE-1
        {"zip4jvm/winrar_store_solid_aes.zip", "1"},    // AE-1, stored
        {"libzip/encrypt-aes128.zip", "foofoofoo"},
        {"libzip/encrypt-aes192.zip", "foofoofoo"},
        {"libzip/encrypt-aes256.zip", "foofoofoo"},
        {"libzip/encrypt.zip", "foo"},
        {"libarchive/test_read_format_zip_winzip_aes128.zip", "password"},
        {"sharpcompress/zipcrypto.zip", "test"},
        {"sharpcompress/Zip.deflate.pkware.zip", "12345678"},
        {"sharpcompress/Zip.none.datadescriptors.zip", ""},
        {"libzip/testcomment.zip", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string zip = fixtures + "/" + c.file;
        ASSERT_TRUE(fs::exists(zip)) << zip;
        TempDir out;
        const std::string pw = c.password;
        ASSERT_EQ(RunShell("7z x -y -bso0 -bsp0 " + (pw.empty() ? std::string() : "-p" + ShellQuote(pw) + " ") +
                           "-o" + ShellQuote(out.file("tool")) + " " + ShellQuote(zip)),
                  0);
        TReaderRun run(zip, out.file("reader"), {pw});
        run.Run();
        EXPECT_TRUE(run.skipped.empty()) << Join(run.skipped);
        // These archives carry exact time stamps in extra blocks that 7z prefers to the DOS time.
        EXPECT_EQ(Join(CompareTrees(out.file("tool"), out.file("reader"), false)), "");
    }
}

}  // namespace
