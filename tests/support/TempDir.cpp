/*
 * Creates a uniquely named folder on construction, reads and writes whole files in it as raw
 * bytes, and deletes the tree on destruction.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plenx::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plenx-test-XXXXXX").string();
    // mkdtemp replaces the six X characters inside pattern itself, so the real folder name is
    // known only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without a filesystem exception, which must not
    // leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string TempDir::read(const std::string& name) const {
    return readFile(file(name));
}

} // namespace plenx::test
