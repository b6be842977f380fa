// Queries after login over TCP: the dispatch table, parameter echo, command results,
// metadata, scoping to the user, pushes and the ping of a live link.

#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "server/Metadata.h"

#include <QTest>
#include <cstring>

using namespace servertest;

namespace {

// The parameters are NUL-separated name=value pairs, as the calls below build them. The PARAM
// section is added only when there are some, so an empty string gives a packet with no PARAM
// section.
wire::TDataQuery query(std::int32_t window, std::string_view name, std::string_view params = {})
{
    wire::TDataQuery p = command(window, name);
    if (!params.empty()) {
        p.addSection("PARAM");
        p.addParameters(params);
    }
    return p;
}

// The trading day answer carries today's date in dd.MM.yyyy and echoes the vrs parameter. The
// identity's fourth column must equal the stored server_key setting and hold 16 characters.
TEST(Query, TradingDayAndServerIdentity)
{
    ServerFixture f;
    auto c = f.demo();
    c->send(query(2, protocol::query::kTradingDay, "vrs=2.1.4.217"));
    c->send(query(3, protocol::query::kServerIdentity));
    auto torg = c->waitWindow(2);
    auto kto = c->waitWindow(3);
    ASSERT_TRUE(torg && kto);
    EXPECT_EQ(torg->value("DATA", 0, 1), QDate::currentDate().toString("dd.MM.yyyy").toStdString());
    EXPECT_EQ(torg->value("DATA", 0, 2), "1");
    EXPECT_EQ(torg->findValue("PARAM", "vrs", 1), "2.1.4.217");
    EXPECT_EQ(kto->value("DATA", 0, 1), "Демо-сервер Тессан");
    EXPECT_EQ(kto->value("DATA", 0, 2), "0");
    EXPECT_EQ(kto->value("DATA", 0, 3), f.store->setting("server_key"));
    EXPECT_EQ(kto->value("DATA", 0, 3).size(), 16u);
}

// The handler registered for chto 9001, encoded only, records what it receives. The parameters
// must reach it in the order sent, including an empty value and Cyrillic text. With BackParam
// every parameter is echoed in a two-column PARAM section.
TEST(Query, EncodedExecIfdIsDispatchedByChtoAndEchoesItsParameters)
{
    std::vector<std::pair<std::string, std::string>> seen;
    ServerFixture f({}, [&](server::TQueryDispatcher& d) {
        d.add("ExecIFD", 9001, server::Transport::Encoded, [&](server::TQueryContext& ctx) {
            seen = ctx.request.params;
            ctx.send(server::TAnswer(ctx.request).ok({"", "77"}));
        });
    });
    auto c = f.demo();
    const std::vector<std::pair<std::string, std::string>> params = {
        {"chto", "9001"}, {"param0", "a=b"}, {"param1", ""}, {"param2", "Счёт 1"}, {"ShowResult", "NO"}, {"BackParam", "1"}};
    c->sendEncoded(execIfd(6, params));
    auto answer = c->waitWindow(6);
    ASSERT_TRUE(answer);
    EXPECT_EQ(seen, params);
    EXPECT_EQ(answer->value("DATA", 0, 0), "0");
    EXPECT_EQ(answer->value("DATA", 0, 2), "77");
    EXPECT_EQ(answer->columns("PARAM"), 2);
    for (const auto& [n, v] : params)
        EXPECT_EQ(answer->findValue("PARAM", n, 1), v) << n;

    // Without BackParam only chto comes back.
    c->sendEncoded(execIfd(6, {{"chto", "9001"}, {"param0", "secret"}}));
    answer = c->waitWindow(6);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rows("PARAM"), 1);
    EXPECT_EQ(answer->findValue("PARAM", "chto", 1), "9001");
}

// Each refused query gets its error code and text on the window it asked on. The cases are an
// unknown name, an unknown chto, a command sent plain when it must be encoded, a handler that
// throws and a list sent encoded. The thrown message is not shown; the generic failure text is.
// Window 7 is answered afterwards, so the link survives all of them.
TEST(Query, RefusedQueriesGetAnErrorAnswerOnTheirWindow)
{
    ServerFixture f({}, [](server::TQueryDispatcher& d) {
        d.add("ExecIFD", 9001, server::Transport::Encoded,
              [](server::TQueryContext& ctx) { ctx.send(server::TAnswer(ctx.request).ok()); });
        d.add("SpisokIFD", 9002, server::Transport::Plain,
              [](server::TQueryContext&) { throw std::runtime_error("disk on fire"); });
    });
    auto c = f.demo();
    struct Case {
        std::int32_t window;
        wire::TDataQuery packet;
        bool encoded;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {2, query(2, "NoSuchQuery"), false, server::kQueryUnknown, "Неизвестный запрос: NoSuchQuery"},
        {3, query(3, protocol::query::kList, "chto=4242"), false, server::kQueryUnknown, "Неизвестный запрос: SpisokIFD (chto=4242)"},
        {4, query(4, protocol::query::kCommand, "chto=9001"), false, server::kQueryNotAllowed,
         "Команда должна передаваться в зашифрованном виде"},
        {5, query(5, protocol::query::kList, "chto=9002"), false, server::kQueryFailed,
         "Внутренняя ошибка сервера при выполнении запроса"},
        {6, execIfd(6, {{"chto", "1414"}}, "SpisokIFD"), true, server::kQueryNotAllowed, "Запрос должен передаваться без шифрования"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        if (k.encoded)
            c->sendEncoded(k.packet);
        else
            c->send(k.packet);
        auto answer = c->waitWindow(k.window);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value("DATA", 0, 0), std::to_string(k.code));
        EXPECT_EQ(answer->value("DATA", 0, 1), k.text);
    }
    // The link is still good.
    c->send(query(7, protocol::query::kTradingDay));
    auto answer = c->waitWindow(7);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("DATA", 0, 0), "0");
}

