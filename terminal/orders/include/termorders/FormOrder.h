#pragma once
// TFormOrder: the modal new-order dialog "Ввод заявки", a view over TOrderEntry. One dialog
// lives for the whole run (InstallOrderDialog); the order book, the quotes table, the orders
// window and external requests open it through the navigator (TNavigator::SetOrderDialog).
//
// Its sessions: SesIns (orders; common data on it cancels the dialog), SesZapros (limits),
// SesNDel (the cancel of an order being edited) and SesIzmOrd (the pushed order changes, to
// follow the cancelled order; subscribed at the first edit).

#include <QAbstractListModel>
#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>

#include "session/BrokerSession.h"
#include "termcore/Questions.h"
#include "termdata/TerminalContext.h"
#include "termorders/ExtOrder.h"
#include "termorders/OrderEntry.h"
#include "termcore/Navigator.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace termcore {
class TTessanSettings;
}  // namespace termcore

namespace termshell {
class TComboBoxIndexed;
}  // namespace termshell

namespace termdata {
class TMainDataModule;
}  // namespace termdata

namespace termorders {

using namespace termcore;
using namespace termdata;
using termcore::TTessanSettings;
using termshell::TComboBoxIndexed;
using termdata::TMainDataModule;

// The Id and the text of each item of a TOrderEntry list.
class TOrderListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int IdRole = Qt::UserRole + 1;
    explicit TOrderListModel(const std::vector<TOrderListItem>& items, QObject* parent = nullptr)
        : QAbstractListModel(parent), items_(items) {}
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(items_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    // The list behind it was refilled.
    void Reset() { beginResetModel(); endResetModel(); }

private:
    const std::vector<TOrderListItem>& items_;
};

class TFormOrder : public QDialog, public IOrderDialogOpener {
    Q_OBJECT
public:
    // The context's data module is required. Its questions are the dialog's message boxes (a
    // plain-text box over the dialog when null); without its trading options confirmations
    // are on and the search pause is 1000 ms. An external request for an order book goes to
    // the context's navigator.
    explicit TFormOrder(const TTerminalContext& context, QWidget* parent = nullptr);
    ~TFormOrder() override;

    // Attaches the order session (which hears common data and the loss of the link); done
    // when the terminal becomes ready.
    void Start();

    // IOrderDialogOpener: prepare, then show modally; mrNone when not shown.
    int OpenForSecurity(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                        int focus) override;
    int OpenOrder(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                  std::int32_t accountId, int typeCode, std::int32_t replacedOrderNo, int focus) override;
    int EditOrder(std::int32_t orderNo, const QString& priceText, const QString& remainingText,
                  std::int32_t securityId, std::int32_t accountId, int typeCode, int focus) override;
    // An external request (from TExtOrderChannel): true when it is being handled.
    bool ExternalRequest(const TExtOrderRequest& request);

    // Refills the account and security lists from the data module.
    void FillLists();

    TOrderEntry& Entry() { return *entry_; }
    session::TBrokerSession SesIns, SesZapros, SesNDel, SesIzmOrd;

    // The controls, for tests and screenshots.
    QPushButton* BuyButton() const { return sbBuy_; }
    QPushButton* SellButton() const { return sbSell_; }
    QLineEdit* PriceEdit() const { return price_; }
    QLineEdit* QuantityEdit() const { return kolvo_; }
    TComboBoxIndexed* AccountBox() const { return acc_; }
    TComboBoxIndexed* SecurityBox() const { return bum_; }
    QComboBox* TypeBox() const { return type_; }
    QPlainTextEdit* Info1() const { return help1_; }
    QPlainTextEdit* Info2() const { return help2_; }
    QLabel* BuyLimitLabel() const { return xb1_; }
    QLabel* SellLimitLabel() const { return xs1_; }

    // Shows the prepared dialog modally (what the Open calls end in).
    int ShowPrepared();

public slots:
    void done(int result) override;

protected:
    // Enter presses the focused button (Buy or Sell when the dialog was opened on one), and
    // nothing else: it never sends an order from a field.
    void keyPressEvent(QKeyEvent* e) override;
    // The price field: "." and "," type the decimal separator.
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void build();
    void refresh();
    void applySettings();
    void focusControl(int which);
    void orderChanges();
    void readyChanged();

    TTerminalContext ctx_;
    TMainDataModule& module_;
    std::unique_ptr<IQuestionBox> ownQuestions_;
    std::unique_ptr<TOrderEntry> entry_;
    TOrderListModel* accModel_ = nullptr;
    TOrderListModel* bumModel_ = nullptr;
    QPushButton* sbBuy_ = nullptr;
    QPushButton* sbSell_ = nullptr;
    QLineEdit* price_ = nullptr;
    QLineEdit* kolvo_ = nullptr;
    QLabel* lbPrice_ = nullptr;
    QComboBox* type_ = nullptr;
    TComboBoxIndexed* acc_ = nullptr;
    TComboBoxIndexed* bum_ = nullptr;
    QToolButton* miliUp_ = nullptr;
    QToolButton* miliDown_ = nullptr;
    QToolButton* oneUp_ = nullptr;
    QToolButton* oneDown_ = nullptr;
    QToolButton* fixCount_ = nullptr;
    QPushButton* btnLimit_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QLabel* xb1_ = nullptr;
    QLabel* xs1_ = nullptr;
    QPlainTextEdit* help1_ = nullptr;
    QPlainTextEdit* help2_ = nullptr;
    bool closing_ = false;
    bool refreshing_ = false;
    bool changesSubscribed_ = false;
};

// What the program wires: the dialog over the data module, the navigator's new-order route and
// the external order channel. Made once the data module exists; freed before it.
struct TOrderEntryInstall {
    // Freed with the installation, unless its parent window took it along first.
    QPointer<TFormOrder> Dialog;
    std::unique_ptr<TExtOrderChannel> Channel;
    ~TOrderEntryInstall();
};

// Makes the dialog (owned by the result), installs it as the order dialog, fills its lists
// whenever the data module has accounts and securities and listens for external requests (a
// failure to listen is logged; order entry works without it). The order session attaches
// when the terminal first becomes ready.
std::unique_ptr<TOrderEntryInstall> InstallOrderDialog(const TTerminalContext& context, QWidget* parent);

}  // namespace termorders
