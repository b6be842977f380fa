#pragma once
// An answer built in the tests: rows of values and parameters by name.

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

#include "termorders/OrderList.h"

namespace termorders::ordertest {

struct Answer {
    std::vector<QStringList> rows;
    std::map<QString, QString> params;
    session::TAnswerRows get() const { return session::TAnswerRows::Table(rows, params); }
};

}  // namespace termorders::ordertest
