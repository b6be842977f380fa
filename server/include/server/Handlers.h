#pragma once
// The core query handlers: trading day, server identity, module announcement, change
// subscription, password change, and the user's clients and accounts.

#include <string>

#include "protocol/Catalogue.h"

namespace server {

class TQueryDispatcher;
class TMarket;

// Topic of the change batches that follow the terminal's IzmIFD subscription.
inline const std::string kChangesTopic = protocol::query::kSubscribeChanges;

// Also registers the reference lists (ReferenceHandlers.h); the market's queries and order
// commands come with the market (Market.h, registerMarketHandlers).
void registerCoreHandlers(TQueryDispatcher& dispatcher);

// Every handler the program serves: the core ones, the test data and the market's. The
// program and the fuzz target of the server register through this one call.
void registerAllHandlers(TQueryDispatcher& dispatcher, TMarket& market);

}  // namespace server
