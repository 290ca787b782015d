#pragma once
// The SHA-1 block function on sixteen message words, shared by the hash and the key derivation
// (which feeds it words directly and skips the byte round trip).
#include <cstdint>

// Adds the block function of W (sixteen big-endian message words, used as scratch) into Hash.
void Sha1CompressWords(uint32_t Hash[5], uint32_t W[16]);
