// Data descriptors, and the end of the data of an entry whose sizes only its descriptor holds.
#include "reader/DataDescriptor.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/rtl/Classes.h"
#include "reader/Crc32Fold.h"
#include "reader/arZipObjBytes.h"

namespace {

// The longest form (signature, CRC-32, two 64-bit sizes) and the four bytes that may have to
// follow a form to make it count.
constexpr int LongestForm = 24;
constexpr int Lookahead = LongestForm + 4;

bool RecordSignatureAt(const uint8_t* At) {
    return At[0] == 0x50 && At[1] == 0x4B &&
           ((At[2] == 0x03 && At[3] == 0x04) || (At[2] == 0x01 && At[3] == 0x02) ||
            (At[2] == 0x05 && At[3] == 0x06) || (At[2] == 0x06 && At[3] == 0x06));
}

// The forms that the Count bytes at Bytes can be read as with these sizes, most likely first:
// with the signature before without, and 64-bit sizes before 32-bit ones (a 32-bit reading of a
// 64-bit descriptor of small sizes fits wherever the uncompressed size is 0). Without its
// signature a descriptor of an empty entry is twelve zero bytes, which data may begin with too:
// it counts only when the next record follows it. Returns how many forms fit.
int FittingForms(const uint8_t* Bytes, int64_t Count, int64_t Compressed, int64_t Uncompressed,
                 TDataDescriptor Forms[4]) {
    int n = 0;
    auto tryForm = [&](bool signedForm, bool wide) {
        const int start = signedForm ? 4 : 0;
        const int width = wide ? 8 : 4;
        const int length = start + 4 + 2 * width;
        if (Count < length)
            return;
        if (signedForm && GetLE32(Bytes) != DataDescriptorSignature)
            return;
        const uint8_t* sizes = Bytes + start + 4;
        const uint64_t c = wide ? GetLE64(sizes) : GetLE32(sizes);
        const uint64_t u = wide ? GetLE64(sizes + width) : GetLE32(sizes + width);
        if (c != static_cast<uint64_t>(Compressed) || u != static_cast<uint64_t>(Uncompressed))
            return;
        if (!signedForm && Compressed == 0 && Uncompressed == 0 &&
            (Count < length + 4 || !RecordSignatureAt(Bytes + length)))
            return;
        Forms[n++] = {GetLE32(Bytes + start), Compressed, Uncompressed, length};
    };
    tryForm(true, true);
    tryForm(true, false);
    tryForm(false, true);
    tryForm(false, false);
    return n;
}

}  // namespace

bool ReadDataDescriptorAt(TStream& Stream, int64_t Position, int64_t CompressedSize,
                          int64_t UncompressedSize, TDataDescriptor& Found) {
    if (Position < 0)
        return false;
    uint8_t bytes[Lookahead];
    Stream.SetPosition(Position);
    const int64_t got = ReadRecordBytes(Stream, bytes, sizeof bytes);
    TDataDescriptor forms[4];
    if (FittingForms(bytes, got, CompressedSize, UncompressedSize, forms) == 0)
        return false;
    Found = forms[0];
    return true;
}

bool FindStoredDataEnd(TStream& Stream, int64_t DataStart, TDataDescriptor& Found) {
    constexpr int64_t Block = 1 << 16;
    // The bytes from WindowStart on; the CRC-32 covers DataStart up to CrcEnd, which lies in the
    // window or at its start.
    std::vector<uint8_t> window;
    int64_t windowStart = DataStart;
    uint32_t crc = 0;
    int64_t crcEnd = DataStart;
    bool ended = false;
    Stream.SetPosition(DataStart);
    auto foldTo = [&](int64_t To) {
        crc = Crc32Fold(crc, window.data() + (crcEnd - windowStart), static_cast<size_t>(To - crcEnd));
        crcEnd = To;
    };
    for (int64_t at = DataStart;; ++at) {
        if (static_cast<int64_t>(window.size()) - (at - windowStart) < Lookahead && !ended) {
            foldTo(at);
            window.erase(window.begin(), window.begin() + (at - windowStart));
            windowStart = at;
            const size_t kept = window.size();
            window.resize(kept + Block);
            const int64_t got = ReadRecordBytes(Stream, window.data() + kept, Block);
            window.resize(kept + static_cast<size_t>(got));
            ended = got < Block;
        }
        const uint8_t* bytes = window.data() + (at - windowStart);
        const int64_t count = static_cast<int64_t>(window.size()) - (at - windowStart);
        if (count < 12)
            return false;
        // Most places fail on the size alone, before any CRC is computed.
        const uint32_t distance = static_cast<uint32_t>(at - DataStart);
        const bool sizeFits = GetLE32(bytes + 4) == distance || GetLE32(bytes + 8) == distance;
        if (!sizeFits)
            continue;
        TDataDescriptor forms[4];
        const int n = FittingForms(bytes, count, at - DataStart, at - DataStart, forms);
        if (n == 0)
            continue;
        foldTo(at);
        for (int i = 0; i < n; ++i) {
            if (forms[i].Crc32 == crc) {
                Found = forms[i];
                return true;
            }
        }
    }
}

bool FindDeflatedDataEnd(TStream& Stream, int64_t DataStart, TDataDescriptor& Found) {
    constexpr int Block = 1 << 15;
    std::vector<uint8_t> in(Block), out(Block);
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return false;
    Stream.SetPosition(DataStart);
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (z.avail_in == 0) {
            const int64_t got = ReadRecordBytes(Stream, in.data(), Block);
            if (got == 0)
                break;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = out.data();
        z.avail_out = Block;
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            break;
    }
    const int64_t compressed = static_cast<int64_t>(z.total_in);
    const int64_t uncompressed = static_cast<int64_t>(z.total_out);
    inflateEnd(&z);
    if (result != Z_STREAM_END)
        return false;
    return ReadDataDescriptorAt(Stream, DataStart + compressed, compressed, uncompressed, Found);
}
