/*
 * Builds and reads the order archive grid: the column captions, sort styles and alignment, the
 * query strings for the archive list and for an order's or condition's details, and the core that
 * fills and reads a TColumnGridModel. The constructor gives an empty model the shown columns plus
 * one hidden key column for the security Id. ApplyAnswer then fills the model in one of two ways.
 * It can keep the answer's shared bytes and give each column a decoder that runs when a cell is
 * read, or it can copy formatted values into NUL-separated rows. Display text, colours and export
 * lines are worked out from the cells when asked for, and WrapCell breaks detail text to fit a
 * width.
 */
#include "termorders/OrderArchive.h"


#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "termcore/Convert.h"
#include "termcore/ExchangeExport.h"
#include "termcore/Format.h"
#include "termcore/Query.h"
#include "termcore/WindowRecord.h"
#include "termgrid/ColumnGridModel.h"
#include "termorders/OrderList.h"

namespace termorders {

using termgrid::TColumnGridModel;
using termgrid::TGridColumn;

namespace {

// A dot-decimal value with a picture; empty stays empty and a value that is not a number is
// shown as it came.
QString formatDot(const QString& picture, const QString& text)
{
    // Blank or whitespace-only text returns empty without calling the formatter, so a missing
    // value never turns into a formatted zero.
    if (text.trimmed().isEmpty())
        return {};
    // Any std::exception from the formatter falls back to the text as it came.
    try {
        return termcore::FormatDotFloat(picture, text);
    } catch (const std::exception&) {
        return text;
    }
}

// Day() parses this same "dd.MM.yyyy" pattern, so a day written here reads back.
QString dayText(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }

// The cells of the money columns are formatted when looked at.
bool formattedMoney(int key) { return key == acVolume || key == acAccrued || key == acYield; }

QString exceptionText(const std::exception& e)
{
    // A conversion error carries its own text; any other exception gives what() read as UTF-8.
    if (const auto* c = dynamic_cast<const termcore::EConvertError*>(&e))
        return c->text();
    return QString::fromUtf8(e.what());
}

}  // namespace

// ---------------------------------------------------------------- columns and texts

const QStringList& ArchiveColumnCaptions()
{
    // The constructor indexes this list by column key from 0 up to kArchiveShownColumns - 1, so
    // the captions must stay in key order.
    static const QStringList c = {
        QStringLiteral("Дата"),   QStringLiteral("Номер"),  QStringLiteral("Время"), QStringLiteral("Инструм."),
        QStringLiteral("Статус"), QStringLiteral("Вид"),    QStringLiteral("Тип"),   QStringLiteral("Цена"),
        QStringLiteral("Кол-во"), QStringLiteral("Остаток"), QStringLiteral("Объем"), QStringLiteral("Счет"),
        QStringLiteral("НКД"),    QStringLiteral("Доходность")};
    return c;
}

int ArchiveColumnSortStyle(int key)
{
    switch (key) {
    case acPrice:
    case acQuantity:
    case acRemaining:
    case acVolume:
    case acAccrued:
    case acYield:
        return termgrid::ssFinancial;
    default:
        return termgrid::ssText;  // the day sorts as a date (texts that read as days do)
    }
}

// The order number sorts as text but is still right-aligned, as is every column that sorts as
// financial.
bool ArchiveColumnRightAligned(int key) { return key == acNumber || ArchiveColumnSortStyle(key) != termgrid::ssText; }

QString ArchiveParams(const QDate& first, const QDate& last, const QString& filterText)
{
    // The first and last days go as dd.MM.yyyy under the first two positional names, and the
    // filter goes under its own name.
    return termcore::TQuery::List(protocol::list::kOrderArchive)
        .Add(protocol::param::Nth(0), dayText(first))
        .Add(protocol::param::Nth(1), dayText(last))
        .Add(protocol::param::kFilter, filterText)
        .Params();
}

QString OrderInfoParams(const QString& orderNo, const QDate& day)
{
    // The day is the last value and has no NUL after it.
    QString p = termcore::TQuery::List(protocol::list::kOrderDetails).Add(protocol::param::Nth(0), orderNo).Params();
    // The name, '=' and the day are appended by hand after Params() because Add would end the
    // value with a NUL.
    return p + QString::fromLatin1(protocol::param::Nth(1)) + QLatin1Char('=') + dayText(day);
}

QString ConditionInfoParams(const QString& orderId)
{
    return termcore::TQuery::List(protocol::list::kConditionDetails).Add(protocol::param::Nth(0), orderId).Params();
}

bool IsOrderNumber(const QString& text)
{
    // Accepts a trimmed whole number with an optional minus and refuses a leading plus: "-5"
    // passes, "+5" and "12a" fail, and empty text fails because toLongLong reports not ok.
    bool ok = false;
    text.trimmed().toLongLong(&ok);
    return ok && !text.trimmed().startsWith(QLatin1Char('+'));
}

// ---------------------------------------------------------------- the archive

TOrderArchiveCore::TOrderArchiveCore(TColumnGridModel& model, TArchiveServices services)
    : model_(model), s_(std::move(services))
{
    // A model that already has columns keeps them as they are, and only the row count is reset.
    if (model_.columnCount() == 0) {
        const QStringList& captions = ArchiveColumnCaptions();
        for (int key = 0; key < kArchiveShownColumns; ++key) {
            TGridColumn c;
            c.Id = key;
            c.Caption = captions[key];
            c.SortStyle = ArchiveColumnSortStyle(key);
            // Security, account and type are 110 wide, the date is 80 and every other shown column
            // is 75.
            c.Width = key == acSecurity || key == acAccount || key == acType ? 110 : key == acDate ? 80 : 75;
            model_.AddColumn(c);
        }
        TGridColumn id;
        // The key column stores the complement of its key and sets Key; column(), ApplyAnswer and
        // fillFromValues all undo the complement by checking that flag.
        id.Id = ~int(acSecurityId);
        id.Hidden = true;
        id.Key = true;
        model_.AddColumn(id);
    }
    // One empty row from the start, the same state an empty answer leaves.
    model_.SetRowCount(1);
}

int TOrderArchiveCore::column(int key) const
{
    const auto& cols = model_.Columns();
    const bool keyColumn = key == acSecurityId;
    // Only acSecurityId is looked up among key columns, so a shown column can never answer for it;
    // an unknown key gives -1.
    const int id = keyColumn ? ~key : key;
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i].Id == id && cols[i].Key == keyColumn)
            return int(i);
    return -1;
}

