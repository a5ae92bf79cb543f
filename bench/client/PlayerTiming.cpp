// Timing of the real player over loopback, with the real engine (null output):
// the reply to PLAY, the END frame after the sound's end, and the length of a
// fade-out against the milliseconds asked for. Prints the figures (milliseconds,
// or the ratio for the fades).
#include "tests/support/PlayerProcess.h"
#include "tests/support/TestWav.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace plenx::test;
using namespace std::chrono_literals;

namespace {

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its own copy because it sorts. The list must hold at least one value: front and back need
// one, and size() - 1 would wrap.
void summary(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        // Rounds the index down without interpolating: of 20 values the median is index 9 (from
        // 9.5) and p90 is index 17 (from 17.1).
        return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
    };
    std::printf("%-48s n=%3zu  min %9.3f  median %9.3f  p90 %9.3f  max %9.3f\n", what,
                values.size(), values.front(), at(0.5), at(0.9), values.back());
}

// Follows the engine's trace as it grows and notes, for every position query,
// when its line appeared and what the engine answered.
class TraceWatch {
public:
    // The time is when the watcher read the line, so it includes the wait between two polls.
    struct Answer {
        Clock::time_point seen;
        int position;
    };

    explicit TraceWatch(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~TraceWatch() {
        // Must be set before the join, as run leaves its loop only on this flag.
        stop_ = true;
        thread_.join();
    }
    // Returns a copy, so the caller can index it while the thread goes on adding answers.
    std::vector<Answer> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    void run() {
        static const std::string kQuery = "PosCurrentPlay\t1\t=\t";
        std::ifstream in;
        std::string partial;
        while (!stop_) {
            if (!in.is_open()) {
                // Tried again on each pass until it succeeds, since the player may not have
                // created the trace yet.
                in.open(path_, std::ios::binary);
            }
            char buf[65536];
            // Reaching the end of the file sets the stream's error flags; without clearing them,
            // later reads would miss what has been appended.
            in.clear();
            in.read(buf, sizeof buf);
            const auto got = in.gcount();
            if (got == 0) {
                std::this_thread::sleep_for(50us);
                continue;
            }
            // One time serves all lines completed by this read.
            const auto now = Clock::now();
            // A read can stop in the middle of a line; the rest stays in partial until its newline
            // arrives.
            partial.append(buf, static_cast<std::size_t>(got));
            for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
                if (partial.compare(0, kQuery.size(), kQuery) == 0) {
                    std::lock_guard lock(mutex_);
                    // stoi stops at the first character that is not part of the number, here the
                    // line's end.
                    answers_.push_back({now, std::stoi(partial.substr(kQuery.size(), nl))});
                }
                partial.erase(0, nl + 1);
            }
        }
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Answer> answers_;
    // Declared last because members are initialised in this order and run uses all the others as
    // soon as the thread starts.
    std::thread thread_;
};

// The very next frame must match to the letter; another frame or a timeout throws, and main does
// not catch it.
void expect(FrameReader& peer, const std::string& frame, std::chrono::milliseconds wait) {
    const auto got = peer.next(wait);
    if (got != frame) {
        throw std::runtime_error("expected <" + frame + ">, got <" + got.value_or("nothing") + ">");
    }
}

// A player connected to this peer, its sound prepared as slot 0.
struct Session {
    TempDir folder;
    TestListener listener;
    std::string sound = folder.file("one second.wav");
    // Optional because the player can start only once the ini file names the listener's port, and
    // the peer needs the accepted connection. Both are destroyed before the listener and the
    // folder.
    std::optional<PlayerProcess> player;
    std::optional<FrameReader> peer;

