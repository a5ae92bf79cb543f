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
