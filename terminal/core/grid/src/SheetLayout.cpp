/*
 * Prepares grid columns for spreadsheet export and printing. ShapeOfColumn reads a column's
 * picture or its cells to tell numbers, with their decimals and grouping, from dates, times,
 * date-times and text. SpreadsheetFormat turns that shape into a spreadsheet format, and
 * SpreadsheetValue turns one cell's text into the number stored for it. LayOutPages fits column
 * widths to the page width and splits the rows into pages.
 */
#include "termgrid/SheetLayout.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "CellText.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"

namespace termgrid {
namespace {

// Day zero of the serial numbers below: 01.01.1900 gives 2.
const QDate kEpoch(1899, 12, 30);

bool readDate(const QString& s, QDate& d)
{
    // Only the full ten-character form counts, so "1.1.2026" is no date.
    if (s.size() != 10)
        return false;
    d = QDate::fromString(s, QStringLiteral("dd.MM.yyyy"));
    return d.isValid();
}

bool readTime(const QString& s, QTime& t, bool& seconds)
{
    // seconds comes from the length before any check; "09:30" gives false.
    seconds = s.size() == 8;
    if (s.size() != 8 && s.size() != 5)
        return false;
    t = QTime::fromString(s, seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
    return t.isValid();
}

// 12:00 gives 43200000 / 86400000 = 0.5.
double dayFraction(const QTime& t) { return t.msecsSinceStartOfDay() / 86400000.0; }

// The number a cell of a numeric column shows; false when it shows none.
bool readNumber(const QString& text, double& v)
{
    const QString bare = withoutGroupSeparators(text.trimmed());
    if (bare.isEmpty())
        return false;
    v = termcore::TolerantFloat(bare, 0);
    // Fallbacks 0 and 1 agree only when the text itself gave the number; infinities and NaN are
    // refused.
    return termcore::TolerantFloat(bare, 1) == v && std::isfinite(v);
}

bool hasGrouping(const QString& s)
{
    const QChar group = termcore::TFormatSettings::Current().ThousandSeparator;
    // Only a separator with a digit on each side counts: "12 000" is grouped, "abc 1" is not.
    for (qsizetype i = 1; i + 1 < s.size(); ++i) {
        const QChar c = s[i];
        if ((c == QChar(0x00A0) || c == QChar(0x202F) || c == QLatin1Char(' ') ||
             (!group.isNull() && c == group && group != termcore::TFormatSettings::Current().DecimalSeparator)) &&
            s[i - 1].isDigit() && s[i + 1].isDigit())
            return true;
    }
    return false;
}

int decimalsOf(const QString& s)
{
    const QChar dec = termcore::TFormatSettings::Current().DecimalSeparator;
    qsizetype at = s.lastIndexOf(dec);
    if (at < 0)
        at = s.lastIndexOf(QLatin1Char('.'));
    if (at < 0)
        return 0;
    int n = 0;
    for (qsizetype i = at + 1; i < s.size() && s[i].isDigit(); ++i)
        ++n;
    return n;
}

}  // namespace

TColumnShape ShapeOfColumn(bool numeric, int rows, const std::function<QString(int)>& cell, const QString& picture)
{
    TColumnShape shape;
    if (numeric) {
        shape.Kind = TCellKind::Number;
        if (!picture.isEmpty()) {
            // A picture fixes the shape without reading cells. For "#,##0.00;-#,##0.00" only the
            // part before ';' is used; a ',' before the '.' means grouping, and the two 0s after
            // it give 2 decimals.
            const QString number = picture.section(QLatin1Char(';'), 0, 0);
            const qsizetype dot = number.indexOf(QLatin1Char('.'));
            shape.Grouped = number.left(dot < 0 ? number.size() : dot).contains(QLatin1Char(','));
            if (dot >= 0)
                for (qsizetype i = dot + 1; i < number.size() && (number[i] == QLatin1Char('0') || number[i] == QLatin1Char('#')); ++i)
                    ++shape.Decimals;
            return shape;
        }
        // Cells that read as numbers set the largest decimal count seen and grouping if any has
        // it; others are skipped.
        for (int r = 0; r < rows; ++r) {
            const QString s = cell(r).trimmed();
            double v = 0;
            if (!readNumber(s, v))
                continue;
            shape.Decimals = std::max(shape.Decimals, decimalsOf(s));
            shape.Grouped = shape.Grouped || hasGrouping(s);
        }
        return shape;
    }
    // Dates and times only when every cell that holds something is one of a kind.
    bool date = true, time = true, dateTime = true, any = false, seconds = false;
    // Stops early once all three kinds are ruled out.
    for (int r = 0; r < rows && (date || time || dateTime); ++r) {
        const QString s = cell(r);
        if (s.isEmpty())
            continue;
        any = true;
        QDate d;
        QTime t;
        bool sec = false;
        date = date && readDate(s, d);
        if (time && readTime(s, t, sec))
            seconds = seconds || sec;
        else
            time = false;
        // A date, a space, then a time: 16 or 19 characters.
        if (dateTime && s.size() > 11 && s[10] == QLatin1Char(' ') && readDate(s.left(10), d) && readTime(s.mid(11), t, sec))
            seconds = seconds || sec;
        else
            dateTime = false;
    }
    // A column of empty cells keeps the shape as constructed.
    if (!any)
        return shape;
    // Lengths 10, 5 or 8, and 16 or 19 keep the kinds apart; Seconds holds if any time had them.
    if (date)
        shape.Kind = TCellKind::Date;
    else if (time)
        shape.Kind = TCellKind::Time;
    else if (dateTime)
        shape.Kind = TCellKind::DateTime;
    shape.Seconds = seconds;
    return shape;
}

QString SpreadsheetFormat(const TColumnShape& shape)
{
    const QString time = shape.Seconds ? QStringLiteral("hh:mm:ss") : QStringLiteral("hh:mm");
    switch (shape.Kind) {
    case TCellKind::Number: {
        // Grouped with 2 decimals gives "#,##0.00"; ungrouped without decimals gives "0".
        QString f = shape.Grouped ? QStringLiteral("#,##0") : QStringLiteral("0");
        if (shape.Decimals > 0)
            f += QLatin1Char('.') + QString(shape.Decimals, QLatin1Char('0'));
        return f;
    }
    case TCellKind::Date: return QStringLiteral("dd.mm.yyyy");
    case TCellKind::Time: return time;
    case TCellKind::DateTime: return QStringLiteral("dd.mm.yyyy ") + time;
    case TCellKind::Text: break;
    }
    return {};
}

bool SpreadsheetValue(const TColumnShape& shape, const QString& text, double& value)
{
    QDate d;
    QTime t;
    bool sec = false;
    // False when the text does not read as the kind; text never gives a value. A date-time adds
    // the day fraction: 02.01.1900 12:00 gives 3.5.
    switch (shape.Kind) {
    case TCellKind::Number: return readNumber(text, value);
    case TCellKind::Date:
        if (!readDate(text, d))
            return false;
        value = double(kEpoch.daysTo(d));
        return true;
    case TCellKind::Time:
        if (!readTime(text, t, sec))
            return false;
        value = dayFraction(t);
        return true;
    case TCellKind::DateTime:
        if (text.size() < 16 || !readDate(text.left(10), d) || !readTime(text.mid(11), t, sec))
            return false;
        value = double(kEpoch.daysTo(d)) + dayFraction(t);
        return true;
    case TCellKind::Text: break;
    }
    return false;
}

TPageLayout LayOutPages(const TPageInput& in)
{
    TPageLayout out;
    const std::size_t n = in.Widths.size();
    out.Widths.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        out.Widths[i] = std::max({in.Widths[i], i < in.MinWidths.size() ? in.MinWidths[i] : 0.0, 0.0});
    const double total = std::accumulate(out.Widths.begin(), out.Widths.end(), 0.0);
    // Only a too-wide total shrinks: widths 300 and 500 on a 600 page give scale 0.75; a
    // nonpositive page width leaves the scale alone.
    if (total > in.PageWidth && in.PageWidth > 0)
        out.Scale = in.PageWidth / total;
    for (double& w : out.Widths)
        w *= out.Scale;
    // Title, header and footer shrink with the scale before the room left for rows is measured.
    const double room = in.PageHeight - out.Scale * (in.TitleHeight + in.HeaderHeight + in.FooterHeight);
    const double row = out.Scale * in.RowHeight;
    // The 1e-9 keeps an exact multiple from losing a row to rounding. A page always holds at least
    // one row, and all rows go on one page if the row height is not positive.
    out.RowsPerPage = row > 0 ? std::max(1, int(std::floor(room / row + 1e-9))) : std::max(1, in.Rows);
    out.PageStarts.push_back(0);
    // 45 rows at 20 per page start pages at 0, 20 and 40; no rows still give one page.
    for (int r = out.RowsPerPage; r < in.Rows; r += out.RowsPerPage)
        out.PageStarts.push_back(r);
    return out;
}

}  // namespace termgrid
