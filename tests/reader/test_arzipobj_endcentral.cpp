// The end-of-central-directory search and the Zip64-aware readers and writers, on hand-made
// archive tails.
#include <gtest/gtest.h>

#include "reader/arZipObj.h"
#include "tests/support/ZipBytes.h"

namespace {

// Wraps the bytes in a memory stream and runs the search over them; the result says whether a
// record was accepted, and `end` keeps whatever fields the search read.
bool Find(TEndCentral& end, const std::string& bytes) {
    auto stream = MemoryStreamOf(bytes);
    return end.FindEndOfCentral(*stream);
}

// A Zip64 tail: the Zip64 end record at `at`, its locator, then the classic end record.
std::string Zip64Tail(const std::string& before, uint64_t entries, uint64_t offset,
                      const TEndSpec& classic) {
    // The offset of the Zip64 end record is the length of what comes before it, so the locator
    // points at the record's first byte: with 64 filler bytes the record starts at 64, which
    // LocatorLeadsToTheZip64EndRecord checks.
    const uint64_t at = before.size();
    return before + Zip64EndRecordBytes(0, 0, entries, entries, 0x1000, offset) +
           Zip64LocatorBytes(at) + EndRecordBytes(classic);
}

}  // namespace

// A fresh object carries the classic end signature with zeroed values and neither Zip64 record, so
// every reader falls back to the classic fields.
TEST(EndCentral, NewObjectIsCleared) {
    TEndCentral end;
    EXPECT_EQ(end.EndRecord.Signature, 0x06054B50u);
    EXPECT_EQ(end.ReadEntriesTotal(), 0u);
    EXPECT_EQ(end.ReadCentralDirOffset(), 0u);
    EXPECT_EQ(end.ReadThisDiskNumber(), 0u);
    EXPECT_FALSE(end.HasArchiveComment());
    EXPECT_EQ(end.CommentPosition, 0u);
    EXPECT_FALSE(end.Zip64EndRecord);
    EXPECT_FALSE(end.Zip64LocatorRecord);
}

TEST(EndCentral, ShortStreams) {
    TEndCentral end;
    // Preloaded with 7 so the empty-stream case can show that the search wrote nothing.
    end.EndRecord.EntriesTotal = 7;
    EXPECT_TRUE(Find(end, "")) << "an empty stream is an archive without entries";
    EXPECT_EQ(end.EndRecord.EntriesTotal, 7) << "and changes no field";
    // 21 bytes is one short of the 22-byte fixed part of an end record, so neither zero bytes nor
    // a real record cut to 21 bytes can be accepted.
    EXPECT_FALSE(Find(end, std::string(21, '\0')));
    EXPECT_FALSE(Find(end, EndRecordBytes({}).substr(0, 21)));
}

TEST(EndCentral, RecordOfExactlyTwentyTwoBytesIsFoundAtTheStart) {
    TEndSpec spec;
    spec.ThisDisk = 1;
    spec.CentralDirDisk = 1;
    spec.EntriesThisDisk = 2;
    spec.EntriesTotal = 3;
    spec.CentralDirSize = 0x40;
    spec.CentralDirOffset = 0x1234;
    TEndCentral end;
    ASSERT_TRUE(Find(end, EndRecordBytes(spec)));
    // CommentPosition is the offset just past the fixed part: record at 0, plus 22.
    EXPECT_EQ(end.CommentPosition, 22u);
    EXPECT_EQ(end.ReadThisDiskNumber(), 1u);
    EXPECT_EQ(end.ReadCentralDirDisk(), 1u);
    EXPECT_EQ(end.EndRecord.EntriesThisDisk, 2);
    EXPECT_EQ(end.ReadEntriesTotal(), 3u);
    EXPECT_EQ(end.EndRecord.CentralDirSize, 0x40u);
    EXPECT_EQ(end.ReadCentralDirOffset(), 0x1234u);
    EXPECT_FALSE(end.HasArchiveComment());
}

