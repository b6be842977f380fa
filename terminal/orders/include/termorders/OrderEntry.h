#pragma once
// TOrderEntry: everything the new-order dialog ("Ввод заявки") does, without widgets. The
// dialog (TFormOrder) is a view over it: it shows the texts and flags read from here, hands
// the user's edits and presses back, and closes when CloseRequested is raised. Sessions,
// message boxes, the busy cursor and deferred work come in through TOrderEntryEnv, so tests
// drive a whole order from the keyboard to the server's verdict without a dialog or a server.
//
// An order in flight (sent, not yet answered) blocks a second one: Buy and Sell stay
// disabled until the answer, a disconnection or an abort. A dialog opened to replace a
// cancelled order (edit) follows what becomes of that order and, when it is closed without
// a new order, says what really happened to it.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "termcore/Objects.h"
#include "termcore/Questions.h"
#include "termdata/ChangeDispatch.h"
#include "termcore/Navigator.h"

namespace session {
class TBrokerSession;
}

namespace termorders {

using namespace termcore;

// The parameter text of ExecIFD 1010 (names and values alternating, each ended by NUL).
// side is "B" or "S"; groupNo is 0 for a single order.
QString NewOrderParams(std::int32_t securityId, std::int64_t quantity, std::int32_t groupNo, const QString& side,
                       int typeCode, std::int32_t accountId, double price);
// Sends one order on the session as the encoded ExecIFD 1010 (empty key, mode 1).
void SendNewOrder(session::TBrokerSession& session, std::int32_t securityId, std::int64_t quantity,
                  std::int32_t groupNo, const QString& side, int typeCode, std::int32_t accountId, double price);
// The parameter text of ExecIFD 1020, the cancel of one order.
QString CancelOrderParams(std::int32_t orderNo);

// One limit from three columns of the limits answer (sell: 0, 1, 2; buy: 3, 4, 5).
std::int64_t LimitFromColumns(std::int64_t a, std::int64_t b, std::int64_t c);

// What the controller needs from the terminal.
struct TOrderEntryEnv {
    std::function<bool()> TradingOpen;
    std::function<bool()> DataReady;
    std::function<bool()> ConfirmNewOrder;
    // The reference object of a security (null when unknown).
    std::function<const TObjBum*(std::int32_t id)> FindSecurity;
    // The name of an order status (for the warning after an edit).
    std::function<QString(int status)> StatusName;
    IQuestionBox* Questions = nullptr;
    // Encoded ExecIFD on the order session (SesIns): query name and parameter text.
    std::function<void(const QString& name, const QString& param)> SendOrder;
    // Encoded ExecIFD 1020 on the cancel session.
    std::function<void(const QString& name, const QString& param)> SendCancel;
    // Plain query on the limits session (SesZapros).
    std::function<void(const QString& name, const QString& param)> SendLimits;
    // Runs the work once the current event has been handled (message boxes never open
    // inside a session's handler).
    std::function<void(std::function<void()>)> Post;
    // The hourglass on (true) and off.
    std::function<void(bool busy)> SetBusyCursor;
    std::function<void(const QString& text, int level)> Log;
};

// An item of the account or security list: its Id and the item text; Code and TSId let the
// external request find a security by exchange code and market.
struct TOrderListItem {
    std::int32_t Id = 0;
    QString Text;
    QString Code;
    int TSId = 0;
};

// An external order request, already checked (TExtOrderRecord).
struct TExtOrderRequest {
    int Mode = 0;
    QString Code;
    QString Market;
    double Price = 0;
    double Quantity = 0;
};

class TOrderEntry : public QObject {
    Q_OBJECT
public:
    // What became of the order cancelled for an edit.
    enum class TReplacedState { None, Requested, Accepted, Refused, Cancelled, Filled, Finished };

    static inline const QString kCaption = QStringLiteral("Ввод заявки");
    static inline const QString kTradingClosed = QStringLiteral("Торги закрыты! Прием заявок остановлен.");
    static inline const QString kFieldsMissing = QStringLiteral("Часть полей заявки не заполнена!");
    static inline const QString kLimitsNeedFields = QStringLiteral("Выберите счет, инструмент и цену");
    static inline const QString kInFlightQuestion =
        QStringLiteral("Заявка отправлена, ответ сервера еще не получен.\r\nЗакрыть окно, не дожидаясь ответа?");

    explicit TOrderEntry(TOrderEntryEnv env, QObject* parent = nullptr);

    // ---- lists
    void FillLists(const TObjectList<TObjBum>& securities, const TObjectList<TObjAcc>& accounts);
    const std::vector<TOrderListItem>& Securities() const { return secItems_; }
    const std::vector<TOrderListItem>& Accounts() const { return accItems_; }
    // The two order types: "Лимитированная" (0) and "Рыночная" (4).
    const std::vector<TOrderListItem>& Types() const { return types_; }
    int SecurityIndex() const { return secIndex_; }
    int AccountIndex() const { return accIndex_; }
    int TypeIndex() const { return typeIndex_; }
    std::int32_t SecurityId() const;
    std::int32_t AccountId() const;
    int TypeCode() const;

