// The order book without widgets: answers of the book and statistics subscriptions, the
// hint, layouts and widths, and the settings text.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "termcore/Format.h"
#include "termmarket/StakanModel.h"
#include "wire/DataQuery.h"

#include "BookAnswers.h"

using namespace termmarket;

namespace {

using booktest::answer;
using booktest::Row;

// Turns the rows into a wire answer with booktest::answer and feeds it to the book as one packet,
// so each call is one answer and tests can check its Ok, Error and Kind.
TBookApplyResult apply(TStakanBook& book, std::initializer_list<Row> rows)
{
    const wire::TDataQuery q = answer(rows);
    return book.Apply(session::TAnswerRows::OfPacket(q));
}

// "price:quantity" of a side from the best level.
std::string ladder(const TStakanBook& b, TBookSide side)
{
    // An empty side gives an empty string, which is how the tests check that a side has no levels.
    std::string s;
    for (int i = 0; i < b.Count(side); ++i) {
        const TObjQuoteRow& l = b.Level(side, i);
        if (!s.empty())
            s += ' ';
        // The formatted texts are used rather than the doubles, so each ladder checks decimals and
        // grouping as well as order.
        s += (l.PriceText + u':' + l.QuantityText).toStdString();
    }
    return s;
}

// Only Decimals is changed from the default formats; tsId 1 is the trading system whose empty keys
// are filled in the test further down.
TStakanBook bookWith(int decimals, int tsId = 0)
{
    TStakanBook b;
    TBookFormats f;
    f.Decimals = decimals;
    b.SetFormats(f);
    b.SetTradingSystem(tsId);
    return b;
}

// Five unsorted rows: three bids (b1, b2, b3) and two offers (s1, s2). The increment and
// bad-number tests start from this book and refer to these keys.
const std::initializer_list<Row> kFull = {
    {"B", "101.5", "10", "0", "b1"},
    {"S", "102", "1500", "0", "s1"},
    {"S", "101.75", "7", "0", "s2"},
    {"x", "101.25", "3", "0", "b2"},   // anything but "S" is a bid
    {"B", "101.6", "2", "0", "b3"},
};

}  // namespace

TEST(StakanBook, CompleteBookSortsEachSideBestFirst)
{
    TStakanBook b = bookWith(2);
    const TBookApplyResult r = apply(b, kFull);
    ASSERT_TRUE(r.Ok) << r.Error.toStdString();
    EXPECT_EQ(r.Kind, TBookAnswerKind::Complete);
    // Bids come out descending (101.6, 101.5, 101.25) and offers ascending (101.75, 102). With
    // Decimals 2, "102" becomes "102.00", and the default grouping gives "1,500".
    EXPECT_EQ(ladder(b, bsBuy), "101.60:2 101.50:10 101.25:3");
    EXPECT_EQ(ladder(b, bsSell), "101.75:7 102.00:1,500");
    // The widest price is six characters, as in "101.60", and the widest quantity is five, as in
    // "1,500".
    EXPECT_EQ(b.WidestPrice(), 6);
    EXPECT_EQ(b.WidestQuantity(), 5);
    EXPECT_EQ(b.Level(bsSell, 0).Key, "s2");
    EXPECT_EQ(b.Level(bsBuy, 2).Side, bsBuy);

    // A second complete book replaces the first one and its widest texts.
    ASSERT_TRUE(apply(b, {{"S", "5", "1", "0", "k"}}).Ok);
    // The new complete book has no bids, so the old bids are gone rather than merged.
    EXPECT_EQ(ladder(b, bsBuy), "");
    EXPECT_EQ(ladder(b, bsSell), "5.00:1");
    // The width falls to the single character of "1", so widths are recomputed for each book and
    // not kept as a running maximum.
    EXPECT_EQ(b.WidestQuantity(), 1);

    // An answer without rows is an empty complete book.
    wire::TDataQuery none(7);
    // The query is built with no rows; it still counts as a complete book and clears both sides.
    ASSERT_TRUE(b.Apply(session::TAnswerRows::OfPacket(none)).Ok);
    EXPECT_EQ(b.Count(bsSell) + b.Count(bsBuy), 0);
}

