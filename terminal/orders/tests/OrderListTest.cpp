// The orders window's rows, queries and commands without widgets: over the grid's model,
// with recording senders, a scripted question box and the real change dispatch.
#include <gtest/gtest.h>

#include <QFile>
#include <QItemSelectionModel>
#include <QTemporaryDir>

#include <map>

#include "protocol/Catalogue.h"
#include "protocol/Changes.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termcore/WindowRecord.h"
#include "termgrid/ColumnGridModel.h"
#include "OrderAnswers.h"
#include "termorders/OrderList.h"

using namespace termorders;

namespace {

// The null separator that every expected command and query text uses after each key and value.
const QChar z(0);

using ordertest::Answer;

// One 1210 row: number, time, name, status, side, type, price, qty, rest, volume, account,
// accrued, yield, group, type code, account id, security id.
QStringList order(const QString& no, const QString& status, const QString& side = QStringLiteral("B"),
                  const QString& price = QStringLiteral("101.5"), const QString& rest = QStringLiteral("5"),
                  const QString& group = QString(), const QString& security = QStringLiteral("7"))
{
    // The defaults give a buy at 101.5 with 5 lots left of 10, on account 501, security 7 and no
    // group. Column 11 is empty; the tests overwrite single columns by index, and the 17 entries
    // match the grid's column count.
    return {no,     QStringLiteral("10:15:00"), QStringLiteral("Газпром ао"), status, side,
            QStringLiteral("Лимитированная"), price, QStringLiteral("10"), rest, QStringLiteral("10150.5"),
            QStringLiteral("Счет 1"), QString(), QStringLiteral("0"), group, QStringLiteral("0"),
            QStringLiteral("501"), security};
}

struct Questions : termcore::IQuestionBox {
    // Records each text and returns the same fixed answer, so one test can switch between Yes and
    // No.
    QStringList asked;
    int answer = termcore::mrYes;
    int Ask(const QString& message, termcore::TMsgType, int, int) override
    {
        asked << message;
        return answer;
    }
};

termcore::TFormatSettings russian()
{
    termcore::TFormatSettings fs;
    fs.DecimalSeparator = u',';
    fs.ThousandSeparator = u' ';
    return fs;
}

class OrderList : public ::testing::Test {
protected:
    // format_ is declared before the model and the core, so the comma and space separators are in
    // force before either is built and until both are gone.
    OrderList() : format_(russian())
    {
        TOrderCommandServices s;
        // A list query is recorded as query, "|", parameters, so the dispatch test can compare the
        // whole text.
        s.SendList = [this](const QString& q, const QString& p) { lists << q + u'|' + p; };
        s.SendCommand = [this](const QString& p) { commands << p; };
        s.Questions = &questions;
        s.TradingOpen = [this] { return open; };
        s.ConfirmDelOrder = [this] { return confirm; };
        s.ConfirmEditOrder = [this] { return confirm; };
        s.ConfirmDelGroupOrder = [this] { return confirm; };
        s.ConfirmEditGroupOrder = [this] { return confirm; };
        // Each opening is recorded as one string of its arguments, so a single comparison checks
        // their order as well as their values.
        s.OpenOrder = [this](const QString& price, const QString& qty, std::int32_t sec, std::int32_t acc, int type,
                             std::int32_t replaced, int focus) {
            opened << QStringLiteral("order %1 %2 %3 %4 %5 %6 %7").arg(price, qty).arg(sec).arg(acc).arg(type).arg(replaced).arg(focus);
        };
        s.OpenForSecurity = [this](const QString& price, const QString& qty, std::int32_t sec, int focus) {
            opened << QStringLiteral("security [%1] [%2] %3 %4").arg(price, qty).arg(sec).arg(focus);
        };
        s.EditOrder = [this](std::int32_t no, const QString& price, const QString& rest, std::int32_t sec,
                             std::int32_t acc, int type, int focus) {
            opened << QStringLiteral("edit %1 %2 %3 %4 %5 %6 %7").arg(no).arg(price, rest).arg(sec).arg(acc).arg(type).arg(focus);
        };
        s.GroupOrder = [this](std::int32_t sec, const QString& price, bool sell) {
            opened << QStringLiteral("group %1 %2 %3").arg(sec).arg(price).arg(sell);
        };
        s.EditGroup = [this](int g, const QString& side, const QString& price) {
            opened << QStringLiteral("regroup %1 %2 %3").arg(g).arg(side, price);
        };
        s.StatusName = [](int code) {
            // Status 99 throws, to check that a failed name lookup falls back to the raw text.
            if (code == 99)
                throw termcore::EConvertError(QStringLiteral("no name"));
            return QStringLiteral("статус %1").arg(code);
        };
        s.FormatPrice = [](std::int32_t sec, const QString& text) {
            // security 7 has 2 decimals, 8 has 6: at least 4 are shown
            return termcore::FormatFloat(sec == 8 ? QStringLiteral(",0.000000") : QStringLiteral(",0.0000"),
                                     termcore::DotToFloat(text));
        };
        // The core works over the grid model directly. Resort only counts calls here, except where
        // a test replaces it with a real sort.
        core = std::make_unique<TOrderListCore>(model, s);
        core->Resort = [this] { ++resorts; };
    }

