#pragma once
// The sliding-window copy-out shared by the explode and unreduce decoders; the decoders' entry
// points themselves are declared with the run's state in reader/UnZipWork.h.
#include "reader/UnZipWork.h"

// Copies the first n bytes of Window into OutBuffer, flushing whenever it fills.
void CopyToOutput(TUnZipWork& work, unsigned n);
