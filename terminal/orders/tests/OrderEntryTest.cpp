// The new-order controller without a dialog or a server: the lists, the fields and their
// spin rules, the information lines, every check with its message, the 1010 row as sent, the
// answer (accepted, refused, in flight, late), limits, common data, aborts and the warning
// after an edit.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "termcore/Format.h"
#include "termorders/OrderEntry.h"

using namespace termcore;
using namespace termorders;

namespace {

// A null character. The recording senders join the name and the parameter text with it, and every
// expected row below puts it after each key and each value, so a comparison checks the separators
// as well as the values.
const QChar N(0);

// Records every question and answers from a script (default: Yes, then Cancel for boxes).
struct ScriptedQuestions : IQuestionBox {
    // One recorded call to Ask. The type and buttons let a test check that a failed check shows an
    // Error box with Cancel only, and that a closed edit shows a Warning.
    struct Asked {
        QString text;
        TMsgType type;
        int buttons;
    };
    std::vector<Asked> asked;
    // Scripted results, used front to back, one per Ask. Once the queue is empty, the default rule
    // at the end of Ask applies.
    std::deque<int> answers;
    std::function<void()> during;   // runs while the question is up
    int Ask(const QString& message, TMsgType type, int buttons, int) override
    {
        asked.push_back({message, type, buttons});
        if (during) {
            // The hook is moved out and cleared before it runs. It fires for one question only,
            // and if it causes another Ask (for example through Abort), it cannot run a second
            // time.
            auto f = std::move(during);
            during = nullptr;
            f();
        }
        if (!answers.empty()) {
            const int a = answers.front();
            answers.pop_front();
            return a;
        }
        // The default answer is Yes whenever the box offers Yes, so confirmations pass. Otherwise
        // it is Cancel, which is what the error boxes offering only mbCancel get.
        return (buttons & mbYes) ? mrYes : mrCancel;
    }
    QStringList texts() const
    {
        // Only the texts, so a whole sequence of questions can be compared with one QStringList.
        QStringList l;
        for (const auto& a : asked)
            l << a.text;
        return l;
    }
};

// Builds a server answer from data rows and optional named parameters. The tests read the first
// column as the result code (0 accepts) and the second as the server's text.
session::TAnswerRows rows(std::vector<QStringList> data, std::map<QString, QString> params = {})
{
    return session::TAnswerRows::Table(data, params);
}

class OrderEntryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comma for decimals and space for thousands, held by the scoped object until teardown.
        // Expected texts such as "1 234,5" and "4 500,00" depend on these separators.
        TFormatSettings fs;
        fs.DecimalSeparator = u',';
        fs.ThousandSeparator = u' ';
        scoped_ = std::make_unique<TScopedFormatSettings>(fs);

        // The arguments are id, name, code, trading system, market kind, lot, decimals, nominal,
        // accrued interest and delisted flag, followed by the optional buy and sell margins.
        addBum(10, "Газпром ао", "GAZP", 2, 1, 10, 2, 0, 0, 0);          // share, lot 10
        addBum(20, "ОФЗ 26207", "SU26207", 2, 2, 1, 2, 1000, 12.5, 0);   // bond, lot 1
        addBum(21, "Облигация лот 10", "BND10", 2, 2, 10, 2, 1000, 3.25, 0);
        addBum(30, "RTS-12.26", "RIZ6", 1, 5, 1, 0, 0, 0, 0, 15000, 14000);
        addBum(40, "RTS опцион", "RI150", 1, 6, 1, 0, 0, 0, 0, 900, 2100);
        // Delisted, so the first test expects security 50 to be absent from the list.
        addBum(50, "Снята", "OLD", 2, 1, 1, 2, 0, 0, 1);
        addBum(60, "Индекс", "IDX", 2, 8, 1, 2, 0, 0, 0);
        // The third value goes to Extra. The first test expects 1001 (30) and 1003 (45) to be
        // listed and 1002 (10) to be left out.
        addAcc(1001, "Счет 1", 30);
        addAcc(1002, "Счет закрытый", 10);
        addAcc(1003, "Счет 3", 45);

