// The securities window's cells without widgets: the display template with hostile codes and
// names, the bond columns, and which links a click may open.
#include <gtest/gtest.h>

#include "termcore/Objects.h"
#include "termmarket/SecurityTable.h"

using namespace termmarket;

// Code and name are escaped as they go into the template; each place is filled once, and a
// code or name that itself holds a place is not filled again.
TEST(SecurityTable, TemplateFillingEscapesHostileCodesAndNames)
{
    // Each case holds a template, a code, a name and the expected cell.
    struct Case {
        QString tmpl, code, name, cell;
    };
    // Markup in names and "&" in codes is escaped. A code holding %TEXT% and a name holding %CODE%
    // stay literal, a template without %TEXT% drops the name, and a second copy of a place is left
    // as text.
    const Case cases[] = {
        {"<b>%CODE%</b> %TEXT%", "PRTL", "Приморский терминал", "<b>PRTL</b> Приморский терминал"},
        {"%TEXT% (%CODE%)", "A&B", "<a href=\"file:///etc/passwd\">x</a>",
         "&lt;a href=&quot;file:///etc/passwd&quot;&gt;x&lt;/a&gt; (A&amp;B)"},
        {"%CODE% %TEXT%", "%TEXT%", "name", "%TEXT% name"},
        {"%CODE% %TEXT%", "C", "%CODE%<script>", "C %CODE%&lt;script&gt;"},
        {"%CODE%", "X", "unused", "X"},
        {"no places", "X", "Y", "no places"},
        {"%CODE% %CODE% %TEXT% %TEXT%", "X", "Y", "X %CODE% Y %TEXT%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillDisplayTemplate(c.tmpl, c.code, c.name), c.cell) << c.tmpl.toStdString();
}

TEST(SecurityTable, SharesShowNoBondColumnsAndBondsTheirCouponLink)
{
    // The trading system with id 2 supplies the display template that fills the name cell.
    termcore::TObjTS ts;
    ts.Id = 2;
    ts.DisplayTemplate = QStringLiteral("%CODE% %TEXT%");
    termcore::TObjBum share;
    share.Id = 7;
    share.Code = QStringLiteral("PRTL");
    share.Name = QStringLiteral("Приморский");
    share.Lot = 10;
    share.Decimals = 2;
    share.BuyMargin = 12.5;
    // The listing text goes straight into its column; a share that is not delisted shows
    // "Торгуется".
    const QStringList s = SecurityCells(share, &ts, QStringLiteral("Основной режим"));
    ASSERT_EQ(s.size(), kBumColumns);
    EXPECT_EQ(s[bcNumber], "7");
    EXPECT_EQ(s[bcName], "PRTL Приморский");
    EXPECT_EQ(s[bcListing], "Основной режим");
    EXPECT_EQ(s[bcState], "Торгуется");
    // A buy margin of 12.5 is shown with two decimals as "12.50".
    EXPECT_EQ(s[bcBuyMargin], "12.50");
    // Every column from the bond expiry to the last is empty for a share.
    for (int c = bcBondExpiry; c < kBumColumns; ++c)
        EXPECT_TRUE(s[c].isEmpty()) << c;
    // An unknown trading system leaves the name empty.
    EXPECT_TRUE(SecurityCells(share, nullptr, QString())[bcName].isEmpty());

    // SecType 2 makes the copy a bond; Delisted 1 changes its state text.
    termcore::TObjBum bond = share;
    bond.SecType = 2;
    bond.Delisted = 1;
    bond.BondExpDate = QDate(2028, 6, 1);
    bond.AccruedInterest = 3.456;
    const QStringList noCoupon = SecurityCells(bond, &ts, QString());
    EXPECT_EQ(noCoupon[bcState], "Снята с торгов");
    EXPECT_EQ(noCoupon[bcBondExpiry], "01.06.2028");
    // Accrued interest of 3.456 is rounded to "3.46".
    EXPECT_EQ(noCoupon[bcAccrued], "3.46");
    EXPECT_TRUE(noCoupon[bcCouponDate].isEmpty());
    EXPECT_TRUE(noCoupon[bcCouponSum].isEmpty());
    EXPECT_TRUE(noCoupon[bcCouponPeriod].isEmpty());
    EXPECT_EQ(noCoupon[bcCoupons], CouponLinkCell());  // the link even without a next coupon

    // Once a next coupon is set, its date, sum and period fill their cells.
    bond.NearCouponDate = QDate(2026, 12, 20);
    bond.NearCouponSum = 23.68;
    bond.NearCouponPeriod = 182;
    const QStringList withCoupon = SecurityCells(bond, &ts, QString());
    EXPECT_EQ(withCoupon[bcCouponDate], "20.12.2026");
    EXPECT_EQ(withCoupon[bcCouponSum], "23.68");
    EXPECT_EQ(withCoupon[bcCouponPeriod], "182");
}

TEST(SecurityTable, OnlyTheCouponLinkAndWebAddressesAreFollowed)
{
    // Only the exact upper-case coupon tag and http or https addresses with a host are followed,
    // the scheme matched in any case; every other link is ignored.
    const std::pair<QString, TLinkAction> cases[] = {
        {"COUPONE_INFO", TLinkAction::Coupons},
        {"https://www.example.ru/bond?id=1", TLinkAction::OpenAddress},
        {"HTTP://example.ru/", TLinkAction::OpenAddress},
        {"file:///etc/passwd", TLinkAction::Ignore},
        {"javascript:alert(1)", TLinkAction::Ignore},
        {"mailto:x@example.ru", TLinkAction::Ignore},
        {"/usr/bin/xterm", TLinkAction::Ignore},
        {"http://", TLinkAction::Ignore},
        {"coupone_info", TLinkAction::Ignore},
        {"", TLinkAction::Ignore},
    };
    for (const auto& [href, action] : cases)
        EXPECT_EQ(ClassifyLink(href), action) << href.toStdString();
}
