/*
 * Keeps the quotes table: one row per security, each holding the raw answer fields, the numbers
 * read from them, the display text of every column and an up/down mark for some columns. Rows are
 * added by id. TQuoteTable::Apply takes a server answer whose field 0 is the row's number text and
 * whose fields 1..16 are figures, mapped to columns by kFields. It formats each changed figure
 * with QuoteFigureText, moves the marks, recomputes the change against yesterday and reports the
 * touched columns as a bitmask. QuoteFigureText rounds on the 15-significant-digit decimal form of
 * a value rather than on its binary value, and SavedList and ParseSavedList write and read the
 * list as "id=name" lines.
 */
#include "termmarket/QuoteModel.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include "termcore/Convert.h"
#include "termcore/Format.h"

namespace termmarket {

namespace {

// Price figures take the row's decimal count, volumes none and money two, as chosen in Apply.
enum TFormatKind { fkPrice, fkVolume, fkMoney };

// Answer field k (1..16) goes to a column with a format.
struct TField {
    int Column;
    TFormatKind Format;
};
// Indexed by answer position; entry 0 is the row number, which Apply matches with Find instead of
// formatting, so its column is -1 and never read.
constexpr TField kFields[] = {
    {-1, fkPrice},               // 0: the number
    {qcBid, fkPrice},            // 1
    {qcOffer, fkPrice},          // 2
    {qcLow, fkPrice},            // 3
    {qcHigh, fkPrice},           // 4
    {qcLast, fkPrice},           // 5
    {qcLastVolume, fkVolume},    // 6
    {qcVolume, fkVolume},        // 7
    {qcTurnover, fkMoney},       // 8
    {qcDeals, fkVolume},         // 9
    {qcBidTotal, fkVolume},      // 10
    {qcOfferTotal, fkVolume},    // 11
    {qcAverage, fkPrice},        // 12
    {qcYesterdayLast, fkPrice},  // 13
    {qcYesterdayAverage, fkPrice},  // 14
    {qcOpen, fkPrice},           // 15
    {qcClose, fkPrice},          // 16
};
// 17 entries, so Apply reads answer fields 1 to 16 at most.
constexpr int kFieldCount = int(std::size(kFields));

// NaN fails both comparisons and, like zero, gives 0.
int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

// A figure of an answer: the plain "-123.45" the server sends read directly, anything else
// the tolerant way.
double figureValue(const QString& text)
{
    char buf[32];
    const qsizetype n = text.size();
    // Only texts shorter than the buffer can take the direct path, so buf holds every character
    // the loop reads.
    bool plain = n > 0 && n < qsizetype(sizeof buf);
    int points = 0;
    for (qsizetype i = 0; plain && i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'.')
            ++points;
        // A second point raises points to 2 before the check, so "1.2.3" leaves the direct path; a
        // minus is allowed only as the first character.
        plain = (c >= u'0' && c <= u'9') || (c == u'-' && i == 0) || (c == u'.' && points == 1);
        buf[i] = char(c);
    }
    // Texts with a point at either end, or a minus with no digit after it, such as "12.", ".5",
    // "-" or "-.5", are left to the tolerant reader.
    if (plain && buf[n - 1] != '.' && !(buf[0] == '-' && (n == 1 || buf[1] == '.')) && buf[0] != '.') {
        double v = 0;
        const auto res = std::from_chars(buf, buf + n, v);
        // The whole text must be consumed; a figure out of double range sets ec and falls through
        // as well.
        if (res.ec == std::errc() && res.ptr == buf + n)
            return v;
    }
    return termcore::DotTolerantFloat(text, 0);
}

}  // namespace

