// The quotes table's rows without widgets: adding and removing securities, answers applied
// with formats, rise and fall marks and the change against yesterday, short answers, the
// saved list.
#include <gtest/gtest.h>

#include "termcore/Format.h"
#include "termmarket/QuoteModel.h"

#include <cmath>
#include <random>

using namespace termmarket;

namespace {

// Local notation of a Russian desktop: decimal comma, blank between thousands.
termcore::TFormatSettings russian()
{
    termcore::TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u' ';
    return fs;
}

TQuoteTable table()
{
    TQuoteTable t;
    t.SecurityName = [](std::int32_t id) { return id < 1000 ? QStringLiteral("Бумага %1").arg(id) : QString(); };
    t.SecurityDecimals = [](std::int32_t id) { return id == 7 ? 6 : 2; };
    return t;
}

// A 17-column answer for a security; "-1" everywhere not given.
QStringList answer(int id, std::initializer_list<std::pair<int, const char*>> fields)
{
    QStringList f(17, QStringLiteral("-1"));
    f[0] = QString::number(id);
    for (auto [k, v] : fields)
        f[k] = QString::fromUtf8(v);
    return f;
}

QString cells(const TQuoteRow& r, std::initializer_list<int> ids)
{
    QStringList out;
    for (int id : ids)
        out << r.Cells[std::size_t(id)];
    return out.join(u'|');
}

}  // namespace

TEST(QuoteTable, AddSkipsDuplicatesAndUnknownsAndStopsAtAHundredRows)
{
    TQuoteTable t = table();
    EXPECT_EQ(t.Rows(), 1);  // one empty row at start
    EXPECT_EQ(t.Add(5), TQuoteTable::TAdd::Added);
    EXPECT_EQ(t.Rows(), 1);  // the empty row is used first
    EXPECT_EQ(t.Add(5), TQuoteTable::TAdd::Skipped);
    EXPECT_EQ(t.Add(5000), TQuoteTable::TAdd::Skipped);  // unknown and no name given
    EXPECT_EQ(t.Add(5000, QStringLiteral("Своя")), TQuoteTable::TAdd::Added);
    EXPECT_EQ(t.Row(1).Cells[qcName], QStringLiteral("Своя"));
    for (int id = 10; t.Rows() < kQuoteMaxRows; ++id)
        ASSERT_EQ(t.Add(id), TQuoteTable::TAdd::Added);
    EXPECT_EQ(t.Add(900), TQuoteTable::TAdd::Full);
    EXPECT_EQ(t.UsedRows(), kQuoteMaxRows);

    // Removing a middle row takes exactly that security out; the last row is emptied, not removed.
    t.Remove(1);
    EXPECT_EQ(t.FindId(5000), -1);
    EXPECT_EQ(t.FindId(5), 0);
    t.RemoveAll();
    EXPECT_EQ(t.Rows(), 1);
    EXPECT_FALSE(t.Row(0).Used());
}

