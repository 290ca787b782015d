#pragma once
// Counter-mode run over whole blocks, kept beside the cipher so that the rounds are inlined.
#include "aes/arAES.h"

// For each of Blocks 16-byte blocks of Data: adds 1 to the 64-bit little-endian counter in
// Counter bytes 0..7 (a carry out of byte 7 is dropped), encrypts Counter into KeyStream and
// XORs the block with it. Counter and KeyStream are left as the last block made them.
void AesCtrWholeBlocks(uint8_t Counter[16], uint8_t KeyStream[16], uint8_t* Data, uint32_t Blocks,
                       const TAesKeySchedule& Schedule);
// The same on the table-driven cipher alone, whatever the processor has.
void AesPortableCtrWholeBlocks(uint8_t Counter[16], uint8_t KeyStream[16], uint8_t* Data, uint32_t Blocks,
                               const TAesKeySchedule& Schedule);
