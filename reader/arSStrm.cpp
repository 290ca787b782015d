#include "reader/arSStrm.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "reader/arSHuge.h"
#include "reader/arZcnst.h"

namespace {

int32_t CheckedBufferSize(int32_t size) {
    // A buffer without room would make Write spin without progress.
    if (size <= 0) throw EStreamError(Format("Invalid stream buffer size (%d)", size));
    return size;
}

}  // namespace

// ---- TS_BufferStream ---------------------------------------------------------------------

TS_BufferStream::TS_BufferStream(TStream* AInnerStream, int32_t ABufferSize)
    : FInnerStream(AInnerStream), FBufferSize(CheckedBufferSize(ABufferSize)) {
    FBuffer = WithOutOfMemory([&] { return std::make_unique_for_overwrite<uint8_t[]>(FBufferSize); });
    FBufferEnd = FBuffer.get() + FBufferSize;
}

TS_BufferStream::~TS_BufferStream() {
    // Nothing may leave a destructor: a failed flush or sync goes unreported.
    try {
        if (FBufferState == bfWriting) FlushWriteBuffer();
        if (FlushOnDestroy && FWritten) {
            if (auto* handleStream = dynamic_cast<THandleStream*>(FInnerStream))
                FileFlush(handleStream->Handle());
        }
    } catch (...) {
    }
}

int64_t TS_BufferStream::InnerPosition() {
    if (!FInnerPositionKnown) {
        FInnerPosition = FInnerStream->Position();
        FInnerPositionKnown = true;
    }
    return FInnerPosition;
}

int64_t TS_BufferStream::InnerSize() {
    if (!FInnerSizeKnown) {
        FInnerSize = FInnerStream->Size();
        FInnerSizeKnown = FInnerSize >= 0;
    }
    return FInnerSize;
}

void TS_BufferStream::NoteInnerPosition(int64_t Position) {
    FInnerPosition = Position;
    FInnerPositionKnown = true;
}

void TS_BufferStream::NoteInnerSize(int64_t Size) {
    FInnerSize = Size;
    FInnerSizeKnown = true;
}

int64_t TS_BufferStream::StoredSize() { return InnerSize(); }

int64_t TS_BufferStream::InnerRead(void* Buffer, int64_t Count) {
    const bool known = FInnerPositionKnown;
    FInnerPositionKnown = false;  // stays so when the read fails
    const int64_t n = FInnerStream->Read(Buffer, Count);
    if (known && n >= 0) {
        FInnerPosition += n;
        FInnerPositionKnown = true;
    }
    return n;
}

int64_t TS_BufferStream::InnerWrite(const void* Buffer, int64_t Count) {
    const bool known = FInnerPositionKnown;
    FInnerPositionKnown = false;
    const int64_t n = FInnerStream->Write(Buffer, Count);
    if (known && n >= 0) {
        FInnerPosition += n;
        FInnerPositionKnown = true;
    }
    // A write may have made the inner stream longer: by how much is known only from where it ended.
    if (FInnerPositionKnown && FInnerSizeKnown)
        FInnerSize = std::max(FInnerSize, FInnerPosition);
    else
        FInnerSizeKnown = false;
    return n;
}

void TS_BufferStream::InnerSeek(int64_t Target) {
    FInnerPositionKnown = false;
    const int64_t reached = FInnerStream->Seek(Target, soBeginning);
    if (reached >= 0) {
        FInnerPosition = reached;
        FInnerPositionKnown = true;
    }
}

bool TS_BufferStream::BufferUnwatched(const TBufferNotifyEvent& Watcher) const {
    return !Watcher && typeid(*this) == typeid(TLFNFileStream);
}

bool TS_BufferStream::SeekWithinReadAhead(int64_t Target) {
    // A watcher of the refills sees every one that a repositioning seek makes.
    if (FBufferState != bfReading || !BufferUnwatched(OnBufferRefilled)) return false;
    const int64_t end = InnerPosition();
    const int64_t start = end - (FBufferEnd - FReadAheadStart);
    if (Target < start || Target > end) return false;
    FBufferPos = FReadAheadStart + (Target - start);
    return true;
}

int32_t TS_BufferStream::BufferedDelta() const {
    switch (FBufferState) {
        case bfReading: return static_cast<int32_t>(FBufferPos - FBufferEnd);
        case bfWriting: return static_cast<int32_t>(FBufferPos - FBuffer.get());
        default: return 0;
    }
}

int64_t TS_BufferStream::LogicalEnd() {
    const int64_t logical = InnerPosition() + BufferedDelta();
    return std::max(logical, InnerSize());
}

