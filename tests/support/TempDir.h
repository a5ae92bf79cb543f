// A fresh folder under the temporary folder ($TMPDIR or /tmp), removed with everything in it.
#pragma once

#include <string>

namespace plenx::test {

// The whole file as bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

} // namespace plenx::test