// The outer record's comment holds a whole inner record, so two signatures exist and the search
// must take the one nearest the end of the stream.
TEST(EndCentral, RecordNearestTheEndWins) {
    TEndSpec inner;
    inner.EntriesTotal = 9;
    TEndSpec outer;
    outer.EntriesTotal = 1;
    outer.Comment = "zip in comment: " + EndRecordBytes(inner);
    const std::string bytes = std::string(100, 'x') + EndRecordBytes(outer);
    TEndCentral end;
    ASSERT_TRUE(Find(end, bytes));
    // 9 is the inner record's count, not the outer 1: the inner record is the one nearest the end.
    EXPECT_EQ(end.ReadEntriesTotal(), 9u);
    // The inner record has no comment and is last in the stream, so its comment position is the
    // stream length.
    EXPECT_EQ(end.CommentPosition, bytes.size());
    EXPECT_EQ(end.ArchiveCommentLength, 0);
}

TEST(EndCentral, CommentPositionAndLengthAreTakenAsTheyStand) {
    TEndSpec spec;
    spec.Comment = "hello";
    // The declared length of 5000 is taken from the record as is; only the 5 comment bytes
    // actually follow it.
    spec.DeclaredCommentLength = 5000;  // runs past the end of the file
    const std::string bytes = std::string(50, 'x') + EndRecordBytes(spec);
    TEndCentral end;
    ASSERT_TRUE(Find(end, bytes));
    EXPECT_EQ(end.ArchiveCommentLength, 5000);
    EXPECT_TRUE(end.HasArchiveComment());
    // 50 filler bytes plus the 22-byte fixed part gives 72.
    EXPECT_EQ(end.CommentPosition, 72u);
    EXPECT_TRUE(end.ArchiveComment.empty()) << "the search never reads the comment";
}

TEST(EndCentral, RecordBeyondTheSearchWindowIsNotFound) {
    TEndSpec spec;
    // Followed by EndOfCentralSearchSize bytes, the record starts before the last
    // EndOfCentralSearchSize bytes, which is as far back as the search looks.
    const std::string bytes = EndRecordBytes(spec) + std::string(EndOfCentralSearchSize, 'x');
    TEndCentral end;
    EXPECT_FALSE(Find(end, bytes));
    // At the window's first byte it is still found.
    const std::string edge =
        std::string(10, 'y') + EndRecordBytes(spec) + std::string(EndOfCentralSearchSize - 22, 'x');
    // The stream is EndOfCentralSearchSize + 10 bytes long and the record starts at 10, the first
    // byte the search still covers.
    EXPECT_TRUE(Find(end, edge));
    // 10 filler bytes plus the 22-byte fixed part gives 32.
    EXPECT_EQ(end.CommentPosition, 32u);
}

// No four bytes of 'P' alone can form the signature, so nothing is found however long the stream
// is.
TEST(EndCentral, NoSignatureIsNotFound) {
    TEndCentral end;
    EXPECT_FALSE(Find(end, std::string(5000, 'P')));
}

