#pragma once
// Codes both sides compare: the verdict of a command answer, order statuses and order types.
// The names of statuses and types come from the server's lists 1415 and 1417; these are the
// codes the terminal acts on by itself (log lines, colours, active-order marks).

namespace protocol {

// DATA row 0 of a command answer: value 0 is the verdict, value 1 the server's message.
namespace verdict {
inline constexpr const char* kOk = "0";          // anything else is a refusal
inline constexpr const char* kPluginAllowed = "OK";  // value 1 of a plug-in licence answer
inline constexpr int kColumn = 0;
inline constexpr int kMessageColumn = 1;
inline constexpr int kNewIdColumn = 2;           // the Id of what a command created
}  // namespace verdict

// Status of an exchange order (lists 1210, 1304; order change rows).
namespace order_status {
inline constexpr int kEntered = 0;
inline constexpr int kActive = 1;              // accepted by the exchange
inline constexpr int kPartlyFilled = 10;
inline constexpr int kFilled = 11;
inline constexpr int kCancelledByClient = 20;
inline constexpr int kRejected = 21;           // refused by the exchange
inline constexpr int kWithdrawnByExchange = 22;  // the exchange confirmed a cancel
inline constexpr int kCancelRefused = 23;      // the exchange refused a cancel
inline constexpr int kStopLoss = -1;           // entered as a stop-loss order
inline constexpr int kTakeProfit = -2;         // entered as a take-profit order
// From kCancelledByClient on, an order is finished.
inline constexpr int kFirstFinished = 20;

// An order that still stands on the exchange (the order book marks its price).
constexpr bool IsActive(int status) { return status == kActive || status == kPartlyFilled; }
}  // namespace order_status

// Status of a conditional order (list 1211, archive 1305).
namespace conditional_status {
inline constexpr int kWaiting = 31;
inline constexpr int kFired = 32;
inline constexpr int kCancelled = 33;
inline constexpr int kExpired = 34;
}  // namespace conditional_status

// Status of a negotiated-deal or REPO order (lists 1503, 1504).
namespace negotiated_status {
inline constexpr int kPartlyFilled = 10;
inline constexpr int kFilled = 11;
inline constexpr int kFirstFinished = 20;      // 20 to 26: finished
inline constexpr int kLastFinished = 26;
}  // namespace negotiated_status

// Type of an exchange order (param0 of command 1010; list 1210 column 14).
namespace order_type {
inline constexpr int kLimit = 0;
inline constexpr int kMarket = 4;
inline constexpr int kStopLoss = -1;
inline constexpr int kTakeProfit = -2;
}  // namespace order_type

// Type of a negotiated-deal or REPO order (lists 1503, 1504).
namespace negotiated_type {
inline constexpr int kOwnNegotiated = 1;
inline constexpr int kCounterpartyNegotiated = 2;
inline constexpr int kOwnPlacement = 3;
inline constexpr int kOwnRepo = 5;
inline constexpr int kCounterpartyRepo = 6;
inline constexpr int kOwnRepoReturn = 7;        // the second leg, waiting for the other party
inline constexpr int kCounterpartyRepoReturn = 8;  // the second leg, waiting for the user
}  // namespace negotiated_type

// Trading state in the trading-day answer (SQLtorg, DATA row 0 value 2).
namespace trading_state {
inline constexpr const char* kOpen = "1";
inline constexpr const char* kClosed = "0";  // anything else also means closed
}  // namespace trading_state

// Market of a security (list 1425 value 14); any other code is a share.
namespace market_kind {
inline constexpr int kShares = 1;
inline constexpr int kBonds = 2;
inline constexpr int kFutures = 5;
inline constexpr int kOptions = 6;
inline constexpr int kIndex = 8;
}  // namespace market_kind

// Type of a security (list 1425 value 8).
namespace security_type {
inline constexpr int kShare = 1;
inline constexpr int kBond = 2;
}  // namespace security_type

// Level of an account (list 1414 value 3): from this level on, orders may be placed on it.
namespace account_level {
inline constexpr int kTrading = 30;
}  // namespace account_level

// Side of an order or a deal.
namespace side {
inline constexpr const char* kBuy = "B";
inline constexpr const char* kSell = "S";
}  // namespace side

}  // namespace protocol
