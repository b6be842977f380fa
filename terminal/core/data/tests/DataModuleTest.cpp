// The data module against the demo server through GateAuto: the login sequence, the whole
// load chain to ready, reconnections to the same and to another server, trading state lines
// and the log file.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include "protocol/Status.h"
#include "session/BrokerSession.h"
#include "termcore/Convert.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "testsupport/GateLogin.h"
#include "testsupport/QtWait.h"
#include "testsupport/RecordingQuestions.h"
#include "testsupport/ServerProcess.h"
#include "testsupport/TerminalHome.h"

using session::TBrokerSession;
using termdata::TMainDataModule;
using testsupport::waitUntil;

namespace {

// Each test gets a fresh terminal home, settings file, registry and server process. The admin
// session and the module exist only after startModule, so a test that builds its own module leaves
// them null.
class DataModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The settings live in the test's home, so a value such as WriteToLog set here is what the
        // module reads when it starts.
        settings = std::make_unique<QSettings>(home.filePath(QStringLiteral("terminal.ini")), QSettings::IniFormat);
    }
    void TearDown() override
    {
        // The module is freed first, then the admin session that pointed GateAuto at the server.
        // Only after both are gone is GateAuto expected to have exited. This is reported with
        // ADD_FAILURE so the teardown still runs to its end.
        module.reset();
        admin.reset();
        if (!testsupport::waitGateGone())
            ADD_FAILURE() << "GateAuto still runs";
    }

    // GateAuto started by a session of the test, pointed at the server, then the module.
    void startModule(termdata::TDataModuleOptions o = {})
    {
        admin = std::make_unique<TBrokerSession>();
        // pointGateAt needs a connected session and reports success as 0.
        admin->Connect();
        ASSERT_EQ(testsupport::pointGateAt(*admin, server), 0);
        o.Store = settings.get();
        // The log folder defaults to home/log only when the caller left LogDir empty, so a test
        // can still pass its own folder.
        o.LogDir = o.LogDir.isEmpty() ? home.filePath(QStringLiteral("log")) : o.LogDir;
        o.Questions = &questions;
        // Terminate is only counted here, so every test can check that the module never asked to
        // end the process.
        o.Terminate = [this] { ++terminated; };
        o.Registry = &registry;
        module = std::make_unique<TMainDataModule>(o);
        // Each progress step is recorded as "position:text" with the middle argument ignored; the
        // last step reads "26:100%".
        QObject::connect(module.get(), &TMainDataModule::ProgressAdvanced,
                         [this](int pos, int, const QString& text) { progress << QString::number(pos) + ":" + text; });
        QObject::connect(module.get(), &TMainDataModule::FirstReady, [this] { ++firstReady; });
        // Start comes after the connections, so no progress or ready signal emitted by it is
        // missed.
        module->Start();
    }

    // The log lines without their time stamps.
    QStringList texts() const
    {
        // The first 18 characters of each line are the time stamp "dd.mm.yy hh:nn:ss " (8 + 1 + 8
        // + 1), so cutting them leaves the text as the module wrote it, including any leading
        // blank of that text.
        QStringList out;
        for (const QString& l : module->LogLines)
            out << l.mid(18);
        return out;
    }
    // Counts whole-line matches of the stamped-off text, not substrings.
    int count(const QString& text) const { return texts().count(text); }

    testsupport::TTerminalHome home;
    std::unique_ptr<QSettings> settings;
    testsupport::ServerProcess server;
    termcore::TShellRegistry registry;
    testsupport::TRecordingQuestions questions;
    std::unique_ptr<TBrokerSession> admin;
    std::unique_ptr<TMainDataModule> module;
    QStringList progress;
    int firstReady = 0;
    int terminated = 0;
};

}  // namespace

