// The valuation of the positions and the fixed-decimal number texts it is shown with.

#include <gtest/gtest.h>

#include <cmath>

#include "termcore/Format.h"
#include "termportfolio/PortfolioRows.h"
#include "termportfolio/Valuation.h"

namespace {

using termportfolio::FixedText;
using termportfolio::TValuation;
using termportfolio::TValuationLine;

// Builds a line whose account and name texts come from the ids. Every other field keeps its
// default.
TValuationLine line(std::int32_t account, std::int32_t security, double value, double profit)
{
    TValuationLine l;
    l.AccountId = account;
    l.SecurityId = security;
    l.Account = QStringLiteral("A%1").arg(account);
    l.Name = QStringLiteral("S%1").arg(security);
    l.Value = value;
    l.Profit = profit;
    return l;
}

TEST(Valuation, PerCentsOfEachLine)
{
    // The percentages fit profit / (value - profit) and value / the sum of the same-signed values.
    // For the first case that is 300 / 1000 = 30 and 50 / (300 - 50) = 20. For the bond it is 1045
    // / 3135 and 30 / (1045 - 30).
    struct Case {
        const char* what;
        std::vector<TValuationLine> lines;
        double portfolio, profit;  // of the first line
    } cases[] = {
        {"an asset among assets", {line(1, 1, 300, 50), line(1, 2, 700, 0)}, 30, 20},
        {"every value 0: the assets are 0", {line(1, 1, 0, 0), line(1, 2, 0, 0)}, 0, 0},
        {"value 0 with a loss", {line(1, 1, 0, -10), line(1, 2, 100, 0)}, 0, 0},
        {"the profit is the whole value", {line(1, 1, 100, 100)}, 100, 0},
        {"a short (credit) against the credits", {line(1, 1, -250, -50), line(1, 2, -750, 0), line(1, 3, 1000, 0)}, 25, -25},
        // a bond: the value holds the accrued interest, the profit does not
        {"a bond with accrued interest", {line(2, 7, 1030 + 15, 30), line(2, -1, 2090, 0)}, 1045.0 / 3135 * 100, 30.0 / 1015 * 100},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TValuation v;
        v.SetLines(c.lines);
        v.Compute({}, {});
        ASSERT_FALSE(v.Lines().empty());
        const TValuationLine& l = v.Lines().front();
        EXPECT_TRUE(std::isfinite(l.PortfolioPercent));
        EXPECT_TRUE(std::isfinite(l.ProfitPercent));
        EXPECT_NEAR(l.PortfolioPercent, c.portfolio, 1e-9);
        EXPECT_NEAR(l.ProfitPercent, c.profit, 1e-9);
    }
}

TEST(Valuation, TheFilterDropsLinesAfterTheAccountsAreSummed)
{
    TValuation v;
    v.SetLines({line(1, 1, 250, 10), line(1, 2, 750, -20), line(2, 1, 100, 5), line(2, 3, -40, 0)});
    // Both lists hold "1", so only the line of account 1 and security 1 is kept; "x" matches
    // nothing. Account 1's 25 percent is 250 out of 1000, so the dropped 750 line still counts
    // toward the total.
    v.Compute({QStringLiteral("1")}, {QStringLiteral("1"), QStringLiteral("x")});
    ASSERT_EQ(v.Lines().size(), 1u);
    EXPECT_EQ(v.Lines()[0].AccountId, 1);
    EXPECT_NEAR(v.Lines()[0].PortfolioPercent, 25, 1e-9);  // of 1000, the dropped line counted
    ASSERT_EQ(v.Accounts().size(), 2u);
    EXPECT_EQ(v.Accounts()[1].Credits, -40);
    // The totals cover only the kept lines: assets 250, profit 10, and no credit, because the -40
    // line was dropped.
    const auto t = v.Totals();
    EXPECT_EQ(t.Assets, 250);
    EXPECT_EQ(t.Profit, 10);
    EXPECT_EQ(t.Credit, 0);

    // Both lists empty: every line stays; totals over all.
    v.SetLines({line(1, 1, 250, 10), line(2, 3, -40, -3)});
    v.Compute({}, {});
    EXPECT_EQ(v.Lines().size(), 2u);
    EXPECT_EQ(v.Totals().Credit, -40);
    // 10 + (-3) = 7.
    EXPECT_EQ(v.Totals().Profit, 7);
}

TEST(Valuation, AnswerRowsThatDoNotReadAreSkipped)
{
    TValuation v;
    // The PRTL row has "abc" where a number must be. It is counted in Skipped() and left out, so
    // the money row becomes Lines()[1].
    v.Load(session::TAnswerRows::Table({
        {"LDEN", "SAV-0001", "120.5", "1000", "10.25", "100", "1", "1"},
        {"PRTL", "SAV-0001", "abc", "1000", "10", "100", "2", "1"},
        {"Деньги", "SAV-0001", "0", "5000.5", "1", "5000.5", "-1", "1"},
    }));
    EXPECT_EQ(v.Skipped(), 1);
    ASSERT_EQ(v.Lines().size(), 2u);
    // The quantity 5000.5 becomes 5001.
    EXPECT_EQ(v.Lines()[1].Quantity, 5001);  // rounded to a whole number
    EXPECT_EQ(v.Lines()[0].Price, 10.25);
}

// The fixed-decimal text is the formatter's for the pictures the lists use.
TEST(FixedText, AgreesWithTheFormatter)
{
    // The settings use a comma decimal and a no-break space for grouping. The default settings
    // give "." and ",", so both pairs of separators are checked.
    termcore::TFormatSettings ru;
    ru.DecimalSeparator = u',';
    ru.ThousandSeparator = QChar(0xA0);
    termcore::TFormatSettings c;  // "." and ","
    // The values include halfway cases such as 0.005, 2.675, 1.005 and 999.995. There are also
    // tiny values that round to zero, a value near 1e15 and negatives.
    const double values[] = {0,      0.004,     -0.004,  0.005,      -0.005,      2.675,         1.005,
                             999.995, 1234567.891, -1234.5, 1e15 + 0.5, 123456789012.34, -0.0000001,
                             12.0,    0.1,       99999.99999, 5e-5, -7};
    const struct {
        const char* picture;
        int decimals;
        bool grouped;
    } pictures[] = {{",0.00", 2, true}, {",##0", 0, true}, {"#0.00", 2, false}, {",0.0000", 4, true}, {",0.000000", 6, true}};
    for (const auto& fs : {ru, c})
        for (const auto& p : pictures)
            for (double v : values) {
                SCOPED_TRACE(std::string(p.picture) + " " + std::to_string(v));
                // Every pair of settings, picture and value must give exactly the formatter's
                // text.
                EXPECT_EQ(FixedText(v, p.decimals, p.grouped, fs), termcore::FormatFloat(QString::fromLatin1(p.picture), v, fs));
            }
}

}  // namespace