bool TS_BufferStream::RefillBuffer() {
    const int64_t n = InnerRead(FBuffer.get(), FBufferSize);
    FBufferPos = FReadAheadStart = FBuffer.get();
    FBufferEnd = FBuffer.get() + std::max<int64_t>(n, 0);
    FBufferState = n > 0 ? bfReading : bfIdle;
    BufferRefilled();
    return n > 0;
}

bool TS_BufferStream::FlushWriteBuffer() {
    const int64_t n = FBufferPos != nullptr ? FBufferPos - FBuffer.get() : 0;
    const int64_t w = n > 0 ? InnerWrite(FBuffer.get(), n) : 0;
    FBufferPos = FBuffer.get();
    FBufferState = bfIdle;
    BufferFlushed();
    return w == n;
}

int64_t TS_BufferStream::Read(void* Buffer, int64_t Count) {
    // Record readers ask for a few bytes at a time: serve those straight from the read-ahead.
    if (FBufferState == bfReading && Count > 0 && Count <= FBufferEnd - FBufferPos) {
        std::memcpy(Buffer, FBufferPos, static_cast<size_t>(Count));
        FBufferPos += Count;
        return Count;
    }
    // Outside reading the buffer holds nothing to deliver; the inner stream stands at the
    // logical position once pending writes are passed on.
    bool usedUp = FBufferState != bfReading;
    if (FBufferState == bfWriting) FlushWriteBuffer();
    int64_t total = 0;
    while (Count > 0) {
        if ((usedUp || FBufferPos == FBufferEnd) && Count >= FBufferSize && BufferUnwatched(OnBufferRefilled)) {
            // Whole buffers straight into the caller's block; the stream is left as the last
            // refill would leave it, so a put-back byte still has room, but the buffer holds
            // none of the bytes read.
            const int64_t whole = Count - Count % FBufferSize;
            const int64_t got = InnerRead(OffsetPointer(Buffer, total), whole);
            if (got > 0) {
                total += got;
                Count -= got;
                FBufferEnd = FBuffer.get() + (got % FBufferSize == 0 ? FBufferSize : got % FBufferSize);
                FBufferPos = FReadAheadStart = FBufferEnd;
                FBufferState = bfReading;
                usedUp = false;
                continue;
            }
        }
        if (usedUp || FBufferPos == FBufferEnd) {
            if (!RefillBuffer()) break;
            usedUp = false;
        }
        const int64_t n = std::min<int64_t>(FBufferEnd - FBufferPos, Count);
        MoveBytes(OffsetPointer(Buffer, total), FBufferPos, n);
        FBufferPos += n;
        total += n;
        Count -= n;
    }
    return total;
}

int64_t TS_BufferStream::Write(const void* Buffer, int64_t Count) {
    // The same for small writes that leave room in the buffer, so no flush is due.
    if (FBufferState == bfWriting && Count > 0 && Count < FBufferEnd - FBufferPos) {
        std::memcpy(FBufferPos, Buffer, static_cast<size_t>(Count));
        FBufferPos += Count;
        FWritten = true;
        return Count;
    }
    if (FBufferState != bfWriting) {
        // Bytes read ahead are dropped, so the inner stream goes back to where the user is.
        if (FBufferState == bfReading) InnerSeek(InnerPosition() + BufferedDelta());
        FBufferPos = FBuffer.get();
        FBufferEnd = FBuffer.get() + FBufferSize;
        FBufferState = bfIdle;
    }
    int64_t total = 0;
    if (FBufferPos == FBuffer.get() && Count >= FBufferSize && BufferUnwatched(OnBufferFlushed)) {
        // The whole block straight from the caller's, in one call: what would be left pending
        // goes with it. A short write within the whole buffers ends the call as a failed flush
        // of the buffer it fell in would; one in the rest, whose failure would show at its
        // flush, shows at once.
        const int64_t whole = Count - Count % FBufferSize;
        const int64_t put = std::max<int64_t>(InnerWrite(Buffer, Count), 0);
        FWritten = true;
        if (put < whole) return std::min(whole, (put / FBufferSize + 1) * FBufferSize);
        return put;
    }
    while (Count > 0) {
        const int64_t n = std::min<int64_t>(FBufferEnd - FBufferPos, Count);
        MoveBytes(FBufferPos, OffsetPointer(Buffer, total), n);
        FBufferPos += n;
        total += n;
        Count -= n;
        if (FBufferPos == FBufferEnd && !FlushWriteBuffer()) break;
    }
    if (FBufferPos != FBuffer.get()) FBufferState = bfWriting;
    FWritten = true;
    return total;
}

