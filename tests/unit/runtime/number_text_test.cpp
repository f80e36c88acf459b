#include "runtime/number_text.h"

#include <gtest/gtest.h>

namespace nurvo {
namespace {

TEST(NumberText, RealsKeepTheirDecimalPointAndShortestDigits) {
    const std::pair<double, const char*> cases[] = {
        {12.0, "12.0"},     {0.1, "0.1"},       {999.0, "999.0"},  {0.0, "0.0"},
        {-0.0, "-0.0"},     {153.2, "153.2"},   {100000.0, "100000.0"},
        {1e15, "1000000000000000.0"},           {1e16, "1e+16"},   {1.5e17, "1.5e+17"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"}, {-2.5, "-2.5"},    {1.0 / 3, "0.3333333333333333"},
        {-1.7976931348623157e308, "-1.7976931348623157e+308"}, {5e-324, "5e-324"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(number_text(value), text) << text;
}

TEST(NumberText, IntegersArePlainDecimal) {
    EXPECT_EQ(number_text(std::int64_t{0}), "0");
    EXPECT_EQ(number_text(std::int64_t{-87}), "-87");
    EXPECT_EQ(number_text(std::int64_t{1577079553}), "1577079553");
}

TEST(RoundOneDecimal, RoundsHalfToEvenOnTheExactValue) {
    const std::pair<double, double> cases[] = {
        {0.25, 0.2},  {0.75, 0.8},  {0.35, 0.3} /* 0.35 is just below .35 in binary */,
        {0.05, 0.1} /* just above */, {52428.0 / 1048576, 0.0}, {52429.0 / 1048576, 0.1},
        {160640000.0 / 1048576, 153.2}, {-0.25, -0.2}, {99.95, 100.0}, {12.0, 12.0},
    };
    for (const auto& [value, rounded] : cases) EXPECT_EQ(round_one_decimal(value), rounded) << value;
}

}  // namespace
}  // namespace nurvo
