/*
 * Keeps the order list in a column grid model, builds the query texts that list and cancel orders,
 * and turns list answers into grid rows. TOrderListCore adds the shown columns and hidden key
 * columns to an empty model, and the list always keeps at least one row. ApplyAnswer either
 * replaces every row or, when the answer carries a keys parameter, merges only the orders that
 * were re-read. Presentation, command and export methods read rows back through Cell and Row.
 * Commands check CanTrade, confirm through ask and go out through callbacks in
 * TOrderCommandServices, and any of those callbacks may be unset.
 */
#include "termorders/OrderList.h"

#include "termcore/ExchangeExport.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <set>

#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termcore/Query.h"
#include "termcore/WindowRecord.h"
#include "termgrid/ColumnGridModel.h"

namespace termorders {

using termgrid::TColumnGridModel;
using termgrid::TGridColumn;

namespace {

bool allDigits(const QString& s)
{
    // The digits-only test is delegated to TChangeDispatch::IsNumericKey.
    return termdata::TChangeDispatch::IsNumericKey(s);
}

// Keys once each, in the order given, digits only.
QStringList numericKeys(const QStringList& keys)
{
    QStringList out;
    for (const QString& k : keys) {
        // Keys are trimmed before the test and the duplicate check, so " 12" and "12" count as one
        // key; the first occurrence keeps its place.
        const QString t = k.trimmed();
        if (allDigits(t) && !out.contains(t))
            out << t;
    }
    return out;
}

QString exceptionText(const std::exception& e)
{
    // EConvertError supplies its own text; any other exception is shown through what() decoded as
    // UTF-8.
    if (const auto* c = dynamic_cast<const termcore::EConvertError*>(&e))
        return c->text();
    return QString::fromUtf8(e.what());
}

// A dot-decimal answer value formatted with a picture; an empty value stays empty and a
// value that is not a number is shown as it came.
QString formatDot(const QString& picture, const QString& text)
{
    if (text.trimmed().isEmpty())
        return {};
    // Any exception from formatting is caught, so a value that is not a number is returned
    // unchanged.
    try {
        return termcore::FormatDotFloat(picture, text);
    } catch (const std::exception&) {
        return text;
    }
}

}  // namespace

// ---------------------------------------------------------------- columns

const QStringList& OrderColumnCaptions()
{
    // Captions are indexed by column key, so their order must follow the oc constants; the
    // constructor reads captions[key] for each key below kShownColumns.
    static const QStringList c = {
        QStringLiteral("Номер"),  QStringLiteral("Время"),        QStringLiteral("Инструм."),
        QStringLiteral("Статус"), QStringLiteral("Вид"),          QStringLiteral("Тип"),
        QStringLiteral("Цена"),   QStringLiteral("Кол-во (лот)"), QStringLiteral("Остаток (лот)"),
        QStringLiteral("Объем"),  QStringLiteral("Счет"),         QStringLiteral("НКД"),
        QStringLiteral("Доходность"), QStringLiteral("Группа")};
    return c;
}

int OrderColumnSortStyle(int key)
{
    // Price, quantity, remaining, volume, accrued interest and yield sort as financial values, the
    // group sorts as a number, and every other column sorts as text.
    switch (key) {
    case ocPrice:
    case ocQuantity:
    case ocRemaining:
    case ocVolume:
    case ocAccrued:
    case ocYield:
        return termgrid::ssFinancial;
    case ocGroup:
        return termgrid::ssNumeric;
    default:
        return termgrid::ssText;
    }
}

bool OrderColumnRightAligned(int key)
{
    // The number column sorts as text but is still right-aligned, together with every column whose
    // sort style is not text.
    return key == ocNumber || OrderColumnSortStyle(key) != termgrid::ssText;
}

// ---------------------------------------------------------------- texts

QString FullListParams(const QString& filterText)
{
    // The filter goes out as a space followed by the caller's filter text.
    return termcore::TQuery::List(protocol::list::kOrders).Add(protocol::param::kFilter, QStringLiteral(" ") + filterText).Params();
}

QString PartialListParams(const QString& filterText, const QStringList& keys)
{
    // Returns an empty string when no numeric key remains, and RefreshOrders then sends nothing.
    // For example, keys {"12", " 12", "x", "7"} give "12,7", which is used both in the ORDER_NUM
    // filter and as the keys parameter that ApplyAnswer later reads back.
    const QStringList k = numericKeys(keys);
    if (k.isEmpty())
        return {};
    const QString joined = k.join(QLatin1Char(','));
    return termcore::TQuery::List(protocol::list::kOrders)
        .Add(protocol::param::kFilter, QStringLiteral(" ") + filterText + QStringLiteral(" AND ORDER_NUM in (") + joined
                                         + QStringLiteral(") "))
        .Add(protocol::param::kKeys, joined)
        .Add(protocol::param::kBackParam, protocol::value::kYes)
        .Params();
}

QString CancelOrderParams(const QString& orderNo)
{
    // The order number is sent as the first positional parameter.
    return termcore::TQuery::Command(protocol::command::kCancelOrder).Add(protocol::param::Nth(0), orderNo).Params();
}

QString CancelAllParams() { return termcore::TQuery::Command(protocol::command::kCancelAllOrders).Params(); }

QString CancelGroupParams(const QString& groupNo)
{
    return termcore::TQuery::Command(protocol::command::kCancelGroup).Add(protocol::param::Nth(0), groupNo).Params();
}

QString CancelConditionParams(const QString& orderId)
{
    return termcore::TQuery::Command(protocol::command::kCancelConditional).Add(protocol::param::Nth(0), orderId).Params();
}

QString ConditionListParams(const QStringList& accounts, const QStringList& securities, int status,
                            const QString& side)
{
    return termcore::TQuery::List(protocol::list::kConditionalOrders)
        .Add(protocol::param::kFilter, QString())
        .Add(protocol::param::kFilterAccounts, accounts.join(QLatin1Char(',')))
        .Add(protocol::param::kFilterSecurities, securities.join(QLatin1Char(',')))
        .Add(protocol::param::kFilterOrderStatus, status)
        .Add(protocol::param::kFilterSide, side)
        .Params();
}

QChar ExportStatusLetter(int statusCode)
{
    namespace os = protocol::order_status;
    constexpr int kLastWithdrawn = 25;  // the codes the export's format counts as withdrawn end here
    // The tests run in this order: active gives O, filled gives M, codes from kRejected through
    // kLastWithdrawn give W, and every other code gives U.
    if (os::IsActive(statusCode))
        return u'O';
    if (statusCode == os::kFilled)
        return u'M';
    if (statusCode >= os::kRejected && statusCode <= kLastWithdrawn)
        return u'W';
    return u'U';
}

QColor ConditionStatusColor(int status)
{
    namespace cs = protocol::conditional_status;
    switch (status) {
    case cs::kWaiting:
        return QColor(Qt::green);      // lime
    case cs::kFired:
        return QColor(Qt::yellow);
    case cs::kCancelled:
    case cs::kExpired:
        return QColor(0xC0, 0xC0, 0xC0);  // silver
    default:
        return {};
    }
}

// ---------------------------------------------------------------- the list

TOrderListCore::TOrderListCore(TColumnGridModel& model, TOrderCommandServices services)
    : model_(model), s_(std::move(services))
{
    // Columns are added only to a model that has none, so a model that already has columns keeps
    // them unchanged.
    if (model_.columnCount() == 0) {
        const QStringList& captions = OrderColumnCaptions();
        for (int key = 0; key < kShownColumns; ++key) {
            TGridColumn c;
            c.Id = key;
            c.Caption = captions[key];
            c.SortStyle = OrderColumnSortStyle(key);
            // Security, account and type are 110 wide; quantity, remaining, price and volume are
            // 95; every other shown column is 75.
            c.Width = key == ocSecurity || key == ocAccount || key == ocType ? 110
                      : key == ocQuantity || key == ocRemaining || key == ocPrice || key == ocVolume ? 95
                                                                                                    : 75;
            model_.AddColumn(c);
        }
        // Hidden key columns for ocTypeCode through ocSecurityId store their Id as ~key, which is
        // -(key+1). That value is negative, so it cannot equal the Id of a shown column; column()
        // and rowBytes undo the complement.
        for (int key = ocTypeCode; key <= ocSecurityId; ++key) {
            TGridColumn c;
            c.Id = ~key;
            c.Hidden = true;
            c.Key = true;
            model_.AddColumn(c);
        }
    }
    model_.SetRowCount(1);  // an empty list keeps one empty row
}

int TOrderListCore::column(int key) const
{
    const auto& cols = model_.Columns();
    // Keys from ocTypeCode upward are looked up among the key columns under ~key. The result is -1
    // when the model has no such column.
    const bool keyColumn = key >= ocTypeCode;
    const int id = keyColumn ? ~key : key;
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i].Id == id && cols[i].Key == keyColumn)
            return int(i);
    return -1;
}

