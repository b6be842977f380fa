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
    // ---- version 2: active orders, negotiated-deal counterparties, investment declarations
    // with their accounts, rules and rule securities.
    R"SQL(
CREATE TABLE orders (
    id          INTEGER PRIMARY KEY,
    order_no    TEXT NOT NULL UNIQUE,
    account_id  INTEGER NOT NULL REFERENCES accounts(id),
    security_id INTEGER NOT NULL REFERENCES securities(id),
    side        TEXT NOT NULL CHECK (side IN ('B', 'S')),
    price       REAL NOT NULL,
    quantity    INTEGER NOT NULL,
    remaining   INTEGER NOT NULL,
    -- 0 entered, 1 accepted, 10 partly filled, 11 filled, 20 and up finished
    status      INTEGER NOT NULL,
    placed      TEXT NOT NULL
);
CREATE INDEX orders_account ON orders(account_id);
CREATE TABLE rps_contragents (
    id   INTEGER PRIMARY KEY,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL
);
CREATE TABLE ir_groups (
    id      INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name    TEXT NOT NULL
);
CREATE TABLE ir_accounts (
    account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    group_id   INTEGER NOT NULL REFERENCES ir_groups(id) ON DELETE CASCADE
);
-- units: 0 per cent of the portfolio, 1 roubles, 2 pieces
CREATE TABLE ir_rules (
    id        INTEGER PRIMARY KEY,
    group_id  INTEGER NOT NULL REFERENCES ir_groups(id) ON DELETE CASCADE,
    min_value REAL NOT NULL,
    min_unit  INTEGER NOT NULL,
    max_value REAL NOT NULL,
    max_unit  INTEGER NOT NULL
);
CREATE TABLE ir_securities (
    id          INTEGER PRIMARY KEY,
    rule_id     INTEGER NOT NULL REFERENCES ir_rules(id) ON DELETE CASCADE,
    security_id INTEGER NOT NULL REFERENCES securities(id),
    UNIQUE (rule_id, security_id)
);
)SQL",
    // ---- version 3: the market. Orders get their type (0 limit, 4 market) and group number;
    // accounts their money; deals and positions (in pieces) of the accounts.
    R"SQL(
ALTER TABLE orders ADD COLUMN type INTEGER NOT NULL DEFAULT 0;
ALTER TABLE orders ADD COLUMN group_no INTEGER NOT NULL DEFAULT 0;
ALTER TABLE orders ADD COLUMN average_price REAL NOT NULL DEFAULT 0;
CREATE INDEX orders_status ON orders(status);
ALTER TABLE accounts ADD COLUMN money REAL NOT NULL DEFAULT 1000000;
CREATE TABLE deals (
    id          INTEGER PRIMARY KEY,
    deal_no     TEXT NOT NULL UNIQUE,
    order_no    TEXT NOT NULL,
    account_id  INTEGER NOT NULL REFERENCES accounts(id),
    security_id INTEGER NOT NULL REFERENCES securities(id),
    side        TEXT NOT NULL CHECK (side IN ('B', 'S')),
    price       REAL NOT NULL,
    quantity    INTEGER NOT NULL,
    traded      TEXT NOT NULL
);
CREATE INDEX deals_account ON deals(account_id);
CREATE TABLE positions (
    account_id  INTEGER NOT NULL REFERENCES accounts(id),
    security_id INTEGER NOT NULL REFERENCES securities(id),
    quantity    INTEGER NOT NULL,
    PRIMARY KEY (account_id, security_id)
);
)SQL",
    // ---- version 4: the order archive is read by the day an order was placed; conditional
    // orders with their condition, life period and status (31 waiting, 32 fired, 33 cancelled,
    // 34 expired), and the exchange order a fired one became.
    R"SQL(
CREATE INDEX orders_placed ON orders(placed);
CREATE TABLE conditional_orders (
    id              INTEGER PRIMARY KEY,
    account_id      INTEGER NOT NULL REFERENCES accounts(id),
    security_id     INTEGER NOT NULL REFERENCES securities(id),
    side            TEXT NOT NULL CHECK (side IN ('B', 'S')),
    kind            INTEGER NOT NULL,
    condition_price REAL NOT NULL,
    price           REAL NOT NULL,
    quantity        INTEGER NOT NULL,
    life_start      TEXT NOT NULL,
    life_stop       TEXT NOT NULL,
    status          INTEGER NOT NULL,
    created         TEXT NOT NULL,
    order_no        TEXT
);
CREATE INDEX conditional_orders_account ON conditional_orders(account_id);
)SQL",
    // ---- version 5: the books. Positions keep their average price and the balance the
    // trading day began with, accounts their money at the day's start; deals their fees,
    // accrued interest and result; closing balances of past days; postings of money (security
    // Id below 0) and securities.
    R"SQL(
ALTER TABLE positions ADD COLUMN incoming INTEGER NOT NULL DEFAULT 0;
ALTER TABLE positions ADD COLUMN average_price REAL NOT NULL DEFAULT 0;
ALTER TABLE accounts ADD COLUMN money_incoming REAL NOT NULL DEFAULT 0;
ALTER TABLE deals ADD COLUMN exchange_fee REAL NOT NULL DEFAULT 0;
ALTER TABLE deals ADD COLUMN depository_fee REAL NOT NULL DEFAULT 0;
ALTER TABLE deals ADD COLUMN broker_fee REAL NOT NULL DEFAULT 0;
ALTER TABLE deals ADD COLUMN accrued REAL NOT NULL DEFAULT 0;
ALTER TABLE deals ADD COLUMN income REAL NOT NULL DEFAULT 0;
CREATE INDEX deals_traded ON deals(traded);
CREATE TABLE position_days (
    day           TEXT NOT NULL,
    account_id    INTEGER NOT NULL REFERENCES accounts(id),
    security_id   INTEGER NOT NULL,
    incoming      REAL NOT NULL,
    closing       REAL NOT NULL,
    average_price REAL NOT NULL,
    PRIMARY KEY (day, account_id, security_id)
);
CREATE TABLE postings (
    id          INTEGER PRIMARY KEY,
    day         TEXT NOT NULL,
    time        TEXT NOT NULL,
    account_id  INTEGER NOT NULL REFERENCES accounts(id),
    security_id INTEGER NOT NULL,
    volume      REAL NOT NULL,
    price       REAL NOT NULL DEFAULT 0,
    basis       TEXT NOT NULL
);
CREATE INDEX postings_day ON postings(day);
)SQL",
};

}  // namespace server::schema
