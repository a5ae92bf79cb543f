// The library's C entry points: each call is traced, then handed to the engine.
#include "drelvix/Core.h"
#include "drelvix/Trace.h"
#include "engine/Drelvix.h"

using drelvix::Core;
using drelvix::TraceLine;

namespace {

int32_t traced(TraceLine line, int32_t result) {
    line.result(result).write();
    return result;
}

int32_t done(TraceLine line) {
    line.write();
    return 0;
}

} // namespace

int32_t InitPrimary(intptr_t window) {
    Core::instance().initPrimary();
    return done(TraceLine("InitPrimary").number(window));
}

int32_t SetHigh(intptr_t window) {
    Core::instance().setHigh();
    return done(TraceLine("SetHigh").number(window));
}

int32_t DestroyPrimary(void) {
    Core::instance().destroyPrimary();
    return done(TraceLine("DestroyPrimary"));
}

int32_t CreateBuf(intptr_t window, int32_t n, const char* path, int32_t size) {
    Core::instance().createBuf(n, path, size);
    return done(TraceLine("CreateBuf").number(window).number(n).path(path).number(size));
}

int32_t PrepareBuf(int32_t n) {
    Core::instance().prepareBuf(n);
    return done(TraceLine("PrepareBuf").number(n));
}

int32_t PlayBuf(int32_t n, int32_t flags) {
    Core::instance().playBuf(n);
    return done(TraceLine("PlayBuf").number(n).number(flags));
}

int32_t StopBuf(int32_t n) {
    Core::instance().stopBuf(n);
    return done(TraceLine("StopBuf").number(n));
}

int32_t DestroyBuf(int32_t n) {
    Core::instance().destroyBuf(n);
    return done(TraceLine("DestroyBuf").number(n));
}

int32_t IsBufInitialized(int32_t n) {
    return traced(TraceLine("IsBufInitialized").number(n), Core::instance().isBufInitialized(n));
}

int32_t VolumeBuf(int32_t n, int32_t volume) {
    Core::instance().volumeBuf(n, volume);
    return done(TraceLine("VolumeBuf").number(n).number(volume));
}

int32_t BalancoBuf(int32_t n, int32_t balance) {
    Core::instance().balancoBuf(n, balance);
    return done(TraceLine("BalancoBuf").number(n).number(balance));
}

int32_t FrequencBuf(int32_t n, int32_t rate) {
    Core::instance().frequencBuf(n, rate);
    return done(TraceLine("FrequencBuf").number(n).number(rate));
}

int32_t PosCurrentPlay(int32_t n) {
    return traced(TraceLine("PosCurrentPlay").number(n), Core::instance().posCurrentPlay(n));
}

int32_t SizeFileBuffer(int32_t n) {
    return traced(TraceLine("SizeFileBuffer").number(n), Core::instance().sizeFileBuffer(n));
}

int32_t SetCron(int32_t s) {
    Core::instance().stopwatches().start(s);
    return done(TraceLine("SetCron").number(s));
}

int32_t GetCron(int32_t s) {
    return traced(TraceLine("GetCron").number(s), Core::instance().stopwatches().read(s));
}