    QStringList numbers() const
    {
        QStringList out;
        // The order numbers in the model's current row order.
        for (int r = 0; r < core->RowCount(); ++r)
            out << core->Cell(ocNumber, r);
        return out;
    }
    void fill(std::vector<QStringList> rows)
    {
        // An answer with no keys parameter, which the core treats as a full list.
        Answer a;
        a.rows = std::move(rows);
        core->ApplyAnswer(a.get());
    }

    termcore::TScopedFormatSettings format_;
    termgrid::TColumnGridModel model;
    std::unique_ptr<TOrderListCore> core;
    Questions questions;
    QStringList lists, commands, opened;
    bool open = true;
    bool confirm = true;
    int resorts = 0;
};

}  // namespace

TEST(OrderListTexts, QueriesAndCommandsAreBuiltExactly)
{
    const QString filter = QStringLiteral(" AND BUY_SELL='S'");
    // An empty filter still yields "fltr= " with one space; the given filter follows that space.
    EXPECT_EQ(FullListParams(QString()), QStringLiteral("chto=1210") + z + QStringLiteral("fltr= ") + z);
    EXPECT_EQ(FullListParams(filter), QStringLiteral("chto=1210") + z + QStringLiteral("fltr=  AND BUY_SELL='S'") + z);
    // The partial query adds the keys as an ORDER_NUM list, repeats them in param9 and asks for
    // BackParam=1.
    EXPECT_EQ(PartialListParams(filter, {QStringLiteral("1001"), QStringLiteral("1002")}),
              QStringLiteral("chto=1210") + z + QStringLiteral("fltr=  AND BUY_SELL='S' AND ORDER_NUM in (1001,1002) ") + z
                  + QStringLiteral("param9=1001,1002") + z + QStringLiteral("BackParam=1") + z);
    // Keys that are not plain numbers never reach the filter text.
    EXPECT_EQ(PartialListParams(QString(), {QStringLiteral("5) OR (1=1"), QStringLiteral("7"), QStringLiteral("7"),
                                            QStringLiteral("-3"), QString()}),
              QStringLiteral("chto=1210") + z + QStringLiteral("fltr=  AND ORDER_NUM in (7) ") + z
                  + QStringLiteral("param9=7") + z + QStringLiteral("BackParam=1") + z);
    // When no key survives, no query text is built at all.
    EXPECT_TRUE(PartialListParams(QString(), {QStringLiteral("1a")}).isEmpty());

    // Command texts use the null separator between each key and value instead of "=".
    EXPECT_EQ(CancelOrderParams(QStringLiteral("77")),
              QStringLiteral("chto") + z + QStringLiteral("1020") + z + QStringLiteral("param0") + z + QStringLiteral("77") + z);
    EXPECT_EQ(CancelAllParams(), QStringLiteral("chto") + z + QStringLiteral("1040") + z);
    EXPECT_EQ(CancelGroupParams(QStringLiteral("12")),
              QStringLiteral("chto") + z + QStringLiteral("1050") + z + QStringLiteral("param0") + z + QStringLiteral("12") + z);
    EXPECT_EQ(CancelConditionParams(QStringLiteral("5")),
              QStringLiteral("chto") + z + QStringLiteral("2020") + z + QStringLiteral("param0") + z + QStringLiteral("5") + z);
    // Account and security lists are joined with commas; the status and side follow as single
    // values.
    EXPECT_EQ(ConditionListParams({QStringLiteral("1"), QStringLiteral("2")}, {QStringLiteral("30")}, 3, QStringLiteral("B")),
              QStringLiteral("chto=1211") + z + QStringLiteral("fltr=") + z + QStringLiteral("filter_acc=1,2") + z
                  + QStringLiteral("filter_bum=30") + z + QStringLiteral("filter_order_status=3") + z
                  + QStringLiteral("filter_buy_sell=B") + z);
}