TEST(StakanBook, EqualPricesKeepTheirOrder)
{
    TStakanBook b = bookWith(0);
    ASSERT_TRUE(apply(b, {{"B", "10", "1", "0", "a"}, {"B", "11", "2", "0", "b"}, {"B", "10", "3", "0", "c"},
                          {"B", "10", "4", "0", "d"}}).Ok);
    // The three levels at 10 keep their arrival order a, c, d (quantities 1, 3, 4), so the sort is
    // stable.
    EXPECT_EQ(ladder(b, bsBuy), "11:2 10:1 10:3 10:4");
}

TEST(StakanBook, EmptyKeyOfTradingSystemOneBecomesTheExtraText)
{
    TStakanBook ts1 = bookWith(2, 1);
    ASSERT_TRUE(apply(ts1, {{"B", "99.5", "10", "7.25", ""}}).Ok);
    // On trading system 1, an empty key takes the raw text of the extra column; the shown
    // ExtraText is that value formatted with two decimals.
    EXPECT_EQ(ts1.Level(bsBuy, 0).Key, "7.25");
    EXPECT_EQ(ts1.Level(bsBuy, 0).ExtraText, "7.25");
    // Updates find the level by that key.
    ASSERT_TRUE(apply(ts1, {{"U", "B", "99.5", "20", "7.25", "x"}}).Ok);
    // Update rows have six columns (operation, side, price, quantity, key, extra), and the key
    // "7.25" finds the level created above.
    EXPECT_EQ(ladder(ts1, bsBuy), "99.50:20");
    // In a complete book an empty extra fails the whole answer (see the bad-number cases), while
    // an update takes a non-number extra as 0.
    EXPECT_EQ(ts1.Level(bsBuy, 0).ExtraText, "0.00");  // not a number in an update: 0

    TStakanBook other = bookWith(2, 3);
    ASSERT_TRUE(apply(other, {{"B", "99.5", "10", "7.25", ""}}).Ok);
    // Any other trading system leaves the empty key as it is.
    EXPECT_EQ(other.Level(bsBuy, 0).Key, "");
}

TEST(StakanBook, IncrementsInsertUpdateAndDeleteByKey)
{
    // Each case holds a name for failure messages, the increment rows, and both ladders expected
    // after applying them to kFull.
    struct Case {
        const char* name;
        std::initializer_list<Row> rows;
        const char* buy;
        const char* sell;
    };
    // Traced: an insert at 101.7 becomes the best bid (above 101.6) and the best offer (below
    // 101.75). Moving b2 from 101.25 to 101.8 lifts it to the top. Delete rows carry only the
    // operation and the key.
    const Case cases[] = {
        {"insert", {{"I", "B", "101.7", "1", "b9", "0"}, {"I", "S", "101.7", "4", "s9", ""}},
         "101.70:1 101.60:2 101.50:10 101.25:3", "101.70:4 101.75:7 102.00:1,500"},
        {"update moves a level", {{"U", "B", "101.8", "6", "b2", "0"}},
         "101.80:6 101.60:2 101.50:10", "101.75:7 102.00:1,500"},
        {"update of an unknown key appends on its side", {{"U", "S", "103", "1", "new", "0"}},
         "101.60:2 101.50:10 101.25:3", "101.75:7 102.00:1,500 103.00:1"},
        {"delete", {{"D", "s1"}, {"D", "b1"}}, "101.60:2 101.25:3", "101.75:7"},
        {"delete of an unknown key changes nothing", {{"D", "zz"}},
         "101.60:2 101.50:10 101.25:3", "101.75:7 102.00:1,500"},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh book, so the cases cannot affect one another.
        TStakanBook b = bookWith(2);
        ASSERT_TRUE(apply(b, kFull).Ok);
        const TBookApplyResult r = apply(b, c.rows);
        ASSERT_TRUE(r.Ok) << c.name << ": " << r.Error.toStdString();
        EXPECT_EQ(ladder(b, bsBuy), c.buy) << c.name;
        EXPECT_EQ(ladder(b, bsSell), c.sell) << c.name;
    }
}

