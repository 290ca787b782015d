// The catalogue entry on its own: defaults, names, 64-bit accessors, copying, extra blocks.
#include <gtest/gtest.h>

#include "reader/arZipObj.h"
#include "tests/support/ZipBytes.h"

using namespace std::string_literals;

namespace {

// Runs the extra-field walk over the bytes, on an entry whose fields were set by prepare.
void Parse(TZipHeaderInfo& entry, const std::string& extra) {
    // The whole string is passed as the extra field's length, so the walk may use every byte of it
    // and nothing beyond.
    auto stream = MemoryStreamOf(extra);
    entry.ParseExtraField(*stream, static_cast<uint16_t>(extra.size()));
}

}  // namespace

// A fresh entry starts with method 8, CRC all ones, internal attributes 1, external attributes
// 0x20 and none of the optional records; since no field is all ones, no Zip64 value counts as
// missing.
TEST(ZipHeaderInfo, NewEntryHoldsTheDefaults) {
    TZipHeaderInfo entry;
    EXPECT_EQ(entry.VersionMadeBy, 45);
    EXPECT_EQ(entry.VersionNeeded, 20);
    EXPECT_EQ(entry.GeneralPurposeFlag, 0);
    EXPECT_EQ(entry.CompressionMethod, 8);
    EXPECT_EQ(entry.LastModDateTime, 0u);
    EXPECT_EQ(entry.Crc32, 0xFFFFFFFFu);
    EXPECT_EQ(entry.CompressedSize, 0u);
    EXPECT_EQ(entry.UncompressedSize, 0u);
    EXPECT_EQ(entry.FileNameLength, 0);
    EXPECT_EQ(entry.CentralExtraLength, 0);
    EXPECT_EQ(entry.LocalExtraLength, 0);
    EXPECT_EQ(entry.FileCommentLength, 0);
    EXPECT_EQ(entry.DiskNumberStart, 0);
    EXPECT_EQ(entry.InternalAttributes, 1);
    EXPECT_EQ(entry.ExternalAttributes, 0x20u);
    EXPECT_EQ(entry.RelativeOffset, 0u);
    EXPECT_EQ(entry.CentralRecordOffset, 0);
    EXPECT_EQ(entry.ExtraFieldPosition, 0);
    EXPECT_FALSE(entry.Zip64Values);
    EXPECT_FALSE(entry.AesExtraRecord);
    EXPECT_FALSE(entry.UnicodePathRecord);
    EXPECT_EQ(entry.AesStrength, 0);
    EXPECT_EQ(entry.OEMConvert, oemNever);
    EXPECT_FALSE(entry.Matched);
    EXPECT_FALSE(entry.EntryOk);
    EXPECT_FALSE(entry.SelectedForUnzip);
    EXPECT_TRUE(entry.EntryName.empty());
    EXPECT_TRUE(entry.EntryDir.empty());
    EXPECT_FALSE(entry.MissingZip64Value());
}

// Each Ensure call creates its record on first use and returns a reference to the stored one; the
// AES record carries a data size of 7 and the vendor id "AE", and the Unicode path record carries
// version 1.
TEST(ZipHeaderInfo, RecordsCreatedOnFirstUseHoldTheirDefaults) {
    TZipHeaderInfo entry;
    const TZip64ExtraInfo& zip64 = entry.EnsureZip64Values();
    EXPECT_EQ(zip64.HeaderId, 1);
    EXPECT_EQ(zip64.DataSize, 0);
    EXPECT_EQ(zip64.UncompressedSize, 0u);
    EXPECT_EQ(zip64.Supplied, 0);
    const TAesExtraField& aes = entry.EnsureAesExtra();
    EXPECT_EQ(aes.HeaderId, 0x9901);
    EXPECT_EQ(aes.DataSize, 7);
    EXPECT_EQ(aes.VendorVersion, 1);
    EXPECT_EQ(aes.VendorId[0], 'A');
    EXPECT_EQ(aes.VendorId[1], 'E');
    EXPECT_EQ(aes.Strength, 0);
    EXPECT_EQ(aes.ActualMethod, 0);
    const TUnicodePathExtraField& path = entry.EnsureUnicodePathExtra();
    EXPECT_EQ(path.HeaderId, 0x7075);
    EXPECT_EQ(path.DataSize, 0);
    EXPECT_EQ(path.PathVersion, 1);
    EXPECT_EQ(path.NameCrc32, 0u);
    // A second call hands back the same record.
    EXPECT_EQ(&entry.EnsureAesExtra(), &aes);
}

