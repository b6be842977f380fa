/*
 * Turns change batches pushed by the server into window refreshes, keeps the active-order list in
 * step with order statuses, and applies answers to investment-declaration changes. HandleBatch
 * reads the batch's IZM_TYPE once and hands each row to handleRow. Order, position and deal rows
 * become TObjUpdateEvent objects in queue_ through QueueUpdate, which restarts the single-shot
 * timer, so DispatchUpdates runs only once events stop arriving for kPauseMs. DispatchUpdates
 * drains the queue kind by kind into sorted unique keys for the open frames of the matching tag.
 * HandleIRAnswer checks the answer's verdict, then applyIRChange edits the group, account, rule
 * and binding lists and announces each change through IRChanged.
 */
#include "termdata/ChangeDispatch.h"

#include <QTimer>

#include <algorithm>

#include "session/BrokerSession.h"
#include "termcore/Convert.h"

namespace termdata {

using namespace termcore;

namespace {

// Uses the session error's own text when the exception is one, otherwise the standard what() read
// as UTF-8.
QString what(const std::exception& e)
{
    if (auto* s = dynamic_cast<const session::TSessionError*>(&e))
        return s->text();
    return QString::fromUtf8(e.what());
}

// Adapts a QTimer to IDispatchTimer; OnTimeout is looked up only when the timer fires, so it may
// be set or cleared at any time after construction.
class TQtDispatchTimer : public IDispatchTimer {
public:
    TQtDispatchTimer()
    {
        // Single shot: a Start arms one timeout, and a new Start before it fires pushes that
        // timeout back instead of adding a second one.
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // A cleared callback, as the dispatch destructor leaves it, makes a late timeout do
            // nothing.
            if (OnTimeout)
                OnTimeout();
        });
    }
    void Start(int ms) override { timer_.start(ms); }
    void Stop() override { timer_.stop(); }
    bool Active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

// Takes the list by value and sorts before removing duplicates, so {"7","3","7"} becomes
// {"3","7"}.
QStringList sortedUnique(QStringList keys)
{
    keys.sort();
    keys.removeDuplicates();
    return keys;
}

}  // namespace

// ---------------------------------------------------------------- open frames, timer, rows

void TOpenFrames::Add(ITradeFrame* frame)
{
    // Null and already present frames are ignored, so each frame is held at most once.
    if (frame && std::find(frames_.begin(), frames_.end(), frame) == frames_.end())
        frames_.push_back(frame);
}

void TOpenFrames::Remove(ITradeFrame* frame)
{
    // Removing a frame that is not held changes nothing.
    frames_.erase(std::remove(frames_.begin(), frames_.end(), frame), frames_.end());
}

void TOpenFrames::ForEachTagged(int tag, const std::function<void(ITradeFrame&)>& f) const
{
    // Iterates over a copy so a callback that adds or removes frames cannot invalidate the loop.
    const std::vector<ITradeFrame*> snapshot = frames_;
    // The most recently added frames are visited first.
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        ITradeFrame* frame = *it;
        // A window closed by an earlier call is not called any more.
        if (std::find(frames_.begin(), frames_.end(), frame) == frames_.end())
            continue;
        // Frames added during the loop are not visited, because they are not in the snapshot.
        if (frame->Tag() == tag)
            f(*frame);
    }
}

std::unique_ptr<IDispatchTimer> MakeQtDispatchTimer() { return std::make_unique<TQtDispatchTimer>(); }

// ---------------------------------------------------------------- dispatch

TChangeDispatch::TChangeDispatch(TChangeTargets targets) : t_(std::move(targets))
{
    // An injected timer is used but not owned, so it must outlive this dispatch; otherwise a Qt
    // timer is created and owned here.
    if (t_.Timer) {
        timer_ = t_.Timer;
    } else {
        ownTimer_ = MakeQtDispatchTimer();
        timer_ = ownTimer_.get();
    }
    // Every timeout, direct or injected, ends in DispatchUpdates.
    timer_->OnTimeout = [this] { DispatchUpdates(); };
}

TChangeDispatch::~TChangeDispatch()
{
    // Stopping and clearing the callback keeps an injected timer that outlives this object from
    // calling into it.
    timer_->Stop();
    timer_->OnTimeout = nullptr;
}

void TChangeDispatch::log(const QString& text) const
{
    if (t_.Log)
        t_.Log(text, 1);
}

