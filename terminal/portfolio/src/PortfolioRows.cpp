/*
 * Number formatting helpers, plus a row store that addresses grid columns by key. FixedBytes
 * rounds a double to fixed decimals by hand, starting from its 15-significant-digit scientific
 * form, so the printed digits come from that form rather than from the binary value. DotNumber and
 * DotFixed read text with dot decimals. TKeyedRows maps list column keys to model positions,
 * storing hidden columns under the complemented key, and packs each row as NUL-terminated cells in
 * column order for bulk loads into the grid model.
 */
#include "termportfolio/PortfolioRows.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "termgrid/ColumnGridModel.h"

namespace termportfolio {

using termgrid::TColumnGridModel;
using termgrid::TGridColumn;

QByteArray FixedBytes(double v, int decimals, bool grouped, const termcore::TFormatSettings& fs)
{
    // Decimals are clamped to 0..15, and NaN and infinity print as zero.
    decimals = std::clamp(decimals, 0, 15);
    if (!std::isfinite(v))
        v = 0;
    // 15 significant digits first, as the formatter takes every value.
    char e[40];
    // Scientific form with 14 fractional digits gives 15 significant digits; for example, 1234.5
    // becomes "1.23450000000000e+03".
    const auto done = std::to_chars(e, e + sizeof e - 1, v, std::chars_format::scientific, 14);
    *done.ptr = '\0';
    const bool negative = e[0] == '-';
    const char* m = negative ? e + 1 : e;
    char digits[16];
    int n = 0;
    // digits collects the mantissa digits without the point, for example "123450000000000", and
    // exponent reads 3.
    for (const char* p = m; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits[n++] = *p;
    const int exponent = std::atoi(std::strchr(m, 'e') + 1);
    // Integer digits: exponent + 1 (at least one). Build the digits up to the kept decimal.
    const int intDigits = exponent + 1;
    const int kept = intDigits + decimals;  // digits of `digits` kept (may be <= 0 or > 15)
    char out[400];  // a double has at most 309 integer digits
    int len = 0;
    // For 0.006 with 2 decimals, exponent is -3 and kept is 0, so the first digit 6 rounds up to
    // '1', printed as 0.01; for 0.0006, kept is -1 and the result is 0.
    if (kept <= 0) {
        // Everything is below the last decimal kept: 0, or one unit of it after rounding up.
        const bool up = kept == 0 && digits[0] >= '5';
        out[len++] = up ? '1' : '0';
    } else {
        for (int i = 0; i < kept; ++i)
            out[len++] = i < n ? digits[i] : '0';
        // Rounds half up on the first dropped digit and carries through nines. For 9.996 with 2
        // decimals, out is "999", the next digit 6 carries to "000", and a leading '1' gives
        // "1000", printed as 10.00.
        if (kept < n && digits[kept] >= '5') {
            int i = len - 1;
            while (i >= 0 && out[i] == '9')
                out[i--] = '0';
            if (i >= 0)
                ++out[i];
            else {
                std::memmove(out + 1, out, std::size_t(len));
                out[0] = '1';
                ++len;
            }
        }
    }
    // out holds the value times 10^decimals as digits: at least one integer digit before the
    // decimals.
    if (len < decimals + 1) {
        const int pad = decimals + 1 - len;
        std::memmove(out + pad, out, std::size_t(len));
        std::memset(out, '0', std::size_t(pad));
        len += pad;
    }
    const int whole = len - decimals;
    // A negative value that rounds to all zeros prints without the minus, so -0.001 with 2
    // decimals gives 0.00.
    bool nonZero = false;
    for (int i = 0; i < len; ++i)
        nonZero = nonZero || out[i] != '0';
    // Separators come from the format settings and may take several bytes in UTF-8.
    const QByteArray thousands = QString(fs.ThousandSeparator).toUtf8();
    const QByteArray point = QString(fs.DecimalSeparator).toUtf8();
    char buf[512];
    int at = 0;
    if (negative && nonZero)
        buf[at++] = '-';
    // Leading zeros of the integer part are skipped, but the last integer digit always stays.
    int start = 0;
    while (start < whole - 1 && out[start] == '0')
        ++start;
    for (int i = start; i < whole; ++i) {
        // A separator goes before each digit that starts a group of three counted back from the
        // point, so 1234567 with a space separator gives 1 234 567.
        if (grouped && i > start && (whole - i) % 3 == 0)
            for (char c : thousands)
                buf[at++] = c;
        buf[at++] = out[i];
    }
    if (decimals > 0) {
        for (char c : point)
            buf[at++] = c;
        for (int i = whole; i < len; ++i)
            buf[at++] = out[i];
    }
    return QByteArray(buf, at);
}

QString FixedText(double v, int decimals, bool grouped, const termcore::TFormatSettings& fs)
{
    return QString::fromUtf8(FixedBytes(v, decimals, grouped, fs));
}

// Empty or blank text reads as 0 with ok set to true; unparsable or non-finite text gives 0 with
// ok set to false.
double DotNumber(const QString& text, bool* ok)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        if (ok)
            *ok = true;
        return 0;
    }
    bool good = false;
    const double v = t.toDouble(&good);  // the C locale's reading: "." decimals
    if (ok)
        *ok = good && std::isfinite(v);
    return good && std::isfinite(v) ? v : 0;
}