TEST_F(DataModule, LoginLoadsEveryListInTheChainAndBecomesReady)
{
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // With WriteToLog set, the module also writes its lines to the day's log file, which the end
    // of the test reads back.
    settings->setValue(QStringLiteral("WriteToLog"), 1);  // the terminal ran before: log to the file
    std::map<termdata::TRefFill, int> fills;
    startModule();
    // A handler is installed for every TRefFill value from 0 through CondOrderKinds, each counting
    // its own runs.
    for (int f = 0; f <= int(termdata::TRefFill::CondOrderKinds); ++f)
        module->SetFillHandler(termdata::TRefFill(f), [&fills, f] { ++fills[termdata::TRefFill(f)]; });
    // Waits up to 30 seconds; on a timeout the log so far is printed.
    ASSERT_TRUE(waitUntil([&] { return module->DataReady; }, 30000)) << texts().join('\n').toStdString();

    const QStringList t = texts();
    // The login sequence, then the chain: each list's line once, the chain's end last.
    auto at = [&](const char* text) { return t.indexOf(QString::fromUtf8(text)); };
    EXPECT_EQ(at("Запуск программы"), 0);
    EXPECT_LT(at("Запуск программы"), at("Cвязь установлена"));
    EXPECT_LT(at("Cвязь установлена"), at("Начало чтения справочников"));
    EXPECT_LT(at("Начало чтения справочников"), at("Подключился Демо-сервер Тессан (ТЕСТ)"));
    // The trading date varies from run to run, so the line is matched by substring and must occur
    // once.
    EXPECT_EQ(t.filter(QStringLiteral("торги открыты, дата торгов: ")).size(), 1);
    for (const char* line :
         {"Прочитан справочник клиентов", "Прочитан справочник счетов", "Прочитан справочник площадок",
          "Прочитан справочник режимы торгов", "Прочитан справочник бумаг", "Прочитан справочник активных заявок",
          "Прочитан справочник названия инвест.деклараций", "Прочитан справочник счета инвест.деклараций",
          "Прочитан справочник правила инвест.деклараций", "Прочитан справочник бумаги инвест.деклараций",
          "Прочитан справочник контрагентов РПС", "Заполнение списка счетов в форме Заявки",
          "Заполнение формы ввода заявок на экспирацию", "Чтение справочников завершено"}) {
        EXPECT_EQ(count(QString::fromUtf8(line)), 1) << line;
        EXPECT_LT(at("Начало чтения справочников"), at(line)) << line;
    }
    // The chain's end must be the last line logged, after every list line above.
    EXPECT_EQ(t.last(), QStringLiteral("Чтение справочников завершено"));
    EXPECT_TRUE(t.filter(QStringLiteral("EXCEPTION")).isEmpty()) << t.join('\n').toStdString();

    // 26 progress steps ending at 100%.
    ASSERT_EQ(progress.size(), TMainDataModule::kProgressSteps);
    // With kProgressSteps equal to 26, the last step must read "26:100%".
    EXPECT_EQ(progress.last(), QStringLiteral("26:100%"));
    EXPECT_TRUE(module->AllRefLoaded());
    // FirstReady and ReadyCount each show one ready state for one login.
    EXPECT_EQ(firstReady, 1);
    EXPECT_EQ(module->ReadyCount, 1);
    EXPECT_TRUE(module->TradingOpen);
    // Every dialog fill ran exactly once, the order dialogs' accounts once after both lists.
    for (int f = 0; f <= int(termdata::TRefFill::CondOrderKinds); ++f)
        EXPECT_EQ(fills[termdata::TRefFill(f)], 1) << f;

    // The lists as the demo server has them.
    EXPECT_EQ(module->TSList.Count(), 3u);
    EXPECT_EQ(module->MoneyList.Count(), 3u);
    // The first money entry carries the negated Id of the first trading system.
    EXPECT_EQ(module->MoneyList[0]->Id, -module->TSList[0]->Id);
    EXPECT_EQ(module->BoardList.Count(), 5u);
    EXPECT_EQ(module->OptionsLevelList.Count(), 2u);
    EXPECT_GT(module->SecurityList.Count(), 40u);
    EXPECT_EQ(module->ClientList.Count(), 3u);
    EXPECT_EQ(module->AccountList.Count(), 5u);
    EXPECT_EQ(module->ActiveOrderList.Count(), 4u);
    EXPECT_EQ(module->RpsContragentList.Count(), 4u);
    EXPECT_EQ(module->IRGroupList.Count(), 1u);
    EXPECT_EQ(module->IRAccountList.Count(), 5u);
    EXPECT_EQ(module->IRRuleList.Count(), 2u);
    EXPECT_EQ(module->IRBumList.Count(), 5u);
    EXPECT_EQ(module->IRRuleList[0]->SecurityIds.size(), 3u);
    EXPECT_EQ(module->OrderStatusName(11), QStringLiteral("Исполнена"));
    EXPECT_EQ(module->OrderStatusName(99), QStringLiteral("???"));
    EXPECT_EQ(module->OrderTypeName(protocol::order_type::kLimit), QStringLiteral("Лимитированная"));
    EXPECT_EQ(module->OrderTypeName(protocol::order_type::kMarket), QStringLiteral("Рыночная"));

    // A bond with its described fields; prices formatted through the index.
    const termcore::TObjBum* bond = nullptr;
    const termcore::TObjBum* share = nullptr;
    for (const auto& b : module->SecurityList) {
        if (b->Code == QLatin1String("LDEN-B01"))
            bond = b.get();
        if (b->Code == QLatin1String("SKFN"))
            share = b.get();
    }
    ASSERT_TRUE(bond && share);
    EXPECT_TRUE(bond->IsBond());
    EXPECT_EQ(bond->ExchangeNominal, 1000);
    // The demo server dates this bond's expiry 24 months after the day of the run, so the check
    // follows the current date.
    EXPECT_EQ(bond->BondExpDate, QDate::currentDate().addMonths(24));
    EXPECT_TRUE(bond->NearCouponDate.isValid());
    EXPECT_EQ(bond->NearCouponPeriod, 182);
    EXPECT_FALSE(share->BondExpDate.isValid());
    EXPECT_EQ(module->SecurityIndex.Find(share->Id), share);
    // The same second argument yields four decimals for the indexed share but two for an Id the
    // index does not hold.
    EXPECT_EQ(module->PriceFormat(share->Id, 2), QStringLiteral(",0.0000"));
    EXPECT_EQ(module->PriceFormat(-12345, 2), QStringLiteral(",0.00"));

    // The lines went to the day's file as well, each closed by CR LF.
    QFile log(module->LogFileName());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << module->LogFileName().toStdString();
    const QByteArray bytes = log.readAll();
    // The number of CR LF pairs in the file equals the lines kept in memory, so every logged line
    // went to the file once.
    EXPECT_EQ(bytes.count("\r\n"), module->LogLines.size());
    EXPECT_TRUE(bytes.contains("Чтение справочников завершено\r\n"));
    EXPECT_EQ(terminated, 0);
}

