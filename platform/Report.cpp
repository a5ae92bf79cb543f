/*
 * Carries failures and log lines to the operator, as a line on a terminal stream and, for reports
 * when there is a screen, as a modal box. Handler bodies run through runGuarded, which turns what
 * they throw into showFailure or showReport; those go through showBox, and every line ends in
 * writeWithoutWaiting, which gives up bytes rather than block.
 */
#include "platform/Report.h"

#include "platform/Escape.h"
#include "platform/Failure.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <algorithm>
#include <climits>
#include <csignal>
#include <ctime>
#include <exception>
#include <poll.h>
#include <unistd.h>

namespace plenx {

namespace {

// Writes what the stream takes at once and drops the rest: a reader that has
// gone or does not drain the stream never ends or stalls the program (the
// window's log keeps the line). Pieces of PIPE_BUF bytes fit whole into a
// pipe that polls writable. A SIGPIPE from this write is held and taken.
void writeWithoutWaiting(int fd, std::string_view bytes) {
    sigset_t pipeSignal;
    sigset_t before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocked for this thread, a SIGPIPE raised by the write stays pending instead of ending the
    // program, and the write returns an error that leaves the loop.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    pollfd ready{fd, POLLOUT, 0};
    while (!bytes.empty() && ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
        const ssize_t written =
            ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (written <= 0) {
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    sigset_t pending;
    sigpending(&pending);
    // A pending SIGPIPE must be taken before the old mask returns, or it would be delivered then;
    // a caller that had it blocked already keeps it pending.
    if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&before, SIGPIPE) == 0) {
        const timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void writeLine(int fd, std::string_view caption, std::string_view text) {
    std::string line;
    line.reserve(caption.size() + text.size() + 3);
    if (!caption.empty()) {
        line.append(caption);
        line.append(": ");
    }
    line.append(escapeControlBytes(text));
    line.push_back('\n');
    writeWithoutWaiting(fd, line);
}

void showBox(const char* caption, std::string_view text) {
    // The line comes first, since exec returns only once the box is dismissed.
    writeLine(STDERR_FILENO, caption, text);
    if (isHeadless() || QApplication::instance() == nullptr) {
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(caption),
                    QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())),
                    QMessageBox::Ok);
    box.exec();
}

} // namespace

std::string reportText(std::string_view message) {
    std::string out(message);
    // Compared as unsigned: "File not found" ends in a letter and gains a ".", as do texts ending
    // in a digit or a non-ASCII byte, while a final "." or ")" stays.
    if (!out.empty() && static_cast<unsigned char>(out.back()) > '.') {
        out.push_back('.');
    }
    return out;
}

bool isHeadless() {
    const QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void showReport(std::string_view message) {
    showBox(msg::kAppTitle, reportText(message));
}

void showErrorBox(std::string_view text) {
    showBox("Error", text);
}

void logLine(std::string_view line) {
    writeLine(STDOUT_FILENO, {}, line);
}

void showFailure(const std::exception& failure) {
    showReport(failure.what());
    // Other exception types carry no context, so only the report is shown.
    if (const auto* ours = dynamic_cast<const Failure*>(&failure)) {
        writeContext(ours->context());
    }
}

void writeContext(std::string_view line) {
    if (!line.empty()) {
        writeLine(STDERR_FILENO, {}, "  " + std::string(line));
    }
}

void writeNote(std::string_view line) {
    writeLine(STDERR_FILENO, {}, line);
}

void runGuarded(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        showFailure(e);
    } catch (...) {
        showReport("Unknown failure");
    }
}

} // namespace plenx
