/*
 * Routes requests to open trading windows through callbacks registered per TWindowTarget. Each
 * target may also carry a TRunnable predicate, and every open method first asks CanOpen, which
 * needs the target's callback registered and its predicate absent or true. New-order requests go
 * to orderDialog_ and return mrNone when refused; the other methods return false instead.
 * FocusFromQuote picks the dialog field to focus from a quote-table cursor, and
 * MenuCommandRunnable builds a predicate from the state of a shell menu command.
 */
#include "termcore/Navigator.h"

#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"

namespace termcore {

// Cursor 1 with a buy quote gives ofSell and cursor 2 gives ofBuy; a sell quote swaps them, and
// any other cursor gives ofQuantity.
int FocusFromQuote(int cursorPos, bool buyQuote)
{
    switch (cursorPos) {
    case 1: return buyQuote ? ofSell : ofBuy;
    case 2: return buyQuote ? ofBuy : ofSell;
    default: return ofQuantity;
    }
}

namespace {
// Uses the enum value as the index into securityRoutes_ and runnable_.
std::size_t slot(TWindowTarget t) { return static_cast<std::size_t>(t); }
}  // namespace

void TNavigator::SetSecurityRoute(TWindowTarget target, TSecurityRoute open, TRunnable runnable)
{
    securityRoutes_[slot(target)] = std::move(open);
    runnable_[slot(target)] = std::move(runnable);
}

void TNavigator::SetOrderDetails(std::function<bool(const QString&)> open, TRunnable runnable)
{
    orderDetails_ = std::move(open);
    runnable_[slot(TWindowTarget::OrderDetails)] = std::move(runnable);
}

void TNavigator::SetConditionalOrder(std::function<void(std::int32_t, double, double)> open, TRunnable runnable)
{
    conditional_ = std::move(open);
    runnable_[slot(TWindowTarget::ConditionalOrder)] = std::move(runnable);
}

void TNavigator::SetGroupOrder(std::function<void(std::int32_t, const QString&, bool)> open,
                               std::function<void(int, const QString&, const QString&)> edit, TRunnable runnable)
{
    groupOrder_ = std::move(open);
    groupEdit_ = std::move(edit);
    runnable_[slot(TWindowTarget::GroupOrder)] = std::move(runnable);
}

// Help takes no predicate, so ShowHelp only checks that help_ is set.
void TNavigator::SetHelp(std::function<void(int)> show) { help_ = std::move(show); }

// NewOrder checks orderDialog_, and the four callback-based targets check their own callbacks. Any
// other target is looked up in securityRoutes_.
bool TNavigator::registered(TWindowTarget target) const
{
    switch (target) {
    case TWindowTarget::NewOrder: return orderDialog_ != nullptr;
    case TWindowTarget::OrderDetails: return bool(orderDetails_);
    case TWindowTarget::ConditionalOrder: return bool(conditional_);
    case TWindowTarget::GroupOrder: return bool(groupOrder_);
    case TWindowTarget::Help: return bool(help_);
    default: return bool(securityRoutes_[slot(target)]);
    }
}

bool TNavigator::CanOpen(TWindowTarget target) const
{
    if (!registered(target))
        return false;
    const TRunnable& r = runnable_[slot(target)];
    // An empty predicate means the target can open whenever it is registered.
    return !r || r();
}

int TNavigator::OpenForSecurity(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                                int focus)
{
    return CanOpen(TWindowTarget::NewOrder) ? orderDialog_->OpenForSecurity(priceText, quantityText, securityId, focus)
                                            : mrNone;
}

int TNavigator::OpenOrder(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                          std::int32_t accountId, int typeCode, std::int32_t replacedOrderNo, int focus)
{
    return CanOpen(TWindowTarget::NewOrder)
               ? orderDialog_->OpenOrder(priceText, quantityText, securityId, accountId, typeCode, replacedOrderNo, focus)
               : mrNone;
}

int TNavigator::EditOrder(std::int32_t orderNo, const QString& priceText, const QString& remainingText,
                          std::int32_t securityId, std::int32_t accountId, int typeCode, int focus)
{
    return CanOpen(TWindowTarget::NewOrder)
               ? orderDialog_->EditOrder(orderNo, priceText, remainingText, securityId, accountId, typeCode, focus)
               : mrNone;
}

bool TNavigator::openSecurity(TWindowTarget target, std::int32_t securityId)
{
    // Returns the route's own result, so a route can still refuse after CanOpen passes.
    return CanOpen(target) && securityRoutes_[slot(target)](securityId);
}

bool TNavigator::OpenOrderDetails(const QString& orderNo)
{
    return CanOpen(TWindowTarget::OrderDetails) && orderDetails_(orderNo);
}

bool TNavigator::OpenConditionalOrder(std::int32_t securityId, double price, double quantity)
{
    // The callback returns nothing, so true only means the request was passed on.
    if (!CanOpen(TWindowTarget::ConditionalOrder))
        return false;
    conditional_(securityId, price, quantity);
    return true;
}

bool TNavigator::OpenGroupOrder(std::int32_t securityId, const QString& priceText, bool sell)
{
    if (!CanOpen(TWindowTarget::GroupOrder))
        return false;
    groupOrder_(securityId, priceText, sell);
    return true;
}

bool TNavigator::EditGroupOrder(int groupNo, const QString& side, const QString& priceText)
{
    // groupEdit_ is checked on its own because registered tests only groupOrder_.
    if (!CanOpen(TWindowTarget::GroupOrder) || !groupEdit_)
        return false;
    groupEdit_(groupNo, side, priceText);
    return true;
}

bool TNavigator::ShowHelp(int topic)
{
    if (!help_)
        return false;
    help_(topic);
    return true;
}

TNavigator::TRunnable MenuCommandRunnable(TShellRegistry& registry, const QString& path)
{
    // The registry is captured by reference and must outlive the predicate. The lookup is repeated
    // on each call, so later enabling or permission changes take effect.
    return [&registry, path] {
        const TShellMenuInfo* c = registry.FindMenu(path);
        return c && registry.RunnableKind(*c) != nullptr;
    };
}

}  // namespace termcore
