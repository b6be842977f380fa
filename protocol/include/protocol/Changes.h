#pragma once
// The change batches the server pushes to the window that subscribed with query::kSubscribeChanges
// ("IzmIFD"). Each batch names its kind in the PARAM value kKindParam ("IZM_TYPE") and carries
// rows of that kind.
//
// Row layouts: an order change has at least 18 values (0 status, 1 order number, 6 price with a
// dot, 17 security Id); a position change 0 security Id, 1 account Id; a deal change 0 the deal
// key. Negotiated-deal changes are read as "reload" once per row.

namespace protocol::change {

inline constexpr const char* kKindParam = "IZM_TYPE";

inline constexpr int kOrder = 1;              // an order of the user changed
inline constexpr int kOrderAlso = 2;          // the same, handled alike
inline constexpr int kPosition = 3;
inline constexpr int kDeal = 4;               // one deal, by key
inline constexpr int kAllDeals = 5;           // the deal list as a whole: reload it
inline constexpr int kOwnNegotiated = 7;      // the user's negotiated-deal and REPO orders
inline constexpr int kOwnNegotiatedAlso = 8;
inline constexpr int kCounterpartyNegotiated = 9;  // orders addressed to the user
inline constexpr int kCounterpartyNegotiatedAlso = 10;

constexpr bool IsOrder(int kind) { return kind == kOrder || kind == kOrderAlso; }
constexpr bool IsOwnNegotiated(int kind) { return kind == kOwnNegotiated || kind == kOwnNegotiatedAlso; }
constexpr bool IsCounterpartyNegotiated(int kind)
{
    return kind == kCounterpartyNegotiated || kind == kCounterpartyNegotiatedAlso;
}

// Minimum width of an order change row (the security Id is its last value).
inline constexpr int kOrderRowColumns = 18;
inline constexpr int kOrderColumnStatus = 0;
inline constexpr int kOrderColumnNumber = 1;
inline constexpr int kOrderColumnPrice = 6;
inline constexpr int kOrderColumnSecurity = 17;

}  // namespace protocol::change

// Rows of an order book answer (query::kOrderBook, "SQLst"): value 0 names what the whole answer
// is. Anything else there means a complete book.
namespace protocol::book {
inline constexpr char kInsert = 'I';   // side, price, quantity, key, extra
inline constexpr char kUpdate = 'U';   // the same; an unknown key is added
inline constexpr char kDelete = 'D';   // key
inline constexpr char kSellSide = 'S'; // any other side is a buy
}  // namespace protocol::book
