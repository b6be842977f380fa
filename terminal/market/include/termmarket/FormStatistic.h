#pragma once
// The quotes table "Таблица котировок" ("BROKERAGE:Statistic", Торги › Котировки › Таблица
// котировок; any number of windows): one row of current figures per security the user put in,
// each row with its own subscription (SpisokIFD 1205) renewed at every login. From a row the
// user opens the new-order dialog, group and conditional orders, the order book, the chart and
// the security's details through the navigator; a command whose window is missing is disabled.
//
// The rows live in TQuoteTable (QuoteModel.h, no widgets); the window shows them in a column
// grid and draws the marks. Subscriptions go through TStatisticServices so that tests and the
// benchmark drive the window without GateAuto.

#include <QColor>
#include <QPixmap>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "session/BrokerSession.h"
#include "termdata/TerminalContext.h"
#include "termmarket/QuoteModel.h"
#include "termshell/ShellFrame.h"

class QAction;
class QMenu;
class QModelIndex;
class QTimer;
class QToolButton;

namespace termcore {
class TShellRegistry;
}  // namespace termcore

namespace termgrid {
class TAdvColumnGrid;
}

namespace termmarket {

struct TStatisticServices {
    // Sends a row's subscription (the parameter text); the row's own session when empty.
    std::function<void(std::int32_t securityId, const QString& params)> Subscribe;
    // Row sessions connect to GateAuto (tests and the benchmark turn it off).
    bool ConnectSessions = true;
    // Milliseconds of a steady clock, for spacing repaints (none: the system's).
    std::function<qint64()> Clock;
};

class TFormStatistic : public termshell::TShellFrame {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 9;
    static inline const QString kStateTag = QStringLiteral("statistic01");
    // Answers change the grid at once, but its views hear of the changes at most once in this
    // many milliseconds, so that painting costs the same however fast the figures move.
    static constexpr int kPaintIntervalMs = 40;

    TFormStatistic(termdata::TTerminalContext context, TStatisticServices services = {}, QWidget* parent = nullptr);
    ~TFormStatistic() override;

    // ---- frame
    void Init() override;
    void Done() override;
    // The grid's columns, "statistic01", then one "number=name" line per row.
    void SaveSettings(termcore::TRecordWriter& writer) override;
    void LoadSettings(termcore::TRecordReader& reader) override;

    // ---- rows
    // False only when the table is full; a duplicate or unknown security is passed over.
    bool AddSecurity(std::int32_t id, const QString& name = QString());
    void RemoveRow(int row);
    // Asks first; on OK removes every row.
    void RemoveAll();
    // Opens the security picker and adds what it returns, in its order, until the table is full.
    void AddFromPicker();
    // The subscription parameters of a security.
    static QString SubscriptionParams(std::int32_t securityId);
    // An answer of a row's subscription: DATA row 0, field by position (tests give their own).
    void QuoteAnswer(const QStringList& fields);
    // Every row subscribes again (each row's login does it on its own).
    void Resubscribe();
    // Tells the grid's views of the cells changed since they last heard (the paint timer does
    // it; tests call it to see the views' side at once).
    void ShowChanges();

    // ---- commands on the current cell
    void NewOrderFromCell(int row, int columnId);
    void ConditionalOrderFromCell(int row, int columnId);
    void GroupOrder(bool sell);
    void OpenOrderBook();
    void OpenChart();
    void OpenSecurityInfo();
    // Double-click on a cell: the conditional order with Ctrl held, else the new order.
    void CellDoubleClicked(int row, int columnId, bool ctrl);
    // Enables the commands by the trading state and the navigator's routes.
    void UpdateCommands();

    // ---- for the program and tests
    TQuoteTable& Table() { return table_; }
    termgrid::TAdvColumnGrid* Grid() const { return grid_; }
    QMenu* PopupMenu() const { return popup_; }
    QAction* Action(const QString& caption) const;
    int CurrentRow() const;
    int CurrentColumnId() const;
    // How a cell is drawn: text colour (invalid: the grid's), background (invalid: none) and
    // whether a rise or fall arrow stands at its left (+1, -1, 0).
    struct TCellLook {
        QColor Text;
        QColor Background;
        int Arrow = 0;
    };
    TCellLook CellLook(int row, int columnId) const;
    // Row sessions by security (for tests).
    session::TBrokerSession* RowSession(std::int32_t securityId) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    void buildMenu();
    void subscribe(std::int32_t securityId);
    void rowAnswer(session::TBrokerSession& s);
    // Writes a row into the grid; `changed` (bits by column id) names the cells that changed,
    // so that the views repaint only their span. All bits: the whole row.
    void writeRow(int row, std::uint32_t changed = ~0u, bool tell = true);
    void writeAllRows();
    std::int32_t currentSecurity() const;
    QString cellText(int row, int columnId) const;
    void log(const QString& text, int level) const { ctx_.WriteLog(text, level); }

    termdata::TTerminalContext ctx_;
    TStatisticServices services_;
    TQuoteTable table_;
    std::map<std::int32_t, std::unique_ptr<session::TBrokerSession>> sessions_;
    termgrid::TAdvColumnGrid* grid_ = nullptr;
    QMenu* popup_ = nullptr;
    QMenu* groupMenu_ = nullptr;
    QAction* actOrder_ = nullptr;
    QAction* actGroupBuy_ = nullptr;
    QAction* actGroupSell_ = nullptr;
    QAction* actConditional_ = nullptr;
    QAction* actBook_ = nullptr;
    QAction* actInfo_ = nullptr;
    QAction* actChart_ = nullptr;
    QAction* actAdd_ = nullptr;
    QToolButton* btnAdd_ = nullptr;
    QPixmap rise_, fall_;
    QByteArray rowBytes_;  // a row's bytes as written to the grid, kept for its memory
    // Rows changed since the views last heard: row -> first and last grid position.
    std::map<int, std::pair<int, int>> unshown_;
    qint64 nextShow_ = 0;  // when the views may hear again (Clock)
    QTimer* showTimer_ = nullptr;
};

// Registers "BROKERAGE:Statistic" with its command Торги › Котировки › Таблица котировок. The
// context is kept by address and copied into each window made.
void RegisterStatisticKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                           TStatisticServices services = {});

}  // namespace termmarket
