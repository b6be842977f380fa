#pragma once
// The order book window ("BROKERAGE:stakan2"): the live bids and offers of one security as
// two mirrored ladders, the statistics panel, the best bid/offer boxes and the drop-down list
// of securities; its settings dialog "Настройки очереди котировок".
//
// The window is a view over TStakanBook and TStakanStatistics (StakanModel.h). The terminal
// comes in the context (data module, trading options, registry, log); the rest it needs from
// outside in TStakanServices, so that tests drive it without GateAuto, desktops or modal
// dialogs. Other windows open through the context's navigator.

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>

#include "session/BrokerSession.h"
#include "termdata/TerminalContext.h"
#include "termmarket/FormStakanSettings.h"
#include "termmarket/StakanModel.h"
#include "termshell/ShellFrame.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QMenu;
class QSettings;

namespace termcore {
class IQuestionBox;
class TNavigator;
class TShellRegistry;
class IWindowOpener;
struct TFrameInfo;
struct TShellMenuInfo;
}  // namespace termcore

namespace termshell {
class TComboBoxIndexed;
}  // namespace termshell

namespace termdata {
class TMainDataModule;
}  // namespace termdata

namespace termmirror {
class TzmrMirrorGrid;
}

namespace termmarket {

// The security group of a market kind: kinds 0, 1, 3 and 7 are shares (1), any other kind is
// its own group.
int SecurityGroup(std::int32_t marketKind);
// The group of a menu entry of the window (1, 2, 5 or 6); 0 for any other path.
int GroupOfMenuPath(const QString& path);

// What the window takes from its surroundings.
struct TStakanServices {
    // The store of the user defaults (value UserSettingsQuotes); the per-user settings of
    // Korvel/Korvel-Tessan when null.
    QSettings* UserDefaults = nullptr;
    // Sends a query on a session; TBrokerSession::Query when empty.
    std::function<void(session::TBrokerSession& s, const QString& query, const QString& param)> Send;
    // Whether a named desktop is being saved or opened; the main window's when empty.
    std::function<bool()> DesktopSaving;
    std::function<bool()> DesktopOpening;
    // Shows the settings dialog modally and returns its result; exec() when empty.
    std::function<int(TFormStakanSettings& dialog)> ExecSettings;
    // The sessions connect to GateAuto when the window starts (tests turn it off).
    bool ConnectSessions = true;
};

class TFormStakan : public termshell::TShellFrame {
    Q_OBJECT
public:
    static inline const QString kUserDefaultsValue = QStringLiteral("UserSettingsQuotes");
    static constexpr int kHelpTopic = 9;

    // group: 1, 2, 5 or 6; stockId from the menu entry (0: none). The windows of the menu's
    // commands (the chart, the securities) are looked up in the context's registry.
    TFormStakan(int group, std::int32_t stockId, termdata::TTerminalContext context, TStakanServices services = {},
                QWidget* parent = nullptr);
    ~TFormStakan() override;

    // ---- frame life cycle
    void Init() override;
    void Opened(QWidget* host) override;
    void Done() override;
    void SaveSettings(termcore::TRecordWriter& writer) override;
    void LoadSettings(termcore::TRecordReader& reader) override;

    // Enables the order items, fills the list and chooses the remembered security (after
    // the window is shown and on every login of the book session).
    void Start();
    // Makes the security current (or none when it is not in the list): caption, both
    // subscriptions, statistics to "0", empty ladders, the layout for the security.
    void ChooseSecurity(std::int32_t securityId);
    // The reference reload: 1 starts (the security is dropped), 2 ends (chosen again).
    int RefStage(int stage);

    // The answers of the two sessions (also called with recorded answers).
    void StakanAnswer(const session::TAnswerRows& rows);
    void StatisticAnswer(const session::TAnswerRows& rows);

    // The window's settings text; applying it (forced layout, formats, panels).
    QString SettingsText() const;
    void ApplySettingsText(const QString& text);
    void ApplyLook(const TStakanLook& look);
    const TStakanLook& Look() const { return look_; }
    QString DeveloperDefaults() const { return developerDefaults_; }

    // Commands of the menu.
    void NewOrder();
    void ConditionalOrder();
    void GroupOrder(bool sell);
    void ShowSettings();

    // ---- state for the other windows and tests
    int Group() const { return group_; }
    std::int32_t CurrentSecurity() const { return current_; }   // 0: none
    std::int32_t RememberedSecurity() const { return remembered_; }
    int LayoutCode() const { return layoutCode_; }
    QString Caption() const { return caption_; }
    const TStakanBook& Book() const { return book_; }
    const TStakanStatistics& Statistics() const { return stats_; }
    termmirror::TzmrMirrorGrid* BuyGrid() const { return buy_; }
    termmirror::TzmrMirrorGrid* SellGrid() const { return sell_; }
    termshell::TComboBoxIndexed* SecurityBox() const { return combo_; }
    QWidget* StatisticPanel() const { return statPanel_; }
    QWidget* BidOfferPanel() const { return bidOffer_; }
    QLabel* BidBox() const { return bidBox_; }
    QLabel* OfferBox() const { return offerBox_; }
    QLabel* StatisticLabel(TStakanStatistics::Field f) const;
    QMenu* PopupMenu() const { return popup_; }
    QAction* NewOrderAction() const { return actNew_; }
    // The menu's item with this caption (sub-menus searched too); null when none.
    QAction* MenuItem(const QString& caption) const;
    // Sets which of the menu's commands can run now: a command is enabled only while the
    // navigator can open its window (registered and, for a window reached through its menu
    // command, that command able to run) and what it needs holds (the trading day open, a
    // security chosen). Runs when the menu opens, when the window starts and on every
    // readiness change.
    void UpdateMenuItems();
    // False from a disconnection of the book's session until its next login: the ladders
    // show the last book, washed out, under a notice that it is not live.
    bool DataLive() const { return live_; }
    QLabel* OfflineNotice() const { return offline_; }
    void SetDataLive(bool live);
    // The sum hint window while shown (null otherwise).
    QWidget* HintWindow() const;
    QString HintTextShown() const;
    // The selected level: side and row; false when there is none.
    bool SelectedLevel(TBookSide& side, int& row) const;
    // The grid whose rows hold a side.
    termmirror::TzmrMirrorGrid* GridOf(TBookSide side) const { return side == bsBuy ? buy_ : sell_; }
    // Places the hint for a row of a side as the window would (screen coordinates).
    QPoint HintPosition(TBookSide side, int row, const QSize& hintSize, const QRect& screen) const;

