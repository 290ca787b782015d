// Method 6 (imploded): up to three code trees sent as run-length coded length lists, then
// literals and length/distance pairs over a 4 KB or 8 KB dictionary, expanded into the first
// 32 KB of the run's Window.
#include <algorithm>
#include <cstring>

#include "reader/Explode.h"
#include "reader/SlidingWindow.h"
#include "reader/HuffmanTables.h"
#include "reader/ZephUnZip.h"

namespace {

constexpr unsigned ExplodeWindowSize = 32768;
constexpr int64_t WideDistanceThreshold = 200000;   // compressed bytes

// The constant tables, indexed by the 6-bit code.
struct TExplodeConstants {
    uint16_t LengthBaseNoLiterals[64];
    uint16_t LengthBaseWithLiterals[64];
    uint16_t LengthExtraBits[64];
    uint16_t DistanceBase4K[64];
    uint16_t DistanceBase8K[64];
    constexpr TExplodeConstants() : LengthBaseNoLiterals(), LengthBaseWithLiterals(),
          LengthExtraBits(), DistanceBase4K(), DistanceBase8K() {
        for (int code = 0; code < 64; ++code) {
            LengthBaseNoLiterals[code] = static_cast<uint16_t>(code + 2);
            LengthBaseWithLiterals[code] = static_cast<uint16_t>(code + 3);
            LengthExtraBits[code] = code == 63 ? 8 : 0;
            DistanceBase4K[code] = static_cast<uint16_t>(1 + 64 * code);
            DistanceBase8K[code] = static_cast<uint16_t>(1 + 128 * code);
        }
    }
};
constexpr TExplodeConstants Constants;

// The trees of one entry; released however decoding ends.
struct TExplodeTrees {
    THuffmanEntry* Literal = nullptr;
    THuffmanEntry* Length = nullptr;
    THuffmanEntry* Distance = nullptr;
    int LiteralWidth = 9;
    int LengthWidth = 7;
    int DistanceWidth = 7;
    TExplodeTrees() = default;
    TExplodeTrees(const TExplodeTrees&) = delete;
    TExplodeTrees& operator=(const TExplodeTrees&) = delete;
    ~TExplodeTrees() {
        FreeHuffmanTables(Distance);
        FreeHuffmanTables(Length);
        FreeHuffmanTables(Literal);
    }
};

void ReportTablesOutOfMemory(TUnZipWork& work) {
    TZephUnZip& reader = *work.Reader;
    reader.MessageText = LoadZipStr(msgInflateOutOfMemory);
    reader.ShowReaderMessage(msgInflateOutOfMemory, reader.MessageText, "Error", 0);
}

// Reads one length list and builds its tree; false when the entry cannot be decoded. Only a
// complete code is used: an incomplete one is released here.
bool ReadTree(TUnZipWork& work, unsigned count, unsigned simpleCount, const uint16_t* bases,
              THuffmanEntry*& tree, int& width) {
    uint16_t lengths[256];
    if (ReadTreeLengths(work, lengths, count) != hrOk)
        return false;
    const int result = BuildHuffmanTables(lengths, count, simpleCount, bases,
                                          Constants.LengthExtraBits, tree, width);
    if (result == hrOk)
        return true;
    if (result == hrIncomplete)
        FreeHuffmanTables(tree);
    else if (result == hrOutOfMemory)
        ReportTablesOutOfMemory(work);
    return false;
}

// The decoding loop's bit reservoir; the stream's code bits are complemented before they index
// a table.
class TExplodeBits {
public:
    explicit TExplodeBits(TUnZipWork& work) : FWork(work) {}

    // The next n bits as they are, taken from the stream.
    unsigned Take(int n) {
        NeedBits(FWork, n, FBits, FCount);
        const unsigned value = FBits & BitMask[n];
        DropBits(n, FBits, FCount);
        return value;
    }

    bool NextIsSet() {
        NeedBits(FWork, 1, FBits, FCount);
        const bool set = (FBits & 1) != 0;
        DropBits(1, FBits, FCount);
        return set;
    }

