// The order book window against the demo server through GateAuto: the complete book and the
// statistics arrive for the chosen security, the ladders stay sorted while the market's bots
// move the book, and another security replaces the subscription.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSettings>

#include "session/BrokerSession.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termmarket/FormStakan.h"
#include "termmirror/MirrorGrid.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"

using namespace termmarket;
using session::TBrokerSession;
using testsupport::waitUntil;

namespace {

bool sorted(const TStakanBook& b)
{
    for (int i = 1; i < b.Count(bsBuy); ++i)
        if (b.Level(bsBuy, i - 1).Price < b.Level(bsBuy, i).Price)
            return false;
    for (int i = 1; i < b.Count(bsSell); ++i)
        if (b.Level(bsSell, i - 1).Price > b.Level(bsSell, i).Price)
            return false;
    return true;
}

}  // namespace

TEST(StakanServer, BookFillsAndMovesWithTheMarket)
{
    testsupport::TDemoTerminal t;
    {
        ASSERT_TRUE(t.Start({QStringLiteral("--market-tick-ms"), QStringLiteral("40")},
                            [](termdata::TDataModuleOptions& o) { o.FormatSettings = termcore::TFormatSettings{}; }))
            << t.Error().toStdString();
        const auto& module = t.Module;
        QSettings defaults(t.Home.filePath("defaults.ini"), QSettings::IniFormat);

        // Two traded shares of the demo data.
        std::vector<std::int32_t> shares;
        for (const auto& b : module->SecurityList)
            if (b && b->Id > 0 && b->Delisted != 1 && SecurityGroup(b->MarketKind) == 1)
                shares.push_back(b->Id);
        ASSERT_GE(shares.size(), 2u);

        const termdata::TTerminalContext& context = t.Context;
        TStakanServices s;
        s.UserDefaults = &defaults;
        {
            TFormStakan w(1, shares[0], context, s);
            w.resize(300, 500);
            w.show();
            w.Init();
            ASSERT_EQ(w.CurrentSecurity(), shares[0]);
            ASSERT_TRUE(waitUntil([&] { return w.Book().Count(bsBuy) > 0 && w.Book().Count(bsSell) > 0; }, 15000))
                << module->LogLines.join('\n').toStdString();
            EXPECT_EQ(w.BuyGrid()->RowCount(), w.Book().Count(bsBuy));
            EXPECT_TRUE(sorted(w.Book()));
            EXPECT_LT(w.Book().Level(bsBuy, 0).Price, w.Book().Level(bsSell, 0).Price);
            ASSERT_TRUE(waitUntil([&] { return w.BidBox()->text() != "0"; }, 15000));

            // The bots move the book: increments arrive and the ladders stay in order.
            const std::uint64_t first = w.Book().Generation();
            ASSERT_TRUE(waitUntil([&] { return w.Book().Generation() >= first + 5; }, 15000));
            EXPECT_TRUE(sorted(w.Book()));
            EXPECT_EQ(w.SellGrid()->RowCount(), w.Book().Count(bsSell));
            if (qEnvironmentVariableIsSet("TESSAN_STAKAN_PNG"))   // to look at a live book by eye
                w.grab().save(qEnvironmentVariable("TESSAN_STAKAN_PNG"));

            // Another security replaces the subscription: its own book fills.
            w.ChooseSecurity(shares[1]);
            ASSERT_EQ(w.CurrentSecurity(), shares[1]);
            ASSERT_TRUE(waitUntil([&] { return w.Book().Count(bsBuy) > 0; }, 15000));
            EXPECT_TRUE(sorted(w.Book()));
            for (const QString& line : module->LogLines)
                EXPECT_FALSE(line.contains("EXCEPTION SesSta")) << line.toStdString();
        }
    }
    EXPECT_TRUE(t.Stop()) << "GateAuto still runs";
}
