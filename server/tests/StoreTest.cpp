// The store on an in-memory database, password hashes, the key file and cell encoding.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

#include "ServerFixture.h"
#include "server/Metadata.h"
#include "server/Security.h"
#include "wire/DataQuery.h"

using namespace servertest;
using server::TServerStore;

namespace {

// Reads the first column of the first row as an int, or -1 when the query returns no row.
int count(TServerStore& s, const char* sql)
{
    auto st = s.db().prepare(sql);
    return st.step() ? st.int32(0) : -1;
}

TEST(Store, FirstStartCreatesSchemaAndDemoData)
{
    TServerStore s(fastStore());
    EXPECT_EQ(s.schemaVersion(), TServerStore::kSchemaVersion);
    EXPECT_TRUE(s.demoDataCreated());
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM trading_systems"), 3);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM boards"), 5);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM securities WHERE kind = 1"), 15);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM securities WHERE kind = 2 AND maturity IS NOT NULL"), 8);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM securities WHERE kind = 5 AND underlying_id IS NOT NULL"), 8);
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM securities WHERE kind = 6 AND strike > 0 AND expiry IS NOT NULL"), 24);
    // The join count matches the total, so every security points at a board that exists.
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM securities s JOIN boards b ON b.id = s.board_id"),
              count(s, "SELECT COUNT(*) FROM securities"));
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM securities WHERE last_price <= 0"), 0);
    EXPECT_EQ(s.setting("server_key").size(), 16u);
    // The demo user and nothing stored in the clear.
    EXPECT_TRUE(s.authenticate("demo", "demo-pass"));
    // Every stored hash carries the PBKDF2 prefix and never contains the plain password.
    auto st = s.db().prepare("SELECT pass_hash FROM users");
    while (st.step()) {
        EXPECT_EQ(st.text(0).rfind("pbkdf2-sha256$", 0), 0u);
        EXPECT_EQ(st.text(0).find("demo-pass"), std::string::npos);
    }
}

TEST(Store, ReopeningKeepsDataAndDoesNotCreateItAgain)
{
    // A file in a temporary directory, so the second store opens the same data.
    QTemporaryDir dir;
    auto o = fastStore();
    o.path = (dir.path() + "/db.sqlite").toStdString();
    std::string key;
    {
        TServerStore s(o);
        s.addUser("ivan", "ivan-pass");
        key = s.setting("server_key");
    }
    // The changed demo password is not applied on reopen: demo still logs in with the old one, and
    // no second demo row appears.
    o.demoPassword = "changed";
    TServerStore s(o);
    EXPECT_FALSE(s.demoDataCreated());
    EXPECT_EQ(s.setting("server_key"), key);
    EXPECT_TRUE(s.authenticate("ivan", "ivan-pass"));
    EXPECT_TRUE(s.authenticate("demo", "demo-pass"));
    EXPECT_EQ(count(s, "SELECT COUNT(*) FROM users WHERE name = 'demo'"), 1);
}

TEST(Store, UserAdministration)
{
    TServerStore s(fastStore());
    // Cyrillic names are accepted.
    std::int64_t id = s.addUser("Пётр", "first-pass");
    EXPECT_TRUE(s.authenticate("Пётр", "first-pass"));
    // A new user has a client and a trading account of their own.
    auto accounts = s.accountsOf(id);
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_GE(accounts[0].level, 30);
    EXPECT_EQ(s.clientsOf(id).size(), 1u);

    s.setPassword("Пётр", "second-pass");
    EXPECT_FALSE(s.authenticate("Пётр", "first-pass"));
    EXPECT_TRUE(s.authenticate("Пётр", "second-pass"));

    struct Bad {
        const char* what;
        std::function<void()> act;
    };
    // "DEMO" is refused because demo exists, which shows names are compared regardless of case.
    // Surrounding blanks and control characters are refused as well.
    const Bad bad[] = {
        {"existing name", [&] { s.addUser("DEMO", "x"); }},
        {"empty name", [&] { s.addUser("", "x"); }},
        {"empty password", [&] { s.addUser("anna", ""); }},
        {"blank around the name", [&] { s.addUser(" anna", "x"); }},
        {"control character", [&] { s.addUser("an\nna", "x"); }},
        {"unknown user", [&] { s.setPassword("nobody", "x"); }},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_THROW(b.act(), server::StoreError);
    }
    // None of the failed calls left a user called anna behind, including the one with the empty
    // password.
    EXPECT_FALSE(s.userId("anna"));
}

TEST(Store, LoginRecordCountsAndRemembersTheLastLogin)
{
    TServerStore s(fastStore());
    std::int64_t id = *s.userId("demo");
    // The first login has no previous time. Times are stored as dd.MM.yyyy hh:mm:ss, and the count
    // starts at 1.
    auto first = s.recordLogin(id, QDateTime(QDate(2025, 3, 4), QTime(9, 5, 6)));
    EXPECT_EQ(first.previousLogin, "");
    EXPECT_EQ(first.thisLogin, "04.03.2025 09:05:06");
    EXPECT_EQ(first.loginCount, 1);
    auto second = s.recordLogin(id, QDateTime(QDate(2025, 3, 5), QTime(10, 0, 0)));
    EXPECT_EQ(second.previousLogin, "04.03.2025 09:05:06");
    EXPECT_EQ(second.loginCount, 2);
}

