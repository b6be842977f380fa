#pragma once
// The orders window "Заявки" ("BROKERAGE:orders", Торги › Заявки): the user's exchange orders
// of the day on the tab "Биржевые заявки" and the conditional orders on "Условные заявки",
// with the commands that enter, edit and cancel orders.
//
// The window is a list window (termlist/ListWindow.h) over TOrderListCore (OrderList.h), which
// holds the rows, builds the queries and carries out the commands. The terminal comes in the
// context (data module, trading options, questions, log, and the navigator that opens the
// order dialogs and the help); the senders and the save dialog in TOrderFormServices, so that
// tests drive it without GateAuto or modal boxes. The group commands are offered only when
// the navigator has the group-order dialogs when the window is made.

#include <QString>

#include <functional>
#include <memory>

#include "session/BrokerSession.h"
#include "session/MetadataParser.h"
#include "termcore/Query.h"
#include "termlist/ListWindow.h"
#include "termorders/OrderList.h"

class QAction;
class QMenu;
class QTabWidget;
class QToolButton;

namespace termcore {
class TShellRegistry;
}  // namespace termcore

namespace termgrid {
class TAdvColumnGrid;
}  // namespace termgrid

namespace termorders {

// The list window's services and the command senders of the window.
struct TOrderFormServices : termlist::TListServices {
    // Encoded ExecIFD on the command session (SesNDel).
    std::function<void(const QString& params)> SendCommand;
    // The conditional orders' cancel and list.
    std::function<void(const QString& params)> SendConditionCancel;
    std::function<void(const QString& query, const QString& variant, const QString& params)> SendConditionList;
};

class TOrderForm : public termlist::TListWindow {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 3;
    static inline const QString kDefaultCaption = QStringLiteral("Заявки");
    static inline const QString kSpecialExportFilter = QStringLiteral("Терминал ММВБ v3.15 (*.txt)");

    explicit TOrderForm(termdata::TTerminalContext context, TOrderFormServices services = {}, QWidget* parent = nullptr);
    ~TOrderForm() override;

    void Init() override;

    // ---- lists
    void ReloadOrders() { core_->ReloadOrders(); }
    void RefreshOrders(const QStringList& keys) { core_->RefreshOrders(keys); }
    void ReloadList() override { ReloadOrders(); }
    void ReloadConditions();
    // Enables the order commands by the trading state.
    void UpdateCommands() override;
    void UpdateAvailability() { UpdateCommands(); }
    // The answers (also called by tests with constructed rows).
    void OrdersAnswer(const session::TAnswerRows& rows) { ListAnswer(rows); }
    void CommandAnswer(const session::TAnswerRows& rows);
    void ConditionsAnswer(const session::TAnswerRows& rows,
                          const std::function<QString(const QString& field, int row)>& dateTimeText = {});

    // ---- commands on the current row
    int CurrentRow() const;
    void ShowSpecialExportDialog() { ShowExportDialog(); }
    void CancelCondition();
    void ToggleButtonPanel();
    // The pop-up check of the group items for the current row.
    void UpdateRowCommands() override;
    void UpdatePopup() { UpdateRowCommands(); }
    // The group commands of the current row, after the pop-up check.
    void EditGroup();
    void CancelGroup();

    // ---- for the program and tests
    TOrderListCore& Core() { return *core_; }
    termgrid::TAdvColumnGrid* GridOrd() const { return Grid(); }
    termgrid::TAdvColumnGrid* GridCondition() const { return gridCondition_; }
    QTabWidget* Pages() const { return pages_; }
    QMenu* PopupMenu1() const { return PopupMenu(); }
    QMenu* PopupMenu2() const { return popup2_; }
    QWidget* Panel1() const { return panel1_; }
    // A menu item of either pop-up by its caption (null when the window does not offer it).
    QAction* Action(const QString& caption) const;
    QToolButton* Button(const QString& objectName) const;
    QString FilterText() const override { return core_->FilterText; }
    void SetFilterText(const QString& text) override { core_->FilterText = text; }

    session::TBrokerSession SesNDel, sesCondition, sesConditionDel;

protected:
    // ---- the list window's declarations
    QString ListQuery() const override { return termcore::TQuery::kList; }
    QString ListParams() const override { return FullListParams(core_->FilterText); }
    void ApplyAnswer(const session::TAnswerRows& rows) override { core_->ApplyAnswer(rows); }
    termdata::ITradeFrame* ChangeFrame() override { return core_.get(); }
    int HelpTopic() const override { return kHelpTopic; }
    QString DefaultCaption() const override { return kDefaultCaption; }
    void AddRowCommands(QMenu* menu) override;
    void AddViewCommands(QMenu* menu) override;
    // The chosen securities and accounts (one Id a line), the side and the status code.
    void SaveOwn(termcore::TRecordWriter& writer) override;
    void LoadOwn(termcore::TRecordReader& reader) override;
    bool SavedFilterValid() const override;
    void ResetFilter() override;
    int FilterOptions() const override { return termfilter::kOrdersFilter; }
    // The filter text, the chosen securities and accounts, the side and the status code.
    void ApplyFilter(const termfilter::TFilterResult& result) override;

private:
    void buildWidgets();
    void buildConditionMenu();
    void bindButtons();
    void showRefusal(const QString& message);

    TOrderFormServices orderServices_;
    std::unique_ptr<TOrderListCore> core_;
    std::unique_ptr<session::TMetadataParser> parser_;
    bool conditionsLoaded_ = false;

    QTabWidget* pages_ = nullptr;
    QWidget* panel1_ = nullptr;
    termgrid::TAdvColumnGrid* gridCondition_ = nullptr;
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
void RegisterOrdersKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                        TOrderFormServices services = {});

}  // namespace termorders
