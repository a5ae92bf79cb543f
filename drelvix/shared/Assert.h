// Checks of the engine's threading and state rules, live in debug builds only:
// they cost nothing on the device callback of a release build.
#pragma once

#include <cassert>

#ifdef NDEBUG
#define DRELVIX_ASSERT(condition) static_cast<void>(0)
#else
#define DRELVIX_ASSERT(condition) assert(condition)
#endif
