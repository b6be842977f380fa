#pragma once
// TMainDataModule: the terminal's one hub without widgets. It owns the sessions through which
// the terminal hears of GateAuto's login, loads every reference list in a fixed chain of
// queries (RefLoad.cpp), keeps the lists for all windows, writes the event log, and tells the
// windows through its signals (the terminal-wide broadcasts) when data is ready.
//
// Windows read the lists straight from the module and never keep a pointer into a list
// across a reload: they hold Ids and look objects up again (SecurityIndex for securities).

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "session/BrokerSession.h"
#include "termcore/Format.h"
#include "termcore/ObjectSortIndex.h"
#include "termcore/Objects.h"
#include "termcore/Questions.h"
#include "termdata/ChangeDispatch.h"
#include "termdata/ListLoader.h"

class QSettings;

namespace termcore {
class TShellRegistry;
}  // namespace termcore

namespace termdata {

using namespace termcore;
using termcore::TShellRegistry;

// The lists of the application-wide dialogs that the load chain fills as soon as their data
// is present. Each dialog installs its fill with SetFillHandler when it is created; the chain
// writes its log line and advances the progress whether or not a dialog is installed.
enum class TRefFill {
    FilterAccounts,      // the filter dialog's account tree
    RpsAccounts,         // negotiated-deal order dialog: accounts
    RepoAccounts,        // REPO dialog: accounts
    FilterSecurities,    // the filter dialog's security tree and the security picker
    IRSecurities,        // the declaration-security dialog's tree
    RpsSecurities,       // negotiated-deal order dialog: securities
    RepoSecurities,      // REPO dialog: securities
    ChartSecurities,     // chart settings dialog: securities
    OrderAccounts,       // order entry: accounts
    GroupOrderAccounts,  // group orders: accounts
    RpsGroupAccounts,    // negotiated-deal group orders: accounts
    CondOrderAccounts,   // conditional orders: accounts
    ExpirationOrders,    // expiration order dialog
    RpsContragents,      // counterparty lists of the negotiated-deal and REPO dialogs
    CondOrderKinds,      // the conditional-order dialog refreshes its allowed kinds
};

// The chat program's automation object (TessanChatAuto.Chat), as the module sees it.
class IChatObject {
public:
    virtual ~IChatObject() = default;
    // Creates the object unless it exists; throws on failure.
    virtual void Create() = 0;
    virtual bool Created() const = 0;
    // Brings the chat window up; throws on failure.
    virtual void Show() = 0;
};

struct TDataModuleOptions {
    // The terminal's settings file; the default one when null.
    QSettings* Store = nullptr;
    // Folder of the day's log files; default: "log" in the folder of files beside the program.
    QString LogDir;
    // Program version; default: the application's version, else "2.1.4.217".
    QString Version;
    // Separators and pictures to start from; default: those of the system's locale.
    std::optional<TFormatSettings> FormatSettings;
    // The clock of log lines; default: now.
    std::function<TDateTime()> Clock;
    // Modal questions (the fatal box, the server's refusal of a new password); required for
    // those paths: without it the text is only logged.
    IQuestionBox* Questions = nullptr;
    // Ends the program after the fatal box; default: QCoreApplication::exit(1).
    std::function<void()> Terminate;
    // The registry whose commands the module enables; default: TShellRegistry::Instance().
    TShellRegistry* Registry = nullptr;
    // The pause of the change dispatch; a QTimer when null.
    IDispatchTimer* UpdateTimer = nullptr;
    // Plays the order-executed sound; silent when null.
    ISoundPlayer* Sound = nullptr;
    // The chat object created at every login; no chat when null.
    IChatObject* Chat = nullptr;
};

class TMainDataModule : public QObject {
    Q_OBJECT
public:
    static constexpr int kLoadSteps = 17;
    static constexpr int kProgressSteps = 26;
    static inline const QString kDefaultVersion = QStringLiteral("2.1.4.217");

    explicit TMainDataModule(TDataModuleOptions options = {}, QObject* parent = nullptr);
    ~TMainDataModule() override;
    // The one module of the program (null before it is made and after it is freed).
    static TMainDataModule* Instance();

    // Attaches the sessions that connect at load and calls LoginReady on SesTorg, so that
    // GateAuto reports its login state. Throws session::TSessionError when GateAuto cannot
    // be had.
    void Start();

    // ---- sessions
    session::TBrokerSession SesKto, SesIzm, SesTorg, SesActiveOrders;
    session::TBrokerSession sesIRGroup, sesIRAccounts, sesIRRules, sesIRBum;
    session::TBrokerSession sesSecurities, sesAccCli, sesOrderStatus, sesOrderTypes, sesTypeOfConditionOrder;
    session::TBrokerSession sesRpsContragents, sesExchIndex, SesPlugins, sesConnectFlag, sesChangePass;

    // ---- reference lists
    TObjectList<TObjTS> TSList;
    TObjectList<TObjMoney> MoneyList;
    TObjectList<TObjBoard> BoardList;
    TObjectList<TObjOptionsLevel> OptionsLevelList;
    TObjectList<TObjBum> SecurityList;
    TObjectSortIndex<TObjBum> SecurityIndex = TObjectSortIndex<TObjBum>::ById();
    TObjectList<TExchangeIndex> ExchIndexList;
    TObjectList<TObjCli> ClientList;
    TObjectList<TObjAcc> AccountList;
    TObjectList<TObjIRGroup> IRGroupList;
    TObjectList<TObjIRAccount> IRAccountList;
    TObjectList<TObjIRRule> IRRuleList;
    TObjectList<TObjIRBum> IRBumList;
    TObjectList<TObjActiveOrder> ActiveOrderList;
    TObjectList<TObjRpsContragent> RpsContragentList;
    // Not owned: the conditional-order dialog puts its kinds in at start-up.
    std::vector<TTypeOfConditionOrder*> CondOrderTypeList;
    std::vector<std::pair<int, QString>> OrderStatusNames;
    std::vector<std::pair<int, QString>> OrderTypeNames;
    QStringList LogLines;
    // The open trading windows that changes are dispatched to (not owned).
    TOpenFrames OpenFrames;
    // Pushed changes and declaration-change answers (ChangeDispatch.cpp).
    std::unique_ptr<TChangeDispatch> Changes;
    // Where the order-executed sound of the user's sound scheme is named.
    static inline const QString kOrderExecutedSoundKey =
        QStringLiteral("AppEvents/Schemes/Apps/KorvelTessan/KorvelTessanOrderExecuted/.Current/Default");