TEST(EndCentral, LocatorLeadsToTheZip64EndRecord) {
    TEndSpec classic;
    // All-ones counts and offset in the classic record are what send the readers to the Zip64
    // values.
    classic.EntriesTotal = 0xFFFF;
    classic.EntriesThisDisk = 0xFFFF;
    classic.CentralDirOffset = 0xFFFFFFFF;
    classic.ThisDisk = 0;
    TEndCentral end;
    // 70000 entries and offset 0x123456789 are too large for the classic 16-bit and 32-bit fields,
    // so only the Zip64 record can supply them.
    const std::string bytes = Zip64Tail(std::string(64, 'c'), 70000, 0x123456789, classic);
    ASSERT_TRUE(Find(end, bytes));
    ASSERT_TRUE(end.Zip64EndRecord);
    ASSERT_TRUE(end.Zip64LocatorRecord);
    EXPECT_EQ(end.Zip64LocatorRecord->Zip64EndOffset, 64u);
    EXPECT_EQ(end.Zip64LocatorRecord->TotalDisks, 1u);
    // 44 is the Zip64 end record's length without its 12 leading signature and size bytes, as the
    // Zip64 format defines it.
    EXPECT_EQ(end.Zip64EndRecord->RecordSize, 44u);
    EXPECT_EQ(end.ReadEntriesTotal(), 70000u);
    EXPECT_EQ(end.ReadCentralDirOffset(), 0x123456789u);
    // ThisDisk was written as 0 rather than all ones, so the reader keeps the classic value
    // instead of the Zip64 one.
    EXPECT_EQ(end.ReadThisDiskNumber(), 0u) << "a classic field without all ones is taken as is";
}

// With no Zip64 record behind them, all-ones classic fields read back unchanged: no other value is
// put in their place.
TEST(EndCentral, AllOnesWithoutZip64EndRecordReadsAsAllOnes) {
    TEndSpec classic;
    classic.EntriesTotal = 0xFFFF;
    classic.CentralDirOffset = 0xFFFFFFFF;
    classic.ThisDisk = 0xFFFF;
    classic.CentralDirDisk = 0xFFFF;
    TEndCentral end;
    ASSERT_TRUE(Find(end, EndRecordBytes(classic)));
    EXPECT_EQ(end.ReadEntriesTotal(), 65535u);
    EXPECT_EQ(end.ReadCentralDirOffset(), 0xFFFFFFFFu);
    EXPECT_EQ(end.ReadThisDiskNumber(), 0xFFFFu);
    EXPECT_EQ(end.ReadCentralDirDisk(), 0xFFFFu);
}

// A second archive searched with the same object must not read the first one's Zip64 values.
TEST(EndCentral, LaterArchiveDoesNotSeeAnEarlierArchivesZip64Values) {
    TEndSpec allOnes;
    allOnes.EntriesTotal = 0xFFFF;
    allOnes.CentralDirOffset = 0xFFFFFFFF;
    const std::string zip64 = Zip64Tail(std::string(64, 'c'), 70000, 0x123456789, allOnes);
    const std::string plain = EndRecordBytes(allOnes);
    // Both with and without ClearEndRecord the Zip64 record of the first archive must be gone
    // afterwards, so the search itself has to drop Zip64 state before reading the new tail.
    for (bool clearFirst : {true, false}) {
        TEndCentral end;
        ASSERT_TRUE(Find(end, zip64));
        ASSERT_EQ(end.ReadEntriesTotal(), 70000u);
        if (clearFirst)
            end.ClearEndRecord();
        ASSERT_TRUE(Find(end, plain));
        EXPECT_EQ(end.ReadEntriesTotal(), 65535u) << clearFirst;
        EXPECT_EQ(end.ReadCentralDirOffset(), 0xFFFFFFFFu) << clearFirst;
        EXPECT_FALSE(end.Zip64EndRecord) << clearFirst;
    }
}

