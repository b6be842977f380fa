#pragma once
// The order book without widgets: the two ladders of price levels, how an answer of the
// book subscription (SQLst) changes them, the statistics panel (SQLsrez), the layouts and
// their column widths, the sum-and-average hint and the window's settings text. The window
// (TFormStakan) only shows what these classes hold.
//
// An answer is read completely before anything changes: a value that does not read as a
// number anywhere in it leaves the book exactly as it was, and the caller logs the error.

#include <QColor>
#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "session/AnswerRows.h"

namespace termmarket {

// ---------------------------------------------------------------- numbers

// A value rounded to four decimal places as a whole number of ten-thousandths, ties to even:
// how the book compares prices (own orders, rises and falls).
std::int64_t Ten4(double value);

// A server number ("." as the decimal point); false when the text is not one.
bool ReadServerNumber(const QString& text, double& out);

// ---------------------------------------------------------------- levels

enum TBookSide : std::uint8_t { bsSell = 0, bsBuy = 1 };

// One price level (a row of a ladder).
struct TObjQuoteRow {
    QString Key;
    std::uint8_t Side = bsBuy;  // 1 buy, 0 sell
    double Price = 0;
    double Quantity = 0;
    QString PriceText;
    QString QuantityText;
    QString ExtraText;
};

enum class TBookAnswerKind { Complete, Insert, Update, Delete };

// The number pictures of the book, from the grouping choice and the security's decimals.
struct TBookFormats {
    QString Grouping = QStringLiteral(",");  // "," or empty
    int Decimals = 0;
    QString PriceFormat() const;
    QString QuantityFormat() const { return Grouping + QStringLiteral("0"); }
    QString ExtraFormat() const { return Grouping + QStringLiteral("#0.00"); }
};

// What applying an answer did.
struct TBookApplyResult {
    bool Ok = true;
    QString Error;  // why the answer was refused (with its row)
    TBookAnswerKind Kind = TBookAnswerKind::Complete;
    int Rows = 0;
};

class TStakanBook {
public:
    TStakanBook();
    ~TStakanBook();
    TStakanBook(TStakanBook&&) noexcept = default;
    TStakanBook& operator=(TStakanBook&&) noexcept = default;

    // The pictures used for texts written from now on.
    void SetFormats(const TBookFormats& f);
    const TBookFormats& Formats() const { return formats_; }
    // The security's trading system; in a complete book of trading system 1 an empty key
    // becomes the extra value's text.
    void SetTradingSystem(int tsId) { tsId_ = tsId; }

    // Reads the whole answer, then applies it: a complete book (also an answer without
    // rows), or inserts, updates or deletions by key; then both ladders are sorted (buy
    // descending, sell ascending by price, equal prices keep their order). A value that
    // does not read refuses the whole answer and the book stays as it was.
    TBookApplyResult Apply(const session::TAnswerRows& answer);
    // Empties both ladders and the widest-text counters.
    void Clear();

    int Count(TBookSide side) const { return static_cast<int>(side == bsBuy ? buy_.size() : sell_.size()); }
    // The row-th level from the best (0) of a side.
    const TObjQuoteRow& Level(TBookSide side, int row) const;
    const TObjQuoteRow* FindKey(TBookSide side, const QString& key) const;

    // The widest price, quantity and extra texts seen since the last complete book.
    int WidestPrice() const { return widestPrice_; }
    int WidestQuantity() const { return widestQty_; }
    int WidestExtra() const { return widestExtra_; }

    // The sum-and-average hint for the levels 0..row of a side: the cumulative quantity
    // without decimals and the volume-weighted average price with |decimals| + 2 places
    // ("%.0n  %.<K>n"); empty when the total is 0 or the row does not exist.
    QString HintText(TBookSide side, int row) const;

    // Advances on every applied answer and every Clear (the window repaints on it).
    std::uint64_t Generation() const { return generation_; }

private:
    struct ParsedRow;
    struct Parsed;
    std::optional<QString> parse(const session::TAnswerRows& answer, Parsed& out) const;
    void write(TObjQuoteRow& row, const ParsedRow& p);
    TObjQuoteRow* append(TBookSide side, const QString& key);
    void remove(TBookSide side, TObjQuoteRow* row);
    void finish();

    TBookFormats formats_;
    int tsId_ = 0;
    std::vector<std::unique_ptr<TObjQuoteRow>> buy_;
    std::vector<std::unique_ptr<TObjQuoteRow>> sell_;
    QHash<QString, TObjQuoteRow*> buyKeys_;
    QHash<QString, TObjQuoteRow*> sellKeys_;
    bool duplicateKeys_ = false;  // some key was added twice (then deletions look further)
    int widestPrice_ = 0;
    int widestQty_ = 0;
    int widestExtra_ = 0;
    std::uint64_t generation_ = 0;
};

// ---------------------------------------------------------------- own orders

// The prices (in ten-thousandths) of the active orders of one security.
class TOwnPrices {
public:
    void Clear() { prices_.clear(); }
    void Add(double price) { prices_.insert(Ten4(price)); }
    bool Has(double price) const { return prices_.count(Ten4(price)) != 0; }
    bool Empty() const { return prices_.empty(); }

private:
    std::unordered_set<std::int64_t> prices_;
};

// ---------------------------------------------------------------- statistics

class TStakanStatistics {
public:
    enum Field { Bid, Offer, Low, High, Last, LastVol, DayVol, Bids, Asks, kFields };
    // The answer's column of each field.
    static constexpr std::array<int, kFields> kColumns = {1, 2, 3, 4, 5, 6, 7, 10, 11};

