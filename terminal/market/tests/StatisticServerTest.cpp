// The quotes table against the demo server through GateAuto: a row added subscribes on its own
// session, its figures arrive and move with the market's bots, a removed row's session is
// released, and after the server comes back every row subscribes again by itself.
#include <gtest/gtest.h>

#include <QSettings>

#include "session/BrokerSession.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termgrid/ColumnGrid.h"
#include "termmarket/FormStatistic.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"

using namespace termmarket;
using testsupport::waitUntil;

TEST(StatisticServer, RowsFillMoveAndSubscribeAgainAfterAReconnection)
{
    testsupport::TDemoTerminal t;
    {
        const QString db = t.Home.filePath(QStringLiteral("server.sqlite"));
        ASSERT_TRUE(t.Start({QStringLiteral("--market-tick-ms"), QStringLiteral("40"), QStringLiteral("--db"), db},
                            [](termdata::TDataModuleOptions& o) { o.FormatSettings = termcore::TFormatSettings{}; }))
            << t.Error().toStdString();
        const auto& module = t.Module;
        std::vector<std::int32_t> traded;
        for (const auto& b : module->SecurityList)
            if (b && b->Id > 0 && b->Delisted != 1 && b->MarketKind != 8 && traded.size() < 3)
                traded.push_back(b->Id);
        ASSERT_EQ(traded.size(), 3u);

        TFormStatistic w(t.Context);
        w.resize(1400, 300);
        w.show();
        w.Init();
        for (std::int32_t id : traded)
            ASSERT_TRUE(w.AddSecurity(id));
        const TQuoteTable& table = w.Table();
        auto filled = [&](int row) { return !table.Row(row).Cells[qcBid].isEmpty(); };
        ASSERT_TRUE(waitUntil([&] { return filled(0) && filled(1) && filled(2); }, 15000)) << t.Log();
        // The grid shows what the row holds; every row is in its own window on the server.
        const int bidColumn = w.Grid()->ColumnById(qcBid);
        EXPECT_EQ(w.Grid()->Model().Cell(bidColumn, 0), table.Row(0).Cells[qcBid]);
        EXPECT_NE(w.RowSession(traded[0])->windowId(), w.RowSession(traded[1])->windowId());

        // The bots trade: a figure of the first row changes without anything asked.
        const auto before = table.Row(0).Cells;
        ASSERT_TRUE(waitUntil([&] { return table.Row(0).Cells != before; }, 20000)) << t.Log();
        if (qEnvironmentVariableIsSet("TESSAN_QUOTES_PNG"))  // to look at a live table by eye
            w.grab().save(qEnvironmentVariable("TESSAN_QUOTES_PNG"));

        // A removed row's session goes with it; the others keep updating.
        w.RemoveRow(1);
        EXPECT_EQ(w.RowSession(traded[1]), nullptr);
        const auto kept = table.Row(1).Cells;  // now the third security
        ASSERT_TRUE(waitUntil([&] { return table.Row(1).Cells != kept; }, 20000)) << t.Log();

        // The server goes and comes back on the same port and data: each row subscribes again
        // on its own login, and figures flow again.
        const QString port = QString::number(t.Server.port());
        t.Server.stop();
        ASSERT_TRUE(waitUntil([&] { return !module->DataReady; }, 15000));
        ASSERT_TRUE(t.Server.start({QStringLiteral("--market-tick-ms"), QStringLiteral("40"), QStringLiteral("--db"), db,
                                    QStringLiteral("--port"), port}))
            << t.Server.error().toStdString();
        ASSERT_TRUE(waitUntil([&] { return module->DataReady; }, 40000)) << t.Log();
        const auto afterLogin = table.Row(0).Cells;
        ASSERT_TRUE(waitUntil([&] { return table.Row(0).Cells != afterLogin && table.Row(1).Cells != kept; }, 20000))
            << t.Log();
        for (const QString& line : module->LogLines)
            EXPECT_FALSE(line.contains(QStringLiteral("EXCEPTION SesSrezData"))) << line.toStdString();
    }
    EXPECT_TRUE(t.Stop()) << "GateAuto still runs";
}
