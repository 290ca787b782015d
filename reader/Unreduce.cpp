// Methods 2 to 5 (reduced with compression factors 1 to 4): bytes coded through per-byte
// follower sets, then expanded with the escape byte 144 into literals and runs over a 16 KB
// window. The window and the follower sets live in the run's Window.
#include <algorithm>
#include <cstring>

#include "reader/Explode.h"
#include "reader/SlidingWindow.h"
#include "reader/ZephUnZip.h"

namespace {

constexpr unsigned ReduceWindowSize = 16384;
constexpr unsigned FollowerSetsOffset = 16384;   // 256 rows of 64 bytes
constexpr unsigned FollowerRowSize = 64;
constexpr uint8_t EscapeByte = 144;
static_assert(FollowerSetsOffset + 256 * FollowerRowSize <= WindowBufferSize);

// Indexed by the compression factor 1..4.
constexpr uint8_t ReduceLengthMask[5] = {0, 0x7F, 0x3F, 0x1F, 0x0F};
constexpr uint8_t ReduceDistanceShift[5] = {0, 7, 6, 5, 4};
constexpr uint8_t ReduceDistanceMask[5] = {0, 0x01, 0x03, 0x07, 0x0F};

// Bits that pick one of n followers (n = 1..63 are used).
constexpr uint8_t FollowerIndexBits(unsigned n) {
    unsigned bits = 1;
    while ((1u << bits) < n)
        ++bits;
    return static_cast<uint8_t>(n == 0 ? 8 : bits);
}

// The next n (1..8) bits of the shared reservoir; past the end of the input they read as 0.
uint8_t ReadReduceBits(TUnZipWork& work, int n) {
    uint16_t value;
    ReadBits(work, n, value);
    return static_cast<uint8_t>(value);
}

void FlushReduceWindow(TUnZipWork& work, unsigned n) { CopyToOutput(work, n); }

class TFollowerSets {
public:
    explicit TFollowerSets(uint8_t* window) : FSets(window + FollowerSetsOffset) {}

    // Unused places of a row read as zeros, not as what an earlier entry left there.
    void LoadFollowerSets(TUnZipWork& work) {
        std::memset(FSets, 0, 256 * FollowerRowSize);
        for (int c = 255; c >= 0; --c) {
            FCount[c] = ReadReduceBits(work, 6);
            for (unsigned i = 0; i < FCount[c]; ++i)
                FSets[c * FollowerRowSize + i] = ReadReduceBits(work, 8);
        }
    }

    uint8_t NextByte(TUnZipWork& work, uint8_t last) const {
        const unsigned count = FCount[last];
        if (count == 0 || ReadReduceBits(work, 1) == 1)
            return ReadReduceBits(work, 8);
        return FSets[last * FollowerRowSize + ReadReduceBits(work, FollowerIndexBits(count))];
    }

private:
    uint8_t* FSets;
    uint8_t FCount[256] = {};
};

using TReduceWindow = TSlidingWindow<ReduceWindowSize, FlushReduceWindow>;

void ExpandReduced(TUnZipWork& work, unsigned factor) {
    TFollowerSets followers(work.Window);
    followers.LoadFollowerSets(work);
    TReduceWindow window(work);
    const unsigned lengthMask = ReduceLengthMask[factor];
    uint8_t last = 0;
    int state = 0;
    uint8_t v = 0;
    unsigned length = 0;
    int64_t left = work.UncompressedLeft;
    while (left > 0) {
        const uint8_t x = followers.NextByte(work, last);
        switch (state) {
        case 0:
            if (x == EscapeByte) {
                state = 1;
            } else {
                window.Put(x);
                --left;
            }
            break;
        case 1:
            if (x == 0) {
                window.Put(EscapeByte);
                --left;
                state = 0;
            } else {
                v = x;
                length = v & lengthMask;
                state = length == lengthMask ? 2 : 3;
            }
            break;
        case 2:
            length += x;
            state = 3;
            break;
        default: {
            const unsigned n = length + 3;
            const unsigned distance =
                ((v >> ReduceDistanceShift[factor]) & ReduceDistanceMask[factor]) * 256u + x + 1;
            left -= n;
            window.CopyMatch(distance, n);
            state = 0;
            break;
        }
        }
        last = x;
    }
    window.Finish();
}

}  // namespace

void Unreduce(TUnZipWork& work) {
    const unsigned factor = work.Reader->CurrentEntry->RealCompressionMethod() - 1u;
    if (factor >= 1 && factor <= 4)
        ExpandReduced(work, factor);
    FlushOutput(work);
}
