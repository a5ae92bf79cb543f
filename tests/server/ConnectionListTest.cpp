#include "server/ConnectionList.h"
#include "tests/server/FakeLink.h"

#include <gtest/gtest.h>

namespace plenx::server {
namespace {

using test::failureOf;
using test::FakeLink;

TEST(ConnectionList, SlotsFollowTheOrderOfArrivalAndMoveDown) {
    ConnectionList list;
    FakeLink a, b, c;
    list.add(&a);
    list.add(&b);
    list.add(&c);
    list.SendToSlot(1, "PLAY");
    list.remove(&a);
    list.SendToSlot(1, "STOP");
    EXPECT_EQ(b.received, "<PLAY>");
    EXPECT_EQ(c.received, "<STOP>");
    EXPECT_EQ(a.received, "");
}

TEST(ConnectionList, ASlotWithoutConnectionFailsAndSendsNothing) {
    ConnectionList list;
    FakeLink a, b;
    list.add(&a);
    list.add(&b);
    for (const int slot : {-1, 2, 7}) {
        EXPECT_EQ(failureOf([&] { list.SendToSlot(slot, "PLAY"); }),
                  "List index out of bounds (" + std::to_string(slot) + ")");
    }
    EXPECT_EQ(a.received + b.received, "");
}

} // namespace
} // namespace plenx::server
