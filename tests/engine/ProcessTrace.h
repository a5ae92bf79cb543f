// The engine's call trace for a whole test process. The engine opens the file
// named by DRELVIX_TRACE at its first call, so the file is named before any
// test runs (as a GoogleTest environment) and removed after the last.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace plenx::test {

class ProcessTrace : public ::testing::Environment {
public:
    // `earlier`: what the file holds before the engine's first line; `env`:
    // further settings made with it.
    explicit ProcessTrace(std::string earlier = "",
                          std::vector<std::pair<std::string, std::string>> env = {});

    void SetUp() override;
    void TearDown() override;

    // The file, the same for every test of the process.
    static const std::string& path();

private:
    std::string earlier_;
    std::vector<std::pair<std::string, std::string>> env_;
};

} // namespace plenx::test
