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

/* Beyond the engine interface, for the player's as-run log, silence alarm and
   metrics. Polled often, so not traced. */
enum {
    DRELVIX_STEPS,      /* 10 ms steps handed to the output so far: its clock */
    DRELVIX_LAST_SOUND, /* the last step at or above DRELVIX_SILENCE_DB, from 1 */
    DRELVIX_UNDERFLOWS, /* times the output ran out of sound */
    DRELVIX_LOSSES,     /* times plays ended because no output played for 10 s */
    DRELVIX_POSITION,   /* buffer n's play position, as PosCurrentPlay gives it */
    DRELVIX_GAIN_CB,    /* buffer n's loudness gain, in hundredths of a dB */
    DRELVIX_SOUND_FROM, /* the first step of the last stretch at or above that level */
    DRELVIX_NOWHERE,    /* 1 while the output's sound was moved to a sink that plays nowhere */
    DRELVIX_PLAYING,    /* 1 while buffer n plays */
    DRELVIX_LENGTH,     /* buffer n's length, as SizeFileBuffer gives it */
    DRELVIX_PEAK_LEFT,  /* the left side's peak over the last second, in hundredths */
    DRELVIX_PEAK_RIGHT, /* of a dBFS, DRELVIX_NO_PEAK for none at all */
    DRELVIX_RECONNECTS, /* times an output stopped and was looked for again */
    DRELVIX_READINGS
};
#define DRELVIX_NO_PEAK (-20000)
/* Fills values[0] to values[count - 1], at most DRELVIX_READINGS; returns how many.
   64-bit values: the step counts of a player that runs for years. */
DRELVIX_API int32_t ReadOutput(int32_t n, int64_t* values, int32_t count);
/* The output's name as DRELVIX_OUTPUT would give it, zero-terminated and cut to
   `size` bytes; returns its whole length. */
DRELVIX_API int32_t OutputName(char* name, int32_t size);

#ifdef __cplusplus
}
#endif