TEST(OrderListTexts, FilterTextsAreCheckedAgainstTheServersGrammar)
{
    // The accepted texts are empty or "AND"-joined conditions, with balanced parentheses, side
    // letters B or S, plain numbers and case-insensitive keywords. A stray OR, a semicolon, a
    // doubled quote, a missing space after AND, a non-number in a list, and blanks other than CR,
    // LF, tab and space are refused, as is a status of seven digits.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {" AND (ID_ACC=501 OR ID_ACC=502)", true},
        {" AND (TS=1 OR BOARD='TQBR' OR ID_BUM=7)", true},
        {" AND BUY_SELL='S'", true},
        {" AND order_status<11", true},
        {" AND order_status<>11 AND BUY_SELL='B'", true},
        {" AND ORDER_NUM in (1,2,3) ", true},
        {" and (id_acc=1)", true},
        {" AND (ID_ACC=1", false},
        {" AND (ID_ACC=1) OR 1=1", false},
        {" AND BUY_SELL='X'", false},
        {" AND (BOARD='TQ'';DROP')", false},
        {"; DELETE FROM orders", false},
        {" AND order_status<11; --", false},
        {" AND ORDER_NUM in (1,a)", false},
        {" ANDBUY_SELL='S'", false},
        // What the server's reader refuses: other blanks, other letters, a long status.
        {" AND BUY_SELL='S'\r\n\t", true},
        {"\v", false},
        {" AND BUY_SELL='S'\f", false},
        {" AND BUY_SELL='S' \u00a0", false},
        {" AND BUY_SELL='b'", false},
        {" AND ORDER_STATUS=123456", true},
        {" AND ORDER_STATUS=1234567", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidFilterText(QString::fromUtf8(c.text)), c.valid) << c.text;
}

