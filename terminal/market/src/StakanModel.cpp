/*
 * Models the order book window. TStakanBook turns server answers into buy and sell levels: a
 * complete answer replaces the book, inserts append levels, updates find them by key and deletions
 * remove them. After each answer, finish sorts buys by falling and sells by rising price and
 * advances a generation counter. TStakanStatistics keeps the summary figures and whether bid,
 * offer and last rose or fell, comparing them at four decimals through Ten4. The layout table,
 * ComputeWidths and TStakanLook's key=value text describe how the book is arranged, sized and
 * saved.
 */
#include "termmarket/StakanModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "protocol/Changes.h"
#include "session/BrokerSession.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "wire/DataQuery.h"

namespace termmarket {

using termcore::FormatFloat;
using termcore::FormatText;

// ---------------------------------------------------------------- numbers

std::int64_t Ten4(double value)
{
    // nearbyint rounds in the current mode, which is to nearest with ties to even.
    const double scaled = std::nearbyint(value * 10000.0);
    // A number from the server beyond what the whole number holds keeps its order against the
    // others at the ends of the range; one that is no number counts as zero.
    if (std::isnan(scaled))
        return 0;
    constexpr double kLimit = 9223372036854775807.0;  // 2^63, the first double past the range
    if (scaled >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    // -2^63 is exactly representable and still in range, so only values below it clamp.
    if (scaled < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    // Prices compare at four decimals: 1.23456 scales to 12345.6 and gives 12346, while 1.00001
    // and 1.00004 both give 10000.
    return static_cast<std::int64_t>(scaled);
}

bool ReadServerNumber(const QString& text, double& out)
{
    QString local = text;
    const QChar dec = termcore::TFormatSettings::Current().DecimalSeparator;
    // The server writes a point, which is swapped for the current decimal separator before
    // TryStrToFloat, e.g. "12.5" becomes "12,5" when that separator is a comma.
    if (dec != u'.')
        local.replace(u'.', dec);
    return termcore::TryStrToFloat(local, out);
}

// ---------------------------------------------------------------- levels

QString TBookFormats::PriceFormat() const
{
    // Grouping prefixes the pattern; with no decimals the pattern ends in a bare point, and
    // Decimals 2 with empty Grouping give "0.00".
    QString f = Grouping + QStringLiteral("0.");
    if (Decimals > 0)
        f += QString(Decimals, u'0');
    return f;
}

// One level as parsed, with its texts already formatted, so Apply changes the book only after
// every row has been read.
struct TStakanBook::ParsedRow {
    TBookSide Side = bsBuy;
    double Price = 0;
    double Quantity = 0;
    QString Key;
    QString PriceText;
    QString QuantityText;
    QString ExtraText;
};

struct TStakanBook::Parsed {
    TBookAnswerKind Kind = TBookAnswerKind::Complete;
    std::vector<ParsedRow> Rows;
};

TStakanBook::TStakanBook() = default;
TStakanBook::~TStakanBook() = default;

void TStakanBook::SetFormats(const TBookFormats& f) { formats_ = f; }

// Returns an error text for the first row that fails, nullopt otherwise; an empty answer stays a
// complete book with no rows, which Apply turns into an emptied book.
std::optional<QString> TStakanBook::parse(const session::TAnswerRows& answer, Parsed& out) const
{
    const int n = answer.Rows();
    out.Rows.clear();
    out.Kind = TBookAnswerKind::Complete;
    if (n <= 0)
        return std::nullopt;
    // The kind comes from the first cell of row 0 only; any other first cell means a complete
    // book, whose rows carry no kind field.
    const QString first = answer.Value(0, 0);
    if (first == QLatin1Char(protocol::book::kInsert))
        out.Kind = TBookAnswerKind::Insert;
    else if (first == QLatin1Char(protocol::book::kUpdate))
        out.Kind = TBookAnswerKind::Update;
    else if (first == QLatin1Char(protocol::book::kDelete))
        out.Kind = TBookAnswerKind::Delete;
    out.Rows.resize(static_cast<std::size_t>(n));

    const QString priceFormat = formats_.PriceFormat();
    const QString qtyFormat = formats_.QuantityFormat();
    const QString extraFormat = formats_.ExtraFormat();
    const bool complete = out.Kind == TBookAnswerKind::Complete;
    // Field positions: the complete book has no kind field and keeps the key last.
    const int fSide = complete ? 0 : 1;
    const int fPrice = complete ? 1 : 2;
    const int fQty = complete ? 2 : 3;
    const int fExtra = complete ? 3 : 5;
    const int fKey = complete ? 4 : 4;

    for (int r = 0; r < n; ++r) {
        ParsedRow& p = out.Rows[static_cast<std::size_t>(r)];
        if (out.Kind == TBookAnswerKind::Delete) {
            // A deletion carries only the key, read from field 1.
            p.Key = answer.Value(r, 1);
            continue;
        }
        const auto bad = [&](const char* what, const QString& text) {
            return QStringLiteral("row %1: %2 \"%3\" is not a number").arg(r).arg(QLatin1String(what), text);
        };
        p.Side = answer.Value(r, fSide) == QLatin1Char(protocol::book::kSellSide) ? bsSell : bsBuy;
        const QString priceText = answer.Value(r, fPrice);
        if (!ReadServerNumber(priceText, p.Price))
            return bad("price", priceText);
        const QString qtyText = answer.Value(r, fQty);
        if (!ReadServerNumber(qtyText, p.Quantity))
            return bad("quantity", qtyText);
        const QString extraText = answer.Value(r, fExtra);
        double extra = 0;
        if (!ReadServerNumber(extraText, extra)) {
            // A bad extra value fails a complete book but counts as 0 in inserts and updates.
            if (complete)
                return bad("extra value", extraText);
            extra = 0;  // inserts and updates: an extra value that is not a number counts as 0
        }
        p.Key = answer.Value(r, fKey);
        // A complete row with no key takes its extra text as the key when tsId_ is 1.
        if (complete && p.Key.isEmpty() && tsId_ == 1)
            p.Key = extraText;
        p.PriceText = FormatFloat(priceFormat, p.Price);
        p.QuantityText = FormatFloat(qtyFormat, p.Quantity);
        p.ExtraText = FormatFloat(extraFormat, extra);
    }
    return std::nullopt;
}

void TStakanBook::write(TObjQuoteRow& row, const ParsedRow& p)
{
    row.Side = p.Side;
    row.Price = p.Price;
    row.Quantity = p.Quantity;
    row.PriceText = p.PriceText;
    row.QuantityText = p.QuantityText;
    row.ExtraText = p.ExtraText;
    // Widest text lengths only grow until Clear, so they follow the longest text seen since the
    // last complete book.
    widestPrice_ = std::max(widestPrice_, static_cast<int>(row.PriceText.size()));
    widestQty_ = std::max(widestQty_, static_cast<int>(row.QuantityText.size()));
    widestExtra_ = std::max(widestExtra_, static_cast<int>(row.ExtraText.size()));
}

TObjQuoteRow* TStakanBook::append(TBookSide side, const QString& key)
{
    auto& rows = side == bsBuy ? buy_ : sell_;
    auto& keys = side == bsBuy ? buyKeys_ : sellKeys_;
    // Levels are owned through unique_ptr, so the raw pointers in the key maps stay valid while
    // the vectors are sorted or other levels erased.
    rows.push_back(std::make_unique<TObjQuoteRow>());
    TObjQuoteRow* row = rows.back().get();
    row->Key = key;
    row->Side = side;
    // The first level with a key is the one updates and deletions find.
    auto it = keys.find(key);
    if (it == keys.end())
        keys.insert(key, row);
    else
        duplicateKeys_ = true;
    return row;
}

void TStakanBook::remove(TBookSide side, TObjQuoteRow* row)
{
    auto& rows = side == bsBuy ? buy_ : sell_;
    auto& keys = side == bsBuy ? buyKeys_ : sellKeys_;
    const QString key = row->Key;
    // The mapping goes whichever level it pointed to; with two buy levels keyed "A", deleting the
    // mapped one lets the loop below map the other.
    keys.remove(key);
    auto it = std::find_if(rows.begin(), rows.end(), [row](const auto& p) { return p.get() == row; });
    if (it != rows.end())
        rows.erase(it);
    if (duplicateKeys_) {
        // Another level with the same key now answers for it.
        for (const auto& r : rows)
            if (r->Key == key) {
                keys.insert(key, r.get());
                break;
            }
    }
}

TBookApplyResult TStakanBook::Apply(const session::TAnswerRows& answer)
{
    Parsed parsed;
    TBookApplyResult result;
    // A parse error leaves the book untouched, since nothing has changed before parsing ends.
    if (auto error = parse(answer, parsed)) {
        result.Ok = false;
        result.Error = *error;
        return result;
    }
    result.Kind = parsed.Kind;
    result.Rows = static_cast<int>(parsed.Rows.size());

    switch (parsed.Kind) {
    case TBookAnswerKind::Complete:
        // A complete book clears everything, then its rows are added as inserts.
        Clear();
        buy_.reserve(parsed.Rows.size());
        sell_.reserve(parsed.Rows.size());
        [[fallthrough]];
    case TBookAnswerKind::Insert:
        for (const ParsedRow& p : parsed.Rows)
            write(*append(p.Side, p.Key), p);
        break;
    case TBookAnswerKind::Update:
        for (const ParsedRow& p : parsed.Rows) {
            auto& keys = p.Side == bsBuy ? buyKeys_ : sellKeys_;
            TObjQuoteRow* row = keys.value(p.Key, nullptr);
            // An update for an unknown key adds a new level.
            if (!row)
                row = append(p.Side, p.Key);
            write(*row, p);
        }
        break;
    case TBookAnswerKind::Delete:
        // A deletion names no side: the sell ladder is looked at first.
        for (const ParsedRow& p : parsed.Rows) {
            // Keys found on neither side are ignored.
            if (TObjQuoteRow* row = sellKeys_.value(p.Key, nullptr))
                remove(bsSell, row);
            else if (TObjQuoteRow* row2 = buyKeys_.value(p.Key, nullptr))
                remove(bsBuy, row2);
        }
        break;
    }
    finish();
    return result;
}

void TStakanBook::finish()
{
    // Levels arrive nearly in order, so the stable merge sort does little work.
    std::stable_sort(buy_.begin(), buy_.end(), [](const auto& a, const auto& b) { return a->Price > b->Price; });
    std::stable_sort(sell_.begin(), sell_.end(), [](const auto& a, const auto& b) { return a->Price < b->Price; });
    // Every applied answer advances the generation, and Clear does too.
    ++generation_;
}

void TStakanBook::Clear()
{
    buy_.clear();
    sell_.clear();
    buyKeys_.clear();
    sellKeys_.clear();
    duplicateKeys_ = false;
    widestPrice_ = widestQty_ = widestExtra_ = 0;
    ++generation_;
}

const TObjQuoteRow& TStakanBook::Level(TBookSide side, int row) const
{
    const auto& rows = side == bsBuy ? buy_ : sell_;
    // at() throws std::out_of_range for an index outside the side.
    return *rows.at(static_cast<std::size_t>(row));
}

const TObjQuoteRow* TStakanBook::FindKey(TBookSide side, const QString& key) const
{
    return (side == bsBuy ? buyKeys_ : sellKeys_).value(key, nullptr);
}

QString TStakanBook::HintText(TBookSide side, int row) const
{
    if (row < 0 || row >= Count(side))
        return {};
    double total = 0;
    double amount = 0;
    // Sums from the best level down to row: levels (100, 10) and (99, 30) give, at row 1, a total
    // of 40 and an average price of 3970 / 40 = 99.25.
    for (int i = 0; i <= row; ++i) {
        const TObjQuoteRow& l = Level(side, i);
        total += l.Quantity;
        amount += l.Price * l.Quantity;
    }
    // A zero total would divide by zero, so no hint is given.
    if (total == 0)
        return {};
    // The average gets two more decimals than the price, whatever the sign of Decimals.
    const int k = std::abs(formats_.Decimals) + 2;
    const QString format = QStringLiteral("%.0n  %.") + QString::number(k) + QStringLiteral("n");
    return FormatText(format, {total, amount / total});
}

// ---------------------------------------------------------------- statistics

void TStakanStatistics::Reset()
{
    // Every figure reads "0" until an answer gives it, and no move is shown.
    texts_.fill(QStringLiteral("0"));
    prevBid_ = prevOffer_ = prevLast_ = 0;
    bidMove_ = offerMove_ = lastMove_ = TMove::Same;
}

namespace {

TStakanStatistics::TMove moveOf(double previous, double now)
{
    // Differences that vanish at four decimals count as no move.
    const std::int64_t a = Ten4(previous);
    const std::int64_t b = Ten4(now);
    if (b > a)
        return TStakanStatistics::TMove::Up;
    if (b < a)
        return TStakanStatistics::TMove::Down;
    return TStakanStatistics::TMove::Same;
}

}  // namespace

bool TStakanStatistics::Apply(const session::TAnswerRows& answer, QString* error)
{
    // An empty answer changes nothing and is no error.
    if (answer.Rows() <= 0)
        return true;
    // A first pass reads every field of row 0, so a non-number leaves all figures as they were.
    std::array<std::optional<double>, kFields> values;
    for (int f = 0; f < kFields; ++f) {
        const QString text = answer.Value(0, kColumns[static_cast<std::size_t>(f)]);
        // The exact text "-1" means the field was not sent, so it keeps its old value.
        if (text == QLatin1String("-1"))
            continue;
        double v = 0;
        if (!ReadServerNumber(text, v)) {
            if (error)
                *error = QStringLiteral("field %1: \"%2\" is not a number").arg(kColumns[static_cast<std::size_t>(f)]).arg(text);
            return false;
        }
        values[static_cast<std::size_t>(f)] = v;
    }
    for (int f = 0; f < kFields; ++f) {
        const auto& v = values[static_cast<std::size_t>(f)];
        if (!v)
            continue;
        const double x = *v;
        switch (f) {
        case Bid:
            // Bid and offer show no move when either figure is 0, while last is compared even
            // against 0, so after Reset a first last of 101.5 counts as up.
            bidMove_ = (x == 0 || prevBid_ == 0) ? TMove::Same : moveOf(prevBid_, x);
            prevBid_ = x;
            texts_[Bid] = FormatFigure(x, false, false);
            break;
        case Offer:
            offerMove_ = (x == 0 || prevOffer_ == 0) ? TMove::Same : moveOf(prevOffer_, x);
            prevOffer_ = x;
            texts_[Offer] = FormatFigure(x, false, false);
            break;
        case Last:
            lastMove_ = moveOf(prevLast_, x);
            prevLast_ = x;
            texts_[Last] = FormatFigure(x, false, false);
            break;
        case Low:
        case High:
            // Low, high and the remaining fields are abbreviated when large; bid, offer and last
            // never are.
            texts_[static_cast<std::size_t>(f)] = FormatFigure(x, false, true);
            break;
        default:
            texts_[static_cast<std::size_t>(f)] = FormatFigure(x, true, true);
            break;
        }
    }
    return true;
}

QColor TStakanStatistics::boxColor(TMove m)
{
    switch (m) {
    case TMove::Up:
        return QColor(0, 255, 0);  // lime
    case TMove::Down:
        return QColor(255, 0, 0);
    default:
        return QColor(192, 192, 192);
    }
}

QColor TStakanStatistics::LastFontColor() const
{
    switch (lastMove_) {
    case TMove::Up:
        return QColor(0, 128, 0);  // green
    case TMove::Down:
        return QColor(255, 0, 0);
    default:
        return QColor(0, 0, 0);
    }
}

QString TStakanStatistics::FormatFigure(double value, bool volume, bool scaled)
{
    // Only scaled figures are shortened: 2500000000 gives "2.50 bln" and 3400000 "3.40 mln", and
    // negatives never are.
    if (scaled && value >= 1e9)
        return FormatFloat(QStringLiteral("0.00"), value / 1e9) + QStringLiteral(" bln");
    if (scaled && value >= 1e6)
        return FormatFloat(QStringLiteral("0.00"), value / 1e6) + QStringLiteral(" mln");
    return FormatFloat(volume ? QStringLiteral(",0") : QStringLiteral(",0.#####"), value);
}

// ---------------------------------------------------------------- layouts

namespace {

// Each spec gives the column order of each side, whether each side runs upward, whether sells come
// first, whether the sides stand side by side, and a minimum width. Each code plus 256 is the same
// layout with sells first and the orders reversed; codes from 513 up add columns 0 and 4.
std::vector<TLayoutSpec> makeLayouts()
{
    std::vector<TLayoutSpec> l;
    auto add = [&](int code, std::vector<int> buy, bool buyUp, std::vector<int> sell, bool sellUp, bool sellFirst,
                   bool side, int minWidth) {
        TLayoutSpec s;
        s.Code = code;
        s.BuyColumns = std::move(buy);
        s.BuyUp = buyUp;
        s.SellColumns = std::move(sell);
        s.SellUp = sellUp;
        s.SellFirst = sellFirst;
        s.SideBySide = side;
        s.MinWidth = minWidth;
        l.push_back(std::move(s));
    };
    add(1, {1, 2, 3}, true, {1, 2, 3}, false, false, false, 150);
    add(257, {3, 2, 1}, false, {3, 2, 1}, true, true, false, 150);
    add(2, {2, 1}, true, {2, 3}, false, false, false, 120);
    add(258, {2, 1}, false, {2, 3}, true, true, false, 120);
    add(4, {1, 2}, false, {2, 3}, false, false, true, 170);
    add(260, {2, 1}, false, {3, 2}, false, true, true, 170);
    add(513, {0, 1, 2, 3, 4}, true, {0, 1, 2, 3, 4}, false, false, false, 230);
    add(769, {4, 3, 2, 1, 0}, false, {4, 3, 2, 1, 0}, true, true, false, 230);
    add(514, {2, 1, 0}, true, {2, 3, 4}, false, false, false, 140);
    add(770, {2, 1, 0}, false, {2, 3, 4}, true, true, false, 140);
    add(516, {0, 1, 2}, false, {2, 3, 4}, false, false, true, 250);
    add(772, {2, 1, 0}, false, {4, 3, 2}, false, true, true, 250);
    return l;
}

const std::vector<TLayoutSpec>& layouts()
{
    // Built once, on first use.
    static const std::vector<TLayoutSpec> l = makeLayouts();
    return l;
}

}  // namespace

const std::vector<int>& LayoutChoices()
{
    // The six layouts offered for choice, in the order of LayoutNames.
    static const std::vector<int> c = {1, 257, 2, 258, 4, 260};
    return c;
}

const QStringList& LayoutNames()
{
    static const QStringList n = {
        QStringLiteral("Европейский стакан"),
        QStringLiteral("Европейский обратный (продажи сверху)"),
        QStringLiteral("Компактный стакан"),
        QStringLiteral("Компактный обратный (продажи сверху)"),
        QStringLiteral("Американский стакан"),
        QStringLiteral("Американский зеркальный (продажи слева)"),
    };
    return n;
}

int NormalLayout(int code)
{
    // Any code not in the table falls back to slEuropean.
    for (const TLayoutSpec& s : layouts())
        if (s.Code == code)
            return code;
    return slEuropean;
}

int LayoutForSecurity(int code, bool bond)
{
    code = NormalLayout(code);
    // The code is normalised first, then the slBond bit is set for bonds and cleared otherwise.
    return bond ? (code | slBond) : (code & ~slBond);
}

const TLayoutSpec& Layout(int code)
{
    code = NormalLayout(code);
    for (const TLayoutSpec& s : layouts())
        if (s.Code == code)
            return s;
    return layouts().front();
}

TColumnWidths ComputeWidths(int code, int clientWidth, int widestPrice, int widestQuantity, int widestExtra)
{
    code = NormalLayout(code);
    // Every text width counts as at least 5.
    const int p = std::max(widestPrice, 5);
    const int q = std::max(widestQuantity, 5);
    const int e = std::max(widestExtra, 5);
    const int w = std::max(clientWidth, 0);
    const bool bond = (code & slBond) != 0;
    const bool european = (code & ~slBond) == slEuropean || (code & ~slBond) == slEuropeanReverse;
    TColumnWidths r;
    if (european && !bond) {
        // Width is split in proportion to text widths, and the rounding remainder goes to price.
        // European books have a quantity column on each side: width 310 with p 8 and q 6 gives
        // unit 310 / 20 = 15, quantity 90 and price 310 - 180 = 130.
        const int unit = w / (2 * q + p);
        r.Quantity = unit * q;
        r.Price = w - 2 * r.Quantity;
    } else if (!bond) {
        const int unit = w / (p + q);
        r.Quantity = unit * q;
        r.Price = w - r.Quantity;
    } else if (european) {
        // Bond layouts add an extra column beside each quantity column.
        const int unit = w / (2 * q + p + 2 * e);
        r.Quantity = unit * q;
        r.Extra = unit * e;
        r.Price = w - 2 * r.Quantity - 2 * r.Extra;
    } else {
        const int unit = w / (p + q + e);
        r.Quantity = unit * q;
        r.Extra = unit * e;
        r.Price = w - r.Quantity - r.Extra;
    }
    return r;
}

// ---------------------------------------------------------------- settings text

std::int32_t ColorToInt(const QColor& c)
{
    // Red goes in the low byte, then green, then blue, so pure red is 255 and pure blue 16711680;
    // IntToColor reads the same layout and ignores the top byte.
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

QColor IntToColor(std::int32_t v)
{
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

bool SettingsFlag(const QString& text)
{
    // Only these exact, case-sensitive texts are false; "false", "" and, in ApplyText, a missing
    // key read as true.
    static const QStringList no = {"0", "F", "N", "FALSE", "NO", "OFF"};
    return !no.contains(text);  // "1", "T", "Y", "TRUE", "YES", "ON" and anything else: true
}

std::optional<QString> SettingsValue(const QString& text, const QString& name)
{
    const QString prefix = name + u'=';
    // The first line starting with name= wins; the '=' in the prefix keeps "LEGEND" from matching
    // a "LEGENDS=" line, and a trailing CR is dropped.
    for (QStringView line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).toString();
    }
    return std::nullopt;
}

QString TStakanLook::ToText() const
{
    QStringList l;
    auto put = [&](const QString& name, const QString& value) { l << name + u'=' + value; };
    auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
    // VERSION=QUOTES goes first and is what ApplyText checks; side keys end in a dot before '=',
    // e.g. "BUY.FONT.SIZE.=10", and every line ends in CRLF.
    put(QStringLiteral("VERSION"), QStringLiteral("QUOTES"));
    put(QStringLiteral("STAKAN_MODE"), QString::number(Layout));
    // STOCK_ID is written only when positive.
    if (StockId > 0)
        put(QStringLiteral("STOCK_ID"), QString::number(StockId));
    put(QStringLiteral("LEGEND"), flag(Legend));
    put(QStringLiteral("THOUSAND"), flag(Thousand));
    for (const auto& [prefix, side] : {std::pair<QString, const TSideLook*>{QStringLiteral("BUY."), &Buy},
                                       std::pair<QString, const TSideLook*>{QStringLiteral("SELL."), &Sell}}) {
        put(prefix + QStringLiteral("COLOR."), QString::number(ColorToInt(side->Color)));
        put(prefix + QStringLiteral("FONT.NAME."), side->FontName);
        put(prefix + QStringLiteral("FONT.COLOR."), QString::number(ColorToInt(side->FontColor)));
        put(prefix + QStringLiteral("FONT.SIZE."), QString::number(side->FontSize));
        put(prefix + QStringLiteral("FONT.STYLE."), QString::number(side->FontStyle));
    }
    put(QStringLiteral("SHOW_LIST_STOCK"), flag(ShowListStock));
    put(QStringLiteral("SHOW_STATISTIC"), flag(ShowStatistic));
    put(QStringLiteral("SHOW_BID_OFFER"), flag(ShowBidOffer));
    put(QStringLiteral("HINT_SUM_AND_AVG"), flag(HintSumAndAvg));
    return l.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

bool TStakanLook::ApplyText(const QString& text)
{
    // Text without VERSION=QUOTES is refused and nothing changes.
    if (SettingsValue(text, QStringLiteral("VERSION")).value_or(QString()) != QLatin1String("QUOTES"))
        return false;
    // A missing or unparsable number leaves its target as it was.
    auto number = [&](const QString& name, int& target) {
        if (auto v = SettingsValue(text, name)) {
            bool ok = false;
            const int n = v->trimmed().toInt(&ok);
            if (ok)
                target = n;
        }
    };
    auto flag = [&](const QString& name) { return SettingsFlag(SettingsValue(text, name).value_or(QString())); };
    auto color = [&](const QString& name, QColor& target) {
        // The current colour serves as the default when its key is missing or unparsable.
        int v = ColorToInt(target);
        number(name, v);
        target = IntToColor(v);
    };
    number(QStringLiteral("STAKAN_MODE"), Layout);
    int stock = 0;
    number(QStringLiteral("STOCK_ID"), stock);
    // A stock id of 0 or below keeps the one already set.
    if (stock > 0)
        StockId = stock;
    // Flags have no such default: a missing key turns the flag on.
    Legend = flag(QStringLiteral("LEGEND"));
    Thousand = flag(QStringLiteral("THOUSAND"));
    for (const auto& [prefix, side] : {std::pair<QString, TSideLook*>{QStringLiteral("BUY."), &Buy},
                                       std::pair<QString, TSideLook*>{QStringLiteral("SELL."), &Sell}}) {
        color(prefix + QStringLiteral("COLOR."), side->Color);
        // An empty font name keeps the current one.
        if (auto name = SettingsValue(text, prefix + QStringLiteral("FONT.NAME.")); name && !name->isEmpty())
            side->FontName = *name;
        color(prefix + QStringLiteral("FONT.COLOR."), side->FontColor);
        number(prefix + QStringLiteral("FONT.SIZE."), side->FontSize);
        number(prefix + QStringLiteral("FONT.STYLE."), side->FontStyle);
    }
    ShowListStock = flag(QStringLiteral("SHOW_LIST_STOCK"));
    ShowStatistic = flag(QStringLiteral("SHOW_STATISTIC"));
    ShowBidOffer = flag(QStringLiteral("SHOW_BID_OFFER"));
    HintSumAndAvg = flag(QStringLiteral("HINT_SUM_AND_AVG"));
    return true;
}

}  // namespace termmarket
