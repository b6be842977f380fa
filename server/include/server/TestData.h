#pragma once
// Test data for the client programs' integration tests and benchmarks: a synthetic list of
// any length with a column description, and the trading-state notice that the server sends
// to everybody on window 0. None of it touches the store or any user's data.

#include <cstdint>
#include <string>

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include "protocol/Catalogue.h"

namespace wire {
class TDataQuery;
}

namespace server {

class TQueryDispatcher;
class TServerStore;
class TTradingServer;

// SpisokIFD chto=9901: `rows` rows (default 10, at most kTestDataMaxRows) of 20 columns with
// metadata SpisokIFD.9901. `ResetCache=1` asks for RESET_CACHE in the header, `NoMetadata=1`
// for an answer without any description.
inline const std::string kTestDataChto = protocol::Code(protocol::list::kTestData);
inline constexpr int kTestDataColumns = 20;
inline constexpr int kTestDataMaxRows = 100000;

void registerTestDataHandlers(TQueryDispatcher& dispatcher);

// The value of column `column` of test-data row `row`, as it stands in the DATA row (cells
// already escaped); tests and benchmarks check what they read against it.
std::string testDataCell(int row, int column);

// Common data: `CMD` `Cmd=TradingState`, `DATA` row 0 = trading state (1 open, 0 closed),
// server time dd.mm.yyyy hh:mm:ss, and the notice's sequence number in this run (from 1).
wire::TDataQuery tradingStateNotice(TServerStore& store, const QDateTime& now, std::int64_t sequence);

// Sends the trading-state notice to every logged-in link every `intervalMs`.
class TStateBroadcaster : public QObject {
    Q_OBJECT
public:
    TStateBroadcaster(TTradingServer& server, TServerStore& store, int intervalMs, QObject* parent = nullptr);
    std::int64_t sent() const { return sequence_; }

private:
    void tick();

    TTradingServer& server_;
    TServerStore& store_;
    QTimer timer_;
    std::int64_t sequence_ = 0;
};

}  // namespace server
