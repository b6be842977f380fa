#pragma once
// The trading server's state in SQLite: schema with its version, demo data, users with
// hashed passwords, and the queries the handlers need. Every read of client data is scoped
// to one user through the user_clients table.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QDateTime>

#include "server/Security.h"
#include "server/Sqlite.h"

namespace server {

// A refusal the caller can show as it stands (unknown user, name taken, empty password ...).
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TStoreOptions {
    std::string path = ":memory:";
    // Password of the demo user `demo`, used only when the demo data is created.
    std::string demoPassword = "demo";
    int hashIterations = kDefaultHashIterations;
    bool createDemoData = true;
    // Adds 20,000 securities and 5,000 accounts of the demo user (benchmarks), once.
    bool largeUniverse = false;
};

struct TUser {
    std::int64_t id = 0;
    std::string name;
};

// What a login is checked against: the user and the stored hash, or for an unknown name no
// user and a hash that no password matches and that costs as much to check.
struct TPasswordCheck {
    std::optional<TUser> user;
    std::string hash;
    bool blocked = false;
};

struct TLoginRecord {
    std::string previousLogin;  // "dd.mm.yyyy hh:mm:ss", empty on the first login
    std::string thisLogin;
    std::int64_t loginCount = 0;  // including this one
};

struct TClientRow {
    std::int64_t id = 0;
    std::string name;
    std::int64_t parentId = 0;  // 0 for a top-level client
};

struct TAccountRow {
    std::int64_t id = 0;
    std::string code;
    std::string name;
    std::int64_t clientId = 0;
    int level = 0;       // 30 and up may trade
    QDate opened;
    std::string currency;
};

// A change of an order, a position or a deal of one account (see ChangeFeed.h).
struct TStoreChange {
    enum Kind { Order, Position, Deal, AllDeals } kind = Order;
    std::int64_t accountId = 0;
    std::string key;  // order number, security Id of the position, or deal key
    // An order's status as it passed through a state that the store does not keep (an
    // order entered and filled at once is pushed as 0, then as 11).
    std::optional<int> status;
};

class TServerStore {
public:
    // The schema version this build writes; each later change adds one migration step.
    static constexpr int kSchemaVersion = 5;
    static constexpr const char* kDemoUser = "demo";

    explicit TServerStore(const TStoreOptions& options);

    SqliteDb& db() { return db_; }
    int schemaVersion();
    bool demoDataCreated() const { return demoCreated_; }

    // ---- users
    // Creates a user with a client of their own (named after the user) and one trading
    // account, so that a new user can log in and trade at once. Returns the user id.
    std::int64_t addUser(const std::string& name, const std::string& password);
    void setPassword(const std::string& name, const std::string& password);
    // The user when name and password match; nullopt otherwise (also for unknown names,
    // which cost as much time as a wrong password).
    std::optional<TUser> authenticate(const std::string& name, const std::string& password);
    // The lookup half of authenticate: the password itself is checked with verifyPassword,
    // which may run on another thread (the store may not).
    TPasswordCheck passwordCheck(const std::string& name);
    TLoginRecord recordLogin(std::int64_t userId, const QDateTime& now);
    std::optional<std::int64_t> userId(const std::string& name);
    void grantClient(std::int64_t userId, std::int64_t clientId);

    // ---- settings (server identity, trading state ...)
    std::string setting(const std::string& key, const std::string& fallback = {});
    void setSetting(const std::string& key, const std::string& value);

    // ---- data scoped to a user
    std::vector<TClientRow> clientsOf(std::int64_t userId);
    std::vector<TAccountRow> accountsOf(std::int64_t userId, std::optional<std::int64_t> clientId = std::nullopt);

    // ---- changes: whoever changes an order, a deal or a position of an account announces it
    // here, after the change is stored; the change feed listens.
    void setChangeListener(std::function<void(const TStoreChange&)> listener) { changeListener_ = std::move(listener); }
    void announce(const TStoreChange& change)
    {
        if (changeListener_)
            changeListener_(change);
    }

    static void checkUserName(const std::string& name);
    static void checkPassword(const std::string& password);

private:
    void migrate();
    void createDemoData();
    std::int64_t insertClient(const std::string& code, const std::string& name, std::optional<std::int64_t> parent);
    std::int64_t insertAccount(std::int64_t clientId, const std::string& code, const std::string& name, int level,
                               const QDate& opened);
    std::int64_t insertUser(const std::string& name, const std::string& password);

    TStoreOptions options_;
    SqliteDb db_;
    bool demoCreated_ = false;
    std::string dummyHash_;  // verified against for unknown names
    std::function<void(const TStoreChange&)> changeListener_;
};

}  // namespace server
