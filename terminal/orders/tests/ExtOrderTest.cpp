// External order requests: the record's checks, and the local channel end to end (a good
// record reaches the handler, garbage is refused, the socket is the user's alone).

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "termorders/ExtOrder.h"
#include "testsupport/QtWait.h"

using namespace termorders;

namespace {

// The table fixes the rules that Parse keeps. Mode must be the number 0 or 1, so 2, "0", 0.5 and a
// missing mode all fail. The code is trimmed, so " RIZ6 " passes. A blank code, one holding a
// newline, and the 33-character one fail. Price and quantity may be left out, and zero passes for
// both. Unknown keys, wrong value types, an array and non-JSON all fail.
TEST(ExtOrderRecord, ChecksEveryField)
{
    struct Case {
        const char* line;
        bool good;
    };
    const Case cases[] = {
        {R"({"mode":0,"code":"SBER","market":"MICEX","price":250.5,"quantity":10})", true},
        {R"({"mode":1,"code":" RIZ6 ","market":"RTS"})", true},
        {R"({"mode":0,"code":"SBER","market":"MICEX","price":0,"quantity":0})", true},
        {R"({"mode":2,"code":"SBER","market":"MICEX"})", false},
        {R"({"mode":"0","code":"SBER","market":"MICEX"})", false},
        {R"({"mode":0.5,"code":"SBER","market":"MICEX"})", false},
        {R"({"code":"SBER","market":"MICEX"})", false},
        {R"({"mode":0,"code":"","market":"MICEX"})", false},
        {R"({"mode":0,"code":"   ","market":"MICEX"})", false},
        {R"({"mode":0,"code":"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456","market":"MICEX"})", false},
        {R"({"mode":0,"code":"SB\nER","market":"MICEX"})", false},
        {R"({"mode":0,"code":"SBER","market":"MICEX","price":-1})", false},
        {R"({"mode":0,"code":"SBER","market":"MICEX","price":1e300})", false},
        {R"({"mode":0,"code":"SBER","market":"MICEX","price":"1"})", false},
        {R"({"mode":0,"code":"SBER","market":"MICEX","quantity":2.5})", false},
        {R"({"mode":0,"code":"SBER","market":"MICEX","quantity":1e10})", false},
        {R"({"mode":0,"code":"SBER","market":"MICEX","extra":1})", false},
        {R"({"mode":0,"code":7,"market":"MICEX"})", false},
        {R"([0,"SBER","MICEX",1,1])", false},
        {"not json", false},
        {"", false},
    };
    // For each case, the presence of a result must match `good`, and each refusal must fill `why`.
    // The line and its reason are printed if a check fails.
    for (const Case& c : cases) {
        QString why;
        const auto r = TExtOrderRecord::Parse(QByteArray(c.line), &why);
        EXPECT_EQ(r.has_value(), c.good) << c.line << " " << why.toStdString();
        if (!c.good)
            EXPECT_FALSE(why.isEmpty()) << c.line;
    }
    // A good record keeps its values, with the code trimmed to "RIZ6" and price and quantity read
    // as doubles.
    const auto r = TExtOrderRecord::Parse(R"({"mode":1,"code":" RIZ6 ","market":"RTS","price":1.25,"quantity":3})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Mode, 1);
    EXPECT_EQ(r->Code, "RIZ6");
    EXPECT_EQ(r->Market, "RTS");
    EXPECT_DOUBLE_EQ(r->Price, 1.25);
    EXPECT_DOUBLE_EQ(r->Quantity, 3);
    // One byte over kMaxRecordBytes is refused even though the content is only spaces.
    EXPECT_FALSE(TExtOrderRecord::Parse(QByteArray(TExtOrderRecord::kMaxRecordBytes + 1, ' ')));
}

// Sends raw bytes and returns the channel's one-line reply.
QByteArray exchange(const QString& path, const QByteArray& bytes, bool close = false)
{
    // Each call opens its own connection, so each record gets its own single reply.
    QLocalSocket s;
    s.connectToServer(path);
    // The failure comes back as a reply text, so the caller's comparison shows it instead of the
    // test stopping here.
    if (!s.waitForConnected(2000))
        return "NO CONNECTION";
    s.write(bytes);
    s.flush();
    // Closing right after writing lets the channel see the end of input with no newline.
    if (close)
        s.disconnectFromServer();
    QByteArray reply;
    // Replies may arrive in pieces, so reads are added up until a full line arrives or the server
    // drops the connection, for at most 5000 ms.
    testsupport::waitUntil([&] {
        reply += s.readAll();
        return reply.endsWith('\n') || s.state() == QLocalSocket::UnconnectedState;
    }, 5000);
    // Picks up any bytes that arrived after the last check.
    reply += s.readAll();
    return reply;
}

TEST(ExtOrderChannel, AcceptsAGoodRecordAndRefusesGarbage)
{
    QTemporaryDir dir;
    std::vector<TExtOrderRequest> got;
    // The handler reads this flag on every call, so its answer can be changed between exchanges.
    bool accept = true;
    TExtOrderChannel channel([&](const TExtOrderRequest& r) {
        got.push_back(r);
        return accept;
    });
    QStringList log;
    channel.SetLogger([&](const QString& t, int) { log << t; });
    // A 300 ms read timeout lets the unfinished record below fail well inside exchange's 5000 ms
    // wait.
    channel.SetReadTimeout(300);
    const QString path = dir.filePath("ext");
    ASSERT_TRUE(channel.Listen(path)) << channel.Error().toStdString();

    struct stat st {};
    ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &st), 0);
    // Only the owner may read and write the socket file (0600), and the file must be a socket.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    EXPECT_EQ(exchange(path, R"({"mode":0,"code":"SBER","market":"MICEX","price":250.5,"quantity":10})" "\n"), "OK\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Code, "SBER");
    EXPECT_DOUBLE_EQ(got[0].Price, 250.5);

    // The handler still gets the record but returns false, which the channel answers as IGNORED,
    // and got grows to 2.
    accept = false;
    EXPECT_EQ(exchange(path, R"({"mode":1,"code":"SBER","market":"MICEX"})" "\n"), "IGNORED\n");
    EXPECT_EQ(got.size(), 2u);

    EXPECT_TRUE(exchange(path, "garbage\n").startsWith("ERROR "));
    EXPECT_TRUE(exchange(path, R"({"mode":0,"code":"SBER","market":"MICEX","price":-3})" "\n").startsWith("ERROR "));
    EXPECT_TRUE(exchange(path, QByteArray(5000, 'x')).startsWith("ERROR record too long"));
    // A record with no newline is answered only when the read timeout runs out.
    EXPECT_EQ(exchange(path, R"({"mode":0)"), "ERROR timeout\n") << "a record that never ends";
    // None of the four refused inputs called the handler.
    EXPECT_EQ(got.size(), 2u) << "nothing bad reached the handler";
    EXPECT_FALSE(log.isEmpty());

    // A second terminal of the same user does not take the socket away.
    TExtOrderChannel second([](const TExtOrderRequest&) { return true; });
    // A second Listen on a served path fails, and the first channel keeps answering. The reply is
    // IGNORED because the first handler's accept is still false.
    EXPECT_FALSE(second.Listen(path));
    EXPECT_EQ(exchange(path, R"({"mode":1,"code":"X","market":"RTS"})" "\n"), "IGNORED\n");
}

}  // namespace
