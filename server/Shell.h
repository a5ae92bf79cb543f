// The shell's open request as the console makes it: file, parameter text and
// working folder, the paths in their Windows form.
#pragma once

#include <string>

namespace plenx::server {

class Shell {
public:
    virtual ~Shell() = default;
    virtual void open(const std::string& file, const std::string& params,
                      const std::string& workDir) = 0;
};

// Maps the drive of the paths and starts the file detached and hidden.
class PlatformShell final : public Shell {
public:
    void open(const std::string& file, const std::string& params,
              const std::string& workDir) override;
};

} // namespace plenx::server
