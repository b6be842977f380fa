// The server's order-list filter on arbitrary text: never crashes; a filter of several clauses
// matches an order exactly when each of its clauses alone does; and a text that the orders
// window would send as valid is accepted by the server.
#include <QString>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/OrderFilter.h"
#include "termorders/OrderList.h"

namespace {

bool wordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The clauses of a text: cut before every word AND outside quotes.
std::vector<std::string> clauses(const std::string& text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted || (i > 0 && wordChar(text[i - 1])) || i + 3 > text.size())
            continue;
        const bool isAnd = std::toupper(static_cast<unsigned char>(text[i])) == 'A'
                           && std::toupper(static_cast<unsigned char>(text[i + 1])) == 'N'
                           && std::toupper(static_cast<unsigned char>(text[i + 2])) == 'D'
                           && (i + 3 == text.size() || !wordChar(text[i + 3]));
        if (isAnd && i > start) {
            out.push_back(text.substr(start, i - start));
            start = i;
        }
    }
    out.push_back(text.substr(start));
    return out;
}

// Numbers and quoted codes of the text, so that the orders tried meet the filter's values.
void values(const std::string& text, std::vector<std::string>& numbers, std::vector<std::string>& codes)
{
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string::npos)
                break;
            codes.push_back(text.substr(i + 1, end - i - 1));
            i = end + 1;
        } else if (std::isdigit(static_cast<unsigned char>(text[i])) && (i == 0 || !wordChar(text[i - 1]))) {
            std::size_t end = i;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                ++end;
            if (end - i <= 18)
                numbers.push_back(text.substr(i, end - i));
            i = end;
        } else {
            ++i;
        }
    }
    numbers.push_back("0");
    codes.push_back("TQBR");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const std::uint8_t pick = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto filter = server::TOrderFilter::parse(text);
    if (termorders::IsValidFilterText(QString::fromUtf8(text.data(), qsizetype(text.size()))) && !filter)
        std::abort();
    if (!filter)
        return 0;

    std::vector<std::optional<server::TOrderFilter>> parts;
    for (const std::string& c : clauses(text)) {
        parts.push_back(server::TOrderFilter::parse(c));
        if (!parts.back())
            std::abort();  // every clause of an accepted filter reads alone
    }
    std::vector<std::string> numbers, codes;
    values(text, numbers, codes);
    for (std::size_t k = 0; k < 16; ++k) {
        auto number = [&](std::size_t salt) {
            return std::stoll(numbers[(pick + k * 7 + salt) % numbers.size()]);
        };
        server::TOrderFacts o;
        o.account = number(1);
        o.security = number(2);
        o.tradingSystem = number(3);
        o.board = codes[(pick + k) % codes.size()];
        o.side = (pick + k) & 1 ? 'S' : 'B';
        o.status = int(number(4) % 100);
        o.orderNo = numbers[(pick + k * 3) % numbers.size()];
        bool each = true;
        for (const auto& p : parts)
            each = each && p->matches(o);
        if (filter->matches(o) != each)
            std::abort();
    }
    return 0;
}
