#pragma once
// The core query handlers: trading day, server identity, module announcement, change
// subscription, password change, and the user's clients and accounts.

#include <string>

namespace server {

class TQueryDispatcher;

// Topic of the change batches that follow the terminal's IzmIFD subscription.
inline const std::string kChangesTopic = "IzmIFD";

// Also registers the reference lists (ReferenceHandlers.h); the market's queries and order
// commands come with the market (Market.h, registerMarketHandlers).
void registerCoreHandlers(TQueryDispatcher& dispatcher);

}  // namespace server
