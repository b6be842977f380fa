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

inline std::unique_ptr<wire::TDataQuery> answerPacket(std::string_view text, std::int32_t window = 2)
{
    auto q = std::make_unique<wire::TDataQuery>(window);
    std::string current;  // section being written
    auto section = [&](const std::string& name) {
        if (current != name) {
            q->addSection(name);
            current = name;
        }
    };
    q->addSection("CMD");
    q->addRow(wire::pairRow("Cmd", protocol::query::kList));
    std::vector<std::string_view> params;
    std::vector<std::string_view> rows;
    for (std::string_view line : splitOn(text, "\n")) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line[0] == '@') {
            params.push_back(line.substr(1));
            continue;
        }
        rows.push_back(line);
    }
    if (!params.empty()) {
        section("PARAM");
        for (std::string_view p : params) {
            std::string row;
            for (std::string_view v : splitOn(p, "\t"))
                row.append(v).push_back('\0');
            q->addRow(row);
        }
    }
    for (std::string_view line : rows) {
        if (!line.empty() && line[0] == '#') {
            section(std::string(line.substr(1)));
            continue;
        }
        if (current == "CMD" || current == "PARAM")
            section("DATA");
        std::string row;
        for (std::string_view v : splitOn(line, "\t"))
            row.append(v).push_back('\0');
        q->addRow(row);
    }
    return q;
}

}  // namespace fuzzsupport