TEST_F(OrderList, FullAnswerFillsRowsFormattedAndEmptyListKeepsOneRow)
{
    // An empty model still shows one row.
    EXPECT_EQ(core->RowCount(), 1);
    EXPECT_EQ(model.columnCount(), 17);
    EXPECT_EQ(model.Column(3).Caption, QStringLiteral("Статус"));
    EXPECT_EQ(model.Column(6).SortStyle, termgrid::ssFinancial);
    EXPECT_EQ(model.Column(13).SortStyle, termgrid::ssNumeric);

    QStringList bond = order(QStringLiteral("1002"), QStringLiteral("10"), QStringLiteral("S"), QStringLiteral("99.123456"),
                             QStringLiteral("3"), QStringLiteral("44"), QStringLiteral("8"));
    // Columns 11 and 12 are set to check the number formatting of accrued interest and yield.
    bond[11] = QStringLiteral("12.3");
    bond[12] = QStringLiteral("7.456");
    fill({order(QStringLiteral("1001"), QStringLiteral("1")), bond});
    ASSERT_EQ(core->RowCount(), 2);
    // A full answer calls Resort once.
    EXPECT_EQ(resorts, 1);
    // FormatPrice shows security 7 with 4 decimals, so 101.5 becomes "101,5000". Security 8 keeps
    // all 6 decimals.
    EXPECT_EQ(core->Cell(ocPrice, 0), QStringLiteral("101,5000"));  // 2 decimals shown with 4
    EXPECT_EQ(core->Cell(ocPrice, 1), QStringLiteral("99,123456"));
    // The volume gets two decimals and the space thousand separator, so 10150.5 becomes "10
    // 150,50". The yield 7.456 is rounded to 7,46.
    EXPECT_EQ(core->Cell(ocVolume, 0), QString::fromUtf8("10 150,50"));
    EXPECT_EQ(core->Cell(ocAccrued, 0), QString());  // an empty value stays empty
    EXPECT_EQ(core->Cell(ocAccrued, 1), QStringLiteral("12,30"));
    EXPECT_EQ(core->Cell(ocYield, 1), QStringLiteral("7,46"));
    EXPECT_EQ(core->Cell(ocGroup, 1), QStringLiteral("44"));
    EXPECT_EQ(core->IntCell(ocSecurityId, 1), 8);
    EXPECT_EQ(core->IntCell(ocAccountId, 1), 501);
    EXPECT_TRUE(model.Column(16).Key);

    // Display and colours: status names, navy buy rows, status backgrounds.
    EXPECT_EQ(core->DisplayText(ocStatus, 0), QStringLiteral("статус 1"));
    // Rows with side B get a navy foreground; the sell row has none.
    EXPECT_EQ(core->Foreground(0), QColor(0, 0, 0x80));
    EXPECT_FALSE(core->Foreground(1).isValid());
    EXPECT_EQ(core->Background(ocStatus, 1), QColor(Qt::yellow));
    EXPECT_FALSE(core->Background(ocPrice, 1).isValid());
    // Only the status column is coloured, by the status number. Codes not in the expected table, a
    // negative code and a non-number get no colour.
    const struct {
        const char* status;
        QColor color;
    } colours[] = {{"0", QColor()}, {"1", QColor()}, {"10", QColor(Qt::yellow)}, {"11", QColor(Qt::green)},
                   {"20", QColor(0xC0, 0xC0, 0xC0)}, {"23", QColor(0xC0, 0xC0, 0xC0)}, {"-1", QColor()}, {"x", QColor()}};
    for (const auto& c : colours) {
        fill({order(QStringLiteral("5"), QString::fromLatin1(c.status))});
        EXPECT_EQ(core->Background(ocStatus, 0), c.color) << c.status;
    }
    // A non-number and a status whose name lookup throws both show the raw text.
    fill({order(QStringLiteral("5"), QStringLiteral("abc")), order(QStringLiteral("6"), QStringLiteral("99"))});
    EXPECT_EQ(core->DisplayText(ocStatus, 0), QStringLiteral("abc"));  // not a number: raw text
    EXPECT_EQ(core->DisplayText(ocStatus, 1), QStringLiteral("99"));   // no name: raw text

    // An empty answer leaves one blank row, which holds no order and has no text or colour.
    fill({});
    EXPECT_EQ(core->RowCount(), 1);
    EXPECT_FALSE(core->HasOrder(0));
    EXPECT_TRUE(core->DisplayText(ocStatus, 0).isEmpty());
    EXPECT_FALSE(core->Foreground(0).isValid());
}

