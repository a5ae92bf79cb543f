// A failure inside the engine never crosses the C exports: memory running out
// on the caller's thread is told on one line, and the call answers as one
// that cannot be carried out. This binary replaces operator new to make it run
// out on demand.
#include "engine/Drelvix.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <new>

namespace {
thread_local bool outOfMemory = false;
} // namespace

void* operator new(std::size_t size) {
    void* block = outOfMemory ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace plenx::test {
namespace {

struct ExportCase {
    const char* name;
    std::function<std::int32_t(const char* path)> call;
    std::int32_t refused;
};

class ExportFailureTest : public ::testing::TestWithParam<ExportCase> {
protected:
    void SetUp() override {
        ::setenv("DRELVIX_OUTPUT", "null", 1);
        writeTestWav(sound, 0.25, 48000);
        InitPrimary(1);
    }
    void TearDown() override {
        DestroyBuf(1);
        DestroyPrimary();
    }

    TempDir dir;
    std::string sound = dir.file("tone.wav");
};

TEST_P(ExportFailureTest, AFailureIsOneLineAndARefusedCall) {
    const ExportCase c = GetParam();
    CreateBuf(1, 1, sound.c_str(), 6);

    ::testing::internal::CaptureStderr();
    std::int32_t result = 0;
    {
        struct OutOfMemory {
            OutOfMemory() { outOfMemory = true; }
            ~OutOfMemory() { outOfMemory = false; }
        } during;
        result = c.call(sound.c_str());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("drelvix: ") + c.name + " failed: std::bad_alloc\n");
    EXPECT_EQ(result, c.refused);

    CreateBuf(1, 1, sound.c_str(), 6);
    EXPECT_EQ(SizeFileBuffer(1), 250) << "the engine goes on";
}

INSTANTIATE_TEST_SUITE_P(
    Exports, ExportFailureTest,
    ::testing::Values(
        ExportCase{"CreateBuf", [](const char* path) { return CreateBuf(1, 1, path, 6); }, 0},
        ExportCase{"IsBufInitialized", [](const char*) { return IsBufInitialized(1); }, 0},
        ExportCase{"PosCurrentPlay", [](const char*) { return PosCurrentPlay(1); }, -1},
        ExportCase{"SizeFileBuffer", [](const char*) { return SizeFileBuffer(1); }, -1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace plenx::test
