#pragma once
// The demo data made on the first start: an invented exchange with its trading systems,
// boards and a universe of shares, bonds, an index, futures and options, and the clients and
// accounts of the demo user (plus one client that the demo user must never see).

#include <QDate>

namespace server {
class SqliteDb;
class TServerStore;
}

namespace server::demo {

struct Client {
    const char* code;
    const char* name;
    const char* parentCode;  // nullptr for a top-level client
    bool ofDemoUser;
};

inline constexpr Client kClients[] = {
    {"C0001", "Соколов Андрей Викторович", nullptr, true},
    {"C0002", "ООО «Вереск Капитал»", nullptr, true},
    {"C0003", "Вереск Капитал — ДУ «Сбалансированный»", "C0002", true},
    {"C0004", "Мельникова Ирина Олеговна", nullptr, false},
};

struct Account {
    const char* clientCode;
    const char* code;
    const char* name;
    int level;
    int ageDays;
};

inline constexpr Account kAccounts[] = {
    {"C0001", "SAV-0001", "Соколов А. В. — брокерский счёт", 30, 800},
    {"C0001", "SAV-0002", "Соколов А. В. — ИИС", 30, 200},
    {"C0002", "VRK-0001", "Вереск Капитал — основной", 40, 1500},
    {"C0003", "VRK-0101", "ДУ «Сбалансированный»", 30, 400},
    {"C0003", "VRK-0102", "ДУ «Сбалансированный» — просмотр", 10, 90},
    {"C0004", "MIO-0001", "Мельникова И. О. — брокерский счёт", 30, 300},
};

// Trading systems, boards, options levels and securities, with dates around `today`.
void fillMarket(SqliteDb& db, const QDate& today);

// Active orders, counterparties and an investment declaration of the demo user (schema
// version 2); marks the store with the setting demo_reference.
void fillReferenceData(TServerStore& store);
// Positions of the demo user's accounts (schema version 3); marks the store with the setting
// demo_portfolio.
void fillPortfolio(TServerStore& store);
// Orders of the demo user's accounts on the trading days before `today`, with the deals of
// those filled, and conditional orders (schema version 4); marks the store with the setting
// demo_history.
void fillHistory(TServerStore& store, const QDate& today);
// 20,000 further securities and 5,000 further accounts of the demo user; marks the store
// with the setting large_universe.
void fillLargeUniverse(TServerStore& store);

}  // namespace server::demo