TEST(EndCentral, ShortOrMisplacedZip64EndRecordCountsAsAbsent) {
    TEndSpec allOnes;
    allOnes.EntriesTotal = 0xFFFF;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first 30 bytes of a record, its locator pointing at them: the 56 bytes read from there
    // run on into the locator. The record's own signature and size are not checked.
    const std::string overlapping = std::string(8, 'a') +
                                    Zip64EndRecordBytes(0, 0, 5, 70000, 0, 0).substr(0, 30) +
                                    Zip64LocatorBytes(8) + EndRecordBytes(allOnes);
    // Each case gives a locator whose target cannot be read as a whole 56-byte record: beyond the
    // stream, negative as a signed offset, ending at 76 in a 72-byte stream, or in a 42-byte
    // stream.
    const Case cases[] = {
        {"offset past the end",
         std::string(64, 'c') + Zip64LocatorBytes(0xFFFFFFFFFFFF) + EndRecordBytes(allOnes)},
        {"offset with the top bit set",
         std::string(64, 'c') + Zip64LocatorBytes(0x8000000000000000) + EndRecordBytes(allOnes)},
        {"record runs into the end",
         std::string(30, 'c') + Zip64LocatorBytes(20) + EndRecordBytes(allOnes)},
        {"stream shorter than a record", Zip64LocatorBytes(0) + EndRecordBytes(allOnes)},
    };
    for (const Case& c : cases) {
        TEndCentral end;
        // An earlier archive's record must not survive either.
        ASSERT_TRUE(Find(end, Zip64Tail(std::string(64, 'c'), 80000, 1, allOnes)));
        ASSERT_TRUE(Find(end, c.bytes)) << c.name;
        EXPECT_FALSE(end.Zip64EndRecord) << c.name;
        EXPECT_EQ(end.ReadEntriesTotal(), 65535u) << c.name;
    }
    // In the overlapping stream the record spans 8 to 64 of 80 bytes, so the whole read lies
    // inside the stream and is accepted.
    TEndCentral end;
    ASSERT_TRUE(Find(end, overlapping));
    EXPECT_TRUE(end.Zip64EndRecord);
}

// The writers keep the classic field and add a Zip64 record once a value reaches all ones: 0xFFFE
// still fits, while 0xFFFF is itself the marker and so needs the Zip64 copy.
TEST(EndCentral, WritersMoveLargeValuesToTheZip64EndRecord) {
    TEndCentral end;
    end.WriteEntriesTotal(0xFFFE);
    EXPECT_EQ(end.EndRecord.EntriesTotal, 0xFFFE);
    EXPECT_FALSE(end.Zip64EndRecord);
    end.WriteEntriesTotal(0xFFFF);
    EXPECT_EQ(end.EndRecord.EntriesTotal, 0xFFFF);
    ASSERT_TRUE(end.Zip64EndRecord);
    EXPECT_EQ(end.Zip64EndRecord->EntriesTotal, 0xFFFFu);
    EXPECT_EQ(end.Zip64EndRecord->Signature, 0x06064B50u);
    EXPECT_EQ(end.Zip64EndRecord->RecordSize, 44u);
    EXPECT_EQ(end.Zip64EndRecord->VersionMadeBy, 45);
    EXPECT_EQ(end.Zip64EndRecord->VersionNeeded, 45);
    EXPECT_EQ(end.ReadEntriesTotal(), 0xFFFFu);
    // Once the Zip64 record exists, each later write updates it as well, even for a value as small
    // as 12.
    end.WriteEntriesTotal(12);
    EXPECT_EQ(end.EndRecord.EntriesTotal, 12);
    EXPECT_EQ(end.Zip64EndRecord->EntriesTotal, 12u) << "an existing record follows along";

    end.WriteCentralDirOffset(0xFFFFFFFE);
    EXPECT_EQ(end.EndRecord.CentralDirOffset, 0xFFFFFFFEu);
    end.WriteCentralDirOffset(0xFFFFFFFF);
    EXPECT_EQ(end.EndRecord.CentralDirOffset, 0xFFFFFFFFu);
    EXPECT_EQ(end.Zip64EndRecord->CentralDirOffset, 0xFFFFFFFFu);
    // 0x300000000 needs more than 32 bits and is kept in the Zip64 record behind an all-ones
    // classic field.
    end.WriteCentralDirOffset(0x300000000);
    EXPECT_EQ(end.ReadCentralDirOffset(), 0x300000000u);
    // Writing 5 puts 5 in the classic field and leaves the Zip64 copy stale; the reader returns 5
    // because the classic field is no longer all ones.
    end.WriteCentralDirOffset(5);
    EXPECT_EQ(end.ReadCentralDirOffset(), 5u);
    EXPECT_EQ(end.Zip64EndRecord->CentralDirOffset, 0x300000000u) << "left unchanged";

    end.WriteThisDiskNumber(3);
    EXPECT_EQ(end.ReadThisDiskNumber(), 3u);
    // 0x12345 needs more than 16 bits, so the classic disk field becomes 0xFFFF and the reader
    // returns the full value from the Zip64 record.
    end.WriteThisDiskNumber(0x12345);
    EXPECT_EQ(end.EndRecord.ThisDiskNumber, 0xFFFF);
    EXPECT_EQ(end.ReadThisDiskNumber(), 0x12345u);
}