TEST(Query, MetadataComesWholeOrAsItsHeaderAlone)
{
    ServerFixture f;
    auto c = f.demo();
    c->send(query(2, protocol::query::kList, "chto=1414"));
    // The explicit length keeps the embedded NUL separators, which a constructor taking only the
    // pointer would stop at.
    c->send(query(3, protocol::query::kList, std::string("chto=1414\0NoSendMetadata=1\0", 28)));
    auto full = c->waitWindow(2);
    auto cached = c->waitWindow(3);
    ASSERT_TRUE(full && cached);

    EXPECT_EQ(full->findValue("METADATA.HEADER", "METADATA_VERSION", 1), "1");
    EXPECT_EQ(full->findValue("METADATA.HEADER", "FIELD_COUNT", 1), "7");
    EXPECT_EQ(full->findValue("METADATA.HEADER", "METADATA_ID", 1), "SpisokIFD.1414");
    EXPECT_EQ(full->findValue("METADATA.FIELDS", "FIELD_NAME.5", 1), "OPEN_DATE");
    EXPECT_EQ(full->findValue("METADATA.FIELDS", "FIELD_INDEX.5", 1), "5");
    EXPECT_EQ(full->findValue("METADATA.FIELDS", "PACKET_DATA_TYPE.5", 1), "1");
    EXPECT_EQ(full->findValue("METADATA.FIELDS", "FIELD_DATA_TYPE.5", 1), "11");

    // With NoSendMetadata the header still names the metadata id but carries no FIELDS rows. The
    // DATA rows stay the same.
    EXPECT_EQ(cached->findValue("METADATA.HEADER", "METADATA_ID", 1), "SpisokIFD.1414");
    EXPECT_EQ(cached->rows("METADATA.FIELDS"), 0);
    EXPECT_EQ(cached->rows("DATA"), full->rows("DATA"));

    // The binary date cell reads back as the account's opening day.
    auto accounts = f.store->accountsOf(*f.store->userId("demo"));
    ASSERT_EQ(full->rows("DATA"), static_cast<int>(accounts.size()));
    // The cell, once unescaped, is the 8 bytes of a double counting days from 30.12.1899. For
    // example, 2.0 reads as 01.01.1900.
    std::string cell = server::unescapeCell(full->value("DATA", 0, 5));
    ASSERT_EQ(cell.size(), 8u);
    double days;
    std::memcpy(&days, cell.data(), 8);
    EXPECT_EQ(QDate(1899, 12, 30).addDays(static_cast<qint64>(days)), accounts[0].opened);
}

// The demo user sees 5 accounts and 3 clients, and the new user sees 1 of each, with no id shared.
// Asking the accounts list for the other user's client id as param0 must return no rows.
TEST(Query, AnswersAreScopedToTheUser)
{
    ServerFixture f;
    f.store->addUser("other", "other-pass");
    auto demo = f.demo();
    auto other = f.client();
    ASSERT_EQ(other->greetAndLogin("other", "other-pass")->findValue("CMD", "Cmd", 1), "SYS_Login");

    auto list = [](TestClient& c, std::int32_t window, std::string_view params) {
        c.send(query(window, protocol::query::kList, params));
        auto a = c.waitWindow(window);
        return a ? dataColumn(*a, 0) : std::vector<std::string>{"no answer"};
    };
    const auto demoAccounts = list(*demo, 2, "chto=1414");
    const auto otherAccounts = list(*other, 2, "chto=1414");
    const auto demoClients = list(*demo, 3, "chto=1413");
    const auto otherClients = list(*other, 3, "chto=1413");
    EXPECT_EQ(demoAccounts.size(), 5u);
    EXPECT_EQ(demoClients.size(), 3u);
    ASSERT_EQ(otherAccounts.size(), 1u);
    ASSERT_EQ(otherClients.size(), 1u);
    for (const auto& id : demoAccounts)
        EXPECT_NE(id, otherAccounts[0]);
    for (const auto& id : demoClients)
        EXPECT_NE(id, otherClients[0]);
    // Asking for the other user's client by its id gives nothing.
    EXPECT_TRUE(list(*demo, 4, std::string("chto=1414") + '\0' + "param0=" + otherClients[0]).empty());
}

