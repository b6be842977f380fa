#pragma once
// The lists of the user's past and single orders and of a security's coupons:
//   SpisokIFD 1304  the order archive: every order of the user's accounts placed between two
//                   days, narrowed by the orders window's filter grammar (OrderFilter.h);
//   SpisokIFD 1418  the details of one exchange order as name and value lines;
//   SpisokIFD 1421  the details of one conditional order as name and value lines;
//   SpisokIFD 1426  a bond's coupon schedule (described: binary dates, sums and periods).
// Every order list is scoped to the accounts of the user's clients; an order of anyone else
// answers as if it did not exist.

namespace server {

class TQueryDispatcher;

void registerArchiveHandlers(TQueryDispatcher& dispatcher);
void registerCouponHandlers(TQueryDispatcher& dispatcher);

}  // namespace server
