// The demo folder's "process.bat" and "nice.bat" for this system.
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The scripts in an installed layout: bin/Server and bin/Client (here copies
// of sleep), and the console's folder with Client.exe linked to bin/Client.
class DemoScripts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        folder = root / "PlenxDemo";
        for (const char* sub : {"PlenxDemo", "bin", "elsewhere"}) {
            fs::create_directory(root / sub);
        }
        for (const char* script : {"process.bat", "nice.bat"}) {
            fs::copy_file(fs::path(PLENX_SOURCE_DIR) / "demo" / script, folder / script);
        }
        for (const char* program : {"Server", "Client"}) {
            fs::copy_file("/bin/sleep", root / "bin" / program);
            fs::copy_file("/bin/sleep", root / "elsewhere" / program);
        }
        fs::create_symlink(root / "bin/Client", folder / "Client.exe");
    }
    void TearDown() override {
        for (QProcess* p : sleepers) {
            p->kill();
            p->waitForFinished();
            delete p;
        }
    }
    // A process of the program at `path` that lives until the test ends; run
    // as the user nobody when `asNobody`.
    qint64 sleeper(const fs::path& path, bool asNobody = false) {
        auto* p = new QProcess;
        const QString program = QString::fromStdString(path.string());
        if (asNobody) {
            p->start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                      QStringLiteral("--clear-groups"), program, QStringLiteral("60")});
        } else {
            p->start(program, {QStringLiteral("60")});
        }
        EXPECT_TRUE(p->waitForStarted());
        sleepers.push_back(p);
        // Until setpriv has made way for the program.
        const fs::path exe = "/proc/" + std::to_string(p->processId()) + "/exe";
        for (int i = 0; i < 500; ++i) {
            std::error_code error;
            if (fs::read_symlink(exe, error) == fs::canonical(path)) {
                break;
            }
            QThread::msleep(10);
        }
        return p->processId();
    }
    // Runs a script as the console does: under /bin/sh, in the console's folder.
    int run(const char* script, const QStringList& args, std::string* err = nullptr) {
        QProcess p;
        p.setWorkingDirectory(QString::fromStdString(folder.string()));
        p.start(QStringLiteral("/bin/sh"),
                QStringList{QString::fromStdString((folder / script).string())} + args);
        EXPECT_TRUE(p.waitForFinished(10000));
        if (err != nullptr) {
            *err = p.readAllStandardError().toStdString();
        }
        return p.exitCode();
    }

    std::string processList() const {
        std::ifstream in(folder / "process.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    QTemporaryDir dir;
    fs::path root;
    fs::path folder;
    std::vector<QProcess*> sleepers;
};

TEST_F(DemoScripts, ProcessListNamesOnlyThisUsersConsoleAndPlayers) {
    const qint64 console = sleeper(root / "bin/Server");
    const qint64 player = sleeper(folder / "Client.exe");
    const qint64 direct = sleeper(root / "bin/Client");
    // Programs of the same names that are not this installation's.
    std::vector<qint64> strangers = {sleeper(root / "elsewhere/Server"),
                                     sleeper(root / "elsewhere/Client")};
    if (::geteuid() == 0) {
        // This installation's player, run by another user.
        fs::permissions(root, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
        strangers.push_back(sleeper(root / "bin/Client", true));
    }
    ASSERT_EQ(run("process.bat", {}), 0);
    const std::string list = processList();
    EXPECT_EQ(list, "Server\t" + std::to_string(console) + "\tServer Sound PLENX\r\n" +
                        "Client.exe\t" + std::to_string(player) + "\tPlenx Cliente\r\n" +
                        "Client\t" + std::to_string(direct) + "\tPlenx Cliente\r\n");
    for (const qint64 stranger : strangers) {
        EXPECT_EQ(list.find("\t" + std::to_string(stranger) + "\t"), std::string::npos) << list;
    }
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
}

// An update replaces the programs while they run: /proc/PID/exe then ends in
// " (deleted)", and they are still this installation's.
TEST_F(DemoScripts, ProcessListKeepsProgramsReplacedWhileTheyRun) {
    const qint64 console = sleeper(root / "bin/Server");
    const qint64 player = sleeper(folder / "Client.exe");
    for (const char* program : {"Server", "Client"}) {
        fs::remove(root / "bin" / program);
        fs::copy_file("/bin/sleep", root / "bin" / program);
    }
    ASSERT_EQ(run("process.bat", {}), 0);
    EXPECT_EQ(processList(), "Server\t" + std::to_string(console) + "\tServer Sound PLENX\r\n" +
                                 "Client.exe\t" + std::to_string(player) + "\tPlenx Cliente\r\n");
}

TEST_F(DemoScripts, NiceAcceptsOnlyADecimalProcessId) {
    for (const char* id : {"", "abc", "12;id", "-5", "1 2"}) {
        std::string err;
        EXPECT_EQ(run("nice.bat", {QString::fromLatin1(id), QStringLiteral("HIGH")}, &err), 2)
            << id;
        EXPECT_NE(err.find("nice.bat: not a process id"), std::string::npos) << id;
    }
}

// A process that is gone: the refusal is one line, with the system's reason.
TEST_F(DemoScripts, NiceSaysARefusalInOneLine) {
    QProcess gone;
    gone.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(gone.waitForStarted());
    const qint64 pid = gone.processId();
    ASSERT_TRUE(gone.waitForFinished());
    std::string err;
    EXPECT_EQ(run("nice.bat", {QString::number(pid), QStringLiteral("HIGH")}, &err), 1);
    EXPECT_EQ(err.rfind("nice.bat: the system refused to give process " + std::to_string(pid) +
                            " the high priority class: ",
                        0),
              0U)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(DemoScripts, NiceGivesTheHighClassOrSaysTheSystemRefused) {
    const qint64 pid = sleeper(root / "bin/Client");
    std::string err;
    const int status = run("nice.bat", {QString::number(pid), QStringLiteral("HIGH")}, &err);
    if (::geteuid() == 0) {
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), -10);
    } else {
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find("refused"), std::string::npos) << err;
    }
}

} // namespace