TEST(StakanBook, DeletionTriesTheSellSideFirst)
{
    TStakanBook b = bookWith(0);
    // The same key on both sides (a server that breaks the one-key-one-level rule).
    ASSERT_TRUE(apply(b, {{"B", "10", "1", "0", "k"}, {"S", "11", "1", "0", "k"}}).Ok);
    // The first delete removes only the sell level; the buy level with the same key needs a second
    // delete.
    ASSERT_TRUE(apply(b, {{"D", "k"}}).Ok);
    EXPECT_EQ(ladder(b, bsSell), "");
    EXPECT_EQ(ladder(b, bsBuy), "10:1");
    ASSERT_TRUE(apply(b, {{"D", "k"}}).Ok);
    EXPECT_EQ(ladder(b, bsBuy), "");
}

TEST(StakanBook, DuplicateKeysOnOneSideAreDeletedOneAtATime)
{
    TStakanBook b = bookWith(0);
    // Both bids share key "k"; each delete removes a single level, though which one is not
    // checked.
    ASSERT_TRUE(apply(b, {{"B", "10", "1", "0", "k"}, {"B", "9", "2", "0", "k"}}).Ok);
    ASSERT_TRUE(apply(b, {{"D", "k"}}).Ok);
    ASSERT_EQ(b.Count(bsBuy), 1);
    ASSERT_TRUE(apply(b, {{"D", "k"}}).Ok);
    EXPECT_EQ(b.Count(bsBuy), 0);
}

TEST(StakanBook, ABadNumberAnywhereLeavesTheBookAsItWas)
{
    // `where` is the expected start of the error text and names the zero-based index of the first
    // bad row. In the first case "1,5" is not accepted as a price.
    const struct {
        const char* name;
        std::initializer_list<Row> rows;
        const char* where;
    } cases[] = {
        {"complete, bad price in the last row", {{"B", "1", "1", "0", "a"}, {"S", "1,5", "1", "0", "b"}}, "row 1"},
        {"complete, bad extra", {{"B", "1", "1", "", "a"}}, "row 0"},
        {"insert, bad quantity", {{"I", "B", "1", "1", "a", "0"}, {"I", "B", "2", "lots", "b", "0"}}, "row 1"},
        {"update, bad price", {{"U", "S", "101.75", "9", "s2", "0"}, {"U", "S", "", "1", "s1", "0"}}, "row 1"},
    };
    for (const auto& c : cases) {
        TStakanBook b = bookWith(2);
        ASSERT_TRUE(apply(b, kFull).Ok);
        // The generation must not advance on a failed answer. The first row of each bad answer is
        // valid, yet it is not applied either: an answer is applied whole or not at all.
        const std::uint64_t gen = b.Generation();
        const TBookApplyResult r = apply(b, c.rows);
        EXPECT_FALSE(r.Ok) << c.name;
        EXPECT_TRUE(r.Error.startsWith(QLatin1String(c.where))) << c.name << ": " << r.Error.toStdString();
        EXPECT_EQ(ladder(b, bsBuy), "101.60:2 101.50:10 101.25:3") << c.name;
        EXPECT_EQ(ladder(b, bsSell), "101.75:7 102.00:1,500") << c.name;
        EXPECT_EQ(b.Generation(), gen) << c.name;
    }
}

TEST(StakanBook, NumbersFollowTheLocalSeparatorsAndTheGroupingChoice)
{
    termcore::TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u' ';
    // The separators are swapped only while `scoped` lives, so they end with this test.
    termcore::TScopedFormatSettings scoped(fs);
    TStakanBook b;
    TBookFormats f;
    f.Decimals = 1;
    // With Grouping cleared, 25000 prints without a thousand separator. With Decimals 1, 1234.56
    // rounds to "1234,6". The extra still shows two decimals, and Price keeps the unrounded
    // double.
    f.Grouping.clear();
    b.SetFormats(f);
    ASSERT_TRUE(apply(b, {{"S", "1234.56", "25000", "3.5", "a"}}).Ok);
    const TObjQuoteRow& l = b.Level(bsSell, 0);
    EXPECT_EQ(l.PriceText, "1234,6");
    EXPECT_EQ(l.QuantityText, "25000");
    EXPECT_EQ(l.ExtraText, "3,50");
    EXPECT_DOUBLE_EQ(l.Price, 1234.56);
    // After a new SetFormats the same row is applied again. Turning grouping back on uses the
    // scoped space as the separator, not the grouping string itself.
    f.Grouping = QStringLiteral(",");
    b.SetFormats(f);
    ASSERT_TRUE(apply(b, {{"S", "1234.56", "25000", "3.5", "a"}}).Ok);
    EXPECT_EQ(b.Level(bsSell, 0).PriceText, "1 234,6");
    EXPECT_EQ(b.Level(bsSell, 0).QuantityText, "25 000");
}

