#pragma once
// The accounts' books: positions with their average price and the balance each had when the
// trading day began, the closing balances of past days, the deals' fees and results, and the
// postings of money and securities (deposits, every fill, commissions, coupons).
//
// The market calls recordFill for every fill of a user's order, right after it stored the
// deal; the portfolio lists (registerPortfolioHandlers) read what it wrote. Both first bring
// the books to the trading day (rollPortfolioDay): on the first use the opening balances are
// posted as deposits; on each new day every balance of the last one is kept as that day's
// closing, the current balances become the new day's incoming ones, and bond coupons that
// fell due in between are paid to the holders.

#include <cstdint>
#include <string>

#include <QDate>
#include <QDateTime>

#include "server/Sqlite.h"

namespace server {

class TMarket;
class TQueryDispatcher;

// The security Id under which an account's money is listed: the money of trading system 1
// (the stock market, where shares and bonds move money).
inline constexpr std::int64_t kMoneySecurity = -1;

// Brings the books to the trading day `now.date()` (see above); nothing when they are there.
void rollPortfolioDay(SqliteDb& db, const QDateTime& now);

// One fill of a user's order, as the market saw it.
struct TFillRecord {
    std::string dealNo;
    std::int64_t accountId = 0;
    std::int64_t securityId = 0;
    bool buy = true;
    std::int64_t pieces = 0;  // lots × lot size, positive
    double price = 0;         // per piece; bonds per cent of the nominal
    double amount = 0;        // money of the deal (bonds: per cent of the nominal × pieces)
    double brokerFee = 0;     // the broker's commission in money
    bool movesMoney = true;   // shares and bonds; futures and options move only the position
};

// Writes a fill into the books: the position's quantity and average price, the money with
// the commission, the postings, and the deal's fees, accrued interest and result.
void recordFill(SqliteDb& db, const TFillRecord& fill, const QDateTime& now);

// Accrued interest of one bond piece on a day: the coupon's share for the days since the
// last coupon date (coupon dates step back from the next one by the period). 0 for a
// security without coupon data.
double accruedInterest(double nominal, double couponRate, int couponPeriodDays, const QDate& nextCoupon,
                       const QDate& day);

// SpisokIFD 1209 (positions, whole or some), 1206 (valuation), 1303 (positions at the end
// of a day), 1201 (the day's deals, whole or some), 1301 (deals of a period) and 1204
// (postings of a period); every list scoped to the user and filtered through the strict
// filter grammar (OrderFilter.h).
void registerPortfolioHandlers(TQueryDispatcher& dispatcher, TMarket& market);

}  // namespace server
