// Marks a function that runs on a device or sound-server callback: it must not
// allocate, lock, wait or make a system call. Where the compiler knows the
// attribute, a build with -fsanitize=realtime reports any such call made from
// it; elsewhere the mark means nothing.
#pragma once

#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define DRELVIX_NONBLOCKING [[clang::nonblocking]]
#endif
#endif
#ifndef DRELVIX_NONBLOCKING
#define DRELVIX_NONBLOCKING
#endif

// A call the sanitizer is to let pass, for the scope of one object: each use
// says why at its call site.
#if defined(__has_feature)
#if __has_feature(realtime_sanitizer)
#include <sanitizer/rtsan_interface.h>
namespace drelvix {
using RealtimeExcused = __rtsan::ScopedDisabler;
}
#define DRELVIX_HAS_RTSAN
#endif
#endif
#ifndef DRELVIX_HAS_RTSAN
namespace drelvix {
struct RealtimeExcused {};
} // namespace drelvix
#endif
