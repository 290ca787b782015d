#pragma once
// The routines that run on the processor's AES and SHA instructions, kept apart from the
// portable code they stand in for. Each is called only after the matching check below says yes.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "aes/arAES.h"
#include "aes/arAESPaths.h"

// One block of a PBKDF2 derivation: the last HMAC value U and the XOR of all of them, T.
struct TPbkdf2Chain {
    uint32_t U[5];
    uint32_t T[5];
};

#if defined(__x86_64__) || defined(__i386__)
#define ZEPH_AES_X86 1

// Values XORed into the results of the instruction routines, 0 unless a test simulates a faulty
// processor (AesSimulateFaultyInstructions): into the last round key of the one-block and of the
// two-block form (upper lane only), and into the first hash word of SHA-1.
extern std::atomic<uint32_t> AesOneBlockFault, AesTwoBlocksFault, Sha1InstructionsFault;

// Same contract as AesCtrWholeBlocks (arAESBlockCore.h) on a schedule that holds a key; runs of
// sixteen blocks take two blocks per instruction when TwoBlocks is set (the processor must have
// the wide AES instructions).
void AesNiCtrWholeBlocks(uint8_t Counter[16], uint8_t KeyStream[16], uint8_t* Data, uint32_t Blocks,
                         const TAesKeySchedule& Schedule, bool TwoBlocks);
// One block under a schedule that holds a key; In and Out may be the same.
void AesNiEncryptBlock(const uint8_t In[16], uint8_t Out[16], const TAesKeySchedule& Schedule);

// Adds the block function of Blocks consecutive 64-byte message blocks into Hash.
void Sha1NiCompressBlocks(uint32_t Hash[5], const uint8_t* Data, size_t Blocks);
// PBKDF2 iterations after the first for ChainCount blocks of one derivation at once (four at a
// time): Rounds times each chain's U becomes HMAC(U) under the password-keyed states and is
// XORed into its T. InnerState and OuterState are the hashes after the inner and outer key blocks.
void Sha1NiPbkdf2Iterate(const uint32_t InnerState[5], const uint32_t OuterState[5], TPbkdf2Chain* Chains,
                         int ChainCount, uint32_t Rounds);
#endif
