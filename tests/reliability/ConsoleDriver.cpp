// The console program with a hand for the operator: the real console window,
// engine and shell, built as the console's main builds them, plus commands read
// line by line from a FIFO (argv[1]) that click its controls:
//   slot N        click slot item N+1
//   file PATH     show PATH's folder and select the file
//   go            click "Go"
//   count         print "connections N"
// Each command prints "done <command>" once handled. The console listens on a
// free port, printed as "port N" before "ready".
#include "server/ConsoleProgram.h"
#include "server/FileBrowser.h"
#include "server/RadioGroup.h"
#include "server/TForm1.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QSocketNotifier>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

using plenx::server::TForm1;

void selectFile(TForm1& form, const std::string& path) {
    auto* browser = form.findChild<plenx::server::FileBrowser*>();
    const auto slash = path.rfind('/');
    browser->setFolder(path.substr(0, slash));
    const QString name = QFile::decodeName(QByteArray::fromStdString(path.substr(slash + 1)));
    const auto items = browser->fileList()->findItems(name, Qt::MatchExactly);
    if (!items.isEmpty()) {
        browser->fileList()->setCurrentItem(items.front());
    }
}

void run(TForm1& form, const std::string& line) {
    const auto blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "slot") {
        form.findChild<plenx::server::RadioGroup*>(QStringLiteral("RadioGroup2"))
            ->item(std::stoi(arg))
            ->click();
    } else if (word == "file") {
        selectFile(form, arg);
    } else if (word == "go") {
        form.findChild<QPushButton*>(QStringLiteral("Button6"))->click();
    } else if (word == "count") {
        std::printf("connections %zu\n", form.connections().count());
    }
    std::printf("done %s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_driver FIFO\n");
        return 2;
    }
    // Read-write, so that the FIFO never reports an end while no writer is open.
    const int commands = ::open(argv[1], O_RDWR | O_NONBLOCK);
    if (commands < 0) {
        std::perror(argv[1]);
        return 2;
    }
    const plenx::server::ConsoleProgram console(0);
    TForm1* form = console.form();
    if (form == nullptr) {
        return 1;
    }

    std::string pending;
    QSocketNotifier notifier(commands, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        for (ssize_t got; (got = ::read(commands, chunk, sizeof chunk)) > 0;) {
            pending.append(chunk, static_cast<std::size_t>(got));
        }
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            run(*form, line);
        }
    });
    std::printf("port %d\nready\n", form->serverPort());
    std::fflush(stdout);
    return QApplication::exec();
}