// Both factory functions return freshly made records; the locator starts with one disk in total
// and zero offsets.
TEST(EndCentral, NewZip64ImagesHoldTheirDefaults) {
    const auto record = TEndCentral::NewZip64EndRecord();
    EXPECT_EQ(record->Signature, 0x06064B50u);
    EXPECT_EQ(record->RecordSize, 44u);
    EXPECT_EQ(record->EntriesTotal, 0u);
    const auto locator = TEndCentral::NewZip64Locator();
    EXPECT_EQ(locator->Signature, 0x07064B50u);
    EXPECT_EQ(locator->Zip64EndDisk, 0u);
    EXPECT_EQ(locator->Zip64EndOffset, 0u);
    EXPECT_EQ(locator->TotalDisks, 1u);
}

// ClearEndRecord has to reset the comment text, its length, the modified flag and the comment
// position along with the classic record.
TEST(EndCentral, ArchiveCommentAndClearing) {
    TEndCentral end;
    end.WriteArchiveComment("remark");
    EXPECT_EQ(end.ArchiveCommentLength, 6);
    EXPECT_TRUE(end.HasArchiveComment());
    end.CommentModified = true;
    end.CommentPosition = 99;
    end.EndRecord.EntriesTotal = 5;
    end.ClearEndRecord();
    EXPECT_EQ(end.ArchiveCommentLength, 0);
    EXPECT_TRUE(end.ArchiveComment.empty());
    EXPECT_FALSE(end.CommentModified);
    EXPECT_EQ(end.CommentPosition, 0u);
    EXPECT_EQ(end.EndRecord.EntriesTotal, 0);
}

// Assign takes the classic record, the comment length and the comment position, but not the
// modified flag or the Zip64 record.
TEST(EndCentral, AssignCopiesTheRecordAndALoadedComment) {
    TEndCentral source;
    source.EndRecord.EntriesTotal = 4;
    source.EndRecord.CentralDirOffset = 1000;
    source.ArchiveCommentLength = 3;
    source.CommentPosition = 77;
    source.CommentModified = true;
    source.EnsureZip64EndRecord();
    TEndCentral dest;
    dest.Assign(&source);
    EXPECT_EQ(dest.EndRecord.EntriesTotal, 4);
    EXPECT_EQ(dest.ArchiveCommentLength, 3) << "a comment not loaded yet keeps its length";
    EXPECT_EQ(dest.CommentPosition, 77u);
    EXPECT_FALSE(dest.CommentModified);
    EXPECT_FALSE(dest.Zip64EndRecord);
    // With comment text present, AssignTo copies the text and derives the length from it: "longer
    // text" gives 11, replacing the 3 that was set by hand.
    source.ArchiveComment = "longer text";
    TEndCentral mirrored;
    source.AssignTo(&mirrored);
    EXPECT_EQ(mirrored.ArchiveComment, "longer text");
    EXPECT_EQ(mirrored.ArchiveCommentLength, 11);
    EXPECT_EQ(mirrored.ReadCentralDirOffset(), 1000u);
    // Copying to or from an object of another class raises EConvertError in both directions.
    TZipHeaderInfo other;
    EXPECT_THROW(dest.Assign(&other), EConvertError);
    EXPECT_THROW(dest.AssignTo(&other), EConvertError);
}
