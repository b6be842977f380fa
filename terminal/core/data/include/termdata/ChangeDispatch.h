#pragma once
// Changes pushed by the server and the answers of investment-declaration changes, turned
// into updates of the module's lists, log lines, the order-executed sound and calls on the
// open trading windows.
//
// Pushed batches are handled row by row; order, position and deal changes are queued and
// handed to the windows one second after the last change of a burst (every new change
// restarts the pause), so that a burst costs each window one refresh. Fewer than 7 keys of
// one kind make the windows re-read just those keys; 7 and more make them reload fully.
//
// Everything here runs in the GUI thread and holds no widgets: the timer, the sound player
// and the open windows are interfaces, so that tests drive bursts without waiting.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "session/AnswerRows.h"
#include "termcore/Objects.h"

namespace termdata {

using namespace termcore;

// Kinds of queued change (TObjUpdateEvent::ObjType).
enum TUpdateKind : std::int32_t {
    ukOrder = 2,
    ukPosition = 3,
    ukDeal = 4,
    ukAllDeals = 5,
};

// Window kinds that take part in change dispatch (a frame's Tag).
enum TFrameTag : int {
    ftOrders = 1,
    ftDeals = 2,
    ftPositions = 3,
    ftRpsOwnOrders = 5,
    ftRpsCounterpartyOrders = 6,
};

// A trading window that the change dispatch refreshes. Windows add themselves to
// OpenFrames when they start and remove themselves when they end.
class ITradeFrame {
public:
    virtual ~ITradeFrame() = default;
    virtual int Tag() const = 0;
    // Re-read only these rows (sorted keys without duplicates: order numbers, deal keys,
    // or "SecurityId=AccountId" for positions).
    virtual void RefreshKeys(const QStringList& keys) = 0;
    // Reload the whole list.
    virtual void ReloadAll() = 0;
};

// The open trading windows; not owning.
class TOpenFrames {
public:
    void Add(ITradeFrame* frame);
    void Remove(ITradeFrame* frame);
    std::size_t Count() const { return frames_.size(); }
    ITradeFrame* At(std::size_t i) const { return frames_.at(i); }
    // Calls f on every window with this tag, from the last added to the first; a window
    // may leave the list while it is called.
    void ForEachTagged(int tag, const std::function<void(ITradeFrame&)>& f) const;

private:
    std::vector<ITradeFrame*> frames_;
};

// The one-shot pause before the queue is handed out.
class IDispatchTimer {
public:
    virtual ~IDispatchTimer() = default;
    // (Re)starts the pause; OnTimeout is called once when it has passed.
    virtual void Start(int ms) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    std::function<void()> OnTimeout;
};

// A QTimer behind IDispatchTimer.
std::unique_ptr<IDispatchTimer> MakeQtDispatchTimer();

// Plays a sound file asynchronously; failures are the player's to swallow.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual void PlayAsync(const QString& file) = 0;
};

// Rows of an answer or a batch: the client library's answer rows.
using session::TAnswerRows;

// Where the dispatch writes and what it changes. The lists and OpenFrames belong to the
// data module.
struct TChangeTargets {
    std::function<void(const QString& text, int level)> Log;
    TObjectList<TObjActiveOrder>* ActiveOrders = nullptr;
    TObjectList<TObjIRGroup>* IRGroups = nullptr;
    TObjectList<TObjIRAccount>* IRAccounts = nullptr;
    TObjectList<TObjIRRule>* IRRules = nullptr;
    TObjectList<TObjIRBum>* IRBums = nullptr;
    TOpenFrames* Frames = nullptr;
    // Not owned; a QTimer when null.
    IDispatchTimer* Timer = nullptr;
    // Not owned; no sound when null.
    ISoundPlayer* Sound = nullptr;
    // The file of the order-executed sound from the user's sound scheme; empty for none.
    std::function<QString()> OrderExecutedSoundFile;
    // WM_IRCHANGED: the answer code and the changed object (valid only during the call).
    std::function<void(int code, TBaseSimpleObject* object)> IRChanged;
    // The server refused a declaration change: its message, shown as it stands.
    std::function<void(const QString& message)> ShowError;
};

class TChangeDispatch {
public:
    static constexpr int kPauseMs = 1000;
    static constexpr int kFullReloadFrom = 7;

    explicit TChangeDispatch(TChangeTargets targets);
    ~TChangeDispatch();
    TChangeDispatch(const TChangeDispatch&) = delete;
    TChangeDispatch& operator=(const TChangeDispatch&) = delete;

    // A pushed batch: IZM_TYPE from the parameters, then each row under its own guard.
    void HandleBatch(const TAnswerRows& batch);
    // Answer of an investment-declaration change (chto 1600 to 1609) on a module session;
    // sessionName names the session in exception lines ("sesIRGroupData").
    void HandleIRAnswer(int chto, const TAnswerRows& answer, const QString& sessionName);

    void QueueUpdate(std::unique_ptr<TObjUpdateEvent> event);
    // Hands the queued events to the windows and empties the queue (the timer calls it).
    void DispatchUpdates();
    std::size_t QueuedCount() const { return queue_.size(); }

    void LogOrderEvent(const QString& status, const QString& orderNo);
    void UpdateActiveOrder(const QString& orderNo, const QString& priceText, const QString& status,
                           const QString& securityIdText);
    TObjActiveOrder* AddActiveOrder(const QString& orderNo, const QString& priceText, std::int32_t securityId);

    void DetachGroup(TObjIRGroup& group);
    void RemoveRuleSecurities(TObjIRRule& rule);

    // A key that may go into a window's filter text: digits only.
    static bool IsNumericKey(const QString& key);

private:
    void log(const QString& text) const;
    void playOrderExecuted();
    void handleRow(int izmType, const TAnswerRows& batch, int row);
    void dispatchKeys(int tag, const QStringList& keys, bool reloadAll);
    void applyIRChange(int chto, const TAnswerRows& answer);

    TChangeTargets t_;
    std::unique_ptr<IDispatchTimer> ownTimer_;
    IDispatchTimer* timer_ = nullptr;
    std::vector<std::unique_ptr<TObjUpdateEvent>> queue_;
};

}  // namespace termdata
