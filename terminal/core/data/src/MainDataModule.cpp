/*
 * The terminal's single data module, which builds its state at construction and then drives the
 * connection life cycle. At construction it reads settings and today's log, fixes the number and
 * date formats, wires the broker sessions to its handlers and builds the change dispatch over its
 * lists. Start connects the sessions; a login asks for the trading day, the server identity and
 * the module registration. The identity answer either restarts the reference load or calls
 * SetReady for the same server, and SetReady subscribes to changes and enables the menu commands.
 * A disconnection goes back to not ready and empties the active orders.
 */
#include "termdata/MainDataModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

#include "platform/Paths.h"
#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "termcore/Config.h"
#include "termcore/Convert.h"
#include "termcore/Query.h"
#include "termcore/ShellRegistry.h"

namespace termdata {

using namespace termcore;

namespace query = protocol::query;
namespace param = protocol::param;

namespace {
// Set by the constructor, cleared by the destructor and returned by Instance.
TMainDataModule* gInstance = nullptr;

// The session library's connect failure in the terminal's question box.
class TSessionQuestions : public session::ISessionQuestions {
public:
    // Holds a reference, so the box must outlive this object.
    explicit TSessionQuestions(IQuestionBox& box) : box_(box) {}
    void ConnectFailed(const QString&, const QString& message) override
    {
        // The server name is ignored; only the message is shown.
        box_.Ask(message, TMsgType::Error, mbOK, 0);
    }

private:
    IQuestionBox& box_;
};

// Turns UTF-8 captions into one menu path through MenuPath, passing finalNul on.
QString P(std::initializer_list<const char*> captions, bool finalNul = true)
{
    QStringList l;
    for (const char* c : captions)
        l << QString::fromUtf8(c);
    return MenuPath(l, finalNul);
}
}  // namespace

// Built once on the first call; the returned reference stays valid for the whole run.
const QStringList& TMainDataModule::QuoteCommandPaths()
{
    static const QStringList paths = {
        P({"Торги", "Котировки", "Акции"}),
        P({"Торги", "Котировки", "Облигации"}),
        P({"Торги", "Котировки", "Фьючерсы"}),
        P({"Торги", "Котировки", "Опционы"}),
    };
    return paths;
}

// These commands are enabled on SetReady and disabled on SetNotReady, whatever the trading state.
const QStringList& TMainDataModule::DataCommandPaths()
{
    static const QStringList paths = {
        P({"Архив", "Сделки"}),
        P({"Архив", "Заявки"}),
        P({"Архив", "Портфель"}),
        P({"Архив", "Проводки"}),
        P({"Архив", "Условные заявки"}),
        P({"Торги", "Сделки"}),
        P({"Торги", "Заявки"}),
        P({"Торги", "Портфель"}),
        P({"Торги", "Инвестиционная декларация"}),
        P({"Торги", "РПС && РЕПО", "Собственные заявки РПС && РЕПО"}),
        P({"Торги", "РПС && РЕПО", "Заявки от контрагентов и обязательства РЕПО"}),
        P({"Торги", "Котировки", "Таблица котировок"}),
        P({"Торги", "Срочный рынок", "Заявки на экспирацию"}),
        P({"Торги", "График"}),
        P({"Справочники", "Инструменты"}),
        P({"Справочники", "Лента новостей"}),
    };
    return paths;
}

TMainDataModule::TMainDataModule(TDataModuleOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options))
{
    // A second construction throws before touching any shared state.
    if (gInstance)
        throw std::logic_error("the terminal has one data module");
    gInstance = this;
    // Injected registry and store are used without ownership; only the store opened here is owned.
    registry_ = options_.Registry ? options_.Registry : &TShellRegistry::Instance();
    if (options_.Store) {
        store_ = options_.Store;
    } else {
        ownStore_ = TConfig::OpenTerminalSettings();
        store_ = ownStore_.get();
    }
    if (options_.LogDir.isEmpty())
        options_.LogDir = tessan::fileBesideProgram(QStringLiteral("log"));
    // The clock is injectable and drives both the daily log file name and the line timestamps.
    if (!options_.Clock)
        options_.Clock = [] { return Now(); };
    if (!options_.Terminate)
        options_.Terminate = [] { QCoreApplication::exit(1); };

    // 1. Version.
    Version = options_.Version;
    // The version comes from the options, then the application, then kDefaultVersion.
    if (Version.isEmpty())
        Version = QCoreApplication::applicationVersion();
    if (Version.isEmpty())
        Version = kDefaultVersion;

    // 2. Whether to write the log file: the value when the terminal's settings exist (true
    // when missing or unreadable), false on the very first run.
    writeSettingExists_ = !store_->allKeys().isEmpty();
    if (writeSettingExists_) {
        TConfig cfg(QString(), store_);
        WriteToLog = cfg.ReadBool(QStringLiteral("WriteToLog"), true);
    }

    // 3. Today's lines so far.
    QFile today(LogFileName());
    // A missing or unreadable file leaves LogLines empty; lines are split on CRLF, which is what
    // WriteLog writes, with empty lines skipped.
    if (today.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(today.readAll());
        for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            LogLines << line;
    }

    // 4.
    WriteLog(QStringLiteral("Запуск программы"));

    // 5, 6. Separators and pictures, fixed for the run.
    TFormatSettings fs = options_.FormatSettings ? *options_.FormatSettings
                                                 : TFormatSettings::FromLocale(QLocale::system());
    // The warning is logged only after the fixed settings are in place.
    const bool fixed = FixEqualSeparators(fs);
    fs.LongTimeFormat = QStringLiteral("hh:mm:ss");
    fs.ShortDateFormat = QStringLiteral("dd.mm.yyyy");
    fs.DateSeparator = u'.';
    // The fixed settings become the process-wide current ones for the rest of the run.
    TFormatSettings::Current() = fs;
    if (fixed)
        WriteLog(QStringLiteral("ВНИМАНИЕ! Одинаковые разделители дробной части и тысяч разрядов!"));

    // 8. Lists (all empty) and the index over the securities.
    SecurityIndex.SetSource(&SecurityList);

    SesTorg.setShowNotRegisteredMessage(true);
    if (options_.Questions) {
        sessionQuestions_ = std::make_unique<TSessionQuestions>(*options_.Questions);
        // The question box is installed for all broker sessions; the destructor removes it only if
        // it is still this one.
        session::TBrokerSession::setQuestions(sessionQuestions_.get());
    }
    SesTorg.OnLogin = [this](session::TBrokerSession*) { loginEvent(); };
    SesTorg.OnDisconnect = [this](session::TBrokerSession*) { disconnectEvent(); };
    // Every query of the module takes its answer with it; what comes without one is pushed: the
    // trading day on its change, the exchange indices, and the change batches below.
    SesTorg.OnData = [this](session::TBrokerSession*) { tradingDayAnswer(); };
    // Index pushes are read and then reported as reference step 16 done.
    sesExchIndex.OnData = [this](session::TBrokerSession* s) {
        readExchangeIndices(s->Answer());
        RefStepDone(16);
    };

    // Changes pushed by the server after IzmIFD, and the declaration-change answers.
    TChangeTargets ct;
    ct.Log = [this](const QString& text, int level) { WriteLog(text, level); };
    ct.ActiveOrders = &ActiveOrderList;
    ct.IRGroups = &IRGroupList;
    ct.IRAccounts = &IRAccountList;
    ct.IRRules = &IRRuleList;
    ct.IRBums = &IRBumList;
    ct.Frames = &OpenFrames;
    ct.Timer = options_.UpdateTimer;
    ct.Sound = options_.Sound;
    // The sound file is read from the store on each execution, not once here.
    ct.OrderExecutedSoundFile = [this] { return store_->value(kOrderExecutedSoundKey).toString(); };
    ct.IRChanged = [this](int code, TBaseSimpleObject* object) { emit IRChanged(code, object); };
    // Without a question box the refusal is only logged, at level 1.
    ct.ShowError = [this](const QString& message) {
        if (options_.Questions)
            options_.Questions->Ask(message, TMsgType::Error, mbCancel, 0);
        else
            WriteLog(message, 1);
    };
    // Built after every target is filled in; from here on SesIzm batches go to it.
    Changes = std::make_unique<TChangeDispatch>(std::move(ct));
    SesIzm.OnData = [this](session::TBrokerSession*) { Changes->HandleBatch(SesIzm.Answer()); };
}

