// The order archive window and the order details window: with recorded answers, and against
// the demo server over its past trading days.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QMenu>
#include <QToolButton>

#include <set>

#include "termcore/Navigator.h"
#include "termgrid/ColumnGrid.h"
#include "termorders/FormAOrders.h"
#include "termorders/FormOrderInfo.h"
#include "termorders/FormOrders.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"

using namespace termorders;
using testsupport::waitUntil;

namespace {

QDate tradingDayBefore(int n)
{
    QDate d = QDate::currentDate();
    while (n > 0) {
        d = d.addDays(-1);
        if (d.dayOfWeek() <= 5)
            --n;
    }
    return d;
}

QString detailsLine(TFormOrderInfo& w, const QString& name)
{
    auto& m = w.Grid()->Model();
    for (int r = 0; r < m.rowCount(); ++r)
        if (m.Cell(0, r) == name)
            return m.Cell(1, r);
    return {};
}

}  // namespace

// The period goes out as chosen, the run button waits for the answer; an order's details are
// asked for its own day; without a details route the item is disabled.
TEST(FormAOrders, AsksForThePeriodAndOpensDetailsForTheRowsDay)
{
    termdata::TTerminalContext context;
    termcore::TNavigator navigator;
    context.Navigator = &navigator;
    std::vector<std::pair<QString, QDate>> details;
    QStringList sent;
    termlist::TListServices s;
    s.ConnectSessions = false;
    s.SendList = [&](const QString&, const QString& params) { sent << params; };
    TAOrderForm w(context, s, nullptr, QDate(2026, 12, 14));
    EXPECT_EQ(w.BeginDate()->date(), QDate(2026, 12, 13));
    EXPECT_EQ(w.EndDate()->date(), QDate(2026, 12, 14));
    w.Init();
    w.BeginDate()->setDate(QDate(2026, 12, 20));  // after the end: sent as chosen
    w.RunButton()->click();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0], ArchiveParams(QDate(2026, 12, 20), QDate(2026, 12, 14), QString()));
    EXPECT_FALSE(w.RunButton()->isEnabled());
    EXPECT_TRUE(w.Busy());

    QStringList row = {"10.12.2026", "7200001", "10:02:11", "Приморский", "11", "B", "Лимитированная", "401.2",
                       "10",         "0",       "4012",     "Соколов",    "0",  "0", "0",              "7"};
    w.ListAnswer(session::TAnswerRows::Table({row}));
    EXPECT_TRUE(w.RunButton()->isEnabled());
    EXPECT_FALSE(w.Busy());
    w.Grid()->setCurrentIndex(w.Grid()->Model().index(0, 0));
    emit w.PopupMenu()->aboutToShow();
    EXPECT_FALSE(w.InfoAction()->isEnabled());
    ASSERT_NE(w.SecurityInfoAction(), nullptr);
    EXPECT_FALSE(w.SecurityInfoAction()->isEnabled());

    navigator.SetOrderDetails([&](const QString& no, const QDate& day) {
        details.emplace_back(no, day);
        return true;
    });
    emit w.PopupMenu()->aboutToShow();
    EXPECT_TRUE(w.InfoAction()->isEnabled());
    w.InfoAction()->trigger();
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0], std::make_pair(QStringLiteral("7200001"), QDate(2026, 12, 10)));

    // An empty answer leaves one empty row, and F11 on it opens nothing.
    w.ListAnswer(session::TAnswerRows::Table({}));
    EXPECT_EQ(w.Grid()->Model().rowCount(), 1);
    w.ShowOrderInfo();
    EXPECT_EQ(details.size(), 1u);
}

// The orders window offers the details of the current order for the trading day, and keeps
// the commands of windows that do not exist yet visible but disabled.
TEST(FormAOrders, OrdersWindowOffersDetailsAndDisablesMissingWindows)
{
    termdata::TTerminalContext context;
    termcore::TNavigator navigator;
    context.Navigator = &navigator;
    QStringList opened;
    navigator.SetOrderDetails([&](const QString& no, const QDate& day) {
        opened << no + (day.isValid() ? QStringLiteral(" dated") : QString());
        return true;
    });
    navigator.SetConditionDetails([&](const QString& id) {
        opened << QStringLiteral("condition ") + id;
        return true;
    });
    TOrderFormServices s;
    s.ConnectSessions = false;
    s.SendList = [](const QString&, const QString&) {};
    s.SendConditionList = [](const QString&, const QString&, const QString&) {};
    TOrderForm f(context, s);
    f.Init();
    f.UpdateCommands();
    for (const char* caption : {"На покупку", "На продажу", "Редактировать групповую заявку", "Новая условная заявка",
                                "Новая условная заявка по шаблону"}) {
        ASSERT_NE(f.Action(QString::fromUtf8(caption)), nullptr) << caption;
        EXPECT_FALSE(f.Action(QString::fromUtf8(caption))->isEnabled()) << caption;
    }
    EXPECT_FALSE(f.Button(QStringLiteral("btnNewEmptyCondition"))->isEnabled());

    QStringList order(17);
    order[0] = QStringLiteral("7301001");
    order[3] = QStringLiteral("1");
    order[16] = QStringLiteral("9");
    f.OrdersAnswer(session::TAnswerRows::Table({order}));
    f.GridOrd()->setCurrentIndex(f.GridOrd()->Model().index(0, 0));
    f.UpdatePopup();
    ASSERT_TRUE(f.Action(QStringLiteral("Доп. информация по заявке"))->isEnabled());
    f.Action(QStringLiteral("Доп. информация по заявке"))->trigger();
    EXPECT_EQ(opened, QStringList{"7301001"});

    // A conditional order's details by its ORDER_ID.
    f.ConditionsAnswer(session::TAnswerRows::Table({{"42", "x"}}, {}, {"ORDER_ID", "IF_TEXT"}));
    f.GridCondition()->setCurrentIndex(f.GridCondition()->Model().index(0, 0));
    f.ShowConditionInfo();
    EXPECT_EQ(opened.last(), "condition 42");
}

