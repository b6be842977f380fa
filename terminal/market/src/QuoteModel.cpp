#include "termmarket/QuoteModel.h"

#include <QRegularExpression>

#include <algorithm>
#include <iterator>

#include "termcore/Convert.h"
#include "termcore/Format.h"

namespace termmarket {

namespace {

enum TFormatKind { fkPrice, fkVolume, fkMoney };

// Answer field k (1..16) goes to a column with a format.
struct TField {
    int Column;
    TFormatKind Format;
};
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
constexpr int kFieldCount = int(std::size(kFields));

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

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
    return id >= 0 && id < kQuoteColumns ? QString::fromUtf8(hints[id]) : QString();
}

bool QuoteArrowColumn(int id) { return id == qcBid || id == qcOffer || id == qcLast || id == qcAverage; }
bool QuoteMarkedColumn(int id) { return QuoteArrowColumn(id) || id == qcChange || id == qcChangePercent; }

// ---------------------------------------------------------------- rows

TQuoteTable::TQuoteTable() { rows_.resize(1); }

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
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].Used() && rows_[i].Cells[qcNumber] == number)
            return int(i);
    return -1;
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
    if (id == 0 || FindId(id) >= 0)
        return TAdd::Skipped;
    QString shown = name;
    if (shown.isEmpty()) {
        shown = SecurityName ? SecurityName(id) : QString();
        if (shown.isEmpty())
            return TAdd::Skipped;
    }
    if (rows_.back().Used()) {
        if (int(rows_.size()) >= kQuoteMaxRows)
            return TAdd::Full;
        rows_.emplace_back();
    }
    TQuoteRow& r = rows_.back();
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
    if (rows_.size() == 1)
        rows_[0] = TQuoteRow{};
    else
        rows_.erase(rows_.begin() + row);
}

void TQuoteTable::RemoveAll()
{
    for (int r = Rows() - 1; r >= 0; --r)
        Remove(r);
}

int TQuoteTable::Apply(const QStringList& fields)
{
    if (fields.isEmpty())
        return -1;
    const int row = Find(fields.at(0));
    if (row < 0)
        return -1;
    TQuoteRow& r = rows_[std::size_t(row)];
    if (r.PriceFormat.isEmpty())
        r.PriceFormat = PriceFormatOf(r.SecurityId);
    static const QString volume = QStringLiteral(",##0");
    static const QString money = QStringLiteral(",##0.00");
    static const QString noValue = QStringLiteral("-1");
    const int columns = int(fields.size());
    // A field is read only when the answer has it: a short answer leaves the rest as it is.
    for (int k = 1; k < kFieldCount && k < columns; ++k) {
        const QString& f = fields.at(k);
        if (f == noValue)
            continue;
        const int id = kFields[k].Column;
        QString& cell = r.Cells[std::size_t(id)];
        const double value = f.isEmpty() ? 0 : term::DotTolerantFloat(f, 0);
        if (QuoteArrowColumn(id)) {
            const double old = term::TolerantFloat(cell, 0);
            r.Marks[std::size_t(id)] = old == 0 || old == value ? 0 : old < value ? 1 : -1;
        }
        if (f.isEmpty()) {
            cell.clear();
            continue;
        }
        const QString& picture = kFields[k].Format == fkPrice ? r.PriceFormat
                                 : kFields[k].Format == fkMoney ? money
                                                                : volume;
        cell = term::FormatFloat(picture, value);
    }
    // The change against yesterday, from the cells as shown.
    if (columns >= 8) {
        const double last = term::TolerantFloat(r.Cells[qcLast], 0);
        const double yesterday = term::TolerantFloat(r.Cells[qcYesterdayLast], 0);
        if (last != 0 && yesterday != 0) {
            const double change = last - yesterday;
            const double percent = change / yesterday * 100;
            r.Cells[qcChange] = term::FormatFloat(r.PriceFormat, change);
            r.Marks[qcChange] = sign(change);
            r.Cells[qcChangePercent] = term::FormatFloat(QStringLiteral("#0.00"), percent) + u'%';
            r.Marks[qcChangePercent] = sign(percent);
        }
    }
    return row;
}

QString TQuoteTable::SavedList() const
{
    QString out;
    for (const TQuoteRow& r : rows_)
        if (r.Used())
            out += r.Cells[qcNumber] + u'=' + r.Cells[qcName] + QStringLiteral("\r\n");
    return out;
}

std::vector<std::int32_t> TQuoteTable::ParseSavedList(const QString& text)
{
    std::vector<std::int32_t> out;
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int id = line.section(u'=', 0, 0).trimmed().toInt(&ok);
        if (ok && id != 0)
            out.push_back(id);
    }
    return out;
}

}  // namespace termmarket