TMainDataModule::~TMainDataModule()
{
    // Lists that others may still look at through an index are freed with the module;
    // the setting goes back where the next start reads it.
    try {
        // Saved for step 2 of the next start; any exception is swallowed, since this runs in the
        // destructor.
        TConfig cfg(QString(), store_);
        cfg.WriteBool(QStringLiteral("WriteToLog"), WriteToLog);
        cfg.Flush();
    } catch (const std::exception&) {
    }
    // Callbacks are cleared before each Disconnect so that no handler runs into a module being
    // destroyed.
    for (auto* s : {&SesKto, &SesIzm, &SesTorg, &SesActiveOrders, &sesIRGroup, &sesIRAccounts, &sesIRRules,
                    &sesIRBum, &sesSecurities, &sesAccCli, &sesOrderStatus, &sesOrderTypes,
                    &sesTypeOfConditionOrder, &sesRpsContragents, &sesExchIndex, &SesPlugins, &sesConnectFlag,
                    &sesChangePass}) {
        s->OnLogin = nullptr;
        s->OnDisconnect = nullptr;
        s->OnData = nullptr;
        s->Disconnect();
    }
    // A late change finds no queue.
    Changes.reset();
    if (session::TBrokerSession::questions() == sessionQuestions_.get())
        session::TBrokerSession::setQuestions(nullptr);
    if (gInstance == this)
        gInstance = nullptr;
}

