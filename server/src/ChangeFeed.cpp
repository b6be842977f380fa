/*
 * Turns each store change into a packet for the users who can see the changed account. The
 * constructor hooks publish into the store as its change listener, and the destructor removes it.
 * publish finds the users through user_clients and asks the server to push to each of them on the
 * changes topic. The server calls batchFor once per subscribed window to build a batch with the
 * change's type and one row, or an empty batch when the object is gone.
 */
#include "server/ChangeFeed.h"

#include <QByteArray>

#include "server/Dispatch.h"
#include "server/Handlers.h"
#include "server/TradingServer.h"

namespace server {

namespace {

std::string num(double v) { return QByteArray::number(v, 'g', 15).toStdString(); }
std::string num(std::int64_t v) { return std::to_string(v); }

// A kind that matches none of the cases gives type 0.
int batchType(TStoreChange::Kind kind)
{
    switch (kind) {
    case TStoreChange::Order: return kBatchOrder;
    case TStoreChange::Position: return kBatchPosition;
    case TStoreChange::Deal: return kBatchDeal;
    case TStoreChange::AllDeals: return kBatchAllDeals;
    }
    return 0;
}

}  // namespace

TChangeFeed::TChangeFeed(TTradingServer& server, TServerStore& store) : server_(server), store_(store)
{
    store_.setChangeListener([this](const TStoreChange& c) { publish(c); });
}

TChangeFeed::~TChangeFeed() { store_.setChangeListener(nullptr); }

std::optional<wire::TDataQuery> TChangeFeed::batchFor(const TStoreChange& change, std::int32_t window)
{
    TQueryRequest r;
    r.window = window;
    r.name = kChangesTopic;
    r.params = {{protocol::change::kKindParam, std::to_string(batchType(change.kind))}};
    TAnswer a(r);
    switch (change.kind) {
    case TStoreChange::Order: {
        auto st = store_.db().prepare(
            "SELECT status, order_no, account_id, side, quantity, remaining, price, placed, security_id "
            "FROM orders WHERE order_no = ?1 AND account_id = ?2");
        // The order is looked up by number and account together, and a miss tells the caller that
        // the order is gone.
        st.bind(1, change.key).bind(2, change.accountId);
        if (!st.step())
            return std::nullopt;
        // A status carried in the change overrides the stored one, so the batch shows the status
        // the change reports instead of what is read from the row.
        std::vector<std::string> row{num(change.status ? std::int64_t(*change.status) : st.int64(0)), st.text(1), num(st.int64(2)), st.text(3),
                                     num(st.int64(4)), num(st.int64(5)), num(st.real(6)), st.text(7)};
        // Pads the row with empty columns, or cuts it, so the security id that follows lands
        // exactly at column kOrderColumnSecurity.
        row.resize(protocol::change::kOrderColumnSecurity);
        row.push_back(num(st.int64(8)));
        a.row(row);
        break;
    }
    case TStoreChange::Position:
        // Position and deal batches carry only keys, with the account id added for positions.
        a.row({change.key, num(change.accountId)});
        break;
    case TStoreChange::Deal:
    case TStoreChange::AllDeals:
        a.row({change.key});
        break;
    }
    return *a.build();
}

int TChangeFeed::publish(const TStoreChange& change)
{
    // Every user who may see the account: through the clients granted to them.
    std::vector<std::int64_t> users;
    // DISTINCT keeps a user who is linked to the account's client more than once from getting the
    // same packet twice.
    auto st = store_.db().prepare(
        "SELECT DISTINCT uc.user_id FROM accounts ac JOIN user_clients uc ON uc.client_id = ac.client_id "
        "WHERE ac.id = ?1");
    st.bind(1, change.accountId);
    while (st.step())
        users.push_back(st.int64(0));

    // Adds up the counts the server returns for each user's push, and publish returns that total.
    int sent = 0;
    for (std::int64_t user : users) {
        sent += server_.push(
            kChangesTopic,
            [&](std::int32_t window) {
                if (auto b = batchFor(change, window))
                    return *b;
                // The object is gone: an empty batch of the same type changes nothing.
                TQueryRequest r;
                r.window = window;
                r.name = kChangesTopic;
                r.params = {{protocol::change::kKindParam, std::to_string(batchType(change.kind))}};
                return *TAnswer(r).build();
            },
            user);
    }
    return sent;
}

}  // namespace server