// A link that drops and comes back to the same server keeps the lists and asks only for the
// active orders again; another server (a new identity) loads everything again.
TEST_F(DataModule, ReconnectionToTheSameServerSkipsTheChainAndAnotherServerReloads)
{
    // The database file lives in the home, so restarting with the same --db keeps the server's
    // identity.
    const QString db = home.filePath(QStringLiteral("server.sqlite"));
    ASSERT_TRUE(server.start({QStringLiteral("--db"), db})) << server.error().toStdString();
    // The port is kept so the restarted server listens where the module reconnects.
    const QString port = QString::number(server.port());
    startModule();
    ASSERT_TRUE(waitUntil([&] { return module->DataReady; }, 30000)) << texts().join('\n').toStdString();
    const std::int32_t firstSecurity = module->SecurityList[0]->Id;
    // The raw pointer is kept to show after the reconnection that the list still holds the same
    // objects.
    const termcore::TObjBum* before = module->SecurityList[0];

    server.stop();
    // A dropped link clears DataReady, logs one disconnection line and empties the active orders.
    ASSERT_TRUE(waitUntil([&] { return !module->DataReady; }, 15000));
    EXPECT_EQ(count(QStringLiteral("Отбой связи")), 1);
    EXPECT_EQ(module->ActiveOrderList.Count(), 0u);
    ASSERT_TRUE(server.start({QStringLiteral("--db"), db, QStringLiteral("--port"), port}))
        << server.error().toStdString();
    // Ready alone is not enough here; the wait also covers the active orders coming back to the
    // demo server's four.
    ASSERT_TRUE(waitUntil([&] { return module->DataReady && module->ActiveOrderList.Count() == 4; }, 40000))
        << texts().join('\n').toStdString();
    EXPECT_EQ(module->ReadyCount, 2);
    // FirstReady fires only for the first ready state, while ReadyCount keeps counting each one.
    EXPECT_EQ(firstReady, 1);
    // The chain's start is still logged once, so the reference lists were not read again, though
    // the link came up twice.
    EXPECT_EQ(count(QStringLiteral("Начало чтения справочников")), 1);
    EXPECT_EQ(count(QStringLiteral("Cвязь установлена")), 2);
    EXPECT_EQ(module->SecurityList[0], before);  // the very same objects

    // The same port, a fresh database: another server key.
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return !module->DataReady; }, 15000));
    // Without --db the server starts on a fresh database and presents another key, so the whole
    // chain runs again and ReadyCount reaches 3.
    ASSERT_TRUE(server.start({QStringLiteral("--port"), port})) << server.error().toStdString();
    ASSERT_TRUE(waitUntil([&] { return module->DataReady && module->ReadyCount == 3; }, 40000))
        << texts().join('\n').toStdString();
    EXPECT_EQ(count(QStringLiteral("Начало чтения справочников")), 2);
    EXPECT_EQ(count(QStringLiteral("Чтение справочников завершено")), 2);
    // The Id matches because the demo data is the same, even though the lists were loaded anew.
    EXPECT_EQ(module->SecurityList[0]->Id, firstSecurity);
    EXPECT_EQ(module->ActiveOrderList.Count(), 4u);
    EXPECT_EQ(terminated, 0);
}

