/*
 * Tests the runtime layer from Classes.h: Assign failure messages, owner-driven destruction of
 * components, file stream open errors and exact reads, read-only file handling, memory stream
 * bounds and sorted string lists. Each test builds its own objects and temporary files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

#include "platform/rtl/Classes.h"
#include "tests/support/TempDir.h"

namespace {

// A persistent with nothing but a class name, so Assign knows no pairing for it and the error text
// names both sides as "TThing".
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
    // Static because a local class cannot reach the test's automatic variables.
    static int destroyed = 0;
    struct TCounted : TComponent {
        using TComponent::TComponent;
        ~TCounted() override { ++destroyed; }
    };
    auto* owner = new TComponent(nullptr);
    auto* child = new TCounted(owner);
    new TCounted(child);
    // Only the direct child counts; the grandchild is owned by the child.
    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(child->Owner(), owner);
    delete owner;
    // Deleting the owner destroys the child, and the child its own grandchild, giving two.
    EXPECT_EQ(destroyed, 2);
}

TEST(FileStream, OpenAndCreateErrorsNameThePath) {
    TempDir dir;
    const std::string missing = dir.file("missing.zip");
    try {
        TFileStream s(missing, fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        // The message must start with the quoted path and ". "; whatever reason follows is not
        // checked.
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
    // ReadBuffer asks for 4 bytes of a 3-byte file and must throw instead of returning a short
    // read.
    EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
}

TEST(ReadOnlyEmulation, RefusesWritesEvenForRoot) {
    TempDir dir;
    const std::string f = dir.file("ro.txt");
    WriteFileBytes(f, "old");
    // Root ignores mode bits, so refusals here must come from the library checking the read-only
    // flag itself.
    chmod(f.c_str(), 0444);
    EXPECT_TRUE(FileIsReadOnly(f));
    EXPECT_THROW(TFileStream(f, fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(f, fmOpenReadWrite), EFOpenError);
    EXPECT_FALSE(DeleteFile(f));
    EXPECT_EQ(ReadFileBytes(f), "old");
    // Write permission is restored so the delete succeeds.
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
    // After ReadBuffer the position is 4, so asking for 3 more yields only the 1 remaining byte.
    EXPECT_EQ(m.Read(buf, 3), 1);
}

// Whatever a seek did, a read takes bytes only from positions 0 .. Size - 1.
TEST(MemoryStream, ReadOutsideTheBlockReadsNothing) {
    struct Case {
        int64_t offset;
        int origin;
    } cases[] = {{-1, soBeginning}, {-3, soCurrent}, {-100, soEnd}, {-6, soEnd}, {5, soBeginning}, {1, soEnd},
                   {std::numeric_limits<int64_t>::max(), soCurrent}};
    for (const Case& c : cases) {
        TMemoryStream m;
        m.WriteBuffer("hello", 5);
        m.SetPosition(2);
        const int64_t at = m.Seek(c.offset, c.origin);
        char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
        EXPECT_EQ(m.Read(buf, 8), 0) << at;
        EXPECT_EQ(std::string(buf, 8), "xxxxxxxx") << at;
        // The new position is whatever Seek returned, even outside the block.
        EXPECT_EQ(m.Position(), at);
    }
}

// A write whose end would lie past the largest position cannot grow the block, as one too large
// for memory; the block stays as it was.
TEST(MemoryStream, AWriteEndingPastTheLargestPositionIsOutOfMemory) {
    TMemoryStream m;
    m.WriteBuffer("hello", 5);
    // The position lies 3 below the largest value, so a 10-byte write would end past it.
    m.Seek(std::numeric_limits<int64_t>::max() - 3, soBeginning);
    EXPECT_THROW(m.Write("0123456789", 10), EOutOfMemory);
    EXPECT_EQ(m.Size(), 5);
    m.SetPosition(0);
    char buf[5];
    m.ReadBuffer(buf, 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(StringList, SortedFindAndDuplicates) {
    TStringList list;
    list.SetSorted(true);
    for (const char* s : {"b", "A", "c", "a"}) list.Add(s);
    ASSERT_EQ(list.Count(), 3);  // "a" folds onto "A" and is ignored
    int index = -1;
    EXPECT_TRUE(list.Find("B", index));
    // The sorted order is "A", "b", "c", and "B" matches "b" at index 1.
    EXPECT_EQ(index, 1);
    EXPECT_FALSE(list.Find("bb", index));
    // On a miss, index becomes the insertion point, here between "b" and "c".
    EXPECT_EQ(index, 2);
    list.Duplicates = dupError;
    // "C" matches "c" ignoring case, and the list now rejects that duplicate.
    EXPECT_THROW(list.Add("C"), EListError);
    // Index 3 equals Count, one past the last item.
    EXPECT_THROW(list.Strings(3), EListError);
}

}  // namespace
