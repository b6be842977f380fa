#pragma once
// How other windows open the new-order dialog ("Ввод заявки"). The terminal has one dialog,
// made at start-up; these calls reach it through the opener that the program installs
// (SetOrderDialogOpener). Without an installed dialog they do nothing and return mrNone.
//
// The order book calls OpenForSecurity on a double click, with the focus worked out by
// FocusFromQuote from the trading option CursorPosInNewOrder; the quotes table does the same;
// the orders window calls OpenOrder (new order, order by template) and EditOrder (edit:
// the old order is cancelled and the dialog opened for its replacement).
//
// Every call shows the dialog modally and returns its modal result (term::TModalResult:
// mrOk an order was accepted, mrCancel closed, kOrderAborted closed because the terminal
// left the ready state, mrNone not shown at all, for example while trading is closed).

#include <QString>

#include <cstdint>
#include <functional>

namespace term {

// Which control gets the focus when the dialog opens; anything else means the price.
enum TOrderFocus : int { ofPrice = 1, ofQuantity = 2, ofBuy = 3, ofSell = 4 };

// The modal result of a dialog closed because the terminal left the ready state.
inline constexpr int kOrderAborted = 3;

// Order type codes sent to the server.
enum TOrderTypeCode : int { otcLimit = 0, otcMarket = 4 };

// The focus for an order opened from a quote (order book, quotes table): cursorPos is
// CursorPosInNewOrder (0 the quantity; 1 the Sell button for a buy quote and Buy for a sell
// quote; 2 Buy for a buy quote and Sell for a sell quote); buyQuote tells which side the
// quote is on.
int FocusFromQuote(int cursorPos, bool buyQuote);

// Prefills and shows the dialog for a security (0 or -1: none) with the account selected so
// far, a limit order and nothing replaced. Texts may be empty; they are read as numbers in
// the local notation (thousands separators ignored).
int OpenForSecurity(const QString& priceText, const QString& quantityText, std::int32_t securityId, int focus);

// The full form: account and order type as well; replacedOrderNo is the number of an order
// cancelled to be replaced by this one (0 for a new order).
int OpenOrder(const QString& priceText, const QString& quantityText, std::int32_t securityId,
              std::int32_t accountId, int typeCode, std::int32_t replacedOrderNo, int focus);

// Edit = cancel and re-enter: sends the cancel of orderNo (ExecIFD 1020) on the dialog's own
// session and opens the dialog prefilled with the order's price and remaining quantity. The
// dialog follows what happens to the cancelled order (the cancel's answer and the order's
// pushed status) and, if it is closed without a new order, says what really happened to
// the old one.
int EditOrder(std::int32_t orderNo, const QString& priceText, const QString& remainingText,
              std::int32_t securityId, std::int32_t accountId, int typeCode, int focus);

// What the program installs: the dialog's side of the calls above.
class IOrderDialogOpener {
public:
    virtual ~IOrderDialogOpener() = default;
    virtual int OpenForSecurity(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                                int focus) = 0;
    virtual int OpenOrder(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                          std::int32_t accountId, int typeCode, std::int32_t replacedOrderNo, int focus) = 0;
    virtual int EditOrder(std::int32_t orderNo, const QString& priceText, const QString& remainingText,
                          std::int32_t securityId, std::int32_t accountId, int typeCode, int focus) = 0;
};

// Installs the dialog (null removes it); not owned.
void SetOrderDialogOpener(IOrderDialogOpener* opener);
IOrderDialogOpener* OrderDialogOpener();

}  // namespace term
