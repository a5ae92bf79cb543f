// The operations of the audio engine library libdrelvix.so, with C linkage.
// Every argument and result is a 32-bit integer, but for the window, which is
// the caller's native window id as a pointer-sized integer, and the path, a
// zero-terminated 8-bit string.
#pragma once

#include <stdint.h>

#if defined(__GNUC__)
#define DRELVIX_API __attribute__((visibility("default")))
#else
#define DRELVIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

DRELVIX_API int32_t InitPrimary(intptr_t window);
DRELVIX_API int32_t SetHigh(intptr_t window);
DRELVIX_API int32_t DestroyPrimary(void);
DRELVIX_API int32_t CreateBuf(intptr_t window, int32_t n, const char* path, int32_t size);
DRELVIX_API int32_t PrepareBuf(int32_t n);
DRELVIX_API int32_t PlayBuf(int32_t n, int32_t flags);
DRELVIX_API int32_t StopBuf(int32_t n);
DRELVIX_API int32_t DestroyBuf(int32_t n);
DRELVIX_API int32_t IsBufInitialized(int32_t n);
DRELVIX_API int32_t VolumeBuf(int32_t n, int32_t volume);
DRELVIX_API int32_t BalancoBuf(int32_t n, int32_t balance);
DRELVIX_API int32_t FrequencBuf(int32_t n, int32_t rate);
DRELVIX_API int32_t PosCurrentPlay(int32_t n);
DRELVIX_API int32_t SizeFileBuffer(int32_t n);
DRELVIX_API int32_t SetCron(int32_t s);
DRELVIX_API int32_t GetCron(int32_t s);

#ifdef __cplusplus
}
#endif
