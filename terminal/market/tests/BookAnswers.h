#pragma once
// Answers built in the tests: a DATA section of rows given as their value texts.

#include <initializer_list>
#include <string>

#include "wire/DataQuery.h"

namespace termmarket::booktest {

using Row = std::initializer_list<const char*>;

inline wire::TDataQuery answer(std::initializer_list<Row> rows)
{
    wire::TDataQuery q(7);
    q.addSection("DATA");
    for (const Row& r : rows) {
        std::string text;
        for (const char* v : r) {
            text += v;
            text.push_back('\0');
        }
        q.addRow(text);
    }
    return q;
}

}  // namespace termmarket::booktest