int TOrderListCore::RowCount() const { return model_.rowCount(); }

QString TOrderListCore::Cell(int key, int row) const { return model_.Cell(column(key), row); }

std::int32_t TOrderListCore::IntCell(int key, int row) const { return termcore::IntDef(Cell(key, row).trimmed(), 0); }

int TOrderListCore::FindOrder(const QString& number) const
{
    const int c = column(ocNumber);
    // The search runs from the bottom, so if a number appears twice the lower row is found.
    for (int r = RowCount() - 1; r >= 0; --r)
        if (model_.Cell(c, r) == number)
            return r;
    return -1;
}

TOrderRow TOrderListCore::Row(int row) const
{
    TOrderRow r;
    // An out-of-range row gives a default TOrderRow with an empty Number, which the callers treat
    // as no order.
    if (row < 0 || row >= RowCount())
        return r;
    r.Number = Cell(ocNumber, row);
    r.Time = Cell(ocTime, row);
    r.Security = Cell(ocSecurity, row);
    r.Side = Cell(ocSide, row);
    r.Price = Cell(ocPrice, row);
    r.Quantity = Cell(ocQuantity, row);
    r.Remaining = Cell(ocRemaining, row);
    r.Group = Cell(ocGroup, row);
    bool ok = false;
    // StatusIsNumber records whether the status text parsed; when it did not, Status is 0 from
    // toInt.
    r.Status = Cell(ocStatus, row).trimmed().toInt(&ok);
    r.StatusIsNumber = ok;
    r.TypeCode = IntCell(ocTypeCode, row);
    r.AccountId = IntCell(ocAccountId, row);
    r.SecurityId = IntCell(ocSecurityId, row);
    return r;
}

