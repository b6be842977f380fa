/*
 * Parses a small filter language into conditions and tests an order's facts against them. `Lexer`
 * hands out one token per call, and `parse` reads them with a single token of lookahead. Each
 * condition becomes one of five lists: OR groups of account, trading system, security, board or
 * position terms; sides; status comparisons; and sets of order numbers and deal numbers. `matches`
 * requires every stored condition to hold. A syntax error, a bad value or an oversized number is
 * thrown as an exception inside `parse`, which reports it through the optional error string and
 * returns nothing.
 */
#include "server/OrderFilter.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace server {

namespace {

// The default kind is End. `text` holds the upper-cased word, the digit string, the quoted content
// without its quotes, or the operator.
struct Token {
    enum Kind { Word, Number, Quoted, Punct, End } kind = End;
    std::string text;  // words upper-cased
};

// Reads over a `string_view`, so the parsed text must outlive the lexer. Once the input is used
// up, each further `next` returns End again.
class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    Token next()
    {
        // Skips spaces, tabs, CR and LF only. Any other control character reaches the final throw.
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
        if (pos_ >= text_.size())
            return {Token::End, {}};
        const char c = text_[pos_];
        auto isAlpha = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_'; };
        auto isDigit = [](char ch) { return ch >= '0' && ch <= '9'; };
        // A word starts with a letter or underscore and goes on through letters, digits and
        // underscores. It is upper-cased, so keywords are case-insensitive: "id_acc" gives ID_ACC.
        if (isAlpha(c)) {
            std::string w;
            while (pos_ < text_.size() && (isAlpha(text_[pos_]) || isDigit(text_[pos_])))
                w.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_++]))));
            return {Token::Word, w};
        }
        if (isDigit(c)) {
            std::string n;
            while (pos_ < text_.size() && isDigit(text_[pos_]))
                n.push_back(text_[pos_++]);
            // 18 digits are at most 999…9, which is below the int64 maximum of about 9.22e18. So
            // the later `stoll` calls cannot overflow, while 19 digits are refused here.
            if (n.size() > 18)
                throw std::invalid_argument("число длиннее 18 цифр");
            return {Token::Number, n};
        }
        // Only letters, digits, underscore, '.', '-' and doubled quotes may appear between quotes,
        // so 'TQBR' gives TQBR.
        if (c == '\'') {
            std::string q;
            ++pos_;
            for (;;) {
                if (pos_ >= text_.size())
                    break;
                if (text_[pos_] == '\'') {
                    // A doubled quote stands for one quote inside the code.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
                        q.push_back('\'');
                        pos_ += 2;
                        continue;
                    }
                    break;
                }
                const char ch = text_[pos_++];
                if (!isAlpha(ch) && !isDigit(ch) && ch != '.' && ch != '-')
                    throw std::invalid_argument("недопустимый символ в коде");
                q.push_back(ch);
            }
            // Both loop exits land here. Only the one at end of input means the closing quote was
            // never found.
            if (pos_ >= text_.size())
                throw std::invalid_argument("незакрытая кавычка");
            ++pos_;
            return {Token::Quoted, q};
        }
        // Two-character operators are tried first, so "<=" is not lexed as "<" followed by "=".
        for (const char* p : {"<>", "<=", ">="})
            if (text_.substr(pos_, 2) == p) {
                pos_ += 2;
                return {Token::Punct, p};
            }
        if (c == '(' || c == ')' || c == ',' || c == '=' || c == '<' || c == '>' || c == '-') {
            ++pos_;
            return {Token::Punct, std::string(1, c)};
        }
        throw std::invalid_argument(std::string("недопустимый символ '") + c + "'");
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// `t` is always the next unread token. An empty or all-blank text yields a filter with no
// conditions. The error text is written only when `error` is non-null.
std::optional<TOrderFilter> TOrderFilter::parse(std::string_view text, std::string* error)
{
    TOrderFilter f;
    try {
        Lexer lex(text);
        Token t = lex.next();
        // Checks the kind, and the text too when `exact` is given. It then returns the consumed
        // token and advances `t`.
        auto expect = [&](Token::Kind kind, const char* what, const std::string& exact = {}) {
            if (t.kind != kind || (!exact.empty() && t.text != exact))
                throw std::invalid_argument(std::string("ожидается ") + what);
            Token got = t;
            t = lex.next();
            return got;
        };
        // Every condition, the first included, must begin with AND, as in "AND BUY_SELL='B' AND
        // ORDER_STATUS<>20".
        while (t.kind != Token::End) {
            expect(Token::Word, "AND", "AND");
            // A group is a list of terms joined by OR and closed by ')', e.g. "(ID_ACC=5 OR TS=1
            // OR (ID_BUM=7 AND ID_ACC=5))". At least one term is always stored.
            if (t.kind == Token::Punct && t.text == "(") {
                t = lex.next();
                std::vector<Term> group;
                // A security id: digits, or a minus and digits for the money of a trading system.
                auto securityId = [&]() {
                    // A separate "-" token before the digits negates the value, so "-3" yields -3.
                    bool negative = false;
                    if (t.kind == Token::Punct && t.text == "-") {
                        negative = true;
                        t = lex.next();
                    }
                    const std::int64_t n = std::stoll(expect(Token::Number, "число").text);
                    return negative ? -n : n;
                };
                for (;;) {
                    // After a position's closing ')', either OR continues the group or a second
                    // ')' ends it.
                    if (t.kind == Token::Punct && t.text == "(") {
                        // (ID_BUM=s AND ID_ACC=a): one position
                        t = lex.next();
                        expect(Token::Word, "ID_BUM", "ID_BUM");
                        expect(Token::Punct, "=", "=");
                        Term pair{Term::Position, securityId(), {}};
                        expect(Token::Word, "AND", "AND");
                        expect(Token::Word, "ID_ACC", "ID_ACC");
                        expect(Token::Punct, "=", "=");
                        pair.account = std::stoll(expect(Token::Number, "число").text);
                        expect(Token::Punct, ")", ")");
                        group.push_back(pair);
                        if (t.kind == Token::Word && t.text == "OR") {
                            t = lex.next();
                            continue;
                        }
                        expect(Token::Punct, ")", ")");
                        break;
                    }
                    const Token key = expect(Token::Word, "ID_ACC, TS, ID_BUM или BOARD");
                    expect(Token::Punct, "=", "=");
                    if (key.text == "ID_BUM") {
                        group.push_back({Term::Security, securityId(), {}});
                    } else if (key.text == "BOARD") {
                        // A board term keeps its code in `code`, and its number is 0.
                        group.push_back({Term::Board, 0, expect(Token::Quoted, "код в кавычках").text});
                    } else {
                        Term::Kind kind;
                        if (key.text == "ID_ACC")
                            kind = Term::Account;
                        else if (key.text == "TS")
                            kind = Term::TradingSystem;
                        else if (key.text == "ID_BUM")
                            kind = Term::Security;
                        else
                            throw std::invalid_argument("неизвестное поле " + key.text);
                        group.push_back({kind, std::stoll(expect(Token::Number, "число").text), {}});
                    }
                    if (t.kind == Token::Word && t.text == "OR") {
                        t = lex.next();
                        continue;
                    }
                    expect(Token::Punct, ")", ")");
                    break;
                }
                f.groups_.push_back(std::move(group));
                continue;
            }
            const Token key = expect(Token::Word, "условие");
            if (key.text == "BUY_SELL") {
                expect(Token::Punct, "=", "=");
                const Token v = expect(Token::Quoted, "'B' или 'S'");
                if (v.text != "B" && v.text != "S")
                    throw std::invalid_argument("ожидается 'B' или 'S'");
                // Only "B" or "S" passes, so `text[0]` is the side letter.
                f.sides_.push_back(v.text[0]);
            } else if (key.text == "ORDER_STATUS") {
                // Any punctuation token is taken here. The check below narrows it to the six
                // comparisons.
                const Token op = expect(Token::Punct, "знак сравнения");
                if (op.text != "=" && op.text != "<>" && op.text != "<" && op.text != ">" && op.text != "<="
                    && op.text != ">=")
                    throw std::invalid_argument("ожидается знак сравнения");
                const std::string n = expect(Token::Number, "число").text;
                // Six digits at most keeps `stoi` within int range.
                if (n.size() > 6)
                    throw std::invalid_argument("слишком большой статус");
                f.statuses_.push_back({op.text, std::stoi(n)});
            } else if (key.text == "ORDER_NUM" || key.text == "SNUM") {
                const bool deals = key.text == "SNUM";
                expect(Token::Word, "IN", "IN");
                expect(Token::Punct, "(", "(");
                std::set<std::string> numbers;
                for (;;) {
                    // Numbers stay digit strings in a set, so duplicates collapse. Matching
                    // compares text, so "007" does not match "7".
                    numbers.insert(expect(Token::Number, deals ? "номер сделки" : "номер заявки").text);
                    if (t.kind == Token::Punct && t.text == ",") {
                        t = lex.next();
                        continue;
                    }
                    expect(Token::Punct, ")", ")");
                    break;
                }
                (deals ? f.dealNumbers_ : f.orderNumbers_).push_back(std::move(numbers));
            } else {
                throw std::invalid_argument("неизвестное условие " + key.text);
            }
        }
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
    return f;
}

// All conditions are ANDed, so a filter with no conditions matches every order.
bool TOrderFilter::matches(const TOrderFacts& o) const
{
    for (const auto& group : groups_) {
        // A group passes when any one of its terms matches.
        const bool any = std::any_of(group.begin(), group.end(), [&](const Term& t) {
            switch (t.kind) {
            case Term::Account: return o.account == t.number;
            case Term::TradingSystem: return o.tradingSystem == t.number;
            case Term::Security: return o.security == t.number;
            case Term::Board: return o.board == t.code;
            // A position term needs both the security and the account to match.
            case Term::Position: return o.security == t.number && o.account == t.account;
            }
            return false;
        });
        if (!any)
            return false;
    }
    // Every stored side must equal the order's side, so filtering on both 'B' and 'S' matches
    // nothing.
    for (char side : sides_)
        if (o.side != side)
            return false;
    for (const Status& s : statuses_) {
        const int v = o.status;
        // The last branch stands for ">=", since `parse` admits only the six operators.
        const bool ok = s.op == "=" ? v == s.value
                      : s.op == "<>" ? v != s.value
                      : s.op == "<"  ? v < s.value
                      : s.op == ">"  ? v > s.value
                      : s.op == "<=" ? v <= s.value
                                     : v >= s.value;
        if (!ok)
            return false;
    }
    // The order number must be in every ORDER_NUM set, and likewise the deal number in every SNUM
    // set.
    for (const auto& numbers : orderNumbers_)
        if (!numbers.count(o.orderNo))
            return false;
    for (const auto& numbers : dealNumbers_)
        if (!numbers.count(o.dealNo))
            return false;
    return true;
}

}  // namespace server