TEST(Security, PasswordHashes)
{
    const std::string a = server::hashPassword("secret", 1000);
    const std::string b = server::hashPassword("secret", 1000);
    // Hashing the same password twice gives different strings because of the salt, yet both
    // verify.
    EXPECT_NE(a, b);  // salted
    EXPECT_TRUE(server::verifyPassword("secret", a));
    EXPECT_TRUE(server::verifyPassword("secret", b));
    EXPECT_FALSE(server::verifyPassword("Secret", a));
    EXPECT_FALSE(server::verifyPassword("", a));
    // Malformed hashes all fail rather than throw: empty, bare text, a salt field of zz, another
    // scheme, and zero iterations.
    for (const char* broken : {"", "secret", "pbkdf2-sha256$1000$zz$00", "md5$1$00$00", "pbkdf2-sha256$0$00$00"})
        EXPECT_FALSE(server::verifyPassword("secret", broken)) << broken;
}

TEST(Security, KeyFileIsCreatedOnceWithOwnerOnlyMode)
{
    QTemporaryDir dir;
    // The path is inside a subdirectory that does not exist yet, so creating the key also creates
    // the directory.
    const std::string path = (dir.path() + "/sub/tessan-server.key").toStdString();
    bool created = false;
    const std::string key = server::loadOrCreateKeyFile(path, &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(key.size(), 56u);
    // Each character must be printable ASCII with no space, from 0x21 to 0x7E.
    for (char ch : key)  // text-safe: it travels as key text to the crypto library
        EXPECT_TRUE(ch >= 0x21 && ch <= 0x7E) << int(ch);
    EXPECT_NE(key, server::loadOrCreateKeyFile((dir.path() + "/second.key").toStdString()));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second load reads the existing key back instead of replacing it.
    EXPECT_EQ(server::loadOrCreateKeyFile(path, &created), key);
    EXPECT_FALSE(created);

    const QString shortKey = dir.path() + "/short.key";
    QFile f(shortKey);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("too short");
    f.close();
    // A key file that is too short makes the load throw; it is not overwritten.
    EXPECT_THROW(server::loadOrCreateKeyFile(shortKey.toStdString()), std::runtime_error);
}

TEST(Metadata, CellEncodingRoundTrips)
{
    // Six bytes: a, NUL, b, 0x03, c, 0x03.
    const std::string bytes("a\0b\x03" "c\x03", 6);
    const std::string cell = server::escapeCell(bytes);
    // NUL becomes 0x03 followed by '0', and 0x03 becomes 0x03 followed by '3'. The six bytes
    // therefore grow to nine and contain no NUL.
    EXPECT_EQ(cell, std::string("a\x03\x30" "b\x03\x33" "c\x03\x33", 9));
    EXPECT_EQ(cell.find('\0'), std::string::npos);
    EXPECT_EQ(server::unescapeCell(cell), bytes);

    // Four bytes, little-endian two's complement: -2 becomes FE FF FF FF and 256 becomes 00 01 00
    // 00.
    EXPECT_EQ(server::unescapeCell(server::binaryInt(-2)), std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(server::unescapeCell(server::binaryInt(256)), std::string("\x00\x01\x00\x00", 4));
    double d = 0;
    // 1900-01-01 is 2 days after 1899-12-30, and 18:00 is 0.75 of a day, which gives 2.75.
    std::string raw = server::unescapeCell(server::binaryDateTime(QDateTime(QDate(1900, 1, 1), QTime(18, 0))));
    ASSERT_EQ(raw.size(), 8u);
    std::memcpy(&d, raw.data(), 8);
    EXPECT_DOUBLE_EQ(d, 2.75);
}

TEST(Metadata, HeaderAndFields)
{
    server::TMetadataBuilder md("3", "SpisokIFD.1425");
    md.field({"SEC_ID", 0, server::PacketDataType::Text, server::FieldInteger, 0, 0, ""});
    md.field({"PRICE", 4, server::PacketDataType::Binary, server::FieldFloat, 1, 2, "0.00"});
    // The copy is taken before resetCache, so it writes without the reset flag.
    const server::TMetadataBuilder keeping = md;
    md.resetCache();

    wire::TDataQuery full, header, resetHeader;
    md.write(full, true);
    keeping.write(header, false);
    md.write(resetHeader, false);
    EXPECT_EQ(full.findValue("METADATA.HEADER", "METADATA_VERSION", 1), "3");
    EXPECT_EQ(full.findValue("METADATA.HEADER", "FIELD_COUNT", 1), "2");
    EXPECT_EQ(full.findValue("METADATA.HEADER", "RESET_CACHE", 1), "1");
    EXPECT_EQ(full.columns("METADATA.FIELDS"), 2);
    // Fourteen rows for two fields means seven rows per field.
    EXPECT_EQ(full.rows("METADATA.FIELDS"), 14);
    EXPECT_EQ(full.findValue("METADATA.FIELDS", "FIELD_NAME.1", 1), "PRICE");
    EXPECT_EQ(full.findValue("METADATA.FIELDS", "FIELD_INDEX.1", 1), "4");
    EXPECT_EQ(full.findValue("METADATA.FIELDS", "PACKET_DATA_TYPE.1", 1), "1");
    EXPECT_EQ(full.findValue("METADATA.FIELDS", "FIELD_DATA_TYPE.1", 1), "8");
    EXPECT_EQ(full.findValue("METADATA.FIELDS", "VISIBLE_ALIGN.1", 1), "2");
    EXPECT_EQ(full.findValue("METADATA.FIELDS", "VISIBLE_FORMAT.1", 1), "0.00");
    EXPECT_EQ(full.indexOfValue("METADATA.FIELDS", "VISIBLE_FORMAT.0"), 6);
    // A header-only write gives three header rows and no field rows.
    EXPECT_EQ(header.rows("METADATA.HEADER"), 3);
    EXPECT_EQ(header.rows("METADATA.FIELDS"), 0);
    // A reset sends the fields even when only the header was asked for.
    EXPECT_EQ(resetHeader.rows("METADATA.FIELDS"), 14);
}

}  // namespace