    enum class TMove { Same, Up, Down };

    // Every text "0", nothing rose or fell, the previous values 0.
    void Reset();
    // Applies row 0 of an answer: "-1" keeps a field; an answer without rows changes
    // nothing. A value that does not read refuses the answer (error set, nothing changed).
    bool Apply(const session::TAnswerRows& answer, QString* error = nullptr);

    const QString& Text(Field f) const { return texts_[f]; }
    // Bid and offer boxes: background lime / red / silver; last price: font green / red / black.
    QColor BidColor() const { return boxColor(bidMove_); }
    QColor OfferColor() const { return boxColor(offerMove_); }
    QColor LastFontColor() const;

    // A figure of the panel: ",0.#####" (prices) or ",0" (volumes); with scaling, at least
    // a billion is shown in billions "0.00 bln", at least a million in "0.00 mln".
    static QString FormatFigure(double value, bool volume, bool scaled);

private:
    static QColor boxColor(TMove m);
    std::array<QString, kFields> texts_ = {"0", "0", "0", "0", "0", "0", "0", "0", "0"};
    double prevBid_ = 0, prevOffer_ = 0, prevLast_ = 0;
    TMove bidMove_ = TMove::Same, offerMove_ = TMove::Same, lastMove_ = TMove::Same;
};

// ---------------------------------------------------------------- layouts

enum TStakanLayout {
    slEuropean = 1,
    slEuropeanReverse = 257,
    slCompact = 2,
    slCompactReverse = 258,
    slAmerican = 4,
    slAmericanMirror = 260,
    slBond = 512,
};

struct TLayoutSpec {
    int Code = 1;
    std::vector<int> BuyColumns;   // column ids in display order
    bool BuyUp = true;             // the buy grid grows upward from its bottom edge
    std::vector<int> SellColumns;
    bool SellUp = false;
    bool SellFirst = false;        // the sell grid takes the top (or left) place
    bool SideBySide = false;       // left and right halves instead of top and bottom
    int MinWidth = 150;
};

inline constexpr int kMinHeight = 80;
// The six choices of the settings dialog, in its order, and their names.
const std::vector<int>& LayoutChoices();
const QStringList& LayoutNames();
// A known code (with or without the bond flag), any other code as 1.
int NormalLayout(int code);
// The code for a security: the bond flag added for a bond, removed otherwise.
int LayoutForSecurity(int code, bool bond);
const TLayoutSpec& Layout(int code);

// Column widths of a layout for the widest texts (each raised to at least 5 characters)
// and the client width of the grid: quantity, price and extra columns.
struct TColumnWidths {
    int Quantity = 0;
    int Price = 0;
    int Extra = 0;
};
TColumnWidths ComputeWidths(int code, int clientWidth, int widestPrice, int widestQuantity, int widestExtra);

// ---------------------------------------------------------------- settings text

struct TSideLook {
    QColor Color = Qt::white;
    QString FontName;
    QColor FontColor = Qt::black;
    int FontSize = 8;
    int FontStyle = 0;  // bold 8, italic 4, underline 2, strike-out 1
};

// The look of a window as its settings text holds it.
struct TStakanLook {
    int Layout = slEuropean;
    int StockId = 0;     // written only when above 0
    bool Legend = true;
    bool Thousand = true;
    TSideLook Buy;
    TSideLook Sell;
    bool ShowListStock = true;
    bool ShowStatistic = true;
    bool ShowBidOffer = true;
    bool HintSumAndAvg = false;

    // Lines name=value (VERSION=QUOTES first), each ended by a line break.
    QString ToText() const;
    // Applies a settings text: nothing unless VERSION is QUOTES; numbers that do not read
    // keep their value; flags read as the settings text's flags do (anything unknown,
    // also a missing line, is true). False when the text was not applied.
    bool ApplyText(const QString& text);
};

// A colour as the settings text writes it: red + green * 256 + blue * 65536.
std::int32_t ColorToInt(const QColor& c);
QColor IntToColor(std::int32_t v);
// "0", "F", "N", "FALSE", "NO", "OFF" false; everything else true.
bool SettingsFlag(const QString& text);
// The value of name= in lines of a settings text; nothing when there is no such line.
std::optional<QString> SettingsValue(const QString& text, const QString& name);

}  // namespace termmarket
