#pragma once
// The reference lists the terminal loads after login (trading systems, boards, options
// levels, securities, active orders, order statuses and types, conditional-order kinds,
// counterparties, investment declarations), and the trading day with its schedule.

#include <cstdint>
#include <optional>
#include <string>

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include "protocol/Catalogue.h"

namespace server {

class TQueryDispatcher;
class TServerStore;
class TTradingServer;

// Windows that asked for the trading day get a fresh SQLtorg answer when the state changes.
inline const std::string kTradingDayTopic = protocol::query::kTradingDay;

void registerReferenceHandlers(TQueryDispatcher& dispatcher);

// Trading hours "HH:MM-HH:MM" (opening before closing); nullopt for anything else.
struct TTradingHours {
    QTime open;
    QTime close;
};
std::optional<TTradingHours> parseTradingHours(const std::string& text);

// "1" while trading is open, "0" when closed. With the setting trading_hours the state
// follows the schedule (open from the opening time up to, not including, the closing
// time, Monday to Friday); without it, the setting trading_state stands.
std::string tradingState(TServerStore& store, const QDateTime& now);

// The SQLtorg answer for a window: result, trade date dd.mm.yyyy, state.
std::string tradingDate(const QDateTime& now);

// Checks the trading state every interval and, when it changed, pushes the trading-day
// answer to every window subscribed to kTradingDayTopic.
class TTradingDayWatch : public QObject {
    Q_OBJECT
public:
    TTradingDayWatch(TTradingServer& server, TServerStore& store, int intervalMs, QObject* parent = nullptr);
    // Checks now; returns the number of windows told (0 when the state did not change).
    int check(const QDateTime& now);

private:
    TTradingServer& server_;
    TServerStore& store_;
    QTimer timer_;
    std::string last_;
};

}  // namespace server
