#pragma once
// CRC-32 of a buffer (reflected polynomial 0xEDB88320), in zlib's convention: pass 0 to start,
// pass the previous result to go on. Long buffers are folded with carry-less multiplication where
// the processor has it; the result is the same either way.
#include <cstddef>
#include <cstdint>

uint32_t Crc32Fold(uint32_t crc, const uint8_t* data, size_t length);

// The portable road alone, for tests that compare both.
uint32_t Crc32Portable(uint32_t crc, const uint8_t* data, size_t length);
// True when Crc32Fold uses carry-less multiplication on this processor.
bool Crc32FoldAccelerated();
