/*
 * The constructor has mkdtemp fill in a unique name and make the folder; the destructor deletes
 * the whole tree.
 */
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace plenx::test {

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = testing::TempDir() + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create " + pattern);
    }
    path_ = std::filesystem::canonical(pattern);
}

TempFolder::~TempFolder() {
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace plenx::test
