#pragma once
// The sliding window of one imploded or reduced entry, kept in the run's Window: bytes go in one
// by one or as copies of earlier output, and every full window is handed on by Flush. What lies
// before the entry's first byte reads as zeros.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "reader/UnZipWork.h"

template <unsigned Size, void (*Flush)(TUnZipWork&, unsigned)>
class TSlidingWindow {
public:
    explicit TSlidingWindow(TUnZipWork& work) : FWork(work), FWindow(work.Window) {}

    void Put(uint8_t byte) {
        FWindow[FPos++] = byte;
        if (FPos == Size)
            Wrap();
    }

    // length bytes from distance bytes back.
    void CopyMatch(unsigned distance, unsigned length) {
        unsigned source = (FPos - distance) & 0xFFFF;
        while (length > 0) {
            source &= Size - 1;
            const unsigned chunk = std::min(Size - std::max(source, FPos), length);
            length -= chunk;
            uint8_t* to = FWindow + FPos;
            const uint8_t* from = FWindow + source;
            if (FFirstPass && source >= FPos)
                std::memset(to, 0, chunk);
            else if (static_cast<int>(FPos) - static_cast<int>(source) < static_cast<int>(chunk))
                for (unsigned i = 0; i < chunk; ++i)   // a short distance repeats what it writes
                    to[i] = from[i];
            else
                std::memcpy(to, from, chunk);
            FPos += chunk;
            source += chunk;
            if (FPos == Size)
                Wrap();
        }
    }

    // Hands on what the last, partly filled window holds.
    void Finish() { Flush(FWork, FPos); }

private:
    void Wrap() {
        Flush(FWork, Size);
        FPos = 0;
        FFirstPass = false;
    }

    TUnZipWork& FWork;
    uint8_t* FWindow;
    unsigned FPos = 0;
    bool FFirstPass = true;
};