        TOrderEntryEnv env;
        // The flags are read on every call, so a test can switch tradingOpen, dataReady or confirm
        // in the middle of a scenario. Sends, posts, cursor changes and log lines are recorded
        // rather than carried out.
        env.TradingOpen = [this] { return tradingOpen; };
        env.DataReady = [this] { return dataReady; };
        env.ConfirmNewOrder = [this] { return confirm; };
        // A linear search by Id. An unknown id, such as 12345 below, returns nullptr.
        env.FindSecurity = [this](std::int32_t id) -> const TObjBum* {
            for (const auto& b : securities)
                if (b->Id == id)
                    return b.get();
            return nullptr;
        };
        // Only status 21 has a name here; the rejected case of the edit warning relies on it. Any
        // other code comes back as its number.
        env.StatusName = [](int s) { return s == 21 ? QStringLiteral("Отвергнута ТС") : QString::number(s); };
        env.Questions = &questions;
        // Each send is recorded as the name, a null character and the parameter text.
        env.SendOrder = [this](const QString& n, const QString& p) { sentOrders << n + N + p; };
        env.SendCancel = [this](const QString& n, const QString& p) { sentCancels << n + N + p; };
        env.SendLimits = [this](const QString& n, const QString& p) { sentLimits << n + N + p; };
        // Posted work is only queued. The tests can then check that a message appears only after
        // runPosted, outside the handler that produced it.
        env.Post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
        // Records each cursor change in order, so a test can compare the whole on/off history.
        env.SetBusyCursor = [this](bool b) { busy.push_back(b); };
        env.Log = [this](const QString& t, int) { logLines << t; };
        // The controller is built once the environment is complete and is then filled from the
        // lists. A test that changes securities or accounts must call FillLists again.
        entry = std::make_unique<TOrderEntry>(env);
        entry->FillLists(securities, accounts);
    }

    void addBum(int id, const char* name, const char* code, int ts, int kind, int lot, int dec, int nominal,
                double nkd, int delisted, double buyMargin = 0, double sellMargin = 0)
    {
        auto* b = securities.Emplace();
        b->Id = id;
        b->Name = QString::fromUtf8(name);
        b->Code = QString::fromUtf8(code);
        b->TSId = std::uint8_t(ts);
        b->MarketKind = kind;
        b->Lot = lot;
        b->Decimals = dec;
        b->Nominal = nominal;
        b->AccruedInterest = nkd;
        b->Delisted = std::uint8_t(delisted);
        b->BuyMargin = buyMargin;
        b->SellMargin = sellMargin;
        b->SecType = kind == 2 ? 2 : 0;
    }
    void addAcc(int id, const char* name, int extra)
    {
        auto* a = accounts.Emplace();
        a->Id = id;
        a->Name = QString::fromUtf8(name);
        a->Extra = extra;
    }
    void runPosted()
    {
        // Drains the queue until it is empty, including work queued by the work being run. Each
        // function is moved out and popped before it is called, so a call that posts more cannot
        // disturb it.
        while (!posted.empty()) {
            auto f = std::move(posted.front());
            posted.pop_front();
            f();
        }
    }
    // Opens the dialog on a security with an account, as the order book would.
    void open(int secId, const QString& price, const QString& qty, int focus = ofPrice)
    {
        // ASSERT_TRUE inside this void helper ends only the helper on failure, and the test goes
        // on. Account 1001 and the limit type are fixed for every opening made through this
        // helper.
        ASSERT_TRUE(entry->PrepareOpen(price, qty, secId, 1001, otcLimit, 0, focus));
        entry->Shown();
    }

    std::unique_ptr<TScopedFormatSettings> scoped_;
    TObjectList<TObjBum> securities;
    TObjectList<TObjAcc> accounts;
    ScriptedQuestions questions;
    QStringList sentOrders, sentCancels, sentLimits, logLines;
    std::deque<std::function<void()>> posted;
    std::vector<bool> busy;
    // All three flags start true, so the checks pass unless a test turns one off.
    bool tradingOpen = true, dataReady = true, confirm = true;
    std::unique_ptr<TOrderEntry> entry;
};

TEST_F(OrderEntryTest, ListsHoldTradedSecuritiesAndAccountsFromThirty)
{
    QStringList secs, accs;
    for (const auto& i : entry->Securities())
        secs << QString::number(i.Id);
    for (const auto& i : entry->Accounts())
        accs << QString::number(i.Id) + u':' + i.Text;
    // Every security except the delisted 50 appears, in insertion order. The order type with Id 4
    // comes second, and a market order later sends 4 in param0.
    EXPECT_EQ(secs, QStringList({"10", "20", "21", "30", "40", "60"}));
    EXPECT_EQ(accs, QStringList({"1001:Счет 1", "1003:Счет 3"}));
    ASSERT_EQ(entry->Types().size(), 2u);
    EXPECT_EQ(entry->Types()[0].Text, "Лимитированная");
    EXPECT_EQ(entry->Types()[1].Id, 4);
}

