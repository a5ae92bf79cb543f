// engine_prepare_time FILE: milliseconds from PrepareBuf until IsBufInitialized
// answers non-zero, as the player waits for PREPARE_OK, on a fresh engine.
#include "engine/Drelvix.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: engine_prepare_time FILE\n");
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    InitPrimary(1);
    CreateBuf(1, 1, argv[1], 6);
    const auto start = Clock::now();
    PrepareBuf(1);
    while (IsBufInitialized(1) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::chrono::duration<double, std::milli> took = Clock::now() - start;
    std::printf("%.1f\n", took.count());
    DestroyBuf(1);
    DestroyPrimary();
    return 0;
}