TEST(QuoteTable, AnswerFillsFormattedCellsMarksAndTheChange)
{
    termcore::TScopedFormatSettings scoped(russian());
    TQuoteTable t = table();
    t.Add(5);
    t.Add(7);
    // First answer: nothing to compare with, so no marks.
    ASSERT_EQ(t.Apply(answer(5, {{1, "405.1"}, {2, "420"}, {5, "410.5"}, {6, "3"}, {7, "12345"}, {8, "1234567.891"},
                                  {9, "17"}, {10, "200"}, {11, "3000"}, {12, "409.77"}, {13, "400"}, {14, "401.5"},
                                  {15, "399"}, {16, ""}})),
              0);
    const TQuoteRow& r = t.Row(0);
    EXPECT_EQ(r.PriceFormat, QStringLiteral(",0.0000"));
    EXPECT_EQ(cells(r, {qcBid, qcOffer, qcLast, qcLastVolume, qcVolume, qcTurnover, qcDeals, qcBidTotal, qcOfferTotal,
                        qcAverage, qcYesterdayLast, qcYesterdayAverage, qcOpen, qcClose}),
              QStringLiteral("405,1000|420,0000|410,5000|3|12 345|1 234 567,89|17|200|3 000|409,7700|400,0000|"
                             "401,5000|399,0000|"));
    EXPECT_EQ(cells(r, {qcChange, qcChangePercent}), QStringLiteral("10,5000|2,63%"));
    EXPECT_EQ(r.Marks[qcBid], 0);
    EXPECT_EQ(r.Marks[qcChange], 1);
    EXPECT_EQ(r.Marks[qcChangePercent], 1);

    // The next: bid up, offer down, last unchanged, "-1" keeps the low, the average falls.
    t.Apply(answer(5, {{1, "406"}, {2, "419.5"}, {5, "410.5"}, {12, "409"}, {3, "-1"}}));
    EXPECT_EQ(r.Marks[qcBid], 1);
    EXPECT_EQ(r.Marks[qcOffer], -1);
    EXPECT_EQ(r.Marks[qcLast], 0);
    EXPECT_EQ(r.Marks[qcAverage], -1);
    // The last price below yesterday's turns the change negative.
    t.Apply(answer(5, {{5, "390"}}));
    EXPECT_EQ(cells(r, {qcChange, qcChangePercent}), QStringLiteral("-10,0000|-2,50%"));
    EXPECT_EQ(r.Marks[qcChange], -1);
    EXPECT_EQ(r.Marks[qcLast], -1);

    // More decimals than four in the reference data widen the format; other rows are untouched.
    EXPECT_EQ(t.Apply(answer(7, {{1, "0.000123"}})), 1);
    EXPECT_EQ(t.Row(1).Cells[qcBid], QStringLiteral("0,000123"));
    EXPECT_EQ(r.Cells[qcBid], QStringLiteral("406,0000"));
    // An answer for a security not in the table changes nothing.
    EXPECT_EQ(t.Apply(answer(8, {{1, "1"}})), -1);
}

TEST(QuoteTable, EmptyOrZeroCellsGiveNoMarkAndZeroPricesKeepTheChange)
{
    termcore::TScopedFormatSettings scoped(russian());
    TQuoteTable t = table();
    t.Add(5);
    const TQuoteRow& r = t.Row(0);
    t.Apply(answer(5, {{1, ""}, {5, "0"}, {13, "400"}}));
    EXPECT_EQ(r.Cells[qcBid], QString());
    t.Apply(answer(5, {{1, "100"}, {5, "101"}}));
    EXPECT_EQ(r.Marks[qcBid], 0);   // was empty
    EXPECT_EQ(r.Marks[qcLast], 0);  // was 0
    EXPECT_EQ(r.Cells[qcChange], QStringLiteral("-299,0000"));
    // Yesterday's price 0: the change cells keep what they held.
    t.Apply(answer(5, {{5, "102"}, {13, "0"}}));
    EXPECT_EQ(r.Cells[qcChange], QStringLiteral("-299,0000"));
}

TEST(QuoteTable, FieldsMissingFromAShortAnswerKeepTheirCells)
{
    termcore::TScopedFormatSettings scoped(russian());
    TQuoteTable t = table();
    t.Add(5);
    const TQuoteRow& r = t.Row(0);
    t.Apply(answer(5, {{5, "410"}, {8, "1000"}, {12, "409"}, {13, "400"}, {16, "411"}}));
    // Twelve columns: fields 12 to 16 are not in the answer and stay; fields up to 11 are read.
    QStringList shortAnswer = answer(5, {{5, "415"}, {8, "2000"}});
    shortAnswer = shortAnswer.mid(0, 12);
    t.Apply(shortAnswer);
    EXPECT_EQ(cells(r, {qcLast, qcTurnover, qcAverage, qcYesterdayLast, qcClose}),
              QStringLiteral("415,0000|2 000,00|409,0000|400,0000|411,0000"));
    EXPECT_EQ(r.Cells[qcChange], QStringLiteral("15,0000"));
    // Seven columns: only the first figures, and the change stays as it was.
    t.Apply(answer(5, {{5, "420"}}).mid(0, 7));
    EXPECT_EQ(r.Cells[qcLast], QStringLiteral("420,0000"));
    EXPECT_EQ(r.Cells[qcChange], QStringLiteral("15,0000"));
}