TEST_F(OrderEntryTest, OpenPrefillsFieldsCaptionsAndFocus)
{
    // The space separator is dropped from the field, so "1 234,5" becomes "1234,5", which is
    // 1234.5. Decimals 2 give the format "0.##" and a step of 0.01.
    open(10, "1 234,5", "7", ofBuy);
    EXPECT_EQ(entry->SecurityId(), 10);
    EXPECT_EQ(entry->AccountId(), 1001);
    EXPECT_EQ(entry->PriceText(), "1234,5");
    EXPECT_DOUBLE_EQ(entry->Price(), 1234.5);
    EXPECT_EQ(entry->PriceDisplayFormat(), "0.##");
    EXPECT_DOUBLE_EQ(entry->PriceStep(), 0.01);
    EXPECT_EQ(entry->BuyCaption(), "Купить\r\n7\r\n лотов\r\nпо цене\r\n1234,5");
    EXPECT_EQ(entry->SellCaption(), "Продать\r\n7\r\n лотов\r\nпо цене\r\n1234,5");
    EXPECT_EQ(entry->FocusControl(), ofBuy);

    // A market order: the price and Buy are disabled, so focus on Buy falls to the quantity.
    entry->CancelPressed();
    // Security 30 has Decimals 0, hence the format "0." and a step of 1 checked below.
    ASSERT_TRUE(entry->PrepareOpen("0", "1", 30, 1001, otcMarket, 0, ofBuy));
    EXPECT_FALSE(entry->PriceEnabled());
    EXPECT_FALSE(entry->BuyEnabled());
    EXPECT_TRUE(entry->SellEnabled());
    EXPECT_EQ(entry->FocusControl(), ofQuantity);
    EXPECT_EQ(entry->PriceDisplayFormat(), "0.");   // Decimals 0
    EXPECT_DOUBLE_EQ(entry->PriceStep(), 1);
}

TEST_F(OrderEntryTest, OpenRules)
{
    // Nothing at all while trading is closed.
    tradingOpen = false;
    // While trading is closed the opening is refused, and nothing becomes visible.
    EXPECT_FALSE(entry->PrepareOpen("1", "1", 10, 1001, 0, 0, 1));
    EXPECT_FALSE(entry->Visible());
    tradingOpen = true;

    // An unknown account with two accounts listed selects none; an unknown type is a limit order.
    ASSERT_TRUE(entry->PrepareOpen("1", "2,7", 10, 999, 77, 0, 1));
    EXPECT_EQ(entry->AccountIndex(), -1);
    EXPECT_EQ(entry->TypeCode(), otcLimit);
    EXPECT_DOUBLE_EQ(entry->Quantity(), 2);   // whole lots: 2.7 is 2
    EXPECT_EQ(entry->QuantityText(), "2");
    EXPECT_FALSE(entry->PrepareOpen("1", "1", 10, 1001, 0, 0, 1)) << "already open";
    entry->CancelPressed();

    // With a single account, an unknown account selects it.
    accounts.Clear();
    // Replaces the accounts with a single one and refills the lists, so the single-account rule
    // applies.
    addAcc(7, "Один", 30);
    entry->FillLists(securities, accounts);
    ASSERT_TRUE(entry->PrepareOpen("1", "1", 10, 999, 0, 0, 1));
    EXPECT_EQ(entry->AccountId(), 7);
    entry->CancelPressed();

    // sbFixCount down: same security and account keep the quantity, another security zeroes it.
    entry->SetQuantityText("15");
    entry->SetFixCount(true);
    ASSERT_TRUE(entry->PrepareOpen("1", "3", 10, 7, 0, 0, 1));
    EXPECT_EQ(entry->QuantityText(), "15");
    entry->CancelPressed();
    ASSERT_TRUE(entry->PrepareOpen("1", "3", 20, 7, 0, 0, 1));
    EXPECT_EQ(entry->QuantityText(), "0");
    entry->CancelPressed();
    // Up: an empty quantity text gives 1.
    entry->SetFixCount(false);
    ASSERT_TRUE(entry->PrepareOpenForSecurity("", "", 20, 2));
    EXPECT_EQ(entry->QuantityText(), "1");
    EXPECT_EQ(entry->PriceText(), "0");
    EXPECT_EQ(entry->AccountId(), 7) << "the account selected so far";
}

TEST_F(OrderEntryTest, SpinButtons)
{
    // Security 10 has 2 decimals, so the price step is 0.01.
    open(10, "1", "0");
    struct Case {
        const char* start;
        void (TOrderEntry::*op)();
        const char* expected;
    };
    // The quantity never goes below 1: down from 1 stays at 1, and down from 0 gives 1. Up from
    // 999 gives 1000, shown with the space thousand separator.
    const Case qty[] = {{"5", &TOrderEntry::QuantityUp, "6"},   {"5", &TOrderEntry::QuantityDown, "4"},
                        {"2", &TOrderEntry::QuantityDown, "1"}, {"1", &TOrderEntry::QuantityDown, "1"},
                        {"0", &TOrderEntry::QuantityDown, "1"}, {"999", &TOrderEntry::QuantityUp, "1 000"}};
    for (const Case& c : qty) {
        entry->SetQuantityText(c.start);
        (entry.get()->*c.op)();
        EXPECT_EQ(entry->QuantityText(), c.expected) << c.start;
    }
    // The price moves by 0.01 and shows only the decimals it needs, so 0,29 up gives 0,3. Going
    // down it stops at 0,01, and 0 stays 0.
    const Case price[] = {{"1,5", &TOrderEntry::PriceUp, "1,51"},   {"1,5", &TOrderEntry::PriceDown, "1,49"},
                          {"0,01", &TOrderEntry::PriceDown, "0,01"}, {"0,29", &TOrderEntry::PriceUp, "0,3"},
                          {"0", &TOrderEntry::PriceDown, "0"}};
    for (const Case& c : price) {
        entry->SetPriceText(c.start);
        (entry.get()->*c.op)();
        EXPECT_EQ(entry->PriceText(), c.expected) << c.start;
    }
    // A price with more decimals than the security has is rounded in the field, and that
    // is the price sent.
    entry->SetPriceText("12,345");
    entry->CommitPriceText();
    EXPECT_EQ(entry->PriceText(), "12,35");
    EXPECT_DOUBLE_EQ(entry->Price(), 12.35);
}

