// The change dispatch on its own: pushed batches row by row, the active orders, the order
// log lines and sound, the pause restarted by every change (driven by a hand-cranked timer),
// the 7-key threshold, keys that may go into filters, and declaration-change answers.
#include <gtest/gtest.h>

#include <stdexcept>

#include "termdata/ChangeDispatch.h"

using namespace termcore;
using namespace termdata;

namespace {

// Time moves only when the test says so.
struct ManualTimer : IDispatchTimer {
    // Time is counted in milliseconds. A due time of -1 means stopped, and starts counts the calls
    // to Start.
    qint64 now = 0;
    qint64 due = -1;
    int starts = 0;
    void Start(int ms) override
    {
        due = now + ms;
        ++starts;
    }
    void Stop() override { due = -1; }
    bool Active() const override { return due >= 0; }
    void advance(qint64 ms)
    {
        // Time moves one millisecond at a time, so a timeout fires at its exact millisecond. Due
        // is cleared before OnTimeout, so a Start made inside the timeout sets a new due time that
        // is still seen within the same advance.
        for (qint64 i = 0; i < ms; ++i) {
            ++now;
            if (due >= 0 && now >= due) {
                due = -1;
                OnTimeout();
            }
        }
    }
};

// Each frame records the keys of every refresh and counts its full reloads. On reload it can
// remove itself from frames, to test windows that close meanwhile.
struct TestFrame : ITradeFrame {
    explicit TestFrame(int tag, TOpenFrames* frames = nullptr) : tag_(tag), frames_(frames) {}
    int Tag() const override { return tag_; }
    void RefreshKeys(const QStringList& keys) override
    {
        refreshes << keys;
        order << this;
    }
    void ReloadAll() override
    {
        ++reloads;
        if (closeOnReload && frames_)
            frames_->Remove(this);
    }
    int tag_;
    TOpenFrames* frames_;
    QList<QStringList> refreshes;
    int reloads = 0;
    bool closeOnReload = false;
    // The call order is shared by all frames across tests, which is why SetUp clears it.
    static inline QList<TestFrame*> order;
};

struct Sound : ISoundPlayer {
    QStringList played;
    void PlayAsync(const QString& file) override { played << file; }
};

// A batch or an answer given as rows of text.
TAnswerRows rows(QList<QStringList> data, QMap<QString, QString> params)
{
    return TAnswerRows::Table(std::vector<QStringList>(data.begin(), data.end()), params.toStdMap());
}

// An order row of 18 columns: status, number, price and security in their places.
QStringList orderRow(const QString& status, const QString& no, const QString& price = QStringLiteral("101.5"),
                     const QString& security = QStringLiteral("7"))
{
    // Eighteen empty columns are made first, so that every index that is set exists. The default
    // security 7 is the one checked in ActiveOrdersFollowStatuses.
    QStringList r;
    for (int i = 0; i < 18; ++i)
        r << QString();
    r[0] = status;
    r[1] = no;
    r[6] = price;
    r[17] = security;
    return r;
}

TAnswerRows batch(int izmType, QList<QStringList> data)
{
    // The change type travels as the IZM_TYPE parameter of the batch.
    return rows(std::move(data), {{QStringLiteral("IZM_TYPE"), QString::number(izmType)}});
}

class ChangeDispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestFrame::order.clear();
        TChangeTargets t;
        // Log lines are kept as "level|text" so that tests can check both level and text.
        // IRChanged records the code with the object's id, or -1 when there is none.
        t.Log = [this](const QString& text, int level) { log << QString::number(level) + QLatin1Char('|') + text; };
        t.ActiveOrders = &active;
        t.IRGroups = &groups;
        t.IRAccounts = &accounts;
        t.IRRules = &rules;
        t.IRBums = &bums;
        t.Frames = &frames;
        t.Timer = &timer;
        t.Sound = &sound;
        t.OrderExecutedSoundFile = [this] { return soundFile; };
        t.IRChanged = [this](int code, TBaseSimpleObject* o) { broadcasts << std::make_pair(code, o ? o->Id : -1); };
        t.ShowError = [this](const QString& m) { errors << m; };
        d = std::make_unique<TChangeDispatch>(std::move(t));
        // Five frames are added in this order, one of each kind the tests expect.
        for (auto* f : {&orders, &deals, &positions, &rpsOwn, &rpsOther})
            frames.Add(f);
    }

    QStringList log;
    TObjectList<TObjActiveOrder> active;
    TObjectList<TObjIRGroup> groups;
    TObjectList<TObjIRAccount> accounts;
    TObjectList<TObjIRRule> rules;
    TObjectList<TObjIRBum> bums;
    TOpenFrames frames;
    ManualTimer timer;
    Sound sound;
    QString soundFile = QStringLiteral("/sounds/done.wav");
    QList<std::pair<int, int>> broadcasts;
    QStringList errors;
    TestFrame orders{ftOrders}, deals{ftDeals}, positions{ftPositions};
    TestFrame rpsOwn{ftRpsOwnOrders}, rpsOther{ftRpsCounterpartyOrders};
    std::unique_ptr<TChangeDispatch> d;
};

