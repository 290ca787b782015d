#pragma once
// Shared by the legacy decoder tests: one entry decoded straight through a decoder over a run
// state set up as the per-entry extraction sets it up, an LSB-first bit writer for hand-made
// streams, and a small central-directory walk over real archives.
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "reader/UnZipWork.h"
#include "reader/ZephUnZip.h"
#include "reader/arZipObj.h"

inline uint32_t Crc32Of(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// One extraction run's buffers and reader; each Decode is one entry.
class TLegacyRun {
public:
    TLegacyRun()
        : Reader(nullptr), WindowBytes(WindowBufferSize), InBytes(InOutBufferSize),
          OutBytes(InOutBufferSize) {
        Reader.DoProcessMessages = false;
        Work.Reader = &Reader;
        Work.Window = WindowBytes.data();
        Work.InBuffer = InBytes.data();
        Work.OutBuffer = OutBytes.data();
    }

    // Decodes data as an entry of the given method number and flags that claims `size`
    // uncompressed bytes; the output stream's bytes. Exceptions of the decoder pass through.
    std::string Decode(const std::string& data, uint16_t method, uint16_t flags, int64_t size) {
        Prepare(data, method, flags, size);
        switch (method) {
        case 1:
            Unshrink(Work);
            break;
        case 2: case 3: case 4: case 5:
            Unreduce(Work);
            break;
        case 6:
            Explode(Work);
            break;
        default:
            break;
        }
        return OutputBytes();
    }

    // Sets the run up for one entry, as the per-entry extraction does before decoding.
    void Prepare(const std::string& data, uint16_t method, uint16_t flags, int64_t size) {
        Archive = std::make_unique<TMemoryStream>();
        Archive->Write(data.data(), static_cast<int64_t>(data.size()));
        Archive->SetPosition(0);
        Output = std::make_unique<TMemoryStream>();
        TZipHeaderInfo& entry = *Reader.CurrentEntry;
        entry.CompressionMethod = method;
        entry.GeneralPurposeFlag = flags;
        entry.WriteCompressedSize(static_cast<int64_t>(data.size()));
        entry.WriteUncompressedSize(size);
        Reader.RunningCrc = 0xFFFFFFFF;

        Work.InStream = Archive.get();
        Work.OutFile = Output.get();
        Work.BitBuffer = 0;
        Work.BitCount = 0;
        Work.InputEnded = false;
        Work.EntryBytesOut = 0;
        Work.InLeft = 0;
        Work.OutCount = 0;
        Work.InPos = Work.InBuffer;
        Work.OutPos = Work.OutBuffer;
        Work.CompressedLeft = static_cast<int64_t>(data.size());
        Work.UncompressedLeft = size;
    }

    std::string OutputBytes() {
        return std::string(reinterpret_cast<const char*>(Output->Memory()),
                           static_cast<size_t>(Output->Size()));
    }

    TZephUnZip Reader;
    std::vector<uint8_t> WindowBytes;
    std::vector<uint8_t> InBytes;
    std::vector<uint8_t> OutBytes;
    std::unique_ptr<TMemoryStream> Archive;
    std::unique_ptr<TMemoryStream> Output;
    TUnZipWork Work;
};

// Bits are appended least significant first, as the decoders take them.
class TBitWriter {
public:
    void Put(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (FBits % 8 == 0)
                FBytes.push_back('\0');
            if ((value >> i) & 1)
                FBytes.back() = static_cast<char>(FBytes.back() | (1 << (FBits % 8)));
            ++FBits;
        }
    }
    void PutByte(uint8_t byte) { Put(byte, 8); }
    // A whole byte, starting a fresh one (byte-aligned data such as code-length lists).
    void AlignedByte(uint8_t byte) {
        FBits = (FBits + 7) / 8 * 8;
        FBytes.push_back(static_cast<char>(byte));
        FBits += 8;
    }
    const std::string& Bytes() const { return FBytes; }

private:
    std::string FBytes;
    size_t FBits = 0;
};

// An entry of a real archive, with its data cut out.
struct TArchiveEntry {
    std::string Name;
    uint16_t Method = 0;
    uint16_t Flags = 0;
    uint32_t Crc = 0;
    uint32_t UncompressedSize = 0;
    std::string Data;
};

inline uint16_t Get16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
inline uint32_t Get32(const std::string& s, size_t at) {
    return Get16(s, at) | static_cast<uint32_t>(Get16(s, at + 2)) << 16;
}

// The entries listed in an archive's central directory (no Zip64, one disk); empty when the
// archive has no readable end record.
inline std::vector<TArchiveEntry> ListArchiveEntries(const std::string& zip) {
    std::vector<TArchiveEntry> result;
    if (zip.size() < 22)
        return result;
    size_t end = std::string::npos;
    for (size_t at = zip.size() - 22 + 1; at-- > 0;)
        if (Get32(zip, at) == 0x06054B50) {
            end = at;
            break;
        }
    if (end == std::string::npos)
        return result;
    const unsigned entries = Get16(zip, end + 10);
    size_t at = Get32(zip, end + 16);
    for (unsigned i = 0; i < entries && at + 46 <= zip.size() && Get32(zip, at) == 0x02014B50; ++i) {
        TArchiveEntry e;
        e.Flags = Get16(zip, at + 8);
        e.Method = Get16(zip, at + 10);
        e.Crc = Get32(zip, at + 16);
        const uint32_t compressed = Get32(zip, at + 20);
        e.UncompressedSize = Get32(zip, at + 24);
        const unsigned nameLength = Get16(zip, at + 28);
        const unsigned extraLength = Get16(zip, at + 30);
        const unsigned commentLength = Get16(zip, at + 32);
        const size_t local = Get32(zip, at + 42);
        e.Name = zip.substr(at + 46, nameLength);
        if (local + 30 <= zip.size()) {
            const size_t data = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
            if (data + compressed <= zip.size())
                e.Data = zip.substr(data, compressed);
        }
        result.push_back(std::move(e));
        at += 46 + nameLength + extraLength + commentLength;
    }
    return result;
}
