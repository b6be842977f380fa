// A trade from the order book, end to end against the demo server through GateAuto: a sell
// order entered in the dialog rests in the book and is marked as the user's own; a double
// click on that level opens the dialog with its price, and the buy sent from there fills it:
// the level leaves the book, the active orders empty and the deal is in the log.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <functional>

#include "session/BrokerSession.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termmarket/FormStakan.h"
#include "termmirror/MirrorGrid.h"
#include "termorders/FormOrder.h"
#include "termcore/Navigator.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"

using namespace termmarket;
using session::TBrokerSession;
using testsupport::waitUntil;

namespace {

// Runs `whileUp` once the order dialog is on screen, while `open` shows it modally.
int withDialog(termorders::TFormOrder& d, const std::function<int()>& open, const std::function<void()>& whileUp)
{
    bool ran = false;
    QTimer::singleShot(0, [&] {
        if (!waitUntil([&] { return d.isVisible(); }, 5000))
            return;
        whileUp();
        ran = true;
        if (d.isVisible())
            d.reject();
    });
    const int r = open();
    EXPECT_TRUE(ran) << "the dialog did not come up";
    return r;
}

int activeOrdersOf(const termdata::TMainDataModule& m, std::int32_t security)
{
    int n = 0;
    for (const auto& o : m.ActiveOrderList)
        n += o && o->SecurityId == security;
    return n;
}

int columnWithId(termmirror::TzmrMirrorGrid& g, int id)
{
    for (int c = 0; c < g.ColumnCount(); ++c)
        if (g.Column(c).Id == id)
            return c;
    return -1;
}

}  // namespace

TEST(TradeFlow, AnOrderFromALevelIsSentMarkedFilledAndLogged)
{
    testsupport::TDemoTerminal t;
    {
        ASSERT_TRUE(t.Prepare({QStringLiteral("--still-market")})) << t.Error().toStdString();
        const auto& module = t.Module;
        testsupport::TRecordingQuestions& questions = t.Questions;
        QSettings defaults(t.Home.filePath("defaults.ini"), QSettings::IniFormat);
        // The order dialog is the navigator's new-order route, as the program wires it.
        termcore::TNavigator& navigator = t.Navigator;
        const termdata::TTerminalContext& context = t.Context;
        auto install = termorders::InstallOrderDialog(context, nullptr);
        termorders::TFormOrder& dialog = *install->Dialog;
        module->Start();
        ASSERT_TRUE(waitUntil([&] { return module->DataReady && dialog.SesIns.Connected(); }, 30000))
            << module->LogLines.join('\n').toStdString();
        ASSERT_TRUE(module->TradingOpen);

        std::int32_t share = 0;
        for (const auto& b : module->SecurityList)
            if (b && b->Id > 0 && b->Delisted != 1 && SecurityGroup(b->MarketKind) == 1 && b->Lot == 1) {
                share = b->Id;
                break;
            }
        ASSERT_NE(share, 0);
        ASSERT_FALSE(dialog.Entry().Accounts().empty());
        const std::int32_t account = dialog.Entry().Accounts().front().Id;

        TStakanServices s;
        s.UserDefaults = &defaults;
        {
            TFormStakan w(1, share, context, s);
            w.resize(300, 500);
            w.show();
            w.Init();
            ASSERT_EQ(w.CurrentSecurity(), share);
            ASSERT_TRUE(waitUntil([&] { return w.BidBox()->text() == "0"; }, 15000));  // the still market's book

            // 1. A sell order rests in the book, marked as the user's own.
            int r = withDialog(dialog, [&] { return navigator.OpenOrder("150", "5", share, account, termcore::otcLimit, 0, termcore::ofSell); },
                               [&] {
                                   dialog.SellButton()->click();
                                   EXPECT_TRUE(waitUntil([&] { return !dialog.isVisible(); }, 15000));
                               });
            ASSERT_EQ(r, int(termcore::mrOk)) << questions.asked.join('\n').toStdString();
            ASSERT_TRUE(waitUntil([&] { return w.Book().Count(bsSell) == 1; }, 15000))
                << module->LogLines.join('\n').toStdString();
            EXPECT_DOUBLE_EQ(w.Book().Level(bsSell, 0).Price, 150.0);
            ASSERT_TRUE(waitUntil([&] { return activeOrdersOf(*module, share) == 1; }, 15000));
            termmirror::TzmrMirrorGrid& sell = *w.SellGrid();
            const int quantityColumn = columnWithId(sell, 3);
            ASSERT_GE(quantityColumn, 0);
            const int row = 0;  // the best (and only) sell level
            QColor color = Qt::black;
            QFont font;
            sell.OnGetCellColors(row, quantityColumn, color, font);
            EXPECT_EQ(color, QColor(192, 192, 192)) << "own order not marked";

            // 2. A double click on that level: the dialog comes up with its price, and the buy fills it.
            questions.asked.clear();
            QString shownPrice;
            bool opened = false;
            QTimer::singleShot(0, [&] {
                if (!waitUntil([&] { return dialog.isVisible(); }, 5000))
                    return;
                opened = true;
                shownPrice = dialog.PriceEdit()->text();
                dialog.Entry().SetQuantityText("5");
                dialog.BuyButton()->click();
                EXPECT_TRUE(waitUntil([&] { return !dialog.isVisible(); }, 15000));
                if (dialog.isVisible())
                    dialog.reject();
            });
            // What the grid raises for a double click: the double click, then the click with the keys held.
            sell.OnCellDoubleClick(row, quantityColumn);
            sell.OnCellMouseClick(row, quantityColumn, Qt::NoModifier);
            ASSERT_TRUE(opened);
            EXPECT_EQ(shownPrice.toDouble(), 150.0);
            EXPECT_TRUE(waitUntil([&] { return w.Book().Count(bsSell) == 0; }, 15000)) << "the level stayed";
            EXPECT_TRUE(waitUntil([&] { return activeOrdersOf(*module, share) == 0; }, 15000));
            EXPECT_TRUE(waitUntil([&] { return !module->LogLines.filter("Заключена сделка по заявке").isEmpty(); }, 15000))
                << module->LogLines.join('\n').toStdString();
            QLabel* last = w.StatisticLabel(TStakanStatistics::Last);
            EXPECT_TRUE(waitUntil([&] { return last->text().toDouble() == 150.0; }, 15000)) << last->text().toStdString();
        }
        install.reset();
    }
    EXPECT_TRUE(t.Stop()) << "GateAuto still runs";
}