void TOrderListCore::log(const QString& text, int level) const
{
    if (s_.Log)
        s_.Log(text, level);
}

void TOrderListCore::ReloadOrders()
{
    if (s_.SendList)
        s_.SendList(termcore::TQuery::kList, FullListParams(FilterText));
}

void TOrderListCore::RefreshOrders(const QStringList& keys)
{
    // When there are kFullReloadFrom keys or more, a full reload is sent instead of a partial one.
    if (keys.size() >= kFullReloadFrom) {
        ReloadOrders();
        return;
    }
    const QString params = PartialListParams(FilterText, keys);
    if (!params.isEmpty() && s_.SendList)
        s_.SendList(termcore::TQuery::kList, params);
}

std::vector<int> TOrderListCore::findOrders(const QStringList& numbers) const
{
    // One pass over the rows' stored numbers, from the bottom as FindOrder looks.
    std::vector<QByteArray> wanted;
    for (const QString& n : numbers)
        wanted.push_back(n.toUtf8());
    // rows[k] stays -1 for a number that is not found. left counts the numbers still unfound, so
    // the scan stops as soon as all are found.
    std::vector<int> rows(wanted.size(), -1);
    std::size_t left = wanted.size();
    const int c = column(ocNumber);
    for (int r = RowCount() - 1; r >= 0 && left > 0; --r) {
        // The cell's raw bytes are compared with the UTF-8 form of each wanted number, so no
        // QString is built per row.
        const QByteArrayView number = model_.RawCell(c, r);
        if (number.isEmpty())
            continue;
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            // Numbers of one length mostly differ in their last digit: looked at first.
            const QByteArray& w = wanted[k];
            // The rows[k] < 0 test skips a number that is already found, so a higher row with the
            // same number is not taken. break lets one row match at most one number.
            if (rows[k] < 0 && w.size() == number.size() && w.back() == number.back()
                && std::memcmp(w.constData(), number.data(), std::size_t(w.size())) == 0) {
                rows[k] = r;
                --left;
                break;
            }
        }
    }
    return rows;
}