TEST_F(OrderEntryTest, InformationLinesByKind)
{
    struct Case {
        int sec;
        int type;
        const char* price;
        const char* qty;
        QStringList memo1, memo2;
    };
    // Type 0 gives the volume line and type 4, a market order, does not. Share: 150 × 3 lots × lot
    // 10 = 4 500,00. A price of 0 gives no volume. Bond 20: 995 per bond × 2 = 1 990, plus 25 = 2
    // 015. Bond 21: 30 bonds at 1 000 = 30 000, plus 97,50.
    const Case cases[] = {
        {10, 0, "150", "3", {"Размер лота = 10", "Объём заявки в деньгах = 4 500,00"}, {}},
        {10, 4, "150", "3", {"Размер лота = 10"}, {}},   // a market order has no volume
        {10, 0, "0", "3", {"Размер лота = 10"}, {}},
        // Bond, lot 1: interest 12.5 per bond; volume 99.5% of 1000 × 2 + 25.
        {20, 0, "99,5", "2",
         {"Размер лота = 1", "НКД на 1 облигацию = 12,50", "НКД по заявке = 25,00"},
         {"Объём заявки в деньгах = 2 015,00"}},
        // Bond, lot 10: 3 lots are 30 bonds, so the interest is 30 × 3.25.
        {21, 0, "100", "3",
         {"Размер лота = 10", "НКД на 1 облигацию = 3,25", "НКД по заявке = 97,50"},
         {"Объём заявки в деньгах = 30 097,50"}},
        {20, 0, "99,5", "0", {"Размер лота = 1", "НКД на 1 облигацию = 12,50"}, {}},
        // Futures: the larger margin; shown for market orders too.
        {30, 4, "0", "2", {"Размер лота = 1", "Залог, за 1 лот = 15 000,00", "Залог, без учета позиций = 30 000,00"}, {}},
        {40, 0, "5", "3",
         {"Размер лота = 1", "Залог на покупку, за 1 лот = 900,00", "Залог на продажу, за 1 лот = 2 100,00"},
         {"Залог на покупку, без учета позиций = 2 700,00", "Залог на продажу, без учета позиций  = 6 300,00"}},
        {60, 0, "5", "3", {"Размер лота = 1"}, {}},
    };
    // Futures 30 use the larger of its margins 15 000 and 14 000, times 2 lots = 30 000. Option 40
    // shows each margin times 3 lots: 2 700 and 6 300. The expected sell text has two spaces
    // before "=". Index 60 gets only the lot line. Each case is cancelled so the next can open.
    for (const Case& c : cases) {
        ASSERT_TRUE(entry->PrepareOpen(c.price, c.qty, c.sec, 1001, c.type, 0, 1));
        entry->Shown();
        EXPECT_EQ(entry->Info1(), c.memo1) << c.sec << " " << c.price;
        EXPECT_EQ(entry->Info2(), c.memo2) << c.sec << " " << c.price;
        entry->CancelPressed();
    }
    // No security: no lines.
    ASSERT_TRUE(entry->PrepareOpen("5", "3", 12345, 1001, 0, 0, 1));
    EXPECT_TRUE(entry->Info1().isEmpty());
}