TEST_F(ChangeDispatchTest, OrderStatusesWriteTheirLinesAndExecutionPlaysTheSound)
{
    struct Case {
        const char* status;
        const char* line;  // empty: no line
        bool sound;
    } cases[] = {
        {"0", "0| Введена заявка 55 лимитированная", false},
        {"1", "0| Принята ТС заявка 55", false},
        {"10", "0| Заключена сделка по заявке 55", true},
        {"11", "0| Заключена сделка по заявке 55", true},
        {"20", "0| Снята клиентом заявка 55", false},
        {"21", "0| Отвергнута ТС заявка 55", false},
        {"22", "0| ТС подтвердила снятие заявки 55", false},
        {"23", "0| ТС отвергла снятие заявки 55", false},
        {"-2", "0| Введена заявка 55 Take-Profit", false},
        {"-1", "0| Введена заявка 55 Stop-Loss", false},
        {"2", "", false},
        {"x", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        log.clear();
        sound.played.clear();
        // Each case is one type-2 batch holding a single row for order 55.
        d->HandleBatch(batch(2, {orderRow(QString::fromUtf8(c.status), QStringLiteral("55"))}));
        // An empty line in the table means no log line at all.
        const QStringList expected = *c.line ? QStringList{QString::fromUtf8(c.line)} : QStringList{};
        EXPECT_EQ(log, expected);
        EXPECT_EQ(sound.played.size(), c.sound ? 1 : 0);
    }
}

TEST_F(ChangeDispatchTest, NoSoundWithoutPlayerOrFile)
{
    soundFile.clear();
    // The player is set but the file is empty, so nothing plays.
    d->HandleBatch(batch(1, {orderRow(QStringLiteral("10"), QStringLiteral("1"))}));
    EXPECT_TRUE(sound.played.isEmpty());

    TChangeTargets t;
    t.ActiveOrders = &active;
    t.Timer = &timer;
    t.OrderExecutedSoundFile = [] { return QStringLiteral("/x.wav"); };
    // This dispatcher has a file but no player, and the shared player stays silent.
    TChangeDispatch silent(std::move(t));
    silent.HandleBatch(batch(1, {orderRow(QStringLiteral("11"), QStringLiteral("2"))}));
    EXPECT_TRUE(sound.played.isEmpty());
}

TEST_F(ChangeDispatchTest, ActiveOrdersFollowStatuses)
{
    d->HandleBatch(batch(1, {orderRow(QStringLiteral("10"), QStringLiteral("900"), QStringLiteral("12.25"))}));
    ASSERT_EQ(active.Count(), 1u);
    EXPECT_EQ(active[0]->OrderNo, QStringLiteral("900"));
    EXPECT_EQ(active[0]->PriceText, QStringLiteral("12.25"));
    EXPECT_DOUBLE_EQ(active[0]->Price, 12.25);
    EXPECT_EQ(active[0]->SecurityId, 7);

    // A later status for a known order keeps the price that was first taken, 12.25, rather than
    // 13.
    d->HandleBatch(batch(1, {orderRow(QStringLiteral("1"), QStringLiteral("900"), QStringLiteral("13"))}));
    EXPECT_EQ(active.Count(), 1u);
    EXPECT_EQ(active[0]->PriceText, QStringLiteral("12.25"));

    d->HandleBatch(batch(1, {orderRow(QStringLiteral("20"), QStringLiteral("900"))}));
    EXPECT_EQ(active.Count(), 0u);

    // A row without an order number names no order: it adds none.
    d->HandleBatch(batch(1, {orderRow(QStringLiteral("10"), QString(), QStringLiteral("12.25"))}));
    EXPECT_EQ(active.Count(), 0u);
}

TEST_F(ChangeDispatchTest, OrderWithBadPriceIsStillRefreshed)
{
    d->HandleBatch(batch(1, {orderRow(QStringLiteral("1"), QStringLiteral("901"), QStringLiteral("n/a")),
                             orderRow(QStringLiteral("1"), QStringLiteral("902"))}));
    // Order 901's bad price loses it only its active-order entry. The log line has level 1, and
    // both numbers are still refreshed after the pause.
    EXPECT_EQ(active.Count(), 1u);  // the second row goes on
    ASSERT_FALSE(log.filter(QStringLiteral("1|Exception SesIzmData.UpdateOrder code=")).isEmpty());
    timer.advance(1000);
    ASSERT_EQ(orders.refreshes.size(), 1);
    EXPECT_EQ(orders.refreshes[0], (QStringList{QStringLiteral("901"), QStringLiteral("902")}));
}

TEST_F(ChangeDispatchTest, PauseIsRestartedByEveryChange)
{
    // A burst: three changes 300 ms apart are handed out once, 1000 ms after the last.
    for (const char* no : {"3", "1", "2"}) {
        // Batches come at 0, 300 and 600 ms, and the clock stands at 900 after the loop. The last
        // change is due at 1600, so 699 ms more is one short.
        d->HandleBatch(batch(1, {orderRow(QStringLiteral("0"), QString::fromUtf8(no))}));
        timer.advance(300);
    }
    timer.advance(699);
    EXPECT_TRUE(orders.refreshes.isEmpty());
    timer.advance(1);
    ASSERT_EQ(orders.refreshes.size(), 1);
    // The keys arrived as 3, 1, 2 and are handed out in ascending order.
    EXPECT_EQ(orders.refreshes[0], (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    EXPECT_EQ(d->QueuedCount(), 0u);

    // A steady stream faster than one a second waits until it pauses.
    orders.refreshes.clear();
    for (int i = 0; i < 20; ++i) {
        // Each position change comes 900 ms after the previous one and restarts the 1000 ms pause.
        // Nothing reaches the window until the extra 100 ms after the last change.
        d->HandleBatch(batch(3, {{QString::number(i), QStringLiteral("4")}}));
        timer.advance(900);
    }
    EXPECT_EQ(positions.refreshes.size() + positions.reloads, 0);
    timer.advance(100);
    // Twenty distinct keys are past the threshold, so the window reloads once instead of
    // refreshing.
    EXPECT_EQ(positions.reloads, 1);  // 20 keys
    EXPECT_FALSE(timer.Active());
}

TEST_F(ChangeDispatchTest, SevenKeysOfAKindMakeAFullReload)
{
    struct Case {
        int izmType;
        int keys;
        TestFrame* frame;
        bool full;
    } cases[] = {
        {2, 1, &orders, false},     {2, 6, &orders, false},     {2, 7, &orders, true},
        {3, 6, &positions, false},  {3, 7, &positions, true},   {4, 6, &deals, false},
        {4, 7, &deals, true},       {5, 1, &deals, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.izmType << " x " << c.keys);
        for (TestFrame* f : {&orders, &deals, &positions}) {
            f->refreshes.clear();
            f->reloads = 0;
        }
        QList<QStringList> data;
        // Order types get 18-column order rows; the others get two-column rows with the key first.
        for (int i = 0; i < c.keys; ++i)
            data << (c.izmType <= 2 ? orderRow(QStringLiteral("0"), QString::number(100 + i))
                                    : QStringList{QString::number(100 + i), QStringLiteral("9")});
        // A repeated key counts once.
        data << data.first();
        d->HandleBatch(batch(c.izmType, data));
        timer.advance(1000);
        EXPECT_EQ(c.frame->reloads, c.full ? 1 : 0);
        ASSERT_EQ(c.frame->refreshes.size(), c.full ? 0 : 1);
        if (!c.full)
            EXPECT_EQ(c.frame->refreshes[0].size(), c.keys);
        for (TestFrame* other : {&orders, &deals, &positions})
            if (other != c.frame)
                EXPECT_EQ(other->reloads + other->refreshes.size(), 0);
    }
}

TEST_F(ChangeDispatchTest, PositionKeysAndDealListMark)
{
    d->HandleBatch(batch(3, {{QStringLiteral("12"), QStringLiteral("x")}, {QStringLiteral("a"), QStringLiteral("3")}}));
    d->HandleBatch(batch(4, {{QStringLiteral("77")}}));
    d->HandleBatch(batch(5, {{QString()}}));
    timer.advance(1000);
    ASSERT_EQ(positions.refreshes.size(), 1);
    // Example: "12","x" gives "12=0", and "a","3" gives "0=3", so an unreadable part counts as 0.
    // The keys come out sorted.
    EXPECT_EQ(positions.refreshes[0], (QStringList{QStringLiteral("0=3"), QStringLiteral("12=0")}));
    // The type-5 mark turns deal 77's pending refresh into one full reload.
    EXPECT_EQ(deals.reloads, 1);
    EXPECT_TRUE(deals.refreshes.isEmpty());
}

TEST_F(ChangeDispatchTest, OnlyNumericKeysReachTheWindows)
{
    // Keys with non-digit characters, empty keys and keys with a leading space are dropped, so
    // only 42 is left.
    d->HandleBatch(batch(1, {orderRow(QStringLiteral("0"), QStringLiteral("1) OR (1=1")),
                             orderRow(QStringLiteral("0"), QStringLiteral("")),
                             orderRow(QStringLiteral("0"), QStringLiteral("42"))}));
    d->HandleBatch(batch(4, {{QStringLiteral("5'--")}, {QStringLiteral(" 6")}}));
    timer.advance(1000);
    ASSERT_EQ(orders.refreshes.size(), 1);
    EXPECT_EQ(orders.refreshes[0], QStringList{QStringLiteral("42")});
    EXPECT_EQ(deals.refreshes.size() + deals.reloads, 0);
}

TEST_F(ChangeDispatchTest, NegotiatedDealWindowsReloadOncePerRow)
{
    TestFrame second{ftRpsOwnOrders};
    frames.Add(&second);
    // Type 7 reloads every own negotiated-deal window at once, once per row, without the timer.
    // Type 10 reaches only the counterparty windows.
    d->HandleBatch(batch(7, {{QString()}, {QString()}, {QString()}}));
    EXPECT_EQ(rpsOwn.reloads, 3);
    EXPECT_EQ(second.reloads, 3);
    EXPECT_EQ(rpsOther.reloads, 0);
    d->HandleBatch(batch(10, {{QString()}}));
    EXPECT_EQ(rpsOther.reloads, 1);
    EXPECT_EQ(d->QueuedCount(), 0u);
}

TEST_F(ChangeDispatchTest, WindowsAreVisitedLastFirstAndMayCloseMeanwhile)
{
    TestFrame second{ftOrders, &frames}, third{ftOrders, &frames};
    frames.Add(&second);
    frames.Add(&third);
    d->HandleBatch(batch(1, {orderRow(QStringLiteral("0"), QStringLiteral("5"))}));
    timer.advance(1000);
    // Windows are visited from the most recently added one back to the first.
    EXPECT_EQ(TestFrame::order, (QList<TestFrame*>{&third, &second, &orders}));

    // A window that closes while the negotiated-deal windows reload is not called again.
    TestFrame closing{ftRpsOwnOrders, &frames};
    closing.closeOnReload = true;
    frames.Add(&closing);
    // The closing window removes itself on its first reload and misses the second row. The window
    // before it still gets both reloads.
    d->HandleBatch(batch(8, {{QString()}, {QString()}}));
    EXPECT_EQ(closing.reloads, 1);
    EXPECT_EQ(rpsOwn.reloads, 2);
}

TEST_F(ChangeDispatchTest, BatchWithoutTypeIsLogged)
{
    // A batch without IZM_TYPE is only logged at level 1, and nothing is queued.
    d->HandleBatch(rows({{QStringLiteral("1")}}, {}));
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("1|Exception SesIzmData code=")));
    EXPECT_EQ(d->QueuedCount(), 0u);
}

// ---------------------------------------------------------------- declaration changes

class IRChangeTest : public ChangeDispatchTest {
protected:
    void SetUp() override
    {
        // Declaration 10 holds accounts 1 and 3, and account 2 has none. Rule 20 of declaration 10
        // holds securities 30 and 31, each with its row in bums.
        ChangeDispatchTest::SetUp();
        auto g = std::make_unique<TObjIRGroup>();
        g->Id = 10;
        g->Name = QStringLiteral("Старая");
        groups.Add(std::move(g));
        for (int id : {1, 2, 3}) {
            auto a = std::make_unique<TObjIRAccount>();
            a->Id = id;
            a->GroupId = id == 2 ? 0 : 10;
            accounts.Add(std::move(a));
        }
        auto r = std::make_unique<TObjIRRule>();
        r->Id = 20;
        r->GroupId = 10;
        r->SecurityIds = {30, 31};
        rules.Add(std::move(r));
        for (int id : {30, 31}) {
            auto b = std::make_unique<TObjIRBum>();
            b->Id = id;
            b->RuleId = 20;
            bums.Add(std::move(b));
        }
    }
    void answer(int chto, QStringList row0, QMap<QString, QString> params)
    {
        // The session name goes into the prefix of logged errors.
        d->HandleIRAnswer(chto, rows({row0}, params), QStringLiteral("sesIRGroupData"));
    }
    using B = QList<std::pair<int, int>>;
};

TEST_F(IRChangeTest, AnswersChangeTheListsAndAreBroadcast)
{
    // The new id, 11, is taken from column 2 of the first row, and the name from param0. Two
    // broadcasts follow: 1600 with 11, then 1001600 with 0.
    answer(1600, {"0", "", "11"}, {{"param0", "Новая"}, {"param9", "10"}});
    ASSERT_EQ(groups.Count(), 2u);
    EXPECT_EQ(groups[1]->Name, QStringLiteral("Новая"));
    EXPECT_EQ(broadcasts, (B{{1600, 11}, {1001600, 0}}));

    broadcasts.clear();
    answer(1602, {"0"}, {{"param0", "11"}, {"param1", "Другая"}});
    EXPECT_EQ(groups[1]->Name, QStringLiteral("Другая"));
    // Answer 1604 detaches account 1, and it is broadcast under 1603 like the attaching of account
    // 2.
    answer(1604, {"0"}, {{"param0", "1"}, {"param1", "10"}});
    EXPECT_EQ(accounts[0]->GroupId, 0);
    answer(1603, {"0"}, {{"param0", "2"}, {"param1", "11"}});
    EXPECT_EQ(accounts[1]->GroupId, 11);
    EXPECT_EQ(broadcasts, (B{{1602, 11}, {1603, 1}, {1603, 2}}));

    broadcasts.clear();
    // The new rule's id, 21, comes from column 2 of the first row; its bounds and units come from
    // param2 to param5.
    answer(1605, {"0", "", "21"}, {{"param0", "0"}, {"param1", "11"}, {"param2", "1.5"}, {"param3", "1"},
                                   {"param4", "20"}, {"param5", "0"}});
    ASSERT_EQ(rules.Count(), 2u);
    EXPECT_DOUBLE_EQ(rules[1]->Min, 1.5);
    EXPECT_EQ(rules[1]->MinUnit, 1);
    EXPECT_DOUBLE_EQ(rules[1]->Max, 20);
    answer(1608, {"0", "", "32"}, {{"param0", "21"}, {"param1", "7"}});
    EXPECT_EQ(rules[1]->SecurityIds, std::vector<std::int32_t>{32});
    // Removing security 30 from rule 20 and adding 32 to rule 21 keep bums at two rows.
    answer(1609, {"0"}, {{"param0", "20"}, {"param1", "7"}, {"param2", "30"}});
    EXPECT_EQ(rules[0]->SecurityIds, std::vector<std::int32_t>{31});
    EXPECT_EQ(bums.Count(), 2u);
    EXPECT_EQ(broadcasts, (B{{1605, 21}, {1608, 32}, {1609, 30}}));
}

TEST_F(IRChangeTest, DeletingADeclarationDetachesItsAccountsFirst)
{
    // Accounts 3 and 1 are detached, last first, before 1601 is broadcast. The rule's securities
    // go too, but rule 20 itself stays.
    answer(1601, {"0"}, {{"param0", "10"}});
    EXPECT_EQ(broadcasts, (B{{1603, 3}, {1603, 1}, {1601, 10}}));
    EXPECT_EQ(groups.Count(), 0u);
    EXPECT_EQ(accounts[0]->GroupId, 0);
    EXPECT_EQ(accounts[2]->GroupId, 0);
    EXPECT_EQ(bums.Count(), 0u);
    EXPECT_TRUE(rules[0]->SecurityIds.empty());
}

TEST_F(IRChangeTest, RefusedOrUnknownChangesNothingAndRefusalIsShown)
{
    // A first-row status of 3 shows the second column as an error and renames nothing.
    answer(1602, {"3", "Декларация занята другим пользователем"}, {{"param0", "10"}, {"param1", "X"}});
    EXPECT_EQ(errors, QStringList{QStringLiteral("Декларация занята другим пользователем")});
    EXPECT_EQ(groups[0]->Name, QStringLiteral("Старая"));

    // An answer without param0, and one for unknown rule 99, broadcast nothing and remove no bums.
    answer(1609, {"0"}, {{"param2", "99"}});
    answer(1606, {"0"}, {{"param0", "99"}});
    EXPECT_TRUE(broadcasts.isEmpty());
    EXPECT_EQ(bums.Count(), 2u);

    // A malformed answer is logged with its session and code.
    answer(1602, {"0"}, {{"param0", "ten"}});
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("1|EXCEPTION! sesIRGroupData 1602 message:")));
}

TEST_F(IRChangeTest, DeletingARuleFreesItsSecurities)
{
    // Deleting rule 20 also removes both of its bums.
    answer(1606, {"0"}, {{"param0", "20"}});
    EXPECT_EQ(broadcasts, (B{{1606, 20}}));
    EXPECT_EQ(rules.Count(), 0u);
    EXPECT_EQ(bums.Count(), 0u);
}

}  // namespace