TEST(StakanBook, HintSumsFromTheBestLevelDown)
{
    TStakanBook b = bookWith(2);
    // The hint pairs the running quantity with the quantity-weighted average price from the best
    // level down. At level 1, 1000 + 3000 = 4000 and (10·1000 + 11·3000) / 4000 = 10.75. Level 2
    // adds quantity 0, so nothing changes.
    ASSERT_TRUE(apply(b, {{"S", "10", "1000", "0", "a"}, {"S", "11", "3000", "0", "b"}, {"S", "12", "0", "0", "c"},
                          {"B", "9", "0", "0", "d"}}).Ok);
    EXPECT_EQ(b.HintText(bsSell, 0), "1,000  10.0000");
    EXPECT_EQ(b.HintText(bsSell, 1), "4,000  10.7500");
    EXPECT_EQ(b.HintText(bsSell, 2), "4,000  10.7500");
    EXPECT_EQ(b.HintText(bsBuy, 0), "");   // total 0: no hint
    EXPECT_EQ(b.HintText(bsSell, 3), "");  // no such level
    // A negative Decimals is accepted; the average then shows five places, against four for
    // Decimals 2.
    TStakanBook neg = bookWith(-3);
    ASSERT_TRUE(apply(neg, {{"B", "2", "3", "0", "a"}}).Ok);
    EXPECT_EQ(neg.HintText(bsBuy, 0), "3  2.00000");
}

TEST(StakanBook, PricesCompareInTenThousandths)
{
    // Own prices compare after Ten4: 100.00004 gives 1000000.4, which becomes 1000000, the same as
    // 100. In contrast, 100.0001 gives 1000001 and does not match.
    TOwnPrices own;
    own.Add(100.00004);
    EXPECT_TRUE(own.Has(100));
    EXPECT_EQ(Ten4(100.00004), 1000000);
    own.Clear();
    own.Add(100.0001);
    EXPECT_FALSE(own.Has(100));

    // Numbers past what ten-thousandths can hold keep their order at the ends of the range
    // (converting them was undefined); one that is no number counts as zero.
    EXPECT_EQ(Ten4(1.01333e37), std::numeric_limits<std::int64_t>::max());
    // Negative overflow clamps to the minimum, just as positive overflow clamps to the maximum.
    EXPECT_EQ(Ten4(-1e300), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Ten4(std::nan("")), 0);
    // 1e14 gives 1e18, which fits in int64, while 1e16 would give 1e20 and clamps to the maximum,
    // so the order still holds.
    EXPECT_LT(Ten4(1e14), Ten4(1e16));
}

