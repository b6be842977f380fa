// A whole order against the demo server through GateAuto: the dialog sends ExecIFD 1010, the
// server accepts it and the dialog closes with OK; the pushed changes reach the data module's
// log and active orders; a refused order keeps the dialog open with the server's text; the
// limits; an edit cancels the old order and the warning says it was really cancelled.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <functional>

#include "session/BrokerSession.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termorders/FormOrder.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"

using namespace termcore;
using namespace termdata;
using namespace termorders;
using session::TBrokerSession;
using testsupport::waitUntil;

namespace {

class OrderServer : public ::testing::Test {
protected:
    void TearDown() override
    {
        install.reset();
        if (!t.Stop())
            ADD_FAILURE() << "GateAuto still runs";
    }

    void start()
    {
        ASSERT_TRUE(t.Prepare({QStringLiteral("--still-market")})) << t.Error().toStdString();
        install = InstallOrderDialog(t.Context, nullptr);
        module->Start();
        ASSERT_TRUE(waitUntil([&] { return module->DataReady && dialog().SesIns.Connected(); }, 30000));
        ASSERT_TRUE(module->TradingOpen);
    }

    TFormOrder& dialog() { return *install->Dialog; }

    std::int32_t securityByCode(const QString& code) const
    {
        for (const auto& b : module->SecurityList)
            if (b->Code == code)
                return b->Id;
        return 0;
    }

    // Opens the dialog through `open` and runs `whileUp` while it is shown.
    int openAnd(const std::function<int()>& open, const std::function<void()>& whileUp)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            if (!waitUntil([&] { return dialog().isVisible(); }, 5000))
                return;
            whileUp();
            ran = true;
            if (dialog().isVisible())
                dialog().reject();
        });
        const int r = open();
        EXPECT_TRUE(ran);
        return r;
    }

    QStringList activeOrdersOf(std::int32_t security) const
    {
        QStringList l;
        for (const auto& o : module->ActiveOrderList)
            if (o->SecurityId == security)
                l << o->OrderNo;
        return l;
    }

    testsupport::TDemoTerminal t;
    const std::unique_ptr<TMainDataModule>& module = t.Module;
    testsupport::TRecordingQuestions& questions = t.Questions;
    std::unique_ptr<TOrderEntryInstall> install;
};

TEST_F(OrderServer, OrderAcceptedRefusedLimitsAndAnEdit)
{
    start();
    const std::int32_t prtl = securityByCode(QStringLiteral("PRTL"));
    ASSERT_NE(prtl, 0);
    ASSERT_FALSE(dialog().Entry().Accounts().empty());
    const std::int32_t account = dialog().Entry().Accounts().front().Id;

    // Accepted: a buy far below the market rests in the still book.
    const QStringList before = activeOrdersOf(prtl);
    int r = openAnd([&] { return dialog().OpenOrder("100", "2", prtl, account, otcLimit, 0, ofBuy); }, [&] {
        dialog().BuyButton()->click();
        EXPECT_FALSE(dialog().BuyButton()->isEnabled()) << "in flight";
        EXPECT_TRUE(waitUntil([&] { return !dialog().isVisible(); }, 15000));
    });
    EXPECT_EQ(r, int(mrOk));
    EXPECT_TRUE(questions.asked.first().startsWith("Ввести заявку: Лимитированная бумага "));
    QString orderNo;
    ASSERT_TRUE(waitUntil([&] {
        for (const QString& no : activeOrdersOf(prtl))
            if (!before.contains(no))
                orderNo = no;
        return !orderNo.isEmpty();
    }, 15000)) << module->LogLines.join('\n').toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return !module->LogLines.filter(" Принята ТС заявка " + orderNo).isEmpty();
    }, 5000));

    // Refused: the server's text is shown and the dialog stays open for a correction.
    questions.asked.clear();
    r = openAnd([&] { return dialog().OpenOrder("100", "2000000000", prtl, account, otcLimit, 0, ofSell); }, [&] {
        dialog().SellButton()->click();
        EXPECT_TRUE(waitUntil([&] { return questions.asked.size() == 2; }, 15000));
        EXPECT_TRUE(dialog().isVisible());
        EXPECT_TRUE(dialog().SellButton()->isEnabled());
        // The limits of the account at this price.
        dialog().Entry().SetQuantityText("1");
        dialog().findChild<QPushButton*>(QStringLiteral("BtnLimit"))->click();
        EXPECT_TRUE(waitUntil([&] { return dialog().BuyLimitLabel()->text().startsWith("Покупка: "); }, 15000));
        EXPECT_TRUE(dialog().SellLimitLabel()->text().startsWith("Продажа: "));
    });
    EXPECT_EQ(r, int(mrCancel));
    ASSERT_EQ(questions.asked.size(), 2);
    EXPECT_EQ(questions.asked[1], "Слишком большое количество лотов");

    // Edit: the old order is cancelled; closing without a new one says it was.
    questions.asked.clear();
    r = openAnd([&] { return dialog().EditOrder(orderNo.toInt(), "100", "2", prtl, account, otcLimit, ofBuy); }, [&] {
        EXPECT_TRUE(waitUntil([&] {
            return dialog().Entry().ReplacedState() == TOrderEntry::TReplacedState::Cancelled;
        }, 15000));
    });
    EXPECT_EQ(r, int(mrCancel));
    EXPECT_TRUE(waitUntil([&] { return !questions.asked.isEmpty(); }, 5000));
    EXPECT_EQ(questions.asked, QStringList({"Внимание! Заявка № " + orderNo + "  СНЯТА!"}));
    EXPECT_TRUE(waitUntil([&] { return !activeOrdersOf(prtl).contains(orderNo); }, 15000));
    EXPECT_TRUE(waitUntil([&] { return !module->LogLines.filter(" Снята клиентом заявка " + orderNo).isEmpty(); }, 5000));
}

}  // namespace