TEST_F(OrderEntryTest, ChecksBeforeSendingAndTheirMessages)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString message;
    };
    const std::vector<Case> cases = {
        {"trading closed", [&] { tradingOpen = false; }, TOrderEntry::kTradingClosed},
        {"no account", [&] { entry->SelectAccount(-1); }, TOrderEntry::kFieldsMissing},
        {"no security", [&] { entry->SelectSecurity(-1); }, TOrderEntry::kFieldsMissing},
        {"quantity below one", [&] { entry->SetQuantityText("0"); }, TOrderEntry::kFieldsMissing},
        {"empty price", [&] { entry->SetPriceText(""); }, TOrderEntry::kFieldsMissing},
        // "150.5" where the decimal separator is a comma is no price at all, never 0 or 1505.
        {"price not a number", [&] { entry->SetPriceText("150.5"); }, TOrderEntry::kFieldsMissing},
    };
    // Each case starts from a valid opening and breaks one thing. It then expects exactly one
    // error box with only Cancel, nothing sent, and the dialog still shown.
    for (const Case& c : cases) {
        open(10, "150", "3");
        c.arrange();
        questions.asked.clear();
        entry->Buy();
        ASSERT_EQ(questions.asked.size(), 1u) << c.what;
        EXPECT_EQ(questions.asked[0].text, c.message) << c.what;
        EXPECT_EQ(questions.asked[0].type, TMsgType::Error);
        EXPECT_EQ(questions.asked[0].buttons, int(mbCancel));
        EXPECT_TRUE(sentOrders.isEmpty()) << c.what;
        EXPECT_TRUE(entry->Visible()) << c.what;
        // Reset before CancelPressed, so the closed-trading case does not carry over into the next
        // case.
        tradingOpen = true;
        entry->CancelPressed();
    }
}

TEST_F(OrderEntryTest, ConfirmationAndTheRowAsSent)
{
    // Security 21 has lot 10; the quantity "2,7" becomes 2 lots, which is the figure shown in the
    // question.
    open(21, "101,25", "2,7");
    entry->Sell();
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].text,
              "Ввести заявку: Лимитированная бумага Облигация лот 10\r\nколичество 2 лот, по цене 101,25?\r\nПРОДАЖА");
    EXPECT_EQ(questions.asked[0].buttons, mbYes | mbNo);
    ASSERT_EQ(sentOrders.size(), 1);
    // The 1010 row sends param0 as the type code, param1 the account, param2 the security, param3
    // the lots, param4 the side letter and param6 the price with a dot, whatever the display
    // separator. It ends with ShowResult NO and BackParam 1.
    const QString expected = "ExecIFD" + QString(N) + "chto" + N + "1010" + N + "param0" + N + "0" + N + "param1" + N
                             + "1001" + N + "param2" + N + "21" + N + "param3" + N + "2" + N + "param4" + N + "S" + N
                             + "param5" + N + "0" + N + "param6" + N + "101.25" + N + "param7" + N + "0" + N + "param8"
                             + N + "0" + N + "param9" + N + "0" + N + "ShowResult" + N + "NO" + N + "BackParam" + N + "1"
                             + N;
    EXPECT_EQ(sentOrders[0], expected);
    // The cursor turns busy at the send and stays busy until the answer arrives.
    EXPECT_EQ(busy, std::vector<bool>({true}));

    // The market order sends its price field's value as it is, and Buy cannot be pressed.
    entry->OrderAnswer(rows({{"0", ""}}));
    confirm = false;
    ASSERT_TRUE(entry->PrepareOpen("0", "1", 30, 1003, otcMarket, 0, 1));
    // On a market order Buy is disabled, so pressing it sends nothing. Only Sell adds the second
    // row.
    entry->Buy();
    EXPECT_EQ(sentOrders.size(), 1);
    entry->Sell();
    ASSERT_EQ(sentOrders.size(), 2);
    EXPECT_TRUE(sentOrders[1].contains("param0" + QString(N) + "4" + N + "param1" + N + "1003" + N + "param2" + N + "30"));
    EXPECT_TRUE(sentOrders[1].contains("param6" + QString(N) + "0" + N));
    EXPECT_EQ(questions.asked.size(), 1u) << "no confirmation when ConfirmNewOrder is off";

    // "No" to the confirmation sends nothing.
    entry->OrderAnswer(rows({{"0", ""}}));
    confirm = true;
    open(10, "150", "3");
    // The scripted No answers the confirmation, so no third row is sent.
    questions.answers = {mrNo};
    entry->Buy();
    EXPECT_EQ(sentOrders.size(), 2);
}

TEST_F(OrderEntryTest, AnswerClosesOrKeepsTheDialogWithTheServersText)
{
    // Each CloseRequested carries the modal result as its first argument.
    QSignalSpy closed(entry.get(), &TOrderEntry::CloseRequested);
    open(10, "150", "3");
    entry->Buy();
    // While the order is in flight, both buttons stay off until the answer arrives.
    ASSERT_TRUE(entry->InFlight());
    EXPECT_FALSE(entry->BuyEnabled());
    EXPECT_FALSE(entry->SellEnabled());

    // A refusal: the dialog stays, the server's text is shown as it stands, after the event.
    questions.asked.clear();
    // A non-zero first column is a refusal. The text is queued for after the handler, not asked
    // inside it.
    entry->OrderAnswer(rows({{"5", "Недостаточно средств <b>на счете</b>"}}));
    EXPECT_TRUE(questions.asked.empty()) << "not inside the session's handler";
    runPosted();
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].text, "Недостаточно средств <b>на счете</b>");
    EXPECT_EQ(questions.asked[0].buttons, int(mbCancel));
    EXPECT_TRUE(entry->Visible());
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(entry->BuyEnabled());
    // The cursor went on at the send and off at the refusal, and Buy is enabled again for another
    // try.
    EXPECT_EQ(busy, std::vector<bool>({true, false}));

    // Accepted: closes with OK.
    entry->Sell();
    // A 0 in the first column accepts the order. The dialog asks to close with mrOk, and this
    // second send/answer pair adds true then false to the cursor record.
    entry->OrderAnswer(rows({{"0", "Заявка принята"}}));
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed[0][0].toInt(), int(mrOk));
    EXPECT_FALSE(entry->Visible());
    EXPECT_EQ(busy, std::vector<bool>({true, false, true, false}));
}