QStringList TOrderListCore::rowValues(const session::TAnswerRows& a, int i) const
{
    QStringList v;
    // The list is sized kAnswerColumns and indexed by column key. Answer column i is read into
    // grid key i.
    for (int key = 0; key < kAnswerColumns; ++key)
        v << QString();
    for (int key : {ocNumber, ocTime, ocSecurity, ocSide, ocType, ocAccount})
        v[key] = a.Value(i, key);
    for (int key : {ocVolume, ocAccrued, ocYield})
        v[key] = formatDot(QStringLiteral(",##0.00"), a.Value(i, key));
    for (int key : {ocQuantity, ocRemaining, ocGroup, ocStatus})
        v[key] = a.Value(i, key);
    for (int key : {ocTypeCode, ocAccountId, ocSecurityId})
        v[key] = QString::number(termcore::IntDef(a.Value(i, key).trimmed(), 0));
    // The price last, shown with the decimals of the security just read.
    const QString price = a.Value(i, ocPrice);
    v[ocPrice] = price;
    if (!price.trimmed().isEmpty()) {
        try {
            // FormatPrice needs the security id already parsed into v[ocSecurityId], so the price
            // is handled last. Without that callback the picture ",0.0000" is used; a thrown
            // exception leaves the raw price.
            v[ocPrice] = s_.FormatPrice ? s_.FormatPrice(termcore::IntDef(v[ocSecurityId], 0), price)
                                        : formatDot(QStringLiteral(",0.0000"), price);
        } catch (const std::exception&) {
            // not a number: shown as it came
        }
    }
    return v;
}

QByteArray TOrderListCore::rowBytes(const QStringList& values) const
{
    QByteArray out;
    // One field is written per grid column, in the model's column order, and each field ends with
    // a NUL. A column whose key lies outside values gets an empty field.
    for (int c = 0; c < model_.columnCount(); ++c) {
        const TGridColumn& col = model_.Column(c);
        const int key = col.Key ? ~col.Id : col.Id;
        if (key >= 0 && key < values.size())
            out.append(values[key].toUtf8());  // answer values hold no NUL
        out.append('\0');
    }
    return out;
}