TMainDataModule* TMainDataModule::Instance() { return gInstance; }

void TMainDataModule::Start()
{
    // Only these five sessions are connected here.
    for (auto* s : {&SesKto, &SesIzm, &SesTorg, &SesActiveOrders, &sesIRGroup})
        s->Connect();
    // 9. GateAuto reports its login state; when it is logged in, OnLogin comes at once.
    SesTorg.LoginReady();
}

// ---------------------------------------------------------------- log

QString TMainDataModule::LogFileName() const
{
    // One log file per day, named from the clock through the given pattern in LogDir.
    return options_.LogDir + QLatin1Char('/') + FormatDateTime(QStringLiteral("yyyy_mm_dd"), options_.Clock())
           + QStringLiteral(".log");
}

void TMainDataModule::WriteLog(const QString& text, int level)
{
    // Levels above 2 are dropped completely, not even kept in LogLines.
    if (level > 2)
        return;
    const QString line = FormatDateTime(QStringLiteral("dd/mm/yy hh:nn:ss"), options_.Clock()) + QLatin1Char(' ') + text;
    // The line always reaches LogLines and the signal; the file only when WriteToLog is set.
    LogLines << line;
    emit LogLineAdded(line);
    if (!WriteToLog)
        return;

    QString failure;
    const QString dir = options_.LogDir;
    const QString name = LogFileName();
    // The directory is made on every write, so a deleted log folder comes back.
    if (!QDir().mkpath(dir)) {
        failure = QStringLiteral("Не удалось создать каталог лога ") + dir;
    } else {
        QFile f(name);
        const bool existed = f.exists();
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            // Whether the file existed before decides between the open and the create message.
            failure = (existed ? QStringLiteral("Ошибка открытия Log-файла: ") : QStringLiteral("Ошибка создания Log-файла: "))
                      + name;
        } else {
            const QByteArray bytes = (line + QStringLiteral("\r\n")).toUtf8();
            // A short write or a failed flush counts as a failure, for example on a full disk.
            if (f.write(bytes) != bytes.size() || !f.flush())
                failure = QStringLiteral("Ошибка записи в Log-файл: ") + name + QStringLiteral(" Возможно нет места на диске");
        }
    }
    // Failures go to LogLines and the signal only, not to the file, so a broken file never causes
    // another write.
    if (!failure.isEmpty()) {
        LogLines << failure;
        emit LogLineAdded(failure);
    }
}