    // ---- state
    std::array<bool, kLoadSteps> LoadFlags{};
    bool DataReady = false;
    int ReadyCount = 0;
    bool TradingOpen = false;
    TDateTime TradeDate = 0;
    QString ServerName;
    QString ServerKey;
    int RealServer = 0;
    bool WriteToLog = false;
    QString Version;
    bool LoggedIn() const { return loggedIn_; }
    // A load chain has started and not yet completed.
    bool Loading() const { return chainRunning_; }
    int ProgressPosition() const { return progress_; }

    // ---- services
    // Level 0 ordinary lines, 1 exception reports; above 2 nothing happens.
    void WriteLog(const QString& text, int level = 0);
    QString LogFileName() const;
    void RefStepDone(int step);
    bool AllRefLoaded() const;
    void SetReady();
    void SetNotReady();
    void UpdateTradingState();
    QString OrderStatusName(int code) const;
    QString OrderTypeName(int code) const;
    // ",0." followed by the larger of the security's decimals and minDecimals zeros.
    QString PriceFormat(std::int32_t securityId, int minDecimals);
    QString FormatPrice(std::int32_t securityId, int minDecimals, const QString& valueText);
    // Adds an active order unless one with its number is listed; the price must be a number.
    TObjActiveOrder* AddActiveOrder(const QString& orderNo, const QString& priceText, std::int32_t securityId);

    // Sends the encoded ChangePassword; the answer comes as PasswordChangeAnswered, and a
    // refusal shows the server's message.
    void ChangePassword(const QString& oldPassword, const QString& newPassword);
    // Sends an investment-declaration change (protocol::command::kDeclarationAdd to
    // kDeclarationSecurityDelete) with its positional parameters (n, value: "param<n>") on the
    // session of the list it changes; the answer updates the lists through the change dispatch
    // and IRChanged. Throws std::invalid_argument for another code, TSessionError when GateAuto
    // cannot be had.
    void ChangeDeclaration(int chto, const std::vector<std::pair<int, QString>>& params);
    // Shows the chat window when the chat object exists; failures are logged, never shown.
    void ShowChat();
    // The terminal came to the front: while GateAuto waits for the password with its window
    // shown, GateAuto is asked (through the bus) to bring its window forward.
    void ApplicationActivated();

    void SetFillHandler(TRefFill fill, std::function<void()> handler);

    // The menu paths the module switches (the four quote windows, then the sixteen others).
    static const QStringList& QuoteCommandPaths();
    static const QStringList& DataCommandPaths();

signals:
    void LogLineAdded(const QString& line);
    // 1: securities are about to be reloaded; 2: securities loaded.
    void RefStage(int stage);
    // The terminal became ready, or the trading state changed while ready.
    void DataReadyBroadcast();
    // The first time the terminal became ready (the main window opens the auto-open desktop).
    void FirstReady();
    void ProgressShow(int maximum);
    void ProgressAdvanced(int position, int maximum, const QString& percentText);
    void ProgressHide();
    void ActiveOrdersReloaded();
    void PasswordChangeAnswered(bool accepted, const QString& message);
    // WM_IRCHANGED: a declaration object was created, changed or is about to be freed (the
    // object is valid only during the call).
    void IRChanged(int code, termcore::TBaseSimpleObject* object);

private:
    void loginEvent();
    void disconnectEvent();
    void tradingDayAnswer();
    void identityAnswer(const session::TAnswerRows& a);
    void passwordAnswer(const session::TAnswerRows& a);
    void progressStep();
    void fill(TRefFill f);
    void fatal(const QString& message);
    void askActiveOrders();
    void setCommands(const QStringList& paths, bool enabled);

    // The reference load (RefLoad.cpp): a list asked on its session, its answer read by `read`
    // and then its step done; the readers of the lists that need more than their columns.
    void askList(session::TBrokerSession& s, int code, std::function<void(const session::TAnswerRows&)> read,
                 int step);
    TListLoader loader(const char* prefix, int level = 1);
    void readTradingSystems(const session::TAnswerRows& a);
    void readSecurities(const session::TAnswerRows& a);
    void readActiveOrders(const session::TAnswerRows& a);
    void readCondOrderKinds(const session::TAnswerRows& a);
    void readDeclarationSecurities(const session::TAnswerRows& a);
    void readExchangeIndices(const session::TAnswerRows& a);

    TDataModuleOptions options_;
    std::unique_ptr<QSettings> ownStore_;
    QSettings* store_ = nullptr;
    TShellRegistry* registry_ = nullptr;
    std::map<TRefFill, std::function<void()>> fills_;
    // The session library's questions, answered through the terminal's question box.
    std::unique_ptr<session::ISessionQuestions> sessionQuestions_;
    bool loggedIn_ = false;
    bool chainRunning_ = false;
    bool writeSettingExists_ = false;
    int progress_ = 0;
};

}  // namespace termdata