TEST_F(DataModule, ALogFolderThatCannotBeMadeKeepsTheLineInMemoryWithTheReason)
{
    // A plain file named blocker makes "blocker/log" impossible to create as a folder.
    QFile blocker(home.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    settings->setValue(QStringLiteral("WriteToLog"), 1);
    termdata::TDataModuleOptions o;
    o.Store = settings.get();
    o.LogDir = home.filePath(QStringLiteral("blocker/log"));
    o.Registry = &registry;
    o.FormatSettings = termcore::TFormatSettings{};
    // Both separators are '.', which triggers the warning checked below.
    o.FormatSettings->DecimalSeparator = u'.';
    o.FormatSettings->ThousandSeparator = u'.';
    // The module is built without Start; the assertions below show its constructor already logs at
    // least four lines.
    TMainDataModule m(o);
    ASSERT_GE(m.LogLines.size(), 4);
    EXPECT_TRUE(m.LogLines[0].endsWith(QStringLiteral(" Запуск программы")));
    // Compared whole: this line carries no time stamp, unlike the first.
    EXPECT_EQ(m.LogLines[1], QStringLiteral("Не удалось создать каталог лога ") + o.LogDir);
    // Equal separators: the thousands separator becomes a blank, with a warning.
    EXPECT_TRUE(m.LogLines[2].endsWith(QStringLiteral("ВНИМАНИЕ! Одинаковые разделители дробной части и тысяч разрядов!")));
    // The fix-up changes the process-wide Current() settings, not only the module's copy.
    EXPECT_EQ(termcore::TFormatSettings::Current().ThousandSeparator, u' ');
    // The time stamp: dd.mm.yy hh:nn:ss (the date separator of the run is ".").
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d "))
                    .match(m.LogLines[0]).hasMatch()) << m.LogLines[0].toStdString();
    // A level above 2 is dropped.
    const int n = m.LogLines.size();
    // Level 3 is above the kept range, so the line count must not change.
    m.WriteLog(QStringLiteral("x"), 3);
    EXPECT_EQ(m.LogLines.size(), n);
}

// A closed trading day: its line, and the quote windows stay unavailable when ready.
TEST_F(DataModule, ClosedTradingDayIsLoggedAndKeepsTheQuoteCommandsOff)
{
    // The server reports a closed trading day, so TradingOpen stays false after ready.
    ASSERT_TRUE(server.start({QStringLiteral("--trading-hours"), QStringLiteral("closed")}))
        << server.error().toStdString();
    // One menu is registered under the first quote command path and one under the seventh data
    // command path. Once the module is ready, only the quote one must stay disabled.
    termcore::TShellMenuInfo* quotes = registry.RegisterMenu(TMainDataModule::QuoteCommandPaths()[0], QStringLiteral("BROKERAGE:x"));
    termcore::TShellMenuInfo* orders = registry.RegisterMenu(TMainDataModule::DataCommandPaths()[6], QStringLiteral("BROKERAGE:y"));
    startModule();
    ASSERT_TRUE(waitUntil([&] { return module->DataReady; }, 30000)) << texts().join('\n').toStdString();
    EXPECT_FALSE(module->TradingOpen);
    // The closed-day line carries today's date as termcore's DateText writes it.
    EXPECT_EQ(texts().filter(QStringLiteral("торги закрыты, дата закрытых торгов: ")
                             + termcore::DateText(termcore::DateTimeFromQt(QDateTime::currentDateTime())))
                  .size(),
              1)
        << texts().join('\n').toStdString();
    EXPECT_FALSE(quotes->Enabled);
    EXPECT_TRUE(orders->Enabled);
}