// Blank text gives empty bytes, and text that is not a number passes through unchanged; numbers
// are formatted with FixedBytes's default format settings.
QByteArray DotFixed(const QString& text, int decimals, bool grouped)
{
    if (text.trimmed().isEmpty())
        return {};
    bool ok = false;
    const double v = DotNumber(text, &ok);
    return ok ? FixedBytes(v, decimals, grouped) : text.toUtf8();
}

// ---------------------------------------------------------------- keyed rows

TKeyedRows::TKeyedRows(TColumnGridModel& model, std::vector<TListColumn> columns)
    : model_(model), columns_(std::move(columns))
{
    // Columns are added only to an empty model, visible ones first and then hidden ones, each in
    // list order; a model that already has columns keeps them as they are.
    if (model_.columnCount() == 0) {
        for (bool hidden : {false, true})
            for (const TListColumn& d : columns_) {
                if (d.Hidden != hidden)
                    continue;
                TGridColumn c;
                // A hidden column's id is the bitwise complement of its key (key 3 gives -4), and
                // its Key field holds the hidden flag, so a hidden column cannot be mistaken for a
                // visible one with the same number.
                c.Id = hidden ? ~d.Key : d.Key;
                c.Key = hidden;
                c.Hidden = hidden;
                c.Caption = d.Caption;
                c.Width = d.Width;
                c.SortStyle = d.SortStyle;
                model_.AddColumn(c);
            }
    }
    // The model keeps at least one row; Append and Remove rely on this placeholder.
    model_.SetRowCount(1);
}

const TListColumn* TKeyedRows::ColumnOf(int key) const
{
    for (const TListColumn& c : columns_)
        if (c.Key == key)
            return &c;
    return nullptr;
}

int TKeyedRows::Position(int key) const
{
    const TListColumn* d = ColumnOf(key);
    if (!d)
        return -1;
    // Matches by id and hidden flag rather than by index, so it still works after columns are
    // reordered; an unknown key, or a column absent from the model, gives -1.
    const int id = d->Hidden ? ~key : key;
    const auto& cols = model_.Columns();
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i].Id == id && cols[i].Key == d->Hidden)
            return int(i);
    return -1;
}

int TKeyedRows::KeyAt(int position) const
{
    if (position < 0 || position >= model_.columnCount())
        return -1;
    const TGridColumn& c = model_.Column(position);
    // Undoes the complement, so a hidden column with id -4 reports key 3; out-of-range positions
    // give -1.
    return c.Key ? ~c.Id : c.Id;
}