int TOrderArchiveCore::RowCount() const { return model_.rowCount(); }
QString TOrderArchiveCore::Cell(int key, int row) const { return model_.Cell(column(key), row); }
// A blank or non-numeric Id cell gives 0.
std::int32_t TOrderArchiveCore::SecurityId(int row) const { return termcore::IntDef(Cell(acSecurityId, row).trimmed(), 0); }
QDate TOrderArchiveCore::Day(int row) const
{
    // A cell not in this exact pattern gives an invalid QDate.
    return QDate::fromString(Cell(acDate, row).trimmed(), QStringLiteral("dd.MM.yyyy"));
}

void TOrderArchiveCore::ApplyAnswer(const session::TAnswerRows& answer)
{
    try {
        QByteArray bytes;
        std::vector<session::TAnswerRows::TSpan> rows;
        // Without rows, or when SharedRows cannot hand over the bytes, the values are copied row
        // by row instead.
        if (answer.Rows() > 0 && answer.SharedRows(bytes, rows)) {
            // Kept as the answer brought it: each column reads its answer column when looked at.
            std::vector<TColumnGridModel::Span> spans(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                spans[i] = {rows[i].At, rows[i].Length};
            // One source per model column. Position is the answer column to read, which is the
            // column's key with the complement undone.
            std::vector<TColumnGridModel::CellSource> sources(std::size_t(model_.columnCount()));
            for (int c = 0; c < model_.columnCount(); ++c) {
                const TGridColumn& col = model_.Column(c);
                const int key = col.Key ? ~col.Id : col.Id;
                auto& src = sources[std::size_t(c)];
                src.Position = key;
                if (formattedMoney(key))
                    src.Decode = [](QByteArrayView v) { return formatDot(QStringLiteral(",##0.00"), QString::fromUtf8(v)); };
                else if (key == acPrice)
                    src.Decode = [](QByteArrayView v) { return formatDot(QStringLiteral(",0.0000"), QString::fromUtf8(v)); };
                // Financial columns also get a numeric value for sorting, and text that does not
                // parse counts as 0.
                if (ArchiveColumnSortStyle(key) == termgrid::ssFinancial)
                    src.Number = [](QByteArrayView v) { return termcore::TolerantFloat(QString::fromUtf8(v), 0); };
            }
            model_.SetAnswerRows(std::move(bytes), std::move(spans), std::move(sources));
        } else {
            fillFromValues(answer);
        }
    } catch (const std::exception& e) {
        if (s_.Log)
            s_.Log(QStringLiteral("Ошибка чтения архива заявок. msg=") + exceptionText(e), 0);
    }
    // Neither fill path is certain to leave a row, so this keeps the single blank row in place.
    if (RowCount() == 0)
        model_.SetRowCount(1);  // an empty archive keeps one empty row
    // Resort runs after every answer, including one that failed.
    if (Resort)
        Resort();
}

void TOrderArchiveCore::fillFromValues(const session::TAnswerRows& a)
{
    // The model is reset to one blank row first, so an answer with no rows leaves only that row.
    model_.SetRowCount(1);
    for (int c = 0; c < model_.columnCount(); ++c)
        model_.SetCell(c, 0, QString());
    QByteArray data;
    std::vector<TColumnGridModel::Span> spans;
    // SetRows is only called when at least one row was built.
    auto flush = [&] {
        if (!spans.empty())
            model_.SetRows(data, spans);
    };
    for (int i = 0; i < a.Rows(); ++i) {
        const qsizetype at = data.size();
        for (int c = 0; c < model_.columnCount(); ++c) {
            const TGridColumn& col = model_.Column(c);
            const int key = col.Key ? ~col.Id : col.Id;
            QString v = a.Value(i, key);
            if (formattedMoney(key))
                v = formatDot(QStringLiteral(",##0.00"), v);
            else if (key == acSecurityId)
                v = QString::number(termcore::IntDef(v.trimmed(), 0));
            else if (key == acPrice)
                v = formatDot(QStringLiteral(",0.0000"), v);
            // Each cell is stored in column order and ended by a NUL, and the span records where
            // the row starts and how long it is. For example, cells "a" and "bc" add "a\0bc\0"
            // with span {0, 5}.
            data.append(v.toUtf8());
            data.append('\0');
        }
        spans.push_back({at, data.size() - at});
    }
    flush();
}

QString TOrderArchiveCore::DisplayText(int key, int row) const
{
    const QString text = Cell(key, row);
    // Rows that HasOrder rejects show the raw cell without status or price formatting.
    if (!HasOrder(row))
        return text;
    if (key == acStatus && s_.StatusName) {
        bool ok = false;
        // A numeric status becomes its name through StatusName; text that is not a number, or a
        // lookup that throws, shows the raw cell.
        const int code = text.trimmed().toInt(&ok);
        if (!ok)
            return text;
        try {
            return s_.StatusName(code);
        } catch (const std::exception&) {
            return text;
        }
    }
    // FormatPrice gets the raw answer bytes when the model holds shared rows. Otherwise the cell
    // already holds ",0.0000" text, so it is parsed back to a number and printed with 15
    // significant digits.
    if (key == acPrice && s_.FormatPrice && !text.isEmpty()) {
        const QByteArrayView raw = model_.RawCell(column(acPrice), row);
        try {
            return s_.FormatPrice(SecurityId(row), model_.HoldsAnswerRows() ? QString::fromUtf8(raw)
                                                                            : QString::number(termcore::TolerantFloat(text, 0), 'g', 15));
        } catch (const std::exception&) {
            return text;
        }
    }
    return text;
}

QColor TOrderArchiveCore::Foreground(int row) const
{
    // Buy rows are drawn in navy; every other row gets an invalid QColor, which sets no colour.
    if (!HasOrder(row) || Cell(acSide, row) != QLatin1String(protocol::side::kBuy))
        return {};
    return QColor(0, 0, 0x80);  // navy
}

QColor TOrderArchiveCore::Background(int key, int row) const
{
    if (key != acStatus || !HasOrder(row))
        return {};
    bool ok = false;
    const int status = Cell(acStatus, row).trimmed().toInt(&ok);
    if (!ok)
        return {};
    namespace os = protocol::order_status;
    // This test comes first, so a status at or above kFirstFinished is silver even if it equals
    // one of the two codes below.
    if (status >= os::kFirstFinished)
        return QColor(0xC0, 0xC0, 0xC0);  // silver
    if (status == os::kPartlyFilled)
        return QColor(Qt::yellow);
    if (status == os::kFilled)
        return QColor(Qt::green);  // lime
    return {};
}

QStringList TOrderArchiveCore::SpecialExportLines(const std::function<QString(std::int32_t)>& codeOf) const
{
    QStringList lines;
    // Cells that do not parse export as 0.
    auto number = [](const QString& cell) { return termcore::TolerantFloat(cell.trimmed(), 0); };
    const auto field = termcore::ExchangeExportField;
    for (int row = 0; row < RowCount(); ++row) {
        if (!HasOrder(row))
            continue;
        bool ok = false;
        const int status = Cell(acStatus, row).trimmed().toInt(&ok);
        // The security's code by the Id the row holds: names are not unique.
        const QString code = codeOf ? codeOf(SecurityId(row)) : QString();
        // Per order row: number, time, security, code, side and account as text fields, the status
        // letter (that of 0 when the status is not numeric), the fixed letter L, then the price
        // with 4 decimals, quantity and remaining with none, and volume and yield with 2.
        lines << termcore::FormatText(
            QStringLiteral("%s;%s;%s;;%s;%s;%s;L;%s;%.4f;;%.0f;;%.0f;%.2f;%.2f;;;;;"),
            {field(Cell(acNumber, row)), field(Cell(acTime, row)), field(Cell(acSecurity, row)), field(code),
             field(Cell(acSide, row)), field(Cell(acAccount, row)), QString(ExportStatusLetter(ok ? status : 0)), number(Cell(acPrice, row)),
             number(Cell(acQuantity, row)), number(Cell(acRemaining, row)), number(Cell(acVolume, row)),
             number(Cell(acYield, row))});
    }
    return lines;
}

bool TOrderArchiveCore::WriteSpecialExport(const QString& fileName, const std::function<QString(std::int32_t)>& codeOf,
                                           QString* error) const
{
    // Any write error goes back through error, and the return value says whether the write
    // succeeded.
    return termcore::WriteExchangeExport(fileName, SpecialExportLines(codeOf), error);
}

// ---------------------------------------------------------------- details layout

QString WrapCell(const QString& text, int width, int margin, const std::function<int(const QString&)>& measure)
{
    QString t = text;
    // Carriage returns are dropped, so CRLF and LF break lines the same way.
    t.remove(QLatin1Char('\r'));
    // Text narrower than the width less a margin on each side is returned whole.
    if (measure(t) < width - 2 * margin)
        return t;
    QString out, line;
    for (const QChar ch : t) {
        if (ch == QLatin1Char('\n')) {
            out += line + QLatin1Char('\n');
            line.clear();
            continue;
        }
        // A break comes before the character that would bring the line plus one margin to the
        // width or beyond. With width 100 and margin 5, the break comes once measure(line + ch)
        // reaches 95. A line is never left empty, so a single over-wide character still stands on
        // a line of its own.
        if (!line.isEmpty() && measure(line + ch) + margin >= width) {
            out += line + QLatin1Char('\n');
            line.clear();
        }
        line += ch;
    }
    return out + line;
}

}  // namespace termorders
