// The securities window on the offscreen platform over a data module filled by hand: its rows,
// its links, its single instance, "Информация по бумаге..." from another grid, and the
// coupon window's answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include "termcore/Navigator.h"
#include "termcore/TerminalCommands.h"
#include "termgrid/ColumnGrid.h"
#include "termmarket/FormBum.h"
#include "termmarket/SecurityTable.h"
#include "testsupport/OfflineTerminal.h"

using namespace termmarket;

namespace {

// Opens a command's window by calling its kind's factory, as the main window would.
struct Opener : termcore::IWindowOpener {
    std::vector<std::unique_ptr<termshell::TShellFrame>> frames;
    void OpenWindow(termcore::TFrameInfo& kind, termcore::TShellMenuInfo& command, bool, termcore::TRecordReader*) override
    {
        frames.emplace_back(kind.Factory(nullptr, kind, &command));
        frames.back()->show();
    }
    void OpenDialog(termcore::TFrameInfo&, termcore::TShellMenuInfo&) override {}
};

class SecuritiesWindow : public ::testing::Test, protected testsupport::TOfflineTerminal {
protected:
    void SetUp() override
    {
        auto* ts = module->TSList.Emplace<termcore::TObjTS>();
        ts->Id = 1;
        ts->DisplayTemplate = QStringLiteral("<b>%CODE%</b> %TEXT%");
        auto* board = module->BoardList.Emplace<termcore::TObjBoard>();
        board->Code = QStringLiteral("TQBR");
        board->Name = QStringLiteral("Основной режим");
        auto add = [this](std::int32_t id, const char* code, const char* name, int type) {
            auto* b = module->SecurityList.Emplace<termcore::TObjBum>();
            b->Id = id;
            b->Code = QString::fromUtf8(code);
            b->Name = QString::fromUtf8(name);
            b->TSId = 1;
            b->BoardCode = QStringLiteral("TQBR");
            b->SecType = std::uint8_t(type);
            return b;
        };
        add(11, "ZZZ", "Акция <Б>", 1);
        auto* bond = add(12, "AAA-B01", "Облигация & Ко", 2);
        bond->BondExpDate = QDate(2028, 6, 1);
        add(13, "MMM", "Средняя", 1)->TSId = 9;  // unknown trading system
        context.Navigator = &navigator;
        support = std::make_unique<TBumInfoSupport>(registry, opener);
        support->Register(navigator);
        RegisterBumKind(registry, context, *support);
        registry.ComputeAllowed();
        registry.SetMenuEnabled(path(), true);  // as the main window does once the terminal is ready
    }

    TFormBum* window() const { return opener.frames.empty() ? nullptr : static_cast<TFormBum*>(opener.frames.back().get()); }
    static QString cell(TFormBum& w, int row, int id) { return w.GridBum()->Model().Cell(w.GridBum()->ColumnById(id), row); }
    static QString path() { return termcore::MenuPath({QStringLiteral("Справочники"), QStringLiteral("Инструменты")}); }

    termcore::TNavigator navigator;
    Opener opener;
    std::unique_ptr<TBumInfoSupport> support;
};

}  // namespace

// Every security has its row, sorted by the name's text (markup and escapes aside); the name
// comes from the trading system's template with the name escaped; a security of an unknown
// trading system has an empty name.
TEST_F(SecuritiesWindow, RowsFollowTheListSortedByTheNamesText)
{
    ASSERT_TRUE(support->ShowSecurityInfo(12));
    TFormBum* w = window();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->GridBum()->Model().rowCount(), 3);
    EXPECT_EQ(cell(*w, 0, bcNumber), "13");  // empty name first
    EXPECT_EQ(cell(*w, 1, bcName), "<b>AAA-B01</b> Облигация &amp; Ко");
    EXPECT_EQ(cell(*w, 2, bcName), "<b>ZZZ</b> Акция &lt;Б&gt;");
    EXPECT_EQ(cell(*w, 1, bcListing), "Основной режим");
    EXPECT_EQ(cell(*w, 1, bcBondExpiry), "01.06.2028");
    EXPECT_EQ(cell(*w, 1, bcCoupons), CouponLinkCell());
    EXPECT_TRUE(cell(*w, 2, bcCoupons).isEmpty());
    // The bond asked for is the current row.
    EXPECT_EQ(w->CurrentRow(), 1);
}

// With the window closed, the info opens it through its command (which is then disabled) and
// selects the security; with it open, it selects and fronts the same window; an unknown
// security selects nothing. Closing enables the command again.
TEST_F(SecuritiesWindow, ShowSecurityInfoOpensOnceAndSelects)
{
    EXPECT_FALSE(support->ShowSecurityInfo(0));
    EXPECT_TRUE(opener.frames.empty());
    EXPECT_TRUE(navigator.CanOpen(termcore::TWindowTarget::SecurityInfo));
    ASSERT_TRUE(navigator.OpenSecurityInfo(11));
    ASSERT_EQ(opener.frames.size(), 1u);
    EXPECT_FALSE(registry.FindMenu(path())->Enabled);
    EXPECT_TRUE(navigator.CanOpen(termcore::TWindowTarget::SecurityInfo));  // open: still reachable
    EXPECT_EQ(cell(*window(), window()->CurrentRow(), bcNumber), "11");
    EXPECT_TRUE(navigator.OpenSecurityInfo(13));
    EXPECT_EQ(opener.frames.size(), 1u);
    EXPECT_EQ(cell(*window(), window()->CurrentRow(), bcNumber), "13");
    EXPECT_FALSE(navigator.OpenSecurityInfo(99));
    opener.frames.clear();
    EXPECT_TRUE(registry.FindMenu(path())->Enabled);
    EXPECT_EQ(support->Window(), nullptr);
}

