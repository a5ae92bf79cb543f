// Remote requests carried out through the command panel, on fake players and
// a temporary drive C:; and the feedback they lead to.
#include "server/RemoteControl.h"
#include "server/SlotFeedback.h"
#include "tests/server/FakeLink.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace plenx::server {
namespace {

using namespace std::chrono_literals;
using test::FakeLink;

// Stands in for the console window: selectSlot() changes what selectedSlot() returns, as a click
// would, and log lines are kept for comparison.
struct FakeView : ConsoleView {
    std::int32_t slot = -1;
    std::string file;
    std::vector<std::string> lines;
    std::int32_t selectedSlot() const override { return slot; }
    std::string selectedFile() const override { return file; }
    void selectSlot(std::int32_t s) override { slot = s; }
    void log(const std::string& line) override { lines.push_back(line); }
};

RemoteRequest request(RemoteAction action, std::int32_t slot) {
    RemoteRequest r;
    r.action = action;
    r.slot = slot;
    return r;
}

// Two fake players sit at slots 0 (a) and 1 (b), and a temporary folder plays drive C:. run()
// returns an empty string on success and otherwise the reason for the failure.
class RemoteControlTest : public testing::Test {
protected:
    void SetUp() override {
        ::setenv("PLENX_DRIVE_C", drive.path().c_str(), 1);
        drive.write("tone.wav", "x");
        outside.write("secret.wav", "x");
        // The link's own path lies inside the drive but its target does not, so comparing names
        // without resolving links would let it through.
        std::filesystem::create_symlink(outside.file("secret.wav"), drive.file("link.wav"));
        connections.add(&a);
        connections.add(&b);
    }
    void TearDown() override { ::unsetenv("PLENX_DRIVE_C"); }

    RemoteRequest go(std::int32_t slot, const std::string& file) {
        RemoteRequest r = request(RemoteAction::Go, slot);
        r.file = file;
        return r;
    }