void TOrderListCore::ApplyAnswer(const session::TAnswerRows& a)
{
    try {
        // A non-empty keys parameter marks the answer to a PartialListParams request.
        const QString param9 = a.Param(QString::fromLatin1(protocol::param::kKeys));
        const int n = a.Rows();
        if (!param9.isEmpty()) {
            // Some orders were re-read. An order that came back is written over its row, the
            // rows of those that did not come back go, and new orders are added at the end; the
            // other rows are not touched, so the view keeps its place and marks.
            const QStringList keys = numericKeys(param9.split(QLatin1Char(',')));
            std::vector<int> rows = findOrders(keys);
            QByteArray added;
            std::vector<TColumnGridModel::Span> addedSpans;
            for (int i = 0; i < n; ++i) {
                const QStringList values = rowValues(a, i);
                const QByteArray bytes = rowBytes(values);
                // When indexOf returns -1, k becomes the largest size_t value, so the k <
                // rows.size() test sends numbers that were not asked for to the added rows.
                const auto k = std::size_t(keys.indexOf(values[ocNumber].trimmed()));
                if (k < rows.size() && rows[k] >= 0) {
                    model_.ReplaceRow(rows[k], bytes);
                    rows[k] = -1;  // written; a second row of the same number is added
                    continue;
                }
                // Each span records the offset and length of one new row inside added.
                addedSpans.push_back({added.size(), bytes.size()});
                added.append(bytes);
            }
            std::vector<int> gone;
            // Rows still set here belong to requested orders that did not come back in the answer,
            // and those rows are removed.
            for (int r : rows)
                if (r >= 0)
                    gone.push_back(r);
            model_.RemoveRows(std::move(gone));
            if (RowCount() == 1 && Cell(ocNumber, 0).isEmpty() && !addedSpans.empty()) {
                // The empty row of an empty list takes the first new order.
                const TColumnGridModel::Span first = addedSpans.front();
                model_.ReplaceRow(0, QByteArrayView(added).sliced(first.at, first.length));
                addedSpans.erase(addedSpans.begin());
            }
            model_.AppendRows(added, addedSpans);
            if (RowCount() == 0)
                model_.AppendRow({});  // an empty list keeps one empty row
            // Resort runs only when the answer carried rows.
            if (n > 0 && Resort)
                Resort();
            return;
        }
        // The whole list: every row built first, then handed over at once.
        QByteArray data;
        // spans holds at least one entry, so an empty answer still passes one span to SetRows.
        std::vector<TColumnGridModel::Span> spans(std::size_t(std::max(1, n)));
        for (int i = 0; i < n; ++i) {
            const qsizetype at = data.size();
            data.append(rowBytes(rowValues(a, i)));
            spans[std::size_t(i)] = {at, data.size() - at};
            if (i == 0)
                data.reserve(qsizetype(double(data.size()) * n * 1.2) + 64);
        }
        model_.SetRows(std::move(data), std::move(spans));
        if (Resort)
            Resort();
    } catch (const std::exception& e) {
        // Any failure while applying the answer is logged at level 1, and the rest of that answer
        // is not applied.
        log(QStringLiteral("EXCEPTION! SesOrdData! ") + exceptionText(e), 1);
    }
}

// ---------------------------------------------------------------- presentation

QString TOrderListCore::DisplayText(int key, int row) const
{
    const QString text = Cell(key, row);
    // The status is translated only for a row with a number and when StatusName is set. A
    // non-numeric code or a throwing StatusName leaves the raw text.
    if (key != ocStatus || Cell(ocNumber, row).isEmpty() || !s_.StatusName)
        return text;
    bool ok = false;
    const int code = text.trimmed().toInt(&ok);
    if (!ok)
        return text;
    try {
        return s_.StatusName(code);
    } catch (const std::exception&) {
        return text;
    }
}

QColor TOrderListCore::Foreground(int row) const
{
    // Only buy orders get a colour (navy); empty rows and other sides use the default.
    if (Cell(ocNumber, row).isEmpty() || Cell(ocSide, row) != QLatin1String(protocol::side::kBuy))
        return {};
    return QColor(0, 0, 0x80);  // navy
}

QColor TOrderListCore::Background(int key, int row) const
{
    if (key != ocStatus || Cell(ocNumber, row).isEmpty())
        return {};
    bool ok = false;
    const int status = Cell(ocStatus, row).trimmed().toInt(&ok);
    if (!ok)
        return {};
    namespace os = protocol::order_status;
    // kFirstFinished is tested first, so any code at or above it is shown silver even if it equals
    // kPartlyFilled or kFilled.
    if (status >= os::kFirstFinished)
        return QColor(0xC0, 0xC0, 0xC0);  // silver
    if (status == os::kPartlyFilled)
        return QColor(Qt::yellow);
    if (status == os::kFilled)
        return QColor(Qt::green);  // lime
    return {};
}

