#pragma once
// Which code runs the cipher and the hash. Where the processor has AES and SHA instructions
// (checked once, at first use) they are used; otherwise, and while the portable code is forced,
// the table-driven cipher and the plain SHA-1 run. Every result is the same byte for byte.

// True while the AES rounds run on the processor's AES instructions.
bool AesUsesProcessorInstructions();
// True while SHA-1 blocks run on the processor's SHA instructions.
bool Sha1UsesProcessorInstructions();
// Forces the portable code (true) or allows the instructions again (false). For tests and
// benchmarks that compare the two; not to be changed while a computation is under way in
// another thread.
void AesForcePortableCode(bool Force);