// The item of another window's grid reads the security from the hidden key column of its
// identifier, else from the column itself, and opens the window at it.
TEST_F(SecuritiesWindow, InfoItemOfAnotherGridOpensTheRowsSecurity)
{
    termgrid::TAdvColumnGrid other;
    other.AddDesignColumn(QString(), QStringLiteral("Номер"), 60);
    other.AddDesignColumn(QStringLiteral("ID_BUM"), QStringLiteral("Бумага"), 60);
    other.AddHiddenColumn(15);
    other.Model().SetRowCount(2);
    other.Model().SetCell(1, 0, QStringLiteral("13"));
    other.SetIntCell(15, 1, 12);
    other.Model().SetCell(0, 1, QStringLiteral("777"));
    QMenu menu;
    menu.addAction(QStringLiteral("Первый"));
    QAction* byKey = TBumInfoSupport::AddInfoItemById(&menu, 15, 0, &other, &navigator);
    QAction* byName = TBumInfoSupport::AddInfoItemByName(&menu, QStringLiteral("id_bum"), -1, &other, &navigator);
    ASSERT_NE(byKey, nullptr);
    EXPECT_EQ(menu.actions().first(), byKey);
    EXPECT_EQ(menu.actions().last(), byName);
    EXPECT_EQ(byKey->text(), "Информация по бумаге...");

    other.setCurrentIndex(other.Model().index(1, 0));
    byKey->trigger();
    ASSERT_NE(window(), nullptr);
    EXPECT_EQ(cell(*window(), window()->CurrentRow(), bcNumber), "12");
    other.setCurrentIndex(other.Model().index(0, 0));
    byName->trigger();
    EXPECT_EQ(cell(*window(), window()->CurrentRow(), bcNumber), "13");
    // Without the route the item is disabled when the menu shows.
    termcore::TNavigator none;
    QMenu menu2;
    QAction* off = TBumInfoSupport::AddInfoItemById(&menu2, 15, -1, &other, &none);
    EXPECT_FALSE(off->isEnabled());
}

// The coupon link opens the bond's coupons by its Id and name; an address that is not http or
// https is not opened.
TEST_F(SecuritiesWindow, LinksOpenCouponsAndOnlyWebAddresses)
{
    std::vector<std::pair<std::int32_t, QString>> coupons;
    QStringList opened;
    TFormBumServices s;
    s.OpenCoupons = [&](std::int32_t id, const QString& name) { coupons.emplace_back(id, name); };
    s.OpenAddress = [&](const QString& url) {
        opened << url;
        return true;
    };
    TFormBum w(context, nullptr, s);
    int bondRow = -1;
    for (int r = 0; r < 3; ++r)
        if (cell(w, r, bcNumber) == "12")
            bondRow = r;
    w.LinkClicked(bondRow, kCouponLink);
    w.LinkClicked(bondRow, QStringLiteral("file:///bin/sh"));
    w.LinkClicked(bondRow, QStringLiteral("https://example.ru/bond"));
    ASSERT_EQ(coupons.size(), 1u);
    EXPECT_EQ(coupons[0].first, 12);
    EXPECT_EQ(coupons[0].second, "Облигация & Ко");
    EXPECT_EQ(opened, QStringList{"https://example.ru/bond"});
}

// The coupon answer fills dates as dates and sums with two decimals; the float format never
// touches the date.
TEST_F(SecuritiesWindow, CouponAnswerShowsDatesAsDatesAndSumsWithTwoDecimals)
{
    TFormCouponeInfo w(context, 12, QStringLiteral("Облигация"), false);
    EXPECT_EQ(w.windowTitle(), "Купоны по Облигация");
    EXPECT_EQ(TFormCouponeInfo::CouponParams(12), QStringLiteral("chto=1426") + QChar(0) + "param0=12" + QChar(0));
    session::TResponseDataField date{QStringLiteral("COUPON_DATE"), 0, 0, 11, 1, 0, {}};
    session::TResponseDataField sum{QStringLiteral("COUPON_SUM"), 1, 0, 8, 1, 1, {}};
    session::TResponseDataField period{QStringLiteral("COUPON_PERIOD"), 2, 0, 3, 1, 1, {}};
    const auto rows = session::TAnswerRows::Table({{"20.12.2026", "23.5", "182"}, {"20.06.2027", "23.68", "182"}})
                          .Described({date, sum, period});
    w.CouponAnswer(rows);
    auto& m = w.Grid()->Model();
    ASSERT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.Cell(w.Grid()->ColumnById(0), 0), "20.12.2026");
    EXPECT_EQ(m.Cell(w.Grid()->ColumnById(1), 0).right(3), QString(termcore::TFormatSettings::Current().DecimalSeparator) + QStringLiteral("50"));
    EXPECT_EQ(m.Cell(w.Grid()->ColumnById(2), 1), "182");
}