    // ---- opening
    // Prepares the dialog; false when it must not be shown (trading closed, the terminal
    // not ready, already shown). The view then focuses FocusControl() and shows itself.
    bool PrepareOpen(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                     std::int32_t accountId, int typeCode, std::int32_t replacedOrderNo, int focus);
    bool PrepareOpenForSecurity(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                                int focus);
    // Edit: sends the cancel of the order, then prepares the dialog to replace it.
    bool PrepareEdit(std::int32_t orderNo, const QString& priceText, const QString& remainingText,
                     std::int32_t securityId, std::int32_t accountId, int typeCode, int focus);
    // The external request: the log line, then mode 0 prepares the dialog (true: show it)
    // and mode 1 names the security whose order book to open (bookSecurityId, 0 for none).
    bool HandleExternal(const TExtOrderRequest& request, std::int32_t& bookSecurityId);
    // The dialog became visible: security, quantity and type changes, limits cleared.
    void Shown();
    bool Visible() const { return visible_; }
    // The control to focus: ofPrice, ofQuantity, ofBuy or ofSell (one that can take it).
    int FocusControl() const { return focus_; }

    // ---- the user's edits
    void SelectSecurity(int index);
    void SelectAccount(int index);
    void SelectType(int index);
    void SetPriceText(const QString& text);
    void SetQuantityText(const QString& text);
    // The field lost the focus: its text is written in its display format.
    void CommitPriceText();
    void CommitQuantityText();
    void QuantityUp();
    void QuantityDown();
    void PriceUp();
    void PriceDown();
    void SetFixCount(bool down) { fixCount_ = down; }
    bool FixCount() const { return fixCount_; }

    // ---- presses
    void Buy() { Send(true); }
    void Sell() { Send(false); }
    void Send(bool buy);
    void RequestLimits();
    // Cancel, Escape and the window's close box.
    void CancelPressed();

    // ---- session events
    void OrderAnswer(const session::TAnswerRows& answer);
    void LimitsAnswer(const session::TAnswerRows& answer);
    void CancelAnswer(const session::TAnswerRows& answer);
    // A pushed order change (IZM_TYPE 1 or 2): number and status.
    void OrderChanged(std::int32_t orderNo, int status);
    // Common data on the order session.
    void CommonData();
    // The terminal left the ready state or the order session lost its link.
    void Abort();

    // ---- what the view shows
    QString PriceText() const { return priceText_; }
    QString QuantityText() const { return qtyText_; }
    double Price() const { return price_; }
    double Quantity() const { return qty_; }
    int PriceDecimals() const { return priceDecimals_; }
    QString PriceDisplayFormat() const { return priceFormat_; }
    double PriceStep() const { return priceStep_; }
    QString BuyCaption() const;
    QString SellCaption() const;
    bool BuyEnabled() const;
    bool SellEnabled() const { return !InFlight(); }
    bool PriceEnabled() const { return TypeCode() != otcMarket; }
    QString BuyLimitText() const { return buyLimit_; }
    QString SellLimitText() const { return sellLimit_; }
    const QStringList& Info1() const { return info1_; }
    const QStringList& Info2() const { return info2_; }
    double AccruedInterest() const { return nkd_; }
    bool InFlight() const;
    std::int32_t ReplacedOrderNo() const { return replaced_; }
    TReplacedState ReplacedState() const { return replacedState_; }
    // The warning shown when a dialog that replaces an order closes without a new one.
    QString ReplacedWarning() const;

signals:
    // Anything the view shows may have changed.
    void Changed();
    // Close the dialog with this modal result.
    void CloseRequested(int result);

private:
    struct TTicket {
        bool attached = true;   // the dialog that sent it is still waiting for the answer
    };

    void securityChanged();
    void updateInfo();
    void addInfo(const QString& line);
    void setPriceValue(double v);
    void setQuantityValue(double v);
    void finish(int result);
    void setBusy(bool busy);
    void showLater(const QString& message, TMsgType type);
    void log(const QString& text, int level = 0);
    int resolveFocus(int focus) const;

    TOrderEntryEnv env_;
    std::vector<TOrderListItem> secItems_, accItems_, types_;
    int secIndex_ = -1, accIndex_ = -1, typeIndex_ = 0;
    double price_ = 0, qty_ = 0;
    bool priceBad_ = false;   // the price text is not a number
    QString priceText_ = QStringLiteral("0"), qtyText_ = QStringLiteral("0");
    int priceDecimals_ = 4;
    QString priceFormat_ = QStringLiteral("0.####");
    double priceStep_ = 0.01;
    double nkd_ = 0;
    bool fixCount_ = false;
    QString buyLimit_, sellLimit_;
    QStringList info1_, info2_;
    bool visible_ = false;
    quint64 opening_ = 0;   // counts openings, so that posted work of an old one is dropped
    int focus_ = 1;
    bool busy_ = false;
    std::deque<TTicket> tickets_;
    std::int32_t replaced_ = 0;
    TReplacedState replacedState_ = TReplacedState::None;
    QString replacedText_;
    int replacedStatus_ = 0;
    std::deque<std::int32_t> cancels_;   // orders whose cancel awaits its answer, in order
};

}  // namespace termorders