TEST(ZipHeaderInfo, WriteEntryDirAndNameKeepTheLengthInStep) {
    struct Case {
        const char* dir;
        const char* stored;
    };
    // A directory gets a trailing backslash unless it has one or is empty, and FileNameLength is
    // the stored directory plus the name: "x\\y" becomes "x\\y\\", 4 + 5 = 9.
    for (const Case& c :
         {Case{"a", "a\\"}, Case{"a\\", "a\\"}, Case{"", ""}, Case{"x\\y", "x\\y\\"}}) {
        TZipHeaderInfo entry;
        entry.WriteEntryDir("old\\");
        entry.WriteEntryName("n.txt");
        entry.WriteEntryDir(c.dir);
        EXPECT_EQ(entry.EntryDir, c.stored) << c.dir;
        EXPECT_EQ(entry.FileNameLength, std::string(c.stored).size() + 5) << c.dir;
    }
    // WriteEntryName recomputes the length only when the name changes, so a length set by hand
    // survives a write of the same name but not of "Name", which differs in case.
    TZipHeaderInfo entry;
    entry.WriteEntryName("name");
    entry.FileNameLength = 77;  // as read from a header
    entry.WriteEntryName("name");
    EXPECT_EQ(entry.FileNameLength, 77) << "an unchanged name leaves the length alone";
    entry.WriteEntryName("Name");
    EXPECT_EQ(entry.FileNameLength, 4) << "the comparison is case-sensitive";
}

// The comment text and its length are written together; HasFileComment turns true afterwards.
TEST(ZipHeaderInfo, WriteFileCommentStoresTextAndLength) {
    TZipHeaderInfo entry;
    EXPECT_FALSE(entry.HasFileComment());
    entry.WriteFileComment("hello");
    EXPECT_EQ(entry.EntryComment, "hello");
    EXPECT_EQ(entry.FileCommentLength, 5);
    EXPECT_TRUE(entry.HasFileComment());
}

TEST(ZipHeaderInfo, SizeAndOffsetWritersMoveLargeValuesToZip64) {
    using Writer = void (TZipHeaderInfo::*)(int64_t);
    using Reader = int64_t (TZipHeaderInfo::*)() const;
    struct Field {
        const char* name;
        Writer write;
        Reader read;
        uint32_t TZipHeaderInfo::*field;
    };
    // Member pointers let the one loop check the three 32-bit fields that share the all-ones rule.
    const Field fields[] = {
        {"compressed", &TZipHeaderInfo::WriteCompressedSize, &TZipHeaderInfo::ReadCompressedSize,
         &TZipHeaderInfo::CompressedSize},
        {"uncompressed", &TZipHeaderInfo::WriteUncompressedSize,
         &TZipHeaderInfo::ReadUncompressedSize, &TZipHeaderInfo::UncompressedSize},
        {"offset", &TZipHeaderInfo::WriteRelativeOffset, &TZipHeaderInfo::ReadRelativeOffset,
         &TZipHeaderInfo::RelativeOffset},
    };
    for (const Field& f : fields) {
        TZipHeaderInfo entry;
        (entry.*f.write)(0xFFFFFFFE);
        EXPECT_EQ(entry.*f.field, 0xFFFFFFFEu) << f.name;
        EXPECT_FALSE(entry.Zip64Values) << f.name;
        (entry.*f.write)(0xFFFFFFFF);
        EXPECT_EQ(entry.*f.field, 0xFFFFFFFFu) << f.name;
        ASSERT_TRUE(entry.Zip64Values) << f.name;
        EXPECT_EQ((entry.*f.read)(), 0xFFFFFFFF) << f.name;
        (entry.*f.write)(0x123456789A);
        EXPECT_EQ((entry.*f.read)(), 0x123456789A) << f.name;
        // Lowered below the limit again, the field holds the value itself.
        (entry.*f.write)(1000);
        EXPECT_EQ(entry.*f.field, 1000u) << f.name;
        EXPECT_EQ((entry.*f.read)(), 1000) << f.name;
        EXPECT_FALSE(entry.MissingZip64Value()) << f.name;
    }
}

// UncompressedSize is set first so the check can show that writing the disk leaves other fields in
// their classic form.
TEST(ZipHeaderInfo, DiskStartWriterUsesZip64OnlyForAllOnes) {
    TZipHeaderInfo entry;
    entry.UncompressedSize = 1234;
    // Only all ones moves the disk to the Zip64 record: the 16-bit field shows 0xFFFF and the
    // reader returns 0xFFFFFFFF.
    entry.WriteDiskStart(0xFFFFFFFF);
    EXPECT_EQ(entry.DiskNumberStart, 0xFFFF);
    EXPECT_EQ(entry.ReadDiskStart(), 0xFFFFFFFFu);
    EXPECT_EQ(entry.UncompressedSize, 1234u);
    EXPECT_EQ(entry.ReadUncompressedSize(), 1234);
    // 0x10005 is not all ones, so the field takes its low 16 bits, 5, and the reader returns 5.
    entry.WriteDiskStart(0x10005);
    EXPECT_EQ(entry.DiskNumberStart, 5);
    EXPECT_EQ(entry.ReadDiskStart(), 5u);
}