TEST_F(OrderList, PartialAnswerReplacesOnlyTheChangedRows)
{
    fill({order(QStringLiteral("1"), QStringLiteral("1")), order(QStringLiteral("2"), QStringLiteral("1")),
          order(QStringLiteral("3"), QStringLiteral("1"))});
    // 2 changed, 3 no longer matches the filter, 4 is new.
    Answer a;
    // The keys parameter names the orders that were re-read. A listed key with a row replaces or
    // appends it, and a listed key without a row removes its row.
    a.params[QString::fromLatin1(protocol::param::kKeys)] = QStringLiteral("2,3,4");
    a.rows = {order(QStringLiteral("2"), QStringLiteral("11"), QStringLiteral("B"), QStringLiteral("101.5"), QStringLiteral("0")),
              order(QStringLiteral("4"), QStringLiteral("0"))};
    core->ApplyAnswer(a.get());
    // Order 2 is updated in place, 3 is removed and 4 is appended; the untouched 1 keeps its row
    // and status.
    EXPECT_EQ(numbers(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("4")}));
    EXPECT_EQ(core->Cell(ocStatus, 0), QStringLiteral("1"));
    EXPECT_EQ(core->Cell(ocStatus, 1), QStringLiteral("11"));
    EXPECT_EQ(core->Cell(ocRemaining, 1), QStringLiteral("0"));
    // Hidden key columns such as the account id move with their rows.
    EXPECT_EQ(core->IntCell(ocAccountId, 2), 501);  // key columns follow their rows

    // An order that left the filter: its row goes and none comes (and no re-sort).
    const int before = resorts;
    Answer gone;
    // Keys with no rows only remove rows, and no Resort follows.
    gone.params[QString::fromLatin1(protocol::param::kKeys)] = QStringLiteral("4");
    core->ApplyAnswer(gone.get());
    EXPECT_EQ(numbers(), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(resorts, before);

    // Removing the only row clears it; the next order reuses it.
    fill({order(QStringLiteral("9"), QStringLiteral("1"))});
    gone.params[QString::fromLatin1(protocol::param::kKeys)] = QStringLiteral("9");
    core->ApplyAnswer(gone.get());
    EXPECT_EQ(numbers(), QStringList{QString()});
    EXPECT_EQ(core->IntCell(ocSecurityId, 0), 0);
    Answer back;
    back.params[QString::fromLatin1(protocol::param::kKeys)] = QStringLiteral("10");
    back.rows = {order(QStringLiteral("10"), QStringLiteral("1"))};
    core->ApplyAnswer(back.get());
    EXPECT_EQ(numbers(), QStringList{QStringLiteral("10")});
}

// A re-read touches only the changed orders' rows: the view's current row, selection and
// marks stay on their orders through the re-read and the window's sort that follows it.
TEST_F(OrderList, PartialAnswerKeepsTheViewOnItsOrders)
{
    std::vector<QStringList> rows;
    for (const char* no : {"1", "2", "3", "4", "5"})
        rows.push_back(order(QString::fromLatin1(no), QStringLiteral("1")));
    fill(rows);
    // A real descending sort by number, to check that the view follows its orders through it.
    core->Resort = [this] { model.sort(ocNumber, Qt::DescendingOrder); };
    int resets = 0;
    // A model reset would invalidate every index. The partial answer must use row changes only, so
    // this count must stay 0.
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QItemSelectionModel view(&model);
    view.setCurrentIndex(model.index(core->FindOrder(QStringLiteral("4")), ocPrice), QItemSelectionModel::ClearAndSelect);
    // Persistent indexes on a changed order and on one that leaves must follow their rows or
    // become invalid.
    const QPersistentModelIndex changed(model.index(core->FindOrder(QStringLiteral("2")), ocStatus));
    const QPersistentModelIndex left(model.index(core->FindOrder(QStringLiteral("3")), ocStatus));

    Answer a;
    a.params[QString::fromLatin1(protocol::param::kKeys)] = QStringLiteral("2,3,6");
    a.rows = {order(QStringLiteral("6"), QStringLiteral("0")),
              order(QStringLiteral("2"), QStringLiteral("11"), QStringLiteral("S"), QStringLiteral("99"))};
    // Order 6 is added, 2 changes status, side and price, and 3 is removed; after the sort the
    // order is 6, 5, 4, 2, 1.
    core->ApplyAnswer(a.get());
    EXPECT_EQ(numbers(), (QStringList{QStringLiteral("6"), QStringLiteral("5"), QStringLiteral("4"),
                                      QStringLiteral("2"), QStringLiteral("1")}));
    EXPECT_EQ(resets, 0);
    ASSERT_TRUE(view.currentIndex().isValid());
    EXPECT_EQ(core->Cell(ocNumber, view.currentIndex().row()), QStringLiteral("4"));
    EXPECT_EQ(view.currentIndex().column(), int(ocPrice));
    EXPECT_TRUE(view.isSelected(view.currentIndex()));
    ASSERT_TRUE(changed.isValid());
    EXPECT_EQ(core->Cell(ocNumber, changed.row()), QStringLiteral("2"));
    EXPECT_EQ(core->Cell(ocStatus, changed.row()), QStringLiteral("11"));
    EXPECT_EQ(core->Cell(ocPrice, changed.row()), QStringLiteral("99,0000"));
    // The row of order 3 was removed, so its persistent index is no longer valid.
    EXPECT_FALSE(left.isValid());
    EXPECT_EQ(core->IntCell(ocSecurityId, core->FindOrder(QStringLiteral("6"))), 7);
}

