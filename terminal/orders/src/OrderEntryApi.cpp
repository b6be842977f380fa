/*
 * Holds one process-wide order-dialog opener and forwards every order-entry call to it. While no
 * opener is set, each call opens nothing and returns mrNone. FocusFromQuote picks the dialog field
 * to focus from a quote cursor position.
 */
#include "termorders/OrderEntryApi.h"

#include "termcore/Questions.h"

namespace term {

namespace {
// Set by SetOrderDialogOpener and read by every forwarding call; nullptr means no dialog can be
// opened.
IOrderDialogOpener* gOpener = nullptr;
}

void SetOrderDialogOpener(IOrderDialogOpener* opener) { gOpener = opener; }
IOrderDialogOpener* OrderDialogOpener() { return gOpener; }

int FocusFromQuote(int cursorPos, bool buyQuote)
{
    // Positions 1 and 2 pick opposite sides depending on buyQuote. For example, position 1 on a
    // buy quote focuses ofSell.
    switch (cursorPos) {
    case 1: return buyQuote ? ofSell : ofBuy;
    case 2: return buyQuote ? ofBuy : ofSell;
    default: return ofQuantity;
    }
}

int OpenForSecurity(const QString& priceText, const QString& quantityText, std::int32_t securityId, int focus)
{
    return gOpener ? gOpener->OpenForSecurity(priceText, quantityText, securityId, focus) : mrNone;
}

int OpenOrder(const QString& priceText, const QString& quantityText, std::int32_t securityId, std::int32_t accountId,
              int typeCode, std::int32_t replacedOrderNo, int focus)
{
    return gOpener ? gOpener->OpenOrder(priceText, quantityText, securityId, accountId, typeCode, replacedOrderNo, focus)
                   : mrNone;
}

int EditOrder(std::int32_t orderNo, const QString& priceText, const QString& remainingText, std::int32_t securityId,
              std::int32_t accountId, int typeCode, int focus)
{
    return gOpener ? gOpener->EditOrder(orderNo, priceText, remainingText, securityId, accountId, typeCode, focus)
                   : mrNone;
}

}  // namespace term
