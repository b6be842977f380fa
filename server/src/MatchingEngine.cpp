/*
 * Keeps a price-time limit order book per security and matches incoming orders against it.
 * TOrderBook::submit sweeps the opposite side from its best level, fills resting orders oldest
 * first at their own level price, then rests any limit remainder at its price. where_ maps a
 * resting id to its side, price and queue slot, so cancel and remaining need no search. Each
 * mutation records in touched_ a level's quantity before its first change, and takeChanges turns
 * these into insert, update and delete events. TMatchingEngine routes orders by security and keeps
 * securityOf_ in step with which orders still rest, so an id can rest in one book only.
 */
#include "server/MatchingEngine.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace server {

// ---------------------------------------------------------------- book

std::int64_t TOrderBook::levelQuantity(TSide side, std::int64_t price) const
{
    if (side == TSide::Buy) {
        auto it = bids_.find(price);
        return it == bids_.end() ? 0 : it->second.quantity;
    }
    auto it = asks_.find(price);
    return it == asks_.end() ? 0 : it->second.quantity;
}

void TOrderBook::touch(TSide side, std::int64_t price, std::int64_t quantityBefore)
{
    // emplace leaves an existing key alone, so the stored quantity is the level's size at its
    // first touch since the last takeChanges, however many changes follow.
    touched_.emplace(std::make_pair(static_cast<char>(side), price), quantityBefore);
}

template <class Opposite>
void TOrderBook::match(Opposite& levels, const TEngineOrder& order, TSubmitResult& result, std::int64_t& oppositeTotal)
{
    // Resting orders on the other side are the makers; each fill reports the maker's level price,
    // not the taker's limit.
    const TSide makerSide = order.side == TSide::Buy ? TSide::Sell : TSide::Buy;
    std::int64_t left = order.quantity;
    auto level = levels.begin();
    // Levels run from begin(), the best price. A limit order stops at the first worse level: a buy
    // at 100 takes asks of 99 and 100 and stops at 101. A market order sweeps until it is filled
    // or the side is empty.
    while (left > 0 && level != levels.end()) {
        const std::int64_t price = level->first;
        if (!order.market && (order.side == TSide::Buy ? price > order.price : price < order.price))
            break;
        Level& l = level->second;
        // Recorded before the fills below, so takeChanges compares against the size the level had.
        touch(makerSide, price, l.quantity);
        while (left > 0 && !l.queue.empty()) {
            // The queue front is the oldest order at this price, so time priority holds within a
            // level.
            Resting& maker = l.queue.front();
            const std::int64_t q = std::min(left, maker.quantity);
            maker.quantity -= q;
            l.quantity -= q;
            oppositeTotal -= q;
            left -= q;
            result.fills.push_back({maker.id, order.id, order.side, price, q, maker.quantity});
            // A fully filled maker leaves where_ and its queue; a partly filled one stays at the
            // front with its lesser quantity.
            if (maker.quantity == 0) {
                where_.erase(maker.id);
                l.queue.pop_front();
            }
        }
        // erase returns the next level, so an emptied level is dropped without breaking the walk.
        if (l.queue.empty())
            level = levels.erase(level);
        else
            ++level;
    }
    result.filled = order.quantity - left;
    result.remaining = left;
}

TSubmitResult TOrderBook::submit(const TEngineOrder& order)
{
    // All checks come before any matching, so a refused order leaves the book unchanged.
    if (order.quantity < 1)
        throw std::invalid_argument("order " + std::to_string(order.id) + ": quantity below 1");
    if (!order.market && order.price < 1)
        throw std::invalid_argument("order " + std::to_string(order.id) + ": price below 1");
    if (where_.count(order.id))
        throw std::invalid_argument("order " + std::to_string(order.id) + " rests in the book already");

    TSubmitResult result;
    if (order.side == TSide::Buy)
        match(asks_, order, result, askTotal_);
    else
        match(bids_, order, result, bidTotal_);

    // Only a limit order rests; a market order's unfilled lots are reported in remaining and not
    // kept.
    if (result.remaining > 0 && !order.market) {
        auto rest = [&](auto& side, std::int64_t& total) {
            Level& l = side[order.price];
            touch(order.side, order.price, l.quantity);
            l.queue.push_back({order.id, result.remaining});
            l.quantity += result.remaining;
            total += result.remaining;
            // The stored queue iterator stays usable until that element itself is erased, which
            // lets cancel and remaining reach the order directly.
            where_.emplace(order.id, Where{order.side, order.price, std::prev(l.queue.end())});
        };
        if (order.side == TSide::Buy)
            rest(bids_, bidTotal_);
        else
            rest(asks_, askTotal_);
        result.resting = true;
    }
    return result;
}

