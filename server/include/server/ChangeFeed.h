#pragma once
// Pushes of changed orders, deals and positions. The store announces every change of an
// account's order, deal or position; the feed sends the change as a batch of the matching
// IZM_TYPE to the windows that subscribed with IzmIFD, on every link of every user who may
// see that account, and to nobody else.
//
// Order rows have 18 columns: 0 status, 1 order number, 2 account Id, 3 side, 4 quantity,
// 5 remaining quantity, 6 price (dot decimal), 7 time placed, 8 to 16 empty, 17 security Id.
// Position rows: 0 security Id, 1 account Id. Deal rows: 0 deal key.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/Changes.h"
#include "server/ServerStore.h"
#include "wire/DataQuery.h"

namespace server {

class TTradingServer;

// IZM_TYPE of the change batches.
enum TChangeBatchType : int {
    kBatchOrder = protocol::change::kOrder,
    kBatchPosition = protocol::change::kPosition,
    kBatchDeal = protocol::change::kDeal,
    kBatchAllDeals = protocol::change::kAllDeals,
};

class TChangeFeed {
public:
    TChangeFeed(TTradingServer& server, TServerStore& store);
    ~TChangeFeed();
    TChangeFeed(const TChangeFeed&) = delete;
    TChangeFeed& operator=(const TChangeFeed&) = delete;

    // Sends one change; returns the number of windows it went to.
    int publish(const TStoreChange& change);
    // The batch of one change for one window (nothing when the change's object is gone).
    std::optional<wire::TDataQuery> batchFor(const TStoreChange& change, std::int32_t window);

private:
    TTradingServer& server_;
    TServerStore& store_;
};

}  // namespace server
