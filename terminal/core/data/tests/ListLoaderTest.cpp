// The list loader over answers given in memory: rows read into objects by their columns, a row
// that cannot be read logged with its number and left out, the reference lists' layouts.
#include <gtest/gtest.h>

#include "protocol/Metadata.h"
#include "termdata/ListLoader.h"
#include "termdata/RefLists.h"

using session::TAnswerRows;
using namespace termcore;
using namespace termdata;

namespace {

struct Log {
    QStringList lines;
    TListLoader loader(int level = 1)
    {
        return TListLoader([this](const QString& t, int l) { lines << QString::number(l) + QLatin1Char('|') + t; },
                           QStringLiteral("P! "), level);
    }
};

// A security row: Id, name, code, board, lot, nominal, decimals, accrued, type, ts, delisted, reg
// code, rps, placement, market kind, buy and sell collateral, repo, options level, chart storage,
// chart code, then the described fields.
QStringList security(const QString& id, const QString& buyMargin = QStringLiteral("0.5"),
                     const QString& sellMargin = QStringLiteral("0.25"))
{
    return {id,         QStringLiteral("Name ") + id, QStringLiteral(" C") + id + QLatin1Char(' '),
            "TQBR",     "10",   "1000", "2", "1.5", "2", "1", "0", "RU000", "1", "", "1",
            buyMargin,  sellMargin, "x", "3", "7", "CH" + id,
            "1000.5",   "",     "",     "12.25", "182"};
}

TAnswerRows securities(const std::vector<QStringList>& rows)
{
    namespace f = protocol::metadata::field;
    QStringList names;
    for (int i = 0; i < 21; ++i)
        names << QStringLiteral("C%1").arg(i);
    names << f::kExchangeNominal << f::kBondExpiry << f::kNearCouponDate << f::kNearCouponSum << f::kNearCouponPeriod;
    return TAnswerRows::Table(rows, {}, names);
}

}  // namespace

TEST(ListLoader, ARowThatCannotBeReadIsLoggedWithItsNumberAndLeftOutAndTheListIsEmptiedFirst)
{
    TObjectList<TObjAcc> accounts;
    accounts.Add(std::make_unique<TObjAcc>());  // from an earlier load
    Log log;
    log.loader().Fill(accounts,
                      TAnswerRows::Table({{"1", "A", "10", "30"}, {"2x", "B", "10", "0"}, {"3", "C", "11", ""}, {"4", "D", "12", "31"}}),
                      reflist::Accounts());
    ASSERT_EQ(accounts.Count(), 2u);
    EXPECT_EQ(accounts[0]->Id, 1);
    EXPECT_EQ(accounts[0]->Name, QStringLiteral("A"));
    EXPECT_EQ(accounts[0]->ClientId, 10);
    EXPECT_EQ(accounts[0]->Extra, 30);
    EXPECT_EQ(accounts[1]->Id, 4);
    ASSERT_EQ(log.lines.size(), 2) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("1|P! "))) << log.lines[0].toStdString();
    EXPECT_TRUE(log.lines[0].endsWith(QStringLiteral(" (строка 2)"))) << log.lines[0].toStdString();
    EXPECT_TRUE(log.lines[1].endsWith(QStringLiteral(" (строка 3)"))) << log.lines[1].toStdString();

    // The level is the loader's; a failure outside the rows has no row number.
    Log quiet;
    quiet.loader(0).Guard([] { throw EConvertError(QStringLiteral("no list")); });
    EXPECT_EQ(quiet.lines, QStringList{QStringLiteral("0|P! no list")});
}

