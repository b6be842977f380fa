#pragma once
// What the portfolio lists (positions, deals, postings) share without widgets: numbers shown
// with a fixed count of decimals, and rows of a column-grid model addressed by key.
//
// FixedText gives exactly the text the terminal's formatter gives for the pictures these
// lists use (",0.00", ",##0.00", ",0", ",##0", "#0.00", and the price pictures ",0.0000"
// and longer): 15 significant digits, rounded half away from zero at the last decimal kept,
// no minus sign on a value that rounds to zero, grouped or not. It reads no picture, so a
// list of thousands of rows formats at the cost of printing its numbers.

#include <QColor>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "session/AnswerRows.h"
#include "termcore/Format.h"

namespace termgrid {
class TColumnGridModel;
}

namespace termportfolio {

// v with `decimals` decimals (0..15), in thousands groups when `grouped`, with the
// separators of `fs`.
QString FixedText(double v, int decimals, bool grouped, const termcore::TFormatSettings& fs = termcore::TFormatSettings::Current());
// The same as UTF-8, as the grid keeps its cells.
QByteArray FixedBytes(double v, int decimals, bool grouped, const termcore::TFormatSettings& fs = termcore::TFormatSettings::Current());
// A dot-decimal answer value read as a number; nullopt-like: false in *ok for anything else
// (an empty value reads as 0 and is ok).
double DotNumber(const QString& text, bool* ok = nullptr);
// The text (UTF-8) of a dot-decimal answer value with `decimals`, grouped; a value that is
// not a number is kept as it came, an empty one stays empty.
QByteArray DotFixed(const QString& text, int decimals, bool grouped = true);

// One column of a list: the key it is addressed by, its header, hint and look. Hidden key
// columns hold Ids (security, account) that commands read.
struct TListColumn {
    int Key = 0;
    QString Caption;
    int Width = 80;
    int SortStyle = 0;     // termgrid::TSortStyle
    bool Right = false;    // right-aligned cells
    bool Hidden = false;   // an invisible key column
    QString Hint;          // header hint
};

// Rows of a column-grid model addressed by key. An empty list keeps one empty row, which the
// next row added takes.
class TKeyedRows {
public:
    // Adds the columns to an empty model (shown ones, then the hidden keys).
    TKeyedRows(termgrid::TColumnGridModel& model, std::vector<TListColumn> columns);

    termgrid::TColumnGridModel& Model() const { return model_; }
    const std::vector<TListColumn>& Columns() const { return columns_; }
    const TListColumn* ColumnOf(int key) const;
    // The model position of a key's column (the view may have moved it); -1 when none.
    int Position(int key) const;
    int KeyAt(int position) const;
    int RowCount() const;
    QString Cell(int key, int row) const;
    std::int32_t IntCell(int key, int row) const;
    // Whether a row holds data (its `key` cell is not empty).
    bool HasData(int key, int row) const { return !Cell(key, row).isEmpty(); }

    // ---- filling; a row's values are by key (missing keys empty), UTF-8 as the grid keeps them
    using TRow = std::vector<QByteArray>;
    void SetAll(const std::vector<TRow>& rows);
    // The same row by row: `fill` writes row i's values (false ends the list there).
    void SetAll(int count, const std::function<bool(int i, TRow& row)>& fill);
    // Adds rows at the end; an empty only row takes the first.
    void Append(const std::vector<TRow>& rows, int dataKey);
    // Removes rows (an empty list keeps one empty row).
    void Remove(std::vector<int> rows);

private:
    QByteArray bytes(const TRow& values) const;

    termgrid::TColumnGridModel& model_;
    std::vector<TListColumn> columns_;
};

// The navy of a buy row and the red of a negative figure.
inline QColor BuyColor() { return QColor(0, 0, 0x80); }
inline QColor NegativeColor() { return QColor(Qt::red); }

}  // namespace termportfolio
