#include "drelvix/shared/Denormals.h"

#if defined(__SSE__)
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#endif

namespace drelvix {

#if defined(__SSE__)

namespace {

// The first x86 processors with SSE lack denormals-are-zero, and setting it
// there faults: the processor tells whether it has it in its MXCSR mask.
unsigned flushBits() {
    alignas(16) unsigned char state[512] = {};
    _fxsave(state);
    std::uint32_t mask = 0;
    std::memcpy(&mask, state + 28, sizeof mask);
    return _MM_FLUSH_ZERO_ON | (mask & _MM_DENORMALS_ZERO_ON);
}

const unsigned kFlushBits = flushBits();

} // namespace

void flushDenormals() {
    _mm_setcsr(_mm_getcsr() | kFlushBits);
}

#else

void flushDenormals() {}

#endif

} // namespace drelvix
