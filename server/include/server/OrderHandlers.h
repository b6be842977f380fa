#pragma once
// Commands on orders (ExecIFD, encoded), carried out by the market: 1010 new order, 1020
// cancel one order, 1040 cancel all of the user's orders, 1050 cancel a group. Each is
// answered first; the changed orders, deals and positions then go to the user's terminals
// through the change feed, and the changed books to their subscribers.

namespace server {

class TQueryDispatcher;
class TMarket;

void registerOrderHandlers(TQueryDispatcher& dispatcher, TMarket& market);

}  // namespace server
