// A console window built offscreen on a temporary drive C:, with a recording
// engine and shell, and fake players connected over TCP to the free port it got.
#pragma once

#include "server/ConnectionList.h"
#include "server/Shell.h"
#include "server/TForm1.h"
#include "tests/support/QtApp.h"
#include "tests/support/RecordingEngine.h"

#include <QApplication>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plenx::server::test {

struct RecordingShell : Shell {
    std::vector<std::string> calls; // file|params|folder
    void open(const std::string& file, const std::string& params,
              const std::string& workDir) override {
        calls.push_back(file + "|" + params + "|" + workDir);
    }
};

class FakePlayer {
public:
    explicit FakePlayer(int port) {
        QObject::connect(&socket, &QTcpSocket::readyRead,
                         [this] { received += socket.readAll().toStdString(); });
        socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    }
    void send(const std::string& bytes) {
        socket.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket.flush();
    }
    // What came before a marker frame that the console sends now; the
    // connection keeps order, so nothing sent earlier can come after it. The
    // marker is taken out of `received`.
    std::string receivedBeforeMarker() {
        static const std::string kMarker = "<MARKER>";
        link->send(kMarker);
        (void)QTest::qWaitFor([&] { return received.find(kMarker) != std::string::npos; }, 10000);
        const auto at = received.find(kMarker);
        if (at == std::string::npos) {
            return received + " (no marker)";
        }
        received.erase(at, kMarker.size());
        return received.substr(0, at);
    }
    // True when exactly `expected` has arrived.
    bool receives(const std::string& expected) { return receivedBeforeMarker() == expected; }

    QTcpSocket socket;
    std::string received;
    PlayerLink* link = nullptr; // the console's end of this connection
};

class ConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        ::plenx::test::qtApp();
        ASSERT_TRUE(drive.isValid());
        ::setenv("PLENX_DRIVE_C", drive.path().toLocal8Bit().constData(), 1);
        home = std::filesystem::current_path();
        // The program's current folder, apart from drive C:'s root.
        work = std::filesystem::path(drive.path().toStdString()) / "work";
        std::filesystem::create_directories(demoFolder());
        std::filesystem::create_directory(work);
        std::filesystem::current_path(work);
        form = std::make_unique<TForm1>(consoleEngine(), consoleShell(), 0);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override {
        players.clear();
        form.reset();
        std::filesystem::current_path(home);
    }

    virtual Engine& consoleEngine() { return engine; }
    virtual Shell& consoleShell() { return shell; }
    std::filesystem::path demoFolder() const {
        return std::filesystem::path(drive.path().toStdString()) / "PlenxDemo";
    }

    // n more players, accepted in order.
    void connectPlayers(std::size_t n) {
        const std::size_t total = players.size() + n;
        while (players.size() < total) {
            players.push_back(std::make_unique<FakePlayer>(form->serverPort()));
            const std::size_t want = players.size();
            ASSERT_TRUE(QTest::qWaitFor([&] { return form->connections().count() == want; }, 3000));
            players.back()->link = form->connections().at(want - 1);
        }
    }

    template <typename W = QWidget> W* widget(const char* name) {
        W* w = form->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    // The operator clicks an item of a radio group ("RadioGroup2", 0 for item "1").
    void choose(const char* group, int item) {
        auto items = widget(group)->findChildren<QRadioButton*>();
        QRadioButton* button = items.at(item);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    }
    void click(const char* name) { QTest::mouseClick(widget(name), Qt::LeftButton); }

    QTemporaryDir drive;
    std::filesystem::path home;
    std::filesystem::path work;
    ::plenx::test::RecordingEngine engine;
    RecordingShell shell;
    std::unique_ptr<TForm1> form;
    std::vector<std::unique_ptr<FakePlayer>> players;
};

// What the default exception report wrote to standard error while body ran.
inline std::string reportsOf(const std::function<void()>& body) {
    testing::internal::CaptureStderr();
    body();
    QTest::qWait(10);
    return testing::internal::GetCapturedStderr();
}

} // namespace plenx::server::test
