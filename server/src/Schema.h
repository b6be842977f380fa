#pragma once
// Migration steps of the store's schema, oldest first. Step n brings the schema from
// version n-1 to n; a later feature appends a step and raises TServerStore::kSchemaVersion.

namespace server::schema {

inline constexpr const char* kMigrations[] = {
    // ---- version 1: users and their rights, clients, accounts, trading systems, boards,
    // securities of every kind, settings.
    R"SQL(
CREATE TABLE settings (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE users (
    id          INTEGER PRIMARY KEY,
    name        TEXT NOT NULL UNIQUE COLLATE NOCASE,
    pass_hash   TEXT NOT NULL,
    created     TEXT NOT NULL,
    last_login  TEXT,
    login_count INTEGER NOT NULL DEFAULT 0,
    blocked     INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE clients (
    id        INTEGER PRIMARY KEY,
    code      TEXT NOT NULL UNIQUE,
    name      TEXT NOT NULL,
    parent_id INTEGER REFERENCES clients(id)
);
CREATE TABLE user_clients (
    user_id   INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    client_id INTEGER NOT NULL REFERENCES clients(id) ON DELETE CASCADE,
    PRIMARY KEY (user_id, client_id)
);
CREATE TABLE accounts (
    id        INTEGER PRIMARY KEY,
    client_id INTEGER NOT NULL REFERENCES clients(id),
    code      TEXT NOT NULL UNIQUE,
    name      TEXT NOT NULL,
    level     INTEGER NOT NULL,
    opened    TEXT NOT NULL,
    currency  TEXT NOT NULL DEFAULT 'RUB'
);
CREATE INDEX accounts_client ON accounts(client_id);
CREATE TABLE trading_systems (
    id       INTEGER PRIMARY KEY,
    name     TEXT NOT NULL,
    template TEXT NOT NULL
);
CREATE TABLE boards (
    id    INTEGER PRIMARY KEY,
    code  TEXT NOT NULL UNIQUE,
    name  TEXT NOT NULL,
    ts_id INTEGER NOT NULL REFERENCES trading_systems(id)
);
CREATE TABLE options_levels (
    id   INTEGER PRIMARY KEY,
    name TEXT NOT NULL
);
-- kind: 1 share, 2 bond, 5 future, 6 option, 8 index
CREATE TABLE securities (
    id               INTEGER PRIMARY KEY,
    code             TEXT NOT NULL,
    name             TEXT NOT NULL,
    board_id         INTEGER NOT NULL REFERENCES boards(id),
    kind             INTEGER NOT NULL,
    lot              INTEGER NOT NULL DEFAULT 1,
    nominal          REAL NOT NULL DEFAULT 0,
    decimals         INTEGER NOT NULL DEFAULT 2,
    price_step       REAL NOT NULL,
    last_price       REAL NOT NULL,
    reg_code         TEXT NOT NULL DEFAULT '',
    currency         TEXT NOT NULL DEFAULT 'RUB',
    buy_margin       REAL NOT NULL DEFAULT 0,
    sell_margin      REAL NOT NULL DEFAULT 0,
    delisted         INTEGER NOT NULL DEFAULT 0,
    -- bonds
    coupon_rate      REAL,
    coupon_period    INTEGER,
    next_coupon      TEXT,
    maturity         TEXT,
    -- futures and options
    underlying_id    INTEGER REFERENCES securities(id),
    expiry           TEXT,
    strike           REAL,
    option_type      TEXT CHECK (option_type IN ('C', 'P')),
    options_level_id INTEGER REFERENCES options_levels(id),
    UNIQUE (board_id, code)
);
)SQL",
};

}  // namespace server::schema