// Each text that is not an integer is refused as param0 with kQueryBadParameter. The demo user's
// account count afterwards must be the same as before.
TEST(Query, ParametersNeverChangeTheSql)
{
    ServerFixture f;
    auto c = f.demo();
    const int before = static_cast<int>(f.store->accountsOf(*f.store->userId("demo")).size());
    for (std::string bad : {"1 OR 1=1", "0; DROP TABLE accounts", "1) OR (1=1", "' OR ''='"}) {
        SCOPED_TRACE(bad);
        c->send(query(2, protocol::query::kList, std::string("chto=1414") + '\0' + "param0=" + bad));
        auto a = c->waitWindow(2);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->value("DATA", 0, 0), std::to_string(server::kQueryBadParameter));
        EXPECT_EQ(a->value("DATA", 0, 1), "Неверное значение параметра param0: ожидается целое число");
    }
    EXPECT_EQ(static_cast<int>(f.store->accountsOf(*f.store->userId("demo")).size()), before);
}

// push returns how many windows received the batch. After the subscription on window 8 it reaches
// 1 window, and a push for another user id reaches none. The broadcast on window 0 reaches the one
// client. Once SYS_WinFree releases window 8, the same push reaches none.
TEST(Query, PushesReachSubscribedWindowsUntilTheyAreFreed)
{
    ServerFixture f;
    auto c = f.demo();
    // The batch ignores its window argument and builds an IZM_TYPE 5 change with one DATA row.
    auto batch = [](std::int32_t) {
        wire::TDataQuery p;
        p.addSection("PARAM");
        p.addRow(pairRow("IZM_TYPE", "5"));
        p.addSection("DATA");
        p.addRow(pairRow("1", ""));
        return p;
    };
    c->send(query(8, protocol::query::kSubscribeChanges));
    c->send(query(9, protocol::query::kTradingDay));  // answered after IzmIFD was handled
    ASSERT_TRUE(c->waitWindow(9));
    EXPECT_EQ(c->pending(8), 0);  // the subscription has no answer of its own

    EXPECT_EQ(f.srv->push(server::kChangesTopic, batch), 1);
    auto pushed = c->waitWindow(8);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->findValue("PARAM", "IZM_TYPE", 1), "5");
    EXPECT_EQ(f.srv->push(server::kChangesTopic, batch, *f.store->userId("demo") + 1), 0);  // another user's

    wire::TDataQuery common = command(0, protocol::query::kTradingDay);
    EXPECT_EQ(f.srv->broadcast(common), 1);
    EXPECT_TRUE(c->waitWindow(0));

    wire::TDataQuery freed = command(8, "SYS_WinFree");
    freed.addRow(pairRow("Win", "8"));
    c->send(freed);
    c->send(query(9, protocol::query::kTradingDay));
    ASSERT_TRUE(c->waitWindow(9));
    EXPECT_EQ(f.srv->push(server::kChangesTopic, batch), 0);
}

// A wrong old password gets the refusal text. The right one gets code 0 with no PARAM rows,
// although BackParam is set, so neither password comes back. Afterwards only the new password
// authenticates.
TEST(Query, PasswordChangeNeedsTheOldPasswordAndNeverEchoesIt)
{
    ServerFixture f;
    auto c = f.demo();
    auto change = [&](const std::string& oldPass, const std::string& newPass) {
        wire::TDataQuery p = command(5, protocol::query::kChangePassword);
        p.addSection("PARAM");
        p.addRow(pairRow("param0", oldPass) + pairRow("param1", newPass) + pairRow("BackParam", "1"));
        c->sendEncoded(p);
        return c->waitWindow(5);
    };
    auto refused = change("wrong", "new-password");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("DATA", 0, 1), "Неверно указан текущий пароль");
    auto done = change("demo-pass", "new-password");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->value("DATA", 0, 0), "0");
    EXPECT_EQ(done->rows("PARAM"), 0);
    EXPECT_TRUE(f.store->authenticate("demo", "new-password"));
    EXPECT_FALSE(f.store->authenticate("demo", "demo-pass"));
}

// With pings every 40 ms and a 200 ms time-out, the client that never replies must be closed after
// at least one ping. The talker must see 8 pings, 320 ms of replies, and stay connected as the
// only logged-in link.
TEST(Query, LiveLinkAnswersPingsAndASilentOneIsDropped)
{
    server::TServerOptions o;
    o.pingIntervalMs = 40;
    o.pingTimeoutMs = 200;
    ServerFixture f(o);
    auto talker = f.demo();
    auto silent = f.demo();
    silent->autoPingReply = false;
    // Driven until the silent one is gone; by then the talker has answered pings for
    // longer than the time-out.
    ASSERT_TRUE(silent->waitClosed(5000));
    EXPECT_GE(silent->pingsSeen, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return talker->pingsSeen >= 8; }, 5000));
    EXPECT_TRUE(talker->connected());
    EXPECT_EQ(f.srv->loggedInCount(), 1);
}

}  // namespace
