// The library's C entry points: each call is traced, then handed to the engine.
// No failure inside the engine crosses into the caller.
#include "drelvix/Core.h"
#include "drelvix/shared/Trace.h"
#include "engine/Drelvix.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

using drelvix::Core;
using drelvix::TraceLine;

namespace {

// Writes the result into the trace line before returning the same number. The result is an
// argument, so the engine has already answered by the time the line is written.
int32_t traced(TraceLine line, int32_t result) {
    line.result(result).write();
    return result;
}

// For calls that answer 0 whatever the engine did. The exports call it after the engine, so a call
// that throws does not reach this write.
int32_t done(TraceLine line) {
    line.write();
    return 0;
}

// "drelvix: CALL failed: WHAT" in one write that allocates nothing, as the
// failure may be that memory ran out.
void writeFailure(const char* call, const char* what) noexcept {
    // Arrays rather than pointers, so that sizeof gives each length; the 1 taken off is the
    // closing zero, which must not be written.
    static constexpr char kStart[] = "drelvix: ";
    static constexpr char kMiddle[] = " failed: ";
    // iovec has no const pointer because readv fills the same struct; writev only reads, so
    // casting const away changes nothing.
    const iovec parts[] = {{const_cast<char*>(kStart), sizeof kStart - 1},
                           {const_cast<char*>(call), std::strlen(call)},
                           {const_cast<char*>(kMiddle), sizeof kMiddle - 1},
                           {const_cast<char*>(what), std::strlen(what)},
                           {const_cast<char*>("\n"), 1}};
    // A short or failed write is not tried again; the call still answers its refused value.
    [[maybe_unused]] const auto written = ::writev(STDERR_FILENO, parts, 5);
}

// Runs one call with its trace line; a failure is told on standard error and
// the call answers `refused`, as for a call it cannot carry out.
template <typename Call> int32_t guarded(const char* call, int32_t refused, Call body) noexcept {
    // The trace line is made inside the try block, so a failure in making it is caught as well. As
    // the function is noexcept, an exception that got past the handlers would end the process.
    try {
        return body(TraceLine(call));
    } catch (const std::exception& e) {
        writeFailure(call, e.what());
    } catch (...) {
        // What is thrown here is not a std::exception and so has no text to give.
        writeFailure(call, "unknown failure");
    }
    // Reached only after a handler has run; a body that succeeds returns from within the try
    // block.
    return refused;
}

} // namespace

// The window goes into the trace and nowhere else; the engine is not given it.
int32_t InitPrimary(intptr_t window) {
    return guarded("InitPrimary", 0, [&](TraceLine line) {
        Core::instance().initPrimary();
        return done(line.number(window));
    });
}

int32_t SetHigh(intptr_t window) {
    return guarded("SetHigh", 0, [&](TraceLine line) {
        Core::instance().setHigh();
        return done(line.number(window));
    });
}

int32_t DestroyPrimary(void) {
    return guarded("DestroyPrimary", 0, [&](TraceLine line) {
        Core::instance().destroyPrimary();
        return done(line);
    });
}

// The buffer number, path and size go to the engine; the window is only traced.
int32_t CreateBuf(intptr_t window, int32_t n, const char* path, int32_t size) {
    return guarded("CreateBuf", 0, [&](TraceLine line) {
        Core::instance().createBuf(n, path, size);
        return done(line.number(window).number(n).path(path).number(size));
    });
}

int32_t PrepareBuf(int32_t n) {
    return guarded("PrepareBuf", 0, [&](TraceLine line) {
        Core::instance().prepareBuf(n);
        return done(line.number(n));
    });
}

// The flags are traced but do not reach the engine, so they have no effect on how the buffer
// plays.
int32_t PlayBuf(int32_t n, int32_t flags) {
    return guarded("PlayBuf", 0, [&](TraceLine line) {
        Core::instance().playBuf(n);
        return done(line.number(n).number(flags));
    });
}

int32_t StopBuf(int32_t n) {
    return guarded("StopBuf", 0, [&](TraceLine line) {
        Core::instance().stopBuf(n);
        return done(line.number(n));
    });
}

int32_t DestroyBuf(int32_t n) {
    return guarded("DestroyBuf", 0, [&](TraceLine line) {
        Core::instance().destroyBuf(n);
        return done(line.number(n));
    });
}

// A failure answers 0, which the caller cannot tell from the engine's own 0.
int32_t IsBufInitialized(int32_t n) {
    return guarded("IsBufInitialized", 0, [&](TraceLine line) {
        return traced(line.number(n), Core::instance().isBufInitialized(n));
    });
}

int32_t VolumeBuf(int32_t n, int32_t volume) {
    return guarded("VolumeBuf", 0, [&](TraceLine line) {
        Core::instance().volumeBuf(n, volume);
        return done(line.number(n).number(volume));
    });
}

int32_t BalancoBuf(int32_t n, int32_t balance) {
    return guarded("BalancoBuf", 0, [&](TraceLine line) {
        Core::instance().balancoBuf(n, balance);
        return done(line.number(n).number(balance));
    });
}

int32_t FrequencBuf(int32_t n, int32_t rate) {
    return guarded("FrequencBuf", 0, [&](TraceLine line) {
        Core::instance().frequencBuf(n, rate);
        return done(line.number(n).number(rate));
    });
}

// Refused with -1, as 0 can be a true position at the start of a play.
int32_t PosCurrentPlay(int32_t n) {
    return guarded("PosCurrentPlay", -1, [&](TraceLine line) {
        return traced(line.number(n), Core::instance().posCurrentPlay(n));
    });
}

int32_t SizeFileBuffer(int32_t n) {
    return guarded("SizeFileBuffer", -1, [&](TraceLine line) {
        return traced(line.number(n), Core::instance().sizeFileBuffer(n));
    });
}

// A number outside 0 to 7 starts nothing, yet it is traced and answers 0 like a valid one.
int32_t SetCron(int32_t s) {
    return guarded("SetCron", 0, [&](TraceLine line) {
        Core::instance().stopwatches().start(s);
        return done(line.number(s));
    });
}

// 0 can mean a failure, an unknown number, a stopwatch never started or one started less than a
// millisecond ago.
int32_t GetCron(int32_t s) {
    return guarded("GetCron", 0, [&](TraceLine line) {
        return traced(line.number(s), Core::instance().stopwatches().read(s));
    });
}

// A null array answers 0 before the engine is reached. The lambda leaves its trace line unused, so
// a successful call writes none from here.
int32_t ReadOutput(int32_t n, int64_t* values, int32_t count) {
    if (values == nullptr) {
        return 0;
    }
    return guarded("ReadOutput", 0,
                   [&](TraceLine) { return Core::instance().readOutput(n, values, count); });
}

// Returns the full length of the name without its closing zero, however much was copied, so a
// caller can pass null or size 0 to learn it and then needs one byte more. With an 8-byte name and
// size 5, 4 bytes and a zero are written and 8 is returned; a result not below size means the name
// was cut.
int32_t OutputName(char* name, int32_t size) {
    return guarded("OutputName", 0, [&](TraceLine) {
        const std::string text = Core::instance().outputName();
        if (name != nullptr && size > 0) {
            // One byte is kept for the zero. The check that size is above 0 keeps size - 1 from
            // turning into a huge unsigned number; size 1 copies nothing and writes just the zero.
            const auto copied =
                std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
            std::memcpy(name, text.data(), copied);
            name[copied] = '\0';
        }
        return static_cast<int32_t>(text.size());
    });
}