// ---------------------------------------------------------------- login and state

void TMainDataModule::loginEvent()
{
    try {
        loggedIn_ = true;
        WriteLog(QStringLiteral("Cвязь установлена"));  // the first letter is the Latin C
        // The trading day's answer comes to OnData like its later changes.
        const TQuery day = TQuery(QString::fromLatin1(query::kTradingDay)).Add(param::kClientVersion, Version);
        SesTorg.Query(day.Name(), day.Params());
        SesKto.Query(QString::fromLatin1(query::kServerIdentity), QString(),
                     [this](const session::TAnswerRows& a) { identityAnswer(a); });
        const TQuery module = TQuery(QString::fromLatin1(query::kConnectedModule))
                                  .Add(param::kModuleId, QString::fromLatin1(protocol::value::kModuleTerminal))
                                  .Add(param::kModuleVersion, Version);
        // The answer to the module registration is not handled here.
        sesConnectFlag.Query(module.Name(), module.Params());
        // The chat object; without it the chat is simply not there.
        if (options_.Chat && !options_.Chat->Created()) {
            try {
                // The chat is created once; a failure is logged and the login goes on.
                options_.Chat->Create();
            } catch (const std::exception& e) {
                WriteLog(QStringLiteral("Чат не запущен: ") + QString::fromUtf8(e.what()));
            }
        }
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("EXCEPTION! SesTorgLogin! ") + QString::fromUtf8(e.what()), 1);
    }
}

void TMainDataModule::ShowChat()
{
    if (!options_.Chat)
        return;
    try {
        // Created on first demand if the login did not create it.
        if (!options_.Chat->Created())
            options_.Chat->Create();
        options_.Chat->Show();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Чат не открыт: ") + QString::fromUtf8(e.what()));
    }
}

void TMainDataModule::disconnectEvent()
{
    try {
        loggedIn_ = false;
        WriteLog(QStringLiteral("Отбой связи"));
        // The flags set so far stay: the next identity answer finds the load incomplete and
        // starts it again.
        chainRunning_ = false;
        emit ProgressHide();
        // SetNotReady also empties the active orders, which SetReady asks for again.
        SetNotReady();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("EXCEPTION! SesTorgDisconnect! ") + QString::fromUtf8(e.what()), 1);
    }
}

void TMainDataModule::tradingDayAnswer()
{
    try {
        const QString date = SesTorg.DataArrayValue(0, 1);
        const QString state = SesTorg.DataArrayValue(0, 2);
        // A date that parses to 0 keeps the previous TradeDate.
        if (const TDateTime d = ParseDate(date); d != 0)
            TradeDate = d;
        const QString shown = FormatDateTime(TFormatSettings::Current().ShortDateFormat, TradeDate);
        // "1" is open, "0" closed; any other state is treated as closed with the archived data
        // message.
        if (state == QLatin1String("1")) {
            TradingOpen = true;
            WriteLog(QStringLiteral("торги открыты, дата торгов: ") + shown);
        } else if (state == QLatin1String("0")) {
            TradingOpen = false;
            WriteLog(QStringLiteral("торги закрыты, дата закрытых торгов: ") + shown);
        } else {
            TradingOpen = false;
            WriteLog(QStringLiteral("торги закрыты, данные за ") + shown + QStringLiteral(" перенесены в архив"));
        }
        UpdateTradingState();
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("EXCEPTION! SesTorgData! ") + QString::fromUtf8(e.what()), 1);
    }
}

