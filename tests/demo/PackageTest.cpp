// The Debian package, built with CPack and unpacked with dpkg-deb (never
// installed here): its files, its declared dependencies, and its player
// started from the unpacked tree. One test, so that CPack runs once.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plenx::test;
using testing::HasSubstr;

namespace {
const fs::path kBuild = fs::path(PLENX_BIN_DIR).parent_path();
constexpr int kExitClosed = 0;
constexpr int kExitConnectionEnded = 3;

// Runs a command to its end and returns its output; a failing command fails the test.
std::string run(const std::vector<std::string>& argv, const fs::path& log) {
    ChildOptions options;
    options.outputFile = log.string();
    options.stopGrace = std::chrono::seconds(15);
    ChildProcess child(argv, options);
    EXPECT_EQ(child.wait(std::chrono::minutes(5)), 0) << argv[0] << ": " << readFile(log);
    return readFile(log);
}

std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        found.push_back((*it)[1]);
    }
    return found;
}

// A listener on an ephemeral port of the loopback address, standing for the console.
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
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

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

class UnpackedPackage {
public:
    explicit UnpackedPackage(const fs::path& work) : work_(work) {
        run({"cpack", "-G", "DEB", "--config", (kBuild / "CPackConfig.cmake").string(), "-B",
             (work / "out").string()},
            work / "cpack.log");
        for (const auto& entry : fs::directory_iterator(work / "out")) {
            if (entry.path().extension() == ".deb") {
                deb_ = entry.path();
            }
        }
        if (!deb_.empty()) {
            run({"dpkg-deb", "-x", deb_.string(), root().string()}, work / "unpack.log");
        }
    }

    const fs::path& deb() const { return deb_; }
    fs::path root() const { return work_ / "root"; }
    fs::path log(const std::string& name) const { return work_ / (name + ".log"); }
    fs::path find(const std::string& name) const {
        for (const auto& entry : fs::recursive_directory_iterator(root())) {
            if (entry.path().filename() == name) {
                return entry.path();
            }
        }
        return {};
    }

    // The libraries an unpacked program names (NEEDED), with the path each
    // resolves to on this machine.
    std::map<std::string, std::string> linkedLibraries(const fs::path& elf) const {
        static const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
        static const std::regex resolved(R"((?:=> |\t)(/\S+))");
        std::map<std::string, std::string> paths;
        for (const auto& path : matches(run({"ldd", elf.string()}, log("ldd")), resolved)) {
            paths[fs::path(path).filename()] = path;
        }
        std::map<std::string, std::string> out;
        for (const auto& soname :
             matches(run({"readelf", "-d", elf.string()}, log("readelf")), needed)) {
            out[soname] = paths[soname];
        }
        return out;
    }

    // Starts the unpacked player, with no library path of the build tree, in
    // `folder` against `console`.
    ChildProcess startPlayer(Listener& console, const std::string& folderName) const {
        const fs::path folder = work_ / folderName;
        fs::create_directories(folder);
        std::ofstream(folder / "tonbreq.ini") << "127.0.0.1\r\n" << console.port() << "\r\n6\r\n";
        ChildOptions options;
        options.workDir = folder.string();
        options.unsetEnv = {"LD_LIBRARY_PATH"};
        options.setEnv = {{"QT_QPA_PLATFORM", "offscreen"}, {"DRELVIX_OUTPUT", "null"}};
        options.outputFile = (folder / "player.log").string();
        options.stopGrace = std::chrono::seconds(15);
        return ChildProcess({(root() / "usr/bin/Client").string()}, options);
    }

private:
    fs::path work_;
    fs::path deb_;
};

void expectFiles(const UnpackedPackage& package) {
    for (const char* file :
         {"usr/bin/Server", "usr/bin/Client", "usr/bin/soundplenx-setup",
          "usr/bin/drelvix-loudness", "usr/share/man/man1/drelvix-loudness.1.gz",
          "usr/bin/soundplenx-asrun", "usr/share/man/man1/soundplenx-asrun.1.gz",
          "usr/share/applications/soundplenx-console.desktop",
          "usr/share/applications/soundplenx-player.desktop",
          "usr/lib/systemd/user/plenx-player@.service",
          "usr/share/soundplenx/PlenxDemo/process.bat", "usr/share/soundplenx/PlenxDemo/nice.bat",
          "usr/share/soundplenx/PlenxDemo/tonbreq.ini",
          "usr/share/soundplenx/prometheus/soundplenx-alerts.yml", "usr/share/man/man1/Server.1.gz",
          "usr/share/man/man1/Client.1.gz", "usr/share/doc/soundplenx/copyright",
          "usr/share/doc/soundplenx/changelog.gz"}) {
        EXPECT_TRUE(fs::is_regular_file(package.root() / file)) << file;
    }
    // Private to the programs: a folder of its own, outside the linker's search path.
    const fs::path engine = package.find("libdrelvix.so");
    EXPECT_THAT(engine.string(), HasSubstr("/usr/lib/"));
    EXPECT_EQ(engine.parent_path().filename(), "soundplenx");
    for (const char* entry : {"soundplenx-console.desktop", "soundplenx-player.desktop"}) {
        EXPECT_EQ(run({"desktop-file-validate", package.find(entry).string()},
                      package.log("desktop-file-validate")),
                  "");
    }
}

