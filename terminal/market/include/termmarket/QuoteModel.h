#pragma once
// TQuoteTable: the rows of the quotes table "Таблица котировок" without widgets. One row per
// security the user put in (at most 100), each refreshed by the answers of its own
// subscription (SpisokIFD 1205): the figures formatted, rises and falls of the watched
// figures marked, and the change against yesterday's last price computed. The window shows
// the rows in its grid and draws the marks; tests and the benchmark drive the table alone.

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace termmarket {

// The columns by id (the grid's column id; the user may move and hide them).
enum TQuoteColumn : int {
    qcNumber = 0,
    qcName = 1,
    qcBid = 2,
    qcOffer = 3,
    qcLow = 4,
    qcHigh = 5,
    qcLast = 6,
    qcLastVolume = 7,
    qcBidTotal = 8,
    qcOfferTotal = 9,
    qcVolume = 10,
    qcTurnover = 11,
    qcDeals = 12,
    qcAverage = 13,
    qcOpen = 14,
    qcClose = 15,
    qcYesterdayLast = 16,
    qcYesterdayAverage = 17,
    qcChange = 18,
    qcChangePercent = 19,
};
inline constexpr int kQuoteColumns = 20;
inline constexpr int kQuoteMaxRows = 100;

// The header texts in id order, and the hint of a header (empty for ids 0 and 1).
const QStringList& QuoteHeaders();
QString QuoteHeaderHint(int id);
// Whether a column shows a rise or fall mark with an arrow (bid, offer, last, average), and
// whether its colour follows a mark at all (those and the two change columns).
bool QuoteArrowColumn(int id);
bool QuoteMarkedColumn(int id);

// The fields of an answer: the number, then the 16 figures.
inline constexpr int kQuoteFields = 17;

struct TQuoteRow {
    std::int32_t SecurityId = 0;  // 0: the empty row
    std::array<QString, kQuoteColumns> Cells;
    std::array<int, kQuoteColumns> Marks{};  // -1 fell, 0 unchanged, +1 rose
    QString PriceFormat;                      // ",0." and the zeros, from the first answer
    int PriceDecimals = 0;                    // the zeros of PriceFormat
    // Each figure as its last answer gave it: a field that comes again unchanged is not read
    // or formatted again.
    std::array<QString, kQuoteFields> Fields;
    // The number each figure column shows (0 when empty): marks and the change are taken from
    // these.
    std::array<double, kQuoteColumns> Values{};
    bool ChangeDue = false;  // the last or yesterday's last price moved since the change was taken
    bool Used() const { return SecurityId != 0; }
};

// A figure in the table's fixed pictures: thousands grouped or not, at least one integer
// digit and exactly `decimals` decimals, with the current separators. The same text
// termcore::FormatFloat gives for ",0.0000", ",##0", ",##0.00" or "#0.00" (15 significant digits,
// then half away from zero), without reading the picture on every call.
QString QuoteFigureText(double value, bool grouped, int decimals);

class TQuoteTable {
public:
    // The security's name and decimals from the reference data; an unknown security has an
    // empty name and decimals -1.
    std::function<QString(std::int32_t id)> SecurityName;
    std::function<int(std::int32_t id)> SecurityDecimals;

    TQuoteTable();

    enum class TAdd { Added, Skipped, Full };
    // Puts a security in the last row when it is empty, else in a new row. Skipped when it is
    // already in the table, or when no name is given and the reference data does not know it;
    // Full when all rows are used.
    TAdd Add(std::int32_t id, const QString& name = QString());
    // Takes a row out; the only row is emptied instead, so that one row always stays.
    void Remove(int row);
    void RemoveAll();

    int Rows() const { return int(rows_.size()); }
    int UsedRows() const;
    const TQuoteRow& Row(int row) const { return rows_.at(std::size_t(row)); }
    // The row whose number cell is exactly the text; -1 when none.
    int Find(const QString& number) const;
    int FindId(std::int32_t id) const;
    std::vector<std::int32_t> Securities() const;

    // Refreshes the row of an answer (its DATA row 0, by position): field 0 the number, then
    // bid, offer, low, high, last, last lots, volume, turnover, deals, bid total, offer total,
    // average, yesterday's last and average, open, close. "-1" leaves a cell as it is; a
    // field the answer does not have counts as "-1". Returns the row, or -1 when no row has
    // the number. `changed`, when given, gets one bit per column id whose text or mark changed.
    int Apply(const QStringList& fields, std::uint32_t* changed = nullptr);

    // The saved list: one line per used row, "number=name".
    QString SavedList() const;
    // The numbers of a saved list, in order; lines that are not a number are skipped.
    static std::vector<std::int32_t> ParseSavedList(const QString& text);

    // The price format of a security: ",0." and max(4, decimals) zeros.
    QString PriceFormatOf(std::int32_t id) const;

private:
    std::vector<TQuoteRow> rows_;
};

}  // namespace termmarket