TEST_F(OrderEntryTest, OneOrderInFlightAndCancelWhileWaiting)
{
    QSignalSpy closed(entry.get(), &TOrderEntry::CloseRequested);
    open(10, "150", "3");
    // Only the first press sends. The next Buy and Sell find an order still unanswered.
    entry->Buy();
    entry->Buy();
    entry->Sell();
    EXPECT_EQ(sentOrders.size(), 1) << "a second press sends nothing while the first is unanswered";

    // Cancel says the order is in flight; No keeps the dialog waiting.
    questions.asked.clear();
    // The scripted No to the in-flight question keeps the dialog open and waiting.
    questions.answers = {mrNo};
    entry->CancelPressed();
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].text, TOrderEntry::kInFlightQuestion);
    EXPECT_TRUE(entry->Visible());

    // Yes closes it; the cursor is back; the late refusal is still shown.
    entry->CancelPressed();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed[0][0].toInt(), int(mrCancel));
    EXPECT_EQ(busy.back(), false);
    open(10, "150", "3");
    EXPECT_TRUE(entry->BuyEnabled()) << "the reopened dialog is not blocked by the old order";
    questions.asked.clear();
    // This is the answer to the order sent before the reopening. It is shown after the event, but
    // it neither closes the new opening nor emits CloseRequested again.
    entry->OrderAnswer(rows({{"3", "Отказ"}}));
    runPosted();
    EXPECT_EQ(questions.texts(), QStringList({"Отказ"}));
    EXPECT_TRUE(entry->Visible()) << "a late answer does not close the new opening";
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(OrderEntryTest, DisconnectDuringTheConfirmationSendsNothing)
{
    open(10, "150", "3");
    QSignalSpy closed(entry.get(), &TOrderEntry::CloseRequested);
    // The hook calls Abort while the confirmation is up. The Yes that follows must then send
    // nothing, and the dialog closes with kOrderAborted.
    questions.during = [&] { entry->Abort(); };
    entry->Buy();
    EXPECT_TRUE(sentOrders.isEmpty());
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed[0][0].toInt(), kOrderAborted);
}

TEST_F(OrderEntryTest, AbortAndCommonData)
{
    QSignalSpy closed(entry.get(), &TOrderEntry::CloseRequested);
    open(10, "150", "3");
    entry->Buy();
    // Abort while an order is in flight clears both the in-flight state and the busy cursor, and
    // it closes the dialog with kOrderAborted.
    entry->Abort();
    ASSERT_EQ(closed.count(), 1);
    EXPECT_EQ(closed[0][0].toInt(), kOrderAborted);
    EXPECT_EQ(busy, std::vector<bool>({true, false}));
    EXPECT_FALSE(entry->InFlight());

    // Common data presses Cancel once the event is over; a stale press of an earlier
    // opening does nothing.
    open(10, "150", "3");
    // CommonData only posts a Cancel press, so the dialog is still visible until the queue runs.
    entry->CommonData();
    EXPECT_TRUE(entry->Visible());
    runPosted();
    ASSERT_EQ(closed.count(), 2);
    EXPECT_EQ(closed[1][0].toInt(), int(mrCancel));
    open(10, "150", "3");
    // This press is posted for an opening that is cancelled at once. After the reopening it must
    // find a different opening and leave it visible.
    entry->CommonData();
    entry->CancelPressed();
    open(10, "150", "3");
    runPosted();
    EXPECT_TRUE(entry->Visible());
    entry->CancelPressed();
    entry->CommonData();   // not visible: nothing queued
    EXPECT_TRUE(posted.empty());
}