    // The leaf the next code leads to, or nullptr for an invalid code.
    const THuffmanEntry* Decode(const THuffmanEntry* table, int width) {
        NeedBits(FWork, width, FBits, FCount);
        const THuffmanEntry* e = table + (~FBits & BitMask[width]);
        while (e->Kind > hkLiteral) {
            if (e->Kind == hkInvalid)
                return nullptr;
            DropBits(e->Bits, FBits, FCount);
            const int subBits = e->Kind - 16;
            NeedBits(FWork, subBits, FBits, FCount);
            e = e->SubTable + (~FBits & BitMask[subBits]);
        }
        DropBits(e->Bits, FBits, FCount);
        return e;
    }

private:
    TUnZipWork& FWork;
    uint32_t FBits = 0;
    uint16_t FCount = 0;
};

using TExplodeWindow = TSlidingWindow<ExplodeWindowSize, CopyToOutput>;

// One loop for both layouts: with a literal tree (lengths from 3) or with plain 8-bit literals
// (lengths from 2). An invalid code ends the entry; what the window holds since its last
// copy-out is then dropped.
void ExplodeLoop(TUnZipWork& work, int windowKB, const TExplodeTrees& trees, bool literalTree) {
    TExplodeBits in(work);
    TExplodeWindow window(work);
    const int lowDistanceBits = windowKB == 8 ? 7 : 6;
    int64_t left = work.UncompressedLeft;
    while (left > 0) {
        if (in.NextIsSet()) {
            --left;
            uint8_t byte;
            if (literalTree) {
                const THuffmanEntry* e = in.Decode(trees.Literal, trees.LiteralWidth);
                if (e == nullptr)
                    return;
                byte = static_cast<uint8_t>(e->Value & 0xFF);
            } else {
                byte = static_cast<uint8_t>(in.Take(8));
            }
            window.Put(byte);
        } else {
            const unsigned low = in.Take(lowDistanceBits);
            const THuffmanEntry* e = in.Decode(trees.Distance, trees.DistanceWidth);
            if (e == nullptr)
                return;
            const unsigned distance = low + e->Value;
            e = in.Decode(trees.Length, trees.LengthWidth);
            if (e == nullptr)
                return;
            unsigned length = e->Value;
            if (e->Kind != 0)
                length += in.Take(8);
            left -= length;
            window.CopyMatch(distance, length);
        }
    }
    window.Finish();
}

void ExplodeWithLiterals(TUnZipWork& work, int windowKB, const TExplodeTrees& trees) {
    ExplodeLoop(work, windowKB, trees, true);
}

void ExplodeWithoutLiterals(TUnZipWork& work, int windowKB, const TExplodeTrees& trees) {
    ExplodeLoop(work, windowKB, trees, false);
}

}  // namespace

void Explode(TUnZipWork& work) {
    const uint16_t flags = work.Reader->CurrentEntry->GeneralPurposeFlag;
    const int windowKB = (flags & 0x02) ? 8 : 4;
    const uint16_t* distanceBases =
        windowKB == 8 ? Constants.DistanceBase8K : Constants.DistanceBase4K;
    TExplodeTrees trees;
    if (work.CompressedLeft > WideDistanceThreshold)
        trees.DistanceWidth = 8;

    if (flags & 0x04) {
        if (!ReadTree(work, 256, 256, nullptr, trees.Literal, trees.LiteralWidth) ||
            !ReadTree(work, 64, 0, Constants.LengthBaseWithLiterals, trees.Length,
                      trees.LengthWidth) ||
            !ReadTree(work, 64, 0, distanceBases, trees.Distance, trees.DistanceWidth))
            return;
        ExplodeWithLiterals(work, windowKB, trees);
    } else {
        if (!ReadTree(work, 64, 0, Constants.LengthBaseNoLiterals, trees.Length,
                      trees.LengthWidth) ||
            !ReadTree(work, 64, 0, distanceBases, trees.Distance, trees.DistanceWidth))
            return;
        ExplodeWithoutLiterals(work, windowKB, trees);
    }
    FlushOutput(work);
}

void CopyToOutput(TUnZipWork& work, unsigned n) {
    const uint8_t* source = work.Window;
    while (n > 0) {
        const unsigned piece = std::min<unsigned>(n, BlockSize - work.OutCount);
        std::memcpy(work.OutPos, source, piece);
        source += piece;
        n -= piece;
        work.OutPos += piece;
        work.OutCount = static_cast<uint16_t>(work.OutCount + piece);
        if (work.OutCount >= BlockSize)
            FlushOutput(work);
    }
}
