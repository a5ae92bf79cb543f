/*
 * Feeds byte streams to FrameIntake and checks the texts it hands on, which are what stands
 * between "<" and ">". The recorder collects texts and failures in one list, so their order can be
 * compared too. The cases cover streams cut at arbitrary places, handlers that throw or cause
 * further reads, and the limit on an unfinished frame.
 */
#include "protocol/FrameIntake.h"
#include "platform/Failure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plenx {
namespace {

// Records what the intake hands on; "!" + message marks a reported failure.
struct Recorder {
    std::vector<std::string> seen;
    // Optional step run inside the handler after the text is recorded, through which a test can
    // throw or call the intake again.
    std::function<void(const std::string&)> extra;
    // Both callbacks capture this, so a Recorder must not be copied or moved.
    FrameIntake intake{
        [this](const std::string& text) {
            seen.push_back(text);
            if (extra) {
                extra(text);
            }
        },
        [this](const std::exception& e) { seen.push_back(std::string("!") + e.what()); }};

    // Feeds the reads in turn; returns, per read, what it handed on.
    std::vector<std::vector<std::string>> feed(const std::vector<std::string>& reads) {
        std::vector<std::vector<std::string>> perRead;
        for (const auto& r : reads) {
            // Clearing before each read keeps the results apart, so a test can see which read
            // completed a frame.
            seen.clear();
            EXPECT_EQ(intake.receive(r), FrameIntake::Result::Ok);
            perRead.push_back(seen);
        }
        return perRead;
    }
};

using Reads = std::vector<std::string>;
using Handed = std::vector<std::vector<std::string>>;

struct Case {
    const char* name;
    Reads reads;
    Handed handed;
};

// A read that completes no frame hands on one empty text, which looks the same as the frame "<>".
// A ">" counts only after a "<", and the first "<" opens the frame, so "<A<B>" gives "A<B".
TEST(FrameIntake, CutsFramesOutOfTheStream) {
    const Case cases[] = {
        {"one frame", {"<PLAY>"}, {{"PLAY"}}},
        {"several in one read",
         {"<INITP><HIGH><CREATE /a b.wav><SIZE 0><PREPARE 0><PLAY>"},
         {{"INITP", "HIGH", "CREATE /a b.wav", "SIZE 0", "PREPARE 0", "PLAY"}}},
        {"split frame: empty pass first", {"<PL", "AY>"}, {{""}, {"PLAY"}}},
        {"split in three", {"<SI", "ZE ", "3>"}, {{""}, {""}, {"SIZE 3"}}},
        {"frame and a half", {"<A><B", "C>"}, {{"A"}, {"BC"}}},
        {"empty frame", {"<>"}, {{""}}},
        {"read with no bytes", {""}, {{""}}},
        {"junk before a frame", {"xx<A>"}, {{"A"}}},
        {"junk between frames", {"<A>yy<B>"}, {{"A", "B"}}},
        {"stray > first never wedges", {">junk<A>", "<B>"}, {{"A"}, {"B"}}},
        {"trailing > is junk", {"<A>>", "<B>"}, {{"A"}, {"B"}}},
        {"junk only", {"no frame here", "<A>"}, {{""}, {"A"}}},
        {"< inside stays in the text", {"<A<B>"}, {{"A<B"}}},
    };
    for (const auto& c : cases) {
        Recorder r;
        EXPECT_EQ(r.feed(c.reads), c.handed) << c.name;
    }
}

TEST(FrameIntake, AnyChunkingHandsOnTheSameFramesOnce) {
    const std::string stream = "<INITP><HIGH><CREATE /x.wav><SIZE 1><PREPARE 1><PLAY>";
    const std::vector<std::string> expected = {"INITP",  "HIGH",      "CREATE /x.wav",
                                               "SIZE 1", "PREPARE 1", "PLAY"};
    // Runs from single bytes up to the whole stream in one read, so a cut falls at every position
    // at least once.
    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
        Recorder r;
        std::vector<std::string> frames;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const auto handed = r.feed({stream.substr(at, chunk)});
            for (const auto& f : handed[0]) {
                // Reads that end inside a frame hand on an empty text; these depend on the chunk
                // size and are left out.
                if (!f.empty()) {
                    frames.push_back(f);
                }
            }
        }
        EXPECT_EQ(frames, expected) << "chunk " << chunk;
        EXPECT_EQ(r.intake.pending(), 0u);
    }
}

