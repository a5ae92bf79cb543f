// The demo folder's "process.bat" and "nice.bat" for this system.
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

class DemoScripts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        for (const char* script : {"process.bat", "nice.bat"}) {
            fs::copy_file(fs::path(PLENX_SOURCE_DIR) / "demo" / script, folder / script);
        }
    }
    void TearDown() override {
        for (QProcess* p : sleepers) {
            p->kill();
            p->waitForFinished();
            delete p;
        }
    }
    // A process of the given program name that lives until the test ends.
    qint64 sleeper(const std::string& name) {
        fs::copy_file("/bin/sleep", folder / name, fs::copy_options::overwrite_existing);
        auto* p = new QProcess;
        p->start(QString::fromStdString((folder / name).string()), {QStringLiteral("60")});
        EXPECT_TRUE(p->waitForStarted());
        sleepers.push_back(p);
        return p->processId();
    }
    // Runs a script as the console does: under /bin/sh, in this folder.
    int run(const char* script, const QStringList& args, std::string* err = nullptr) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("/bin/sh"),
                QStringList{QString::fromStdString((folder / script).string())} + args);
        EXPECT_TRUE(p.waitForFinished(10000));
        if (err != nullptr) {
            *err = p.readAllStandardError().toStdString();
        }
        return p.exitCode();
    }

    QTemporaryDir dir;
    fs::path folder;
    std::vector<QProcess*> sleepers;
};

TEST_F(DemoScripts, ProcessListNamesTheConsoleAndThePlayers) {
    const qint64 console = sleeper("Server");
    const qint64 player = sleeper("Client.exe");
    ASSERT_EQ(run("process.bat", {}), 0);
    std::ifstream in(folder / "process.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string list = text.str();
    EXPECT_NE(list.find("\nServer\t" + std::to_string(console) + "\tServer Sound PLENX\r\n"),
              std::string::npos);
    EXPECT_NE(list.find("\nClient.exe\t" + std::to_string(player) + "\tPlenx Cliente\r\n"),
              std::string::npos);
    // Every line ends with CR LF, and no temporary file is left behind.
    ASSERT_FALSE(list.empty());
    for (std::size_t at = list.find('\n'); at != std::string::npos; at = list.find('\n', at + 1)) {
        EXPECT_EQ(list[at - 1], '\r') << at;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 5);
}

TEST_F(DemoScripts, NiceAcceptsOnlyADecimalProcessId) {
    for (const char* id : {"", "abc", "12;id", "-5", "1 2"}) {
        std::string err;
        EXPECT_EQ(run("nice.bat", {QString::fromLatin1(id), QStringLiteral("HIGH")}, &err), 2)
            << id;
        EXPECT_NE(err.find("nice.bat: not a process id"), std::string::npos) << id;
    }
}

TEST_F(DemoScripts, NiceGivesTheHighClassOrSaysTheSystemRefused) {
    const qint64 pid = sleeper("Client");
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