// Bit 0 of the flags means encrypted and bit 3 a data descriptor; method 99 counts as encrypted
// whatever the flags say.
TEST(ZipHeaderInfo, QueriesFollowFlagsAndMethod) {
    TZipHeaderInfo entry;
    entry.CompressionMethod = 8;
    EXPECT_FALSE(entry.IsEncrypted());
    EXPECT_FALSE(entry.HasDataDescriptor());
    entry.GeneralPurposeFlag = 0x0001;
    EXPECT_TRUE(entry.IsEncrypted());
    entry.GeneralPurposeFlag = 0x0008;
    EXPECT_FALSE(entry.IsEncrypted());
    EXPECT_TRUE(entry.HasDataDescriptor());
    entry.CompressionMethod = 99;
    EXPECT_TRUE(entry.IsEncrypted());
    EXPECT_EQ(entry.RealCompressionMethod(), 99) << "no AES record: the method as it stands";
    // With method 99 and an AES record, the real method comes from the record's ActualMethod.
    entry.EnsureAesExtra().ActualMethod = 8;
    EXPECT_EQ(entry.RealCompressionMethod(), 8);
    // With method 0 the record's 8 is ignored: the record is consulted only when the stored method
    // is 99.
    entry.CompressionMethod = 0;
    EXPECT_EQ(entry.RealCompressionMethod(), 0);
}

// ---- copying ---------------------------------------------------------------------------------

namespace {

// Every field gets a distinct value, including those Assign must leave alone; the compressed size
// and the disk are all ones in the header and backed by Zip64 values 0x100000000 and 3.
void FillSource(TZipHeaderInfo& s) {
    s.VersionMadeBy = 0x031E;
    s.VersionNeeded = 45;
    s.GeneralPurposeFlag = 0x0809;
    s.CompressionMethod = 6;
    s.LastModDateTime = 0x5A21BF7D;
    s.Crc32 = 0xCAFEBABE;
    s.CompressedSize = 0xFFFFFFFF;
    s.UncompressedSize = 77;
    s.CentralExtraLength = 40;
    s.LocalExtraLength = 12;
    s.InternalAttributes = 3;
    s.ExternalAttributes = 0x81A40000;
    s.RelativeOffset = 500;
    s.CentralRecordOffset = 9000;
    s.WriteEntryDir("dir\\sub");
    s.WriteEntryName("f.bin");
    s.WriteFileComment("note");
    s.AesStrength = 3;
    s.EnsureAesExtra().Strength = 3;
    s.AesExtraRecord->ActualMethod = 8;
    TZip64ExtraInfo& z = s.EnsureZip64Values();
    z.CompressedSize = 0x100000000;
    z.DiskNumberStart = 3;
    z.Supplied = z64Compressed | z64Disk;
    s.DiskNumberStart = 0xFFFF;
    s.Matched = true;
    s.EntryOk = true;
    s.SelectedForUnzip = true;
    s.OEMConvert = oemFlexible;
    s.ExtraFieldPosition = 4242;
    s.SavedCentralExtraLength = 40;
    s.Zip64ExtraBlockLength = 12;
    s.EnsureUnicodePathExtra().NameCrc32 = 1;
}

}  // namespace

