// The matching engine: fills in price-time priority, limit and market orders, partial fills,
// cancels at every stage of an order's life, and the level changes a book hands out.

#include <gtest/gtest.h>

#include <random>

#include "server/MatchingEngine.h"

using server::TEngineOrder;
using server::TLevelChange;
using server::TOrderBook;
using server::TSide;

namespace {

constexpr TSide B = TSide::Buy;
constexpr TSide S = TSide::Sell;

// Builds a limit order. The trailing false is the market flag, in the same brace order (id, side,
// price, quantity, market) that the random test uses directly.
TEngineOrder limit(std::int64_t id, TSide side, std::int64_t price, std::int64_t qty)
{
    return {id, side, price, qty, false};
}

// A market order carries price 0. The reference book skips the price check when market is set, and
// the cases expect a market buy to fill at both 100 and 150.
TEngineOrder market(std::int64_t id, TSide side, std::int64_t qty) { return {id, side, 0, qty, true}; }

// Fill keeps only maker, price and quantity, so expected fills can be written as brace triples.
// The taker is checked separately against 9.
struct Fill {
    std::int64_t maker, price, qty;
    bool operator==(const Fill& o) const { return maker == o.maker && price == o.price && qty == o.qty; }
};

// Lets gtest print Fill values when a comparison of fill vectors fails.
std::ostream& operator<<(std::ostream& os, const Fill& f)
{
    return os << "{maker " << f.maker << " @" << f.price << " x" << f.qty << "}";
}

// Keeps the engine's fill order, so comparing against an expected vector also checks the sequence
// in which makers were hit.
std::vector<Fill> fillsOf(const server::TSubmitResult& r)
{
    std::vector<Fill> out;
    for (const auto& f : r.fills)
        out.push_back({f.maker, f.price, f.quantity});
    return out;
}

TEST(MatchingEngine, IncomingOrdersFillInPriceTimePriority)
{
    // Each case seeds a book with orders that must not cross, then submits order 9. It states the
    // fills, the leftover quantity and whether that leftover rests.
    struct Case {
        const char* what;
        std::vector<TEngineOrder> book;
        TEngineOrder incoming;
        std::vector<Fill> fills;
        std::int64_t remaining;
        bool resting;
    } cases[] = {
        {"no cross: the buy rests below the offer", {limit(1, S, 101, 5)}, limit(9, B, 100, 3), {}, 3, true},
        {"exact cross", {limit(1, S, 100, 5)}, limit(9, B, 100, 5), {{1, 100, 5}}, 0, false},
        {"incoming partly filled, rest rests", {limit(1, S, 100, 2)}, limit(9, B, 100, 5), {{1, 100, 2}}, 3, true},
        {"resting partly filled", {limit(1, S, 100, 10)}, limit(9, B, 101, 4), {{1, 100, 4}}, 0, false},
        {"older order first at one price",
         {limit(1, S, 100, 2), limit(2, S, 100, 2)}, limit(9, B, 100, 3), {{1, 100, 2}, {2, 100, 1}}, 0, false},
        {"better price first though newer",
         {limit(1, S, 101, 2), limit(2, S, 100, 2)}, limit(9, B, 101, 3), {{2, 100, 2}, {1, 101, 1}}, 0, false},
        {"a sell walks the bids down to its limit",
         {limit(1, B, 100, 1), limit(2, B, 99, 1), limit(3, B, 98, 1)}, limit(9, S, 99, 5),
         {{1, 100, 1}, {2, 99, 1}}, 3, true},
        {"market order on a thin book takes all and drops the rest",
         {limit(1, S, 100, 1), limit(2, S, 150, 2)}, market(9, B, 10), {{1, 100, 1}, {2, 150, 2}}, 7, false},
        {"market order on an empty side", {limit(1, B, 100, 1)}, market(9, B, 4), {}, 4, false},
        {"market sell", {limit(1, B, 100, 3), limit(2, B, 90, 3)}, market(9, S, 4), {{1, 100, 3}, {2, 90, 1}}, 0,
         false},
    };
    // Worked case "a sell walks the bids down": sell 5 at 99 takes 1 at 100 and 1 at 99, then
    // stops because 98 is below its limit. That leaves 3 resting at 99.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TOrderBook book;
        // The seed orders must rest without trading; a crossing seed would change the book the
        // case describes.
        for (const auto& o : c.book)
            ASSERT_TRUE(book.submit(o).fills.empty());
        const auto r = book.submit(c.incoming);
        EXPECT_EQ(fillsOf(r), c.fills);
        EXPECT_EQ(r.remaining, c.remaining);
        // filled and remaining always sum to the incoming quantity. In the thin-book market case,
        // 10 - 7 gives 3 filled.
        EXPECT_EQ(r.filled, c.incoming.quantity - c.remaining);
        EXPECT_EQ(r.resting, c.resting);
        // Market leftovers are dropped, so order 9 must be absent from the book even when
        // remaining is nonzero.
        EXPECT_EQ(book.resting(9), c.resting);
        for (const auto& f : r.fills)
            EXPECT_EQ(f.taker, 9);
        // The book never stays crossed.
        if (book.bestBid() && book.bestAsk()) {
            EXPECT_LT(*book.bestBid(), *book.bestAsk());
        }
    }
}

