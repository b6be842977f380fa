// The positions, deals and postings lists without widgets: whole and partial answers, the
// queries they send, totals, colours and the exchange terminal's export.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "termcore/Format.h"
#include "termgrid/ColumnGridModel.h"
#include "termportfolio/DealList.h"
#include "termportfolio/PositionList.h"

namespace {

using namespace termportfolio;
using session::TAnswerRows;

// Records every list request the core sends and every log line it writes. The lambdas capture
// `this`, so a Sent must outlive any core built from its services and must not be copied or moved
// after services() is called.
struct Sent {
    QStringList params;
    TPortfolioServices services()
    {
        TPortfolioServices s;
        // Request parameters come separated by QChar(0). Turning each separator into '|' lets the
        // expected request strings below be written as plain text.
        s.SendList = [this](const QString&, const QString& p) { params << QString(p).replace(QChar(0), u'|'); };
        // Only security 2 gets two price decimals; every other id gets zero. The price cells below
        // still show four decimals, so the lists keep a four-decimal minimum whatever this
        // returns.
        s.PriceDecimals = [](std::int32_t id) { return id == 2 ? 2 : 0; };
        s.Log = [this](const QString& t, int) { log << t; };
        return s;
    }
    QStringList log;
};

class PortfolioLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The format settings are global. SetUp saves them and fixes a dot decimal and blank
        // grouping, so the expected texts do not follow the machine's locale. TearDown puts the
        // saved copy back for later tests.
        saved = termcore::TFormatSettings::Current();
        termcore::TFormatSettings::Current().DecimalSeparator = u'.';
        termcore::TFormatSettings::Current().ThousandSeparator = u' ';
    }
    void TearDown() override { termcore::TFormatSettings::Current() = saved; }
    termcore::TFormatSettings saved;
};

// The balance goes into both the fourth and fifth fields. So the planned column carries the same
// sign as the current one, which the colour checks below depend on.
QStringList position(const char* name, const char* account, const char* current, const char* security, const char* accountId)
{
    return {name, account, "100", current, current, "412.5", security, accountId, "RUB", "SHRA"};
}

TEST_F(PortfolioLists, PositionsWholeAndByPairs)
{
    Sent sent;
    termgrid::TColumnGridModel model;
    TPositionListCore core(model, sent.services());
    // A whole answer with two rows on account 1: security 2 and the money line, whose security id
    // is -1.
    core.ApplyAnswer(TAnswerRows::Table({position("PRTL", "SAV-0001", "1234567", "2", "1"),
                                         position("_Деньги.Фондовый рынок", "SAV-0001", "-1500.5", "-1", "1")}));
    ASSERT_EQ(core.Rows().RowCount(), 2);
    EXPECT_EQ(core.Rows().Cell(pkCurrent, 0), "1 234 567");       // pieces whole
    EXPECT_EQ(core.Rows().Cell(pkAverage, 0), "412.5000");        // at least 4 decimals
    EXPECT_EQ(core.Rows().Cell(pkCurrent, 1), "-1 500.50");        // money with two
    // An invalid QColor means the cell keeps the grid's default colour. Only the negative planned
    // value is painted.
    EXPECT_EQ(core.Foreground(pkPlanned, 1), NegativeColor());
    EXPECT_FALSE(core.Foreground(pkPlanned, 0).isValid());

    // Changed pairs: fewer than 7 are asked by pair, only integer pairs go in.
    core.FilterText = QStringLiteral(" AND (ID_ACC=1)");
    // Of these four keys, only "2=1" and "-1=1" are pairs of integers. The injected text and "3=x"
    // never reach fltr or param9. The positions request puts its own blank before FilterText,
    // which gives the double space after "fltr=".
    core.RefreshKeys({QStringLiteral("2=1"), QStringLiteral("-1=1"), QStringLiteral("1) OR (1=1"), QStringLiteral("3=x")});
    ASSERT_EQ(sent.params.size(), 1);
    EXPECT_EQ(sent.params[0], "chto=1209|fltr=  AND (ID_ACC=1) AND ((ID_BUM=2 AND ID_ACC=1) OR (ID_BUM=-1 AND ID_ACC=1))|"
                              "param9=2=1,-1=1|BackParam=1|");
    // Seven pairs is enough to ask for the whole list. The request then carries only the filter,
    // with no param9 and no BackParam.
    core.RefreshKeys({"1=1", "2=1", "3=1", "4=1", "5=1", "6=1", "7=1"});
    EXPECT_EQ(sent.params.back(), "chto=1209|fltr=  AND (ID_ACC=1)|");

    // The answer to the pairs: each pair loses its row, the rows come at the end; a pair not in
    // the grid only adds.
    TAnswerRows partial = TAnswerRows::Table({position("PRTL", "SAV-0001", "20", "2", "1"), position("KMPS", "SAV-0001", "5", "4", "1")},
                                             {{QStringLiteral("param9"), QStringLiteral("2=1,4=1")}});
    // param9 names 2=1 and 4=1. The PRTL row (2=1) is removed, so the money row moves up to row 0.
    // The two answer rows are then appended at rows 1 and 2, giving 2 - 1 + 2 = 3 rows.
    core.ApplyAnswer(partial);
    ASSERT_EQ(core.Rows().RowCount(), 3);
    EXPECT_EQ(core.Rows().IntCell(pkSecurityId, 0), -1);
    EXPECT_EQ(core.Rows().Cell(pkCurrent, 1), "20");
    EXPECT_EQ(core.Rows().Cell(pkName, 2), "KMPS");

    // A pair whose position went: its row goes; the last row going leaves one empty row,
    // which the next row added takes.
    core.ApplyAnswer(TAnswerRows::Table({}));
    EXPECT_EQ(core.Rows().RowCount(), 1);
    EXPECT_TRUE(core.Rows().Cell(pkName, 0).isEmpty());
    core.ApplyAnswer(TAnswerRows::Table({position("PRTL", "SAV-0001", "20", "2", "1")}));
    // A partial answer for 2=1 with no rows removes that pair's only row. The grid falls back to
    // its single empty row.
    core.ApplyAnswer(TAnswerRows::Table({}, {{QStringLiteral("param9"), QStringLiteral("2=1")}}));
    EXPECT_EQ(core.Rows().RowCount(), 1);
    // The LDEN row fills the empty row instead of being appended, so the count stays at 1.
    core.ApplyAnswer(TAnswerRows::Table({position("LDEN", "SAV-0001", "8", "1", "1")}, {{QStringLiteral("param9"), QStringLiteral("1=1")}}));
    ASSERT_EQ(core.Rows().RowCount(), 1);
    EXPECT_EQ(core.Rows().Cell(pkName, 0), "LDEN");

    // A balance that is not a number ends the fill there, logged.
    core.ApplyAnswer(TAnswerRows::Table({position("A", "S", "1", "1", "1"), position("B", "S", "x", "1", "1"), position("C", "S", "1", "1", "1")}));
    EXPECT_EQ(core.Rows().RowCount(), 1);
    ASSERT_EQ(sent.log.size(), 1);
    EXPECT_TRUE(sent.log[0].startsWith("EXCEPTION! SesPosData!"));
}