TEST(ListLoader, KeepSeesEachObjectWholeAndMayLeaveItOut)
{
    TObjectList<TObjIRBum> bums;
    std::vector<std::int32_t> seen;
    Log log;
    log.loader().Fill<TObjIRBum>(bums, TAnswerRows::Table({{"5", "100", "1"}, {"5", "999", "2"}, {"6", "101", "3"}}),
                                 reflist::DeclarationSecurities(), [&](TObjIRBum& b) {
                                     seen.push_back(b.Id);
                                     return b.SecurityId != 999;
                                 });
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3}));
    ASSERT_EQ(bums.Count(), 2u);
    EXPECT_EQ(bums[1]->RuleId, 6);
    EXPECT_EQ(bums[1]->SecurityId, 101);
    EXPECT_TRUE(log.lines.isEmpty());

    std::vector<std::pair<int, QString>> names{{9, QStringLiteral("old")}};
    log.loader().FillNames(names, TAnswerRows::Table({{"0", "Лимитированная"}, {"z", "?"}, {"-1", "Stop"}}));
    EXPECT_EQ(names, (std::vector<std::pair<int, QString>>{{0, QStringLiteral("Лимитированная")}, {-1, QStringLiteral("Stop")}}));
    EXPECT_EQ(log.lines.size(), 1);
}

// Securities: a bad Id in the tenth row keeps the nine before it; a bad collateral empties the
// collateral only (the buying one kept when the selling one alone is bad).
TEST(ListLoader, SecuritiesKeepEveryGoodRowAndGuardTheCollateral)
{
    std::vector<QStringList> rows;
    for (int i = 1; i <= 9; ++i)
        rows.push_back(security(QString::number(i)));
    rows.push_back(security(QStringLiteral("ten")));
    rows.push_back(security(QStringLiteral("11"), QStringLiteral("bad")));
    rows.push_back(security(QStringLiteral("12"), QStringLiteral("0.75"), QStringLiteral("bad")));
    TObjectList<TObjBum> list;
    Log log;
    log.loader().Fill(list, securities(rows), reflist::Securities());

    ASSERT_EQ(list.Count(), 11u);
    EXPECT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.value(0).endsWith(QStringLiteral(" (строка 10)")));
    const TObjBum& b = *list[0];
    EXPECT_EQ(b.Id, 1);
    EXPECT_EQ(b.Name, QStringLiteral("Name 1"));
    EXPECT_EQ(b.Code, QStringLiteral("C1"));  // trimmed
    EXPECT_EQ(b.BoardCode, QStringLiteral("TQBR"));
    EXPECT_EQ(b.Lot, 10);
    EXPECT_EQ(b.Nominal, 1000);
    EXPECT_EQ(b.Decimals, 2);
    EXPECT_DOUBLE_EQ(b.AccruedInterest, 1.5);
    EXPECT_TRUE(b.IsBond());
    EXPECT_EQ(b.TSId, 1);
    EXPECT_EQ(b.RegCode, QStringLiteral("RU000"));
    EXPECT_EQ(b.RpsAllowed, 1);
    EXPECT_EQ(b.PlacementAllowed, 0);  // empty: the default
    EXPECT_EQ(b.MarketKind, 1);
    EXPECT_DOUBLE_EQ(b.BuyMargin, 0.5);
    EXPECT_DOUBLE_EQ(b.SellMargin, 0.25);
    EXPECT_EQ(b.RepoAllowed, 0);  // not a number: the default
    EXPECT_EQ(b.OptionsLevelId, 3);
    EXPECT_EQ(b.ChartStorageId, 7);
    EXPECT_EQ(b.ChartCode, QStringLiteral("CH1"));
    EXPECT_DOUBLE_EQ(b.ExchangeNominal, 1000.5);
    EXPECT_FALSE(b.BondExpDate.isValid());
    EXPECT_DOUBLE_EQ(b.NearCouponSum, 12.25);
    EXPECT_EQ(b.NearCouponPeriod, 182);

    const TObjBum& badBuy = *list[9];
    EXPECT_EQ(badBuy.Id, 11);
    EXPECT_EQ(badBuy.BuyMargin, 0);
    EXPECT_EQ(badBuy.SellMargin, 0);
    EXPECT_EQ(badBuy.RepoAllowed, 0);
    EXPECT_EQ(badBuy.ChartCode, QStringLiteral("CH11"));
    const TObjBum& badSell = *list[10];
    EXPECT_DOUBLE_EQ(badSell.BuyMargin, 0.75);
    EXPECT_EQ(badSell.SellMargin, 0);
    EXPECT_EQ(badSell.OptionsLevelId, 3);
}
