// Denormal numbers (a filter's tail, a fade's last steps) take the processor
// many times as long as normal ones: a rendering thread takes them as zero.
#pragma once

#include "drelvix/shared/Realtime.h"

namespace drelvix {

// Flush-to-zero and denormals-are-zero for the calling thread's float math,
// where the processor has them (x86); elsewhere nothing. Cheap enough for
// every block.
void flushDenormals() DRELVIX_NONBLOCKING;

} // namespace drelvix