// The exception goes to the failure callback between the two frames, and the intake carries on
// with the rest of the same read.
TEST(FrameIntake, AFailingFrameDoesNotStallTheOnesBehindIt) {
    Recorder r;
    r.extra = [](const std::string& text) {
        if (text == "VOLUME x") {
            throw Failure::invalidInteger("x");
        }
    };
    EXPECT_EQ(r.feed({"<VOLUME x><STOP>"}),
              (Handed{{"VOLUME x", "!'x' is not a valid integer value", "STOP"}}));
}

TEST(FrameIntake, AReadDuringAFrameOnlyAppends) {
    Recorder r;
    std::vector<std::string> order;
    r.extra = [&](const std::string& text) {
        order.push_back("begin " + text);
        if (text == "CREATE /x.wav") {
            // The step lets the event loop run: two more reads arrive.
            EXPECT_EQ(r.intake.receive("<SIZE 1><PREP"), FrameIntake::Result::Ok);
            // The read before left "<PREP" open and this one completes it. Both only store their
            // bytes, and the outer receive hands the frames on once this handler returns. Calling
            // feed here instead would clear the list halfway.
            EXPECT_EQ(r.intake.receive("ARE 1><PLAY>"), FrameIntake::Result::Ok);
        }
        order.push_back("end " + text);
    };
    EXPECT_EQ(r.feed({"<INITP><CREATE /x.wav>"}),
              (Handed{{"INITP", "CREATE /x.wav", "SIZE 1", "PREPARE 1", "PLAY"}}));
    // Each "end" directly follows its own "begin", which shows that no frame starts inside another
    // one's handler.
    EXPECT_EQ(order, (std::vector<std::string>{"begin INITP", "end INITP", "begin CREATE /x.wav",
                                               "end CREATE /x.wav", "begin SIZE 1", "end SIZE 1",
                                               "begin PREPARE 1", "end PREPARE 1", "begin PLAY",
                                               "end PLAY"}));
    EXPECT_FALSE(r.intake.running());
}

TEST(FrameIntake, AnUnfinishedFramePastTheLimitIsAFaultOfThePeer) {
    std::vector<std::string> seen;
    FrameIntake intake([&](const std::string& t) { seen.push_back(t); },
                       [](const std::exception&) {}, 16);
    // "<A>" is taken out first; what stays is "<" and 15 characters, exactly the limit of 16, so
    // one more byte overflows.
    EXPECT_EQ(intake.receive("<A><0123456789abcde"), FrameIntake::Result::Ok); // 16 bytes held
    EXPECT_EQ(intake.receive("f"), FrameIntake::Result::Overflow);
    // An overflow drops the bytes held, and the same intake can go on with later reads.
    EXPECT_EQ(intake.pending(), 0u);
    // Junk that holds no "<" is never kept, however long.
    EXPECT_EQ(intake.receive(std::string(1000, 'x')), FrameIntake::Result::Ok);
    EXPECT_EQ(intake.pending(), 0u);
    EXPECT_EQ(intake.receive("<B>"), FrameIntake::Result::Ok);
    EXPECT_EQ(seen.back(), "B");
}

TEST(FrameIntake, ManyFramesInOneReadLeaveNothingBehind) {
    std::string stream;
    for (int i = 0; i < 20000; ++i) {
        stream += "<SIZE " + std::to_string(i) + ">";
    }
    int count = 0;
    std::string last;
    FrameIntake intake([&](const std::string& t) { ++count, last = t; },
                       [](const std::exception&) {});
    intake.receive(stream);
    // Frames run from 0 to 19999, so the count and the last text together show that the read was
    // worked through to its end.
    EXPECT_EQ(count, 20000);
    EXPECT_EQ(last, "SIZE 19999");
    EXPECT_EQ(intake.pending(), 0u);
}

} // namespace
} // namespace plenx
