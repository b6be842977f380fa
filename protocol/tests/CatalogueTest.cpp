// Codes that name different things must differ: two lists under one code, or two commands,
// would send a query to the wrong handler without any error on either side.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "protocol/Catalogue.h"
#include "protocol/Changes.h"
#include "protocol/Crypto.h"

namespace {

using Named = std::vector<std::pair<const char*, int>>;

// Turns the bare member name into the label and reads the value through the namespace alias, so
// NAMED(list, kDeals) gives {"kDeals", list::kDeals}; the aliases must be declared where the macro
// is used.
#define NAMED(ns, name) {#name, ns::name}

// Each duplicate code with the names that share it.
std::vector<std::string> duplicates(const Named& codes)
{
    // Keeps the first name seen for each code; later names with that code are reported against it,
    // so three names sharing one code give two lines, each naming the first one.
    std::map<int, std::string> seen;
    std::vector<std::string> out;
    for (const auto& [name, code] : codes) {
        // emplace inserts only a new code; on a repeat `fresh` is false and `it` points at the
        // entry already there, whose name stays.
        auto [it, fresh] = seen.emplace(code, name);
        if (!fresh)
            out.push_back(std::to_string(code) + ": " + it->second + " and " + name);
    }
    // Empty when every code is distinct, and also for an empty input; the test compares against an
    // empty vector.
    return out;
}

// Codes are checked within one kind only: a list and a command may share a number, and only codes
// inside the same vector must differ.
TEST(Catalogue, CodesOfOneKindAreDistinct)
{
    namespace list = protocol::list;
    namespace command = protocol::command;
    namespace backoffice = protocol::backoffice;
    namespace change = protocol::change;
    namespace crypto = protocol::crypto;
    const Named lists = {
        NAMED(list, kDeals), NAMED(list, kPostings), NAMED(list, kQuote), NAMED(list, kPortfolioAnalysis),
        NAMED(list, kPositions), NAMED(list, kOrders), NAMED(list, kConditionalOrders), NAMED(list, kMargin),
        NAMED(list, kExpirationOwn), NAMED(list, kExpirationExchange), NAMED(list, kFuturesContracts),
        NAMED(list, kFuturesCollateral), NAMED(list, kNews), NAMED(list, kNewsBody), NAMED(list, kNewsThemes),
        NAMED(list, kDealArchive), NAMED(list, kPositionArchive), NAMED(list, kOrderArchive),
        NAMED(list, kConditionalArchive), NAMED(list, kDeclarations), NAMED(list, kDeclarationAccounts),
        NAMED(list, kDeclarationRules), NAMED(list, kDeclarationSecurities), NAMED(list, kPortfolioPositions),
        NAMED(list, kCommissions), NAMED(list, kGroupOrderRest), NAMED(list, kTradingSystems),
        NAMED(list, kBoards), NAMED(list, kClients), NAMED(list, kAccounts), NAMED(list, kOrderStatuses),
        NAMED(list, kActiveOrders), NAMED(list, kOrderTypes), NAMED(list, kOrderDetails),
        NAMED(list, kConditionKinds), NAMED(list, kConditionDetails), NAMED(list, kOptionsLevels),
        NAMED(list, kSecurities), NAMED(list, kCoupons), NAMED(list, kCounterparties),
        NAMED(list, kNegotiatedOwn), NAMED(list, kNegotiatedCounterparties), NAMED(list, kPluginLicence),
        NAMED(list, kReports), NAMED(list, kTestData),
    };
    const Named commands = {
        NAMED(command, kNewOrder), NAMED(command, kCancelOrder), NAMED(command, kCancelAllOrders),
        NAMED(command, kCancelGroup), NAMED(command, kNegotiatedOrder), NAMED(command, kRepoOrder),
        NAMED(command, kConfirmRepoReturn), NAMED(command, kCancelNegotiated),
        NAMED(command, kCancelNegotiatedGroup), NAMED(command, kConditionalOrder),
        NAMED(command, kCancelConditional), NAMED(command, kExpirationOrder), NAMED(command, kCancelExpiration),
        NAMED(command, kDeclarationAdd), NAMED(command, kDeclarationDelete), NAMED(command, kDeclarationRename),
        NAMED(command, kDeclarationAccountBind), NAMED(command, kDeclarationAccountUnbind),
        NAMED(command, kDeclarationRuleAdd), NAMED(command, kDeclarationRuleDelete),
        NAMED(command, kDeclarationRuleEdit), NAMED(command, kDeclarationSecurityAdd),
        NAMED(command, kDeclarationSecurityDelete),
    };
    // The back office asks lists and commands under one query name each, but the mobile
    // service's answers are told apart by code alone, so its codes share one space.
    const Named backOffice = {
        NAMED(backoffice, kClients), NAMED(backoffice, kAccounts), NAMED(backoffice, kTradingSystems),
        NAMED(backoffice, kMobileSecurities), NAMED(backoffice, kMobileSettings), NAMED(backoffice, kMobileChosen),
        NAMED(backoffice, kMobileSetScheme), NAMED(backoffice, kMobileSetFields), NAMED(backoffice, kMobileNewLink),
        NAMED(backoffice, kMobileEditChosen),
    };
    // The *Also names are entries of their own here, so each must carry a code that no other
    // change kind uses.
    const Named changes = {
        NAMED(change, kOrder), NAMED(change, kOrderAlso), NAMED(change, kPosition), NAMED(change, kDeal),
        NAMED(change, kAllDeals), NAMED(change, kOwnNegotiated), NAMED(change, kOwnNegotiatedAlso),
        NAMED(change, kCounterpartyNegotiated), NAMED(change, kCounterpartyNegotiatedAlso),
    };
    const Named cryptoCommands = {
        NAMED(crypto, kStart), NAMED(crypto, kLoadProvider), NAMED(crypto, kFinish),
        NAMED(crypto, kUnloadProvider), NAMED(crypto, kDescribe), NAMED(crypto, kSetDefaultKey),
        NAMED(crypto, kSetSelfSignKeyId), NAMED(crypto, kSetSelfCryptKeyId), NAMED(crypto, kSetAbonentSignKeyId),
        NAMED(crypto, kSetAbonentCryptKeyId), NAMED(crypto, kSetAbonentSignKey), NAMED(crypto, kSetAbonentCryptKey),
        NAMED(crypto, kGetCryptoSystem), NAMED(crypto, kGetKeyId), NAMED(crypto, kGetSelfSignKeyId),
        NAMED(crypto, kGetSelfCryptKeyId), NAMED(crypto, kGetAbonentSignKeyId),
        NAMED(crypto, kGetAbonentCryptKeyId), NAMED(crypto, kGetAbonentSignKey),
        NAMED(crypto, kGetAbonentCryptKey), NAMED(crypto, kCheckKeysLoaded), NAMED(crypto, kLoadKeys),
        NAMED(crypto, kResetKey),
    };
    // Each vector is paired with a label so that a failure says which kind holds the clash;
    // comparing the whole duplicates vector with an empty one prints every clash at once instead
    // of stopping at the first.
    for (const auto& [kind, codes] : {std::pair{"list", &lists}, {"command", &commands},
                                      {"back-office", &backOffice}, {"change kind", &changes},
                                      {"crypto command", &cryptoCommands}})
        EXPECT_EQ(duplicates(*codes), std::vector<std::string>{}) << kind;
}

// Nth(n) must give "param" followed by n in decimal, for example Nth(3) == "param3", for every n
// below kPositionalCount; a count of 0 checks nothing.
TEST(Catalogue, PositionalParameterNames)
{
    for (int n = 0; n < protocol::param::kPositionalCount; ++n)
        EXPECT_EQ(protocol::param::Nth(n), "param" + std::to_string(n));
}

}  // namespace
