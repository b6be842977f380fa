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
    term::TAnswerRows get() const { return term::TAnswerRows::Table(rows, params); }
};

}  // namespace termorderlist::ordertest