    explicit Session(bool traced) {
        writeTestWav(sound, 1.0);
        folder.write("tonbreq.ini", configText("127.0.0.1", listener.port(), 6));
        player.emplace(folder, traced ? folder.file("trace.txt") : std::string());
        const int conn = listener.accept(10s);
        if (conn < 0) {
            throw std::runtime_error("the player did not connect: " + player->output());
        }
        peer.emplace(conn);
        // Sent without waiting in between. The first reply checked is the one to SIZE, so the
        // frames before it must bring none.
        const std::vector<std::string> frames = {"<INITP>", "<HIGH>", "<CREATE " + sound + ">",
                                                 "<SIZE 0>", "<PREPARE 0>"};
        for (const auto& frame : frames) {
            peer->send(frame);
        }
        // The sound lasts one second, and the size is given in milliseconds; the nominal and
        // remaining times in playAndEnd rest on this 1000.
        expect(*peer, "SIZE 0 1000", 10s);
        expect(*peer, "PREPARE_OK  0", 10s);
    }
};

// Each round: PLAY on a buffer that has played out, ten PLAYs while it plays, then its end.
void playAndEnd() {
    Session session(true);
    FrameReader& peer = *session.peer;
    // Declared after the session, so its thread has stopped before the folder with the trace is
    // removed.
    TraceWatch watch(session.folder.file("trace.txt"));
    std::vector<double> playIdle, playPlaying, endAfterEngine, endAfterSound, endAfterNominal;
    for (int round = 0; round < 20; ++round) {
        // Marks where this round's answers begin, so the search below cannot find the end of an
        // earlier play.
        const std::size_t before = watch.answers().size();
        auto sent = Clock::now();
        peer.send("<PLAY>");
        expect(peer, "PLAY 0", 5s);
        const auto started = Clock::now();
        playIdle.push_back(ms(started - sent));
        // Ten pauses of 20 ms take about 200 ms plus the replies, well inside the one-second
        // sound.
        for (int i = 0; i < 10; ++i) {
            sent = Clock::now();
            peer.send("<PLAY>");
            expect(peer, "PLAY 0", 5s);
            playPlaying.push_back(ms(Clock::now() - sent));
            std::this_thread::sleep_for(20ms);
        }
        expect(peer, "END 0", 5s);
        const auto end = Clock::now();
        // Counted from the first PLAY's reply: an END 1012 ms after it gives 12.
        endAfterNominal.push_back(ms(end - started) - 1000.0);
        std::this_thread::sleep_for(5ms); // the trace's last lines are read
        const auto answers = watch.answers();
        // Walks back from the newest answer to the change from a position to -1. Stopping at
        // before + 1 keeps answers[i - 1] within this round too.
        for (std::size_t i = answers.size(); i-- > before + 1;) {
            if (answers[i].position == -1 && answers[i - 1].position >= 0) {
                endAfterEngine.push_back(ms(end - answers[i].seen));
                // The last position before the end, and the milliseconds it had left.
                const auto& last = answers[i - 1];
                // With a last position of 980 seen 25 ms before END, 20 ms of sound were left, so
                // the delay is 5 ms.
                endAfterSound.push_back(ms(end - last.seen) - (1000 - last.position));
                break;
            }
        }
    }
    summary("PLAY sent -> PLAY n received (played out)", playIdle);
    summary("PLAY sent -> PLAY n received (playing)", playPlaying);
    summary("engine answers -1 (trace) -> END n received", endAfterEngine);
    summary("sound's end (last position) -> END n received", endAfterSound);
    summary("END n received - (PLAY n received + 1000 ms)", endAfterNominal);
}

void fades(bool traced) {
    // One player serves all six fades; waiting for END in each round lets the next PLAY start from
    // a finished one.
    Session session(traced);
    FrameReader& peer = *session.peer;
    for (const int fade : {1000, 5000}) {
        std::vector<double> lengths;
        for (int round = 0; round < 3; ++round) {
            peer.send("<PLAY>");
            expect(peer, "PLAY 0", 5s);
            const auto sent = Clock::now();
            peer.send("<FADEOUT " + std::to_string(fade) + ">");
            // The limit has to outlast the longest fade, 5000 ms.
            expect(peer, "END 0", 20s);
            // 1020 ms for a fade of 1000 gives 1.020.
            lengths.push_back(ms(Clock::now() - sent) / fade);
        }
        const std::string what =
            "FADEOUT " + std::to_string(fade) + " length / ms asked" + (traced ? " (traced)" : "");
        summary(what.c_str(), lengths);
    }
}

} // namespace

int main() {
    // Each call builds its own Session, so the runs share no player, port or trace.
    playAndEnd();
    fades(false);
    fades(true);
    return 0;
}
