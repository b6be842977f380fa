#include "server/Handlers.h"

#include <QLoggingCategory>

#include "server/ArchiveHandlers.h"
#include "server/ChartHandlers.h"
#include "protocol/Metadata.h"
#include "protocol/Status.h"
#include "server/Dispatch.h"
#include "server/Market.h"
#include "server/Portfolio.h"
#include "server/ReferenceHandlers.h"
#include "server/TestData.h"

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcHandlers, "tessan.server.handlers")

// Trading day: DATA row 0 holds the result, the trade date and the state (1 open, 0 closed).
// The window that asked hears again whenever the state changes (TTradingDayWatch).
void tradingDay(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    a.row({protocol::verdict::kOk, tradingDate(ctx.now), tradingState(ctx.store, ctx.now)});
    ctx.send(a);
    ctx.host.subscribe(ctx.request.window, kTradingDayTopic);
}

// Server identity: name, whether it is a real (1) or a test (0) server, and the key that
// changes whenever the reference data may have changed (a new database).
void serverIdentity(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    a.row({protocol::verdict::kOk, ctx.store.setting("server_name", "Демо-сервер Тессан"), ctx.store.setting("real_server", "0"),
           ctx.store.setting("server_key")});
    ctx.send(a);
}

void connectedModule(TQueryContext& ctx)
{
    qCInfo(lcHandlers).noquote() << "user" << QString::fromStdString(ctx.user.name) << "runs module"
                                 << QString::fromStdString(ctx.request.value(protocol::param::kModuleId)) << "version"
                                 << QString::fromStdString(ctx.request.value(protocol::param::kModuleVersion));
    ctx.send(TAnswer(ctx.request).ok());
}

// Change batches are pushed to the window that subscribed; the subscription itself has no answer.
void subscribeChanges(TQueryContext& ctx)
{
    ctx.host.subscribe(ctx.request.window, kChangesTopic);
}

void changePassword(TQueryContext& ctx)
{
    TQueryRequest quiet = ctx.request;  // the passwords are never sent back
    quiet.params.clear();
    const std::string oldPass = ctx.request.value(protocol::param::Nth(0));
    const std::string newPass = ctx.request.value(protocol::param::Nth(1));
    TAnswer a(quiet);
    if (!ctx.store.authenticate(ctx.user.name, oldPass)) {
        ctx.send(a.fail(kQueryNotAllowed, "Неверно указан текущий пароль"));
        return;
    }
    if (newPass.size() < 6) {
        ctx.send(a.fail(kQueryBadParameter, "Минимальная длина пароля 6 символов"));
        return;
    }
    ctx.store.setPassword(ctx.user.name, newPass);
    qCInfo(lcHandlers).noquote() << "user" << QString::fromStdString(ctx.user.name) << "changed the password";
    ctx.send(a.ok());
}

// Clients the user manages: id, name, parent client id (0 for a top-level client).
void clientList(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    for (const TClientRow& c : ctx.store.clientsOf(ctx.user.id))
        a.row({std::to_string(c.id), c.name, std::to_string(c.parentId)});
    ctx.send(a);
}

const TMetadataBuilder& accountMetadata()
{
    static const TMetadataBuilder md = [] {
        TMetadataBuilder b("1", protocol::metadata::IdOf(protocol::query::kList, protocol::list::kAccounts));
        namespace field = protocol::metadata::field;
        b.field({field::kAccountId, 0, PacketDataType::Text, FieldInteger, 0, 0, ""});
        b.field({field::kAccountName, 1, PacketDataType::Text, FieldText, 1, 0, ""});
        b.field({field::kClientId, 2, PacketDataType::Text, FieldInteger, 0, 0, ""});
        b.field({field::kAccountLevel, 3, PacketDataType::Text, FieldInteger, 0, 0, ""});
        b.field({field::kAccountCode, 4, PacketDataType::Text, FieldText, 1, 0, ""});
        b.field({field::kOpenDate, 5, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy"});
        b.field({field::kCurrency, 6, PacketDataType::Text, FieldText, 1, 0, ""});
        return b;
    }();
    return md;
}

// Accounts of the user's clients: id, name, client id, level (30 and up may trade), code,
// opening date, currency. param0, when given, keeps one client's accounts.
void accountList(TQueryContext& ctx)
{
    std::optional<std::int64_t> client = ctx.request.integer(protocol::param::Nth(0));
    TAnswer a(ctx.request);
    a.metadata(accountMetadata());
    for (const TAccountRow& r : ctx.store.accountsOf(ctx.user.id, client))
        a.row({std::to_string(r.id), escapeCell(r.name), std::to_string(r.clientId), std::to_string(r.level),
               escapeCell(r.code), binaryDateTime(QDateTime(r.opened, QTime(0, 0))), escapeCell(r.currency)});
    ctx.send(a);
}

}  // namespace

void registerCoreHandlers(TQueryDispatcher& d)
{
    using namespace protocol;
    d.add(query::kTradingDay, Transport::Plain, tradingDay);
    d.add(query::kServerIdentity, Transport::Plain, serverIdentity);
    d.add(query::kConnectedModule, Transport::Plain, connectedModule);
    d.add(query::kSubscribeChanges, Transport::Plain, subscribeChanges);
    d.add(query::kChangePassword, Transport::Encoded, changePassword);
    d.add(query::kList, list::kClients, Transport::Plain, clientList);
    d.add(query::kList, list::kAccounts, Transport::Plain, accountList);
    registerReferenceHandlers(d);
}

void registerAllHandlers(TQueryDispatcher& d, TMarket& market)
{
    registerCoreHandlers(d);
    registerTestDataHandlers(d);
    registerMarketHandlers(d, market);
    registerChartHandlers(d, market);
    registerArchiveHandlers(d);
    registerCouponHandlers(d);
    registerPortfolioHandlers(d, market);
}

}  // namespace server