TEST(MatchingEngine, CancelAtEveryStageOfAnOrdersLife)
{
    // Each case acts on order 1 before the cancel. It then gives the quantity cancel should
    // report, or nullopt when nothing of order 1 is left to cancel.
    struct Case {
        const char* what;
        std::function<void(TOrderBook&)> before;  // what happened to order 1 (a sell of 5 at 100)
        std::optional<std::int64_t> cancelled;
    } cases[] = {
        {"resting untouched", [](TOrderBook&) {}, 5},
        {"partly filled", [](TOrderBook& b) { b.submit(limit(2, B, 100, 2)); }, 3},
        {"filled", [](TOrderBook& b) { b.submit(limit(2, B, 100, 5)); }, std::nullopt},
        {"cancelled already", [](TOrderBook& b) { b.cancel(1); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TOrderBook book;
        book.submit(limit(1, S, 100, 5));
        book.submit(limit(3, S, 100, 4));  // a later order at the same price keeps its place
        c.before(book);
        // Captured after the case's action, so the drop in sell depth must equal what cancel
        // reports. For example, partly filled gives 3 + 4 = 7 before and 4 after.
        const std::int64_t before = book.totalQuantity(S);
        EXPECT_EQ(book.cancel(1), c.cancelled);
        // Order 1 is gone in every case: cancelled now, filled earlier, or cancelled earlier.
        EXPECT_FALSE(book.resting(1));
        EXPECT_EQ(book.totalQuantity(S), before - c.cancelled.value_or(0));
        // In the "filled" case the buy of 5 is used up exactly by order 1, so order 3 keeps all 4
        // in every case.
        EXPECT_EQ(book.remaining(3), 4);
        // Order 3 is now first in line.
        EXPECT_EQ(fillsOf(book.submit(limit(4, B, 100, 1))), (std::vector<Fill>{{3, 100, 1}}));
    }
    // An id that was never submitted also cancels to nullopt.
    TOrderBook book;
    EXPECT_EQ(book.cancel(42), std::nullopt);
}

TEST(MatchingEngine, TouchedLevelsComeOutAsOneChangeEach)
{
    TOrderBook book;
    book.submit(limit(1, B, 99, 5));
    book.submit(limit(2, S, 101, 5));
    book.submit(limit(3, S, 102, 1));
    // Three new levels give three Insert changes. The first is the bid at 99 with quantity 5.
    auto first = book.takeChanges();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].kind, TLevelChange::Insert);
    EXPECT_EQ(first[0].side, B);
    EXPECT_EQ(first[0].quantity, 5);
    // takeChanges hands over the pending changes and leaves none behind.
    EXPECT_FALSE(book.hasChanges());

    book.submit(limit(4, B, 101, 5));  // clears 101 on the sell side
    book.submit(limit(5, B, 99, 2));   // raises the bid level
    book.submit(limit(6, S, 105, 1));  // a new offer that is taken back at once
    // Level 105 is created and removed within one batch, so it produces no change.
    book.cancel(6);
    // The same holds for a bid level at 98 that comes and goes before the next take.
    book.submit(limit(7, B, 98, 1));
    book.cancel(7);
    const auto changes = book.takeChanges();
    // Only two levels differ from the last take: bid 99 went from 5 to 7 and ask 101 went from 5
    // to nothing. Ask 102 was never touched.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, TLevelChange::Update);
    EXPECT_EQ(changes[0].side, B);
    EXPECT_EQ(changes[0].price, 99);
    EXPECT_EQ(changes[0].quantity, 7);
    EXPECT_EQ(changes[1].kind, TLevelChange::Delete);
    EXPECT_EQ(changes[1].side, S);
    EXPECT_EQ(changes[1].price, 101);
}

