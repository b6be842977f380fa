#pragma once
// The demo exchange: the matching engine's books for every traded security, the users'
// orders, deals, positions and money in the store, the day's statistics of every security,
// and the bots that keep each book alive.
//
// Users' orders rest in the books under their row id in `orders`; bots' orders carry ids
// from kBotIdBase up and live only in the books. A fill of a user's order writes a deal,
// moves the position (pieces) and, for shares and bonds, the money of the account.
//
// Nothing goes out while an operation runs: the changes it makes are kept until flush(),
// which announces the changed orders, deals and positions to the store's change listener and
// pushes the level changes and statistics of every touched book to its subscribers. Handlers
// answer first and flush after, so a terminal hears "0" before it hears the change.
//
// Bots: on each tick(), every active security's price takes a step of a bounded random walk
// around its opening price, the bots withdraw quotes that the price left behind, now and then
// trade at the best opposite price (with each other or with a user's order), and fill the
// `levels` price steps on either side of the price that hold no order. With the same seed and
// the same events the market does the same. The bots trade only while trading is open.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include "protocol/Catalogue.h"
#include "protocol/Status.h"

#include "server/MatchingEngine.h"
#include "server/ServerStore.h"

namespace server {

class TTradingServer;
class TQueryDispatcher;

struct TMarketOptions {
    std::uint64_t seed = 1;
    bool simulate = true;  // false: a still market that holds only the users' orders
    int levels = 20;       // price steps on either side that the bots keep quoted
    // Securities made active (bots quoting) at start when there are at most this many;
    // beyond it a book comes alive when somebody first looks at it or trades in it.
    std::size_t eagerLimit = 500;
    // The broker's commission on a deal in shares or bonds, as a fraction of its money
    // (0.0005 is 0.05 %): the buyer pays it on top, the seller receives the money less it.
    double commission = 0;
};

// A traded security as the market sees it. Prices are whole price units (10^-decimals).
struct TMarketSecurity {
    std::int64_t id = 0;
    std::string code;
    std::string name;
    int kind = 1;  // 1 share, 2 bond, 5 future, 6 option
    std::int64_t lot = 1;
    double nominal = 1;
    int decimals = 2;
    std::int64_t unit = 100;  // 10^decimals
    std::int64_t step = 1;    // the price step in price units (at least 1)
    std::int64_t previous = 0;  // the last price of the day before
    double buyMargin = 0;
    double sellMargin = 0;

    // Money for `lots` lots at `price` units: shares and derivatives price × pieces, bonds per
    // cent of the nominal.
    double amount(std::int64_t price, std::int64_t lots) const;
    bool cash() const { return kind == 1 || kind == 2; }  // deals move money
};

// The day's figures of one security (prices in units, volumes in pieces).
struct TMarketStats {
    std::optional<std::int64_t> open, low, high, last;
    std::int64_t lastLots = 0;
    std::int64_t volume = 0;
    double turnover = 0;
    std::int64_t deals = 0;
    double priceVolume = 0;  // Σ price × pieces, for the weighted average
};

// A user's order as the order command hands it over, after its own checks.
struct TNewOrder {
    std::int64_t accountId = 0;
    std::int64_t securityId = 0;
    TSide side = TSide::Buy;
    int type = 0;                // 0 limit, 4 market
    std::int64_t quantity = 0;   // lots
    std::int64_t price = 0;      // units; 0 for a market order
    std::int64_t groupNo = 0;
};

// What an account may trade of one security at one price, in lots: A by what the account
// holds, B after what its active orders hold back; the limits query reports these and a new
// order may not go beyond B of its side. No account sells short: shares and bonds are sold
// out of the holding, futures and options against the sell margin.
struct TLimits {
    std::int64_t sellA = 0;
    std::int64_t sellB = 0;
    std::int64_t buyA = 0;
    std::int64_t buyB = 0;
};

struct TPlacedOrder {
    std::string orderNo;
    int status = 0;
    std::int64_t filled = 0;
};

// Order statuses the market writes and pushes.
enum TOrderStatus : int {
    kOrderEntered = protocol::order_status::kEntered,
    kOrderActive = protocol::order_status::kActive,
    kOrderPartlyFilled = protocol::order_status::kPartlyFilled,
    kOrderFilled = protocol::order_status::kFilled,
    kOrderCancelledByClient = protocol::order_status::kCancelledByClient,
    kOrderRejected = protocol::order_status::kRejected,  // a market order that found nothing to take
    // what a market order could not take, withdrawn by the exchange
    kOrderWithdrawnByTs = protocol::order_status::kWithdrawnByExchange,
    // pushed only: a cancel that came after the order finished
    kOrderCancelRefused = protocol::order_status::kCancelRefused,
};

class TMarket {
public:
    static constexpr std::int64_t kBotIdBase = std::int64_t(1) << 40;

    TMarket(TServerStore& store, TMarketOptions options = {});
    TMarket(const TMarket&) = delete;
    TMarket& operator=(const TMarket&) = delete;

    // Pushes go to this server's subscribers (none while detached).
    void attach(TTradingServer* server) { server_ = server; }

    // A traded security (not an index, not delisted), or null.
    const TMarketSecurity* security(std::int64_t id) const;
    // Price text with the security's decimals and a dot: 41250 with 2 decimals is "412.50".
    static std::string priceText(const TMarketSecurity& s, std::int64_t units);
    // Price units of a dot-decimal text with at most `decimals` decimals that count (trailing
    // zeros do not); nothing for anything else (signs, exponents, commas, blanks).
    static std::optional<std::int64_t> parsePrice(const std::string& text, int decimals);

