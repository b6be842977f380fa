/*
 * Keeps the server's persistent state in SQLite: schema migrations, settings, users with salted
 * password hashes, their client rights and accounts, and demo data. The constructor runs migrate
 * before anything else, then seeds each demo part once per database, using settings rows as
 * markers. A login goes through passwordCheck and verifyPassword (or authenticate), then
 * recordLogin. clientsOf and accountsOf return only clients and accounts granted to the user
 * through user_clients.
 */
#include "server/ServerStore.h"

#include <QDate>
#include <QLoggingCategory>

#include <cmath>
#include <iterator>

#include "DemoData.h"
#include "Schema.h"

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcStore, "tessan.server.store")

std::string isoNow(const QDateTime& t)
{
    // ISO 8601 text, the form the date and time columns hold and displayTime reads back.
    return t.toString(Qt::ISODate).toStdString();
}

// Turns stored ISO text into day.month.year with seconds; text that does not parse gives an empty
// string.
std::string displayTime(const std::string& iso)
{
    QDateTime t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODate);
    return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toStdString() : std::string();
}
}  // namespace

TServerStore::TServerStore(const TStoreOptions& options) : options_(options), db_(options.path)
{
    migrate();
    // Each seeding step runs only while its marker setting is empty, and the later steps also need
    // the demo user, so a database without that user is left as it is.
    if (options_.createDemoData && setting("demo_data").empty())
        createDemoData();
    if (options_.createDemoData && setting("demo_reference").empty() && userId(kDemoUser))
        demo::fillReferenceData(*this);
    if (options_.createDemoData && setting("demo_portfolio").empty() && userId(kDemoUser))
        demo::fillPortfolio(*this);
    if (options_.createDemoData && setting("demo_history").empty() && userId(kDemoUser))
        demo::fillHistory(*this, QDate::currentDate());
    if (options_.largeUniverse && setting("large_universe").empty() && userId(kDemoUser))
        demo::fillLargeUniverse(*this);
    // Made once: 8 random bytes as 16 hex digits, then kept across restarts.
    if (setting("server_key").empty())
        setSetting("server_key", randomHex(8));
}

int TServerStore::schemaVersion()
{
    auto st = db_.prepare("SELECT version FROM schema_version");
    // An empty table, as in a new database, reads as version 0; migrate keeps at most one row.
    return st.step() ? st.int32(0) : 0;
}

void TServerStore::migrate()
{
    db_.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    int version = schemaVersion();
    // A database from a newer server is refused, because this code does not know its tables.
    if (version > kSchemaVersion)
        throw StoreError("the database was written by a newer server (schema version " + std::to_string(version)
                         + ", this server knows " + std::to_string(kSchemaVersion) + ")");
    static_assert(std::size(schema::kMigrations) == kSchemaVersion, "one migration per schema version");
    // Step n sits at index n-1, so the loop index is the current version: a database at version 3
    // with kSchemaVersion 5 runs kMigrations[3] and kMigrations[4]. Each step commits together
    // with its version row, so a failed step leaves the version at the last finished step and the
    // next start resumes there.
    for (; version < kSchemaVersion; ++version) {
        SqliteTransaction tx(db_);
        db_.exec(schema::kMigrations[version]);
        db_.exec("DELETE FROM schema_version");
        db_.prepare("INSERT INTO schema_version(version) VALUES (?1)").bind(1, version + 1).run();
        tx.commit();
        qCInfo(lcStore) << "schema brought to version" << version + 1;
    }
}

std::string TServerStore::setting(const std::string& key, const std::string& fallback)
{
    auto st = db_.prepare("SELECT value FROM settings WHERE key = ?1");
    st.bind(1, key);
    return st.step() ? st.text(0) : fallback;
}