// The change dispatch hands the window the numbers of up to 6 changed orders, which it
// re-reads; 7 or more make it reload the whole list.
TEST_F(OrderList, ChangeDispatchRefreshesFewOrdersAndReloadsMany)
{
    struct Timer : termdata::IDispatchTimer {
        bool active = false;
        void Start(int) override { active = true; }
        void Stop() override { active = false; }
        bool Active() const override { return active; }
    } timer;
    termdata::TOpenFrames frames;
    termcore::TObjectList<termcore::TObjActiveOrder> active;
    termdata::TChangeTargets t;
    t.Frames = &frames;
    t.Timer = &timer;
    t.ActiveOrders = &active;
    termdata::TChangeDispatch dispatch(t);
    // The core is registered as an open frame so the dispatch can reach it; it is removed at the
    // end.
    frames.Add(core.get());
    core->FilterText = QStringLiteral(" AND BUY_SELL='B'");

    // Builds one order-change batch of count rows, with 18 columns each. Column 1 holds the order
    // numbers 100, 101 and so on, column 6 the price and column 17 the security. The batch is
    // handed to the dispatch, and the timeout is then fired by hand.
    auto push = [&](int count) {
        Answer batch;
        batch.params[QString::fromLatin1(protocol::change::kKindParam)] = QString::number(protocol::change::kOrder);
        for (int i = 0; i < count; ++i) {
            QStringList row;
            for (int c = 0; c < 18; ++c)
                row << QString();
            row[0] = QStringLiteral("1");
            row[1] = QString::number(100 + i);
            row[6] = QStringLiteral("10.5");
            row[17] = QStringLiteral("7");
            batch.rows.push_back(row);
        }
        dispatch.HandleBatch(batch.get());
        timer.active = false;
        timer.OnTimeout();
    };
    // Six changed orders give one partial query for exactly those keys under the current filter.
    push(6);
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists[0], QStringLiteral("SpisokIFD|")
                            + PartialListParams(core->FilterText, {QStringLiteral("100"), QStringLiteral("101"),
                                                                   QStringLiteral("102"), QStringLiteral("103"),
                                                                   QStringLiteral("104"), QStringLiteral("105")}));
    EXPECT_TRUE(lists[0].contains(QStringLiteral("param9=100,101,102,103,104,105")));
    // Seven changed orders give a full list query instead.
    push(7);
    ASSERT_EQ(lists.size(), 2);
    EXPECT_EQ(lists[1], QStringLiteral("SpisokIFD|") + FullListParams(core->FilterText));

    // Asked directly with 7 keys, the window reloads too.
    QStringList seven;
    for (int i = 0; i < 7; ++i)
        seven << QString::number(i + 1);
    // Asked directly with seven keys, the core also falls back to the full list.
    core->RefreshOrders(seven);
    EXPECT_EQ(lists.last(), QStringLiteral("SpisokIFD|") + FullListParams(core->FilterText));
    frames.Remove(core.get());
}

