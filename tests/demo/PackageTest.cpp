// The Debian package, built with CPack and unpacked with dpkg-deb (never
// installed here): its files, its declared dependencies, and its player
// started from the unpacked tree.
#include "ChildProcess.h"
#include "TempFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plenx::test;
using testing::HasSubstr;

namespace {
const fs::path kBuild = fs::path(PLENX_BIN_DIR).parent_path();
constexpr int kExitClosed = 0;
constexpr int kExitConnectionEnded = 3;

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a command to its end; its output, with its exit status checked.
std::string run(const std::vector<std::string>& argv, const fs::path& log) {
    ChildOptions options;
    options.outputFile = log.string();
    ChildProcess child(argv, options);
    EXPECT_EQ(child.waitExit(std::chrono::minutes(5)), 0) << argv[0] << ": " << readFile(log);
    return readFile(log);
}

// The shared libraries an ELF file names (its NEEDED entries).
std::vector<std::string> neededLibraries(const fs::path& elf, const fs::path& log) {
    const std::string dump = run({"readelf", "-d", elf.string()}, log);
    static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
    std::vector<std::string> names;
    for (std::sregex_iterator it(dump.begin(), dump.end(), needed), end; it != end; ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

// The installed Debian package that holds a library, as "dpkg -S" names it.
std::string owningPackage(const std::string& soname, const fs::path& log) {
    const std::string found = run({"dpkg", "-S", "*/" + soname}, log);
    return found.substr(0, found.find_first_of(":,"));
}

// A player's listener on an ephemeral port of the loopback address.
class Listener {
public:
    Listener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
        ::listen(fd_, 1);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    // The accepted connection, or -1 when nobody connects within 30 s.
    int accept() {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 30000) == 1 ? ::accept(fd_, nullptr, nullptr) : -1;
    }

private:
    int fd_;
    int port_ = 0;
};

class DebianPackage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        work_ = new TempFolder("deb");
        run({"cpack", "-G", "DEB", "--config", (kBuild / "CPackConfig.cmake").string(), "-B",
             (work_->path() / "out").string()},
            work_->path() / "cpack.log");
        for (const auto& entry : fs::directory_iterator(work_->path() / "out")) {
            if (entry.path().extension() == ".deb") {
                deb_ = entry.path();
            }
        }
        ASSERT_FALSE(deb_.empty()) << readFile(work_->path() / "cpack.log");
        run({"dpkg-deb", "-x", deb_.string(), root().string()}, work_->path() / "unpack.log");
    }
    static void TearDownTestSuite() { delete work_; }

    static fs::path root() { return work_->path() / "root"; }
    static fs::path log(const std::string& name) { return work_->path() / (name + ".log"); }
    static fs::path installed(const std::string& name) {
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            if (entry.path().filename() == name) {
                return entry.path();
            }
        }
        return {};
    }

    // Starts the unpacked player against `listener`, without any library path
    // of this build tree; returns its connection.
    static ChildProcess startPlayer(Listener& listener, const fs::path& folder) {
        fs::create_directories(folder);
        std::ofstream(folder / "tonbreq.ini")
            << "127.0.0.1\r\n" << listener.port() << "\r\n6\r\n";
        ChildOptions options;
        options.workDir = folder.string();
        options.unsetEnv = {"LD_LIBRARY_PATH"};
        options.setEnv = {{"QT_QPA_PLATFORM", "offscreen"}, {"DRELVIX_OUTPUT", "null"}};
        options.outputFile = (folder / "player.log").string();
        return ChildProcess({(root() / "usr/bin/Client").string()}, options);
    }

    static inline TempFolder* work_ = nullptr;
    static inline fs::path deb_;
};
} // namespace

TEST_F(DebianPackage, HoldsProgramsEngineDesktopEntriesUnitAndSampleFolder) {
    for (const char* file :
         {"usr/bin/Server", "usr/bin/Client", "usr/share/applications/soundplenx-console.desktop",
          "usr/share/applications/soundplenx-player.desktop",
          "usr/lib/systemd/user/plenx-player@.service", "usr/share/soundplenx/PlenxDemo/process.bat",
          "usr/share/soundplenx/PlenxDemo/nice.bat",
          "usr/share/soundplenx/PlenxDemo/tonbreq.ini"}) {
        EXPECT_TRUE(fs::is_regular_file(root() / file)) << file;
    }
    EXPECT_THAT(installed("libdrelvix.so").string(), HasSubstr("/usr/lib/"));
}

TEST_F(DebianPackage, DependsOnThePackageOfEveryLinkedLibrary) {
    const std::string depends = run({"dpkg-deb", "-f", deb_.string(), "Depends"}, log("depends"));
    for (const fs::path& elf : {root() / "usr/bin/Server", root() / "usr/bin/Client",
                                installed("libdrelvix.so")}) {
        for (const std::string& soname : neededLibraries(elf, log("readelf"))) {
            if (soname == "libdrelvix.so") {
                continue;
            }
            const std::string package = owningPackage(soname, log("dpkg-S"));
            EXPECT_TRUE(std::regex_search(depends, std::regex("(^|, )" + package + "( |,|$)")))
                << elf.filename() << " needs " << soname << " from " << package
                << ", not in Depends: " << depends;
        }
    }
}

TEST_F(DebianPackage, UnpackedPlayerRunsOnItsOwnEngineAndExitsAsTheUnitExpects) {
    const fs::path engine = fs::canonical(installed("libdrelvix.so"));
    {
        Listener console;
        ChildProcess player = startPlayer(console, work_->path() / "closed");
        const int connection = console.accept();
        ASSERT_GE(connection, 0) << readFile(work_->path() / "closed/player.log");
        const std::string maps = readFile("/proc/" + std::to_string(player.pid()) + "/maps");
        EXPECT_THAT(maps, HasSubstr(engine.string()));
        ASSERT_EQ(::write(connection, "<CLOSE>", 7), 7);
        EXPECT_EQ(player.waitExit(std::chrono::seconds(30)), kExitClosed);
        ::close(connection);
    }
    {
        Listener console;
        ChildProcess player = startPlayer(console, work_->path() / "ended");
        const int connection = console.accept();
        ASSERT_GE(connection, 0) << readFile(work_->path() / "ended/player.log");
        ::close(connection);
        EXPECT_EQ(player.waitExit(std::chrono::seconds(30)), kExitConnectionEnded);
    }
}
