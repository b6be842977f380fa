#pragma once
// Answers of the server written as text, for the targets of the terminal's answer readers.
// Answers are separated by a line "---"; in an answer, a line "@name<TAB>value" is a PARAM
// row, a line "#NAME" starts a section of that name (DATA until the first one), and every
// other line is a row of that section with its values separated by TAB. The answer is built
// as the packet the server sends, and read through the same calls the session makes.
#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/Catalogue.h"
#include "wire/DataQuery.h"

namespace fuzzsupport {

inline std::vector<std::string_view> splitOn(std::string_view text, std::string_view separator)
{
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t at = text.find(separator);
        if (at == std::string_view::npos) {
            out.push_back(text);
            return out;
        }
        out.push_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

// Calls f(line) for every line of the text, without its CR before the LF.
template <typename F>
void forEachLine(std::string_view text, F&& f)
{
    for (;;) {
        const std::size_t at = text.find('\n');
        std::string_view line = text.substr(0, at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        f(line);
        if (at == std::string_view::npos)
            return;
        text.remove_prefix(at + 1);
    }
}

// A row of values separated by TAB, as the packet holds it: every value ends in a NUL.
inline std::string rowOf(std::string_view line)
{
    std::string row;
    row.reserve(line.size() + 1);
    for (char c : line)
        row.push_back(c == '\t' ? '\0' : c);
    row.push_back('\0');
    return row;
}

inline std::unique_ptr<wire::TDataQuery> answerPacket(std::string_view text, std::int32_t window = 2)
{
    auto q = std::make_unique<wire::TDataQuery>(window);
    std::string current;  // section being written
    auto section = [&](std::string_view name) {
        if (current != name) {
            q->addSection(std::string(name));
            current = name;
        }
    };
    q->addSection("CMD");
    q->addRow(wire::pairRow("Cmd", protocol::query::kList));
    current = "CMD";
    // The PARAM rows first, wherever they stand; then the sections in their order.
    forEachLine(text, [&](std::string_view line) {
        if (!line.empty() && line[0] == '@') {
            section("PARAM");
            q->addRow(rowOf(line.substr(1)));
        }
    });
    forEachLine(text, [&](std::string_view line) {
        if (!line.empty() && line[0] == '@')
            return;
        if (!line.empty() && line[0] == '#') {
            section(line.substr(1));
            return;
        }
        if (current == "CMD" || current == "PARAM")
            section("DATA");
        q->addRow(rowOf(line));
    });
    return q;
}

}  // namespace fuzzsupport
