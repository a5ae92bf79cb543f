// The real engine library driven by random sequences of its calls, with random
// buffer numbers, stopwatch numbers and values, over good and bad sound files,
// with the output discarded. Every call must return; a prepared buffer must
// report itself loaded within a bound (the player waits for it without limit);
// a file that cannot be played reports size -1 and its play ends at once.
#include "engine/Drelvix.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/TestWav.h"

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using plenx::fuzz::Bytes;

constexpr std::int32_t kMaxBuffer = 16;
constexpr std::array<std::int32_t, 12> kNumbers = {1, 1,  1,  1, 2,         16,
                                                   0, -1, 17, 7, INT32_MIN, INT32_MAX};
constexpr std::int64_t kToneMs = 300;

struct Sound {
    std::string path;
    bool bad; // cannot be played at all
};

std::vector<Sound> sounds;

void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Good files, and every kind of bad one a player may be asked to load.
void makeSounds() {
    const fs::path dir =
        fs::temp_directory_path() / ("plenx-engine-fuzz-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const auto tone = (dir / "tone.wav").string();
    plenx::test::writeTestWav(tone, kToneMs / 1000.0);
    const auto mono = (dir / "mono 8k.wav").string();
    plenx::test::writeTestWav(mono, 0.05, 8000, 1);
    const std::string wav = readBytes(tone);

    const auto data = wav.find("data") + 4;
    std::string huge = wav.substr(0, data + 4000);
    std::memcpy(huge.data() + data, "\xf0\xff\xff\x7f", 4); // sound data near 2 GiB long

    writeBytes(dir / "empty.wav", "");
    writeBytes(dir / "header.wav", wav.substr(0, 20));
    writeBytes(dir / "text.wav", "not a sound at all\r\n");
    writeBytes(dir / "huge.wav", huge);
    fs::create_directories(dir / "folder.wav");
    sounds = {{tone, false},
              {mono, false},
              {(dir / "empty.wav").string(), true},
              {(dir / "header.wav").string(), true},
              {(dir / "text.wav").string(), true},
              {(dir / "folder.wav").string(), true},
              {(dir / "missing.wav").string(), true},
              {(dir / "text.wav" / "below").string(), true},
              {"", true},
              {(dir / "huge.wav").string(), false}};
    static const fs::path made = dir;
    std::atexit([] { fs::remove_all(made); });
}

// What the fuzzer believes each buffer holds: -1 none, else an index in sounds.
std::array<int, kMaxBuffer + 1> held;

bool valid(std::int32_t n) {
    return n >= 1 && n <= kMaxBuffer;
}

void waitLoaded(std::int32_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (IsBufInitialized(n) == 0) {
        FUZZ_CHECK(std::chrono::steady_clock::now() < end);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void step(Bytes& in, bool& primary) {
    const std::int32_t n = kNumbers[in.byte() % kNumbers.size()];
    switch (in.byte() % 16) {
    case 0:
        InitPrimary(4242);
        primary = true;
        break;
    case 1:
        SetHigh(4242);
        break;
    case 2:
        DestroyPrimary();
        primary = false;
        break;
    case 3: {
        const int which = in.byte() % sounds.size();
        CreateBuf(4242, n, sounds[which].path.c_str(), in.byte() % 14 - 1);
        if (valid(n)) {
            held[n] = which;
            const std::int32_t size = SizeFileBuffer(n);
            if (sounds[which].bad) {
                FUZZ_CHECK(size == -1);
            } else if (which == 0) {
                FUZZ_CHECK(size >= kToneMs - 1 && size <= kToneMs + 1);
            }
        }
        break;
    }
    case 4:
        PrepareBuf(n);
        if (valid(n) && held[n] >= 0) {
            waitLoaded(n);
        }
        break;
    case 5:
        PlayBuf(n, in.byte());
        if (valid(n) && held[n] >= 0 && sounds[held[n]].bad) {
            FUZZ_CHECK(PosCurrentPlay(n) == -1);
        }
        break;
    case 6:
        StopBuf(n);
        if (valid(n)) {
            FUZZ_CHECK(PosCurrentPlay(n) == -1);
        }
        break;
    case 7:
        DestroyBuf(n);
        if (valid(n)) {
            held[n] = -1;
            FUZZ_CHECK(PosCurrentPlay(n) == -1 && SizeFileBuffer(n) == -1);
        }
        break;
    case 8:
        IsBufInitialized(n);
        break;
    case 9:
        VolumeBuf(n, in.int32());
        break;
    case 10:
        BalancoBuf(n, in.int32());
        break;
    case 11:
        FrequencBuf(n, in.int32());
        break;
    case 12:
        PosCurrentPlay(n);
        SizeFileBuffer(n);
        break;
    case 13:
        SetCron(n);
        break;
    case 14:
        GetCron(n);
        break;
    default: // let the worker and the output run
        std::this_thread::sleep_for(std::chrono::milliseconds(in.byte() % 16));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("DRELVIX_OUTPUT", "null", 1);
    makeSounds();
    held.fill(-1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    bool primary = false;
    for (int calls = 0; !in.empty() && calls < 64; ++calls) {
        step(in, primary);
    }
    // Back to a closed engine with no buffers, as a player leaves it.
    for (std::int32_t n = 1; n <= kMaxBuffer; ++n) {
        DestroyBuf(n);
        held[n] = -1;
    }
    DestroyPrimary();
    return 0;
}