void TMainDataModule::identityAnswer(const session::TAnswerRows& a)
{
    try {
        const QString name = a.Value(0, 1);
        RealServer = IntDef(a.Value(0, 2), 0);
        const QString key = a.Value(0, 3);
        // A different server name or key, or any list not loaded, restarts the load at step 0; the
        // new name and key are stored only after this comparison.
        if (name != ServerName || key != ServerKey || !AllRefLoaded())
            RefStepDone(0);
        else
            SetReady();  // the same server: every list is still good
        ServerName = name;
        ServerKey = key;
        // RealServer 0, also the value for an unreadable cell, marks a test server.
        WriteLog(QStringLiteral("Подключился ") + name + (RealServer == 0 ? QStringLiteral(" (ТЕСТ)") : QString()));
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("EXCEPTION! SesKtoData! ") + QString::fromUtf8(e.what()), 1);
    }
}

void TMainDataModule::setCommands(const QStringList& paths, bool enabled)
{
    for (const QString& p : paths)
        registry_->SetMenuEnabled(p, enabled);  // a command no window registered is skipped
}

void TMainDataModule::SetReady()
{
    // True when a load chain led here, in which case the fresh load already brought the active
    // orders.
    const bool afterLoad = chainRunning_;
    chainRunning_ = false;
    // Changes are subscribed to on every ready, including after each reconnection.
    SesIzm.Query(QString::fromLatin1(query::kSubscribeChanges), QString());
    setCommands(QuoteCommandPaths(), TradingOpen);
    emit DataReadyBroadcast();
    setCommands(DataCommandPaths(), true);
    registry_->PostRebuildMenu();
    DataReady = true;
    // FirstReady is emitted on the first ready only; ReadyCount counts every one.
    if (ReadyCount == 0)
        emit FirstReady();
    ++ReadyCount;
    // After a reconnection that kept the lists, the active orders (emptied when the link
    // dropped) are asked for again.
    if (!afterLoad)
        askActiveOrders();
}

void TMainDataModule::askActiveOrders()
{
    const TQuery q = TQuery::List(protocol::list::kActiveOrders);
    // The answer replaces the list through readActiveOrders, and then windows are told it was
    // reloaded.
    SesActiveOrders.Query(q.Name(), q.Params(), [this](const session::TAnswerRows& a) {
        readActiveOrders(a);
        emit ActiveOrdersReloaded();
    });
}

void TMainDataModule::SetNotReady()
{
    DataReady = false;
    setCommands(QuoteCommandPaths(), false);
    setCommands(DataCommandPaths(), false);
    registry_->PostRebuildMenu();
    ActiveOrderList.Clear();
}

void TMainDataModule::UpdateTradingState()
{
    // Does nothing until the module is ready and every list is loaded.
    if (!DataReady || !AllRefLoaded())
        return;
    setCommands(QuoteCommandPaths(), TradingOpen);
    registry_->PostRebuildMenu();
    emit DataReadyBroadcast();
}

// ---------------------------------------------------------------- services

QString TMainDataModule::OrderStatusName(int code) const
{
    for (const auto& [c, name] : OrderStatusNames)
        if (c == code)
            return name;
    return QStringLiteral("???");
}

QString TMainDataModule::OrderTypeName(int code) const
{
    for (const auto& [c, name] : OrderTypeNames)
        if (c == code)
            return name;
    return QStringLiteral("???");
}

QString TMainDataModule::PriceFormat(std::int32_t securityId, int minDecimals)
{
    int d = minDecimals;
    if (const TObjBum* b = SecurityIndex.Find(securityId))
        d = std::max(b->Decimals, minDecimals);
    // Decimals are the larger of the security's and minDecimals, never below 0: Decimals 4 with
    // minimum 2 gives ",0.0000", an unknown security with minimum 2 gives ",0.00".
    return QStringLiteral(",0.") + QString(std::max(d, 0), u'0');
}

QString TMainDataModule::FormatPrice(std::int32_t securityId, int minDecimals, const QString& valueText)
{
    return FormatFloat(PriceFormat(securityId, minDecimals), DotToFloat(valueText));
}

TObjActiveOrder* TMainDataModule::AddActiveOrder(const QString& orderNo, const QString& priceText,
                                                 std::int32_t securityId)
{
    // An order already listed is returned unchanged; its price is not updated.
    for (const auto& o : ActiveOrderList)
        if (o->OrderNo == orderNo)
            return o.get();
    auto o = std::make_unique<TObjActiveOrder>();
    o->OrderNo = orderNo;
    o->PriceText = priceText;
    o->Price = DotToFloat(priceText);
    o->SecurityId = securityId;
    return ActiveOrderList.Add(std::move(o));
}

