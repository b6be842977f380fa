#pragma once
// The selection condition that the orders window sends with its list (SpisokIFD 1210,
// parameter fltr). The text looks like a fragment of SQL; it is never used as SQL. It is read
// by a strict grammar into a predicate that the server applies to the user's own orders,
// and anything outside the grammar is refused:
//
//   filter  := clause*
//   clause  := AND '(' term (OR term)* ')'
//            | AND BUY_SELL '=' 'B' | AND BUY_SELL '=' 'S'
//            | AND ORDER_STATUS op number           op: = <> < > <= >=
//            | AND ORDER_NUM IN '(' number (',' number)* ')'
//            | AND SNUM IN '(' number (',' number)* ')'
//   term    := ID_ACC '=' number | TS '=' number | ID_BUM '=' ['-'] number | BOARD '=' 'code'
//            | '(' ID_BUM '=' ['-'] number AND ID_ACC '=' number ')'
//
// The same filter serves the lists of orders, deals (SNUM: deal numbers) and positions (a
// negative ID_BUM is the money of a trading system; the pair term names one position).
//
// Key words are read in any letter case; numbers are decimal digits (at most 18); a quoted
// code holds letters, digits, '_', '.' and '-' only, and a quote written twice stands for one. Every clause must hold; within
// parentheses one term is enough.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace server {

// What the filter looks at in one order.
struct TOrderFacts {
    std::int64_t account = 0;
    std::int64_t security = 0;
    std::int64_t tradingSystem = 0;
    std::string board;
    char side = 'B';
    int status = 0;
    std::string orderNo;
    std::string dealNo;
};

class TOrderFilter {
public:
    // The filter of a text, or nothing with the reason in `error`.
    static std::optional<TOrderFilter> parse(std::string_view text, std::string* error = nullptr);
    bool matches(const TOrderFacts& order) const;

private:
    struct Term {
        enum Kind { Account, TradingSystem, Security, Board, Position } kind;
        std::int64_t number = 0;
        std::string code;
        std::int64_t account = 0;  // of a Position term
    };
    struct Status {
        std::string op;
        int value;
    };
    std::vector<std::vector<Term>> groups_;
    std::vector<char> sides_;
    std::vector<Status> statuses_;
    std::vector<std::set<std::string>> orderNumbers_;
    std::vector<std::set<std::string>> dealNumbers_;
};

}  // namespace server
