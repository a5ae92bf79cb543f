// A text one thread publishes and another reads, neither waiting for the
// other beyond the swap of a pointer: the program's thread renders its
// figures, the metrics server's thread serves the last rendering.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace plenx::metrics {

class Published {
public:
    void publish(std::string text) {
        latest_.store(std::make_shared<const std::string>(std::move(text)));
    }
    // Empty until the first publish.
    std::shared_ptr<const std::string> latest() const { return latest_.load(); }

private:
    std::atomic<std::shared_ptr<const std::string>> latest_;
};

} // namespace plenx::metrics