TEST(StakanStatistics, FieldsKeepScaleAndColour)
{
    termcore::TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u' ';
    termcore::TScopedFormatSettings scoped(fs);
    TStakanStatistics s;
    // After Reset, every field reads "0".
    s.Reset();
    for (int f = 0; f < TStakanStatistics::kFields; ++f)
        EXPECT_EQ(s.Text(TStakanStatistics::Field(f)), "0");

    // 0 bid 1 offer 2 low 3 high 4 last 5 lastvol 6 dayvol ... 9 bids 10 asks
    wire::TDataQuery q1 = answer({{"7", "100.5", "101", "99", "1234567.5", "100.25", "5", "2500000", "x", "y",
                                   "3000000000", "999999"}});
    ASSERT_TRUE(s.Apply(session::TAnswerRows::OfPacket(q1)));
    EXPECT_EQ(s.Text(TStakanStatistics::Bid), "100,5");
    // Values of a million and more show two decimals and "mln", and billions show "bln"; 999999
    // stays below that and is only grouped.
    EXPECT_EQ(s.Text(TStakanStatistics::High), "1,23 mln");
    EXPECT_EQ(s.Text(TStakanStatistics::Low), "99");
    EXPECT_EQ(s.Text(TStakanStatistics::DayVol), "2,50 mln");
    EXPECT_EQ(s.Text(TStakanStatistics::Bids), "3,00 bln");
    EXPECT_EQ(s.Text(TStakanStatistics::Asks), "999 999");
    EXPECT_EQ(s.BidColor(), QColor(192, 192, 192));  // the previous value was 0
    EXPECT_EQ(s.LastFontColor(), QColor(0, 128, 0));

    wire::TDataQuery q2 = answer({{"7", "100.6", "100.99", "-1", "-1", "100", "-1", "-1", "", "", "-1", "-1"}});
    ASSERT_TRUE(s.Apply(session::TAnswerRows::OfPacket(q2)));
    // The bid rose from 100.5 to 100.6 and shows green; the offer fell from 101 to 100.99 and
    // shows red. The last price fell from 100.25 to 100, so its font turns red.
    EXPECT_EQ(s.BidColor(), QColor(0, 255, 0));
    EXPECT_EQ(s.OfferColor(), QColor(255, 0, 0));
    EXPECT_EQ(s.LastFontColor(), QColor(255, 0, 0));
    EXPECT_EQ(s.Text(TStakanStatistics::DayVol), "2,50 mln");  // "-1" keeps

    // "-1" keeps the colour too; an unchanged value after rounding to 4 places is silver.
    wire::TDataQuery q3 = answer({{"7", "-1", "100.989996", "-1", "-1", "-1", "-1", "-1", "", "", "-1", "-1"}});
    ASSERT_TRUE(s.Apply(session::TAnswerRows::OfPacket(q3)));
    EXPECT_EQ(s.BidColor(), QColor(0, 255, 0));
    // 100.989996 rounds to 100.99, the previous offer, so it counts as unchanged.
    EXPECT_EQ(s.OfferColor(), QColor(192, 192, 192));

    // A bad value changes nothing; no rows change nothing.
    wire::TDataQuery bad = answer({{"7", "1", "abc", "1", "1", "1", "1", "1", "", "", "1", "1"}});
    QString error;
    // Only the offer column is bad, yet the valid bid "1" is not taken either, and the reason goes
    // to `error`.
    EXPECT_FALSE(s.Apply(session::TAnswerRows::OfPacket(bad), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(s.Text(TStakanStatistics::Bid), "100,6");
    wire::TDataQuery none(7);
    // An answer with no rows succeeds and leaves every field as it was.
    EXPECT_TRUE(s.Apply(session::TAnswerRows::OfPacket(none)));
    EXPECT_EQ(s.Text(TStakanStatistics::Bid), "100,6");
}

TEST(StakanLayouts, BondFlagFollowsTheSecurityAndWidthsShareTheClient)
{
    // For each security, the expected results differ from the inputs by 512, set or cleared
    // according to the second argument.
    EXPECT_EQ(LayoutForSecurity(1, true), 513);
    EXPECT_EQ(LayoutForSecurity(513, false), 1);
    EXPECT_EQ(LayoutForSecurity(260, true), 772);
    EXPECT_EQ(NormalLayout(3), 1);
    EXPECT_EQ(NormalLayout(772), 772);
    EXPECT_EQ(Layout(769).SellColumns, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_TRUE(Layout(260).SideBySide && Layout(260).SellFirst);
    EXPECT_EQ(Layout(514).MinWidth, 140);

    // European: unit = W / (2Q + P); P 6, Q raised to 5: unit 200 / 16 = 12.
    const TColumnWidths a = ComputeWidths(1, 200, 6, 3, 0);
    // 200 / (2·5 + 6) = 12 in integer division, so the quantity is 60. The price takes what is
    // left: 200 − 2·60 = 80.
    EXPECT_EQ(a.Quantity, 12 * 5);
    EXPECT_EQ(a.Price, 200 - 120);
    const TColumnWidths c = ComputeWidths(2, 100, 5, 5, 0);
    EXPECT_EQ(c.Quantity, 50);
    EXPECT_EQ(c.Price, 50);
    // 29 = 2·5 + 7 + 2·6, which gives quantity 50 and extra 60. The price gets the remainder after
    // two quantity and two extra columns.
    const TColumnWidths eb = ComputeWidths(513, 300, 7, 5, 6);  // unit 300 / 29 = 10
    EXPECT_EQ(eb.Quantity, 50);
    EXPECT_EQ(eb.Extra, 60);
    EXPECT_EQ(eb.Price, 300 - 100 - 120);
    // Here the divisor is 9 + 5 + 5 = 19, one column of each, and the price gets 250 − 117 − 65 =
    // 68.
    const TColumnWidths ab = ComputeWidths(516, 250, 5, 9, 5);  // unit 250 / 19 = 13
    EXPECT_EQ(ab.Quantity, 117);
    EXPECT_EQ(ab.Extra, 65);
    EXPECT_EQ(ab.Price, 68);
    // A zero width gives a zero price width.
    EXPECT_EQ(ComputeWidths(1, 0, 5, 5, 5).Price, 0);
}

TEST(StakanLook, SettingsTextRoundTripAndItsRules)
{
    TStakanLook look;
    look.Layout = 772;
    look.StockId = 42;
    look.Legend = false;
    look.Thousand = false;
    look.Buy.Color = QColor(232, 248, 232);
    look.Buy.FontName = QStringLiteral("DejaVu Sans");
    look.Buy.FontSize = 11;
    look.Buy.FontStyle = 8 + 4;
    look.Sell.FontColor = QColor(1, 2, 3);
    look.HintSumAndAvg = true;
    look.ShowBidOffer = false;
    const QString text = look.ToText();
    // The text is KEY=value lines ending in CRLF, with VERSION first.
    EXPECT_TRUE(text.startsWith("VERSION=QUOTES\r\nSTAKAN_MODE=772\r\nSTOCK_ID=42\r\nLEGEND=0\r\n"));
    // Colours are written as R + G·256 + B·65536.
    EXPECT_TRUE(text.contains("BUY.COLOR.=" + QString::number(232 + 248 * 256 + 232 * 65536) + "\r\n"));
    EXPECT_TRUE(text.contains("SELL.FONT.COLOR.=" + QString::number(1 + 2 * 256 + 3 * 65536) + "\r\n"));
    EXPECT_TRUE(text.endsWith("SHOW_BID_OFFER=0\r\nHINT_SUM_AND_AVG=1\r\n"));

    TStakanLook back;
    ASSERT_TRUE(back.ApplyText(text));
    // Reading the text back and writing it again gives identical text.
    EXPECT_EQ(back.ToText(), text);

    // Another VERSION changes nothing.
    TStakanLook other;
    const QString before = other.ToText();
    // An answer of false here means the other VERSION was refused before any key was applied.
    EXPECT_FALSE(other.ApplyText(QString(text).replace("QUOTES", "QUOTES2")));
    EXPECT_EQ(other.ToText(), before);

    // Missing flags are true, unreadable numbers keep their value, STOCK_ID 0 is ignored.
    TStakanLook partial = back;
    // Lines ending in LF alone are read too.
    ASSERT_TRUE(partial.ApplyText("VERSION=QUOTES\nSTAKAN_MODE=abc\nSTOCK_ID=0\nLEGEND=no\nTHOUSAND=OFF\n"
                                  "BUY.FONT.SIZE.=x\nSHOW_LIST_STOCK=maybe\n"));
    // The unreadable STAKAN_MODE and the ignored STOCK_ID 0 keep 772 and 42.
    EXPECT_EQ(partial.Layout, 772);
    EXPECT_EQ(partial.StockId, 42);
    EXPECT_TRUE(partial.Legend);  // flags are read exactly: "no" is not "NO"
    EXPECT_FALSE(partial.Thousand);
    EXPECT_EQ(partial.Buy.FontSize, 11);
    EXPECT_TRUE(partial.ShowListStock);
    EXPECT_TRUE(partial.ShowStatistic);
    // Even though `back` had ShowBidOffer false, a flag missing from the text is reset to true
    // rather than kept.
    EXPECT_TRUE(partial.ShowBidOffer);

    // Only "0" and these exact upper-case words are false; an empty value and a lower-case "false"
    // read as true.
    for (const char* f : {"0", "F", "N", "FALSE", "NO", "OFF"})
        EXPECT_FALSE(SettingsFlag(f)) << f;
    for (const char* t : {"1", "T", "Y", "TRUE", "YES", "ON", "", "false"})
        EXPECT_TRUE(SettingsFlag(t)) << t;
}