TEST_F(OrderEntryTest, LimitsQueryAndFormula)
{
    struct L {
        std::int64_t a, b, c, limit;
    };
    // Each row holds three columns and the expected limit. Any negative column or a first column
    // of 0 gives 0. A third column of 0 leaves the smaller of the first two (100, 50, 0 gives 50);
    // otherwise the smallest of the three is taken (100, 50, 20 gives 20).
    const L table[] = {{100, 50, 0, 50}, {100, 50, 20, 20}, {100, -1, 20, 0}, {-5, 50, 20, 0},
                       {100, 50, -3, 0}, {100, 50, 70, 50}, {30, 50, 30, 30},  {0, 50, 20, 0}};
    for (const L& l : table)
        EXPECT_EQ(LimitFromColumns(l.a, l.b, l.c), l.limit) << l.a << " " << l.b << " " << l.c;

    // A price of 0 makes RequestLimits ask for the missing fields and send nothing.
    open(10, "0", "3");
    entry->RequestLimits();
    EXPECT_EQ(questions.texts(), QStringList({TOrderEntry::kLimitsNeedFields}));
    EXPECT_TRUE(sentLimits.isEmpty());
    entry->SetPriceText("150,5");
    entry->RequestLimits();
    ASSERT_EQ(sentLimits.size(), 1);
    // The query carries the account, the security and the price with a dot, each followed by the
    // null separator.
    EXPECT_EQ(sentLimits[0], "SQLplMrg" + QString(N) + "acc=1001" + N + "bum=10" + N + "prc=150.5" + N);

    // 20 and 50 are what LimitFromColumns gives for columns 0–2 (100, 50, 20) and 3–5 (100, 50,
    // 0).
    entry->LimitsAnswer(rows({{"100", "50", "20", "100", "50", "0"}}));
    EXPECT_EQ(entry->SellLimitText(), "Продажа: 20");
    EXPECT_EQ(entry->BuyLimitText(), "Покупка: 50");
    questions.asked.clear();
    // No rows but a Text parameter: that text is shown after the event.
    entry->LimitsAnswer(rows({}, {{"Text", "Нет лимитов по счету"}}));
    runPosted();
    EXPECT_EQ(questions.texts(), QStringList({"Нет лимитов по счету"}));
    // A bad number is logged, the texts stay.
    entry->LimitsAnswer(rows({{"x", "50", "20", "100", "50", "0"}}));
    EXPECT_EQ(entry->SellLimitText(), "Продажа: 20");
    EXPECT_FALSE(logLines.isEmpty());
    // Showing again clears them.
    entry->Shown();
    EXPECT_EQ(entry->SellLimitText(), "");
}

TEST_F(OrderEntryTest, WarningAfterAnEditSaysWhatBecameOfTheOrder)
{
    struct Case {
        const char* what;
        std::function<void()> events;
        QString warning;
    };
    // Each case feeds changes and cancel answers for order 555 after its edit, then expects the
    // single warning shown on closing. The order of the events does not change the result, and a
    // change for order 556 is ignored.
    const std::vector<Case> cases = {
        {"no answer yet", [] {}, "Внимание! Снятие заявки № 555 запрошено, ответ сервера еще не получен!\r\nПроверьте состояние заявки."},
        {"cancel accepted, no status", [&] { entry->CancelAnswer(rows({{"0"}})); },
         "Внимание! Снятие заявки № 555 принято сервером, подтверждение еще не получено!\r\nПроверьте состояние заявки."},
        {"cancelled", [&] { entry->CancelAnswer(rows({{"0"}})); entry->OrderChanged(555, 20); },
         "Внимание! Заявка № 555  СНЯТА!"},
        {"confirmed before the answer", [&] { entry->OrderChanged(555, 22); entry->CancelAnswer(rows({{"0"}})); },
         "Внимание! Заявка № 555  СНЯТА!"},
        {"refused by the server", [&] { entry->CancelAnswer(rows({{"1", "Заявка 555 уже не активна"}})); },
         "Внимание! Заявка № 555  НЕ СНЯТА!\r\nЗаявка 555 уже не активна"},
        {"refused by the exchange", [&] { entry->CancelAnswer(rows({{"0"}})); entry->OrderChanged(555, 23); },
         "Внимание! Заявка № 555  НЕ СНЯТА!\r\nТС отвергла снятие заявки"},
        {"filled meanwhile", [&] { entry->OrderChanged(555, 10); entry->OrderChanged(555, 11); },
         "Внимание! Заявка № 555  ИСПОЛНЕНА и не снята!"},
        {"rejected", [&] { entry->OrderChanged(555, 21); }, "Внимание! Заявка № 555: Отвергнута ТС!"},
        {"another order's change", [&] { entry->OrderChanged(556, 20); },
         "Внимание! Снятие заявки № 555 запрошено, ответ сервера еще не получен!\r\nПроверьте состояние заявки."},
    };
    for (const Case& c : cases) {
        // PrepareEdit sends the 1020 cancel for the edited order at once and remembers its number.
        ASSERT_TRUE(entry->PrepareEdit(555, "150", "4", 10, 1001, 0, ofBuy)) << c.what;
        ASSERT_FALSE(sentCancels.isEmpty());
        EXPECT_EQ(sentCancels.back(), "ExecIFD" + QString(N) + "chto" + N + "1020" + N + "param0" + N + "555" + N);
        EXPECT_EQ(entry->ReplacedOrderNo(), 555);
        c.events();
        questions.asked.clear();
        // Closing without a new order posts the warning, so it appears only after runPosted.
        entry->CancelPressed();
        runPosted();
        ASSERT_EQ(questions.asked.size(), 1u) << c.what;
        EXPECT_EQ(questions.asked[0].text, c.warning) << c.what;
        EXPECT_EQ(questions.asked[0].type, TMsgType::Warning);
        // Answers not consumed by this case would pair with the next one's cancel.
        while (!posted.empty())
            runPosted();
        // Abort ends the editing, so the next case's PrepareEdit can open.
        entry->Abort();
    }
}

