/*
 * Holds the state behind the order-entry dialog without touching widgets: the security and account
 * lists with their selected indexes, the order type, the price and quantity as text and value
 * pairs, the info lines, the limit texts and the fate of an order being replaced. Opening goes
 * through PrepareOpen, PrepareEdit or HandleExternal, and edits update the values and emit
 * Changed. Send asks for confirmation, sends the order and queues a ticket, and OrderAnswer pops
 * that ticket to close the dialog or report a refusal. The opening_ counter, raised on each open
 * and each finish, lets queued questions and posted closes find out that the dialog they belonged
 * to is gone. An edit first cancels the old order; CancelAnswer and OrderChanged follow that
 * cancel so that finish can warn if the dialog closes without a new order.
 */
#include "termorders/OrderEntry.h"

#include <cmath>
#include <exception>

#include "protocol/Catalogue.h"
#include "protocol/Status.h"
#include "session/BrokerSession.h"
#include "termcore/Convert.h"
#include "termcore/Format.h"
#include "termcore/Query.h"

namespace termorders {

using namespace termcore;

namespace {

// The picture used for every money amount in the info lines.
const QString kMoney = QStringLiteral(",##0.00");
// Quantities are shown whole with grouping.
const QString kQuantityFormat = QStringLiteral(",0");

QString money(double v) { return FormatFloat(kMoney, v); }

// Order statuses the edit warning reads (the order-change pushes).
constexpr int kStatusFilled = protocol::order_status::kFilled;
constexpr int kStatusCancelledByClient = protocol::order_status::kCancelledByClient;
constexpr int kStatusRejected = protocol::order_status::kRejected;
constexpr int kStatusCancelConfirmed = protocol::order_status::kWithdrawnByExchange;
constexpr int kStatusCancelRefused = protocol::order_status::kCancelRefused;

// A whole number of the limits answer; raises on anything else.
std::int64_t limitValue(const QString& text)
{
    bool ok = false;
    const std::int64_t v = text.trimmed().toLongLong(&ok);
    if (!ok)
        throw EConvertError(QStringLiteral("'") + text + QStringLiteral("' is not a valid integer value"));
    return v;
}

// The text of the external request's code as it may stand in the log: one line, no quotes.
QString loggableCode(const QString& code)
{
    QString s;
    s.reserve(code.size());
    // Drops CR, LF, double quotes and other control characters, so "AB\"C\r\n" logs as ABC.
    for (QChar c : code)
        if (c != u'\r' && c != u'\n' && c != u'"' && c.category() != QChar::Other_Control)
            s += c;
    return s;
}

}  // namespace

QString NewOrderParams(std::int32_t securityId, std::int64_t quantity, std::int32_t groupNo, const QString& side,
                       int typeCode, std::int32_t accountId, double price)
{
    // Positional values: 0 type, 1 account, 2 security, 3 quantity, 4 side, 5 group, 6 price in
    // dot-decimal form, and 7 to 9 always 0. The result is not shown, and the back parameter is
    // set to yes.
    return TQuery::Command(protocol::command::kNewOrder)
        .Add(protocol::param::Nth(0), typeCode)
        .Add(protocol::param::Nth(1), accountId)
        .Add(protocol::param::Nth(2), securityId)
        .Add(protocol::param::Nth(3), quantity)
        .Add(protocol::param::Nth(4), side)
        .Add(protocol::param::Nth(5), groupNo)
        .Add(protocol::param::Nth(6), FloatToDot(price))
        .Add(protocol::param::Nth(7), 0)
        .Add(protocol::param::Nth(8), 0)
        .Add(protocol::param::Nth(9), 0)
        .Add(protocol::param::kShowResult, protocol::value::kShowResultNo)
        .Add(protocol::param::kBackParam, protocol::value::kYes)
        .Params();
}

void SendNewOrder(session::TBrokerSession& session, std::int32_t securityId, std::int64_t quantity,
                  std::int32_t groupNo, const QString& side, int typeCode, std::int32_t accountId, double price)
{
    session.QueryEncode(TQuery::kCommand,
                        NewOrderParams(securityId, quantity, groupNo, side, typeCode, accountId, price), QString(), 1);
}

QString CancelOrderParams(std::int32_t orderNo)
{
    // The order number is the only positional value.
    return TQuery::Command(protocol::command::kCancelOrder).Add(protocol::param::Nth(0), orderNo).Params();
}

std::int64_t LimitFromColumns(std::int64_t a, std::int64_t b, std::int64_t c)
{
    // Any negative value gives 0. Otherwise the result is the smaller of a and b, cut down to c
    // when c is positive and smaller. For example, a=10, b=7 gives 5 with c=5 and 7 with c=0 or
    // c=9.
    if (a < 0 || b < 0)
        return 0;
    const std::int64_t m = std::min(a, b);
    if (c < 0)
        return 0;
    if (c > 0 && c < m)
        return c;
    return m;   // 0 imposes nothing
}

// ---------------------------------------------------------------- set-up and lists

TOrderEntry::TOrderEntry(TOrderEntryEnv env, QObject* parent) : QObject(parent), env_(std::move(env))
{
    // Index 0 is the limit type, which SelectType and PrepareOpen fall back to.
    types_ = {{otcLimit, QStringLiteral("Лимитированная"), {}, 0}, {otcMarket, QStringLiteral("Рыночная"), {}, 0}};
}

void TOrderEntry::FillLists(const TObjectList<TObjBum>& securities, const TObjectList<TObjAcc>& accounts)
{
    // The lists are rebuilt from scratch. Delisted securities and accounts that do not allow order
    // entry are left out, and codes are trimmed so HandleExternal can compare them with trimmed
    // request codes.
    secItems_.clear();
    accItems_.clear();
    secItems_.reserve(securities.Count());
    for (const auto& b : securities)
        if (b->Delisted == 0)
            secItems_.push_back({b->Id, b->Name, b->Code.trimmed(), b->TSId});
    for (const auto& a : accounts)
        if (a->OrderEntryAllowed())
            accItems_.push_back({a->Id, a->Name, {}, 0});
    // The boxes were cleared: nothing is selected.
    secIndex_ = -1;
    accIndex_ = -1;
    // With nothing selected this only clears the info lines.
    securityChanged();
    emit Changed();
}

// 0 while nothing is selected; SelectSecurity and PrepareOpen keep the index in range.
std::int32_t TOrderEntry::SecurityId() const { return secIndex_ >= 0 ? secItems_[std::size_t(secIndex_)].Id : 0; }
std::int32_t TOrderEntry::AccountId() const { return accIndex_ >= 0 ? accItems_[std::size_t(accIndex_)].Id : 0; }
// typeIndex_ is always a valid index, because SelectType and PrepareOpen fall back to 0.
int TOrderEntry::TypeCode() const { return types_[std::size_t(typeIndex_)].Id; }

// ---------------------------------------------------------------- opening

bool TOrderEntry::PrepareOpen(const QString& priceText, const QString& quantityText, std::int32_t securityId,
                              std::int32_t accountId, int typeCode, std::int32_t replacedOrderNo, int focus)
{
    // 1. Nothing at all while trading is closed; nor while the terminal is not ready (the
    // dialog would be aborted at once) or the dialog is already up.
    if (!env_.TradingOpen() || !env_.DataReady() || visible_)
        return false;
    // 2.
    replaced_ = replacedOrderNo;
    // A plain open forgets any earlier replaced order. PrepareEdit sets its state before calling
    // here with a nonzero number, so that state is kept.
    if (replacedOrderNo == 0) {
        replacedState_ = TReplacedState::None;
        replacedText_.clear();
    }
    // 3.
    typeIndex_ = 0;
    // An unknown type code leaves the limit type selected.
    for (std::size_t i = 0; i < types_.size(); ++i)
        if (types_[i].Id == typeCode)
            typeIndex_ = int(i);
    // 4.
    const std::int32_t oldAccount = AccountId();
    const std::int32_t oldSecurity = SecurityId();
    // 5.
    accIndex_ = -1;
    for (std::size_t i = 0; i < accItems_.size(); ++i)
        if (accItems_[i].Id == accountId) {
            accIndex_ = int(i);
            break;
        }
    // When the asked-for account is not in the list, the only allowed account is chosen if there
    // is exactly one.
    if (accIndex_ < 0 && accItems_.size() == 1)
        accIndex_ = 0;
    // 6.
    secIndex_ = -1;
    for (std::size_t i = 0; i < secItems_.size(); ++i)
        if (secItems_[i].Id == securityId) {
            secIndex_ = int(i);
            break;
        }
    // An unknown security leaves nothing selected, and the price format of the previous security
    // stays.
    if (secIndex_ >= 0)
        securityChanged();
    // 7.
    setPriceValue(TolerantFloat(priceText, 0));
    // 8.
    if (!fixCount_)
        setQuantityValue(TolerantFloat(quantityText, 1));
    else if (accountId != oldAccount || securityId != oldSecurity)
        setQuantityValue(0);
    // 9.
    focus_ = resolveFocus(focus);
    // 10.
    visible_ = true;
    // Raising opening_ makes callbacks that captured an earlier value do nothing.
    ++opening_;
    updateInfo();
    emit Changed();
    return true;
}

bool TOrderEntry::PrepareOpenForSecurity(const QString& priceText, const QString& quantityText,
                                         std::int32_t securityId, int focus)
{
    // Keeps the selected account and opens a limit order that replaces nothing.
    return PrepareOpen(priceText, quantityText, securityId, AccountId(), otcLimit, 0, focus);
}

bool TOrderEntry::PrepareEdit(std::int32_t orderNo, const QString& priceText, const QString& remainingText,
                              std::int32_t securityId, std::int32_t accountId, int typeCode, int focus)
{
    if (!env_.TradingOpen() || !env_.DataReady() || visible_ || orderNo <= 0)
        return false;
    // The cancel of the old order goes first, and its number is queued so that CancelAnswer can
    // match answers in arrival order.
    env_.SendCancel(TQuery::kCommand, CancelOrderParams(orderNo));
    cancels_.push_back(orderNo);
    replacedState_ = TReplacedState::Requested;
    replacedText_.clear();
    replacedStatus_ = 0;
    return PrepareOpen(priceText, remainingText, securityId, accountId, typeCode, orderNo, focus);
}

bool TOrderEntry::HandleExternal(const TExtOrderRequest& request, std::int32_t& bookSecurityId)
{
    // Callers see 0 unless mode 1 finds the security.
    bookSecurityId = 0;
    if (!env_.TradingOpen() || !env_.DataReady() || visible_)
        return false;
    const QString code = request.Code.trimmed();
    const QString market = request.Market.trimmed();
    log(QStringLiteral("Kalvo->Tessan ") + QString::number(request.Mode) + QStringLiteral(" бумага \"")
        + loggableCode(code) + QStringLiteral("\""));

    auto find = [&]() -> int {
        for (std::size_t i = 0; i < secItems_.size(); ++i) {
            const TOrderListItem& it = secItems_[i];
            // A security matches when its code equals the request code and its TSId fits the
            // market text: 1 with "RTS", 2 with "MICEX".
            if (it.Code == code
                && ((it.TSId == 1 && market == QLatin1String("RTS")) || (it.TSId == 2 && market == QLatin1String("MICEX"))))
                return int(i);
        }
        return -1;
    };

    // Mode 0 opens with the requested price and quantity. It selects the security only if found,
    // or else the previous selection stays, and it does not call securityChanged, which Shown()
    // does.
    if (request.Mode == 0) {
        setPriceValue(request.Price);
        setQuantityValue(request.Quantity);
        if (const int i = find(); i >= 0)
            secIndex_ = i;
        replaced_ = 0;
        replacedState_ = TReplacedState::None;
        focus_ = resolveFocus(focus_);
        visible_ = true;
        ++opening_;
        emit Changed();
        return true;
    }
    // Mode 1 only reports the security found for the order book and never opens the dialog.
    if (request.Mode == 1) {
        if (const int i = find(); i >= 0)
            bookSecurityId = secItems_[std::size_t(i)].Id;
    }
    return false;
}

void TOrderEntry::Shown()
{
    securityChanged();
    // The limit texts are cleared on each show, so limits from an earlier selection are not shown.
    buyLimit_.clear();
    sellLimit_.clear();
    emit Changed();
}

int TOrderEntry::resolveFocus(int focus) const
{
    // A focus target that is disabled falls back to the quantity field.
    switch (focus) {
    case ofQuantity: return ofQuantity;
    case ofBuy: return BuyEnabled() ? ofBuy : ofQuantity;
    case ofSell: return SellEnabled() ? ofSell : ofQuantity;
    default: return PriceEnabled() ? ofPrice : ofQuantity;
    }
}

// ---------------------------------------------------------------- edits

void TOrderEntry::securityChanged()
{
    if (secIndex_ >= 0) {
        if (const TObjBum* b = env_.FindSecurity(SecurityId())) {
            nkd_ = b->AccruedInterest;
            // The decimals are kept at 0 or more. With 2 decimals the picture is "0.##" and the
            // step is 0.01; with 0 the step is 1.
            priceDecimals_ = std::max(0, b->Decimals);
            priceFormat_ = QStringLiteral("0.") + QString(priceDecimals_, u'#');
            const double step = std::pow(10.0, -priceDecimals_);
            // An unusable power, such as infinity or zero, falls back to a step of 1.
            priceStep_ = std::isfinite(step) && step > 0 ? step : 1;
            // The field shows the price with the security's decimals, and that is what is sent.
            setPriceValue(price_);
        }
    }
    updateInfo();
}

void TOrderEntry::SelectSecurity(int index)
{
    // An index out of range clears the selection.
    secIndex_ = index >= 0 && index < int(secItems_.size()) ? index : -1;
    securityChanged();
    emit Changed();
}

void TOrderEntry::SelectAccount(int index)
{
    accIndex_ = index >= 0 && index < int(accItems_.size()) ? index : -1;
    emit Changed();
}

void TOrderEntry::SelectType(int index)
{
    // An index out of range selects the limit type.
    typeIndex_ = index >= 0 && index < int(types_.size()) ? index : 0;
    updateInfo();
    emit Changed();
}

void TOrderEntry::setPriceValue(double v)
{
    // A non-finite value becomes 0. The value is formatted and then parsed back, so price_ always
    // equals the shown text: 101.2345 with "0.##" gives "101.23" and 101.23.
    if (!std::isfinite(v))
        v = 0;
    priceBad_ = false;
    priceText_ = FormatFloat(priceFormat_, v);
    price_ = TolerantFloat(priceText_, 0);
}

void TOrderEntry::setQuantityValue(double v)
{
    // Whole lots: what the field shows is what is sent.
    qty_ = std::isfinite(v) ? std::trunc(v) : 0;
    qtyText_ = FormatFloat(kQuantityFormat, qty_);
}

void TOrderEntry::SetPriceText(const QString& text)
{
    priceText_ = text;
    // NaN as the fallback marks text that does not parse, so it differs from a real 0. A negative
    // or unparsable price is flagged bad and counts as 0.
    const double v = TolerantFloat(text, std::nan(""));
    // A text that is not a price is not sent as some other price: it counts as not filled in.
    priceBad_ = !text.isEmpty() && !(std::isfinite(v) && v >= 0);
    price_ = priceBad_ ? 0 : v;
    updateInfo();
    emit Changed();
}

void TOrderEntry::SetQuantityText(const QString& text)
{
    qtyText_ = text;
    const double v = TolerantFloat(text, 0);
    // A non-positive or unparsable quantity becomes 0, which Send refuses because it needs at
    // least 1 lot.
    qty_ = std::isfinite(v) && v > 0 ? std::trunc(v) : 0;
    updateInfo();
    emit Changed();
}

void TOrderEntry::CommitPriceText()
{
    if (priceText_.isEmpty() || priceBad_)
        return;   // an emptied or garbled field stays as it is (and is refused when sending)
    setPriceValue(price_);
    emit Changed();
}

void TOrderEntry::CommitQuantityText()
{
    // Committing reformats the quantity with grouping, so "1000" shows as "1,000".
    if (qtyText_.isEmpty())
        return;
    setQuantityValue(qty_);
    emit Changed();
}

void TOrderEntry::QuantityUp()
{
    setQuantityValue(qty_ + 1);
    updateInfo();
    emit Changed();
}

void TOrderEntry::QuantityDown()
{
    // From 2 or more the quantity drops by one, and 0 or less becomes 1. At exactly 1 nothing
    // changes and Changed is not emitted.
    if (qty_ >= 2)
        setQuantityValue(qty_ - 1);
    else if (qty_ <= 0)
        setQuantityValue(1);
    else
        return;
    updateInfo();
    emit Changed();
}

void TOrderEntry::PriceUp()
{
    setPriceValue(price_ + priceStep_);
    updateInfo();
    emit Changed();
}

void TOrderEntry::PriceDown()
{
    // A step down must leave a positive price: with step 0.01 a price of 0.01 stays.
    if (!(price_ > priceStep_))
        return;
    setPriceValue(price_ - priceStep_);
    updateInfo();
    emit Changed();
}

// ---------------------------------------------------------------- captions and information

QString TOrderEntry::BuyCaption() const
{
    // The button captions are broken into lines with CRLF and show the texts as typed, not the
    // parsed values.
    return QStringLiteral("Купить\r\n") + qtyText_ + QStringLiteral("\r\n лотов\r\nпо цене\r\n") + priceText_;
}

QString TOrderEntry::SellCaption() const
{
    return QStringLiteral("Продать\r\n") + qtyText_ + QStringLiteral("\r\n лотов\r\nпо цене\r\n") + priceText_;
}

bool TOrderEntry::BuyEnabled() const
{
    const int t = TypeCode();
    // No buy for market, stop-loss or take-profit orders, nor while an answer is awaited for this
    // dialog.
    return t != otcMarket && t != protocol::order_type::kStopLoss && t != protocol::order_type::kTakeProfit && !InFlight();
}

bool TOrderEntry::InFlight() const
{
    // Only tickets still attached to the open dialog count. Detached tickets still take their
    // answers but do not block.
    for (const TTicket& t : tickets_)
        if (t.attached)
            return true;
    return false;
}

void TOrderEntry::addInfo(const QString& line)
{
    // The first three lines go to info1_ and the rest to info2_.
    if (info1_.size() > 2)
        info2_ << line;
    else
        info1_ << line;
}

void TOrderEntry::updateInfo()
{
    info1_.clear();
    info2_.clear();
    if (secIndex_ < 0)
        return;
    const TObjBum* b = env_.FindSecurity(SecurityId());
    if (!b)
        return;
    const double q = qty_;
    // Money volumes are only shown for limit orders with a positive price and quantity.
    const bool priced = price_ > 0 && q > 0 && TypeCode() == otcLimit;
    addInfo(QStringLiteral("Размер лота = ") + QString::number(b->Lot));
    switch (QuoteGroup(*b)) {
    case 2: {
        addInfo(QStringLiteral("НКД на 1 облигацию = ") + money(b->AccruedInterest));
        // The interest of the order is that of every bond in it: lots times the lot size.
        const double orderInterest = q * b->Lot * b->AccruedInterest;
        if (q > 0)
            addInfo(QStringLiteral("НКД по заявке = ") + money(orderInterest));
        if (priced)
            addInfo(QStringLiteral("Объём заявки в деньгах = ")
                    + money(price_ * q * b->Lot * b->Nominal / 100 + orderInterest));
        break;
    }
    case 1:
        if (priced)
            addInfo(QStringLiteral("Объём заявки в деньгах = ") + money(price_ * q * b->Lot));
        break;
    case 5: {
        // The larger of the two margins stands for both the per-lot and the total amount.
        const double m = std::max(b->BuyMargin, b->SellMargin);
        addInfo(QStringLiteral("Залог, за 1 лот = ") + money(m));
        addInfo(QStringLiteral("Залог, без учета позиций = ") + money(q * m));
        break;
    }
    case 6:
        addInfo(QStringLiteral("Залог на покупку, за 1 лот = ") + money(b->BuyMargin));
        addInfo(QStringLiteral("Залог на продажу, за 1 лот = ") + money(b->SellMargin));
        addInfo(QStringLiteral("Залог на покупку, без учета позиций = ") + money(q * b->BuyMargin));
        addInfo(QStringLiteral("Залог на продажу, без учета позиций  = ") + money(q * b->SellMargin));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- sending

void TOrderEntry::Send(bool buy)
{
    if (!visible_ || InFlight() || (buy && !BuyEnabled()))
        return;   // one order at a time (the buttons are disabled until the answer); no market buy
    IQuestionBox& q = *env_.Questions;
    // 1.
    if (!env_.TradingOpen()) {
        q.Ask(kTradingClosed, TMsgType::Error, mbCancel, 0);
        return;
    }
    // 2.
    const QString side = QString::fromLatin1(buy ? protocol::side::kBuy : protocol::side::kSell);
    const QString word = buy ? QStringLiteral("ПОКУПКА") : QStringLiteral("ПРОДАЖА");
    // 3.
    const std::int64_t lots = std::int64_t(qty_);
    // Refused without a security and an account, at least one whole lot, and a price text that is
    // filled in and valid.
    if (secIndex_ < 0 || accIndex_ < 0 || lots < 1 || priceText_.isEmpty() || priceBad_) {
        q.Ask(kFieldsMissing, TMsgType::Error, mbCancel, 0);
        return;
    }
    // 4.
    const QString text = QStringLiteral("Ввести заявку: ") + types_[std::size_t(typeIndex_)].Text
                         + QStringLiteral(" бумага ") + secItems_[std::size_t(secIndex_)].Text
                         + QStringLiteral("\r\nколичество ") + qtyText_ + QStringLiteral(" лот, по цене ") + priceText_
                         + QStringLiteral("?\r\n") + word;
    // Saved so that after the modal question the code can tell whether the dialog was closed or
    // reopened.
    const quint64 opening = opening_;
    // Anything other than mrYes drops the order.
    if (AskIf(q, text, TMsgType::Confirmation, mbYes | mbNo, mrYes, env_.ConfirmNewOrder()) != mrYes)
        return;
    // While the question was up the dialog may have been closed (a disconnection) or the
    // trading day may have ended.
    if (!visible_ || opening != opening_ || InFlight())
        return;
    if (!env_.TradingOpen()) {
        q.Ask(kTradingClosed, TMsgType::Error, mbCancel, 0);
        return;
    }
    // 5.
    try {
        // A send that throws is logged and shown, and no ticket is queued, so the dialog does not
        // become busy.
        env_.SendOrder(TQuery::kCommand,
                       NewOrderParams(SecurityId(), lots, 0, side, TypeCode(), AccountId(), price_));
    } catch (const std::exception& e) {
        log(QStringLiteral("EXCEPTION! SesIns send: ") + QString::fromUtf8(e.what()), 1);
        q.Ask(QString::fromUtf8(e.what()), TMsgType::Error, mbCancel, 0);
        return;
    }
    // One ticket per sent order; OrderAnswer pops them from the front in the order the answers
    // arrive.
    tickets_.push_back({});
    setBusy(true);
    emit Changed();
}

void TOrderEntry::OrderAnswer(const session::TAnswerRows& answer)
{
    try {
        // Column 0 of the first row holds the verdict and column 1 the message.
        const QString code = answer.Value(0, 0);
        const QString message = answer.Value(0, 1);
        const bool ok = code == QLatin1String(protocol::verdict::kOk);
        bool attached = false;
        if (!tickets_.empty()) {
            // The oldest ticket belongs to this answer, and an answer with no ticket counts as
            // detached.
            attached = tickets_.front().attached;
            tickets_.pop_front();
        }
        // The busy cursor goes away only when no attached ticket is left.
        if (!InFlight())
            setBusy(false);
        if (attached && visible_) {
            if (ok) {
                finish(mrOk);
                return;
            }
            // The dialog stays open for the user to correct the order.
            showLater(message, TMsgType::Error);
            emit Changed();
            return;
        }
        // The dialog that sent it was closed meanwhile: a refusal is still shown.
        log(QStringLiteral("Ответ на заявку после закрытия окна: ") + (ok ? QString::fromLatin1(protocol::verdict::kOk) : message));
        if (!ok)
            showLater(message, TMsgType::Error);
        emit Changed();
    } catch (const std::exception& e) {
        log(QStringLiteral("EXCEPTION! SesInsData ") + QString::fromUtf8(e.what()), 1);
    }
}

// ---------------------------------------------------------------- limits

void TOrderEntry::RequestLimits()
{
    // Limits need a security, an account and a positive price; otherwise an information box is
    // shown.
    if (secIndex_ < 0 || accIndex_ < 0 || !(price_ > 0)) {
        env_.Questions->Ask(kLimitsNeedFields, TMsgType::Information, mbOK, 0);
        return;
    }
    try {
        const TQuery limits = TQuery(QString::fromLatin1(protocol::query::kLimits))
                                  .Add(protocol::param::kAccount, AccountId())
                                  .Add(protocol::param::kSecurity, SecurityId())
                                  .Add(protocol::param::kPrice, FloatToDot(price_));
        env_.SendLimits(limits.Name(), limits.Params());
    } catch (const std::exception& e) {
        log(QStringLiteral("EXCEPTION! SesZapros send: ") + QString::fromUtf8(e.what()), 1);
    }
}

void TOrderEntry::LimitsAnswer(const session::TAnswerRows& answer)
{
    try {
        if (answer.Rows() == 1) {
            std::int64_t v[6];
            // Six whole numbers: the first three give the sell limit and the last three the buy
            // limit. Any non-number throws, so neither limit text is changed.
            for (int c = 0; c < 6; ++c)
                v[c] = limitValue(answer.Value(0, c));
            sellLimit_ = QStringLiteral("Продажа: ") + QString::number(LimitFromColumns(v[0], v[1], v[2]));
            buyLimit_ = QStringLiteral("Покупка: ") + QString::number(LimitFromColumns(v[3], v[4], v[5]));
            emit Changed();
        } else {
            // Any row count other than one is taken as an error, and the answer's message text is
            // shown.
            showLater(answer.Param(QString::fromLatin1(protocol::param::kMessageText)), TMsgType::Error);
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("EXCEPTION! SesZaprosData ") + QString::fromUtf8(e.what()), 1);
    }
}

// ---------------------------------------------------------------- the order replaced by an edit

void TOrderEntry::CancelAnswer(const session::TAnswerRows& answer)
{
    try {
        // Cancel answers are matched first in, first out against cancels_. An answer for any order
        // other than the current replaced one is consumed and ignored.
        if (cancels_.empty())
            return;
        const std::int32_t orderNo = cancels_.front();
        cancels_.pop_front();
        if (orderNo != replaced_)
            return;
        const bool ok = answer.Value(0, 0) == QLatin1String(protocol::verdict::kOk);
        // An OK moves Requested to Accepted. A refusal moves Requested or Accepted to Refused with
        // the server's text, and later states are not overwritten.
        if (ok) {
            // The server took the cancel; the order's pushed status says when it is done.
            if (replacedState_ == TReplacedState::Requested)
                replacedState_ = TReplacedState::Accepted;
        } else if (replacedState_ == TReplacedState::Requested || replacedState_ == TReplacedState::Accepted) {
            replacedState_ = TReplacedState::Refused;
            replacedText_ = answer.Value(0, 1);
        }
    } catch (const std::exception& e) {
        log(QStringLiteral("EXCEPTION! SesNDelData ") + QString::fromUtf8(e.what()), 1);
    }
}

void TOrderEntry::OrderChanged(std::int32_t orderNo, int status)
{
    // Pushes for other orders, or while nothing is being replaced, are ignored. Any other state
    // may be overwritten by the status in a later push.
    if (orderNo == 0 || orderNo != replaced_ || replacedState_ == TReplacedState::None)
        return;
    switch (status) {
    case kStatusCancelledByClient:
    case kStatusCancelConfirmed:
        replacedState_ = TReplacedState::Cancelled;
        break;
    case kStatusCancelRefused:
        replacedState_ = TReplacedState::Refused;
        replacedText_ = QStringLiteral("ТС отвергла снятие заявки");
        break;
    case kStatusFilled:
        replacedState_ = TReplacedState::Filled;
        break;
    case kStatusRejected:
        replacedState_ = TReplacedState::Finished;
        replacedStatus_ = status;
        break;
    default:
        break;   // still alive (entered, accepted, partly filled): the cancel is still pending
    }
}

QString TOrderEntry::ReplacedWarning() const
{
    // The text is built for the current replaced order; None gives an empty string, which finish
    // treats as no warning.
    const QString no = QString::number(replaced_);
    switch (replacedState_) {
    case TReplacedState::None:
        return {};
    case TReplacedState::Cancelled:
        return QStringLiteral("Внимание! Заявка № ") + no + QStringLiteral("  СНЯТА!");
    case TReplacedState::Requested:
        return QStringLiteral("Внимание! Снятие заявки № ") + no
               + QStringLiteral(" запрошено, ответ сервера еще не получен!\r\nПроверьте состояние заявки.");
    case TReplacedState::Accepted:
        return QStringLiteral("Внимание! Снятие заявки № ") + no
               + QStringLiteral(" принято сервером, подтверждение еще не получено!\r\nПроверьте состояние заявки.");
    case TReplacedState::Refused:
        return QStringLiteral("Внимание! Заявка № ") + no + QStringLiteral("  НЕ СНЯТА!")
               + (replacedText_.isEmpty() ? QString() : QStringLiteral("\r\n") + replacedText_);
    case TReplacedState::Filled:
        return QStringLiteral("Внимание! Заявка № ") + no + QStringLiteral("  ИСПОЛНЕНА и не снята!");
    case TReplacedState::Finished:
        return QStringLiteral("Внимание! Заявка № ") + no + QStringLiteral(": ")
               + (env_.StatusName ? env_.StatusName(replacedStatus_) : QString::number(replacedStatus_))
               + QStringLiteral("!");
    }
    // Reached only by a state value the switch does not list.
    return {};
}

// ---------------------------------------------------------------- closing

void TOrderEntry::CancelPressed()
{
    if (!visible_)
        return;
    // While an answer is awaited, closing needs confirmation. The tickets are then detached, so
    // the answer is handled as arriving after the close.
    if (InFlight()) {
        const quint64 opening = opening_;
        if (env_.Questions->Ask(kInFlightQuestion, TMsgType::Confirmation, mbYes | mbNo, 0) != mrYes)
            return;
        // The dialog may have closed or reopened while the question was up.
        if (!visible_ || opening != opening_)
            return;
        // The answer is still read when it comes; a refusal is then shown on its own.
        for (TTicket& t : tickets_)
            t.attached = false;
    }
    finish(mrCancel);
}

void TOrderEntry::CommonData()
{
    if (!visible_)
        return;
    const quint64 opening = opening_;
    // The close is posted, not done at once, and it does nothing if the dialog has since closed or
    // reopened.
    env_.Post([this, opening] {
        if (visible_ && opening == opening_)
            CancelPressed();
    });
}

void TOrderEntry::Abort()
{
    // Answers to what was sent are lost with the link.
    tickets_.clear();
    cancels_.clear();
    setBusy(false);
    // An open dialog closes with kOrderAborted; otherwise only Changed is emitted.
    if (visible_)
        finish(kOrderAborted);
    else
        emit Changed();
}

void TOrderEntry::finish(int result)
{
    visible_ = false;
    // Raising opening_ turns pending questions and posted closes for this opening into no-ops.
    ++opening_;
    for (TTicket& t : tickets_)
        t.attached = false;
    setBusy(false);
    // The replaced order's warning is shown only for an edit that closes without an OK answer.
    if (result != mrOk && replaced_ != 0) {
        const QString warning = ReplacedWarning();
        if (!warning.isEmpty())
            showLater(warning, TMsgType::Warning);
    }
    emit Changed();
    emit CloseRequested(result);
}

void TOrderEntry::setBusy(bool busy)
{
    // SetBusyCursor is called only when the busy state really changes.
    if (busy == busy_)
        return;
    busy_ = busy;
    if (env_.SetBusyCursor)
        env_.SetBusyCursor(busy);
}

void TOrderEntry::showLater(const QString& message, TMsgType type)
{
    IQuestionBox* q = env_.Questions;
    auto show = [q, message, type] {
        if (q)
            q->Ask(message, type, mbCancel, 0);
    };
    // With Post set, the message box opens outside the current call; otherwise it opens at once.
    // The box pointer and message are captured when the call is made.
    if (env_.Post)
        env_.Post(show);
    else
        show();
}

void TOrderEntry::log(const QString& text, int level)
{
    // Nothing is logged when no Log function was given.
    if (env_.Log)
        env_.Log(text, level);
}

}  // namespace termorders