// A non-numeric order number opens no window.
TEST(FormAOrders, DetailsNeedANumber)
{
    termdata::TTerminalContext context;
    EXPECT_EQ(OpenOrderInfo(context, QStringLiteral("12a"), QDate(2026, 1, 1), nullptr), nullptr);
    EXPECT_EQ(OpenConditionInfo(context, QString(), nullptr), nullptr);
}

// A long value wraps inside its row, and a wider window lays it out in fewer lines.
TEST(FormAOrders, DetailsWrapAndReflowOnResize)
{
    termdata::TTerminalContext context;
    QStringList sent;
    TFormOrderInfo w(context, QStringLiteral("x"), [&](const QString& p) { sent << p; });
    EXPECT_EQ(sent, QStringList{"x"});
    w.resize(300, 200);
    w.show();
    const QString longText(200, QLatin1Char('W'));
    w.InfoAnswer(session::TAnswerRows::Table({{"Инструмент", "Приморский"}, {"Примечание", longText}}));
    auto& m = w.Grid()->Model();
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.Cell(1, 0), "Приморский");
    const int narrowLines = int(m.Cell(1, 1).count(QLatin1Char('\n')));
    EXPECT_GT(narrowLines, 2);
    EXPECT_EQ(QString(m.Cell(1, 1)).remove(QLatin1Char('\n')), longText);
    EXPECT_GT(w.Grid()->rowHeight(1), w.Grid()->rowHeight(0));
    w.resize(900, 200);
    QApplication::processEvents();
    EXPECT_LT(int(m.Cell(1, 1).count(QLatin1Char('\n'))), narrowLines);
}

// ---------------------------------------------------------------- the demo server

// The archive over the last two trading days brings the orders of both days under their own
// days; the details of one of them and of a conditional order come from the server.
TEST(FormAOrdersServer, ArchiveOverTwoTradingDaysAndDetails)
{
    testsupport::TDemoTerminal t;
    {
        ASSERT_TRUE(t.Start({QStringLiteral("--still-market")})) << t.Error().toStdString();
        TAOrderForm w(t.Context);
        w.BeginDate()->setDate(tradingDayBefore(2));
        w.EndDate()->setDate(tradingDayBefore(1));
        w.Init();  // the login asks for the chosen period
        TOrderArchiveCore& core = w.Core();
        ASSERT_TRUE(waitUntil([&] { return core.HasOrder(0) && !w.Busy(); }, 15000)) << t.Log();
        std::set<QDate> days;
        int row = -1;
        for (int r = 0; r < core.RowCount(); ++r) {
            days.insert(core.Day(r));
            if (core.Cell(acNumber, r) == QStringLiteral("7200001"))
                row = r;
        }
        EXPECT_EQ(days, (std::set<QDate>{tradingDayBefore(2), tradingDayBefore(1)}));
        EXPECT_EQ(core.RowCount(), 9);
        ASSERT_GE(row, 0);
        EXPECT_EQ(core.DisplayText(acStatus, row), QStringLiteral("Исполнена"));
        EXPECT_GT(core.SecurityId(row), 0);
        EXPECT_FALSE(core.DisplayText(acPrice, row).isEmpty());

        TFormOrderInfo* info = OpenOrderInfo(t.Context, core.Cell(acNumber, row), core.Day(row), nullptr);
        ASSERT_NE(info, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !detailsLine(*info, QStringLiteral("Номер заявки")).isEmpty(); }, 15000));
        EXPECT_EQ(detailsLine(*info, QStringLiteral("Номер заявки")), QStringLiteral("7200001"));
        EXPECT_EQ(detailsLine(*info, QStringLiteral("Статус")), QStringLiteral("Исполнена"));
        info->close();

        TFormOrderInfo* condition = OpenConditionInfo(t.Context, QStringLiteral("1"), nullptr);
        ASSERT_NE(condition, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !detailsLine(*condition, QStringLiteral("Статус")).isEmpty(); }, 15000));
        EXPECT_EQ(detailsLine(*condition, QStringLiteral("Номер условной заявки")), QStringLiteral("1"));
        EXPECT_EQ(detailsLine(*condition, QStringLiteral("Статус")), QStringLiteral("Ожидает условия"));
        condition->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    ASSERT_TRUE(t.Stop());
}
