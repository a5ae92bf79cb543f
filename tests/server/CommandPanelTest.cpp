/*
 * Checks the frames a command panel sends and the state it changes, using two recording links in
 * place of players. The panel asks for the slot and the file name through callbacks, so a test
 * sets `slot` or `file`, calls the panel and then compares the text the links gathered.
 */
#include "server/CommandPanel.h"
#include "server/Texts.h"
#include "tests/server/FakeLink.h"

#include <gtest/gtest.h>

namespace plenx::server {
namespace {

using test::failureOf;
using test::FakeLink;

class CommandPanelTest : public testing::Test {
protected:
    void SetUp() override {
        // The order of adding gives the slots: `a` is 0 and `b` is 1, the slot the panel starts
        // on.
        list.add(&a);
        list.add(&b);
    }
    ConnectionList list;
    ClientTable table;
    FakeLink a, b;
    std::int32_t slot = 1;
    std::string file;
    CommandPanel panel{list, table, [this] { return slot; }, [this] { return file; }};
};

TEST_F(CommandPanelTest, EachItemSendsItsFrame) {
    // The index is the command number. `file` is empty here, so item 2 sends CREATE with nothing
    // after its space.
    const char* frames[] = {"<INITP>", "<HIGH>",    "<CREATE ><SIZE 1>", "<PREPARE 1>", "<PLAY>",
                            "<STOP>",  "<DESTROY>", "<DESTP>",           "<SIZE 1>"};
    for (int item = 0; item < 9; ++item) {
        b.received.clear();
        panel.command(item);
        EXPECT_EQ(b.received, frames[item]) << item;
    }
    EXPECT_EQ(a.received, "");
}

TEST_F(CommandPanelTest, GoSendsTheSixFramesOfASound) {
    file = "/snd/a b.wav";
    panel.go();
    EXPECT_EQ(b.received, "<INITP><HIGH><CREATE /snd/a b.wav><SIZE 1><PREPARE 1><PLAY>");
}

// A frame ends at its first ">": a name holding a bracket would reach the
// player as another file, so neither "Go" nor CREATE sends anything for it.
TEST_F(CommandPanelTest, ANameHoldingABracketIsNeverSent) {
    for (const char* name : {"/snd/a>b.wav", "/snd/<a.wav", "/snd/a<>.wav"}) {
        file = name;
        EXPECT_EQ(failureOf([&] { panel.go(); }), kNameCannotBeSent) << name;
        EXPECT_EQ(failureOf([&] { panel.command(2); }), kNameCannotBeSent) << name;
    }
    EXPECT_EQ(a.received + b.received, "");
}

TEST_F(CommandPanelTest, StopClearsPlayingOnlyOnceSent) {
    table.at(1).Playing = true;
    table.at(2).Playing = true;
    // Command 5 is STOP. The second call fails in the list, which has slots 0 and 1 only, so the
    // flag of slot 2 must survive.
    panel.command(5);
    EXPECT_FALSE(table.at(1).Playing);
    slot = 2; // no connection there
    EXPECT_EQ(failureOf([&] { panel.command(5); }), "List index out of bounds (2)");
    EXPECT_TRUE(table.at(2).Playing);
}

TEST_F(CommandPanelTest, ValuesAreWrittenAsDecimals) {
    panel.sendValue("BALANCO", -500);
    panel.sendValue("FREQUEN", 100000);
    EXPECT_EQ(b.received, "<BALANCO -500><FREQUEN 100000>");
}

} // namespace
} // namespace plenx::server
