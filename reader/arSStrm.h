#pragma once
// Buffered streams: one buffer over another stream, used either to read ahead or to collect
// writes, with a 64-bit logical position of its own; and a buffered stream over a file it
// opens by name and owns.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/os/Files.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

// What the buffer holds.
enum TBufferState : uint8_t {
    bfIdle = 0,     // nothing
    bfReading = 1,  // bytes read ahead from the inner stream
    bfWriting = 2,  // bytes written and not yet passed to the inner stream
};

using TBufferNotifyEvent = std::function<void(TObject* Sender)>;

class TS_BufferStream : public TStream {
public:
    // The inner stream is borrowed, never freed here. ABufferSize must be positive.
    TS_BufferStream(TStream* AInnerStream, int32_t ABufferSize);
    ~TS_BufferStream() override;
    TS_BufferStream(const TS_BufferStream&) = delete;
    TS_BufferStream& operator=(const TS_BufferStream&) = delete;
    std::string ClassName() const override { return "TS_BufferStream"; }

    int64_t Read(void* Buffer, int64_t Count) override;
    int64_t Write(const void* Buffer, int64_t Count) override;
    // Origin 0 beginning, 1 current, 2 end (the sign of an end-relative offset is ignored).
    int64_t Seek(int64_t Offset, int Origin) override;

    virtual bool RefillBuffer();
    virtual bool FlushWriteBuffer();
    // Steps back one byte so that the next Read delivers Value.
    virtual void PutBackByte(uint8_t Value);
    virtual void BufferRefilled();
    virtual void BufferFlushed();

    // Logical position minus the inner stream's position.
    int32_t BufferedDelta() const;
    // The larger of the logical position and the inner stream's size.
    int64_t LogicalEnd();
    // The bytes the inner stream holds; pending bytes do not count.
    int64_t StoredSize();

    TStream* InnerStream() const { return FInnerStream; }
    int32_t BufferSize() const { return FBufferSize; }
    TBufferState BufferState() const { return FBufferState; }
    bool Written() const { return FWritten; }

    // Destroy asks the system to write a file's data to disk (when something was written).
    bool FlushOnDestroy = false;
    TBufferNotifyEvent OnBufferRefilled;
    TBufferNotifyEvent OnBufferFlushed;

protected:
    // Passes pending bytes on and drops the read-ahead, leaving the stream idle with the inner
    // stream at the logical position; false when the inner stream took fewer pending bytes.
    bool SettleBuffer();
    // For descendants that move or resize the inner stream themselves.
    void ForgetInnerState() { FInnerPositionKnown = FInnerSizeKnown = false; }
    void ForgetInnerSize() { FInnerSizeKnown = false; }
    void NoteInnerPosition(int64_t Position);
    void NoteInnerSize(int64_t Size);

private:
    // The inner stream's position and size as this stream's own reads, writes and seeks left
    // them; asked of the inner stream only when not known, since asking a file costs system
    // calls. Nothing else moves or changes the inner stream while this one is over it.
    int64_t InnerPosition();
    int64_t InnerSize();
    int64_t InnerRead(void* Buffer, int64_t Count);
    int64_t InnerWrite(const void* Buffer, int64_t Count);
    void InnerSeek(int64_t Target);
    // Nobody watches the refills or flushes and no descendant redefines them: whole buffers may
    // pass straight between the caller and the file, and a seek may move within the read-ahead.
    bool BufferUnwatched(const TBufferNotifyEvent& Watcher) const;
    // Moves to a target among the bytes read ahead, without asking the inner stream.
    bool SeekWithinReadAhead(int64_t Target);

    TStream* FInnerStream;
    std::unique_ptr<uint8_t[]> FBuffer;
    uint8_t* FBufferPos = nullptr;  // none until the first refill or write
    uint8_t* FBufferEnd = nullptr;
    // While reading, the bytes from here to FBufferEnd are the inner stream's, just before its
    // position: a put-back byte or a read that bypassed the buffer leaves fewer of them.
    uint8_t* FReadAheadStart = nullptr;
    int32_t FBufferSize;
    TBufferState FBufferState = bfIdle;
    bool FWritten = false;
    int64_t FInnerPosition = 0;
    bool FInnerPositionKnown = false;
    int64_t FInnerSize = 0;
    bool FInnerSizeKnown = false;
};

// Holds the file of a TLFNFileStream; a base of its own so that the file opens before the
// buffer exists and closes after the buffer's last flush.
class TLFNOwnedFile {
protected:
    TLFNOwnedFile(const std::string& FileName, unsigned Mode, int32_t BufferSize);
    TLFNOwnedFile(const std::string& FileName, TAdoptHandle Adopted, int32_t BufferSize);
    std::unique_ptr<TFileStream> OwnedFile;
};

class TLFNFileStream : private TLFNOwnedFile, public TS_BufferStream {
public:
    // Mode as TFileStream takes it; FlushOnClose counts only for modes that write.
    TLFNFileStream(const std::string& FileName, unsigned Mode, bool FlushOnClose,
                   int32_t ABufferSize);
    // Over a file just opened for reading and writing elsewhere, still at its start; the stream
    // takes the handle over (also when the buffer size is refused).
    TLFNFileStream(const std::string& FileName, TAdoptHandle Adopted, bool FlushOnClose,
                   int32_t ABufferSize);
    ~TLFNFileStream() override;
    std::string ClassName() const override { return "TLFNFileStream"; }

    int64_t Size() override;
    // Cuts or extends the file; the logical position becomes the new size.
    void SetSize(int64_t NewSize) override;
    // The same, leaving the logical position where it is: an output file is sized at its start
    // without moving the file's position there and back.
    void SetSizeKeepingPosition(int64_t NewSize);
    THandle FileStreamHandle() const;
};

// The bytes a stream really holds. A buffered stream counts a position past the end as its
// size; this is its inner stream's size, which no position inflates.
int64_t StoredBytes(TStream& Stream);
