#pragma once
// One extraction run state for the legacy decoder fuzz targets. An input is a 5-byte header
// (flags, uncompressed size and its scale, how the compressed size is declared) and the
// compressed data; the decoder must end on any of them without touching memory outside the
// run's buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"
#include "reader/UnZipWork.h"
#include "reader/ZephUnZip.h"
#include "reader/arZipObj.h"

class TLegacyFuzzRun {
public:
    static constexpr size_t HeaderSize = 5;

    TLegacyFuzzRun()
        : Reader(nullptr), Window(WindowBufferSize), In(InOutBufferSize), Out(InOutBufferSize) {
        Reader.DoProcessMessages = false;
        Work.Reader = &Reader;
        Work.Window = Window.data();
        Work.InBuffer = In.data();
        Work.OutBuffer = Out.data();
    }

    // False when the input is too short to hold the header. Flags() is the header's first byte.
    bool Prepare(const uint8_t* data, size_t size, uint16_t method) {
        if (size < HeaderSize)
            return false;
        FFlags = data[0];
        // Mostly small sizes, for speed; bit 7 of the scale byte reaches past several windows.
        int64_t uncompressed = (data[1] | data[2] << 8) >> (data[3] & 7);
        if (data[3] & 0x80)
            uncompressed <<= 2;
        const uint8_t declared = data[4];
        data += HeaderSize;
        size -= HeaderSize;

        // Bit 7 declares more data than there is (the archive ends inside the entry); bit 6
        // claims a large entry while the data is what it is.
        int64_t entrySize = static_cast<int64_t>(size);
        if (declared & 0x80)
            entrySize += declared & 0x3F;
        else
            entrySize -= std::min<int64_t>(declared & 0x3F, entrySize);
        const int64_t compressedLeft = (declared & 0x40) ? entrySize + 200001 : entrySize;

        Archive = std::make_unique<TMemoryStream>();
        Archive->Write(data, static_cast<int64_t>(size));
        Archive->SetPosition(0);
        Output = std::make_unique<TMemoryStream>();
        TZipHeaderInfo& entry = *Reader.CurrentEntry;
        entry.CompressionMethod = method;
        // Bit 0 would mark the entry encrypted, and its data would pass through keys that no
        // password check set up: the flags byte chooses the decoder's options only.
        entry.GeneralPurposeFlag = FFlags & ~1u;
        entry.WriteCompressedSize(entrySize);
        entry.WriteUncompressedSize(uncompressed);
        Reader.RunningCrc = 0xFFFFFFFF;
        // Earlier inputs must not change what this one does.
        std::memset(Window.data(), 0xA5, Window.size());

        Work.InStream = Archive.get();
        Work.OutFile = Output.get();
        Work.BitBuffer = 0;
        Work.BitCount = 0;
        Work.InputEnded = false;
        Work.LastInputByte = 0;
        Work.EntryBytesOut = 0;
        Work.InLeft = 0;
        Work.OutCount = 0;
        Work.InPos = Work.InBuffer;
        Work.OutPos = Work.OutBuffer;
        Work.CompressedLeft = compressedLeft;
        Work.UncompressedLeft = uncompressed;
        return true;
    }

    // Runs a decoder; the reader's own exceptions (output past the size, data cut short) are
    // how damaged entries may end.
    template <typename Decoder>
    void Run(Decoder decoder) {
        try {
            decoder(Work);
        } catch (const EZephZipException&) {
        }
    }

    uint8_t Flags() const { return FFlags; }

    TZephUnZip Reader;
    std::vector<uint8_t> Window, In, Out;
    std::unique_ptr<TMemoryStream> Archive, Output;
    TUnZipWork Work;

private:
    uint8_t FFlags = 0;
};
