#pragma once
// Cell texts as the model and the grid both read them (private to the grid's library).

#include <QString>

#include "termgrid/ColumnGridModel.h"

namespace termgrid {

// Thousands separators of every kind a formatted number may hold, taken out.
QString withoutGroupSeparators(QString s);
// The column sorts and sums as numbers.
bool isNumeric(const TGridColumn& c);

}  // namespace termgrid
