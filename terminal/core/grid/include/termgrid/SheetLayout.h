#pragma once
// How a grid's columns look in the files and printouts made from it, without widgets: what
// kind of values a column holds and the number format a spreadsheet shows them with, and how
// the columns and rows of a printout fall on its pages.

#include <QString>

#include <functional>
#include <vector>

namespace termgrid {

// What a column's cells hold, as a spreadsheet would store them.
enum class TCellKind { Text, Number, Date, Time, DateTime };

struct TColumnShape {
    TCellKind Kind = TCellKind::Text;
    int Decimals = 0;        // numbers: digits after the decimal separator
    bool Grouped = false;    // numbers: thousands grouped
    bool Seconds = true;     // times: with seconds
};

// The shape of a column from its cells (`cell(row)` for rows 0..rows-1; empty cells say
// nothing). A numeric column is a Number column, its decimals and grouping those of its widest
// cells, or those of `picture` (a "#,##0.00" number picture) when one is given. Any other
// column is a Date, Time or DateTime column when every non-empty cell reads as one
// ("05.01.2026", "10:15:03", "05.01.2026 10:15:03"), else Text.
TColumnShape ShapeOfColumn(bool numeric, int rows, const std::function<QString(int)>& cell,
                           const QString& picture = {});

// The spreadsheet number format of a shape ("#,##0.00", "dd.mm.yyyy", "hh:mm:ss"); empty for
// text.
QString SpreadsheetFormat(const TColumnShape& shape);

// A cell's value as the spreadsheet stores it: a number, or a date and time as days since
// 30.12.1899 (times as the fraction of a day). False when the text does not read as the
// shape's kind (it is then written as text).
bool SpreadsheetValue(const TColumnShape& shape, const QString& text, double& value);

// ---- pages of a printout

struct TPageInput {
    std::vector<double> Widths;     // the grid's column widths, in page units
    std::vector<double> MinWidths;  // the narrowest width that keeps each column's numbers whole
    double PageWidth = 0;           // the printable area
    double PageHeight = 0;
    double TitleHeight = 0;         // the title above the table on every page
    double HeaderHeight = 0;        // the table's header row, on every page
    double RowHeight = 0;
    double FooterHeight = 0;        // the page number below
    int Rows = 0;
};

struct TPageLayout {
    // Below 1 when the columns are wider than the page: everything, fonts too, is drawn that
    // much smaller so that every column fits across.
    double Scale = 1;
    std::vector<double> Widths;  // the columns on the page (already scaled)
    int RowsPerPage = 1;
    std::vector<int> PageStarts;  // the first row of each page; one page when there are no rows
};

// Columns keep the grid's widths (widened to their MinWidths) as long as they fit across the
// page, else all are scaled down together; as many whole rows go on a page as its height holds
// below the title and header and above the page number.
TPageLayout LayOutPages(const TPageInput& in);

}  // namespace termgrid