TEST(QuoteTable, SavedListRoundTrips)
{
    TQuoteTable t = table();
    t.Add(5);
    t.Add(12);
    EXPECT_EQ(t.SavedList(), QStringLiteral("5=Бумага 5\r\n12=Бумага 12\r\n"));
    EXPECT_EQ(TQuoteTable::ParseSavedList(t.SavedList() + QStringLiteral("x=bad\r\n\r\n7")),
              (std::vector<std::int32_t>{5, 12, 7}));
}

TEST(QuoteTable, FigureTextIsWhatTheGeneralFormatterGives)
{
    termcore::TFormatSettings blank = russian();
    blank.ThousandSeparator = QChar(0x00A0);
    std::vector<double> values = {0,          0.00005,    0.00004999, 0.5,        1.005,       2.675,
                                  999.99995,  999.999949, 1000,       123456.789, 1e6,         -0.00001,
                                  -1234.5678, 0.1 + 0.2,  1e15 + 0.3, 9.99999e20, 123456789012.345678};
    std::mt19937_64 rnd(5);
    for (int i = 0; i < 300; ++i)
        values.push_back(double(std::int64_t(rnd() % 2000000000) - 1000000000) / std::pow(10.0, double(rnd() % 9)));
    for (const termcore::TFormatSettings& fs : {termcore::TFormatSettings{}, russian(), blank}) {
        termcore::TScopedFormatSettings scoped(fs);
        for (const auto& [grouped, decimals] : std::vector<std::pair<bool, int>>{
                 {true, 4}, {true, 6}, {true, 0}, {true, 2}, {false, 2}}) {
            const QString picture = QString(grouped ? QStringLiteral(",0") : QStringLiteral("#0")) +
                                    (decimals ? u'.' + QString(decimals, u'0') : QString());
            for (double v : values)
                ASSERT_EQ(QuoteFigureText(v, grouped, decimals), termcore::FormatFloat(picture, v))
                    << picture.toStdString() << " " << v;
        }
    }
}

TEST(QuoteTable, OnlyFiguresThatMovedAreMarkedAndReported)
{
    termcore::TScopedFormatSettings scoped(russian());
    TQuoteTable t = table();
    t.Add(5);
    const TQuoteRow& r = t.Row(0);
    std::uint32_t changed = 0;
    // An average with more decimals than shown, sent again unchanged, is no fall.
    t.Apply(answer(5, {{1, "100"}, {5, "101"}, {12, "100.123456"}, {13, "100"}}), &changed);
    EXPECT_EQ(changed, (1u << qcBid) | (1u << qcLast) | (1u << qcAverage) | (1u << qcYesterdayLast) |
                           (1u << qcChange) | (1u << qcChangePercent));
    EXPECT_EQ(r.Cells[qcAverage], QStringLiteral("100,1235"));
    t.Apply(answer(5, {{1, "100.5"}, {5, "101"}, {12, "100.123456"}, {13, "100"}}), &changed);
    EXPECT_EQ(r.Marks[qcAverage], 0);
    EXPECT_EQ(r.Marks[qcBid], 1);
    EXPECT_EQ(changed, (1u << qcBid));
    // The same answer again: the bid's mark goes, nothing else moves.
    t.Apply(answer(5, {{1, "100.5"}, {5, "101"}, {12, "100.123456"}, {13, "100"}}), &changed);
    EXPECT_EQ(r.Marks[qcBid], 0);
    EXPECT_EQ(changed, (1u << qcBid));
    t.Apply(answer(5, {{1, "100.5"}}), &changed);
    EXPECT_EQ(changed, 0u);
    // A last price given in a short answer is taken into the change once the full one comes.
    t.Apply(answer(5, {{5, "102"}}).mid(0, 7), &changed);
    EXPECT_EQ(r.Cells[qcChange], QStringLiteral("1,0000"));
    t.Apply(answer(5, {}), &changed);
    EXPECT_EQ(r.Cells[qcChange], QStringLiteral("2,0000"));
    EXPECT_EQ(changed, (1u << qcChange) | (1u << qcChangePercent));
}
