// Chat between two users over real links: counterparts, delivery to every logged-in link of
// the recipient and never back to the sender, a message kept for a user who is away, the
// connected users, and a sender or recipient that the client names refused or ignored.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ServerFixture.h"
#include "server/ChatHandlers.h"

using namespace servertest;

namespace {

struct Chat : ::testing::Test {
    void SetUp() override
    {
        fx = std::make_unique<ServerFixture>();
        room = std::make_unique<server::TChatRoom>(*fx->store);
        server::registerChatHandlers(fx->dispatcher, *room);
        room->attach(fx->srv.get());
        annaId = fx->store->addUser("anna", "anna-pass");
        demoId = *fx->store->userId("demo");
    }

    std::unique_ptr<TestClient> login(const std::string& name, const std::string& password)
    {
        auto c = fx->client();
        auto a = c->greetAndLogin(name, password);
        if (!a || a->findValue("CMD", "Cmd", 1) != "SYS_Login")
            throw std::runtime_error("login failed");
        return c;
    }

    static wire::TDataQuery query(std::int32_t window, const std::string& name, const Params& params)
    {
        wire::TDataQuery q = command(window, name);
        q.addSection("PARAM");
        for (const auto& [n, v] : params)
            q.addRow(pairRow(n, v));
        return q;
    }

    std::unique_ptr<wire::TDataQuery> ask(TestClient& c, std::int32_t window, const std::string& name,
                                          const Params& params = {})
    {
        c.send(query(window, name, params));
        return c.waitWindow(window);
    }

    std::unique_ptr<ServerFixture> fx;
    std::unique_ptr<server::TChatRoom> room;
    std::int64_t annaId = 0, demoId = 0;
};

TEST_F(Chat, MessagesReachEveryLinkOfTheRecipientAndWaitForThoseAway)
{
    auto demo = login("demo", "demo-pass");
    auto list = ask(*demo, 2, "CHAT_GET_CONTRAGENTS");
    ASSERT_TRUE(list);
    EXPECT_EQ(dataRow(*list, 0), (std::vector<std::string>{std::to_string(demoId), "demo"}));
    ASSERT_EQ(list->rows("DATA"), 2);
    EXPECT_EQ(dataRow(*list, 1), (std::vector<std::string>{std::to_string(annaId), "anna"}));

    // Anna is away: the message waits for her, and the sender gets its number.
    ASSERT_EQ(ask(*demo, 3, "CHAT_INIT", {{"cli", std::to_string(demoId)}})->rows("DATA"), 0);
    auto put = ask(*demo, 4, "CHAT_PUT_MESSAGE",
                   {{"cli", std::to_string(demoId)}, {"to", std::to_string(annaId)}, {"msg", "Привет, <b>Анна</b>"},
                    {"first", "0"}});
    const std::string first = dataRow(*put, 0).at(0);
    EXPECT_GT(std::stoll(first), 0);

    // She logs in twice; both links get the history, then both get the next message.
    auto anna1 = login("anna", "anna-pass");
    auto anna2 = login("anna", "anna-pass");
    auto history = ask(*anna1, 3, "CHAT_INIT", {{"cli", std::to_string(annaId)}});
    ASSERT_EQ(history->rows("DATA"), 1);
    EXPECT_EQ(dataRow(*history, 0).at(0), std::to_string(demoId));
    EXPECT_EQ(dataRow(*history, 0).at(2), "Привет, <b>Анна</b>");
    EXPECT_EQ(dataRow(*history, 0).at(3), first);
    ASSERT_EQ(ask(*anna2, 7, "CHAT_INIT", {})->rows("DATA"), 1);

    auto connected = ask(*demo, 5, "CHAT_CHECK_ACTIVE");
    EXPECT_EQ(dataRow(*connected, 0).at(0), std::to_string(demoId) + "\r\n" + std::to_string(annaId));

    ask(*demo, 4, "CHAT_PUT_MESSAGE", {{"to", std::to_string(annaId)}, {"msg", "второе"}, {"first", "0"}});
    for (auto [client, window] : {std::pair{anna1.get(), 3}, std::pair{anna2.get(), 7}}) {
        auto pushed = client->waitWindow(window);
        ASSERT_TRUE(pushed);
        EXPECT_EQ(pushed->findValue("CMD", "Cmd", 1), "CHAT_INIT");
        EXPECT_EQ(dataRow(*pushed, 0).at(2), "второе");
    }
    // Nothing comes back to the sender's own chat.
    QCoreApplication::processEvents();
    EXPECT_EQ(demo->pending(3), 0);

    // The sender's history shows each message it sent once.
    auto again = login("demo", "demo-pass");
    EXPECT_EQ(ask(*again, 3, "CHAT_INIT", {})->rows("DATA"), 2);
}

TEST_F(Chat, TheSenderIsTheLoggedInUserAndRecipientsMustBeCounterparts)
{
    auto demo = login("demo", "demo-pass");
    auto anna = login("anna", "anna-pass");
    ask(*anna, 3, "CHAT_INIT", {});
    // Demo claims to be Anna: the message still comes from demo.
    ask(*demo, 4, "CHAT_PUT_MESSAGE",
        {{"cli", std::to_string(annaId)}, {"to", std::to_string(annaId)}, {"msg", "кто я?"}, {"first", "0"}});
    auto pushed = anna->waitWindow(3);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(dataRow(*pushed, 0).at(0), std::to_string(demoId));

    // Not a counterpart (oneself, nobody, not a number), an empty or too long text: refused.
    for (const Params& bad : std::vector<Params>{{{"to", std::to_string(demoId)}, {"msg", "себе"}},
                                                 {{"to", "99999"}, {"msg", "никому"}},
                                                 {{"to", "anna"}, {"msg", "x"}},
                                                 {{"to", std::to_string(annaId)}, {"msg", "   "}},
                                                 {{"to", std::to_string(annaId)}, {"msg", std::string(241, 'a')}}}) {
        auto a = ask(*demo, 4, "CHAT_PUT_MESSAGE", bad);
        ASSERT_TRUE(a);
        EXPECT_NE(dataRow(*a, 0).at(0), "0");
        EXPECT_FALSE(dataRow(*a, 0).at(1).empty());
    }
    // Another user's history cannot be read by naming them.
    EXPECT_EQ(ask(*demo, 3, "CHAT_INIT", {{"cli", std::to_string(annaId)}})->rows("DATA"), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(anna->pending(3), 0);
}

}  // namespace
