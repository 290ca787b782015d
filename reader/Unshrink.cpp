// Method 1 (shrunk): LZW with codes of 9 to 13 bits, the code size raised only on request
// (256, 1) and the dictionary's leaf codes freed on request (256, 2). The dictionary and the
// decode stack live in the run's Window.
#include <cstring>

#include "reader/UnZipWork.h"

namespace {

constexpr unsigned ControlCode = 256;
constexpr unsigned FirstFreeCode = 257;
constexpr unsigned CodeLimit = 8192;   // codes have at most 13 bits
constexpr int MinCodeSize = 9;
constexpr int MaxCodeSize = 13;
constexpr uint16_t FreeCode = 0xFFFF;
constexpr uint16_t ClearFlag = 0x8000;
constexpr unsigned SmallStringLimit = 2048;

// Places of the tables in Window.
constexpr unsigned PrefixOfOffset = 0;        // CodeLimit + 1 16-bit entries
constexpr unsigned SuffixOfOffset = 16390;    // CodeLimit + 1 bytes
constexpr unsigned DecodeStackOffset = 24585; // CodeLimit bytes, filled from the top
static_assert(PrefixOfOffset + 2 * (CodeLimit + 1) <= SuffixOfOffset);
static_assert(SuffixOfOffset + CodeLimit + 1 <= DecodeStackOffset);
static_assert(DecodeStackOffset + CodeLimit <= WindowBufferSize);

class TShrinkDictionary {
public:
    explicit TShrinkDictionary(uint8_t* window)
        : FPrefix(window + PrefixOfOffset), FSuffix(window + SuffixOfOffset) {}

    void Reset() {
        for (unsigned c = 0; c < 256; ++c)
            SetPrefix(c, 0);
        for (unsigned c = 256; c <= CodeLimit; ++c)
            SetPrefix(c, FreeCode);
        for (unsigned c = 0; c <= CodeLimit; ++c)
            FSuffix[c] = static_cast<uint8_t>(c < 256 ? c : 0);
        FNextFree = FirstFreeCode;
    }

    uint16_t PrefixOf(unsigned code) const {
        uint16_t v;
        std::memcpy(&v, FPrefix + 2 * code, 2);
        return v;
    }
    void SetPrefix(unsigned code, uint16_t v) { std::memcpy(FPrefix + 2 * code, &v, 2); }
    uint8_t SuffixOf(unsigned code) const { return FSuffix[code]; }
    bool IsFree(unsigned code) const { return PrefixOf(code) == FreeCode; }

    // Gives the lowest free code the string prefix + suffix.
    void Add(unsigned prefix, uint8_t suffix) {
        if (FNextFree >= CodeLimit)
            return;
        SetPrefix(FNextFree, static_cast<uint16_t>(prefix));
        FSuffix[FNextFree] = suffix;
        FindFreeFrom(FNextFree + 1);
    }

    // Frees every code below the next free one that is no other code's prefix.
    void PartialClearCodes() {
        for (unsigned c = FirstFreeCode; c < FNextFree; ++c)
            SetPrefix(c, PrefixOf(c) | ClearFlag);
        for (unsigned c = FirstFreeCode; c < FNextFree; ++c) {
            const unsigned p = PrefixOf(c) & 0x7FFF;
            // A damaged stream may name a free code as a prefix; it must stay marked free.
            if (p >= FirstFreeCode && p < CodeLimit && !IsFree(p))
                SetPrefix(p, PrefixOf(p) & 0x7FFF);
        }
        for (unsigned c = FirstFreeCode; c < FNextFree; ++c)
            if (PrefixOf(c) & ClearFlag)
                SetPrefix(c, FreeCode);
        FindFreeFrom(FirstFreeCode);
    }

private:
    void FindFreeFrom(unsigned code) {
        while (code < CodeLimit && !IsFree(code))
            ++code;
        FNextFree = code;
    }

    uint8_t* FPrefix;
    uint8_t* FSuffix;
    unsigned FNextFree = FirstFreeCode;
};

// A string is decoded backwards from the top of the stack.
class TDecodeStack {
public:
    explicit TDecodeStack(uint8_t* window) : FBytes(window + DecodeStackOffset) {}
    // False when the string does not fit: only a damaged stream makes one that long.
    bool Push(uint8_t byte) {
        if (FTop == 0)
            return false;
        FBytes[--FTop] = byte;
        return true;
    }
    const uint8_t* Data() const { return FBytes + FTop; }
    unsigned Size() const { return CodeLimit - FTop; }
    void Clear() { FTop = CodeLimit; }

private:
    uint8_t* FBytes;
    unsigned FTop = CodeLimit;
};

void PutString(TUnZipWork& work, const uint8_t* bytes, unsigned size) {
    if (work.OutCount + size < SmallStringLimit) {
        std::memcpy(work.OutPos, bytes, size);
        work.OutPos += size;
        work.OutCount = static_cast<uint16_t>(work.OutCount + size);
    } else {
        for (unsigned i = 0; i < size; ++i)
            PutOutputByte(work, bytes[i]);
    }
}

// Decodes until the input ends, a code size above 13 bits is asked for or a string outgrows the
// stack; the last two end the entry with what was decoded before.
void DecodeShrunk(TUnZipWork& work, TShrinkDictionary& dict, TDecodeStack& stack) {
    int codeSize = MinCodeSize;
    uint16_t old;
    ReadBits(work, codeSize, old);
    if (work.InputEnded)
        return;
    uint8_t first = static_cast<uint8_t>(old);
    PutOutputByte(work, first);

    for (;;) {
        uint16_t code;
        ReadBits(work, codeSize, code);
        if (work.InputEnded)
            return;
        while (code == ControlCode) {
            uint16_t sub;
            ReadBits(work, codeSize, sub);
            if (sub == 1) {
                if (codeSize == MaxCodeSize)
                    return;
                ++codeSize;
            } else if (sub == 2) {
                dict.PartialClearCodes();
            }
            ReadBits(work, codeSize, code);
            if (work.InputEnded)
                return;
        }

        const unsigned in = code;
        unsigned c = code;
        if (dict.IsFree(c)) {   // the code this very step defines
            if (!stack.Push(first))
                return;
            c = old;
        }
        while (c >= FirstFreeCode) {
            if (dict.IsFree(c)) {
                if (!stack.Push(first))
                    return;
                c = old;
            } else {
                if (!stack.Push(dict.SuffixOf(c)))
                    return;
                c = dict.PrefixOf(c);
            }
        }
        first = dict.SuffixOf(c);
        if (!stack.Push(first))
            return;
        PutString(work, stack.Data(), stack.Size());
        stack.Clear();

        dict.Add(old, first);
        old = static_cast<uint16_t>(in);
        if (work.InputEnded)
            return;
    }
}

}  // namespace

void Unshrink(TUnZipWork& work) {
    TShrinkDictionary dict(work.Window);
    TDecodeStack stack(work.Window);
    dict.Reset();
    DecodeShrunk(work, dict, stack);
    FlushOutput(work);
}
