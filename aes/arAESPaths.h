#pragma once
// Which code runs the cipher and the hash. Where the processor has AES and SHA instructions they
// are used once they have given the right answer on a known block (checked once, at first use;
// a path that gives a wrong answer is dropped for the next one down); otherwise, and while the
// portable code is forced, the table-driven cipher and the plain SHA-1 run. Every result is the
// same byte for byte.

// The cipher's code, from the slowest up; each level needs the ones below it.
enum class TAesCipherLevel {
    Portable,       // the table-driven cipher
    OneBlock,       // the AES instructions, one block per instruction
    TwoBlocks,      // the wide AES instructions, two blocks per instruction
};

// True while the AES rounds run on the processor's AES instructions.
bool AesUsesProcessorInstructions();
// True while SHA-1 blocks run on the processor's SHA instructions.
bool Sha1UsesProcessorInstructions();
// The cipher level in use: the highest that the processor has, that passed its check and that
// the limit below allows.
TAesCipherLevel AesCipherLevelInUse();
// The highest cipher level that the processor has and that passed its check, and whether the
// SHA instructions did; whatever the limit.
TAesCipherLevel AesCipherLevelAvailable();
bool Sha1InstructionsAvailable();

// For tests and benchmarks that compare the code paths; not to be changed while a computation is
// under way in another thread. Caps the cipher at Cipher and allows the SHA instructions or not.
void AesLimitCodePaths(TAesCipherLevel Cipher, bool Sha1Instructions);
// Forces the portable code for both (true) or allows every checked path again (false).
void AesForcePortableCode(bool Force);

// For tests only: makes the instruction routines of the marked paths give wrong answers from now
// on, as a faulty processor or emulator would (the two-block form in its upper lane only). The
// choice of paths is not made again until AesCheckProcessorPaths runs.
struct TAesSimulatedFaults {
    bool OneBlock = false;
    bool TwoBlocks = false;
    bool Sha1 = false;
};
void AesSimulateFaultyInstructions(const TAesSimulatedFaults& Faults);
// Runs the known-answer checks again and chooses the paths from their results.
void AesCheckProcessorPaths();
