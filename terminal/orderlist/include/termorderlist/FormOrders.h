#pragma once
// The orders window "Заявки" ("BROKERAGE:orders", Торги › Заявки): the user's exchange orders
// of the day on the tab "Биржевые заявки" and the conditional orders on "Условные заявки",
// with the commands that enter, edit and cancel orders.
//
// The window is a view over TOrderListCore (OrderList.h), which holds the rows, builds the
// queries and carries out the commands. The terminal comes in the context (data module,
// trading options, questions, log, and the navigator that opens the order dialogs and the
// help); the senders and the save dialog in TOrderFormServices, so that tests drive it
// without GateAuto or modal boxes. The group commands are offered only when the navigator
// has the group-order dialogs when the window is made.

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "session/BrokerSession.h"
#include "session/MetadataParser.h"
#include "termdata/TerminalContext.h"
#include "termorderlist/OrderList.h"
#include "termshell/ShellFrame.h"

class QAction;
class QMenu;
class QTabWidget;
class QToolButton;

namespace term {
class IQuestionBox;
class IWindowOpener;
class TMainDataModule;
class TShellRegistry;
class TTessanSettings;
}  // namespace term

namespace termgrid {
class TAdvColumnGrid;
class IFieldRows;
}  // namespace termgrid

namespace termorderlist {

struct TOrderFormServices {
    // Senders; the sessions' own calls when empty.
    std::function<void(const QString& query, const QString& params)> SendList;
    std::function<void(const QString& params)> SendCommand;
    std::function<void(const QString& params)> SendConditionCancel;
    std::function<void(const QString& query, const QString& variant, const QString& params)> SendConditionList;
    // The export's save dialog: the chosen file name and the chosen filter's index (1 based)
    // of the filters given; QFileDialog when empty.
    std::function<QString(const QStringList& filters, int* index)> SaveFileName;
    // The sessions connect to GateAuto when the window starts (tests turn it off).
    bool ConnectSessions = true;
};

class TOrderForm : public term::TShellFrame {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 3;
    static inline const QString kDefaultCaption = QStringLiteral("Заявки");
    static inline const QString kSpecialExportFilter = QStringLiteral("Терминал ММВБ v3.15 (*.txt)");

    explicit TOrderForm(term::TTerminalContext context, TOrderFormServices services = {}, QWidget* parent = nullptr);
    ~TOrderForm() override;

    // ---- frame life cycle
    void Init() override;
    void Opened(QWidget* host) override;
    void Done() override;
    void SaveSettings(term::TRecordWriter& writer) override;
    void LoadSettings(term::TRecordReader& reader) override;

    // ---- lists
    void ReloadOrders() { core_->ReloadOrders(); }
    void RefreshOrders(const QStringList& keys) { core_->RefreshOrders(keys); }
    void ReloadConditions();
    // Enables the order commands by the trading state.
    void UpdateAvailability();
    // The answers (also called by tests with constructed rows).
    void OrdersAnswer(const term::TAnswerRows& rows);
    void CommandAnswer(const term::TAnswerRows& rows);
    void ConditionsAnswer(const termgrid::IFieldRows& rows,
                          const std::function<QString(const QString& field, int row)>& dateTimeText = {});

    // ---- commands on the current row
    int CurrentRow() const;
    void ShowSpecialExportDialog();
    void CancelCondition();
    void ToggleButtonPanel();
    // The pop-up check of the group items for the current row.
    void UpdatePopup();
    // The group commands of the current row, after the pop-up check.
    void EditGroup();
    void CancelGroup();

    // ---- for the program and tests
    TOrderListCore& Core() { return *core_; }
    termgrid::TAdvColumnGrid* GridOrd() const { return gridOrd_; }
    termgrid::TAdvColumnGrid* GridCondition() const { return gridCondition_; }
    QTabWidget* Pages() const { return pages_; }
    QMenu* PopupMenu1() const { return popup1_; }
    QMenu* PopupMenu2() const { return popup2_; }
    QWidget* Panel1() const { return panel1_; }
    // A menu item of either pop-up by its caption (null when the window does not offer it).
    QAction* Action(const QString& caption) const;
    QToolButton* Button(const QString& objectName) const;
    QString Caption() const;
    bool Listed() const { return listed_; }

    session::TBrokerSession SesOrd, SesNDel, sesCondition, sesConditionDel;

private:
    term::TMainDataModule* module() const;
    term::TTessanSettings* settings() const;
    void buildWidgets();
    void buildMenus();
    void setCaption(const QString& text);
    void log(const QString& text, int level) const;
    void showHelp() const;
    void showRefusal(const QString& message);
    bool sessionCall(const std::function<void()>& call, const QString& what) const;

    term::TTerminalContext ctx_;
    TOrderFormServices services_;
    std::unique_ptr<TOrderListCore> core_;
    std::unique_ptr<session::TMetadataParser> parser_;
    QPointer<QWidget> host_;
    bool listed_ = false;
    bool conditionsLoaded_ = false;

    QTabWidget* pages_ = nullptr;
    QWidget* panel1_ = nullptr;
    termgrid::TAdvColumnGrid* gridOrd_ = nullptr;
    termgrid::TAdvColumnGrid* gridCondition_ = nullptr;
    QMenu* popup1_ = nullptr;
    QMenu* popup2_ = nullptr;
    QAction* actTemplate_ = nullptr;
    QAction* actEdit_ = nullptr;
    QAction* actCancel_ = nullptr;
    QAction* actCancelAll_ = nullptr;
    QAction* actGroupBuy_ = nullptr;
    QAction* actGroupSell_ = nullptr;
    QAction* actGroupEdit_ = nullptr;
    QAction* actGroupCancel_ = nullptr;
    QAction* actPanel_ = nullptr;
};

// Registers "BROKERAGE:orders" with its command Торги › Заявки. The context is kept by
// address (it must outlive the registry's use) and copied into each window made.
void RegisterOrdersKind(term::TShellRegistry& registry, const term::TTerminalContext& context,
                        TOrderFormServices services = {});

}  // namespace termorderlist