// Every library the programs link, but the package's own engine, comes from
// a Debian package named in Depends.
void expectDependencies(const UnpackedPackage& package) {
    const std::string depends =
        run({"dpkg-deb", "-f", package.deb().string(), "Depends"}, package.log("depends"));
    std::set<std::string> declared;
    for (const auto& name : matches(depends, std::regex(R"((?:^|[,|]\s*)([a-z0-9.+-]+))"))) {
        declared.insert(name);
    }
    EXPECT_THAT(
        run({"dpkg-deb", "-f", package.deb().string(), "Recommends"}, package.log("recommends")),
        HasSubstr("fonts-liberation"));
    for (const char* runtime : {"libqt6widgets6", "libportaudio2", "libpulse0", "libpipewire-0.3-0",
                                "libsndfile1", "libebur128-1", "liblo7", "libmicrohttpd12"}) {
        EXPECT_TRUE(declared.contains(runtime)) << runtime << " not in Depends: " << depends;
    }
    // The engine converts rates itself; other converters are the bench's.
    EXPECT_FALSE(declared.contains("libsoxr0")) << depends;
    for (const fs::path& elf :
         {package.root() / "usr/bin/Server", package.root() / "usr/bin/Client",
          package.root() / "usr/bin/drelvix-loudness", package.find("libdrelvix.so")}) {
        const auto linked = package.linkedLibraries(elf);
        EXPECT_GE(linked.size(), 4u) << elf;
        for (const auto& [soname, path] : linked) {
            if (path.starts_with(package.root().string())) {
                continue;
            }
            ASSERT_FALSE(path.empty()) << elf << " needs " << soname << ", found nowhere";
            // By folder and name: a merged /usr lists a library under /lib or /usr/lib.
            const fs::path file = path;
            const std::string pattern =
                "*/" + file.parent_path().filename().string() + "/" + file.filename().string();
            const std::string owner = run({"dpkg", "-S", pattern}, package.log("dpkg-S"));
            const std::string name = owner.substr(0, owner.find_first_of(":,"));
            EXPECT_TRUE(declared.contains(name))
                << elf.filename() << " needs " << soname << " from " << name
                << ", not in Depends: " << depends;
        }
    }
}

// Runs on the engine library of the package (found through its run path) and
// ends with the statuses that the systemd unit tells apart.
void expectPlayerRuns(const UnpackedPackage& package) {
    const fs::path engine = fs::canonical(package.find("libdrelvix.so"));
    {
        Listener console;
        ChildProcess player = package.startPlayer(console, "closed");
        const int connection = console.accept();
        ASSERT_GE(connection, 0) << readFile(package.root() / "../closed/player.log");
        EXPECT_THAT(readFile("/proc/" + std::to_string(player.pid()) + "/maps"),
                    HasSubstr(engine.string()));
        EXPECT_EQ(::write(connection, "<CLOSE>", 7), 7);
        EXPECT_EQ(player.wait(std::chrono::seconds(30)), kExitClosed);
        ::close(connection);
    }
    {
        Listener console;
        ChildProcess player = package.startPlayer(console, "ended");
        const int connection = console.accept();
        ASSERT_GE(connection, 0) << readFile(package.root() / "../ended/player.log");
        ::close(connection);
        EXPECT_EQ(player.wait(std::chrono::seconds(30)), kExitConnectionEnded);
    }
}
} // namespace

TEST(DebianPackage, HoldsTheSystemDeclaresItsLibrariesAndItsPlayerRunsUnpacked) {
    const TempDir work;
    const UnpackedPackage package(work.path());
    ASSERT_FALSE(package.deb().empty()) << readFile(work.file("cpack.log"));
    expectFiles(package);
    expectDependencies(package);
    expectPlayerRuns(package);
}