    // The complete book: rows side ("B"/"S"), price, lots, extra, key; buys best first, then sells.
    std::vector<std::vector<std::string>> bookRows(std::int64_t security);
    // The statistics row of 17 columns (quotes layout); "-1" where there is no value.
    std::vector<std::string> statsRow(std::int64_t security, const QDateTime& now);
    // Level keys: unique across both sides of a book.
    static std::string levelKey(TSide side, std::int64_t price);
    // Topics of the subscriptions; a window's earlier one of a kind is dropped by its prefix.
    static std::string bookTopicPrefix() { return std::string(protocol::query::kOrderBook) + ':'; }
    static std::string statsTopicPrefix() { return std::string(protocol::query::kStatistics) + ':'; }
    static std::string quoteTopicPrefix() { return protocol::Code(protocol::list::kQuote) + ':'; }
    static std::string bookTopic(std::int64_t security) { return bookTopicPrefix() + std::to_string(security); }
    static std::string statsTopic(std::int64_t security) { return statsTopicPrefix() + std::to_string(security); }
    static std::string quoteTopic(std::int64_t security) { return quoteTopicPrefix() + std::to_string(security); }

    // The limits of an account in a security at a price (units, at least 1).
    TLimits limits(std::int64_t accountId, const TMarketSecurity& s, std::int64_t price);
    // Why the account may not enter the order as the broker sees it (money or margin for a
    // buy, the holding or margin for a sale), in words for the user; nothing when it may.
    // A market order is priced at the worst level of the opposite side that it would reach.
    std::optional<std::string> refusal(const TNewOrder& order);

    // Enters a user's order (checked by the caller: account of the user, trading open,
    // security traded, lots > 0, price in the security's decimals, refusal() says nothing)
    // and matches it.
    TPlacedOrder placeOrder(const TNewOrder& order, const QDateTime& now);
    // Cancels an active order (status 0, 1 or 10) by its row id: status 20 and out of the
    // book. False when it is not active.
    bool cancelOrder(std::int64_t orderId);
    // Tells the owner's terminals that a cancel of a finished order was refused: the order
    // is pushed with status 23 and keeps its status in the store.
    void refuseCancel(std::int64_t orderId);

    // One step of the bots; nothing while trading is closed or the market is still. Flushes.
    void tick(const QDateTime& now);
    // Announces and pushes everything changed since the last flush.
    void flush(const QDateTime& now);
    // Makes a security's book live (bots quoting) if it is not yet.
    void activate(std::int64_t security);

    const TMatchingEngine& engine() const { return engine_; }
    const TMarketStats& stats(std::int64_t security) { return stats_[security]; }
    std::int64_t price(std::int64_t security) const;  // the bots' current middle price

    TServerStore& store() { return store_; }
    // The broker's commission, a fraction of a deal's money.
    double commission() const { return options_.commission; }
    // Hears every fill: the security, its price in units, the pieces and the money.
    using TTradeListener = std::function<void(const TMarketSecurity&, std::int64_t price, std::int64_t pieces,
                                              double money, const QDateTime& now)>;
    void setTradeListener(TTradeListener listener) { tradeListener_ = std::move(listener); }

private:
    struct Bots {
        std::int64_t anchor = 0;  // the opening price
        std::int64_t mid = 0;
        bool active = false;
    };

    void loadSecurities();
    void loadRestingOrders();
    void apply(const TMarketSecurity& s, std::int64_t takerId, const TSubmitResult& result, const QDateTime& now);
    void userFill(const TMarketSecurity& s, std::int64_t orderId, TSide side, std::int64_t price, std::int64_t lots,
                  const QDateTime& now);
    void botOrder(const TMarketSecurity& s, TSide side, std::int64_t price, std::int64_t lots, const QDateTime& now);
    void step(const TMarketSecurity& s, Bots& b, const QDateTime& now);
    void replenish(const TMarketSecurity& s, const Bots& b, const QDateTime& now);
    std::vector<std::string> statsRow(std::int64_t security, bool tradingOpen);
    struct Funds;
    Funds funds(std::int64_t accountId, const TMarketSecurity& s);
    double buyCost(const TMarketSecurity& s, std::int64_t price) const;
    double sellCost(const TMarketSecurity& s, std::int64_t price) const;
    std::uint64_t random(std::uint64_t n) { return n ? rng_() % n : 0; }
    std::string nextOrderNo();
    std::string nextDealNo();

    TServerStore& store_;
    TMarketOptions options_;
    TTradingServer* server_ = nullptr;
    TMatchingEngine engine_;
    std::map<std::int64_t, TMarketSecurity> securities_;
    std::map<std::int64_t, Bots> bots_;
    std::map<std::int64_t, TMarketStats> stats_;
    std::map<std::int64_t, std::vector<std::string>> pushedStats_;
    std::vector<TStoreChange> pending_;
    std::mt19937_64 rng_;
    std::int64_t nextBotId_ = kBotIdBase;
    std::int64_t lastOrderNo_ = 0;
    std::int64_t lastDealNo_ = 0;
    TTradeListener tradeListener_;
};

// Drives the bots with a timer in the program.
class TMarketDriver : public QObject {
    Q_OBJECT
public:
    TMarketDriver(TMarket& market, int tickMs, QObject* parent = nullptr);

private:
    TMarket& market_;
    QTimer timer_;
};

// The market's queries: ExecIFD 1010, 1020, 1040, 1050 (encoded); SQLplMrg, SQLst, SQLsrez,
// SpisokIFD 1205 and 1210 (plain).
void registerMarketHandlers(TQueryDispatcher& dispatcher, TMarket& market);

}  // namespace server