// Only ASCII digits count; "" and "12a" are rejected, "0012" is accepted, and no length limit is
// applied.
bool TChangeDispatch::IsNumericKey(const QString& key)
{
    if (key.isEmpty())
        return false;
    for (QChar c : key)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

void TChangeDispatch::HandleBatch(const TAnswerRows& batch)
{
    try {
        // An exception from reading the parameter or the row count abandons the whole batch and is
        // logged once.
        const int izmType = StrToInt(batch.Param(QStringLiteral("IZM_TYPE")));
        const int rows = batch.Rows();
        // handleRow catches its own exceptions, so one unreadable row does not stop the rows after
        // it.
        for (int r = 0; r < rows; ++r)
            handleRow(izmType, batch, r);
    } catch (const std::exception& e) {
        log(QStringLiteral("Exception SesIzmData code=") + what(e));
    }
}

void TChangeDispatch::handleRow(int izmType, const TAnswerRows& batch, int r)
{
    // Types 1 and 2 are orders, 3 positions, 4 and 5 deals, 7 to 10 repo windows; any other type,
    // 6 included, is ignored.
    switch (izmType) {
    case 1:
    case 2:
        try {
            // Columns used for orders: 0 status, 1 order number, 6 price text and 17 security id.
            const QString status = batch.Value(r, 0);
            const QString orderNo = batch.Value(r, 1);
            // Queued before anything else, so that a row whose price cannot be read still
            // refreshes the order in the orders windows.
            auto ev = std::make_unique<TObjUpdateEvent>();
            ev->ObjType = ukOrder;
            ev->OrderNo = orderNo;
            QueueUpdate(std::move(ev));
            LogOrderEvent(status, orderNo);
            // If the security id cannot be parsed here the order event is already queued and the
            // log line already written.
            UpdateActiveOrder(orderNo, batch.Value(r, 6), status, batch.Value(r, 17));
        } catch (const std::exception& e) {
            log(QStringLiteral("Exception SesIzmData.UpdateOrder code=") + what(e));
        }
        break;
    case 3:
        try {
            auto ev = std::make_unique<TObjUpdateEvent>();
            ev->ObjType = ukPosition;
            // IntDef turns unreadable ids into 0, so a bad position row still queues an event.
            ev->SecurityId = IntDef(batch.Value(r, 0), 0);
            ev->AccountId = IntDef(batch.Value(r, 1), 0);
            QueueUpdate(std::move(ev));
        } catch (const std::exception& e) {
            log(QStringLiteral("Exception SesIzmData.UpdatePosition code=") + what(e));
        }
        break;
    case 4:
    case 5:
        try {
            auto ev = std::make_unique<TObjUpdateEvent>();
            // Type 5 becomes ukAllDeals, which later forces a full reload of the deals windows
            // instead of a keyed refresh.
            ev->ObjType = izmType == 4 ? ukDeal : ukAllDeals;
            ev->DealKey = batch.Value(r, 0);
            QueueUpdate(std::move(ev));
        } catch (const std::exception& e) {
            log(QStringLiteral("Exception SesIzmData.UpdateSdelki code=") + what(e));
        }
        break;
    case 7:
    case 8:
    case 9:
    case 10:
        try {
            // Repo windows are reloaded at once, without the queue; types 7 and 8 go to own
            // orders, 9 and 10 to counterparty orders.
            if (t_.Frames)
                t_.Frames->ForEachTagged(izmType <= 8 ? ftRpsOwnOrders : ftRpsCounterpartyOrders,
                                         [](ITradeFrame& f) { f.ReloadAll(); });
        } catch (const std::exception& e) {
            log(QStringLiteral("Exception SesIzmData code=") + what(e));
        }
        break;
    default:
        break;
    }
}

void TChangeDispatch::LogOrderEvent(const QString& status, const QString& orderNo)
{
    if (!t_.Log)
        return;
    QString line;
    // An unparsable status becomes INT32_MIN and falls to default, so it logs nothing.
    switch (IntDef(status, INT32_MIN)) {
    case 0: line = QStringLiteral(" Введена заявка ") + orderNo + QStringLiteral(" лимитированная"); break;
    case 1: line = QStringLiteral(" Принята ТС заявка ") + orderNo; break;
    // Execution statuses log at level 0, play the sound and return so the shared log call below is
    // skipped.
    case 10:
    case 11:
        t_.Log(QStringLiteral(" Заключена сделка по заявке ") + orderNo, 0);
        playOrderExecuted();
        return;
    case 20: line = QStringLiteral(" Снята клиентом заявка ") + orderNo; break;
    case 21: line = QStringLiteral(" Отвергнута ТС заявка ") + orderNo; break;
    case 22: line = QStringLiteral(" ТС подтвердила снятие заявки ") + orderNo; break;
    case 23: line = QStringLiteral(" ТС отвергла снятие заявки ") + orderNo; break;
    case -2: line = QStringLiteral(" Введена заявка ") + orderNo + QStringLiteral(" Take-Profit"); break;
    case -1: line = QStringLiteral(" Введена заявка ") + orderNo + QStringLiteral(" Stop-Loss"); break;
    default: return;
    }
    t_.Log(line, 0);
}

void TChangeDispatch::playOrderExecuted()
{
    // Both the player and the file lookup are needed; the file name is asked for on every
    // execution, so a changed setting takes effect at once.
    if (!t_.Sound || !t_.OrderExecutedSoundFile)
        return;
    try {
        const QString file = t_.OrderExecutedSoundFile();
        if (!file.isEmpty())
            t_.Sound->PlayAsync(file);
    } catch (...) {
        // A sound that cannot be had is no reason to lose the change.
    }
}

void TChangeDispatch::UpdateActiveOrder(const QString& orderNo, const QString& priceText, const QString& status,
                                        const QString& securityIdText)
{
    if (!t_.ActiveOrders || orderNo.isEmpty())  // a row without a number names no order
        return;
    auto& list = *t_.ActiveOrders;
    // Status "1" or "10" adds the order unless its number is already listed; any other status, for
    // example "20", removes it. The comparison is on the exact text.
    if (status == QLatin1String("1") || status == QLatin1String("10")) {
        for (const auto& o : list)
            if (o->OrderNo == orderNo)
                return;
        AddActiveOrder(orderNo, priceText, StrToInt(securityIdText));
        return;
    }
    // Only the first entry with the number is removed.
    for (std::size_t i = 0; i < list.Count(); ++i)
        if (list[i]->OrderNo == orderNo) {
            list.Delete(i);
            return;
        }
}

TObjActiveOrder* TChangeDispatch::AddActiveOrder(const QString& orderNo, const QString& priceText,
                                                 std::int32_t securityId)
{
    // No duplicate check is made here; UpdateActiveOrder checks before calling.
    auto o = std::make_unique<TObjActiveOrder>();
    o->OrderNo = orderNo;
    o->PriceText = priceText;
    // The parsed price and the text as received are both kept.
    o->Price = DotToFloat(priceText);
    o->SecurityId = securityId;
    return t_.ActiveOrders->Add(std::move(o));
}

void TChangeDispatch::QueueUpdate(std::unique_ptr<TObjUpdateEvent> event)
{
    // Stopping before restarting makes this a debounce: events arriving closer together than
    // kPauseMs keep postponing the dispatch until a pause.
    timer_->Stop();
    queue_.push_back(std::move(event));
    timer_->Start(kPauseMs);
}

void TChangeDispatch::dispatchKeys(int tag, const QStringList& keys, bool reloadAll)
{
    if (!t_.Frames)
        return;
    // A full reload is used when asked for or when there are at least kFullReloadFrom keys; with
    // no keys and no full reload nothing is sent.
    const bool full = reloadAll || keys.size() >= kFullReloadFrom;
    if (!full && keys.isEmpty())
        return;
    t_.Frames->ForEachTagged(tag, [&](ITradeFrame& f) {
        if (full)
            f.ReloadAll();
        else
            f.RefreshKeys(keys);
    });
}

void TChangeDispatch::DispatchUpdates()
{
    // Stops the timer so a direct call does not leave a pending timeout behind.
    timer_->Stop();
    // Takes the events of the given kinds out of the queue.
    auto take = [this](std::initializer_list<std::int32_t> kinds) {
        std::vector<std::unique_ptr<TObjUpdateEvent>> taken;
        auto keep = queue_.begin();
        for (auto it = queue_.begin(); it != queue_.end(); ++it) {
            if (std::find(kinds.begin(), kinds.end(), (*it)->ObjType) != kinds.end())
                taken.push_back(std::move(*it));
            else
                *keep++ = std::move(*it);
        }
        queue_.erase(keep, queue_.end());
        return taken;
    };

    // Each kind has its own try, so a failure in orders still lets positions and deals be
    // dispatched.
    try {
        QStringList keys;
        for (const auto& ev : take({1, ukOrder}))
            if (IsNumericKey(ev->OrderNo))  // the key goes into the window's filter text
                keys << ev->OrderNo;
        if (!keys.isEmpty())
            dispatchKeys(ftOrders, sortedUnique(keys), false);
    } catch (const std::exception& e) {
        log(QStringLiteral("Exception CheckServerUpdateEvent.Orders code=") + what(e));
    }

    // Position keys are "security=account", so security 15 on account 204 gives "15=204".
    try {
        QStringList keys;
        for (const auto& ev : take({ukPosition}))
            keys << QString::number(ev->SecurityId) + QLatin1Char('=') + QString::number(ev->AccountId);
        if (!keys.isEmpty())
            dispatchKeys(ftPositions, sortedUnique(keys), false);
    } catch (const std::exception& e) {
        log(QStringLiteral("Exception CheckServerUpdateEvent.Position code=") + what(e));
    }

    try {
        QStringList keys;
        bool all = false;
        // One ukAllDeals event in the batch is enough to make the deals dispatch a full reload.
        for (const auto& ev : take({ukDeal, ukAllDeals})) {
            if (ev->ObjType == ukAllDeals)
                all = true;
            else if (IsNumericKey(ev->DealKey))
                keys << ev->DealKey;
        }
        // Called even with no keys; dispatchKeys then returns unless a full reload was asked for.
        dispatchKeys(ftDeals, sortedUnique(keys), all);
    } catch (const std::exception& e) {
        log(QStringLiteral("Exception CheckServerUpdateEvent.Sdelki code=") + what(e));
    }
}

// ---------------------------------------------------------------- declaration changes

void TChangeDispatch::HandleIRAnswer(int chto, const TAnswerRows& answer, const QString& sessionName)
{
    try {
        // A first cell of "0" means accepted; otherwise the second cell holds the server's
        // message.
        if (answer.Value(0, 0) != QLatin1String("0")) {
            // Refused: the server's message, as it stands; nothing changes.
            if (t_.ShowError)
                t_.ShowError(answer.Value(0, 1));
            return;
        }
        applyIRChange(chto, answer);
    } catch (const std::exception& e) {
        log(QStringLiteral("EXCEPTION! ") + sessionName + QLatin1Char(' ') + QString::number(chto)
            + QStringLiteral(" message:") + what(e));
    }
}

void TChangeDispatch::applyIRChange(int chto, const TAnswerRows& a)
{
    // p(i) reads the answer parameter named "param" followed by i, for example p(9) reads
    // "param9".
    auto p = [&](int i) { return a.Param(QStringLiteral("param") + QString::number(i)); };
    auto broadcast = [&](int code, TBaseSimpleObject* o) {
        if (t_.IRChanged)
            t_.IRChanged(code, o);
    };
    switch (chto) {
    // New group: its id is taken from cell (0,2) of the answer. A non-empty param9 names a group
    // to copy from, announced as 1001600 with an object that lives only for that call.
    case 1600: {
        auto g = std::make_unique<TObjIRGroup>();
        g->Id = StrToInt(a.Value(0, 2));
        g->Name = p(0);
        TObjIRGroup* group = t_.IRGroups->Add(std::move(g));
        broadcast(1600, group);
        if (const QString source = p(9); !source.isEmpty()) {
            TObjIRCopyGroup copy;
            copy.SourceGroupId = StrToInt(source);
            copy.NewGroupId = group->Id;
            broadcast(1001600, &copy);
        }
        break;
    }
    case 1601:
        // Accounts are detached and rules stripped before the group is announced and then removed,
        // so listeners still see the group object.
        if (TObjIRGroup* g = FindObject(*t_.IRGroups, otIRGroup, StrToInt(p(0)))) {
            DetachGroup(*g);
            broadcast(1601, g);
            t_.IRGroups->Remove(g);
        }
        break;
    case 1602:
        if (TObjIRGroup* g = FindObject(*t_.IRGroups, otIRGroup, StrToInt(p(0)))) {
            g->Name = p(1);
            broadcast(1602, g);
        }
        break;
    case 1603:
        // Binds the account to the group given in param1.
        if (TObjIRAccount* acc = FindObject(*t_.IRAccounts, otIRAccount, StrToInt(p(0)))) {
            acc->GroupId = StrToInt(p(1));
            broadcast(1603, acc);
        }
        break;
    case 1604:
        if (TObjIRAccount* acc = FindObject(*t_.IRAccounts, otIRAccount, StrToInt(p(0)))) {
            acc->GroupId = 0;
            broadcast(1603, acc);  // a changed binding is announced as 1603 either way
        }
        break;
    case 1605: {
        // New rule: id from cell (0,2), group and limits from param1 to param5; param9 works as
        // for groups, announced as 1001605.
        auto r = std::make_unique<TObjIRRule>();
        r->Id = StrToInt(a.Value(0, 2));
        r->GroupId = StrToInt(p(1));
        r->Min = DotToFloat(p(2));
        r->MinUnit = StrToInt(p(3));
        r->Max = DotToFloat(p(4));
        r->MaxUnit = StrToInt(p(5));
        TObjIRRule* rule = t_.IRRules->Add(std::move(r));
        broadcast(1605, rule);
        if (const QString source = p(9); !source.isEmpty()) {
            TObjIRCopyRule copy;
            copy.SourceRuleId = StrToInt(source);
            copy.NewRuleId = rule->Id;
            broadcast(1001605, &copy);
        }
        break;
    }
    case 1606:
        // The rule's bindings are deleted before it is announced and removed.
        if (TObjIRRule* r = FindObject(*t_.IRRules, otIRRule, StrToInt(p(0)))) {
            RemoveRuleSecurities(*r);
            broadcast(1606, r);
            t_.IRRules->Remove(r);
        }
        break;
    case 1607:
        if (TObjIRRule* r = FindObject(*t_.IRRules, otIRRule, StrToInt(p(0)))) {
            // Only the limits change; the rule keeps its group.
            r->Min = DotToFloat(p(2));
            r->MinUnit = StrToInt(p(3));
            r->Max = DotToFloat(p(4));
            r->MaxUnit = StrToInt(p(5));
            broadcast(1607, r);
        }
        break;
    case 1608: {
        // The rule found by RuleId records the binding's Id, not the security id; a missing rule
        // still leaves the binding in the list.
        auto b = std::make_unique<TObjIRBum>();
        b->RuleId = StrToInt(p(0));
        b->SecurityId = StrToInt(p(1));
        b->Id = StrToInt(a.Value(0, 2));
        TObjIRBum* bum = t_.IRBums->Add(std::move(b));
        if (TObjIRRule* r = FindObject(*t_.IRRules, otIRRule, bum->RuleId))
            r->SecurityIds.push_back(bum->Id);
        broadcast(1608, bum);
        break;
    }
    case 1609:
        // The binding is found by param2, and its Id is taken out of its rule before it is
        // announced and removed.
        if (TObjIRBum* b = FindObject(*t_.IRBums, otIRBum, StrToInt(p(2)))) {
            if (TObjIRRule* r = FindObject(*t_.IRRules, otIRRule, b->RuleId)) {
                auto& ids = r->SecurityIds;
                ids.erase(std::remove(ids.begin(), ids.end(), b->Id), ids.end());
            }
            broadcast(1609, b);
            t_.IRBums->Remove(b);
        }
        break;
    default:
        break;
    }
}

void TChangeDispatch::RemoveRuleSecurities(TObjIRRule& rule)
{
    auto& bums = *t_.IRBums;
    // Walks backwards so Delete does not shift indices still to be visited.
    for (std::size_t i = bums.Count(); i-- > 0;)
        if (bums[i]->RuleId == rule.Id)
            bums.Delete(i);
    rule.SecurityIds.clear();
}

void TChangeDispatch::DetachGroup(TObjIRGroup& group)
{
    auto& accounts = *t_.IRAccounts;
    // Each account of the group is set to group 0 and announced as a 1603 change, one by one.
    for (std::size_t i = accounts.Count(); i-- > 0;)
        if (accounts[i]->GroupId == group.Id) {
            accounts[i]->GroupId = 0;
            if (t_.IRChanged)
                t_.IRChanged(1603, accounts[i]);
        }
    auto& rules = *t_.IRRules;
    // Rules of the group stay in the list but lose all their bindings.
    for (std::size_t i = rules.Count(); i-- > 0;)
        if (rules[i]->GroupId == group.Id)
            RemoveRuleSecurities(*rules[i]);
}

}  // namespace termdata
