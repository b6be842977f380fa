#pragma once
// Commands on orders (ExecIFD, encoded). Each change is stored, answered, then announced to
// the change feed, so that the user's terminals hear of it.

namespace server {

class TQueryDispatcher;

// 1020 cancel an active order: param0 the order number.
void registerOrderHandlers(TQueryDispatcher& dispatcher);

}  // namespace server