TEST(ZipHeaderInfo, AssignCopiesEntryValuesAndLeavesTheRest) {
    TZipHeaderInfo source;
    FillSource(source);
    TZipHeaderInfo dest;
    dest.Assign(&source);
    EXPECT_EQ(dest.VersionMadeBy, 0x031E);
    EXPECT_EQ(dest.VersionNeeded, 45);
    EXPECT_EQ(dest.GeneralPurposeFlag, 0x0809);
    EXPECT_EQ(dest.CompressionMethod, 6);
    EXPECT_EQ(dest.LastModDateTime, 0x5A21BF7Du);
    EXPECT_EQ(dest.Crc32, 0xCAFEBABEu);
    EXPECT_EQ(dest.CompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(dest.ReadCompressedSize(), 0x100000000);
    EXPECT_EQ(dest.UncompressedSize, 77u);
    EXPECT_EQ(dest.FileNameLength, source.FileNameLength);
    EXPECT_EQ(dest.CentralExtraLength, 40);
    EXPECT_EQ(dest.LocalExtraLength, 12);
    EXPECT_EQ(dest.FileCommentLength, 4);
    // Assign takes the disk through ReadDiskStart, which resolves the 0xFFFF marker to the Zip64
    // value 3, and stores that in the 16-bit field.
    EXPECT_EQ(dest.DiskNumberStart, 3) << "the disk passes through ReadDiskStart";
    EXPECT_EQ(dest.InternalAttributes, 3);
    EXPECT_EQ(dest.ExternalAttributes, 0x81A40000u);
    EXPECT_EQ(dest.RelativeOffset, 500u);
    EXPECT_EQ(dest.CentralRecordOffset, 9000);
    EXPECT_EQ(dest.EntryDir, "dir\\sub\\");
    EXPECT_EQ(dest.EntryName, "f.bin");
    EXPECT_EQ(dest.EntryComment, "note");
    EXPECT_EQ(dest.AesStrength, 3);
    ASSERT_TRUE(dest.AesExtraRecord);
    EXPECT_EQ(dest.AesExtraRecord->ActualMethod, 8);
    ASSERT_TRUE(dest.Zip64Values);
    EXPECT_EQ(dest.Zip64Values->DiskNumberStart, 3u);
    EXPECT_TRUE(dest.Matched);
    EXPECT_TRUE(dest.EntryOk);
    EXPECT_TRUE(dest.SelectedForUnzip);
    // Not copied:
    EXPECT_EQ(dest.OEMConvert, oemNever);
    EXPECT_EQ(dest.ExtraFieldPosition, 0);
    EXPECT_EQ(dest.SavedCentralExtraLength, 0);
    EXPECT_EQ(dest.Zip64ExtraBlockLength, 0);
    EXPECT_FALSE(dest.UnicodePathRecord);
}

// Where the source has no AES record or no comment text, the destination keeps its own, but the
// comment length is still taken from the source: 3.
TEST(ZipHeaderInfo, AssignKeepsWhatTheSourceLacks) {
    TZipHeaderInfo dest;
    dest.EnsureAesExtra().ActualMethod = 6;
    dest.WriteFileComment("kept");
    TZipHeaderInfo source;
    source.FileCommentLength = 3;  // a comment not loaded yet
    dest.Assign(&source);
    ASSERT_TRUE(dest.AesExtraRecord);
    EXPECT_EQ(dest.AesExtraRecord->ActualMethod, 6);
    EXPECT_EQ(dest.EntryComment, "kept");
    EXPECT_EQ(dest.FileCommentLength, 3);
}

// The reader's current entry receives every catalogue entry in turn: an all-ones field of a
// later entry must not read the Zip64 value that an earlier entry left behind.
TEST(ZipHeaderInfo, AssignDoesNotLendAnEarlierEntrysZip64Values) {
    // The first Assign leaves Zip64 values for the offset and the compressed size in `current`.
    TZipHeaderInfo current;
    TZipHeaderInfo big;
    big.WriteRelativeOffset(0x180000000);
    big.WriteCompressedSize(0x200000000);
    current.Assign(&big);
    EXPECT_EQ(current.ReadRelativeOffset(), 0x180000000);

    TZipHeaderInfo broken;  // all ones, but no Zip64 value came with it
    broken.RelativeOffset = 0xFFFFFFFF;
    broken.CompressedSize = 0xFFFFFFFF;
    ASSERT_TRUE(broken.MissingZip64Value());
    // `broken` has all-ones fields and no Zip64 record, so after the copy the reads return all
    // ones rather than 0x180000000, and the entry reports the value as missing.
    current.Assign(&broken);
    EXPECT_EQ(current.ReadRelativeOffset(), 0xFFFFFFFF);
    EXPECT_EQ(current.ReadCompressedSize(), 0xFFFFFFFF);
    EXPECT_TRUE(current.MissingZip64Value());
}

// AssignTo writes through the destination's writers, so a Zip64 disk of 0xFFFFFFFF becomes 0xFFFF
// in the field with the full value read back from a new Zip64 record.
TEST(ZipHeaderInfo, AssignToGoesThroughTheAccessors) {
    TZipHeaderInfo source;
    FillSource(source);
    source.Zip64Values->DiskNumberStart = 0xFFFFFFFF;
    TZipHeaderInfo dest;
    source.AssignTo(&dest);
    EXPECT_EQ(dest.CompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(dest.ReadCompressedSize(), 0x100000000);
    EXPECT_EQ(dest.DiskNumberStart, 0xFFFF);
    EXPECT_EQ(dest.ReadDiskStart(), 0xFFFFFFFFu);
    EXPECT_EQ(dest.EntryComment, "note");
    EXPECT_EQ(dest.FileCommentLength, 4);
    EXPECT_EQ(dest.EntryName, "f.bin");
    EXPECT_EQ(dest.AesStrength, 3);
}

// Assign and AssignTo both refuse a TEndCentral with EConvertError.
TEST(ZipHeaderInfo, CopyingWithAnotherClassRaisesConversionError) {
    TZipHeaderInfo entry;
    TEndCentral other;
    EXPECT_THROW(entry.Assign(&other), EConvertError);
    EXPECT_THROW(entry.AssignTo(&other), EConvertError);
}

// ---- extra field walk ------------------------------------------------------------------------

TEST(ZipHeaderInfo, Zip64BlockSuppliesOnlyTheAllOnesFieldsInOrder) {
    struct Case {
        const char* name;
        bool uncompressed, compressed, offset, disk;
        int64_t wantUncompressed, wantCompressed, wantOffset;
        uint32_t wantDisk;
    };
    // The block holds 8-byte values 0x1111.., 0x2222.., 0x3333.. and a 4-byte 0x44.
    const std::string data = LE64(0x111111111) + LE64(0x222222222) + LE64(0x333333333) + LE32(0x44);
    // Values come in the fixed order uncompressed, compressed, offset, disk, and only for classic
    // fields that are all ones; for "size and offset" the first 8 bytes go to the size and the
    // next 8 to the offset, while "disk alone" reads the first 4 bytes, 0x11111111.
    const Case cases[] = {
        {"offset alone", false, false, true, false, 5, 6, 0x111111111, 0},
        {"size and offset", true, false, true, false, 0x111111111, 6, 0x222222222, 0},
        {"all four", true, true, true, true, 0x111111111, 0x222222222, 0x333333333, 0x44},
        {"disk alone", false, false, false, true, 5, 6, 7, 0x11111111},
        {"compressed alone", false, true, false, false, 5, 0x111111111, 7, 0},
    };
    for (const Case& c : cases) {
        TZipHeaderInfo entry;
        entry.UncompressedSize = c.uncompressed ? 0xFFFFFFFF : 5;
        entry.CompressedSize = c.compressed ? 0xFFFFFFFF : 6;
        entry.RelativeOffset = c.offset ? 0xFFFFFFFF : 7;
        entry.DiskNumberStart = c.disk ? 0xFFFF : 0;
        Parse(entry, ExtraBlock(0x0001, data));
        EXPECT_EQ(entry.ReadUncompressedSize(), c.wantUncompressed) << c.name;
        EXPECT_EQ(entry.ReadCompressedSize(), c.wantCompressed) << c.name;
        EXPECT_EQ(entry.ReadRelativeOffset(), c.wantOffset) << c.name;
        EXPECT_EQ(entry.ReadDiskStart(), c.wantDisk) << c.name;
        // 32 is the 4-byte block header plus the 28 data bytes, whichever values were used.
        EXPECT_EQ(entry.Zip64ExtraBlockLength, 32) << c.name;
        EXPECT_FALSE(entry.MissingZip64Value()) << c.name;
    }
}

// A block too short for one of its values: that value and every later one stay missing, so no
// later value is read from the bytes where the missing one should be.
TEST(ZipHeaderInfo, Zip64BlockTooShortForAValueTakesNothingAfterIt) {
    struct Case {
        const char* name;
        bool uncompressed, compressed, offset;
        std::string data;
        bool haveUncompressed;
        int64_t wantUncompressed;
    };
    // Each block cannot hold the first value it needs: 4 bytes where the size needs 8, 4 left
    // after the size where the compressed size needs 8, and 6 where the offset needs 8.
    const Case cases[] = {
        {"size cut, disk would fit", true, false, false, LE32(0x44), false, 0},
        {"compressed size cut after the size", true, true, false, LE64(0x111111111) + LE32(0x44), true, 0x111111111},
        {"offset cut, disk would fit", false, false, true, LE32(0x44) + LE16(0), false, 0},
    };
    for (const Case& c : cases) {
        TZipHeaderInfo entry;
        entry.UncompressedSize = c.uncompressed ? 0xFFFFFFFF : 5;
        entry.CompressedSize = c.compressed ? 0xFFFFFFFF : 6;
        entry.RelativeOffset = c.offset ? 0xFFFFFFFF : 7;
        entry.DiskNumberStart = 0xFFFF;
        Parse(entry, ExtraBlock(0x0001, c.data));
        // The disk's 4 bytes would fit in each case, yet it stays 0xFFFF because an earlier value
        // already ran short.
        EXPECT_EQ(entry.ReadDiskStart(), 0xFFFFu) << c.name;
        EXPECT_TRUE(entry.MissingZip64Value()) << c.name;
        if (c.haveUncompressed) {
            EXPECT_EQ(entry.ReadUncompressedSize(), c.wantUncompressed) << c.name;
        }
        if (c.compressed) {
            EXPECT_EQ(entry.ReadCompressedSize(), 0xFFFFFFFF) << c.name;
        }
        if (c.offset) {
            EXPECT_EQ(entry.ReadRelativeOffset(), 0xFFFFFFFF) << c.name;
        }
    }
}

// No classic field is all ones, so no record is created, though the block length, 4 + 16 = 20, is
// still recorded.
TEST(ZipHeaderInfo, NoAllOnesFieldCreatesNoZip64Record) {
    TZipHeaderInfo entry;
    Parse(entry, ExtraBlock(0x0001, LE64(1) + LE64(2)));
    EXPECT_FALSE(entry.Zip64Values);
    EXPECT_EQ(entry.Zip64ExtraBlockLength, 20);
}

TEST(ZipHeaderInfo, BlocksAfterUnknownOrOversizedOnesAreStillFound) {
    TZipHeaderInfo entry;
    entry.RelativeOffset = 0xFFFFFFFF;
    // Unknown block, then a Zip64 block longer than its one value needs, then AES.
    Parse(entry, ExtraBlock(0x000A, std::string(32, 'x')) +
                     ExtraBlock(0x0001, LE64(0x500000000) + LE64(0xDEAD)) + AesBlock(2, 8));
    EXPECT_EQ(entry.ReadRelativeOffset(), 0x500000000);
    ASSERT_TRUE(entry.AesExtraRecord);
    EXPECT_EQ(entry.AesExtraRecord->Strength, 2);
    EXPECT_EQ(entry.AesExtraRecord->ActualMethod, 8);
    EXPECT_EQ(entry.AesExtraRecord->VendorVersion, 2);
}

// The Unicode path "a/b.txt" replaces the stored name; the slash becomes a backslash before the
// split into "a\\" and "b.txt", 7 characters in all.
TEST(ZipHeaderInfo, UnicodePathBlockReplacesTheName) {
    TZipHeaderInfo entry;
    entry.WriteEntryName("stored.txt");
    Parse(entry, UnicodePathBlock("a/b.txt", "stored.txt"));
    EXPECT_EQ(entry.EntryDir, "a\\");
    EXPECT_EQ(entry.EntryName, "b.txt");
    EXPECT_EQ(entry.FileNameLength, 7);
    ASSERT_TRUE(entry.UnicodePathRecord);
    // DataSize 12 is 5 bytes of version and CRC plus the 7-byte name.
    EXPECT_EQ(entry.UnicodePathRecord->DataSize, 12);
    EXPECT_EQ(entry.UnicodePathRecord->PathVersion, 1);
    EXPECT_EQ(entry.UnicodePathRecord->NameCrc32, Crc32Of("stored.txt"));
}

// An empty Unicode name clears the directory, the name and the length rather than leaving the
// stored name.
TEST(ZipHeaderInfo, UnicodePathWithAnEmptyNameEmptiesTheName) {
    TZipHeaderInfo entry;
    entry.WriteEntryDir("d");
    entry.WriteEntryName("stored.txt");
    Parse(entry, UnicodePathBlock("", "d/stored.txt"));
    EXPECT_EQ(entry.EntryName, "");
    EXPECT_EQ(entry.EntryDir, "");
    EXPECT_EQ(entry.FileNameLength, 0);
}

// A Unicode name that does not decode, or that a NUL would cut short, names nothing: the stored
// name stands, and the block's values are still taken.
TEST(ZipHeaderInfo, UnicodePathThatNamesNothingLeavesTheStoredName) {
    using namespace std::string_literals;
    // Two strings are not valid UTF-8 and two hold a NUL byte; in each case the stored
    // "d\\stored.txt" remains, 12 characters, while the record still takes the block's CRC and
    // size.
    for (const std::string& utf8 : {"\xE9t\xE9.txt"s, "a/\xC3"s, "victim\0/x.txt"s, "\0"s}) {
        TZipHeaderInfo entry;
        entry.WriteEntryDir("d");
        entry.WriteEntryName("stored.txt");
        Parse(entry, UnicodePathBlock(utf8, "d/stored.txt"));
        EXPECT_EQ(entry.EntryName, "stored.txt");
        EXPECT_EQ(entry.EntryDir, "d\\");
        EXPECT_EQ(entry.FileNameLength, 12);
        ASSERT_TRUE(entry.UnicodePathRecord);
        EXPECT_EQ(entry.UnicodePathRecord->NameCrc32, Crc32Of("d/stored.txt"));
        EXPECT_EQ(entry.UnicodePathRecord->DataSize, 5 + utf8.size());
    }
}

TEST(ZipHeaderInfo, ExtraFieldShortOfItsLengthReadsAsZeros) {
    TZipHeaderInfo entry;
    entry.UncompressedSize = 0xFFFFFFFF;
    // The length says 4 + 8 bytes, the stream holds the header and 3 bytes of the value.
    const std::string bytes = ExtraBlock(0x0001, "\x01\x02\x03", 8);
    auto stream = MemoryStreamOf(bytes);
    entry.ParseExtraField(*stream, 12);
    // The 3 bytes present give 0x030201 with the missing bytes taken as zero, and the stream stops
    // at its own end.
    EXPECT_EQ(entry.ReadUncompressedSize(), 0x030201);
    EXPECT_EQ(stream->Position(), static_cast<int64_t>(bytes.size()));
}

// Blocks made by anyone: none may make the walk read outside the extra field, and none may
// leave a made-up value behind.
TEST(ZipHeaderInfo, HostileBlocksAreContained) {
    struct Case {
        const char* name;
        std::string extra;
        bool wantZip64Record;
        bool wantAesRecord;
        bool wantUnicodeRecord;
    };
    // In these cases the field length is the real byte count, so a block whose declared size runs
    // past it is dropped whole rather than padded with zeros.
    const Case cases[] = {
        {"block header cut off", LE16(0x0001) + "\x08", false, false, false},
        {"Zip64 data runs past the field", ExtraBlock(0x0001, LE32(7), 16), false, false, false},
        {"AES data runs past the field",
         ExtraBlock(0x9901,
                    "\x02\x00"
                    "AE\x03"s,
                    7),
         false, false, false},
        {"AES DataSize below 7",
         ExtraBlock(0x9901,
                    "\x02\x00"
                    "AE\x03\x08"s),
         false, false, false},
        {"Unicode path DataSize below 5", ExtraBlock(0x7075, std::string("\x01\x00\x00\x00", 4)),
         false, false, false},
        {"Unicode path runs past the field",
         ExtraBlock(0x7075,
                    "\x01\x00\x00\x00\x00"
                    "ab"s,
                    40),
         false, false, false},
        {"Zip64 block shorter than its values", ExtraBlock(0x0001, LE64(0x700000000) + LE32(1)),
         true, false, false},
        {"known block after a cut-off one", AesBlock(1, 8) + ExtraBlock(0x000A, "abc", 200), false,
         true, false},
    };
    // Both sizes are all ones in every case and no case supplies a compressed size, so it must
    // stay missing.
    for (const Case& c : cases) {
        TZipHeaderInfo entry;
        entry.WriteEntryName("keep.txt");
        entry.UncompressedSize = 0xFFFFFFFF;
        entry.CompressedSize = 0xFFFFFFFF;
        Parse(entry, c.extra);
        EXPECT_EQ(static_cast<bool>(entry.Zip64Values), c.wantZip64Record) << c.name;
        EXPECT_EQ(static_cast<bool>(entry.AesExtraRecord), c.wantAesRecord) << c.name;
        EXPECT_EQ(static_cast<bool>(entry.UnicodePathRecord), c.wantUnicodeRecord) << c.name;
        EXPECT_EQ(entry.EntryName, "keep.txt") << c.name;
        // The compressed size never came: it reads as all ones and the entry says so.
        EXPECT_EQ(entry.ReadCompressedSize(), 0xFFFFFFFF) << c.name;
        EXPECT_TRUE(entry.MissingZip64Value()) << c.name;
    }
}

// 12 data bytes: the first 8 give the uncompressed size, and the 4 left cannot hold the compressed
// size, so it and the offset stay all ones; the block length is 4 + 12 = 16.
TEST(ZipHeaderInfo, ShortZip64BlockTakesTheValuesThatFit) {
    TZipHeaderInfo entry;
    entry.UncompressedSize = 0xFFFFFFFF;
    entry.CompressedSize = 0xFFFFFFFF;
    entry.RelativeOffset = 0xFFFFFFFF;
    Parse(entry, ExtraBlock(0x0001, LE64(0x700000000) + LE32(9)));
    EXPECT_EQ(entry.ReadUncompressedSize(), 0x700000000);
    EXPECT_EQ(entry.ReadCompressedSize(), 0xFFFFFFFF);
    EXPECT_EQ(entry.ReadRelativeOffset(), 0xFFFFFFFF);
    EXPECT_EQ(entry.Zip64ExtraBlockLength, 16);
    EXPECT_TRUE(entry.MissingZip64Value());
}

TEST(ZipHeaderInfo, AllOnesWithoutAnyZip64BlockIsMissing) {
    struct Case {
        const char* name;
        void (*set)(TZipHeaderInfo&);
    };
    // Each case sets one classic field to all ones and supplies only an unknown block, so that
    // field reads back raw and the entry reports it as missing.
    const Case cases[] = {
        {"uncompressed", [](TZipHeaderInfo& e) { e.UncompressedSize = 0xFFFFFFFF; }},
        {"compressed", [](TZipHeaderInfo& e) { e.CompressedSize = 0xFFFFFFFF; }},
        {"offset", [](TZipHeaderInfo& e) { e.RelativeOffset = 0xFFFFFFFF; }},
        {"disk", [](TZipHeaderInfo& e) { e.DiskNumberStart = 0xFFFF; }},
    };
    for (const Case& c : cases) {
        TZipHeaderInfo entry;
        c.set(entry);
        Parse(entry, ExtraBlock(0x000A, "abcd"));
        EXPECT_TRUE(entry.MissingZip64Value()) << c.name;
        EXPECT_EQ(entry.ReadUncompressedSize(), static_cast<int64_t>(entry.UncompressedSize))
            << c.name;
        EXPECT_EQ(entry.ReadCompressedSize(), static_cast<int64_t>(entry.CompressedSize)) << c.name;
        EXPECT_EQ(entry.ReadRelativeOffset(), static_cast<int64_t>(entry.RelativeOffset)) << c.name;
        EXPECT_EQ(entry.ReadDiskStart(), entry.DiskNumberStart) << c.name;
    }
}

// A Zip64 value of 2^63 or more (negative as a signed number) sizes or locates nothing: its
// field reads as all ones and counts as missing, and so does a negative value written to the
// entry (an offset moved before the start), rather than its low 32 bits. The values below stand.
TEST(ZipHeaderInfo, Zip64ValuesBeyondTheSignedRangeAreNone) {
    using Reader = int64_t (TZipHeaderInfo::*)() const;
    using Writer = void (TZipHeaderInfo::*)(int64_t);
    struct Field {
        const char* name;
        uint32_t TZipHeaderInfo::*field;
        Reader read;
        Writer write;
    };
    const Field fields[] = {
        {"uncompressed", &TZipHeaderInfo::UncompressedSize, &TZipHeaderInfo::ReadUncompressedSize,
         &TZipHeaderInfo::WriteUncompressedSize},
        {"compressed", &TZipHeaderInfo::CompressedSize, &TZipHeaderInfo::ReadCompressedSize,
         &TZipHeaderInfo::WriteCompressedSize},
        {"offset", &TZipHeaderInfo::RelativeOffset, &TZipHeaderInfo::ReadRelativeOffset,
         &TZipHeaderInfo::WriteRelativeOffset},
    };
    struct Value {
        uint64_t raw;
        bool usable;
    };
    // Values with the top bit set are negative as signed 64-bit numbers and must read as all ones;
    // 0x7FFFFFFFFFFFFFFF and smaller stand as given.
    const Value values[] = {
        {0x8000000000000000, false}, {0x8000000000000010, false}, {0x9D00000000000010, false},
        {0xFF00000000000010, false}, {0xFFFFFFFFFFFFFFFF, false}, {0x7FFFFFFFFFFFFFFF, true},
        {0x7F00000000000010, true},  {0x100000000, true},
    };
    for (const Field& f : fields) {
        for (const Value& v : values) {
            SCOPED_TRACE(std::string(f.name) + " " + std::to_string(v.raw));
            TZipHeaderInfo parsed;
            // Setting the classic field to all ones makes the first 8 bytes of the Zip64 block
            // belong to this field alone.
            parsed.*f.field = 0xFFFFFFFF;
            Parse(parsed, ExtraBlock(0x0001, LE64(v.raw)));
            EXPECT_EQ((parsed.*f.read)(), v.usable ? static_cast<int64_t>(v.raw) : 0xFFFFFFFF);
            EXPECT_EQ(parsed.MissingZip64Value(), !v.usable);
            TZipHeaderInfo written;
            (written.*f.write)(static_cast<int64_t>(v.raw));
            EXPECT_EQ((written.*f.read)(), v.usable ? static_cast<int64_t>(v.raw) : 0xFFFFFFFF);
            EXPECT_EQ(written.MissingZip64Value(), !v.usable);
            // A copy is no more usable than its source.
            TZipHeaderInfo copy;
            // Assign and AssignTo are each checked, since a copy must report the value as missing
            // when its source does.
            copy.Assign(&written);
            EXPECT_EQ(copy.MissingZip64Value(), !v.usable);
            TZipHeaderInfo through;
            written.AssignTo(&through);
            EXPECT_EQ(through.MissingZip64Value(), !v.usable);
        }
    }
}

// Both loaders start from the same reset of what belongs to one load: nothing of an earlier
// load stays behind in an entry that is loaded again, whichever loader runs.
TEST(ZipHeaderInfo, LoadingAHeaderClearsWhatAnEarlierLoadLeft) {
    struct Loader {
        const char* name;
        void (*load)(TZipHeaderInfo&);
    };
    // Both loaders get a default header and the name "dir\\new.txt", so whatever the entry held
    // from before has to come from the reset they share.
    const Loader loaders[] = {
        {"central", [](TZipHeaderInfo& e) { e.LoadFromCentralRecord(TCentralFileHeader{}, "dir\\new.txt"); }},
        {"local", [](TZipHeaderInfo& e) { e.LoadFromLocalRecord(TLocalFileHeader{}, "dir\\new.txt"); }},
    };
    for (const Loader& l : loaders) {
        SCOPED_TRACE(l.name);
        TZipHeaderInfo entry;
        entry.SizesUnknown = true;
        entry.UnusableName = true;
        entry.Matched = true;
        entry.SelectedForUnzip = true;
        entry.EntryComment = "old comment";
        entry.CentralRecordOffset = 1234;
        l.load(entry);
        EXPECT_FALSE(entry.SizesUnknown);
        EXPECT_FALSE(entry.UnusableName);
        EXPECT_FALSE(entry.Matched);
        EXPECT_FALSE(entry.SelectedForUnzip);
        EXPECT_EQ(entry.EntryComment, "");
        EXPECT_EQ(entry.CentralRecordOffset, 0);
        // The name is split into directory and file part, so only their concatenation is compared.
        EXPECT_EQ(entry.EntryDir + entry.EntryName, "dir\\new.txt");
    }
}
