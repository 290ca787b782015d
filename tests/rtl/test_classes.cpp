#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/rtl/Classes.h"
#include "tests/support/TempDir.h"

namespace {

class TThing : public TPersistent {
public:
    std::string ClassName() const override { return "TThing"; }
};

TEST(Assign, UnknownPairingRaisesConversionError) {
    TThing a, b;
    try {
        a.Assign(&b);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TThing to a TThing");
    }
    EXPECT_THROW(a.Assign(nullptr), EConvertError);
}

TEST(Component, OwnerDestroysWhatItOwns) {
    static int destroyed = 0;
    struct TCounted : TComponent {
        using TComponent::TComponent;
        ~TCounted() override { ++destroyed; }
    };
    auto* owner = new TComponent(nullptr);
    auto* child = new TCounted(owner);
    new TCounted(child);
    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(child->Owner(), owner);
    delete owner;
    EXPECT_EQ(destroyed, 2);
}

TEST(FileStream, OpenAndCreateErrorsNameThePath) {
    TempDir dir;
    const std::string missing = dir.file("missing.zip");
    try {
        TFileStream s(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message().rfind("Cannot open file \"" + missing + "\". ", 0), 0u) << e.Message();
    }
    EXPECT_THROW(TFileStream(dir.file("no/such/folder.txt"), fmCreate), EFCreateError);
}

TEST(FileStream, ExactReadPastEndRaises) {
    TempDir dir;
    WriteFileBytes(dir.file("a"), "abc");
    TFileStream s(dir.file("a"), fmOpenRead);
    char buf[4];
    EXPECT_EQ(s.Size(), 3);
    EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
}

TEST(ReadOnlyEmulation, RefusesWritesEvenForRoot) {
    TempDir dir;
    const std::string f = dir.file("ro.txt");
    WriteFileBytes(f, "old");
    chmod(f.c_str(), 0444);
    EXPECT_TRUE(FileIsReadOnly(f));
    EXPECT_THROW(TFileStream(f, fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(f, fmOpenReadWrite), EFOpenError);
    EXPECT_FALSE(DeleteFile(f));
    EXPECT_EQ(ReadFileBytes(f), "old");
    chmod(f.c_str(), 0644);
    EXPECT_TRUE(DeleteFile(f));
}

TEST(MemoryStream, WriteSeekRead) {
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    m.SetPosition(1);
    char buf[3];
    m.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "ell");
    EXPECT_EQ(m.Read(buf, 3), 1);
}

TEST(StringList, SortedFindAndDuplicates) {
    TStringList list;
    list.SetSorted(true);
    for (const char* s : {"b", "A", "c", "a"}) list.Add(s);
    ASSERT_EQ(list.Count(), 3);  // "a" folds onto "A" and is ignored
    int index = -1;
    EXPECT_TRUE(list.Find("B", index));
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find("bb", index));
    EXPECT_EQ(index, 2);
    list.Duplicates = dupError;
    EXPECT_THROW(list.Add("C"), EListError);
    EXPECT_THROW(list.Strings(3), EListError);
}

}  // namespace
