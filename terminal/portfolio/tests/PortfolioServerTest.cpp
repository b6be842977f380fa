// The portfolio windows against the demo server through GateAuto: a buy that fills moves the
// position in the open positions window, adds the deal to the open deals window and the
// money leaving to the postings window; the archive windows give back their cursor and
// button when the answer comes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QTabWidget>
#include <QToolButton>

#include "termcore/Convert.h"
#include "termdata/MainDataModule.h"
#include "termgrid/ColumnGrid.h"
#include "termorders/OrderEntry.h"
#include "termportfolio/FormAPos.h"
#include "termportfolio/FormASd.h"
#include "termportfolio/FormPos.h"
#include "termportfolio/FormProv.h"
#include "termportfolio/FormSd.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"

using namespace termportfolio;
using session::TBrokerSession;
using testsupport::waitUntil;

namespace {

int findRow(const TKeyedRows& rows, int securityKey, std::int32_t security, int accountKey, std::int32_t account)
{
    for (int r = 0; r < rows.RowCount(); ++r)
        if (rows.IntCell(securityKey, r) == security && (accountKey < 0 || rows.IntCell(accountKey, r) == account)
            && !rows.Cell(0, r).isEmpty())
            return r;
    return -1;
}

TEST(PortfolioServer, AFilledBuyMovesThePositionAddsTheDealAndThePosting)
{
    testsupport::TDemoTerminal t;
    ASSERT_TRUE(t.Start()) << t.Error().toStdString() << t.Log();
    termdata::TMainDataModule& module = *t.Module;
    constexpr std::int32_t kAccount = 1;  // SAV-0001
    constexpr std::int32_t kSecurity = 2;  // PRTL, lot 10

    TFormPos positions(t.Context);
    TFormSd deals(t.Context);
    TFormProv postings(t.Context);
    for (termlist::TListWindow* w : std::initializer_list<termlist::TListWindow*>{&positions, &deals, &postings}) {
        w->resize(900, 300);
        w->show();
        w->Init();
    }
    TPositionListCore& pos = positions.Core();
    ASSERT_TRUE(waitUntil([&] { return findRow(pos.Rows(), pkSecurityId, kSecurity, pkAccountId, kAccount) >= 0; }, 20000))
        << t.Log();
    int row = findRow(pos.Rows(), pkSecurityId, kSecurity, pkAccountId, kAccount);
    const double held = termcore::TolerantFloat(pos.Rows().Cell(pkCurrent, row), 0);
    const int money = findRow(pos.Rows(), pkSecurityId, -1, pkAccountId, kAccount);
    ASSERT_GE(money, 0);
    const double cash = termcore::TolerantFloat(pos.Rows().Cell(pkCurrent, money), 0);
    ASSERT_TRUE(waitUntil([&] { return postings.Core().Rows().RowCount() >= 1 && !postings.Busy().Busy(); }, 10000));
    const int postingsBefore = postings.Core().Rows().RowCount();
    const int dealsBefore = deals.Core().Rows().HasData(dkNumber, 0) ? deals.Core().Rows().RowCount() : 0;

    // The valuation of the positions: totals from "-" to figures.
    positions.Pages()->setCurrentIndex(1);
    EXPECT_EQ(positions.TotalLabel(0)->text(), "-");
    ASSERT_TRUE(waitUntil([&] { return positions.TotalLabel(0)->text() != "-"; }, 10000)) << t.Log();
    EXPECT_GE(findRow(positions.Analysis().Rows(), akSecurityId, kSecurity, akAccountId, kAccount), 0);

    // A buy far above the market fills at once at the best offer.
    TBrokerSession entry;
    QString placed;
    entry.OnData = [&](TBrokerSession* me) { placed = me->DataArrayValue(0, 0) + u'|' + me->DataArrayValue(0, 1); };
    entry.Connect();
    const double price = termcore::TolerantFloat(pos.Rows().Cell(pkAverage, row), 0) * 1.2;
    termorders::SendNewOrder(entry, kSecurity, 1, 0, QStringLiteral("B"), 0, kAccount, std::round(price));
    ASSERT_TRUE(waitUntil([&] { return !placed.isEmpty(); }, 10000));
    ASSERT_TRUE(placed.startsWith(QStringLiteral("0|"))) << placed.toStdString();

    // The pushes bring the position, the money and the deal into the open windows.
    ASSERT_TRUE(waitUntil([&] {
        const int r = findRow(pos.Rows(), pkSecurityId, kSecurity, pkAccountId, kAccount);
        return r >= 0 && termcore::TolerantFloat(pos.Rows().Cell(pkCurrent, r), 0) == held + 10;
    }, 20000)) << t.Log();
    ASSERT_TRUE(waitUntil([&] {
        const int r = findRow(pos.Rows(), pkSecurityId, -1, pkAccountId, kAccount);
        return r >= 0 && termcore::TolerantFloat(pos.Rows().Cell(pkCurrent, r), 0) < cash;
    }, 20000)) << t.Log();
    ASSERT_TRUE(waitUntil([&] { return deals.Core().Rows().RowCount() == dealsBefore + 1 && deals.Core().Rows().HasData(dkNumber, 0); },
                          20000))
        << t.Log();
    const int d = findRow(deals.Core().Rows(), dkSecurityId, kSecurity, -1, 0);
    ASSERT_GE(d, 0);
    EXPECT_EQ(deals.Core().Rows().Cell(dkSide, d), "B");
    EXPECT_EQ(deals.Core().Foreground(dkSecurity, d), BuyColor());
    EXPECT_GT(deals.Core().Totals().Turnover, 0);
    EXPECT_TRUE(deals.Footer()->text().startsWith(QStringLiteral("  Итого Оборот: ")));

    // The postings, asked again, hold the money leaving.
    postings.Current();
    ASSERT_TRUE(waitUntil([&] { return !postings.Busy().Busy(); }, 10000));
    EXPECT_TRUE(postings.Button(QStringLiteral("BtnGet"))->isEnabled());
    TKeyedRows& p = postings.Core().Rows();
    EXPECT_GT(p.RowCount(), postingsBefore);
    bool leaving = false;
    for (int r = 0; r < p.RowCount(); ++r)
        leaving = leaving || (p.IntCell(ppkSecurityId, r) == -1 && p.Cell(ppkVolume, r).startsWith(u'-')
                              && postings.Core().Foreground(ppkVolume, r) == NegativeColor());
    EXPECT_TRUE(leaving);

    // The archives: the button comes back with the answer.
    TFormASd archive(t.Context);
    archive.show();
    archive.Init();
    archive.FromEdit()->setDate(QDate::currentDate());
    archive.ReloadList();
    EXPECT_FALSE(archive.Button(QStringLiteral("BtnGet"))->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !archive.Busy().Busy(); }, 10000));
    EXPECT_TRUE(archive.Button(QStringLiteral("BtnGet"))->isEnabled());
    EXPECT_GE(findRow(archive.Core().Rows(), 18, kSecurity, -1, 0), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    for (termlist::TListWindow* w : std::initializer_list<termlist::TListWindow*>{&positions, &deals, &postings, &archive})
        w->Done();
}

TEST(PortfolioServer, AnArchiveAnswerThatEndsBadlyGivesBackTheCursorAndTheButton)
{
    // No terminal: the answer comes from the test. A figure that does not read ends the fill.
    termdata::TTerminalContext ctx;
    termlist::TListServices s;
    QStringList sent;
    s.SendList = [&](const QString&, const QString& params) { sent << params; };
    s.ConnectSessions = false;
    TFormAPos archive(ctx, s);
    archive.show();
    archive.ReloadList();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(archive.Button(QStringLiteral("BtnGet"))->isEnabled());
    archive.ListAnswer(session::TAnswerRows::Table({{"PRTL", "SAV-0001", "x", "1", "1", "405", "2", "1", "0"}}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(archive.Button(QStringLiteral("BtnGet"))->isEnabled());
    // And a link that drops while the query runs.
    archive.ReloadList();
    EXPECT_FALSE(archive.Button(QStringLiteral("BtnGet"))->isEnabled());
    archive.SesList.OnDisconnect(&archive.SesList);
    EXPECT_TRUE(archive.Button(QStringLiteral("BtnGet"))->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
