// drelvix-devices: one line per output, as DRELVIX_OUTPUT=device: takes it; a
// sound server's sinks first, when one answers, then PortAudio's outputs.
#include "drelvix/output/OutputChoice.h"

#include <cstdio>

int main() {
    using namespace std::chrono_literals;
    const auto outputs =
        drelvix::OutputChoice::find(true, false, std::chrono::steady_clock::now() + 3s);
    for (const auto& name : drelvix::OutputChoice::names(outputs)) {
        std::printf("device:%s\n", name.c_str());
    }
    return 0;
}
