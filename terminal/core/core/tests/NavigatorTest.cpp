// The navigator: which windows a command can open, and the focus of an order from a quote.
#include <gtest/gtest.h>

#include "termcore/Navigator.h"
#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"

using namespace termcore;

TEST(Navigator, FocusOfAnOrderFromAQuoteFollowsTheTradingOption)
{
    const struct {
        int cursor;
        bool buyQuote;
        int focus;
    } cases[] = {
        {0, true, ofQuantity}, {0, false, ofQuantity}, {1, true, ofSell}, {1, false, ofBuy},
        {2, true, ofBuy},      {2, false, ofSell},     {7, true, ofQuantity},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FocusFromQuote(c.cursor, c.buyQuote), c.focus) << c.cursor << " " << c.buyQuote;
}

// A target without a route, or whose route cannot run now, opens nothing and says so; a
// route reached through a menu command runs only while that command can.
TEST(Navigator, OpensOnlyWhatIsRegisteredAndRunnable)
{
    TNavigator nav;
    for (int t = 0; t < kWindowTargets; ++t)
        EXPECT_FALSE(nav.CanOpen(static_cast<TWindowTarget>(t))) << t;
    EXPECT_EQ(nav.OpenForSecurity("1", "1", 7, ofBuy), int(mrNone));
    EXPECT_FALSE(nav.OpenChart(7));
    EXPECT_FALSE(nav.OpenConditionalOrder(7, 1, 1));
    EXPECT_FALSE(nav.OpenGroupOrder(7, "1", false));
    EXPECT_FALSE(nav.ShowHelp(3));

    struct Dialog : IOrderDialogOpener {
        QStringList calls;
        int OpenForSecurity(const QString& p, const QString&, std::int32_t s, int f) override
        {
            calls << QString("sec %1 %2 %3").arg(p).arg(s).arg(f);
            return mrOk;
        }
        int OpenOrder(const QString&, const QString&, std::int32_t s, std::int32_t a, int, std::int32_t, int) override
        {
            calls << QString("order %1 %2").arg(s).arg(a);
            return mrCancel;
        }
        int EditOrder(std::int32_t n, const QString&, const QString&, std::int32_t, std::int32_t, int, int) override
        {
            calls << QString("edit %1").arg(n);
            return mrCancel;
        }
    } dialog;
    nav.SetOrderDialog(&dialog);
    EXPECT_TRUE(nav.CanOpen(TWindowTarget::NewOrder));
    EXPECT_EQ(nav.OpenForSecurity("1,5", "2", 7, ofSell), int(mrOk));
    EXPECT_EQ(nav.OpenOrder("1", "2", 7, 501, otcLimit, 0, ofPrice), int(mrCancel));
    EXPECT_EQ(nav.EditOrder(42, "1", "2", 7, 501, otcLimit, ofPrice), int(mrCancel));
    EXPECT_EQ(dialog.calls, QStringList({"sec 1,5 7 4", "order 7 501", "edit 42"}));

    // The group re-entry is a part of the group route: without it only the new group order runs.
    QStringList groups;
    nav.SetGroupOrder([&](std::int32_t s, const QString& p, bool sell) { groups << QString("%1 %2 %3").arg(s).arg(p).arg(sell); },
                      {});
    EXPECT_TRUE(nav.CanOpen(TWindowTarget::GroupOrder));
    EXPECT_FALSE(nav.CanEditGroup());
    EXPECT_TRUE(nav.OpenGroupOrder(7, "1", true));
    EXPECT_FALSE(nav.EditGroupOrder(5, "B", "1"));
    EXPECT_EQ(groups, QStringList({"7 1 1"}));

    // The chart through its menu command: off until the kind is registered, allowed and enabled.
    TShellRegistry reg;
    RegisterShellStructure(reg);
    const QString chart = MenuPath({"Торги", "График"});
    std::vector<std::int32_t> charts;
    nav.SetSecurityRoute(
        TWindowTarget::Chart,
        [&](std::int32_t id) {
            charts.push_back(id);
            return true;
        },
        MenuCommandRunnable(reg, chart));
    EXPECT_FALSE(nav.CanOpen(TWindowTarget::Chart));
    RegisterTerminalKind(reg, kinds::Graphic, [](QWidget*, TFrameInfo&, TShellMenuInfo*) -> TShellFrame* { return nullptr; });
    reg.ComputeAllowed();
    reg.SetMenuEnabled(chart, false);
    EXPECT_FALSE(nav.OpenChart(7));
    reg.SetMenuEnabled(chart, true);
    EXPECT_TRUE(nav.OpenChart(7));
    EXPECT_EQ(charts, std::vector<std::int32_t>{7});

    // Removing a route takes the command away again.
    nav.SetOrderDialog(nullptr);
    nav.SetSecurityRoute(TWindowTarget::Chart, {});
    EXPECT_FALSE(nav.CanOpen(TWindowTarget::NewOrder));
    EXPECT_FALSE(nav.CanOpen(TWindowTarget::Chart));
}
