/*
 * Pins the exact wording of the failure messages and the limits at which the checked 32-bit
 * arithmetic throws instead of wrapping.
 */
#include "platform/Failure.h"

#include <gtest/gtest.h>

namespace plenx {
namespace {

TEST(Failure, CarriesTheSystemsMessages) {
    EXPECT_STREQ(Failure::invalidInteger("").what(), "'' is not a valid integer value");
    EXPECT_STREQ(Failure::invalidInteger("a b").what(), "'a b' is not a valid integer value");
    EXPECT_STREQ(Failure::listIndex(-1).what(), "List index out of bounds (-1)");
    EXPECT_STREQ(Failure::rangeCheck().what(), "Range check error");
    EXPECT_STREQ(Failure::integerOverflow().what(), "Integer overflow");
    EXPECT_STREQ(Failure::divisionByZero().what(), "Floating point division by zero");
    // ENOENT has a wording of its own, where strerror would say "No such file or directory".
    EXPECT_STREQ(Failure::fromErrno(ENOENT).what(), "File not found");
    EXPECT_STREQ(Failure::fromErrno(EACCES).what(), "Permission denied");
    EXPECT_STREQ(Failure::socketError("Connection refused", 111, "connect").what(),
                 "Socket error: Connection refused (111), on API 'connect'");
    EXPECT_STREQ(Failure::asyncSocketError(111).what(), "Asynchronous socket error 111");
    EXPECT_STREQ(Failure::noAddress().what(), "No address specified");
}

TEST(Failure, CheckedArithmeticRaisesOnOverflow) {
    // 21474836 * 100 is 2147483600, just under INT32_MAX (2147483647); one more in the first
    // factor gives 2147483700 and must throw.
    EXPECT_EQ(checkedMul(21474836, 100), 2147483600);
    EXPECT_THROW(checkedMul(21474837, 100), Failure);
    EXPECT_EQ(checkedAdd(INT32_MAX - 1, 1), INT32_MAX);
    EXPECT_THROW(checkedAdd(INT32_MAX, 1), Failure);
    EXPECT_THROW(checkedSub(INT32_MIN, 1), Failure);
    // The upper bound belongs to the range: 7 passes for 0 to 7, 8 does not.
    EXPECT_EQ(checkedRange(7, 0, 7), 7);
    EXPECT_THROW(checkedRange(8, 0, 7), Failure);
    EXPECT_THROW(checkedRange(-1, 0, 7), Failure);
}

} // namespace
} // namespace plenx
