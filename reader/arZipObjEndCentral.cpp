// The end-of-central-directory data and its Zip64 locator and end record.
#include "reader/arZipObj.h"

#include "reader/arZipObjBytes.h"

// ---- stubs, being filled in ----
TEndCentral::TEndCentral() { ClearEndRecord(); }
TEndCentral::~TEndCentral() = default;
void TEndCentral::Assign(const TPersistent* Source) { TPersistent::Assign(Source); }
void TEndCentral::AssignTo(TPersistent* Dest) const { TPersistent::AssignTo(Dest); }
void TEndCentral::ClearEndRecord() {}
bool TEndCentral::FindEndOfCentral(TStream&) { return false; }
bool TEndCentral::HasArchiveComment() const { return ArchiveCommentLength != 0; }
void TEndCentral::WriteArchiveComment(const std::string&) {}
uint32_t TEndCentral::ReadThisDiskNumber() const { return EndRecord.ThisDiskNumber; }
void TEndCentral::WriteThisDiskNumber(uint32_t) {}
uint32_t TEndCentral::ReadCentralDirDisk() const { return EndRecord.CentralDirDisk; }
uint64_t TEndCentral::ReadEntriesTotal() const { return EndRecord.EntriesTotal; }
void TEndCentral::WriteEntriesTotal(int64_t) {}
uint64_t TEndCentral::ReadCentralDirOffset() const { return EndRecord.CentralDirOffset; }
void TEndCentral::WriteCentralDirOffset(int64_t) {}
std::unique_ptr<TZip64EndRecord> TEndCentral::NewZip64EndRecord() { return std::make_unique<TZip64EndRecord>(); }
std::unique_ptr<TZip64Locator> TEndCentral::NewZip64Locator() { return std::make_unique<TZip64Locator>(); }
TZip64EndRecord& TEndCentral::EnsureZip64EndRecord() {
    if (!Zip64EndRecord) Zip64EndRecord = NewZip64EndRecord();
    return *Zip64EndRecord;
}
TZip64Locator& TEndCentral::EnsureZip64Locator() {
    if (!Zip64LocatorRecord) Zip64LocatorRecord = NewZip64Locator();
    return *Zip64LocatorRecord;
}
