#pragma once
// The rows of the reference lists' answers: which value of a row fills which member of the
// list's objects, read how. The reference load reads its answers with these (TListLoader);
// anything else that reads the same lists reads them alike.

#include "termdata/ListLoader.h"

namespace termdata::reflist {

const TColumns<TObjTS>& TradingSystems();           // 0 Id, 1 name, 2 display template
const TColumns<TObjBoard>& Boards();                // 0 code, 1 name, 2 trading system
const TColumns<TObjOptionsLevel>& OptionsLevels();  // 0 Id, 1 name
// 21 values by position (the collateral, 15 and 16, under a guard of their own), then the
// described fields.
const TColumns<TObjBum>& Securities();
const TColumns<TObjCli>& Clients();                 // 0 Id, 1 name, 2 parent client
const TColumns<TObjAcc>& Accounts();                // 0 Id, 1 name, 2 client, 3 a further integer
const TColumns<TObjRpsContragent>& Counterparties();  // 0 number, 1 code, 2 name
const TColumns<TObjIRGroup>& Declarations();        // 0 Id, 1 name
const TColumns<TObjIRAccount>& DeclarationAccounts();  // 0 Id, 1 name, 2 declaration
const TColumns<TObjIRRule>& DeclarationRules();     // 0 declaration, 1 Id, 2-5 limits and units
const TColumns<TObjIRBum>& DeclarationSecurities();  // 0 rule, 1 security, 2 Id
const TColumns<TExchangeIndex>& ExchangeIndices();  // described fields only

}  // namespace termdata::reflist
