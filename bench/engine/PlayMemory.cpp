// engine_play_memory FILE SECONDS [RATE]: plays FILE through libdrelvix for
// SECONDS at RATE (the highest playback rate when not given) and prints the
// process's peak resident memory in KiB.
#include "engine/Drelvix.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: engine_play_memory FILE SECONDS [RATE]\n");
        return 2;
    }
    using namespace std::chrono;
    InitPrimary(1);
    CreateBuf(1, 1, argv[1], 6);
    PrepareBuf(1);
    while (IsBufInitialized(1) == 0) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    FrequencBuf(1, argc == 4 ? std::atoi(argv[3]) : 100000);
    PlayBuf(1, 0);
    const auto end = steady_clock::now() + duration<double>(std::atof(argv[2]));
    while (steady_clock::now() < end && PosCurrentPlay(1) != -1) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    StopBuf(1);
    DestroyBuf(1);
    DestroyPrimary();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}
