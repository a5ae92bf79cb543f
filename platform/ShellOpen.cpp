/*
 * Turns a file and its parameter text into an argument vector and runs it in a process cut loose
 * from this one. shellCommand does the choosing and splitting before the fork, because building
 * strings may allocate, which must not happen between fork and exec in a program with threads.
 */
#include "platform/ShellOpen.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plenx {

namespace {
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
} // namespace

std::vector<std::string> shellCommand(const std::string& file, const std::string& params) {
    std::vector<std::string> argv;
    struct stat st {};
    if (endsWith(file, ".bat")) {
        argv = {"/bin/sh", file};
    } else if (endsWith(file, ".exe") && ::stat(file.c_str(), &st) != 0) {
        argv = {file.substr(0, file.size() - 4)};
    } else {
        argv = {file};
    }
    std::size_t pos = 0;
    while (pos < params.size()) {
        // Runs of blanks count as one: "-a  b" gives "-a" and "b"; quotes have no meaning here.
        const auto start = params.find_first_not_of(' ', pos);
        if (start == std::string::npos) {
            break;
        }
        const auto end = params.find(' ', start);
        argv.push_back(params.substr(start, end == std::string::npos ? end : end - start));
        pos = end == std::string::npos ? params.size() : end;
    }
    return argv;
}

void shellOpen(const std::string& file, const std::string& params, const std::string& workDir) {
    const std::vector<std::string> args = shellCommand(file, params);
    std::vector<char*> argv;
    // The pointers lead into `args`, which must stay unchanged until execv.
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    // Double fork: the grandchild is adopted by init, so nothing is left to reap.
    // Only async-signal-safe calls run between fork and exec.
    const pid_t child = ::fork();
    if (child < 0) {
        return;
    }
    if (child == 0) {
        // Also true when this fork fails, in which case nothing is started.
        if (::fork() != 0) {
            ::_exit(0);
        }
        ::setsid();
        if (::chdir(workDir.c_str()) != 0) {
            ::_exit(127);
        }
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            // If standard input was closed, open may return 0 itself, and closing that would undo
            // the work.
            if (devNull != STDIN_FILENO) {
                ::close(devNull);
            }
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // The middle process exits at once, so this wait is short.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace plenx