TEST_F(OrderList, CancelAndEditAskByTheOptionsAndSkipFinishedOrders)
{
    // Order 1001 is active with 5 lots left. Order 1002 has status 20, 1003 has 0 lots left, and
    // 1004 has status 10 with 2 lots left.
    fill({order(QStringLiteral("1001"), QStringLiteral("1"), QStringLiteral("B"), QStringLiteral("101.5"), QStringLiteral("5")),
          order(QStringLiteral("1002"), QStringLiteral("20")),
          order(QStringLiteral("1003"), QStringLiteral("10"), QStringLiteral("S"), QStringLiteral("7"), QStringLiteral("0")),
          order(QStringLiteral("1004"), QStringLiteral("10"), QStringLiteral("S"), QStringLiteral("7"), QStringLiteral("2"))});

    // No to the question sends nothing. The question shows the remaining lots and the formatted
    // price.
    questions.answer = termcore::mrNo;
    core->CancelOrder(0);
    EXPECT_EQ(questions.asked, QStringList{QString::fromUtf8("Снять заявку № 1001, бумага Газпром ао\r\nостаток 5 лот, по цене 101,5000 ?")});
    EXPECT_TRUE(commands.isEmpty());
    questions.answer = termcore::mrYes;
    core->CancelOrder(0);
    EXPECT_EQ(commands, QStringList{CancelOrderParams(QStringLiteral("1001"))});

    // Finished (20), nothing left (0 lots), no row: nothing asked, nothing sent.
    questions.asked.clear();
    commands.clear();
    // Rows 1 and 2 hold orders that cannot be cancelled or edited, and rows -1 and 9 are outside
    // the list. Neither command asks or sends for any of them.
    for (int row : {1, 2, -1, 9}) {
        core->CancelOrder(row);
        core->EditOrder(row);
    }
    EXPECT_TRUE(questions.asked.isEmpty());
    EXPECT_TRUE(commands.isEmpty());
    EXPECT_TRUE(opened.isEmpty());

    // Edit: asked, then the order entry cancels and reopens with the remaining quantity.
    core->EditOrder(3);
    EXPECT_EQ(questions.asked, QStringList{QString::fromUtf8("Редактировать заявку № 1004, бумага Газпром ао\r\nостаток 2 лот, по цене 7,0000 ?")});
    // The edit opens with number, price, remaining lots (2, not the total of 10), security,
    // account, type and focus.
    EXPECT_EQ(opened, QStringList{QStringLiteral("edit 1004 7,0000 2 7 501 0 4")});

    // Without confirmation the command goes at once; with trading closed nothing happens.
    confirm = false;
    questions.asked.clear();
    core->CancelOrder(3);
    EXPECT_TRUE(questions.asked.isEmpty());
    EXPECT_EQ(commands, QStringList{CancelOrderParams(QStringLiteral("1004"))});
    // With trading closed, cancelling, cancelling all and a new order do nothing, so the counts
    // stay at 1.
    open = false;
    core->CancelOrder(3);
    core->CancelAll();
    core->NewOrder();
    EXPECT_EQ(commands.size(), 1);
    EXPECT_EQ(opened.size(), 1);

    // Cancel all is always asked.
    open = true;
    // Asked even though confirm is still false.
    core->CancelAll();
    EXPECT_EQ(questions.asked, QStringList{QString::fromUtf8("Снять ВСЕ МОИ заявки?")});
    EXPECT_EQ(commands.last(), CancelAllParams());
}

TEST_F(OrderList, TemplateAndGroupCommandsUseTheRowsIds)
{
    fill({order(QStringLiteral("1001"), QStringLiteral("1"), QStringLiteral("B"), QStringLiteral("101.5"), QStringLiteral("5"),
                QStringLiteral("12"), QStringLiteral("7")),
          order(QStringLiteral("1002"), QStringLiteral("1"), QStringLiteral("S"), QStringLiteral("99"), QStringLiteral("5"),
                QString(), QStringLiteral("8"))});
    // A buy row opens with focus 3 and a sell row with focus 4. Both take the total quantity of 10
    // and the formatted price. NewOrder opens price 0, quantity 1 and the ids 0.
    core->OrderByTemplate(0);
    core->OrderByTemplate(1);
    core->NewOrder();
    EXPECT_EQ(opened, (QStringList{QStringLiteral("order 101,5000 10 7 501 0 0 3"),
                                   QStringLiteral("order 99,000000 10 8 501 0 0 4"), QStringLiteral("order 0 1 0 0 0 0 1")}));
    opened.clear();

    // Group orders take the row's security by Id (the name is the same for both rows).
    core->GroupOrder(1, true);
    EXPECT_EQ(opened, QStringList{QStringLiteral("group 8 99,000000 1")});

    // Group commands only on a row with a group number.
    EXPECT_TRUE(core->GroupCommandsEnabled(0));
    EXPECT_FALSE(core->GroupCommandsEnabled(1));
    core->CancelGroup(1);
    core->EditGroup(1);
    EXPECT_TRUE(questions.asked.isEmpty());
    core->CancelGroup(0);
    EXPECT_EQ(questions.asked.last(), QString::fromUtf8("Снять группу зявок под номером № 12 ?"));
    EXPECT_EQ(commands, QStringList{CancelGroupParams(QStringLiteral("12"))});
    // Editing a group asks first, then sends the group cancel and opens the regroup with the row's
    // side and price.
    core->EditGroup(0);
    EXPECT_EQ(questions.asked.last(), QString::fromUtf8("Редактировать группу зявок под номером № 12 ?"));
    EXPECT_EQ(commands.last(), CancelGroupParams(QStringLiteral("12")));
    EXPECT_EQ(opened.last(), QStringLiteral("regroup 12 B 101,5000"));

    // An empty list: a double click opens the empty order dialog.
    fill({});
    opened.clear();
    // On the empty row, OrderByTemplate opens the dialog for security 0 with empty price and
    // quantity.
    core->OrderByTemplate(0);
    EXPECT_EQ(opened, QStringList{QStringLiteral("security [] [] 0 0")});
}