namespace {

// Stands in for the module's dispatch timer. It records whether it runs and lets the test end the
// pause by hand with fire().
struct PauseTimer : termdata::IDispatchTimer {
    bool active = false;
    void Start(int) override { active = true; }
    void Stop() override { active = false; }
    bool Active() const override { return active; }
    // The pause has passed.
    void fire()
    {
        // Cleared before OnTimeout, so a Start made by the handler leaves the timer marked active.
        active = false;
        OnTimeout();
    }
};

// Stands in for an open window tagged ftOrders. It records each keyed refresh and counts full
// reloads.
struct OrdersFrame : termdata::ITradeFrame {
    int Tag() const override { return termdata::ftOrders; }
    void RefreshKeys(const QStringList& keys) override { refreshes << keys; }
    void ReloadAll() override { ++reloads; }
    QList<QStringList> refreshes;
    int reloads = 0;
};

}  // namespace

// An order cancelled on the server comes back as a pushed change: logged, gone from the
// active orders, and re-read by the open orders window after the pause.
TEST_F(DataModule, CancelledOrderIsPushedAndRefreshesTheOrdersWindow)
{
    ASSERT_TRUE(server.start()) << server.error().toStdString();
    // Declared static so it outlives the module, which TearDown frees only after the test body.
    static PauseTimer pause;  // outlives the module, which is freed after the test
    termdata::TDataModuleOptions o;
    // With this timer the pushed change waits until the test calls fire().
    o.UpdateTimer = &pause;
    startModule(o);
    ASSERT_TRUE(waitUntil([&] { return module->DataReady; }, 30000)) << texts().join('\n').toStdString();
    auto hasOrder = [&](const QString& no) {
        for (const auto& a : module->ActiveOrderList)
            if (a->OrderNo == no)
                return true;
        return false;
    };
    ASSERT_TRUE(hasOrder(QStringLiteral("7301001")));
    OrdersFrame frame;
    // Registered so the module's refresh reaches the frame. It is removed again before the frame
    // goes out of scope.
    module->OpenFrames.Add(&frame);

    TBrokerSession orders;
    QStringList answers;
    // Keeps the first cell of every answer this second session receives, in arrival order.
    orders.OnData = [&](TBrokerSession* s) { answers << s->DataArrayValue(0, 0); };
    orders.Connect();
    // The request's parameters are joined with NUL characters, each one closed by a NUL.
    const QChar nul(0);
    auto cancel = [&](const QString& no) {
        orders.QueryEncode(QStringLiteral("ExecIFD"),
                           QStringLiteral("chto") + nul + QStringLiteral("1020") + nul + QStringLiteral("param0") + nul
                               + no + nul,
                           QString(), 1);
    };

    // Another user's order: refused, nothing pushed.
    cancel(QStringLiteral("7301006"));
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }, 10000));
    // A refusal is any first cell other than "0".
    EXPECT_NE(answers[0], QStringLiteral("0"));

    cancel(QStringLiteral("7301001"));
    // One queued change means the cancellation was pushed to the module and is waiting for the
    // pause.
    ASSERT_TRUE(waitUntil([&] { return module->Changes->QueuedCount() == 1; }, 10000))
        << texts().join('\n').toStdString();
    // value(1) gives an empty string when no second answer arrived, so the check fails instead of
    // indexing past the end.
    EXPECT_EQ(answers.value(1), QStringLiteral("0"));
    EXPECT_EQ(count(QStringLiteral(" Снята клиентом заявка 7301001")), 1);
    EXPECT_FALSE(hasOrder(QStringLiteral("7301001")));
    EXPECT_TRUE(pause.Active());
    // Nothing reaches the window until the pause has passed.
    EXPECT_TRUE(frame.refreshes.isEmpty());

    pause.fire();
    // One refresh carrying only the cancelled order's key, with no full reload.
    ASSERT_EQ(frame.refreshes.size(), 1);
    EXPECT_EQ(frame.refreshes[0], QStringList{QStringLiteral("7301001")});
    EXPECT_EQ(frame.reloads, 0);
    module->OpenFrames.Remove(&frame);
    orders.Disconnect();
}