int TKeyedRows::RowCount() const { return model_.rowCount(); }

QString TKeyedRows::Cell(int key, int row) const { return model_.Cell(Position(key), row); }

std::int32_t TKeyedRows::IntCell(int key, int row) const
{
    bool ok = false;
    // Blank or non-numeric cells read as 0.
    const int v = Cell(key, row).trimmed().toInt(&ok);
    return ok ? v : 0;
}

QByteArray TKeyedRows::bytes(const TRow& values) const
{
    // Emits the cell bytes for each model column in model order, each followed by a NUL; a key
    // past the end of the row vector gives an empty cell.
    QByteArray out;
    for (int c = 0; c < model_.columnCount(); ++c) {
        const int key = KeyAt(c);
        if (key >= 0 && std::size_t(key) < values.size())
            out.append(values[std::size_t(key)]);
        out.append('\0');
    }
    return out;
}

// The fill callback can stop early by returning false; rows filled before that are kept.
void TKeyedRows::SetAll(int count, const std::function<bool(int i, TRow& row)>& fill)
{
    // One row buffer for all; the bytes go straight into the grid's buffer.
    std::vector<int> keys(std::size_t(model_.columnCount()));
    for (int c = 0; c < model_.columnCount(); ++c)
        keys[std::size_t(c)] = KeyAt(c);
    TRow row;
    QByteArray data;
    std::vector<TColumnGridModel::Span> spans;
    spans.reserve(std::size_t(std::max(1, count)));
    for (int i = 0; i < count; ++i) {
        // The row vector is reused: values are cleared but its size is kept, so the callback can
        // assign by index.
        for (QByteArray& v : row)
            v.clear();
        if (!fill(i, row))
            break;
        const qsizetype at = data.size();
        for (int key : keys) {
            if (key >= 0 && std::size_t(key) < row.size())
                data.append(row[std::size_t(key)]);
            data.append('\0');
        }
        spans.push_back({at, data.size() - at});
        // After the first row, reserves room for count rows at 1.2 times that row's size to avoid
        // regrowing.
        if (i == 0)
            data.reserve(qsizetype(double(data.size()) * double(count) * 1.2) + 64);
    }
    // With no rows, one empty span is still passed, so the model keeps a row.
    if (spans.empty())
        spans.push_back({0, 0});
    model_.SetRows(std::move(data), std::move(spans));
}

void TKeyedRows::SetAll(const std::vector<TRow>& rows)
{
    QByteArray data;
    // At least one span is allocated, so empty input still passes one value-initialized span.
    std::vector<TColumnGridModel::Span> spans(std::max<std::size_t>(1, rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const qsizetype at = data.size();
        data.append(bytes(rows[i]));
        spans[i] = {at, data.size() - at};
        if (i == 0)
            data.reserve(qsizetype(double(data.size()) * double(rows.size()) * 1.2) + 64);
    }
    model_.SetRows(std::move(data), std::move(spans));
}

void TKeyedRows::Append(const std::vector<TRow>& rows, int dataKey)
{
    std::size_t first = 0;
    // When the grid has a single row whose dataKey cell fails HasData, the first new row
    // overwrites it rather than landing below it.
    if (!rows.empty() && RowCount() == 1 && !HasData(dataKey, 0)) {
        model_.ReplaceRow(0, bytes(rows[0]));
        first = 1;
    }
    QByteArray data;
    std::vector<TColumnGridModel::Span> spans;
    for (std::size_t i = first; i < rows.size(); ++i) {
        const qsizetype at = data.size();
        data.append(bytes(rows[i]));
        spans.push_back({at, data.size() - at});
    }
    if (!spans.empty())
        model_.AppendRows(data, spans);
}

// Removing every row leaves one empty row, keeping the one-row minimum.
void TKeyedRows::Remove(std::vector<int> rows)
{
    model_.RemoveRows(std::move(rows));
    if (RowCount() == 0)
        model_.AppendRow({});
}

}  // namespace termportfolio
