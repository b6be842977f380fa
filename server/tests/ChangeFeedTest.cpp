// Changes pushed to the terminals: an order cancelled with ExecIFD 1020 is answered "0" and
// then pushed as an order batch to every window of the owner that subscribed with IzmIFD,
// and to nobody else; refused cancels change nothing and push nothing.

#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "server/ChangeFeed.h"

using namespace servertest;

namespace {

wire::TDataQuery subscribe(std::int32_t window) { return command(window, protocol::query::kSubscribeChanges); }

wire::TDataQuery cancel(std::int32_t window, const std::string& orderNo)
{
    wire::TDataQuery p = command(window, protocol::query::kCommand);
    p.addSection("PARAM");
    p.addRow(pairRow(protocol::param::kChto, protocol::Code(protocol::command::kCancelOrder)) + pairRow("param0", orderNo));
    return p;
}

// Waits until a query on the window is answered, so that everything sent before it was handled.
void settle(TestClient& c, std::int32_t window)
{
    c.send(command(window, protocol::query::kTradingDay));
    ASSERT_TRUE(c.waitWindow(window));
}

int orderStatus(server::TServerStore& store, const std::string& orderNo)
{
    auto st = store.db().prepare("SELECT status FROM orders WHERE order_no = ?1");
    st.bind(1, orderNo);
    return st.step() ? st.int32(0) : -100;
}

TEST(ChangeFeed, CancelledOrderIsPushedToTheOwnersSubscribedWindows)
{
    ServerFixture f;
    server::TChangeFeed feed(*f.srv, *f.store);
    f.store->addUser("other", "other-pass");
    auto demo = f.demo();
    auto demo2 = f.demo();  // a second terminal of the same user
    auto other = f.client();
    ASSERT_EQ(other->greetAndLogin("other", "other-pass")->findValue("CMD", "Cmd", 1), "SYS_Login");
    demo->send(subscribe(8));
    demo2->send(subscribe(4));
    other->send(subscribe(8));
    settle(*demo, 9);
    settle(*demo2, 9);
    settle(*other, 9);

    demo->sendEncoded(cancel(5, "7301002"));
    auto answer = demo->waitWindow(5);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value("DATA", 0, 0), "0");
    EXPECT_EQ(orderStatus(*f.store, "7301002"), 20);

    for (auto [client, window] : {std::pair{demo.get(), 8}, std::pair{demo2.get(), 4}}) {
        auto batch = client->waitWindow(window);
        ASSERT_TRUE(batch);
        EXPECT_EQ(batch->findValue("CMD", "Cmd", 1), "IzmIFD");
        EXPECT_EQ(batch->findValue("PARAM", "IZM_TYPE", 1), "1");
        ASSERT_EQ(batch->rows("DATA"), 1);
        EXPECT_EQ(batch->columns("DATA"), 18);
        EXPECT_EQ(batch->value("DATA", 0, 0), "20");
        EXPECT_EQ(batch->value("DATA", 0, 1), "7301002");
        EXPECT_EQ(batch->value("DATA", 0, 6), "2.41");
        EXPECT_NE(batch->value("DATA", 0, 17), "");
    }
    settle(*other, 9);
    EXPECT_EQ(other->pending(8), 0);
}

// Refusals of orders the user may not touch push nothing; a cancel of the user's own order
// that has finished already is refused by the exchange, which the terminal hears as status 23
// while the order keeps its status.
TEST(ChangeFeed, RefusedCancelsChangeNothingAndPushOnlyTheExchangesRefusal)
{
    ServerFixture f;
    server::TChangeFeed feed(*f.srv, *f.store);
    auto demo = f.demo();
    demo->send(subscribe(8));
    settle(*demo, 9);

    struct Case {
        const char* orderNo;
        int code;
        int statusAfter;
        const char* pushed;  // the status pushed, or nothing
    } cases[] = {
        {"7301006", server::kQueryNotAllowed, 1, nullptr},  // another user's client
        {"7301005", server::kQueryFailed, 11, "23"},        // already filled
        {"9999999", server::kQueryNotAllowed, -100, nullptr},
        {"", server::kQueryBadParameter, -100, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orderNo);
        demo->sendEncoded(cancel(5, c.orderNo));
        auto answer = demo->waitWindow(5);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->value("DATA", 0, 0), std::to_string(c.code));
        EXPECT_FALSE(std::string(answer->value("DATA", 0, 1)).empty());
        EXPECT_EQ(orderStatus(*f.store, c.orderNo), c.statusAfter);
        settle(*demo, 9);
        if (c.pushed) {
            auto batch = demo->waitWindow(8);
            ASSERT_TRUE(batch);
            EXPECT_EQ(batch->value("DATA", 0, 0), c.pushed);
            EXPECT_EQ(batch->value("DATA", 0, 1), c.orderNo);
        }
        EXPECT_EQ(demo->pending(8), 0);
    }
    // Sent as plain text, the command is refused before it runs.
    demo->send(cancel(6, "7301001"));
    ASSERT_TRUE(demo->waitWindow(6));
    EXPECT_EQ(orderStatus(*f.store, "7301001"), 1);

    settle(*demo, 9);
    EXPECT_EQ(demo->pending(8), 0);
}

TEST(ChangeFeed, PositionAndDealChangesGoOutWithTheirTypes)
{
    ServerFixture f;
    server::TChangeFeed feed(*f.srv, *f.store);
    auto demo = f.demo();
    demo->send(subscribe(8));
    settle(*demo, 9);
    const std::int64_t account = f.store->accountsOf(*f.store->userId("demo")).front().id;

    struct Case {
        server::TStoreChange::Kind kind;
        const char* type;
    } cases[] = {{server::TStoreChange::Position, "3"}, {server::TStoreChange::Deal, "4"},
                 {server::TStoreChange::AllDeals, "5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        f.store->announce({c.kind, account, "15"});
        auto batch = demo->waitWindow(8);
        ASSERT_TRUE(batch);
        EXPECT_EQ(batch->findValue("PARAM", "IZM_TYPE", 1), c.type);
        ASSERT_EQ(batch->rows("DATA"), 1);
        EXPECT_EQ(batch->value("DATA", 0, 0), "15");
    }
}

}  // namespace