TEST_F(OrderEntryTest, WarningOnEveryCloseWithoutANewOrder)
{
    // Aborted by a disconnection: warned too (after the event).
    ASSERT_TRUE(entry->PrepareEdit(555, "150", "4", 10, 1001, 0, ofBuy));
    // A disconnection during an edit still warns, with the state reached so far.
    entry->OrderChanged(555, 20);
    entry->Abort();
    runPosted();
    EXPECT_EQ(questions.texts(), QStringList({"Внимание! Заявка № 555  СНЯТА!"}));

    // A new order accepted in its place: no warning.
    questions.asked.clear();
    // Order 556 is edited. With confirmation off, Buy sends at once, and an accepted cancel
    // followed by an accepted new order leaves nothing to warn about.
    ASSERT_TRUE(entry->PrepareEdit(556, "150", "4", 10, 1001, 0, ofBuy));
    confirm = false;
    entry->Buy();
    entry->CancelAnswer(rows({{"0"}}));
    entry->OrderAnswer(rows({{"0"}}));
    runPosted();
    EXPECT_TRUE(questions.asked.empty());
    // The new row sends param3 4, the remaining lots passed to PrepareEdit.
    EXPECT_TRUE(sentOrders.back().contains("param3" + QString(N) + "4" + N)) << "the remaining lots";

    // A plain new order never warns.
    open(10, "150", "3");
    entry->CancelPressed();
    runPosted();
    EXPECT_TRUE(questions.asked.empty());
}

TEST_F(OrderEntryTest, ExternalRequest)
{
    // Codes on both markets; "RTS" goes with trading system 1, "MICEX" with 2.
    addBum(70, "Газпром фьючерс", "GAZP", 1, 5, 1, 0, 0, 0, 0, 100, 100);
    entry->FillLists(securities, accounts);
    std::int32_t book = -1;

    // Mode 0 with padded code and market. Both are trimmed before matching, so it selects security
    // 70 and opens the dialog with the price and quantity shown as typed.
    TExtOrderRequest r{0, "  GAZP ", " RTS", 123.5, 4};
    ASSERT_TRUE(entry->HandleExternal(r, book));
    EXPECT_EQ(entry->SecurityId(), 70);
    EXPECT_EQ(entry->PriceText(), "123,5");
    EXPECT_EQ(entry->QuantityText(), "4");
    EXPECT_TRUE(entry->Visible());
    // The log line carries the mode and the trimmed code in quotes.
    EXPECT_EQ(logLines.last(), "Kalvo->Tessan 0 бумага \"GAZP\"");
    EXPECT_FALSE(entry->HandleExternal(r, book)) << "ignored while the dialog is open";
    entry->CancelPressed();

    // An unknown market selects nothing new; the dialog still opens.
    r.Market = "SPB";
    r.Code = "GAZP";
    ASSERT_TRUE(entry->HandleExternal(r, book));
    EXPECT_EQ(entry->SecurityId(), 70) << "left as it was";
    entry->CancelPressed();

    // Mode 1: the order book of the match; the log line keeps no quotes or line breaks.
    r = {1, "GAZP", "MICEX", 0, 0};
    // Mode 1 never opens the dialog. It writes the matched security's Id to book (10 on trading
    // system 2) and returns false.
    EXPECT_FALSE(entry->HandleExternal(r, book));
    EXPECT_EQ(book, 10);
    // Quotes and line breaks are removed before logging, and an unmatched code writes 0 to book.
    r.Code = "GA\"Z\r\nP";
    EXPECT_FALSE(entry->HandleExternal(r, book));
    EXPECT_EQ(book, 0);
    EXPECT_EQ(logLines.last(), "Kalvo->Tessan 1 бумага \"GAZP\"");

    // Not while trading is closed (no log line either).
    tradingOpen = false;
    const int lines = logLines.size();
    // While trading is closed, the request is refused before any logging.
    EXPECT_FALSE(entry->HandleExternal({0, "GAZP", "MICEX", 1, 1}, book));
    EXPECT_EQ(logLines.size(), lines);
    EXPECT_FALSE(entry->Visible());
}

}  // namespace