// The ninth, tenth and eleventh fields (1, 0.5 and 4.05) are the exchange, depository and broker
// charges that the footer sums. The security id is the second-to-last field.
QStringList deal(const char* no, const char* name, const char* side, const char* income, const char* security)
{
    return {no, "7400001", "10:00:01", name, side, "405.1", "2", "8102", "SAV-0001", "1", "0.5", "4.05", "405.4", income,
            "0", "0", security, "1"};
}

TEST_F(PortfolioLists, DealsTotalsLooksAndAppendedDeals)
{
    Sent sent;
    termgrid::TColumnGridModel model;
    // The false flag builds the open-deals list; the archive below passes true.
    TDealListCore core(model, sent.services(), false);
    core.ApplyAnswer(TAnswerRows::Table({}));
    EXPECT_EQ(core.Rows().RowCount(), 1);
    // With no deals, every total is 0.00. The same layout shows the sums once rows arrive.
    EXPECT_EQ(core.FooterText(), "  Итого Оборот: 0.00,  Бирже: 0.00,  Депо: 0.00,  Брокеру: 0.00,  НКД: 0.00,  Доход: 0.00");

    // Deal keys from pushes: only integers reach the filter text.
    core.RefreshKeys({QStringLiteral("8100001"), QStringLiteral("1) OR (1=1"), QStringLiteral("-5")});
    ASSERT_EQ(sent.params.size(), 1);
    EXPECT_EQ(sent.params[0], "chto=1201|fltr=  AND SNUM in (8100001)|param9=8100001|BackParam=1|");
    // A key list with nothing usable sends no request at all.
    core.RefreshKeys({QStringLiteral("x")});
    EXPECT_EQ(sent.params.size(), 1);

    // A partial answer into the only empty row fills it; the next one appends.
    core.ApplyAnswer(TAnswerRows::Table({deal("8100001", "PRTL", "B", "-4.05", "2")}, {{QStringLiteral("param9"), QStringLiteral("8100001")}}));
    core.ApplyAnswer(TAnswerRows::Table({deal("8100002", "PRTL", "S", "-120.5", "2")}, {{QStringLiteral("param9"), QStringLiteral("8100002")}}));
    ASSERT_EQ(core.Rows().RowCount(), 2);
    EXPECT_EQ(core.Rows().Cell(dkPrice, 0), "405.1000");
    EXPECT_EQ(core.Rows().Cell(dkTurnover, 1), "8 102.00");
    // For two deals: turnover 2 × 8102 = 16 204.00, exchange 2 × 1, depository 2 × 0.5 and broker
    // 2 × 4.05 = 8.10. Income is -4.05 + -120.5 = -124.55.
    EXPECT_EQ(core.FooterText(),
              "  Итого Оборот: 16 204.00,  Бирже: 2.00,  Депо: 1.00,  Брокеру: 8.10,  НКД: 0.00,  Доход: -124.55");
    // A buy row is navy; a sell with negative income keeps the default colour, its income red.
    EXPECT_EQ(core.Foreground(dkSecurity, 0), BuyColor());
    EXPECT_FALSE(core.Foreground(dkSecurity, 1).isValid());
    EXPECT_EQ(core.Foreground(dkIncome, 1), NegativeColor());

    // The archive: dates first, the variation margin in the footer.
    termgrid::TColumnGridModel archiveModel;
    // An archive row starts with a date, and has an extra field at index 17 (after the date is
    // prepended). The security id moves to index 18, and SecurityAt(0) still finds 2 there.
    TDealListCore archive(archiveModel, sent.services(), true);
    QStringList a = deal("8100003", "PRTL", "S", "10", "2");
    a.prepend("12.12.2026");
    a.insert(17, "-3.5");
    archive.ApplyAnswer(TAnswerRows::Table({a}));
    EXPECT_EQ(archive.Rows().Cell(0, 0), "12.12.2026");
    EXPECT_EQ(archive.SecurityAt(0), 2);
    EXPECT_TRUE(archive.FooterText().endsWith(",  Вариационная маржа: -3.50"));
}

