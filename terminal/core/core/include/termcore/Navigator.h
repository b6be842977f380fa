#pragma once
// TNavigator: how one window opens another. The program registers a route for every window
// that exists (the new-order dialog, the order book, the chart ...); a window asks CanOpen
// before it offers a command, so that a command whose window is missing, or cannot run now,
// is disabled rather than doing nothing. Tests register their own routes.

#include <QString>

#include <array>
#include <cstdint>
#include <functional>

#include "protocol/Status.h"

namespace termcore {

class TShellRegistry;

// Which control of the new-order dialog gets the focus when it opens; anything else means
// the price.
enum TOrderFocus : int { ofPrice = 1, ofQuantity = 2, ofBuy = 3, ofSell = 4 };

// The modal result of a new-order dialog closed because the terminal left the ready state.
inline constexpr int kOrderAborted = 3;

// Order type codes sent to the server.
enum TOrderTypeCode : int { otcLimit = protocol::order_type::kLimit, otcMarket = protocol::order_type::kMarket };

// The focus for an order opened from a quote (order book, quotes table): cursorPos is the
// trading option CursorPosInNewOrder (0 the quantity; 1 the Sell button for a buy quote and
// Buy for a sell quote; 2 Buy for a buy quote and Sell for a sell quote); buyQuote tells
// which side the quote is on.
int FocusFromQuote(int cursorPos, bool buyQuote);

// The new-order dialog "Ввод заявки" as other windows reach it. Every call shows the dialog
// modally and returns its modal result (mrOk an order was accepted, mrCancel closed,
// kOrderAborted closed because the terminal left the ready state, mrNone not shown at all,
// for example while trading is closed). Texts may be empty; they are read as numbers in the
// local notation (thousands separators ignored).
class IOrderDialogOpener {
public:
    virtual ~IOrderDialogOpener() = default;
    // Prefilled for a security (0 or -1: none) with the account selected so far, a limit
    // order and nothing replaced.
    virtual int OpenForSecurity(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                                int focus) = 0;
    // The full form: account and order type as well; replacedOrderNo is the number of an order
    // cancelled to be replaced by this one (0 for a new order).
    virtual int OpenOrder(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                          std::int32_t accountId, int typeCode, std::int32_t replacedOrderNo, int focus) = 0;
    // Edit = cancel and re-enter: sends the cancel of orderNo and opens the dialog prefilled
    // with the order's price and remaining quantity; if it is closed without a new order, it
    // says what really happened to the old one.
    virtual int EditOrder(std::int32_t orderNo, const QString& priceText, const QString& remainingText,
                          std::int32_t securityId, std::int32_t accountId, int typeCode, int focus) = 0;
};

// The windows a command may open.
enum class TWindowTarget {
    NewOrder,          // "Ввод заявки"
    OrderBook,         // the order book of a security
    Chart,             // the chart of a security
    SecurityInfo,      // the securities reference at a security
    OrderDetails,      // the details of an order
    ConditionalOrder,  // the conditional-order dialog
    GroupOrder,        // the group-order dialogs (new and re-entry)
    NegotiatedOrder,   // the negotiated-deal order dialog
    Help,              // the terminal's help at a topic
};
inline constexpr int kWindowTargets = 9;

class TNavigator {
public:
    // Whether a route may run now, beyond being registered (say, its window's menu command
    // is allowed and enabled); a route without one always may.
    using TRunnable = std::function<bool()>;
    using TSecurityRoute = std::function<bool(std::int32_t securityId)>;

    // ---- registration (each replaces the target's route; an empty function removes it)
    // The new-order dialog (not owned; null removes it).
    void SetOrderDialog(IOrderDialogOpener* dialog) { orderDialog_ = dialog; }
    IOrderDialogOpener* OrderDialog() const { return orderDialog_; }
    // OrderBook, Chart, SecurityInfo or NegotiatedOrder: a window for a security.
    void SetSecurityRoute(TWindowTarget target, TSecurityRoute open, TRunnable runnable = {});
    void SetOrderDetails(std::function<bool(const QString& orderNo)> open, TRunnable runnable = {});
    void SetConditionalOrder(std::function<void(std::int32_t securityId, double price, double quantity)> open,
                             TRunnable runnable = {});
    // The group order for a security at a price text, buying or selling; and the re-entry of
    // a group that was cancelled (its number, side and price).
    void SetGroupOrder(std::function<void(std::int32_t securityId, const QString& priceText, bool sell)> open,
                       std::function<void(int groupNo, const QString& side, const QString& priceText)> edit,
                       TRunnable runnable = {});
    void SetHelp(std::function<void(int topic)> show);

    // Registered and able to run now.
    bool CanOpen(TWindowTarget target) const;
    // The group-order route can run and has a re-entry.
    bool CanEditGroup() const { return CanOpen(TWindowTarget::GroupOrder) && bool(groupEdit_); }

    // ---- opening; each does nothing (mrNone, false) when CanOpen is false
    int OpenForSecurity(const QString& priceText, const QString& quantityText, std::int32_t securityId, int focus);
    int OpenOrder(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                  std::int32_t accountId, int typeCode, std::int32_t replacedOrderNo, int focus);
    int EditOrder(std::int32_t orderNo, const QString& priceText, const QString& remainingText,
                  std::int32_t securityId, std::int32_t accountId, int typeCode, int focus);
    bool OpenOrderBook(std::int32_t securityId) { return openSecurity(TWindowTarget::OrderBook, securityId); }
    bool OpenChart(std::int32_t securityId) { return openSecurity(TWindowTarget::Chart, securityId); }
    bool OpenSecurityInfo(std::int32_t securityId) { return openSecurity(TWindowTarget::SecurityInfo, securityId); }
    bool OpenNegotiatedOrder(std::int32_t securityId)
    {
        return openSecurity(TWindowTarget::NegotiatedOrder, securityId);
    }
    bool OpenOrderDetails(const QString& orderNo);
    bool OpenConditionalOrder(std::int32_t securityId, double price, double quantity);
    bool OpenGroupOrder(std::int32_t securityId, const QString& priceText, bool sell);
    bool EditGroupOrder(int groupNo, const QString& side, const QString& priceText);
    bool ShowHelp(int topic);

private:
    bool openSecurity(TWindowTarget target, std::int32_t securityId);
    bool registered(TWindowTarget target) const;

    IOrderDialogOpener* orderDialog_ = nullptr;
    std::array<TSecurityRoute, kWindowTargets> securityRoutes_;
    std::function<bool(const QString&)> orderDetails_;
    std::function<void(std::int32_t, double, double)> conditional_;
    std::function<void(std::int32_t, const QString&, bool)> groupOrder_;
    std::function<void(int, const QString&, const QString&)> groupEdit_;
    std::function<void(int)> help_;
    std::array<TRunnable, kWindowTargets> runnable_;
};

// A route's TRunnable that holds while the menu command at path may run (its kind registered
// and allowed, the command allowed and enabled): the window is reached through that command.
TNavigator::TRunnable MenuCommandRunnable(TShellRegistry& registry, const QString& path);

}  // namespace termcore
