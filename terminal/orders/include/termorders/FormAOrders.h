#pragma once
// The order archive "Архив заявок" ("BROKERAGE:aOrders", Архив › Заявки): the user's exchange
// orders placed between two days ("с", "по"; yesterday and today when it opens), asked again
// at every login, on "Получить данные с сервера" and after a filter was set. The same columns,
// colours, filter and exchange-terminal export as the orders window, plus each order's day;
// "Доп. информация по заявке" (F11) opens the order's details for its day, "Информация по
// бумаге..." the security's.
//
// A list window (termlist/ListWindow.h) over TOrderArchiveCore (OrderArchive.h).

#include <QDate>

#include <memory>

#include "termlist/ListWindow.h"
#include "termorders/OrderArchive.h"

class QDateEdit;
class QToolButton;

namespace termcore {
class TShellRegistry;
}

namespace termorders {

class TAOrderForm : public termlist::TListWindow {
    Q_OBJECT
public:
    static constexpr int kHelpTopic = 0;
    static inline const QString kDefaultCaption = QStringLiteral("Архив заявок");
    static inline const QString kSpecialExportFilter = QStringLiteral("Терминал ММВБ v3.15 (*.txt)");

    // today: the day the period ends on when the window opens (the system's date by default).
    explicit TAOrderForm(termdata::TTerminalContext context, termlist::TListServices services = {},
                         QWidget* parent = nullptr, QDate today = QDate::currentDate());
    ~TAOrderForm() override;

    // Sends the archive query for the chosen period (the run button is disabled and the
    // cursor busy until the answer).
    void ReloadList() override;
    void ShowOrderInfo();

    TOrderArchiveCore& Core() { return *core_; }
    QDateEdit* BeginDate() const { return begin_; }
    QDateEdit* EndDate() const { return end_; }
    QToolButton* RunButton() const { return run_; }
    QAction* InfoAction() const { return actInfo_; }
    QAction* SecurityInfoAction() const { return actSecurity_; }
    int CurrentRow() const;
    bool Busy() const { return busy_; }

protected:
    QString ListQuery() const override;
    QString ListParams() const override;
    void ApplyAnswer(const session::TAnswerRows& rows) override;
    int HelpTopic() const override { return kHelpTopic; }
    QString DefaultCaption() const override { return kDefaultCaption; }
    void AddRowCommands(QMenu* menu) override;
    int FilterOptions() const override;
    void UpdateRowCommands() override;

private:
    void done();

    std::unique_ptr<TOrderArchiveCore> core_;
    QDateEdit* begin_ = nullptr;
    QDateEdit* end_ = nullptr;
    QToolButton* run_ = nullptr;
    QAction* actInfo_ = nullptr;
    QAction* actSecurity_ = nullptr;
    bool busy_ = false;
};

// Registers "BROKERAGE:aOrders" with its command Архив › Заявки.
void RegisterArchiveOrdersKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                               termlist::TListServices services = {});

}  // namespace termorders
