// A fresh folder under the test's temporary folder, removed with its contents.
#pragma once

#include <filesystem>
#include <string>

namespace plenx::test {

class TempFolder {
public:
    explicit TempFolder(const std::string& prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace plenx::test