void TMainDataModule::ChangePassword(const QString& oldPassword, const QString& newPassword)
{
    const TQuery q = TQuery(QString::fromLatin1(query::kChangePassword), true)
                         .Add(param::Nth(0), oldPassword)
                         .Add(param::Nth(1), newPassword);
    // The answer goes to passwordAnswer.
    sesChangePass.QueryEncode(q.Name(), q.Params(), QString(), 1,
                              [this](const session::TAnswerRows& a) { passwordAnswer(a); });
}

void TMainDataModule::passwordAnswer(const session::TAnswerRows& a)
{
    try {
        const QString message = a.Value(0, 1);
        // A refusal is shown when a box exists, and the signal is emitted either way with the
        // server's message.
        const bool accepted = a.Value(0, 0) == QLatin1String(protocol::verdict::kOk);
        if (!accepted && options_.Questions)
            options_.Questions->Ask(message, TMsgType::Error, mbCancel, 0);
        emit PasswordChangeAnswered(accepted, message);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("EXCEPTION! sesChangePassData! ") + QString::fromUtf8(e.what()), 1);
    }
}

void TMainDataModule::ChangeDeclaration(int chto, const std::vector<std::pair<int, QString>>& params)
{
    namespace cmd = protocol::command;
    // Each change goes on the session of the list it changes, and its answer to the change
    // dispatch, which knows it by the code it was sent with.
    session::TBrokerSession* s = nullptr;
    QString name;
    // The command code ranges choose the session; name serves only in log lines, and a code
    // outside them throws before anything is sent.
    if (chto >= cmd::kDeclarationAdd && chto <= cmd::kDeclarationRename) {
        s = &sesIRGroup;
        name = QStringLiteral("sesIRGroupData");
    } else if (chto >= cmd::kDeclarationAccountBind && chto <= cmd::kDeclarationAccountUnbind) {
        s = &sesIRAccounts;
        name = QStringLiteral("sesIRAccountsData");
    } else if (chto >= cmd::kDeclarationRuleAdd && chto <= cmd::kDeclarationRuleEdit) {
        s = &sesIRRules;
        name = QStringLiteral("sesIRRulesData");
    } else if (chto >= cmd::kDeclarationSecurityAdd && chto <= cmd::kDeclarationSecurityDelete) {
        s = &sesIRBum;
        name = QStringLiteral("sesIRBumData");
    } else {
        throw std::invalid_argument("not a declaration change: " + std::to_string(chto));
    }
    TQuery q = TQuery::Command(chto);
    // Each parameter goes under its own index n, which becomes param n on the answer side.
    for (const auto& [n, value] : params)
        q.Add(param::Nth(n), value);
    // chto is captured so the answer is applied as the change that was sent.
    s->QueryEncode(q.Name(), q.Params(), QString(), 1, [this, chto, name](const session::TAnswerRows& a) {
        Changes->HandleIRAnswer(chto, a, name);
    });
}

void TMainDataModule::ApplicationActivated()
{
    // Only GateAuto's own window is brought forward, and only by GateAuto, while it waits
    // for the password.
    if (loggedIn_ || !SesTorg.Connected())
        return;
    try {
        // Exceptions here are ignored, so activation never fails.
        if (SesTorg.Visible())
            SesTorg.setVisible(true);
    } catch (const std::exception&) {
    }
}

void TMainDataModule::SetFillHandler(TRefFill f, std::function<void()> handler)
{
    // Replaces any earlier handler for the same fill.
    fills_[f] = std::move(handler);
}

void TMainDataModule::fill(TRefFill f)
{
    auto it = fills_.find(f);
    // A fill with no handler, or an empty one, is skipped.
    if (it != fills_.end() && it->second)
        it->second();
}

}  // namespace termdata
