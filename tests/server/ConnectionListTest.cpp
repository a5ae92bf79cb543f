/*
 * Checks that a slot is a position in the list of connections and not a lasting number: a removal
 * shifts the later ones down, and both sending and tooltips follow. Links that record their frames
 * show who was reached, and a change callback counts the list's notifications.
 */
#include "server/ConnectionList.h"
#include "server/SlotTips.h"
#include "tests/server/FakeLink.h"

#include <ctime>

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
    // With `a` gone, `b` moves from slot 1 to 0 and `c` from 2 to 1, so the same slot number now
    // reaches `c`.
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
    // Two connections fill slots 0 and 1, so 2 is the first one past the end.
    for (const int slot : {-1, 2, 7}) {
        EXPECT_EQ(failureOf([&] { list.SendToSlot(slot, "PLAY"); }),
                  "List index out of bounds (" + std::to_string(slot) + ")");
    }
    EXPECT_EQ(a.received + b.received, "");
}

// A moment given in local time, as the tooltips show it.
std::chrono::system_clock::time_point localMoment(int year, int month, int day, int hour,
                                                  int minute, int second) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: December 2026 becomes 126 and 11.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

TEST(SlotTips, EachSlotNamesItsPlayerAndMovesDownWithIt) {
    ConnectionList list;
    FakeLink a, b;
    int changes = 0;
    list.onChange([&] { ++changes; });
    list.add(&a, {"192.0.2.7:40312", localMoment(2026, 12, 16, 6, 45, 12)});
    list.add(&b, {"[2001:db8::7]:51000", localMoment(2027, 1, 2, 23, 5, 9)});
    const struct {
        std::size_t slot;
        const char* tip;
    } before[] = {
        {0, "192.0.2.7:40312, connected since 2026-12-16 06:45:12"},
        {1, "[2001:db8::7]:51000, connected since 2027-01-02 23:05:09"},
        {2, "no player"},
        {7, "no player"},
    };
    for (const auto& c : before) {
        EXPECT_EQ(slotTip(list, c.slot), c.tip) << c.slot;
    }
    list.remove(&a);
    EXPECT_EQ(slotTip(list, 0), "[2001:db8::7]:51000, connected since 2027-01-02 23:05:09");
    EXPECT_EQ(slotTip(list, 1), "no player");
    list.remove(&a); // no longer there: no change
    // Two additions and one removal that found its link make three.
    EXPECT_EQ(changes, 3);
}
} // namespace
} // namespace plenx::server
