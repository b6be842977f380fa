// The orders list's filter on its own: every clause must hold, also when a field comes twice.

#include <gtest/gtest.h>

#include "server/OrderFilter.h"

namespace {

using server::TOrderFacts;
using server::TOrderFilter;

// Each case pairs a filter text with whether the buy and the sell order should pass it. Clauses
// joined by AND must all hold, even on one field, so 'B' and 'S' together pass neither order. The
// strict bounds <11 and >1 also pass neither, while >=1 and <=11 pass both.
TEST(OrderFilter, EveryClauseHoldsEvenForTheSameField)
{
    // Two orders that differ in every field the filter reads.
    const TOrderFacts buy{1, 10, 1, "SHRA", 'B', 1, "7001", "8001"};
    const TOrderFacts sell{2, -2, 2, "FUTS", 'S', 11, "7002", "8002"};
    // Filter text and the expected match for each of the two orders.
    struct Case {
        const char* text;
        bool buy, sell;
    } cases[] = {
        {" AND BUY_SELL='B'", true, false},
        {" AND BUY_SELL='B' AND BUY_SELL='S'", false, false},
        {" AND BUY_SELL='S' AND BUY_SELL='S'", false, true},
        {" AND ORDER_STATUS<11 AND ORDER_STATUS>1", false, false},
        {" AND ORDER_STATUS>=1 AND ORDER_STATUS<=11", true, true},
        {" AND ORDER_NUM IN (7001) AND ORDER_NUM IN (7002)", false, false},
        {" AND ORDER_NUM IN (7001, 7002) AND ORDER_NUM IN (7002)", false, true},
        {" AND (ID_ACC=1) AND (ID_ACC=2)", false, false},
        {" AND (ID_ACC=1 OR ID_ACC=2) AND (TS=2)", false, true},
        {" AND (ID_BUM=10) AND (BOARD='FUTS')", false, false},
        {" AND (ID_BUM=10 OR BOARD='FUTS') AND BUY_SELL='S'", false, true},
        {" AND SNUM in (8001,8003)", true, false},
        {" AND SNUM IN (8001) AND SNUM IN (8002)", false, false},
        {" AND (ID_BUM=-2)", false, true},
        {" AND ((ID_BUM=10 AND ID_ACC=1) OR (ID_BUM=-2 AND ID_ACC=1))", true, false},
        {" AND ((ID_BUM=-2 AND ID_ACC=2))", false, true},
        {"", true, true},
    };
    // Every text must parse, and the error text is printed when one does not. The empty text
    // parses to a filter that passes both orders.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto f = TOrderFilter::parse(c.text, &error);
        ASSERT_TRUE(f) << error;
        EXPECT_EQ(f->matches(buy), c.buy);
        EXPECT_EQ(f->matches(sell), c.sell);
    }
}

}  // namespace

namespace {

// Each text here must fail to parse: a bare arithmetic clause, a negative account number, a ';'
// separator, a doubled minus, an unclosed parenthesis, a trailing OR and a lone parenthesised AND
// pair. The error output is left out.
TEST(OrderFilter, RefusesWhatIsNotInTheGrammar)
{
    for (const char* text : {" AND ORDER_STATUS - 5", " AND (ID_ACC=-1)", " AND SNUM in (1;2)", " AND (ID_BUM=--1)",
                             " AND ((ID_BUM=1 AND ID_ACC=2) OR ID_ACC=3", " AND SNUM in (1) OR 1=1",
                             " AND (ID_BUM=10 AND ID_ACC=1)"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(TOrderFilter::parse(text));
    }
}

}  // namespace