// ---------------------------------------------------------------- commands

bool TOrderListCore::ask(const QString& text, const std::function<bool()>& confirm) const
{
    // An unset confirm, or one that returns true, means the question is asked. A confirm that
    // returns false skips the question and counts as yes. Without Questions the answer is no.
    const bool asking = !confirm || confirm();
    if (!asking)
        return true;
    if (!s_.Questions)
        return false;
    return s_.Questions->Ask(text, termcore::TMsgType::Confirmation, termcore::mbYes | termcore::mbNo, 0) == termcore::mrYes;
}

bool TOrderListCore::editable(const TOrderRow& r) const
{
    // The row must have a number and a numeric status below kFirstFinished, and its remaining must
    // parse above 0. A remaining of "0" or blank therefore blocks editing and cancelling.
    return !r.Number.isEmpty() && r.StatusIsNumber && r.Status < protocol::order_status::kFirstFinished
           && termcore::TolerantFloat(r.Remaining, 0) > 0;
}

bool TOrderListCore::GroupCommandsEnabled(int row) const
{
    // Group commands need trading rights, a row in range and a non-blank group.
    return CanTrade() && row >= 0 && row < RowCount() && !Cell(ocGroup, row).trimmed().isEmpty();
}

void TOrderListCore::NewOrder()
{
    // A new order opens with price "0", quantity "1" and zero ids.
    if (CanTrade() && s_.OpenOrder)
        s_.OpenOrder(QStringLiteral("0"), QStringLiteral("1"), 0, 0, 0, 0, 1);
}

void TOrderListCore::OrderByTemplate(int row)
{
    if (!CanTrade())
        return;
    const TOrderRow r = Row(row);
    // A row with an order copies its price, quantity, ids and side; an empty row opens the entry
    // for no security.
    if (!r.Number.isEmpty()) {
        if (s_.OpenOrder)
            s_.OpenOrder(r.Price, r.Quantity, r.SecurityId, r.AccountId, r.TypeCode, 0, r.Side == QLatin1String(protocol::side::kBuy) ? 3 : 4);
    } else if (s_.OpenForSecurity) {
        s_.OpenForSecurity(QString(), QString(), 0, 0);
    }
}

void TOrderListCore::EditOrder(int row)
{
    if (!CanTrade())
        return;
    const TOrderRow r = Row(row);
    if (!editable(r))
        return;
    const QString text = QStringLiteral("Редактировать заявку № %1, бумага %2\r\nостаток %3 лот, по цене %4 ?")
                             .arg(r.Number, r.Security, r.Remaining, r.Price);
    if (!ask(text, s_.ConfirmEditOrder))
        return;
    // The order-entry side sends the cancel (ExecIFD 1020) itself and follows what becomes of
    // it, so that closing the dialog without a new order tells the truth about the old one.
    if (s_.EditOrder)
        s_.EditOrder(termcore::IntDef(r.Number, 0), r.Price, r.Remaining, r.SecurityId, r.AccountId, r.TypeCode,
                     r.Side == QLatin1String(protocol::side::kBuy) ? 3 : 4);
}

void TOrderListCore::CancelOrder(int row)
{
    if (!CanTrade())
        return;
    const TOrderRow r = Row(row);
    if (!editable(r))
        return;
    const QString text = QStringLiteral("Снять заявку № %1, бумага %2\r\nостаток %3 лот, по цене %4 ?")
                             .arg(r.Number, r.Security, r.Remaining, r.Price);
    // The cancel is sent only after a yes and only if SendCommand is set.
    if (ask(text, s_.ConfirmDelOrder) && s_.SendCommand)
        s_.SendCommand(CancelOrderParams(r.Number));
}

void TOrderListCore::CancelAll()
{
    if (!CanTrade())
        return;
    // No confirm callback is passed, so this question is always asked.
    if (ask(QStringLiteral("Снять ВСЕ МОИ заявки?"), {}) && s_.SendCommand)
        s_.SendCommand(CancelAllParams());
}

