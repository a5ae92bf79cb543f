/*
 * Runs an outside program for each event, one after another, without blocking the player. run
 * queues the arguments and poll starts at most one queued run per call, so poll must keep being
 * called for the queue to drain. A run that outlasts kPatienceMs no longer holds up the next, but
 * stays listed until it is reaped.
 */
#include "client/SilenceRunner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it passes the player's environment on.
extern char** environ;

namespace plenx {

SilenceRunner::SilenceRunner(std::string program, AirClock& clock, Say say)
    : program_(std::move(program)), clock_(clock), say_(std::move(say)) {}

// The runs still going are let be; the system reaps them after the player.
SilenceRunner::~SilenceRunner() = default;

void SilenceRunner::run(const std::string& event, const std::string& file, double seconds) {
    char text[32];
    // The program gets the seconds as text with two decimals: 3.5 becomes "3.50".
    std::snprintf(text, sizeof text, "%.2f", seconds);
    waiting_.push_back({program_, event, file, text});
    poll();
}

void SilenceRunner::reap() {
    // With WNOHANG, waitpid gives 0 only for a child still running. A finished child gives its pid
    // and an unknown one -1, and both leave the list.
    std::erase_if(started_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

bool SilenceRunner::busy() {
    // Relies on reap having just run, since a finished run counts as going until it is removed.
    return std::find(started_.begin(), started_.end(), lastPid_) != started_.end() &&
           clock_.steadyMs() - startedMs_ < kPatienceMs;
}

// Every call reaps, so that a finished run never stays a zombie until the
// next event.
void SilenceRunner::poll() {
    reap();
    if (waiting_.empty() || busy()) {
        return;
    }
    std::vector<std::string> args = std::move(waiting_.front());
    waiting_.pop_front();
    // argv only points into args, so args must stay alive and unchanged until the spawn returns.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty for the program, so it cannot take input meant for the player.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself. The event has already left the queue, so it is
    // reported and not tried again.
    if (error != 0) {
        say_("Client: cannot run DRELVIX_SILENCE_COMMAND \"" + program_ +
             "\": " + std::strerror(error));
        return;
    }
    started_.push_back(pid);
    lastPid_ = pid;
    startedMs_ = clock_.steadyMs();
}

} // namespace plenx
