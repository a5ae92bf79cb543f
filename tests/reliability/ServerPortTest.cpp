// The console program on its fixed port, with the port already taken.
#include "tests/reliability/ProgramRun.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;

TEST(ServerPort, APortAlreadyInUseIsReportedAndTheConsoleEnds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1; // past connections may still wait on the port
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1032);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);

    const TempDir drive;
    ProgramRun server(ProgramRun::server(), drive.path());
    const auto status = server.wait(15s);
    ::close(fd);
    ASSERT_TRUE(status.has_value()) << server.output();
    EXPECT_NE(*status, 0);
    EXPECT_NE(server.output().find("Sound Plenx: Socket error: Address already in use (98)"),
              std::string::npos)
        << server.output();
}

} // namespace
} // namespace plenx::test