void TOrderListCore::GroupOrder(int row, bool sell)
{
    if (!CanTrade() || !s_.GroupOrder)
        return;
    const TOrderRow r = Row(row);
    // The security is the row's own (its Id), never one that merely has the same name.
    if (!r.Number.isEmpty())
        s_.GroupOrder(r.SecurityId, r.Price, sell);
    else
        s_.GroupOrder(0, QString(), sell);
}

void TOrderListCore::EditGroup(int row)
{
    if (!GroupCommandsEnabled(row))
        return;
    const TOrderRow r = Row(row);
    const QString g = r.Group.trimmed();
    if (!ask(QStringLiteral("Редактировать группу зявок под номером № %1 ?").arg(g), s_.ConfirmEditGroupOrder))
        return;
    // The group cancel is sent before the group editor opens, and each step runs only if its own
    // callback is set.
    if (s_.SendCommand)
        s_.SendCommand(CancelGroupParams(g));
    if (s_.EditGroup)
        s_.EditGroup(termcore::IntDef(g, 0), r.Side, r.Price);
}

void TOrderListCore::CancelGroup(int row)
{
    if (!GroupCommandsEnabled(row))
        return;
    // The trimmed group number from the cell is both shown in the question and sent as the
    // command's parameter.
    const QString g = Cell(ocGroup, row).trimmed();
    if (ask(QStringLiteral("Снять группу зявок под номером № %1 ?").arg(g), s_.ConfirmDelGroupOrder) && s_.SendCommand)
        s_.SendCommand(CancelGroupParams(g));
}

std::optional<QString> TOrderListCore::CommandRefusal(const session::TAnswerRows& a)
{
    // An answer with no rows counts as accepted. Otherwise the first row's verdict, after
    // trimming, is compared with kOk, and any other verdict returns that row's message column.
    if (a.Rows() == 0)
        return std::nullopt;
    if (a.Value(0, protocol::verdict::kColumn).trimmed() == QLatin1String(protocol::verdict::kOk))
        return std::nullopt;
    return a.Value(0, protocol::verdict::kMessageColumn);
}

// ---------------------------------------------------------------- export

QStringList TOrderListCore::SpecialExportLines(const std::function<QString(std::int32_t)>& codeOf) const
{
    QStringList lines;
    // TolerantFloat turns a blank or non-numeric cell into 0.
    auto number = [](const QString& cell) { return termcore::TolerantFloat(cell.trimmed(), 0); };
    const auto field = termcore::ExchangeExportField;
    for (int row = 0; row < RowCount(); ++row) {
        const TOrderRow r = Row(row);
        if (r.Number.isEmpty())
            continue;  // the empty row of an empty list
        // Without codeOf the code field is left empty.
        const QString code = codeOf ? codeOf(r.SecurityId) : QString();
        // Text fields pass through ExchangeExportField. A non-numeric status is exported with the
        // letter for code 0. The price has 4 decimals, quantity and remaining are whole numbers,
        // and volume and yield have 2 decimals.
        lines << termcore::FormatText(
            QStringLiteral("%s;%s;%s;;%s;%s;%s;L;%s;%.4f;;%.0f;;%.0f;%.2f;%.2f;;;;;"),
            {field(r.Number), field(r.Time), field(r.Security), field(code), field(r.Side), field(Cell(ocAccount, row)),
             QString(ExportStatusLetter(r.StatusIsNumber ? r.Status : 0)), number(r.Price), number(r.Quantity),
             number(r.Remaining), number(Cell(ocVolume, row)), number(Cell(ocYield, row))});
    }
    return lines;
}

bool TOrderListCore::WriteSpecialExport(const QString& fileName, const std::function<QString(std::int32_t)>& codeOf,
                                        QString* error) const
{
    // The file gets the same lines SpecialExportLines builds; error is passed to
    // WriteExchangeExport unchanged.
    return termcore::WriteExchangeExport(fileName, SpecialExportLines(codeOf), error);
}

}  // namespace termorders
