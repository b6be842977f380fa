/*
 * Builds the list query parameters for current deals, deals by number, archived deals and
 * postings, and turns the answers into rows of a keyed column grid. TDealListCore formats each
 * answer row as bytes, with amounts grouped and prices given as many decimals as their security
 * uses, then either replaces the grid's rows or appends to them, resorts, and sums the money
 * columns for the footer. In the archive form every column key is shifted by one to make room for
 * a leading date column, and an extra margin column and total are added. The same core writes the
 * rows out as semicolon-separated export lines; TPostingListCore follows the same read-and-fill
 * path for postings with fixed column keys.
 */
#include "termportfolio/DealList.h"


#include <algorithm>
#include <stdexcept>

#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "termcore/Convert.h"
#include "termcore/ExchangeExport.h"
#include "termcore/Format.h"
#include "termcore/Query.h"
#include "termcore/WindowRecord.h"
#include "termgrid/ColumnGridModel.h"

namespace termportfolio {

using termgrid::ssFinancial;
using termgrid::ssNumeric;
using termgrid::ssText;

namespace {

// Protocol parameter names held as QStrings so each query can use them directly.
const QString kFilter = QString::fromLatin1(protocol::param::kFilter);
const QString kKeys = QString::fromLatin1(protocol::param::kKeys);

QString dateText(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }

// A figure of the answer with `decimals`, grouped; not a number: the fill stops.
QByteArray figure(const QString& text, int decimals)
{
    // A blank value gives an empty cell, not a zero.
    if (text.trimmed().isEmpty())
        return {};
    bool ok = false;
    const double v = DotNumber(text, &ok);
    // The throw ends the whole fill: ApplyAnswer catches it, keeps the rows already read and
    // reports the answer as incomplete.
    if (!ok)
        throw std::runtime_error("'" + text.toStdString() + "' не является числом");
    return FixedBytes(v, decimals, true);
}

// A number of a cell as shown (thousands groups and the decimal separator of the settings);
// false for an empty cell or one that does not read.
bool cellNumber(const QString& cell, double* v)
{
    // Reverses the display formatting: thousands separators, spaces and no-break spaces are
    // dropped and the decimal separator becomes a dot, so with a comma as the decimal separator "1
    // 234,50" reads as "1234.50", that is 1234.5.
    const termcore::TFormatSettings& fs = termcore::TFormatSettings::Current();
    QString t;
    t.reserve(cell.size());
    for (const QChar c : cell) {
        if (c == fs.ThousandSeparator || c == u' ' || c == QChar(0xA0))
            continue;
        t += c == fs.DecimalSeparator ? QChar(u'.') : c;
    }
    if (t.isEmpty())
        return false;
    bool ok = false;
    *v = t.toDouble(&ok);
    return ok;
}

std::vector<TListColumn> dealColumns(bool archive)
{
    // In the archive every key after the date is one higher, so the keys here match the positions
    // rowOf writes to.
    const int o = archive ? 1 : 0;
    std::vector<TListColumn> c;
    // The date column exists only in the archive and takes key 0.
    if (archive)
        c.push_back({0, QStringLiteral("Дата"), 80, ssText, false, false, {}});
    c.push_back({dkNumber + o, QStringLiteral("Номер"), 75, ssNumeric, true, false, {}});
    c.push_back({dkOrder + o, QStringLiteral("Заявка"), 75, ssNumeric, true, false, {}});
    c.push_back({dkTime + o, QStringLiteral("Время"), 65, ssText, false, false, {}});
    c.push_back({dkSecurity + o, QStringLiteral("Инструм."), 130, ssText, false, false, {}});
    c.push_back({dkSide + o, QStringLiteral("Вид"), 35, ssText, false, false, {}});
    c.push_back({dkPrice + o, QStringLiteral("Цена"), 90, ssFinancial, true, false, {}});
    c.push_back({dkLots + o, archive ? QStringLiteral("Кол-во") : QStringLiteral("Кол-во (лот)"), 80, ssFinancial, true, false, {}});
    c.push_back({dkTurnover + o, QStringLiteral("Объем"), 100, ssFinancial, true, false, {}});
    c.push_back({dkAccount + o, QStringLiteral("Счет"), 90, ssText, false, false, {}});
    c.push_back({dkExchangeFee + o, archive ? QStringLiteral("бирже") : QStringLiteral("Бирже"), 70, ssFinancial, true, false, {}});
    c.push_back({dkDepositoryFee + o, archive ? QStringLiteral("депо") : QStringLiteral("Депо"), 70, ssFinancial, true, false, {}});
    c.push_back({dkBrokerFee + o, archive ? QStringLiteral("брокеру") : QStringLiteral("Брокеру"), 70, ssFinancial, true, false, {}});
    c.push_back({dkNetPrice + o, archive ? QStringLiteral("net price") : QStringLiteral("Net price"), 90, ssFinancial, true, false, {}});
    c.push_back({dkIncome + o, archive ? QStringLiteral("доход") : QStringLiteral("Доход"), 90, ssFinancial, true, false, {}});
    c.push_back({dkAccrued + o, QStringLiteral("НКД"), 70, ssFinancial, true, false, {}});
    c.push_back({dkYield + o, QStringLiteral("Доходность"), 80, ssFinancial, true, false, {}});
    // The margin column uses key 17 directly, which is already past the shifted columns.
    if (archive)
        c.push_back({17, QStringLiteral("Вариационная маржа"), 110, ssFinancial, true, false, {}});
    // Two unnamed columns of width 0 close the list; they hold the security Id and the value next
    // to it that rowOf stores.
    c.push_back({archive ? 18 : dkSecurityId, QString(), 0, ssText, false, true, {}});
    c.push_back({archive ? 19 : dkKept, QString(), 0, ssText, false, true, {}});
    return c;
}

}  // namespace

// ---------------------------------------------------------------- queries

QString DealListParams(const QString& filterText)
{
    // The filter text is sent with a single space in front of it.
    return termcore::TQuery::List(protocol::list::kDeals).Add(kFilter, QStringLiteral(" ") + filterText).Params();
}

QString DealNumbersParams(const QString& filterText, const QStringList& numbers)
{
    QStringList keys;
    for (const QString& n : numbers) {
        const QString t = n.trimmed();
        // Keys are trimmed, must pass the numeric check, may be at most 18 characters long, and
        // repeats are dropped; so " 12", "12" and "34" give "12,34" if they pass the numeric
        // check.
        if (termdata::TChangeDispatch::IsNumericKey(t) && t.size() <= 18 && !keys.contains(t))
            keys << t;
    }
    // With no usable number there are no parameters, and AddDeals sends nothing.
    if (keys.isEmpty())
        return {};
    const QString joined = keys.join(u',');
    // The numbers go both into the filter as an SNUM list and into the keys parameter; an answer
    // that carries the keys parameter is treated as partial by ApplyAnswer.
    return termcore::TQuery::List(protocol::list::kDeals)
        .Add(kFilter, QStringLiteral(" ") + filterText + QStringLiteral(" AND SNUM in (") + joined + u')')
        .Add(kKeys, joined)
        .Add(QString::fromLatin1(protocol::param::kBackParam), QString::fromLatin1(protocol::value::kYes))
        .Params();
}

QString DealArchiveParams(const QDate& from, const QDate& to, const QString& filterText)
{
    return termcore::TQuery::List(protocol::list::kDealArchive)
        .Add(QString::fromLatin1(protocol::param::Nth(0)), dateText(from))
        .Add(QString::fromLatin1(protocol::param::Nth(1)), dateText(to))
        .Add(kFilter, filterText)
        .Params();
}

// ---------------------------------------------------------------- the list

TDealListCore::TDealListCore(termgrid::TColumnGridModel& model, TPortfolioServices services, bool archive)
    : rows_(model, dealColumns(archive)), s_(std::move(services)), archive_(archive)
{
    To = QDate::currentDate();
    // The archive starts as yesterday through today; the current list uses today for both dates.
    From = archive ? To.addDays(-1) : To;
}

void TDealListCore::Reload()
{
    if (!s_.SendList)
        return;
    s_.SendList(termcore::TQuery::kList, archive_ ? DealArchiveParams(From, To, FilterText) : DealListParams(FilterText));
}

void TDealListCore::AddDeals(const QStringList& numbers)
{
    if (numbers.isEmpty())
        return;
    // At kFullReloadFrom or more numbers, or in the archive, which has no query by number, the
    // whole list is asked for again.
    if (numbers.size() >= kFullReloadFrom || archive_) {
        Reload();
        return;
    }
    const QString params = DealNumbersParams(FilterText, numbers);
    if (!params.isEmpty() && s_.SendList)
        s_.SendList(termcore::TQuery::kList, params);
}

TKeyedRows::TRow TDealListCore::rowOf(const session::TAnswerRows& a, int r) const
{
    const int o = archive_ ? 1 : 0;
    // The row has one byte array per column key: 20 in the archive, 18 otherwise.
    TKeyedRows::TRow v(std::size_t(archive_ ? 20 : 18));
    if (archive_)
        v[0] = a.Bytes(r, 0);
    // Text columns are copied as received.
    for (int k : {dkNumber, dkOrder, dkTime, dkSecurity, dkSide, dkAccount})
        v[std::size_t(k + o)] = a.Bytes(r, k + o);
    // Quantities have no decimals and money columns have two; any value that does not read throws
    // out of rowOf.
    v[std::size_t(dkLots + o)] = figure(a.Value(r, dkLots + o), 0);
    for (int k : {dkTurnover, dkExchangeFee, dkDepositoryFee, dkBrokerFee, dkIncome, dkAccrued, dkYield})
        v[std::size_t(k + o)] = figure(a.Value(r, k + o), 2);
    if (archive_)
        v[17] = figure(a.Value(r, 17), 2);
    // The prices after the security is known.
    const int idKey = SecurityIdKey();
    // A missing or unreadable Id becomes 0, and that 0 is stored as the row's Id.
    const std::int32_t security = a.Value(r, idKey).trimmed().toInt();
    v[std::size_t(idKey)] = QByteArray::number(security);
    v[std::size_t(idKey + 1)] = QByteArray::number(a.Value(r, idKey + 1).trimmed().toInt());
    const int decimals = PriceDecimalsOf(s_, security);
    v[std::size_t(dkPrice + o)] = figure(a.Value(r, dkPrice + o), decimals);
    v[std::size_t(dkNetPrice + o)] = figure(a.Value(r, dkNetPrice + o), decimals);
    return v;
}

bool TDealListCore::ApplyAnswer(const session::TAnswerRows& a)
{
    // An answer carrying the keys parameter answers a query by numbers.
    const bool partial = !a.Param(kKeys).isEmpty();
    std::vector<TKeyedRows::TRow> rows;
    rows.reserve(std::size_t(a.Rows()));
    bool complete = true;
    for (int r = 0; r < a.Rows(); ++r) {
        try {
            rows.push_back(rowOf(a, r));
        } catch (const std::exception& e) {
            if (s_.Log)
                s_.Log((archive_ ? QStringLiteral("EXCEPTION! SesASdData! ") : QStringLiteral("EXCEPTION! SesSdData! ")) + QString::fromUtf8(e.what()), 1);
            complete = false;
            break;
        }
    }
    if (partial)
        rows_.Append(rows, Key(dkNumber));
    else
        rows_.SetAll(rows);
    // A partial answer that brought no rows leaves the order as it is, so no resort is done.
    if ((!partial || !rows.empty()) && s_.Resort)
        s_.Resort();
    // The totals are recomputed after every answer, partial or full.
    Recount();
    return complete;
}

void TDealListCore::Recount()
{
    totals_ = {};
    // Rows with an empty number cell are skipped; the same check is used for colours and export.
    const int numberColumn = rows_.Position(Key(dkNumber));
    struct Part {
        int key;
        double TDealTotals::*field;
    };
    std::vector<Part> parts = {{dkTurnover, &TDealTotals::Turnover}, {dkExchangeFee, &TDealTotals::Exchange},
                               {dkDepositoryFee, &TDealTotals::Depository}, {dkBrokerFee, &TDealTotals::Broker},
                               {dkAccrued, &TDealTotals::Accrued}, {dkIncome, &TDealTotals::Income}};
    std::vector<int> columns;
    for (Part& p : parts) {
        // The keys go through Key() before their grid positions are looked up; the margin's key 17
        // below is used unchanged.
        p.key = Key(p.key);
        columns.push_back(rows_.Position(p.key));
    }
    if (archive_) {
        parts.push_back({17, &TDealTotals::Margin});
        columns.push_back(rows_.Position(17));
    }
    auto& m = rows_.Model();
    std::vector<double> values(parts.size());
    for (int r = 0; r < rows_.RowCount(); ++r) {
        if (m.Cell(numberColumn, r).isEmpty())
            continue;
        bool ok = true;
        // A row counts only if every summed cell reads: one unreadable fee cell leaves that row
        // out of all the totals, not just the fee total.
        for (std::size_t i = 0; i < parts.size() && ok; ++i)
            ok = cellNumber(m.Cell(columns[i], r), &values[i]);
        if (!ok)
            continue;  // a row whose figures do not read is left out
        for (std::size_t i = 0; i < parts.size(); ++i)
            totals_.*(parts[i].field) += values[i];
    }
}

QString TDealListCore::FooterText() const
{
    auto f = [](double v) { return FixedText(v, 2, true); };
    QString t = QStringLiteral("  Итого Оборот: ") + f(totals_.Turnover) + QStringLiteral(",  Бирже: ") + f(totals_.Exchange)
                + QStringLiteral(",  Депо: ") + f(totals_.Depository) + QStringLiteral(",  Брокеру: ") + f(totals_.Broker)
                + QStringLiteral(",  НКД: ") + f(totals_.Accrued) + QStringLiteral(",  Доход: ") + f(totals_.Income);
    // The margin total is shown only in the archive form.
    if (archive_)
        t += QStringLiteral(",  Вариационная маржа: ") + f(totals_.Margin);
    return t;
}

QColor TDealListCore::Foreground(int key, int row) const
{
    // Rows without a number get no colour.
    if (rows_.Cell(Key(dkNumber), row).isEmpty())
        return {};
    // A negative income takes priority over the buy colour.
    if (key == Key(dkIncome) && rows_.Cell(key, row).startsWith(u'-'))
        return NegativeColor();
    if (rows_.Cell(Key(dkSide), row) == QLatin1String(protocol::side::kBuy))
        return BuyColor();
    return {};
}

// ---------------------------------------------------------------- export

QStringList TDealListCore::ExportLines(const std::function<QString(std::int32_t)>& codeById,
                                       const std::function<QString(const QString&)>& codeByName) const
{
    QStringList lines;
    auto number = [](const QString& cell) { return termcore::TolerantFloat(cell.trimmed(), 0); };
    const auto field = termcore::ExchangeExportField;
    for (int r = 0; r < rows_.RowCount(); ++r) {
        const QString no = rows_.Cell(Key(dkNumber), r);
        if (no.isEmpty())
            continue;
        const QString name = rows_.Cell(Key(dkSecurity), r);
        // codeById is used only for a non-zero Id and codeByName only when the Id is 0; if the
        // needed callback is missing, the code stays empty.
        const std::int32_t id = rows_.IntCell(SecurityIdKey(), r);
        // By the Id the row holds; securities of the same name have different codes.
        QString code = id != 0 && codeById ? codeById(id) : QString();
        if (id == 0 && codeByName)
            code = codeByName(name);
        // One fees field is the sum of the exchange, depository and broker fee cells.
        const double fees = number(rows_.Cell(Key(dkExchangeFee), r)) + number(rows_.Cell(Key(dkDepositoryFee), r))
                            + number(rows_.Cell(Key(dkBrokerFee), r));
        // Fields left empty in the format stay as empty positions between semicolons; the price
        // has four decimals, the quantity none, and turnover, yield and fees two each.
        lines << termcore::FormatText(
            QStringLiteral("%s;%s;%s;%s;;%s;%s;%s;;%.4f;;%.0f;%.2f;%.2f;;;;;T;%.02f;;;;"),
            {field(no), field(rows_.Cell(Key(dkTime), r)), field(rows_.Cell(Key(dkOrder), r)), field(name), field(code),
             field(rows_.Cell(Key(dkSide), r)), field(rows_.Cell(Key(dkAccount), r)), number(rows_.Cell(Key(dkPrice), r)), number(rows_.Cell(Key(dkLots), r)),
             number(rows_.Cell(Key(dkTurnover), r)), number(rows_.Cell(Key(dkYield), r)), fees});
    }
    return lines;
}

bool TDealListCore::WriteExport(const QString& fileName, const std::function<QString(std::int32_t)>& codeById,
                                const std::function<QString(const QString&)>& codeByName, QString* error) const
{
    return termcore::WriteExchangeExport(fileName, ExportLines(codeById, codeByName), error);
}

// ---------------------------------------------------------------- postings

QString PostingListParams(const QDate& from, const QDate& to, const QString& filterText)
{
    return termcore::TQuery::List(protocol::list::kPostings)
        .Add(QString::fromLatin1(protocol::param::Nth(0)), dateText(from))
        .Add(QString::fromLatin1(protocol::param::Nth(1)), dateText(to))
        .Add(kFilter, filterText)
        .Params();
}

// Posting keys are fixed; the two unnamed width-0 columns hold the security Id and the value at
// answer column 9.
TPostingListCore::TPostingListCore(termgrid::TColumnGridModel& model, TPortfolioServices services)
    : rows_(model,
            {
                {ppkDate, QStringLiteral("Дата"), 80, ssText, false, false, {}},
                {ppkNumber, QStringLiteral("Номер"), 70, ssNumeric, true, false, {}},
                {ppkTime, QStringLiteral("Время"), 65, ssText, false, false, {}},
                {ppkAccount, QStringLiteral("Счет"), 90, ssText, false, false, {}},
                {ppkSecurity, QStringLiteral("Инструмент"), 150, ssText, false, false, {}},
                {ppkVolume, QStringLiteral("Объем"), 110, ssFinancial, true, false, {}},
                {ppkPrice, QStringLiteral("Средняя цена"), 100, ssFinancial, true, false, {}},
                {ppkBasis, QStringLiteral("Основание"), 260, ssText, false, false, {}},
                {ppkSecurityId, QString(), 0, ssText, false, true, {}},
                {ppkKey9, QString(), 0, ssText, false, true, {}},
            }),
      s_(std::move(services)),
      From(QDate::currentDate()),
      To(QDate::currentDate())
{
}

void TPostingListCore::Query()
{
    if (s_.SendList)
        s_.SendList(termcore::TQuery::kList, PostingListParams(From, To, FilterText));
}

bool TPostingListCore::ApplyAnswer(const session::TAnswerRows& a)
{
    std::vector<TKeyedRows::TRow> rows;
    bool complete = true;
    for (int r = 0; r < a.Rows(); ++r) {
        try {
            TKeyedRows::TRow v(10);
            // The security Id is read from answer column 8 before the price, because the price's
            // decimals depend on the security.
            const std::int32_t security = a.Value(r, 8).trimmed().toInt();
            v[ppkSecurityId] = QByteArray::number(security);
            v[ppkKey9] = QByteArray::number(a.Value(r, 9).trimmed().toInt());
            // Text columns are copied as received; the volume has two decimals.
            for (int k : {ppkDate, ppkNumber, ppkTime, ppkAccount, ppkSecurity, ppkBasis})
                v[std::size_t(k)] = a.Bytes(r, k);
            v[ppkVolume] = figure(a.Value(r, ppkVolume), 2);
            v[ppkPrice] = figure(a.Value(r, ppkPrice), PriceDecimalsOf(s_, security));
            rows.push_back(std::move(v));
        } catch (const std::exception& e) {
            if (s_.Log)
                s_.Log(QStringLiteral("Ошибка чтения архива проводок. msg=") + QString::fromUtf8(e.what()), 0);
            complete = false;
            break;
        }
    }
    // A postings answer always replaces all rows, and the list is always resorted afterwards.
    rows_.SetAll(rows);
    if (s_.Resort)
        s_.Resort();
    return complete;
}

QColor TPostingListCore::Foreground(int key, int row) const
{
    // Only a negative volume is coloured.
    return key == ppkVolume && rows_.Cell(key, row).startsWith(u'-') ? NegativeColor() : QColor();
}

}  // namespace termportfolio
