/*
 * Checks that a ring of stereo frames gives them back by their position in the stream, in order
 * and unchanged, while its storage is used over and over. A writer fills a span and commits it; a
 * reader looks at a position and then releases what it is done with. The frames are numbered from
 * 0, so the sample at position p must equal p.
 */
#include "drelvix/source/FrameRing.h"

#include <gtest/gtest.h>

namespace drelvix {
namespace {

// Writes frames numbered from `next` (both samples carry the number).
std::size_t writeNumbered(FrameRing& ring, std::size_t wanted, float& next) {
    // `room` comes back as the frames the span really holds, which may be fewer than wanted or
    // none, and `next` moves on by just that many.
    std::size_t room = 0;
    float* span = ring.writeSpan(wanted, room);
    for (std::size_t i = 0; i < room; ++i, next += 1.0f) {
        span[2 * i] = span[2 * i + 1] = next;
    }
    ring.commit(room);
    return room;
}

TEST(FrameRingTest, FramesComeOutInOrderAcrossManyWrapArounds) {
    FrameRing ring(100);
    // 100 is not a power of two, and the ring takes the next one.
    EXPECT_EQ(ring.capacity(), 128u);
    float written = 0.0f;
    float expected = 0.0f;
    for (int round = 0; round < 200; ++round) {
        // Writes ask for 37 to 86 frames and reads for 29 to 69, so the wrap falls at ever
        // different places and the ring also gets full.
        writeNumbered(ring, 37 + round % 50, written);
        std::size_t got = 0;
        const std::size_t take = 29 + round % 41;
        for (std::size_t done = 0; done < take; done += got) {
            // Exact, since a float holds whole numbers up to 16777216 and at most 17200 frames are
            // written.
            const auto position = static_cast<std::uint64_t>(expected);
            const float* span = ring.at(position, take - done, got);
            if (got == 0) {
                break;
            }
            for (std::size_t i = 0; i < got; ++i, expected += 1.0f) {
                ASSERT_EQ(span[2 * i], expected);
                ASSERT_EQ(span[2 * i + 1], expected);
            }
            ring.release(position + got);
        }
        ASSERT_LE(ring.written() - ring.readCount(), ring.capacity());
    }
    // Shows that the reads did not just come back empty: 5000 frames are 39 times round the ring.
    EXPECT_GT(expected, 5000.0f);
}

// Frames stay readable by position, again and again, until they are released.
TEST(FrameRingTest, AFullRingTakesNothingMoreAndFramesStayUntilReleased) {
    FrameRing ring(64);
    float next = 0.0f;
    EXPECT_EQ(writeNumbered(ring, 1000, next), 64u);
    EXPECT_EQ(writeNumbered(ring, 1000, next), 0u);
    std::size_t got = 0;
    EXPECT_EQ(ring.at(10, 5, got)[0], 10.0f);
    EXPECT_EQ(ring.at(10, 5, got)[0], 10.0f);
    EXPECT_EQ(got, 5u);
    ring.release(40);
    ring.at(10, 5, got);
    EXPECT_EQ(got, 0u) << "released";
    // 64 written less 40 released leaves 24, however many are asked for.
    EXPECT_EQ(ring.at(40, 100, got)[0], 40.0f);
    EXPECT_EQ(got, 24u);
    ring.at(64, 1, got);
    EXPECT_EQ(got, 0u) << "not written yet";
    ring.release(10); // never backwards
    EXPECT_EQ(ring.readCount(), 40u);
    EXPECT_EQ(writeNumbered(ring, 1000, next), 40u);
}

} // namespace
} // namespace drelvix