TEST(OrderListTexts, CommandRefusalCarriesTheServersText)
{
    Answer ok;
    ok.rows = {{QStringLiteral("0"), QString()}};
    // A 0 code is no refusal. A non-zero code returns the server's text from the second column.
    EXPECT_FALSE(TOrderListCore::CommandRefusal(ok.get()));
    Answer no;
    no.rows = {{QStringLiteral("-1"), QStringLiteral("Заявка уже снята")}};
    EXPECT_EQ(TOrderListCore::CommandRefusal(no.get()).value_or(QString()), QStringLiteral("Заявка уже снята"));
}

TEST_F(OrderList, SpecialExportWritesOneLinePerOrder)
{
    const struct {
        int status;
        char letter;
    } letters[] = {{0, 'U'}, {1, 'O'}, {10, 'O'}, {11, 'M'}, {20, 'U'}, {21, 'W'}, {22, 'W'}, {23, 'W'}, {25, 'W'}, {26, 'U'}, {-1, 'U'}};
    for (const auto& l : letters)
        EXPECT_EQ(ExportStatusLetter(l.status), QChar::fromLatin1(l.letter)) << l.status;

    QStringList big = order(QStringLiteral("1001"), QStringLiteral("10"), QStringLiteral("B"), QStringLiteral("1234.5"),
                            QStringLiteral("4"));
    // Columns 9 and 12 are set to check the formatting of volume and yield in the export.
    big[9] = QStringLiteral("123450.5");
    big[12] = QStringLiteral("7.456");
    fill({big, order(QStringLiteral("1002"), QStringLiteral("21"), QStringLiteral("S"), QStringLiteral("99"),
                     QStringLiteral("0"), QString(), QStringLiteral("9"))});
    // The lookup returns a code only for security 7, so the second line's code field stays empty.
    const QStringList lines = core->SpecialExportLines([](std::int32_t id) { return id == 7 ? QStringLiteral("GAZP") : QString(); });
    // Each line is separated by semicolons, with the price formatted through FormatPrice, the
    // status letter, the remaining lots, the volume and the yield to two decimals (an input of 0
    // gives 0,00), and empty fields for the rest.
    EXPECT_EQ(lines, (QStringList{
                         QString::fromUtf8("1001;10:15:00;Газпром ао;;GAZP;B;Счет 1;L;O;1234,5000;;10;;4;123450,50;7,46;;;;;"),
                         QString::fromUtf8("1002;10:15:00;Газпром ао;;;S;Счет 1;L;W;99,0000;;10;;0;10150,50;0,00;;;;;")}));

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("orders.txt"));
    // Written with an empty lookup, so no codes appear. The file is read back as CP1251 and must
    // hold two lines, each ended by CR LF.
    ASSERT_TRUE(core->WriteSpecialExport(file, {}));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_EQ(termcore::FromCp1251(bytes).count(QStringLiteral("\r\n")), 2);
    EXPECT_TRUE(termcore::FromCp1251(bytes).startsWith(QString::fromUtf8("1001;10:15:00;Газпром ао;;;B;")));

    fill({});
    // The blank row of an empty list produces no export line.
    EXPECT_TRUE(core->SpecialExportLines({}).isEmpty());  // the empty row is no order
}
