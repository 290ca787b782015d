/*
 * Copies byte blocks for the buffered streams; overlapping ranges are allowed.
 */
#include "reader/arSHuge.h"

void MoveBytes(void* Destination, const void* Source, int64_t Count) {
    // A zero or negative Count copies nothing, since casting it to size_t would give a huge
    // length.
    if (Count > 0) std::memmove(Destination, Source, static_cast<size_t>(Count));
}