// Writes value with exactly decimals places, grouped if asked, rounding half away from zero on its
// 15 significant decimal digits, so 2.675 with 2 decimals gives "2.68" although its binary value
// lies just below 2.675.
QString QuoteFigureText(double value, bool grouped, int decimals)
{
    // Non-finite values and decimal counts outside 0..30 go to FormatFloat with the matching
    // pattern, such as ",0.00".
    if (!std::isfinite(value) || decimals < 0 || decimals > 30)
        return termcore::FormatFloat(QString(grouped ? QStringLiteral(",0") : QStringLiteral("0")) +
                                     (decimals > 0 ? u'.' + QString(decimals, u'0') : QString()),
                                 value);
    // The value as 15 significant digits: 0.d1d2... x 10^exp.
    char digits[40];
    int count = 0;
    int exp = 0;
    if (value != 0) {
        char buf[40];
        // Precision 14 gives one digit before the point and 14 after: 1234.5 becomes
        // "1.23450000000000e+03", whose digits collect as "123450000000000".
        const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
        const char* e = std::find(buf, res.ptr, 'e');
        for (const char* c = buf; c < e; ++c)
            if (*c >= '0' && *c <= '9')
                digits[count++] = *c;
        int power = 0;
        // from_chars rejects a leading '+', so it is skipped; "+03" gives power 3 and exp 4, i.e.
        // 0.12345 x 10^4 once trailing zeros are trimmed.
        std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), res.ptr, power);
        exp = power + 1;
        while (count > 0 && digits[count - 1] == '0')
            --count;
    }
    // Rounded half away from zero at the last decimal kept.
    const int keep = exp + decimals;
    if (count > 0 && keep < count) {
        // A negative keep puts the first significant digit at least two places past the last
        // decimal, so the value rounds to zero; 0.0004 with 2 decimals has exp -3 and keep -1.
        if (keep < 0) {
            count = 0;
        } else {
            const bool up = digits[keep] >= '5';
            count = keep;
            if (up) {
                int i = count - 1;
                while (i >= 0 && digits[i] == '9')
                    digits[i--] = '0';
                // A carry out of every digit adds a leading 1: 999.5 with 0 decimals turns "999"
                // into "1000" with exp 4, and with keep 0 the same path makes 0.005 at 2 decimals
                // the digit "1" at exp -1, printed "0.01".
                if (i < 0) {
                    std::copy_backward(digits, digits + count, digits + count + 1);
                    digits[0] = '1';
                    ++count;
                    ++exp;
                } else {
                    ++digits[i];
                }
            }
            // A carry leaves zeros at the end, so 1000 keeps only the digit "1".
            while (count > 0 && digits[count - 1] == '0')
                --count;
        }
    }
    // A value rounded away prints as zero, and with count 0 no minus is written either, so -0.001
    // with 2 decimals gives "0.00".
    if (count == 0)
        exp = 0;
    const termcore::TFormatSettings& fs = termcore::TFormatSettings::Current();
    char16_t out[96];
    int n = 0;
    if (value < 0 && count > 0)
        out[n++] = u'-';
    const int whole = std::max(exp, 0);
    if (whole == 0) {
        out[n++] = u'0';
    } else {
        // Integer parts longer than 60 digits are handed to FormatFloat without decimals.
        if (whole > 60)
            return termcore::FormatFloat(grouped ? QStringLiteral(",0") : QStringLiteral("0"), value);
        // Integer positions past the kept digits are zeros, and a separator follows each digit
        // with a multiple of three digits still to come: 1235 grouped gives "1,235".
        for (int i = 0; i < whole; ++i) {
            out[n++] = char16_t(i < count ? digits[i] : '0');
            const int rest = whole - i - 1;
            if (grouped && rest > 0 && rest % 3 == 0)
                out[n++] = fs.ThousandSeparator.unicode();
        }
    }
    if (decimals > 0) {
        out[n++] = fs.DecimalSeparator.unicode();
        for (int j = 0; j < decimals; ++j) {
            // Decimal j is digit exp + j, negative for the zeros right after the point: 0.01 has
            // exp -1, so j 0 reads index -1 as '0' and j 1 reads '1'.
            const int i = exp + j;
            out[n++] = char16_t(i < 0 || i >= count ? '0' : digits[i]);
        }
    }
    // QChar wraps a single char16_t, so the buffer is read as n QChars.
    return QString(reinterpret_cast<const QChar*>(out), n);
}

// 20 captions, in the same order as the hints below.
const QStringList& QuoteHeaders()
{
    static const QStringList h = {
        QStringLiteral("Номер"),          QStringLiteral("Инструмент"),     QStringLiteral("Покупка"),
        QStringLiteral("Продажа"),        QStringLiteral("Минимум"),        QStringLiteral("Максимум"),
        QStringLiteral("Пос.Цена"),       QStringLiteral("Пос.Обьем"),      QStringLiteral("Всего покупка"),
        QStringLiteral("Всего продажа"),  QStringLiteral("Объем"),          QStringLiteral("Оборот"),
        QStringLiteral("Сделок"),         QStringLiteral("Ср.Цена"),        QStringLiteral("Открытие"),
        QStringLiteral("Закрытие"),       QStringLiteral("Вчера пос.цена"), QStringLiteral("Вчера ср.цена"),
        QStringLiteral("Изменение"),      QStringLiteral("Отн.изм."),
    };
    return h;
}

