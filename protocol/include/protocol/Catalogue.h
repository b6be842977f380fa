#pragma once
// The protocol catalogue: every query name, list and command code ("chto"), parameter name and
// change kind that travels between the trading server and its clients, named once. The server
// registers its handlers with these names and the clients ask with them, so the two sides cannot
// drift apart by a typing error. Codes are numbers; `Code()` gives the text a parameter carries.
//
// A list code is asked with the plain query `kList` ("SpisokIFD") and "chto=<code>"; a command
// code with the encoded query `kCommand` ("ExecIFD") and "chto" NUL <code> NUL.
//
// The rest of the catalogue, by topic: Changes.h (the pushed change batches), Status.h (order
// statuses and types, answer verdicts), Metadata.h (column descriptions), Crypto.h (the crypto
// library's commands).

#include <string>

namespace protocol {

// ------------------------------------------------------------------ query names
namespace query {
inline constexpr const char* kList = "SpisokIFD";          // numbered lists, plain
inline constexpr const char* kCommand = "ExecIFD";         // numbered commands, encoded
inline constexpr const char* kBackOfficeList = "SpisokBB";  // back-office lists (plug-ins)
inline constexpr const char* kBackOfficeCommand = "ExecQueryBB";
inline constexpr const char* kReport = "ExecEXTREP";        // report forms and runs, encoded
inline constexpr const char* kTradingDay = "SQLtorg";
inline constexpr const char* kServerIdentity = "SQLktoExt";
inline constexpr const char* kConnectedModule = "ConnectedModule";
inline constexpr const char* kSubscribeChanges = "IzmIFD";
inline constexpr const char* kChangePassword = "ChangePassword";
inline constexpr const char* kLimits = "SQLplMrg";          // buy and sell limits of an account and security
inline constexpr const char* kOrderBook = "SQLst";          // order book subscription
inline constexpr const char* kStatistics = "SQLsrez";       // day statistics subscription
inline constexpr const char* kChart = "GraphicGet";
inline constexpr const char* kServerTime = "GetTime";
inline constexpr const char* kChatCounterparts = "CHAT_GET_CONTRAGENTS";
inline constexpr const char* kChatInit = "CHAT_INIT";
inline constexpr const char* kChatPut = "CHAT_PUT_MESSAGE";
inline constexpr const char* kChatCheckActive = "CHAT_CHECK_ACTIVE";
inline constexpr const char* kGroupNumber = "SQLGNo";      // a new group number for a group order
inline constexpr const char* kTradingStateNotice = "TradingState";  // the demo server's common data
}  // namespace query

// ------------------------------------------------------------------ list codes (kList)
namespace list {
inline constexpr int kDeals = 1201;              // the day's deals
inline constexpr int kPostings = 1204;           // money and security postings over a period
inline constexpr int kQuote = 1205;              // one security's quotes row, pushed on change
inline constexpr int kPortfolioAnalysis = 1206;  // profit and loss per position
inline constexpr int kPositions = 1209;
inline constexpr int kOrders = 1210;             // the day's orders and those still active
inline constexpr int kConditionalOrders = 1211;
inline constexpr int kMargin = 1213;
inline constexpr int kExpirationOwn = 1214;
inline constexpr int kExpirationExchange = 1215;
inline constexpr int kFuturesContracts = 1216;
inline constexpr int kFuturesCollateral = 1217;
inline constexpr int kNews = 1240;               // headlines of a period
inline constexpr int kNewsBody = 1241;
inline constexpr int kNewsThemes = 1242;
inline constexpr int kDealArchive = 1301;
inline constexpr int kPositionArchive = 1303;
inline constexpr int kOrderArchive = 1304;
inline constexpr int kConditionalArchive = 1305;
inline constexpr int kDeclarations = 1400;
inline constexpr int kDeclarationAccounts = 1401;
inline constexpr int kDeclarationRules = 1402;
inline constexpr int kDeclarationSecurities = 1403;
inline constexpr int kPortfolioPositions = 1404;   // every position of every account, money included
inline constexpr int kCommissions = 1405;          // per account, for one security (param0)
inline constexpr int kGroupOrderRest = 1407;
inline constexpr int kTradingSystems = 1410;
inline constexpr int kBoards = 1411;
inline constexpr int kClients = 1413;
inline constexpr int kAccounts = 1414;
inline constexpr int kOrderStatuses = 1415;
inline constexpr int kActiveOrders = 1416;
inline constexpr int kOrderTypes = 1417;
inline constexpr int kOrderDetails = 1418;
inline constexpr int kConditionKinds = 1420;
inline constexpr int kConditionDetails = 1421;
inline constexpr int kOptionsLevels = 1423;
inline constexpr int kSecurities = 1425;
inline constexpr int kCoupons = 1426;
inline constexpr int kCounterparties = 1500;     // negotiated-deal counterparties
inline constexpr int kNegotiatedOwn = 1503;
inline constexpr int kNegotiatedCounterparties = 1504;
inline constexpr int kPluginLicence = 1600;      // may the user run this plug-in
inline constexpr int kReports = 1601;            // the report catalogue (qreports)
inline constexpr int kTestData = 9901;           // the demo server's generated rows, for load tests
}  // namespace list

// ------------------------------------------------------------------ back-office lists and commands
// Asked with kBackOfficeList ("SpisokBB") and kBackOfficeCommand ("ExecQueryBB"), plain, by the
// plug-ins.
namespace backoffice {
inline constexpr int kClients = 402;
inline constexpr int kAccounts = 403;
inline constexpr int kTradingSystems = 404;
inline constexpr int kMobileSecurities = 410;        // securities that may be chosen for mobile quotes
inline constexpr int kMobileSettings = 702;          // tariff, link and shown fields
inline constexpr int kMobileChosen = 703;            // the chosen securities, in order
inline constexpr int kMobileSetScheme = 710;         // commands, answered with the id alone
inline constexpr int kMobileSetFields = 711;
inline constexpr int kMobileNewLink = 712;
inline constexpr int kMobileEditChosen = 713;
}  // namespace backoffice

// ------------------------------------------------------------------ command codes (kCommand)
namespace command {
inline constexpr int kNewOrder = 1010;
inline constexpr int kCancelOrder = 1020;
inline constexpr int kCancelAllOrders = 1040;
inline constexpr int kCancelGroup = 1050;
inline constexpr int kNegotiatedOrder = 1070;
inline constexpr int kRepoOrder = 1071;
inline constexpr int kConfirmRepoReturn = 1072;  // the second leg of a REPO deal
inline constexpr int kCancelNegotiated = 1080;   // withdraw or decline a negotiated-deal or REPO order
inline constexpr int kCancelNegotiatedGroup = 1090;
inline constexpr int kConditionalOrder = 2001;
inline constexpr int kCancelConditional = 2020;
inline constexpr int kExpirationOrder = 2031;
inline constexpr int kCancelExpiration = 2032;
// Investment declarations: each change is answered and pushed under its own code.
inline constexpr int kDeclarationAdd = 1600;
inline constexpr int kDeclarationDelete = 1601;
inline constexpr int kDeclarationRename = 1602;
inline constexpr int kDeclarationAccountBind = 1603;
inline constexpr int kDeclarationAccountUnbind = 1604;
inline constexpr int kDeclarationRuleAdd = 1605;
inline constexpr int kDeclarationRuleDelete = 1606;
inline constexpr int kDeclarationRuleEdit = 1607;
inline constexpr int kDeclarationSecurityAdd = 1608;
inline constexpr int kDeclarationSecurityDelete = 1609;
}  // namespace command

// ------------------------------------------------------------------ chart variants (query::kChart)
namespace chart {
inline constexpr int kCandles = 1;   // the candles of one security over a period, at a candle length
inline constexpr int kWorkDays = 2;  // the trading days of a date range with their session times
}  // namespace chart

// ------------------------------------------------------------------ parameter names
namespace param {
inline constexpr const char* kChto = "chto";
inline constexpr const char* kFilter = "fltr";
inline constexpr const char* kBackParam = "BackParam";   // "1": the answer repeats param9
inline constexpr const char* kKeys = "param9";           // the keys of a partial reload
inline constexpr const char* kFilterAccounts = "filter_acc";
inline constexpr const char* kFilterSecurities = "filter_bum";
inline constexpr const char* kNoMetadata = "NoSendMetadata";
inline constexpr const char* kSecurity = "bum";          // order book, statistics, limits
inline constexpr const char* kAccount = "acc";
inline constexpr const char* kPrice = "prc";
inline constexpr const char* kShowResult = "ShowResult";  // "NO" on every command the terminal sends
inline constexpr const char* kFilterOrderStatus = "filter_order_status";
inline constexpr const char* kFilterSide = "filter_buy_sell";
inline constexpr const char* kClientVersion = "vrs";      // SQLtorg: the terminal's version
inline constexpr const char* kModuleId = "MODULE_ID";     // ConnectedModule
inline constexpr const char* kModuleVersion = "VERSION";
inline constexpr const char* kMessageText = "Text";       // a refusal's message in PARAM (limits)
inline constexpr const char* kSubQuery = "SUB_QUERY";     // GraphicGet: 1 candles, 2 work days
inline constexpr const char* kResultCode = "RESULT_CODE";
inline constexpr const char* kResultMessage = "RESULT_MSG";
inline constexpr const char* kEndOfFile = "END_OF_FILE";
inline constexpr const char* kLoadCounter = "param8";        // the chart's load, echoed by live answers
inline constexpr const char* kSeriesIndex = "param9";        // the chart's series 1..5, echoed
inline constexpr const char* kReportId = "ReportID";      // ExecEXTREP
// The chat's queries: the sender's id (the server takes the logged-in user's), a recipient, the
// text, and "0" for the first recipient of a message, "1" for the others.
inline constexpr const char* kChatClient = "cli";
inline constexpr const char* kChatTo = "to";
inline constexpr const char* kChatText = "msg";
inline constexpr const char* kChatFirst = "first";
// The demo server's generated rows (list::kTestData).
inline constexpr const char* kTestRows = "rows";
inline constexpr const char* kTestNoMetadata = "NoMetadata";
inline constexpr const char* kTestResetCache = "ResetCache";
// The positional parameters; REPO orders use the most, up to param12.
inline constexpr const char* kPositional[] = {"param0", "param1", "param2", "param3", "param4",
                                              "param5", "param6", "param7", "param8", "param9",
                                              "param10", "param11", "param12"};
inline constexpr int kPositionalCount = int(sizeof kPositional / sizeof kPositional[0]);
// The n-th positional parameter, "param<n>" (0 <= n < kPositionalCount).
constexpr const char* Nth(int n) { return kPositional[n]; }
}  // namespace param

// Values some parameters take.
namespace value {
inline constexpr const char* kYes = "1";        // BackParam, NoSendMetadata
inline constexpr const char* kShowResultNo = "NO";
inline constexpr const char* kModuleTerminal = "KorvelTessan";  // MODULE_ID of the terminal
}  // namespace value

// Queries the client library hands to its connection manager (QueryEncode, answered there and
// never sent to the server): set-up of the process's link before the first login.
namespace hub {
inline constexpr const char* kCheckVersion = "CHECK_VERSION";
inline constexpr const char* kSetHost = "SET_HOST";
inline constexpr const char* kSetPort = "SET_PORT";
inline constexpr const char* kSetUser = "SET_USER";
inline constexpr const char* kSetKey = "SET_KEY";
inline constexpr const char* kSetPassword = "SET_PASS";
}  // namespace hub

// The text a code travels as.
inline std::string Code(int code) { return std::to_string(code); }

}  // namespace protocol
