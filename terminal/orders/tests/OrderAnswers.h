#pragma once
// An answer built in the tests: rows of values and parameters by name.

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

#include "termorderlist/OrderList.h"

namespace termorderlist::ordertest {

struct Answer {
    std::vector<QStringList> rows;
    std::map<QString, QString> params;
    term::TAnswerRows get() const
    {
        term::TAnswerRows a;
        a.Rows = [this] { return int(rows.size()); };
        a.Value = [this](int r, int c) { return rows.at(std::size_t(r)).value(c); };
        a.Param = [this](const QString& n) {
            auto it = params.find(n);
            return it == params.end() ? QString() : it->second;
        };
        return a;
    }
};

}  // namespace termorderlist::ordertest