int64_t TS_BufferStream::Seek(int64_t Offset, int Origin) {
    const int64_t current = InnerPosition() + BufferedDelta();
    int64_t target;
    switch (Origin) {
        case soBeginning: target = Offset; break;
        // Wrapping arithmetic: an absurd offset gives an absurd target, never undefined behaviour.
        case soCurrent: target = static_cast<int64_t>(static_cast<uint64_t>(current) + static_cast<uint64_t>(Offset)); break;
        case soEnd: {
            const uint64_t magnitude = Offset < 0 ? 0 - static_cast<uint64_t>(Offset) : static_cast<uint64_t>(Offset);
            target = static_cast<int64_t>(static_cast<uint64_t>(LogicalEnd()) - magnitude);
            break;
        }
        default: throw Exception(Format(LoadZipStr(msgInvalidSeekOrigin).c_str(), Origin));
    }
    if (target != current && !SeekWithinReadAhead(target)) {
        if (FBufferState == bfWriting && !FlushWriteBuffer()) throw Exception(LoadZipStr(msgSeekError));
        InnerSeek(target);
        FBufferPos = nullptr;
        FBufferState = bfIdle;
    }
    return target;
}

bool TS_BufferStream::SettleBuffer() {
    bool ok = true;
    if (FBufferState == bfWriting) {
        ok = FlushWriteBuffer();
    } else if (FBufferState == bfReading) {
        InnerSeek(InnerPosition() + BufferedDelta());
        FBufferPos = nullptr;
        FBufferState = bfIdle;
    }
    return ok;
}

void TS_BufferStream::PutBackByte(uint8_t Value) {
    if (FBufferPos == nullptr || FBufferPos <= FBuffer.get())
        throw EStreamError(LoadZipStr(msgPutbackOverflow));
    --FBufferPos;
    *FBufferPos = Value;
    // The byte is no longer the inner stream's: a seek back onto it must read the stream.
    FReadAheadStart = std::max(FReadAheadStart, FBufferPos + 1);
}

void TS_BufferStream::BufferRefilled() {
    if (OnBufferRefilled) OnBufferRefilled(this);
}

void TS_BufferStream::BufferFlushed() {
    if (OnBufferFlushed) OnBufferFlushed(this);
}

// ---- TLFNFileStream ----------------------------------------------------------------------

TLFNOwnedFile::TLFNOwnedFile(const std::string& FileName, unsigned Mode, int32_t BufferSize) {
    // Checked before the file is touched, so that a bad size does not empty a file.
    CheckedBufferSize(BufferSize);
    OwnedFile = std::make_unique<TFileStream>(FileName, Mode);
}

TLFNOwnedFile::TLFNOwnedFile(const std::string& FileName, TAdoptHandle Adopted, int32_t BufferSize) {
    OwnedFile = std::make_unique<TFileStream>(FileName, Adopted);
    CheckedBufferSize(BufferSize);
}

TLFNFileStream::TLFNFileStream(const std::string& FileName, TAdoptHandle Adopted, bool FlushOnClose,
                               int32_t ABufferSize)
    : TLFNOwnedFile(FileName, Adopted, ABufferSize), TS_BufferStream(OwnedFile.get(), ABufferSize) {
    FlushOnDestroy = FlushOnClose;
    NoteInnerPosition(0);
}

TLFNFileStream::TLFNFileStream(const std::string& FileName, unsigned Mode, bool FlushOnClose,
                               int32_t ABufferSize)
    : TLFNOwnedFile(FileName, Mode, ABufferSize), TS_BufferStream(OwnedFile.get(), ABufferSize) {
    FlushOnDestroy = FlushOnClose && (Mode & 3) != 0;
    NoteInnerPosition(0);  // a file opens at its start
}

// The buffer's destructor flushes into the still open file; the file closes after it.
TLFNFileStream::~TLFNFileStream() = default;

int64_t TLFNFileStream::Size() {
    const int64_t pos = Seek(0, soCurrent);
    const int64_t size = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return size;
}

void TLFNFileStream::SetSize(int64_t NewSize) {
    // Pending bytes go out first so that none lands past the new size by mistake later.
    if (!SettleBuffer()) throw EWriteError("Stream write error");
    ForgetInnerState();
    OwnedFile->SetSize(NewSize);
    NoteInnerSize(NewSize);
}

void TLFNFileStream::SetSizeKeepingPosition(int64_t NewSize) {
    if (!SettleBuffer()) throw EWriteError("Stream write error");
    ForgetInnerSize();
    OwnedFile->SetSizeKeepingPosition(NewSize);
    NoteInnerSize(NewSize);
}

THandle TLFNFileStream::FileStreamHandle() const { return OwnedFile->Handle(); }

int64_t StoredBytes(TStream& Stream) {
    if (auto* Buffered = dynamic_cast<TS_BufferStream*>(&Stream)) return Buffered->StoredSize();
    return Stream.Size();
}