std::optional<std::int64_t> TOrderBook::cancel(std::int64_t id)
{
    auto w = where_.find(id);
    if (w == where_.end())
        return std::nullopt;
    // Copied out because erasing w destroys the entry it refers to.
    const Where where = w->second;
    where_.erase(w);
    const std::int64_t left = where.it->quantity;
    auto take = [&](auto& side, std::int64_t& total) {
        auto level = side.find(where.price);
        // touch comes before the subtraction, so the change event compares with the level as it
        // was.
        touch(where.side, where.price, level->second.quantity);
        level->second.quantity -= left;
        total -= left;
        level->second.queue.erase(where.it);
        if (level->second.queue.empty())
            side.erase(level);
    };
    if (where.side == TSide::Buy)
        take(bids_, bidTotal_);
    else
        take(asks_, askTotal_);
    return left;
}

std::optional<std::int64_t> TOrderBook::remaining(std::int64_t id) const
{
    auto w = where_.find(id);
    if (w == where_.end())
        return std::nullopt;
    return w->second.it->quantity;
}

std::optional<std::int64_t> TOrderBook::bestBid() const
{
    if (bids_.empty())
        return std::nullopt;
    return bids_.begin()->first;
}

std::optional<std::int64_t> TOrderBook::bestAsk() const
{
    if (asks_.empty())
        return std::nullopt;
    return asks_.begin()->first;
}

std::vector<TBookLevel> TOrderBook::levels(TSide side, std::size_t max) const
{
    std::vector<TBookLevel> out;
    auto collect = [&](const auto& levels) {
        for (const auto& [price, l] : levels) {
            // Levels come best first, so max cuts off the deeper ones.
            if (out.size() >= max)
                break;
            out.push_back({price, l.quantity, static_cast<int>(l.queue.size())});
        }
    };
    if (side == TSide::Buy)
        collect(bids_);
    else
        collect(asks_);
    return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> TOrderBook::orders(TSide side) const
{
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    auto collect = [&](const auto& levels) {
        for (const auto& [price, l] : levels)
            for (const Resting& r : l.queue)
                out.emplace_back(r.id, price);
    };
    if (side == TSide::Buy)
        collect(bids_);
    else
        collect(asks_);
    return out;
}

std::vector<TLevelChange> TOrderBook::takeChanges()
{
    std::vector<TLevelChange> out;
    out.reserve(touched_.size());
    for (const auto& [key, before] : touched_) {
        const TSide side = static_cast<TSide>(key.first);
        const std::int64_t now = levelQuantity(side, key.second);
        if (now == before)
            continue;
        // A level emptied from 10 lots yields Delete; a new level (before 0) yields Insert; a
        // level touched but back at its first size was skipped above.
        const auto kind = before == 0 ? TLevelChange::Insert : now == 0 ? TLevelChange::Delete : TLevelChange::Update;
        out.push_back({kind, side, key.second, now});
    }
    // Clearing starts a fresh window, so the next call reports only changes made after this one.
    touched_.clear();
    return out;
}

// ---------------------------------------------------------------- engine

const TOrderBook* TMatchingEngine::find(std::int64_t security) const
{
    // Returns nullptr for a security no submit has reached, without creating a book as submit
    // does.
    auto it = books_.find(security);
    return it == books_.end() ? nullptr : &it->second;
}

TSubmitResult TMatchingEngine::submit(std::int64_t security, const TEngineOrder& order)
{
    if (securityOf_.count(order.id))
        throw std::invalid_argument("order " + std::to_string(order.id) + " rests in a book already");
    // books_[security] creates an empty book the first time a security is used.
    TSubmitResult r = books_[security].submit(order);
    // Makers emptied by this submit no longer rest, so they leave securityOf_ just as they left
    // the book's where_.
    for (const TFill& f : r.fills)
        if (f.makerRemaining == 0)
            securityOf_.erase(f.maker);
    if (r.resting)
        securityOf_.emplace(order.id, security);
    return r;
}

std::optional<std::int64_t> TMatchingEngine::cancel(std::int64_t id)
{
    auto it = securityOf_.find(id);
    if (it == securityOf_.end())
        return std::nullopt;
    const std::int64_t security = it->second;
    securityOf_.erase(it);
    // securityOf_ holds only resting ids, so the book still holds this order and its cancel
    // returns the lots that were left.
    return books_[security].cancel(id);
}

std::optional<std::int64_t> TMatchingEngine::securityOf(std::int64_t id) const
{
    auto it = securityOf_.find(id);
    if (it == securityOf_.end())
        return std::nullopt;
    return it->second;
}

}  // namespace server
