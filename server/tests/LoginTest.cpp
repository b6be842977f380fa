// Greeting, encoded login and the refusals, against a server on a loopback port.

#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "cipherengine/CipherEngine.h"

using namespace servertest;

namespace {

TEST(Login, GreetingThenLoginGivesSavedValuesAndWindowRelease)
{
    ServerFixture f;
    auto c = f.client();
    std::string hello = c->hello();
    // The greeting answer is a 32-character HelloID, and the second link must get a different one.
    ASSERT_EQ(hello.size(), 32u);

    c->sendLogin("demo", "demo-pass");
    auto login = c->waitSystem("SYS_Login");
    ASSERT_TRUE(login);
    EXPECT_EQ(login->findValue("CMD", "WinFree", 1), "T");
    EXPECT_EQ(login->findValue("SAVED", "LoginCount", 1), "1");
    const std::string lastLogin(login->findValue("SAVED", "LastLogin", 1));
    // The saved LastLogin is passed back unchanged by the second client below.
    EXPECT_EQ(lastLogin.size(), 19u);  // dd.mm.yyyy hh:mm:ss
    EXPECT_EQ(f.srv->loggedInCount(), 1);

    // A second link: a fresh HelloID, and the SAVED values go back with the login.
    auto c2 = f.client();
    std::string hello2 = c2->hello();
    EXPECT_NE(hello2, hello);
    // The name differs from the first login only in letter case and still logs in. Sending back
    // LoginCount 1 makes the server answer 2.
    c2->sendLogin("DEMO", "demo-pass", {{"LastLogin", lastLogin}, {"LoginCount", "1"}});
    auto login2 = c2->waitSystem("SYS_Login");
    ASSERT_TRUE(login2);
    EXPECT_EQ(login2->findValue("SAVED", "LoginCount", 1), "2");
}

TEST(Login, RefusalsSendAClearMessageAndCloseTheLink)
{
    struct Case {
        const char* what;
        std::function<void(TestClient&)> act;
        const char* text;
    };
    // Every case ends with the same sequence: a SYS_Message with its text and Disconnect=T, then
    // the link closing. The count of logged-in users stays at zero after all of them.
    const Case cases[] = {
        {"wrong password", [](TestClient& c) { c.hello(); c.sendLogin("demo", "wrong"); },
         "Неверное имя пользователя или пароль"},
        {"unknown user", [](TestClient& c) { c.hello(); c.sendLogin("nobody", "demo-pass"); },
         "Неверное имя пользователя или пароль"},
        {"name built to change the SQL", [](TestClient& c) { c.hello(); c.sendLogin("demo' OR '1'='1", "x' OR '1'='1"); },
         "Неверное имя пользователя или пароль"},
        {"HandShake of another link",
         [](TestClient& c) {
             c.hello();
             // A 32-character HandShake that is not this link's HelloID, with EncodePacketID 0.
             c.sendEncoded(command(1, "UserLoginEncode"), "0123456789abcdef0123456789abcdef", 0);
         },
         "Зашифрованный пакет не относится к этому соединению"},
        {"login before the greeting",
         [](TestClient& c) { c.sendEncoded(command(1, "UserLoginEncode"), "", 0); },
         "Зашифрованный пакет не относится к этому соединению"},
        {"wrong key",
         [](TestClient& c) {
             c.hello();
             std::string enc;
             // Encrypted with a 56-byte key of repeated 'k', sent as ENCODEPARAM of a bare
             // ENCODEPACKET with no HandShake.
             cipherengine::encrypt("any text", std::string(56, 'k'), enc);
             wire::TDataQuery outer = command(1, "ENCODEPACKET");
             outer.addSection("PARAM");
             outer.addRow(pairRow("ENCODEPARAM", enc));
             c.send(outer);
         },
         "Не удалось расшифровать пакет: ключи шифрования сервера и клиента не совпадают"},
        {"not a login on the system window",
         [](TestClient& c) { c.hello(); c.sendEncoded(command(1, protocol::query::kCommand)); },
         "Ожидался пакет входа в систему"},
    };
    ServerFixture f;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto c = f.client();
        k.act(*c);
        auto msg = c->waitSystem("SYS_Message");
        ASSERT_TRUE(msg);
        EXPECT_EQ(msg->findValue("CMD", "Text", 1), k.text);
        EXPECT_EQ(msg->findValue("CMD", "Disconnect", 1), "T");
        EXPECT_TRUE(c->waitClosed());
    }
    EXPECT_EQ(f.srv->loggedInCount(), 0);
}

TEST(Login, ReplayedEncodePacketIdIsRefused)
{
    ServerFixture f;
    auto c = f.demo();  // the login used EncodePacketID 0
    wire::TDataQuery query = command(5, protocol::query::kChangePassword);
    query.addSection("PARAM");
    query.addRow(pairRow("param0", "demo-pass") + pairRow("param1", "new-password"));
    // Reuses EncodePacketID 0, which the login already consumed on this link.
    c->sendEncoded(query, c->helloId, 0);
    auto msg = c->waitSystem("SYS_Message");
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->findValue("CMD", "Text", 1), "Отклонён повторно переданный зашифрованный пакет");
    EXPECT_EQ(msg->findValue("CMD", "Disconnect", 1), "T");
    EXPECT_TRUE(c->waitClosed());
    // Nothing of the replayed query was carried out.
    EXPECT_TRUE(f.store->authenticate("demo", "demo-pass"));
}

TEST(Login, NothingButGreetingAndLoginIsServedBeforeLogin)
{
    ServerFixture f;
    auto c = f.client();
    // Sent before the greeting, on window 2. A second query on window 3 goes between the greeting
    // and the login.
    c->send(command(2, protocol::query::kTradingDay));
    c->hello();
    c->send(command(3, protocol::query::kServerIdentity));
    c->sendLogin("demo", "demo-pass");
    ASSERT_TRUE(c->waitSystem("SYS_Login"));
    // The early queries got no answer; one sent now does.
    c->send(command(4, protocol::query::kTradingDay));
    // Window 4 is answered after login. Because a link's packets are handled in order, nothing
    // pending on windows 2 and 3 by then proves they were dropped, not delayed.
    auto answer = c->waitWindow(4);
    ASSERT_TRUE(answer);
    // Packets of a link are handled in order, so the early ones were handled before it.
    EXPECT_EQ(c->pending(2), 0);
    EXPECT_EQ(c->pending(3), 0);
}

TEST(Login, FrameModeFollowsTheGreeting)
{
    ServerFixture f;
    auto framed = f.demo(true, false);
    auto raw = f.demo(false, false);
    EXPECT_EQ(framed->frameMode(), wire::FrameMode::Framed);
    // The first byte that arrives after unscrambling tells the two modes apart: a frame marker for
    // the framed link, the packet's first byte for the raw one.
    EXPECT_EQ(static_cast<unsigned char>(framed->unscrambled.at(0)), 0xFE);
    EXPECT_EQ(raw->frameMode(), wire::FrameMode::Raw);
    EXPECT_EQ(raw->unscrambled.at(0), '\x01');
}

}  // namespace