    session::TBrokerSession sesStakan;
    session::TBrokerSession sesStatistic;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    termdata::TMainDataModule* module() const;
    bool canOpen(int target) const;
    void buildWidgets();
    void buildMenu();
    void setupGrid(termmirror::TzmrMirrorGrid* g, TBookSide side);
    void applyLayout(int code, bool forced);
    void placeGrids();
    void placeBidOffer();
    void updateWidths();
    void refreshGrids();
    void refreshStatistics();
    void fillList();
    void setCaption(const QString& text);
    void send(session::TBrokerSession& s, const QString& query);
    void updateOrderItems();
    void resetGridPositions();
    void mouseOverLevel(TBookSide side, int row, int x, int y);
    void hideHint();
    void levelDoubleClicked(TBookSide side, int row, bool ctrl);
    void openNewOrder(bool level, TBookSide side, int row);
    void cellColors(TBookSide side, int row, int col, QColor& color, QFont& font);
    const TOwnPrices& ownPrices();
    void restack();
    QFont sideFont(const TSideLook& s) const;
    void logError(const QString& prefix, const QString& message);

    termdata::TTerminalContext ctx_;
    TStakanServices services_;
    int group_;
    std::int32_t current_ = 0;
    std::int32_t remembered_ = 0;
    int layoutCode_ = slEuropean;
    TStakanLook look_;
    QString developerDefaults_;
    QString caption_;
    TStakanBook book_;
    TStakanStatistics stats_;
    TOwnPrices own_;
    std::uint64_t ownGeneration_ = ~0ull;
    std::int32_t ownSecurity_ = -1;
    QPointer<QWidget> host_;
    bool started_ = false;
    bool hintShowing_ = false;
    TBookSide hintSide_ = bsBuy;
    // The grid that has the focus; kept while a popup menu has it, so that the menu's
    // commands see the level chosen before it opened.
    termmirror::TzmrMirrorGrid* focused_ = nullptr;
    int pendingDouble_ = -1;       // the row of a double click until its click arrives
    TBookSide pendingSide_ = bsBuy;

    termshell::TComboBoxIndexed* combo_ = nullptr;
    QWidget* statPanel_ = nullptr;
    QLabel* statValues_[TStakanStatistics::kFields] = {};
    QWidget* bidOffer_ = nullptr;
    QLabel* bidBox_ = nullptr;
    QLabel* offerBox_ = nullptr;
    QWidget* quotes_ = nullptr;
    termmirror::TzmrMirrorGrid* buy_ = nullptr;
    termmirror::TzmrMirrorGrid* sell_ = nullptr;
    QLabel* hint_ = nullptr;
    QMenu* popup_ = nullptr;
    QAction* actNew_ = nullptr;
    QAction* actGroupBuy_ = nullptr;
    QAction* actGroupSell_ = nullptr;
    QAction* actGroup_ = nullptr;
    QAction* actCondition_ = nullptr;
    QAction* actInfo_ = nullptr;
    QAction* actChart_ = nullptr;
    QLabel* offline_ = nullptr;
    bool live_ = true;
};

// Registers "BROKERAGE:stakan2" with its four menu entries. The context is kept by address
// (it must outlive the registry's use) and copied into each window made.
void RegisterStakanKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                        TStakanServices services = {});

// Opens the order book of a security through the menu entry of its group with the entry's
// parameters set to "STOCK_ID=<id>" for the call; false (nothing done) when the security is
// unknown or the entry is missing or disabled.
bool OpenStakanForSecurity(termcore::TShellRegistry& registry, termcore::IWindowOpener& opener, std::int32_t securityId,
                           termdata::TMainDataModule* module);

// Opens the chart of a security through "Торги" / "График" with the entry's parameters set to
// "BumID1=<id>" for the call; false when the security is unknown or has no price history, or
// the entry is missing or disabled.
bool OpenChartForSecurity(termcore::TShellRegistry& registry, termcore::IWindowOpener& opener, std::int32_t securityId,
                          termdata::TMainDataModule* module);

// Registers the market's windows with the navigator: the order book of a security (through
// its group's menu entry) and the chart (through Торги › График, so only while that command
// can run). The context (kept by address) gives the data module when a route runs.
void RegisterMarketRoutes(termcore::TNavigator& navigator, termcore::TShellRegistry& registry, termcore::IWindowOpener& opener,
                          const termdata::TTerminalContext& context);

}  // namespace termmarket