void TServerStore::setSetting(const std::string& key, const std::string& value)
{
    // Upsert: a new key is inserted, and an existing one is overwritten.
    db_.prepare("INSERT INTO settings(key, value) VALUES (?1, ?2) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
        .bind(1, key)
        .bind(2, value)
        .run();
}

// ---------------------------------------------------------------- users

void TServerStore::checkUserName(const std::string& name)
{
    if (name.empty())
        throw StoreError("the user name is empty");
    // The limit counts bytes, not letters: 40 Cyrillic letters take 80 bytes in UTF-8 and are
    // refused.
    if (name.size() > 64)
        throw StoreError("the user name is longer than 64 bytes");
    if (name.front() == ' ' || name.back() == ' ')
        throw StoreError("the user name starts or ends with a blank");
    // Bytes from 0x80 up pass, so UTF-8 names are allowed.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '=')
            throw StoreError("the user name holds a control character or '='");
}

void TServerStore::checkPassword(const std::string& password)
{
    if (password.empty())
        throw StoreError("the password is empty");
    for (unsigned char c : password)
        if (c == 0)
            throw StoreError("the password holds a NUL byte");
}

std::int64_t TServerStore::insertUser(const std::string& name, const std::string& password)
{
    checkUserName(name);
    checkPassword(password);
    // users.name is COLLATE NOCASE, so this lookup ignores ASCII case: with "demo" stored, "Demo"
    // is refused here, as the UNIQUE constraint would also refuse it.
    if (userId(name))
        throw StoreError("user " + name + " already exists");
    db_.prepare("INSERT INTO users(name, pass_hash, created) VALUES (?1, ?2, ?3)")
        .bind(1, name)
        .bind(2, hashPassword(password, options_.hashIterations))
        .bind(3, isoNow(QDateTime::currentDateTime()))
        .run();
    return db_.lastInsertId();
}

std::int64_t TServerStore::addUser(const std::string& name, const std::string& password)
{
    // The user, a client coded U plus the user id, its account coded with -01 (level 30, opened
    // today) and the grant commit together; user 7 gets client U7 and account U7-01.
    SqliteTransaction tx(db_);
    std::int64_t id = insertUser(name, password);
    std::string code = "U" + std::to_string(id);
    std::int64_t client = insertClient(code, name, std::nullopt);
    insertAccount(client, code + "-01", "Торговый счёт " + name, 30, QDate::currentDate());
    grantClient(id, client);
    tx.commit();
    return id;
}

void TServerStore::setPassword(const std::string& name, const std::string& password)
{
    checkPassword(password);
    auto id = userId(name);
    if (!id)
        throw StoreError("no user " + name);
    db_.prepare("UPDATE users SET pass_hash = ?1 WHERE id = ?2")
        .bind(1, hashPassword(password, options_.hashIterations))
        .bind(2, *id)
        .run();
}

std::optional<std::int64_t> TServerStore::userId(const std::string& name)
{
    auto st = db_.prepare("SELECT id FROM users WHERE name = ?1");
    st.bind(1, name);
    if (st.step())
        return st.int64(0);
    return std::nullopt;
}

std::optional<TUser> TServerStore::authenticate(const std::string& name, const std::string& password)
{
    // verifyPassword runs even for an unknown name, against the dummy hash, so a missing user
    // costs the same PBKDF2 work as a wrong password; a blocked user is refused only after a
    // correct password.
    TPasswordCheck check = passwordCheck(name);
    if (!verifyPassword(password, check.hash) || !check.user || check.blocked)
        return std::nullopt;
    return check.user;
}

TPasswordCheck TServerStore::passwordCheck(const std::string& name)
{
    TPasswordCheck check;
    auto st = db_.prepare("SELECT id, name, pass_hash, blocked FROM users WHERE name = ?1");
    st.bind(1, name);
    if (!st.step()) {
        // Built on first need, then reused with the same iteration count as real hashes.
        if (dummyHash_.empty())
            dummyHash_ = unmatchableHash(options_.hashIterations);
        check.hash = dummyHash_;
        return check;
    }
    check.user = TUser{st.int64(0), st.text(1)};
    check.hash = st.text(2);
    check.blocked = st.int64(3) != 0;
    return check;
}

TLoginRecord TServerStore::recordLogin(std::int64_t userId, const QDateTime& now)
{
    TLoginRecord rec;
    auto st = db_.prepare("SELECT last_login, login_count FROM users WHERE id = ?1");
    st.bind(1, userId);
    if (!st.step())
        throw StoreError("no user with id " + std::to_string(userId));
    // On a first login last_login is NULL and previousLogin stays empty.
    if (!st.isNull(0))
        rec.previousLogin = displayTime(st.text(0));
    // A stored count of 4 becomes 5, written back with this login's ISO time.
    rec.loginCount = st.int64(1) + 1;
    std::string iso = isoNow(now);
    rec.thisLogin = displayTime(iso);
    db_.prepare("UPDATE users SET last_login = ?1, login_count = ?2 WHERE id = ?3")
        .bind(1, iso)
        .bind(2, rec.loginCount)
        .bind(3, userId)
        .run();
    return rec;
}

void TServerStore::grantClient(std::int64_t userId, std::int64_t clientId)
{
    // The (user_id, client_id) primary key makes a repeated grant a no-op under OR IGNORE.
    db_.prepare("INSERT OR IGNORE INTO user_clients(user_id, client_id) VALUES (?1, ?2)")
        .bind(1, userId)
        .bind(2, clientId)
        .run();
}

// ---------------------------------------------------------------- scoped data

std::vector<TClientRow> TServerStore::clientsOf(std::int64_t userId)
{
    std::vector<TClientRow> out;
    // COALESCE gives 0 as the parent of top-level clients.
    auto st = db_.prepare("SELECT c.id, c.name, COALESCE(c.parent_id, 0) FROM clients c "
                          "JOIN user_clients uc ON uc.client_id = c.id WHERE uc.user_id = ?1 ORDER BY c.id");
    st.bind(1, userId);
    while (st.step())
        out.push_back({st.int64(0), st.text(1), st.int64(2)});
    return out;
}

std::vector<TAccountRow> TServerStore::accountsOf(std::int64_t userId, std::optional<std::int64_t> clientId)
{
    std::vector<TAccountRow> out;
    auto st = db_.prepare("SELECT a.id, a.code, a.name, a.client_id, a.level, a.opened, a.currency FROM accounts a "
                          "JOIN user_clients uc ON uc.client_id = a.client_id "
                          "WHERE uc.user_id = ?1 AND (?2 IS NULL OR a.client_id = ?2) ORDER BY a.id");
    st.bind(1, userId).bind(2, clientId);
    while (st.step())
        out.push_back({st.int64(0), st.text(1), st.text(2), st.int64(3), st.int32(4),
                       QDate::fromString(QString::fromStdString(st.text(5)), Qt::ISODate), st.text(6)});
    return out;
}

// ---------------------------------------------------------------- demo data

std::int64_t TServerStore::insertClient(const std::string& code, const std::string& name,
                                        std::optional<std::int64_t> parent)
{
    db_.prepare("INSERT INTO clients(code, name, parent_id) VALUES (?1, ?2, ?3)")
        .bind(1, code)
        .bind(2, name)
        .bind(3, parent)
        .run();
    return db_.lastInsertId();
}

std::int64_t TServerStore::insertAccount(std::int64_t clientId, const std::string& code, const std::string& name,
                                         int level, const QDate& opened)
{
    // money, currency and the other columns left out take their schema defaults.
    db_.prepare("INSERT INTO accounts(client_id, code, name, level, opened) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, clientId)
        .bind(2, code)
        .bind(3, name)
        .bind(4, level)
        .bind(5, opened.toString(Qt::ISODate).toStdString())
        .run();
    return db_.lastInsertId();
}

void TServerStore::createDemoData()
{
    // Market data, the demo user, clients, accounts and the demo_data marker commit as one
    // transaction, so the marker is written only together with the data.
    SqliteTransaction tx(db_);
    const QDate today = QDate::currentDate();
    demo::fillMarket(db_, today);

    std::int64_t demoUser = insertUser(kDemoUser, options_.demoPassword);
    for (const auto& c : demo::kClients) {
        std::optional<std::int64_t> parent;
        // A parent is found by code among rows inserted earlier, so it must come before its
        // children in kClients; an unknown parent code leaves the client top-level.
        if (c.parentCode) {
            auto st = db_.prepare("SELECT id FROM clients WHERE code = ?1");
            st.bind(1, c.parentCode);
            if (st.step())
                parent = st.int64(0);
        }
        std::int64_t client = insertClient(c.code, c.name, parent);
        if (c.ofDemoUser)
            grantClient(demoUser, client);
        for (const auto& a : demo::kAccounts) {
            if (std::string_view(a.clientCode) != c.code)
                continue;
            // Each account of this client is opened ageDays before today.
            insertAccount(client, a.code, a.name, a.level, today.addDays(-a.ageDays));
        }
    }
    setSetting("server_name", "Демо-сервер Тессан");
    setSetting("real_server", "0");
    setSetting("trading_state", "1");
    setSetting("demo_data", isoNow(QDateTime::currentDateTime()));
    tx.commit();
    // Set only after the commit succeeds.
    demoCreated_ = true;
    qCInfo(lcStore) << "demo data created; demo user" << kDemoUser;
}

}  // namespace server
