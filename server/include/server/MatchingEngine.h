#pragma once
// The exchange's matching: one order book per security with price-time priority, limit and
// market orders, partial fills and cancels. Plain data in, plain data out: no clock, no
// randomness, no Qt, so that the same orders always give the same deals and the same book.
//
// Prices are whole numbers of the security's price unit (10^-decimals, so 412.50 with two
// decimals is 41250); quantities are lots. A deal takes the resting order's price.
//
// The book remembers which price levels an order touched; takeChanges() hands out one
// change per touched level (inserted, updated, deleted) since the last call, which is what
// order-book subscribers receive.

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "protocol/Changes.h"

namespace server {

enum class TSide : char { Buy = 'B', Sell = 'S' };

struct TEngineOrder {
    std::int64_t id = 0;        // unique within the engine
    TSide side = TSide::Buy;
    std::int64_t price = 0;     // price units; not read for market orders
    std::int64_t quantity = 0;  // lots, more than 0
    bool market = false;        // takes whatever the opposite side offers, never rests
};

struct TFill {
    std::int64_t maker = 0;  // the resting order
    std::int64_t taker = 0;  // the incoming order
    TSide takerSide = TSide::Buy;
    std::int64_t price = 0;  // the resting order's price
    std::int64_t quantity = 0;
    std::int64_t makerRemaining = 0;  // what is left of the resting order after this fill
};

struct TSubmitResult {
    std::vector<TFill> fills;
    std::int64_t filled = 0;
    std::int64_t remaining = 0;  // not filled: resting for a limit order, dropped for a market one
    bool resting = false;
};

struct TLevelChange {
    enum Kind : char {
        Insert = protocol::book::kInsert,
        Update = protocol::book::kUpdate,
        Delete = protocol::book::kDelete,
    };
    Kind kind = Insert;
    TSide side = TSide::Buy;
    std::int64_t price = 0;
    std::int64_t quantity = 0;  // the level's quantity now; 0 for a deletion
};

struct TBookLevel {
    std::int64_t price = 0;
    std::int64_t quantity = 0;
    int orders = 0;
};

class TOrderBook {
public:
    // Matches the order against the opposite side and rests a limit order's remainder.
    // std::invalid_argument for a quantity below 1, a limit price below 1 or an id that rests
    // already.
    TSubmitResult submit(const TEngineOrder& order);
    // Takes a resting order out of the book; returns its unfilled lots, or nothing when it
    // does not rest here (filled, cancelled before, never seen).
    std::optional<std::int64_t> cancel(std::int64_t id);

    bool resting(std::int64_t id) const { return where_.count(id) != 0; }
    std::optional<std::int64_t> remaining(std::int64_t id) const;
    std::optional<std::int64_t> bestBid() const;
    std::optional<std::int64_t> bestAsk() const;
    // Levels of one side, best first, at most `max` of them.
    std::vector<TBookLevel> levels(TSide side, std::size_t max = SIZE_MAX) const;
    std::size_t depth(TSide side) const { return side == TSide::Buy ? bids_.size() : asks_.size(); }
    std::int64_t totalQuantity(TSide side) const { return side == TSide::Buy ? bidTotal_ : askTotal_; }
    std::size_t orderCount() const { return where_.size(); }
    // The quantity of one level (0 when there is none).
    std::int64_t quantityAt(TSide side, std::int64_t price) const { return levelQuantity(side, price); }
    // Resting orders of one side as (id, price), best price first, oldest first within a price.
    std::vector<std::pair<std::int64_t, std::int64_t>> orders(TSide side) const;

    // One change per level touched since the last call (buy side first, then sell, each by
    // price), leaving out levels that came back to the quantity they had.
    std::vector<TLevelChange> takeChanges();
    bool hasChanges() const { return !touched_.empty(); }

private:
    struct Resting {
        std::int64_t id;
        std::int64_t quantity;
    };
    struct Level {
        std::int64_t quantity = 0;
        std::list<Resting> queue;  // time priority: front is oldest
    };
    struct Where {
        TSide side;
        std::int64_t price;
        std::list<Resting>::iterator it;
    };
    using Bids = std::map<std::int64_t, Level, std::greater<>>;
    using Asks = std::map<std::int64_t, Level>;

    template <class Opposite>
    void match(Opposite& levels, const TEngineOrder& order, TSubmitResult& result, std::int64_t& oppositeTotal);
    void touch(TSide side, std::int64_t price, std::int64_t quantityBefore);
    std::int64_t levelQuantity(TSide side, std::int64_t price) const;

    Bids bids_;
    Asks asks_;
    std::int64_t bidTotal_ = 0;
    std::int64_t askTotal_ = 0;
    std::unordered_map<std::int64_t, Where> where_;
    // (side, price) -> the level's quantity when it was first touched after the last take
    std::map<std::pair<char, std::int64_t>, std::int64_t> touched_;
};

// The books of every security, and which book each resting order lives in.
class TMatchingEngine {
public:
    TOrderBook& book(std::int64_t security) { return books_[security]; }
    const TOrderBook* find(std::int64_t security) const;
    TSubmitResult submit(std::int64_t security, const TEngineOrder& order);
    // Cancels by order id alone, wherever it rests; nothing when it rests nowhere.
    std::optional<std::int64_t> cancel(std::int64_t id);
    // The security whose book holds a resting order.
    std::optional<std::int64_t> securityOf(std::int64_t id) const;
    const std::map<std::int64_t, TOrderBook>& books() const { return books_; }
    std::map<std::int64_t, TOrderBook>& books() { return books_; }

private:
    std::map<std::int64_t, TOrderBook> books_;
    std::unordered_map<std::int64_t, std::int64_t> securityOf_;
};

}  // namespace server
