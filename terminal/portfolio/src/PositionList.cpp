/*
 * Builds the list queries for current positions and the dated position archive, and turns their
 * answers, along with a computed valuation, into grid rows addressed by column key. Each core owns
 * a TKeyedRows over a grid model plus a TPortfolioServices bundle through which it sends queries,
 * looks up price decimals, logs, and asks the grid to re-sort after every fill. A positions answer
 * either replaces the whole list or, when it carries a keys parameter, drops one old row per
 * requested security=account pair and appends the answer's rows. Foreground colours negative
 * cells, from the text's leading minus for positions and from hidden sign columns for the
 * analysis.
 */
#include "termportfolio/PositionList.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

#include "protocol/Catalogue.h"
#include "termcore/Query.h"
#include "termgrid/ColumnGridModel.h"

namespace termportfolio {

using termgrid::ssFinancial;
using termgrid::ssText;

namespace {

// Parameter names as QString, built once for reuse in query building and answer reading.
const QString kFilter = QString::fromLatin1(protocol::param::kFilter);
const QString kKeys = QString::fromLatin1(protocol::param::kKeys);

// A balance as the window shows it: money with two decimals, pieces whole. Not a number:
// the fill stops at this row.
QByteArray balanceText(const QString& text, std::int32_t securityId, bool grouped = true)
{
    bool ok = false;
    const double v = DotNumber(text, &ok);
    if (!ok)
        throw std::runtime_error("'" + text.toStdString() + "' не является числом");
    // A negative security id means a money position, shown with 2 decimals; any other id gives 0
    // decimals, so "1234.5" for security -1 becomes FixedBytes(1234.5, 2, grouped) and for
    // security 17 FixedBytes(1234.5, 0, grouped).
    return FixedBytes(v, securityId < 0 ? 2 : 0, grouped);
}

// Produces the text "-1", "1" or "0" stored in the hidden sign columns that
// TAnalysisRows::Foreground compares against.
QByteArray sign(double v) { return v < 0 ? QByteArrayLiteral("-1") : v > 0 ? QByteArrayLiteral("1") : QByteArrayLiteral("0"); }

// "security=account" with two integers (the security may be below 0: money).
bool validPair(const QString& pair, QString* security, QString* account)
{
    // Anchored, so the whole trimmed text must match: " -1=501 " gives security "-1" and account
    // "501", while "5=abc" or "5=501=2" is rejected; the captures keep the digits exactly as
    // written.
    static const QRegularExpression re(QStringLiteral("^(-?[0-9]{1,10})=([0-9]{1,10})$"));
    const auto m = re.match(pair.trimmed());
    if (!m.hasMatch())
        return false;
    *security = m.captured(1);
    *account = m.captured(2);
    return true;
}

// The first seven columns are shown, with numeric ones right-aligned; the last two hold the
// security and account ids with no title and width 0, and are used for lookups rather than
// display.
std::vector<TListColumn> positionColumns()
{
    const QString balanceHint = QStringLiteral("Текущий остаток с учетом средств \r\nзаблокированных для исполнения активных заявок");
    return {
        {pkName, QStringLiteral("Позиция"), 150, ssText, false, false, QStringLiteral("Название инструмента")},
        {pkAccount, QStringLiteral("Счет"), 90, ssText, false, false, QStringLiteral("Номер счета")},
        {pkIncoming, QStringLiteral("Входящий"), 100, ssFinancial, true, false, QStringLiteral("Остаток на начало торгового дня")},
        {pkCurrent, QStringLiteral("Текущий"), 100, ssFinancial, true, false, QStringLiteral("Текущий остаток")},
        {pkPlanned, QStringLiteral("Плановый"), 100, ssFinancial, true, false, balanceHint},
        {pkAverage, QStringLiteral("Средняя цена"), 100, ssFinancial, true, false, QStringLiteral("Средневзвешенная цена бумаг")},
        {pkListing, QStringLiteral("Листинг"), 70, ssText, false, false, QStringLiteral("Листинг")},
        {pkSecurityId, QString(), 0, ssText, false, true, QString()},
        {pkAccountId, QString(), 0, ssText, false, true, QString()},
    };
}

}  // namespace

int PriceDecimalsOf(const TPortfolioServices& s, std::int32_t securityId)
{
    // Never fewer than 4 decimals: a security with 2 gives 4, one with 6 gives 6, and with no
    // callback the result is 4.
    return std::max(4, s.PriceDecimals ? s.PriceDecimals(securityId) : 0);
}

QString TotalText(double v) { return FixedText(v, 0, true); }

// ---------------------------------------------------------------- queries

QString PositionListParams(const QString& filterText)
{
    // The filter text is sent after a single leading space.
    return termcore::TQuery::List(protocol::list::kPositions).Add(kFilter, QStringLiteral(" ") + filterText).Params();
}

// Returns an empty string when no pair is valid, which RefreshPairs takes to mean nothing should
// be sent.
QString PositionPairParams(const QString& filterText, const QStringList& pairs)
{
    QStringList terms, keys;
    for (const QString& p : pairs) {
        QString security, account;
        // Malformed pairs are skipped rather than failing the whole request.
        if (!validPair(p, &security, &account))
            continue;
        const QString key = security + u'=' + account;
        // Duplicates are dropped, so {"5=501", "5=501", "x"} produces the single term "(ID_BUM=5
        // AND ID_ACC=501)" and keys "5=501".
        if (keys.contains(key))
            continue;
        keys << key;
        terms << QStringLiteral("(ID_BUM=") + security + QStringLiteral(" AND ID_ACC=") + account + u')';
    }
    if (keys.isEmpty())
        return {};
    // The pair terms are ORed together and ANDed after the window's filter; the keys list is what
    // ApplyAnswer later reads to choose a partial update.
    return termcore::TQuery::List(protocol::list::kPositions)
        .Add(kFilter, QStringLiteral(" ") + filterText + QStringLiteral(" AND (") + terms.join(QStringLiteral(" OR ")) + u')')
        .Add(kKeys, keys.join(u','))
        .Add(QString::fromLatin1(protocol::param::kBackParam), QString::fromLatin1(protocol::value::kYes))
        .Params();
}

// ---------------------------------------------------------------- positions

TPositionListCore::TPositionListCore(termgrid::TColumnGridModel& model, TPortfolioServices services)
    : rows_(model, positionColumns()), s_(std::move(services))
{
}

void TPositionListCore::log(const QString& text) const
{
    // Every message goes out at level 1.
    if (s_.Log)
        s_.Log(text, 1);
}

void TPositionListCore::Reload()
{
    if (s_.SendList)
        s_.SendList(termcore::TQuery::kList, PositionListParams(FilterText));
}

void TPositionListCore::RefreshPairs(const QStringList& pairs)
{
    // At kFullReloadFrom pairs or more, a full reload is sent instead of a filter with that many
    // OR terms.
    if (pairs.size() >= kFullReloadFrom) {
        Reload();
        return;
    }
    const QString params = PositionPairParams(FilterText, pairs);
    if (!params.isEmpty() && s_.SendList)
        s_.SendList(termcore::TQuery::kList, params);
}

TKeyedRows::TRow TPositionListCore::rowOf(const session::TAnswerRows& a, int r, bool withListing) const
{
    // Sized up to pkAccountId, so that key must be the highest position key; the listing cell
    // stays empty in partial answers.
    TKeyedRows::TRow v(std::size_t(pkAccountId + 1));
    bool ok = false;
    // Answer columns: 0 name, 1 account, 2 incoming, 3 current, 4 planned, 5 average price, 6
    // security id, 7 account id, 9 listing.
    const int security = a.Value(r, 6).trimmed().toInt(&ok);
    v[pkName] = a.Bytes(r, 0);
    v[pkAccount] = a.Bytes(r, 1);
    v[pkSecurityId] = QByteArray::number(ok ? security : 0);
    v[pkAccountId] = QByteArray::number(a.Value(r, 7).trimmed().toInt());
    if (withListing)
        v[pkListing] = a.Bytes(r, 9);
    // balanceText throws on a non-numeric balance, and ApplyAnswer's fill turns that into a stop
    // with the message kept.
    v[pkIncoming] = balanceText(a.Value(r, 2), security);
    v[pkCurrent] = balanceText(a.Value(r, 3), security);
    v[pkPlanned] = balanceText(a.Value(r, 4), security);
    v[pkAverage] = DotFixed(a.Value(r, 5), PriceDecimalsOf(s_, security));
    return v;
}

void TPositionListCore::ApplyAnswer(const session::TAnswerRows& a)
{
    // A non-empty keys parameter marks an answer to PositionPairParams rather than a full list.
    const QString param9 = a.Param(kKeys);
    const int n = a.Rows();
    QString failure;
    // Returns false and keeps the last error text when a row fails to parse, so neither path keeps
    // that row or any after it.
    auto fill = [&](int r, TKeyedRows::TRow& row) {
        try {
            row = rowOf(a, r, param9.isEmpty());
            return true;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
            return false;
        }
    };
    if (param9.isEmpty()) {
        // The full path replaces every row, and listings are filled only here.
        rows_.SetAll(n, fill);
    } else {
        // Each pair asked for loses its row (the last one holding it); the answer's rows come
        // at the end.
        std::vector<int> gone;
        const int sc = rows_.Position(pkSecurityId), ac = rows_.Position(pkAccountId);
        auto& m = rows_.Model();
        for (const QString& p : param9.split(u',')) {
            QString security, account;
            if (!validPair(p, &security, &account))
                continue;
            // Scans from the bottom and skips rows already taken, so a pair listed twice removes
            // its last two matching rows, not the same one twice.
            for (int r = rows_.RowCount() - 1; r >= 0; --r)
                if (m.Cell(sc, r) == security && m.Cell(ac, r) == account
                    && std::find(gone.begin(), gone.end(), r) == gone.end()) {
                    gone.push_back(r);
                    break;
                }
        }
        std::vector<TKeyedRows::TRow> rows;
        // Rows are parsed before anything is removed; a failure stops the collecting, but the rows
        // gathered so far are still appended.
        for (int r = 0; r < n; ++r) {
            TKeyedRows::TRow row;
            if (!fill(r, row))
                break;
            rows.push_back(std::move(row));
        }
        // The indexes in gone refer to the model before this update, so removal happens before
        // appending.
        rows_.Remove(gone);
        rows_.Append(rows, pkName);
    }
    // Re-sorts after either path, since appended rows arrive at the end.
    if (s_.Resort)
        s_.Resort();
    if (!failure.isEmpty())
        log(QStringLiteral("EXCEPTION! SesPosData! ") + failure);
}

QColor TPositionListCore::Foreground(int key, int row) const
{
    if (key != pkCurrent && key != pkPlanned)
        return {};
    const QString t = rows_.Cell(key, row);
    // Only the current and planned balances are coloured, when the shown text starts with a minus.
    return t.startsWith(u'-') ? NegativeColor() : QColor();
}

// ---------------------------------------------------------------- analysis

TAnalysisRows::TAnalysisRows(termgrid::TColumnGridModel& model, TPortfolioServices services)
    : rows_(model,
            {
                {akName, QStringLiteral("Позиция"), 150, ssText, false, false, QStringLiteral("Название инструмента")},
                {akAccount, QStringLiteral("Счет"), 90, ssText, false, false, QStringLiteral("Номер счета")},
                {akValue, QStringLiteral("В деньгах"), 110, ssFinancial, true, false,
                 QStringLiteral("Оценка актива или кредита(красный) в деньгах")},
                {akProfit, QStringLiteral("P&L"), 100, ssFinancial, true, false,
                 QStringLiteral("Оценка дохода или убытка \r\nв случае закрытия позиции \r\nпо этому инструменту")},
                {akPortfolioPercent, QStringLiteral("% портфеля"), 80, ssFinancial, true, false,
                 QStringLiteral("Позиция в % от суммы активов(кредитов)")},
                {akPrice, QStringLiteral("Цена оценки"), 100, ssFinancial, true, false, QStringLiteral("Цена оценки инструмента")},
                {akProfitPercent, QStringLiteral("% P&L"), 80, ssFinancial, true, false,
                 QStringLiteral("Доход\\убыток в % к стоимости актива по ср.цене")},
                {akSecurityId, QString(), 0, ssText, false, true, QString()},
                {akAccountId, QString(), 0, ssText, false, true, QString()},
                {akValueSign, QString(), 0, ssText, false, true, QString()},
                {akProfitSign, QString(), 0, ssText, false, true, QString()},
                {akPercentSign, QString(), 0, ssText, false, true, QString()},
            }),
      s_(std::move(services))
{
}

// Each call replaces all analysis rows with the valuation's current lines, one row per line in
// line order.
void TAnalysisRows::Fill(const TValuation& valuation)
{
    const auto& lines = valuation.Lines();
    rows_.SetAll(int(lines.size()), [&](int i, TKeyedRows::TRow& v) {
        const TValuationLine& l = lines[std::size_t(i)];
        // Sized up to akPercentSign, the highest analysis key, so every hidden sign cell has a
        // place.
        v.resize(std::size_t(akPercentSign + 1));
        v[akSecurityId] = QByteArray::number(l.SecurityId);
        v[akAccountId] = QByteArray::number(l.AccountId);
        v[akName] = l.Name.toUtf8();
        v[akAccount] = l.Account.toUtf8();
        v[akPrice] = FixedBytes(l.Price, PriceDecimalsOf(s_, l.SecurityId), true);
        v[akValue] = FixedBytes(l.Value, 2, true);
        v[akValueSign] = sign(l.Value);
        v[akProfit] = FixedBytes(l.Profit, 2, true);
        v[akProfitSign] = sign(l.Profit);
        // The portfolio percent is written without grouping, unlike the other money and percent
        // cells.
        v[akPortfolioPercent] = FixedBytes(l.PortfolioPercent, 2, false);
        v[akProfitPercent] = FixedBytes(l.ProfitPercent, 2, true);
        v[akPercentSign] = sign(l.ProfitPercent);
        return true;
    });
    if (s_.Resort)
        s_.Resort();
}

// Leaves the analysis grid with no rows.
void TAnalysisRows::Clear() { rows_.SetAll({}); }

QColor TAnalysisRows::Foreground(int key, int row) const
{
    int markKey = -1;
    switch (key) {
    case akValue:
    // The portfolio percent takes its colour from the value's sign, because PortfolioPercent
    // reports a credit's share as a positive number; a -250 credit shows its 25% in the negative
    // colour.
    case akPortfolioPercent: markKey = akValueSign; break;
    case akProfit: markKey = akProfitSign; break;
    case akProfitPercent: markKey = akPercentSign; break;
    default: return {};
    }
    return rows_.Cell(markKey, row) == QLatin1String("-1") ? NegativeColor() : QColor();
}

// ---------------------------------------------------------------- archive

QString PositionArchiveParams(const QDate& day, const QString& filterText)
{
    // The day goes in the first positional parameter as dd.MM.yyyy; the filter text is sent as
    // given, with no leading space.
    return termcore::TQuery::List(protocol::list::kPositionArchive)
        .Add(QString::fromLatin1(protocol::param::Nth(0)), day.toString(QStringLiteral("dd.MM.yyyy")))
        .Add(kFilter, filterText)
        .Params();
}

TPositionArchiveCore::TPositionArchiveCore(termgrid::TColumnGridModel& model, TPortfolioServices services)
    : rows_(model,
            {
                {apkName, QStringLiteral("Позиция"), 150, ssText, false, false, {}},
                {apkAccount, QStringLiteral("Счет"), 90, ssText, false, false, {}},
                {apkIncoming, QStringLiteral("Входящий"), 100, ssFinancial, true, false, {}},
                {apkCurrent, QStringLiteral("Текущий"), 100, ssFinancial, true, false, {}},
                {apkPlanned, QStringLiteral("Плановый"), 100, ssFinancial, true, false, {}},
                {apkAverage, QStringLiteral("Средняя цена"), 100, ssFinancial, true, false, {}},
                {apkMargin, QStringLiteral("Вариационная маржа"), 120, ssFinancial, true, false, {}},
                {apkSecurityId, QString(), 0, ssText, false, true, {}},
                {apkAccountId, QString(), 0, ssText, false, true, {}},
            }),
      s_(std::move(services)),
      Day(QDate::currentDate().addDays(-1))
{
}

void TPositionArchiveCore::Query()
{
    if (s_.SendList)
        s_.SendList(termcore::TQuery::kList, PositionArchiveParams(Day, FilterText));
}

bool TPositionArchiveCore::ApplyAnswer(const session::TAnswerRows& a)
{
    std::vector<TKeyedRows::TRow> rows;
    bool complete = true;
    for (int r = 0; r < a.Rows(); ++r) {
        try {
            // Archive answers use the same columns as the live list, plus column 8 for variation
            // margin; a security id that fails to parse becomes 0.
            TKeyedRows::TRow v(std::size_t(apkAccountId + 1));
            const std::int32_t security = a.Value(r, 6).trimmed().toInt();
            v[apkName] = a.Bytes(r, 0);
            v[apkAccount] = a.Bytes(r, 1);
            v[apkIncoming] = balanceText(a.Value(r, 2), security);
            v[apkCurrent] = balanceText(a.Value(r, 3), security);
            v[apkPlanned] = balanceText(a.Value(r, 4), security);
            v[apkMargin] = DotFixed(a.Value(r, 8), 2);
            v[apkSecurityId] = QByteArray::number(security);
            v[apkAccountId] = QByteArray::number(a.Value(r, 7).trimmed().toInt());
            v[apkAverage] = DotFixed(a.Value(r, 5), PriceDecimalsOf(s_, security));
            rows.push_back(std::move(v));
        } catch (const std::exception& e) {
            if (s_.Log)
                s_.Log(QStringLiteral("EXCEPTION! SesAPosData! ") + QString::fromUtf8(e.what()), 1);
            complete = false;
            // Rows before the failing one are still shown, and the false result tells the caller
            // the list is incomplete.
            break;
        }
    }
    rows_.SetAll(rows);
    if (s_.Resort)
        s_.Resort();
    return complete;
}

}  // namespace termportfolio