    plenx::test::TempDir drive, outside;
    ConnectionList connections;
    ClientTable table;
    FakeLink a, b;
    FakeView view;
    RemoteControl control{connections, table, view, 100ms};
    // One fixed time is passed to every run(), and tests add to it, so the 100 ms guard is tested
    // without sleeping.
    GoGuard::Clock::time_point t = GoGuard::Clock::now();
};

TEST_F(RemoteControlTest, GoWithAFileUnderTheDriveSendsTheWholeGo) {
    EXPECT_EQ(control.run(go(1, "tone.wav"), t), "");
    // The path sent is the resolved one, so the expected path must be resolved too, in case the
    // temporary folder is itself reached through a link.
    const std::string path = std::filesystem::canonical(drive.file("tone.wav")).string();
    EXPECT_EQ(b.received, "<INITP><HIGH><CREATE " + path + "><SIZE 1><PREPARE 1><PLAY>");
    EXPECT_EQ(a.received, "");
}

TEST_F(RemoteControlTest, ASecondGoWithinTheGuardIsIgnoredAndLogged) {
    control.run(go(0, drive.file("tone.wav")), t);
    a.received.clear();
    // 50 ms lies within the 100 ms guard, so nothing is sent and the reason is returned and
    // logged. The log counts slots from 1, so index 0 appears as slot 1. At 150 ms the guard is
    // over and the go passes.
    EXPECT_NE(control.run(go(0, "tone.wav"), t + 50ms), "");
    EXPECT_EQ(a.received, "");
    EXPECT_EQ(view.lines, (std::vector<std::string>{
                              "OSC: a second go for slot 1 within the guard time is ignored"}));
    EXPECT_EQ(control.run(go(0, "tone.wav"), t + 150ms), "");
    EXPECT_NE(a.received, "");
}

TEST_F(RemoteControlTest, AFileOutsideTheDriveIsRefusedAndNothingIsSent) {
    // Climbs out of the drive and into the other temporary folder, which lies beside it under the
    // same parent.
    const std::string escape =
        "../" + std::filesystem::path(outside.path()).filename().string() + "/secret.wav";
    // The ways to miss the drive: a full path outside it, a climb with "..", a link that leads
    // out, a name that does not exist, and the root folder.
    for (const std::string& name : {outside.file("secret.wav"), escape, std::string("link.wav"),
                                    std::string("none.wav"), std::string("/")}) {
        EXPECT_NE(control.run(go(0, name), t), "") << name;
        // Moves past the guard time, so that each name is refused for its own sake and not as a
        // second go.
        t += 1s;
    }
    EXPECT_EQ(a.received + b.received, "");
    EXPECT_EQ(view.lines.size(), 5u);
    EXPECT_NE(view.lines[0].find("lies outside drive C:"), std::string::npos) << view.lines[0];
}

TEST_F(RemoteControlTest, CommandsValuesSelectionAndPanicGoThroughThePanel) {
    // Requests with slot -1 fall back on this selection, so they reach b, while the volume names
    // slot 0 and reaches a.
    view.slot = 1;
    view.file = "/chosen.wav";
    RemoteRequest volume = request(RemoteAction::Value, 0);
    volume.keyword = "VOLUME";
    volume.value = 600;
    control.run(volume, t);
    table.at(1).Playing = true;
    RemoteRequest stop = request(RemoteAction::Command, -1);
    // Item 5 is STOP, as in the panel's command list, and it also clears the playing flag in the
    // table.
    stop.item = 5;
    control.run(stop, t);
    EXPECT_FALSE(table.at(1).Playing);
    // Without a file in the request, the go takes the one selected in the view and sends its path
    // unchanged.
    control.run(request(RemoteAction::Go, -1), t);
    control.run(request(RemoteAction::Select, 0), t);
    EXPECT_EQ(view.slot, 0);
    // Slot 0 is selected by now, but the fade-out goes to both players: panic does not depend on
    // the selection.
    control.run(request(RemoteAction::Panic, -1), t);
    EXPECT_EQ(a.received, "<VOLUME 600><FADEOUT 300>");
    EXPECT_EQ(b.received, "<STOP><INITP><HIGH><CREATE /chosen.wav><SIZE 1><PREPARE 1><PLAY>"
                          "<FADEOUT 300>");
    // A slot with no player fails as a click does.
    EXPECT_EQ(control.run(request(RemoteAction::Command, 4), t), "List index out of bounds (4)");
}

// Writes each message as one line of port, path and arguments. Floats go through std::to_string,
// which gives six decimals, so 1 second reads 1.000000.
struct RecordingOut : OscOut {
    std::vector<std::string> sent;
    void send(const OscTarget& to, const OscMessage& message) override {
        std::string line = std::to_string(to.port) + " " + message.path;
        for (const auto& arg : message.args) {
            line += " " + (std::holds_alternative<std::string>(arg)
                               ? std::get<std::string>(arg)
                               : std::to_string(std::get<float>(arg)));
        }
        sent.push_back(line);
    }
};

TEST(SlotFeedbackTest, SubscribersHearStatesTitlesRepliesAndTimes) {
    ClientTable table;
    plenx::test::RecordingEngine engine;
    Subscribers subscribers;
    RecordingOut out;
    SlotFeedback feedback(table, engine, subscribers, out);
    const auto t = Subscribers::Clock::now();
    // Nothing is sent, but the state is remembered: welcome() later reports slot 1 as playing
    // because of this reply.
    feedback.reply("PLAY 0", t); // nobody listens yet
    subscribers.renew({"127.0.0.1", 9000}, t);
    // The title is the file name alone, without its folder. The SIZE command after it leads to no
    // message; only the player's reply to it is passed on.
    feedback.sent(1, "CREATE /snd/tone.wav", t);
    feedback.sent(1, "SIZE 1", t);
    feedback.reply("SIZE 1 2500", t);
    feedback.reply("PREPARE_OK  1", t);
    feedback.reply("PLAY 1", t);
    // Index 9 is outside the slots and the next line is no known reply; both are dropped without a
    // message.
    feedback.reply("PLAY 9", t);
    feedback.reply("garbage", t);
    // The times come from the table and the engine, not from the replies: 1000 ms of 2500 gives
    // 1.0 seconds elapsed and 1.5 remaining.
    table.at(1) = {true, 2500};
    engine.cron = 1000;
    feedback.tick(t);
    feedback.reply("END 1", t);
    EXPECT_EQ(out.sent, (std::vector<std::string>{
                            "9000 /plenx/slot/2/title tone.wav",
                            "9000 /plenx/slot/2/reply SIZE 1 2500",
                            "9000 /plenx/slot/2/reply PREPARE_OK  1",
                            "9000 /plenx/slot/2/state ready",
                            "9000 /plenx/slot/2/reply PLAY 1",
                            "9000 /plenx/slot/2/state playing",
                            "9000 /plenx/slot/2/elapsed 1.000000",
                            "9000 /plenx/slot/2/remaining 1.500000",
                            "9000 /plenx/slot/2/reply END 1",
                            "9000 /plenx/slot/2/state ended",
                        }));
    out.sent.clear();
    // A new subscriber gets the present state at once, two messages for each of eight slots, state
    // first and then title. So index 2 is the state of slot 2, index 3 its title, and index 4 the
    // state of slot 3.
    feedback.welcome({"127.0.0.1", 9001});
    ASSERT_EQ(out.sent.size(), 16u);
    EXPECT_EQ(out.sent[0], "9001 /plenx/slot/1/state playing");
    EXPECT_EQ(out.sent[2], "9001 /plenx/slot/2/state ended");
    EXPECT_EQ(out.sent[3], "9001 /plenx/slot/2/title tone.wav");
    EXPECT_EQ(out.sent[4], "9001 /plenx/slot/3/state empty");
    out.sent.clear();
    // The only renewal was at t, and 11 seconds later it no longer counts, so the reply reaches
    // nobody.
    feedback.reply("END 0", t + 11s); // the lease has run out
    EXPECT_TRUE(out.sent.empty());
}

} // namespace
} // namespace plenx::server