TEST(MatchingEngine, RefusesMalformedOrdersAndReusedIds)
{
    TOrderBook book;
    book.submit(limit(1, B, 100, 1));
    // Each of these throws: quantity 0, limit price 0, and id 1 reused even on the other side.
    EXPECT_THROW(book.submit(limit(2, B, 100, 0)), std::invalid_argument);
    EXPECT_THROW(book.submit(limit(3, B, 0, 1)), std::invalid_argument);
    EXPECT_THROW(book.submit(limit(1, S, 200, 1)), std::invalid_argument);
    // Rejected orders leave no trace: one order in the book and one pending change.
    EXPECT_EQ(book.orderCount(), 1u);
    EXPECT_EQ(book.takeChanges().size(), 1u);  // only the one order that went in
}

// A slow and obviously right book: every resting order in one list, the best found by a scan.
struct ReferenceBook {
    // seq records arrival order, so that among equal prices the earlier order is chosen.
    struct O {
        std::int64_t id, price, qty, seq;
        TSide side;
    };
    std::vector<O> resting;
    std::int64_t seq = 0;

    // Each pass scans every resting order for the best opposite one and fills as much as both
    // allow. It repeats until the incoming quantity is used or nothing matches, then writes the
    // unfilled amount to left.
    std::vector<Fill> submit(const TEngineOrder& o, std::int64_t& left)
    {
        std::vector<Fill> fills;
        left = o.quantity;
        while (left > 0) {
            O* best = nullptr;
            for (O& r : resting) {
                if (r.side == o.side)
                    continue;
                // Limit bound: a buy skips asks above its price, and a sell skips bids below its
                // price.
                if (!o.market && (o.side == B ? r.price > o.price : r.price < o.price))
                    continue;
                // The best order is the lowest ask for a buy or the highest bid for a sell. Ties
                // go to the lower seq.
                const bool better = !best || (o.side == B ? r.price < best->price : r.price > best->price)
                                    || (r.price == best->price && r.seq < best->seq);
                if (better)
                    best = &r;
            }
            if (!best)
                break;
            const std::int64_t q = std::min(left, best->qty);
            fills.push_back({best->id, best->price, q});
            best->qty -= q;
            left -= q;
            if (best->qty == 0)
                resting.erase(resting.begin() + (best - resting.data()));
        }
        // Only a limit leftover rests, and it gets the next seq, so it queues behind existing
        // orders at its price.
        if (left > 0 && !o.market)
            resting.push_back({o.id, o.price, left, seq++, o.side});
        return fills;
    }
};

TEST(MatchingEngine, AgreesWithASimpleReferenceOnARandomStream)
{
    server::TMatchingEngine engine;
    ReferenceBook ref;
    // A fixed seed makes the stream repeatable, so a failing order id can be replayed.
    std::mt19937_64 rng(7);
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= 5000; ++id) {
        // Roughly one draw in ten (action 0) cancels a random id that once rested. Action 1 makes
        // a market order, and the rest are limit orders.
        const int action = static_cast<int>(rng() % 10);
        if (action == 0 && !ids.empty()) {
            // The victim may already be filled or cancelled, and both books must agree on that.
            const std::int64_t victim = ids[rng() % ids.size()];
            const auto got = engine.cancel(victim);
            auto it = std::find_if(ref.resting.begin(), ref.resting.end(), [&](auto& o) { return o.id == victim; });
            ASSERT_EQ(got.has_value(), it != ref.resting.end());
            if (got) {
                EXPECT_EQ(*got, it->qty);
                ref.resting.erase(it);
            }
            continue;
        }
        const TSide side = rng() % 2 ? B : S;
        // Prices 95 to 105 and quantities 1 to 20 keep the range narrow, so buys and sells cross
        // often.
        const TEngineOrder o{id, side, 95 + static_cast<std::int64_t>(rng() % 11),
                             1 + static_cast<std::int64_t>(rng() % 20), action == 1};
        std::int64_t left = 0;
        const auto expected = ref.submit(o, left);
        // Orders go to the book keyed 3, which find(3) returns after the loop.
        const auto r = engine.submit(3, o);
        ASSERT_EQ(fillsOf(r), expected) << "order " << id;
        ASSERT_EQ(r.remaining, left);
        // Only orders that rested become cancel candidates, and the list is never pruned. Later
        // cancels therefore also hit orders that are gone.
        if (r.resting)
            ids.push_back(id);
    }
    const TOrderBook& book = *engine.find(3);
    // Per-side sums compare the final depth of the two books.
    std::int64_t bids = 0, asks = 0;
    for (const auto& o : ref.resting)
        (o.side == B ? bids : asks) += o.qty;
    EXPECT_EQ(book.totalQuantity(B), bids);
    EXPECT_EQ(book.totalQuantity(S), asks);
    EXPECT_EQ(book.orderCount(), ref.resting.size());
}

}  // namespace
