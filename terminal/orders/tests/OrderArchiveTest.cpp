// The order archive without widgets: its query texts, its rows, colours and export, and the
// details window's wrapping.
#include <gtest/gtest.h>

#include "termgrid/ColumnGridModel.h"
#include "termorders/OrderArchive.h"

using namespace termorders;

namespace {

const QChar N(0);

// One archive answer row: day, number, time, name, status, side, type, price, lots, remaining,
// volume, account, accrued, yield, type code, security id.
QStringList row(const QString& number, const QString& status, const QString& side, const QString& security,
                const QString& name = QStringLiteral("Приморский терминал"))
{
    return {QStringLiteral("11.12.2026"), number, QStringLiteral("10:02:11"), name, status, side,
            QStringLiteral("Лимитированная"), QStringLiteral("401.2"), QStringLiteral("10"), QStringLiteral("0"),
            QStringLiteral("40120"), QStringLiteral("Соколов"), QStringLiteral("0"), QStringLiteral("1234.5"),
            QStringLiteral("0"), security};
}

}  // namespace

TEST(OrderArchive, QueryTextsAreExact)
{
    EXPECT_EQ(ArchiveParams(QDate(2026, 12, 11), QDate(2026, 12, 10), QStringLiteral(" AND BUY_SELL='B'")),
              "chto=1304" + QString(N) + "param0=11.12.2026" + N + "param1=10.12.2026" + N + "fltr= AND BUY_SELL='B'" + N);
    EXPECT_EQ(OrderInfoParams(QStringLiteral("7200001"), QDate(2026, 12, 11)),
              "chto=1418" + QString(N) + "param0=7200001" + N + "param1=11.12.2026");
    EXPECT_EQ(ConditionInfoParams(QStringLiteral("3")), "chto=1421" + QString(N) + "param0=3" + N);
    // A value cannot end early and add a parameter of its own.
    EXPECT_EQ(ConditionInfoParams("3" + QString(N) + "param1=x"), "chto=1421" + QString(N) + "param0=3param1=x" + N);
    const std::pair<const char*, bool> numbers[] = {{"7200001", true}, {" 12 ", true}, {"", false},
                                                    {"12a", false},    {"1.5", false},  {"+3", false}};
    for (const auto& [text, ok] : numbers)
        EXPECT_EQ(IsOrderNumber(QString::fromLatin1(text)), ok) << text;
}

// An answer replaces the rows; an empty one leaves one empty row. Statuses show their names,
// buys are navy, the status cell coloured by its code; the money columns are formatted.
TEST(OrderArchive, RowsColoursAndEmptyAnswer)
{
    termgrid::TColumnGridModel model;
    TArchiveServices s;
    s.StatusName = [](int code) { return code == 11 ? QStringLiteral("Исполнена") : QString::number(code); };
    TOrderArchiveCore core(model, s);
    ASSERT_EQ(core.RowCount(), 1);
    EXPECT_EQ(model.columnCount(), 15);
    EXPECT_TRUE(model.Column(14).Hidden);

    core.ApplyAnswer(session::TAnswerRows::Table({row("1", "11", "B", "7"), row("2", "20", "S", "8"),
                                                  row("3", "10", "S", "9"), row("4", "x", "B", "9")}));
    ASSERT_EQ(core.RowCount(), 4);
    EXPECT_EQ(core.DisplayText(acStatus, 0), "Исполнена");
    EXPECT_EQ(core.DisplayText(acStatus, 3), "x");
    EXPECT_EQ(core.Cell(acVolume, 0), "40,120.00");
    EXPECT_EQ(core.Cell(acYield, 0), "1,234.50");
    EXPECT_EQ(core.Day(0), QDate(2026, 12, 11));
    EXPECT_EQ(core.SecurityId(1), 8);
    EXPECT_EQ(core.Foreground(0), QColor(0, 0, 0x80));
    EXPECT_FALSE(core.Foreground(1).isValid());
    EXPECT_EQ(core.Background(acStatus, 0), QColor(Qt::green));
    EXPECT_EQ(core.Background(acStatus, 1), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(core.Background(acStatus, 2), QColor(Qt::yellow));
    EXPECT_FALSE(core.Background(acStatus, 3).isValid());
    EXPECT_FALSE(core.Background(acPrice, 0).isValid());

    core.ApplyAnswer(session::TAnswerRows::Table({}));
    ASSERT_EQ(core.RowCount(), 1);
    EXPECT_FALSE(core.HasOrder(0));
    EXPECT_FALSE(core.Foreground(0).isValid());
}

// The export finds each security's code by the Id its row holds, so two securities of one
// name export their own codes; statuses 0 and 20 export as "U".
TEST(OrderArchive, SpecialExportUsesTheRowsSecurityId)
{
    termgrid::TColumnGridModel model;
    TOrderArchiveCore core(model);
    core.ApplyAnswer(session::TAnswerRows::Table({row("1", "11", "B", "7", "Облигация"), row("2", "20", "S", "8", "Облигация"),
                                                  row("3", "0", "B", "9"), row("4", "22", "B", "9")}));
    const QStringList lines = core.SpecialExportLines([](std::int32_t id) {
        return id == 7 ? QStringLiteral("BOND-A") : id == 8 ? QStringLiteral("BOND-B") : QString();
    });
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], "1;10:02:11;Облигация;;BOND-A;B;Соколов;L;M;401.2000;;10;;0;40120.00;1234.50;;;;;");
    EXPECT_TRUE(lines[1].contains(";BOND-B;S;Соколов;L;U;"));
    EXPECT_TRUE(lines[2].contains(";L;U;"));
    EXPECT_TRUE(lines[3].contains(";L;W;"));
}

// A value narrower than the column stays one line; a longer one is cut by character so that
// every line but the last fills the column, carriage returns dropped.
TEST(OrderArchive, DetailsCellsWrapByCharacter)
{
    auto measure = [](const QString& s) { return int(s.size()) * 10; };  // 10 pixels a character
    const struct {
        const char* text;
        int width;
        const char* wrapped;
    } cases[] = {
        {"short", 100, "short"},
        {"abcdefghijkl", 100, "abcdefgh\nijkl"},
        {"ab\r\ncd", 100, "ab\ncd"},
        {"abcdefghijklmnopqrstu", 60, "abcd\nefgh\nijkl\nmnop\nqrst\nu"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapCell(QString::fromLatin1(c.text), c.width, 10, measure), QString::fromLatin1(c.wrapped)) << c.text;
}