QString QuoteHeaderHint(int id)
{
    // One hint per column id; the number and name columns have none.
    static const char* const hints[kQuoteColumns] = {
        "",
        "",
        "Цена лучшего предложения на ПОКУПКУ",
        "Цена лучшего предложения на ПРОДАЖУ",
        "Минимальная цена сделки",
        "Максимальная цена сделки",
        "Цена последней сделки",
        "Объем последней сделки, в лотах",
        "Объем всех заявок на покупку, в шт.бумаг",
        "Объем всех заявок на продажу, в шт.бумаг",
        "Объем совершенных сделок, в шт.бумаг.",
        "Объем совершенных сделок, в рублях",
        "Количество сделок за торговый день",
        "Средневзвешенная цена",
        "Цена первой сделки",
        "Цена периода закрытия",
        "Цена последней сделки предыдущего торгового дня",
        "Средневзвешенная цена предыдущего торгового дня",
        "Изменение цены последней сделки к цене последней сделки предыдущего торгового дня, в рублях",
        "Изменение цены последней сделки к цене последней сделки предыдущего торгового дня, в %",
    };
    // An id out of range gives an empty hint instead of reading past the table.
    return id >= 0 && id < kQuoteColumns ? QString::fromUtf8(hints[id]) : QString();
}

// Columns whose mark in Apply follows the direction of the figure's latest move.
bool QuoteArrowColumn(int id) { return id == qcBid || id == qcOffer || id == qcLast || id == qcAverage; }
// The marked columns add the two change columns, whose mark is the sign of the change.
bool QuoteMarkedColumn(int id) { return QuoteArrowColumn(id) || id == qcChange || id == qcChangePercent; }

// ---------------------------------------------------------------- rows

TQuoteTable::TQuoteTable() { rows_.resize(1); }

// A row's price pattern is grouped with at least four decimals, more when SecurityDecimals reports
// more; with no callback set it is ",0.0000", and 6 decimals give ",0.000000".
QString TQuoteTable::PriceFormatOf(std::int32_t id) const
{
    const int decimals = SecurityDecimals ? SecurityDecimals(id) : -1;
    return QStringLiteral(",0.") + QString(std::max(4, decimals), u'0');
}

int TQuoteTable::UsedRows() const
{
    int n = 0;
    for (const TQuoteRow& r : rows_)
        n += r.Used() ? 1 : 0;
    return n;
}

int TQuoteTable::Find(const QString& number) const
{
    // A row's number cell is the text of its security's id, so the id leads to the row.
    bool ok = false;
    const int id = number.toInt(&ok);
    const int row = ok ? FindId(id) : -1;
    // The cell must match the text exactly, so "007" or "+7", which parse to 7, find no row.
    return row >= 0 && rows_[std::size_t(row)].Cells[qcNumber] == number ? row : -1;
}

int TQuoteTable::FindId(std::int32_t id) const
{
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].SecurityId == id)
            return id ? int(i) : -1;
    return -1;
}

std::vector<std::int32_t> TQuoteTable::Securities() const
{
    std::vector<std::int32_t> out;
    for (const TQuoteRow& r : rows_)
        if (r.Used())
            out.push_back(r.SecurityId);
    return out;
}

TQuoteTable::TAdd TQuoteTable::Add(std::int32_t id, const QString& name)
{
    // Id 0 and an id already listed are refused.
    if (id == 0 || FindId(id) >= 0)
        return TAdd::Skipped;
    QString shown = name;
    if (shown.isEmpty()) {
        // With no name given, the SecurityName callback is asked; a security it can't name is not
        // added.
        shown = SecurityName ? SecurityName(id) : QString();
        if (shown.isEmpty())
            return TAdd::Skipped;
    }
    // A blank last row is reused before the table grows; only a used last row adds a new one, up
    // to kQuoteMaxRows.
    if (rows_.back().Used()) {
        if (int(rows_.size()) >= kQuoteMaxRows)
            return TAdd::Full;
        rows_.emplace_back();
    }
    TQuoteRow& r = rows_.back();
    // Resetting the whole row drops fields, values, marks and the price format left from an
    // earlier security.
    r = TQuoteRow{};
    r.SecurityId = id;
    r.Cells[qcNumber] = QString::number(id);
    r.Cells[qcName] = shown;
    return TAdd::Added;
}

void TQuoteTable::Remove(int row)
{
    if (row < 0 || row >= Rows())
        return;
    // The table keeps at least one row, as the constructor creates it: removing the only row
    // blanks it instead of erasing it.
    if (rows_.size() == 1)
        rows_[0] = TQuoteRow{};
    else
        rows_.erase(rows_.begin() + row);
}

void TQuoteTable::RemoveAll()
{
    // Going from the end keeps the indices still to visit valid; the table ends with one blank
    // row.
    for (int r = Rows() - 1; r >= 0; --r)
        Remove(r);
}