TEST_F(PortfolioLists, ExportFindsTheExchangeCodeByTheRowsSecurity)
{
    Sent sent;
    termgrid::TColumnGridModel model;
    TDealListCore core(model, sent.services(), false);
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    // Before any answer, the export writes an empty file and still reports success.
    ASSERT_TRUE(core.WriteExport(empty, {}, {}));
    QFile e(empty);
    ASSERT_TRUE(e.open(QIODevice::ReadOnly));
    EXPECT_TRUE(e.readAll().isEmpty());

    // Two securities of one name: the row's Id decides; a row without an Id falls back to the name.
    core.ApplyAnswer(TAnswerRows::Table({deal("8100001", "Облигация", "B", "0", "2"), deal("8100002", "Облигация", "S", "0", "0")}));
    auto byId = [](std::int32_t id) { return id == 2 ? QStringLiteral("RU-B2") : QStringLiteral("RU-B9"); };
    auto byName = [](const QString&) { return QStringLiteral("RU-B9"); };
    const QStringList lines = core.ExportLines(byId, byName);
    ASSERT_EQ(lines.size(), 2);
    // The exported fields are separated by ';'. The turnover is written without grouping, and 5.55
    // is 1 + 0.5 + 4.05, the row's three charges.
    EXPECT_EQ(lines[0], "8100001;10:00:01;7400001;Облигация;;RU-B2;B;SAV-0001;;405.1000;;2;8102.00;0.00;;;;;T;5.55;;;;");
    EXPECT_TRUE(lines[1].contains(";RU-B9;S;"));
    const QString file = dir.filePath(QStringLiteral("deals.txt"));
    ASSERT_TRUE(core.WriteExport(file, byId, byName));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // Each exported deal ends with CRLF, including the last one, so two deals give two CRLFs.
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_EQ(bytes.count("\r\n"), 2);
}

TEST_F(PortfolioLists, PostingsStopAtAFailureAndShowOutgoingMoneyRed)
{
    Sent sent;
    termgrid::TColumnGridModel model;
    TPostingListCore core(model, sent.services());
    core.From = QDate(2026, 12, 1);
    core.To = QDate(2026, 12, 13);
    core.FilterText = QStringLiteral(" AND (ID_ACC=1)");
    core.Query();
    // The dates are sent as dd.MM.yyyy in param0 and param1. Unlike the positions and deals
    // requests, no blank is added before the filter.
    EXPECT_EQ(sent.params.back(), "chto=1204|param0=01.12.2026|param1=13.12.2026|fltr= AND (ID_ACC=1)|");
    core.ApplyAnswer(TAnswerRows::Table({}));
    EXPECT_EQ(core.Rows().RowCount(), 1);
    // The third posting's volume "oops" does not read. The fill keeps the first two rows and
    // writes one log line.
    core.ApplyAnswer(TAnswerRows::Table({
        {"13.12.2026", "5", "10:00:01", "SAV-0001", "_Деньги.Фондовый рынок", "-8102", "0", "Оплата покупки PRTL", "-1", "1"},
        {"13.12.2026", "6", "10:00:01", "SAV-0001", "PRTL", "20", "405.1", "Покупка", "2", "1"},
        {"13.12.2026", "7", "10:00:01", "SAV-0001", "PRTL", "oops", "405.1", "Покупка", "2", "1"},
    }));
    ASSERT_EQ(core.Rows().RowCount(), 2);
    // The outgoing money, -8102, is grouped with two decimals and painted red. The incoming
    // securities row keeps the default colour.
    EXPECT_EQ(core.Rows().Cell(ppkVolume, 0), "-8 102.00");
    EXPECT_EQ(core.Foreground(ppkVolume, 0), NegativeColor());
    EXPECT_FALSE(core.Foreground(ppkVolume, 1).isValid());
    EXPECT_EQ(core.Rows().Cell(ppkPrice, 1), "405.1000");
    EXPECT_EQ(core.SecurityAt(1), 2);
    ASSERT_EQ(sent.log.size(), 1);
    EXPECT_TRUE(sent.log[0].startsWith("Ошибка чтения архива проводок. msg="));
}

}  // namespace
