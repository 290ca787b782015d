#pragma once
// Multi-level Huffman decoding tables of the explode method and the reader of its compressed
// code-length lists.
#include <cstdint>

#include "reader/UnZipWork.h"

// Results of BuildHuffmanTables and ReadTreeLengths.
enum THuffmanResult : int {
    hrOk = 0,
    hrIncomplete = 1,       // tables built; the missing codes decode as invalid; caller releases
    hrOverSubscribed = 2,   // nothing built
    hrOutOfMemory = 3,      // nothing left allocated
    hrBadLengthList = 4,    // a code-length list that does not give exactly the tree's count
};

// Entry kinds of a decoding table (THuffmanEntry::Kind).
constexpr uint8_t hkHighSymbol = 15;   // a simple symbol of 256 or more
constexpr uint8_t hkLiteral = 16;      // a simple symbol below 256
constexpr uint8_t hkInvalid = 99;      // a code no symbol owns

constexpr unsigned MaxHuffmanSymbols = 288;
constexpr unsigned MaxHuffmanCodeLength = 16;

// Builds the decoding tables of one tree. Lengths[0..Count) are the code lengths (0: unused
// symbol, else 1..16); symbols below SimpleCount are plain symbols, the others take their value
// and extra-bit count from Bases/Extras[symbol - SimpleCount]. Width is the index width wanted
// for the first-level table on entry and the one used on return. Top is the first-level table
// (empty when every length is 0); release it with FreeHuffmanTables.
int BuildHuffmanTables(const uint16_t* Lengths, unsigned Count, unsigned SimpleCount,
                       const uint16_t* Bases, const uint16_t* Extras, THuffmanEntry*& Top,
                       int& Width);

// Reads one byte-aligned, run-length coded list of Count code lengths from the input.
int ReadTreeLengths(TUnZipWork& work, uint16_t* Lengths, unsigned Count);