// Returns the updated row, or -1 when the answer is empty or names no listed row; *changed gets
// one bit per column id whose cell text or mark changed.
int TQuoteTable::Apply(const QStringList& fields, std::uint32_t* changed)
{
    std::uint32_t mask = 0;
    // Cleared before the early returns so a caller never sees a stale mask.
    if (changed)
        *changed = 0;
    if (fields.isEmpty())
        return -1;
    const int row = Find(fields.at(0));
    if (row < 0)
        return -1;
    TQuoteRow& r = rows_[std::size_t(row)];
    // The price format is fixed on a row's first answer; PriceDecimals is its length less the
    // three characters of ",0.", e.g. 4 for ",0.0000".
    if (r.PriceFormat.isEmpty()) {
        r.PriceFormat = PriceFormatOf(r.SecurityId);
        r.PriceDecimals = int(r.PriceFormat.size()) - 3;
    }
    auto setMark = [&](int id, int mark) {
        if (r.Marks[std::size_t(id)] != mark) {
            r.Marks[std::size_t(id)] = mark;
            mask |= 1u << id;
        }
    };
    const int columns = int(fields.size());
    // A field is read only when the answer has it: a short answer leaves the rest as it is.
    for (int k = 1; k < kFieldCount && k < columns; ++k) {
        const QString& f = fields.at(k);
        // An exact "-1" means the field was not sent, so its figure, text and mark stay as they
        // were.
        if (f.size() == 2 && f.at(0) == u'-' && f.at(1) == u'1')
            continue;
        const int id = kFields[k].Column;
        QString& seen = r.Fields[std::size_t(k)];
        // Comparing raw text skips parsing; a repeated figure clears its arrow, so an arrow shows
        // only on the answer that moved the figure.
        if (f == seen) {
            // The same figure again: nothing moved.
            if (QuoteArrowColumn(id))
                setMark(id, 0);
            continue;
        }
        seen = f;
        const double value = f.isEmpty() ? 0 : figureValue(f);
        double& shown = r.Values[std::size_t(id)];
        if (QuoteArrowColumn(id))
            setMark(id, shown == 0 || shown == value ? 0 : shown < value ? 1 : -1);
        QString& cell = r.Cells[std::size_t(id)];
        // An empty field blanks the cell and counts as 0.
        const QString text = f.isEmpty() ? QString()
                             : kFields[k].Format == fkPrice
                                 ? QuoteFigureText(value, true, r.PriceDecimals)
                                 : QuoteFigureText(value, true, kFields[k].Format == fkMoney ? 2 : 0);
        shown = f.isEmpty() ? 0 : value;
        // Any new text for last or yesterday's last asks for the change columns to be recomputed.
        if (id == qcLast || id == qcYesterdayLast)
            r.ChangeDue = true;
        if (text != cell) {
            cell = text;
            mask |= 1u << id;
        }
    }
    // The change against yesterday, from the figures shown.
    if (columns >= 8 && r.ChangeDue) {
        r.ChangeDue = false;
        const double last = r.Values[qcLast];
        const double yesterday = r.Values[qcYesterdayLast];
        if (last != 0 && yesterday != 0) {
            const double change = last - yesterday;
            const double percent = change / yesterday * 100;
            QString text = QuoteFigureText(change, true, r.PriceDecimals);
            if (text != r.Cells[qcChange]) {
                r.Cells[qcChange] = std::move(text);
                mask |= 1u << qcChange;
            }
            setMark(qcChange, sign(change));
            text = QuoteFigureText(percent, false, 2) + u'%';
            if (text != r.Cells[qcChangePercent]) {
                r.Cells[qcChangePercent] = std::move(text);
                mask |= 1u << qcChangePercent;
            }
            setMark(qcChangePercent, sign(percent));
        }
    }
    if (changed)
        *changed = mask;
    return row;
}

QString TQuoteTable::SavedList() const
{
    // One "id=name" line per used row, each ending in CRLF.
    QString out;
    for (const TQuoteRow& r : rows_)
        if (r.Used())
            out += r.Cells[qcNumber] + u'=' + r.Cells[qcName] + QStringLiteral("\r\n");
    return out;
}

std::vector<std::int32_t> TQuoteTable::ParseSavedList(const QString& text)
{
    std::vector<std::int32_t> out;
    // CRLF, LF or CR each end a line and blank lines are skipped; only the id before the first '='
    // is read, and repeated ids are returned as they appear.
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int id = line.section(u'=', 0, 0).trimmed().toInt(&ok);
        // Unparsable ids and 0 are dropped, e.g. "x=Name" or "0=Blank".
        if (ok && id != 0)
            out.push_back(id);
    }
    return out;
}

}  // namespace termmarket
