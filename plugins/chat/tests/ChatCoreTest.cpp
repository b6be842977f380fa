// The chat's core without a server: counterparts and the own name, sending to several
// recipients, what counts as new, a change of user, the hint, the settings' ranges, and the
// wrapping of long texts.

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include "chat/ChatCore.h"

using namespace chat;
using session::TAnswerRows;

namespace {

struct TSent {
    TChannel Channel;
    QString Query;
    QString Params;
};

struct Core : ::testing::Test {
    Core()
        : core([this](TChannel c, const QString& q, const QString& p) { sent.push_back({c, q, p}); },
               [] { return QStringLiteral("09.12.2026 12:00:00"); })
    {
        core.OnNotify = [this] { ++notified; };
    }

    // Logged in as 7 "Иван" with counterparts 3, 5, 9, 11, 12 (given out of order).
    void load()
    {
        core.LoggedIn(QStringLiteral("127.0.0.1demo"));
        core.CounterpartsAnswer(TAnswerRows::Table({{"7", "Иван"}, {"5", "Борис"}, {"3", "Анна"}, {"9", "Глеб"},
                                                   {"11", "Дина"}, {"12", "Егор"}}));
    }

    std::vector<TSent> sent;
    int notified = 0;
    TChatCore core;
};

TEST_F(Core, CounterpartsComeSortedAndTheHistoryAndCheckAreAsked)
{
    load();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Query, "CHAT_GET_CONTRAGENTS");
    EXPECT_EQ(sent[1].Channel, TChannel::Messages);
    EXPECT_EQ(sent[1].Params, QStringLiteral("cli=7") + QChar(0));
    EXPECT_EQ(sent[2].Query, "CHAT_CHECK_ACTIVE");
    EXPECT_EQ(core.OwnName(), "Иван");
    QStringList names;
    for (const auto& c : core.Counterparts())
        names << c.Name;
    EXPECT_EQ(names, (QStringList{"Анна", "Борис", "Глеб", "Дина", "Егор"}));
    // A second answer is ignored; a check still running is not asked again.
    core.CounterpartsAnswer(TAnswerRows::Table({{"7", "Иван"}}));
    EXPECT_EQ(core.Counterparts().size(), 5u);
    core.CheckDue();
    EXPECT_EQ(sent.size(), 3u);
    core.CheckAnswer(TAnswerRows::Table({{"5\r\n9\n"}}));
    EXPECT_TRUE(core.Counterparts()[1].Connected);
    EXPECT_TRUE(core.Counterparts()[2].Connected);
    EXPECT_FALSE(core.Counterparts()[0].Connected);
    core.SelectConnected();
    EXPECT_EQ(core.Hint(), "Кому(2)-->Борис, Глеб");
    // A disconnection clears the marks; the next login asks for the counterparts again.
    core.Disconnected();
    EXPECT_FALSE(core.Loaded());
    EXPECT_FALSE(core.Counterparts()[1].Connected);
    core.LoggedIn(QStringLiteral("127.0.0.1demo"));
    EXPECT_EQ(sent.back().Query, "CHAT_GET_CONTRAGENTS");
}

TEST_F(Core, OneMessageToThreeRecipientsIsThreeQueriesAndOneEntry)
{
    load();
    sent.clear();
    EXPECT_EQ(core.Send(QStringLiteral("привет")), TChatCore::TSendResult::NoRecipient);
    EXPECT_EQ(core.Send(QStringLiteral("   ")), TChatCore::TSendResult::Empty);
    for (int i : {0, 2, 4})
        core.SetSelected(i, true);
    EXPECT_EQ(core.Send(QStringLiteral("строка\r\nвторая") + QChar(0) + QStringLiteral("to=1")), TChatCore::TSendResult::Sent);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Params, QStringLiteral("cli=7") + QChar(0) + QStringLiteral("to=3") + QChar(0)
                                  + QStringLiteral("msg=строка вторая") + QStringLiteral("to=1") + QChar(0)
                                  + QStringLiteral("first=0") + QChar(0));
    EXPECT_TRUE(sent[1].Params.contains(QStringLiteral("to=9") + QChar(0)));
    EXPECT_TRUE(sent[1].Params.endsWith(QStringLiteral("first=1") + QChar(0)));
    EXPECT_TRUE(sent[2].Params.endsWith(QStringLiteral("first=1") + QChar(0)));
    ASSERT_EQ(core.Entries().size(), 1u);
    EXPECT_EQ(core.Entries()[0].Header, "09.12.2026 12:00:00   Иван -->Анна, Глеб, Егор");
    // The answer's number becomes the newest known; a text past 240 characters is cut.
    core.PutAnswer(TAnswerRows::Table({{"41"}}));
    EXPECT_EQ(core.LastKnown(), 41);
    core.Send(QString(300, QLatin1Char('x')));
    EXPECT_EQ(core.Entries()[0].Text.size(), TChatCore::kMaxText);
}

TEST_F(Core, OnlyMessagesAboveLastReadAreNewAndAUserChangeMakesAllNew)
{
    core.Settings().LastRead = 10;
    core.Settings().LastUser = QStringLiteral("127.0.0.1demo");
    core.SettingsLoaded();
    load();
    // Oldest first: each goes on top.
    EXPECT_EQ(core.MessagesAnswer(TAnswerRows::Table({{"5", "09.12.2026 10:00:00", "старое", "9"},
                                                     {"99", "09.12.2026 10:01:00", "<b>чужое</b>", "10"}})),
              0);
    EXPECT_EQ(notified, 0);
    ASSERT_EQ(core.Entries().size(), 2u);
    EXPECT_EQ(core.Entries()[0].Header, "09.12.2026 10:01:00   ");  // unknown sender
    EXPECT_EQ(core.Entries()[0].Text, "<b>чужое</b>");
    EXPECT_EQ(core.Entries()[1].Header, "09.12.2026 10:00:00   Борис");
    EXPECT_EQ(core.MessagesAnswer(TAnswerRows::Table({{"7", "09.12.2026 10:02:00", "своё", "12"}})), 1);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(core.Entries()[0].Header, "09.12.2026 10:02:00   Иван");
    EXPECT_EQ(core.LastRead(), 10);
    core.Acknowledge();
    EXPECT_EQ(core.LastRead(), 12);
    // A number that does not read counts as the largest.
    EXPECT_EQ(core.MessagesAnswer(TAnswerRows::Table({{"3", "t", "x", "?"}})), 1);

    // Another server or login: the whole history is new again.
    TChatCore other([](TChannel, const QString&, const QString&) {}, [] { return QString(); });
    other.Settings().LastRead = 50;
    other.Settings().LastUser = QStringLiteral("127.0.0.1demo");
    other.SettingsLoaded();
    other.LoggedIn(QStringLiteral("127.0.0.1anna"));
    EXPECT_EQ(other.LastRead(), 0);
    EXPECT_EQ(other.Settings().LastUser, "127.0.0.1anna");
    other.CounterpartsAnswer(TAnswerRows::Table({{"1", "anna"}}));
    EXPECT_EQ(other.MessagesAnswer(TAnswerRows::Table({{"2", "t", "x", "3"}})), 1);
}

TEST_F(Core, TheHintBreaksEveryThreeNamesAndStopsAt250)
{
    load();
    EXPECT_EQ(core.Hint(), "");
    core.SelectAll(true);
    EXPECT_EQ(core.Hint(), "Кому(5)-->Анна, Борис, Глеб, \nДина, Егор");
    std::vector<QStringList> many = {{"1", "me"}};
    for (int i = 0; i < 40; ++i)
        many.push_back({QString::number(100 + i), QStringLiteral("Собеседник%1").arg(i, 2, 10, QLatin1Char('0'))});
    TChatCore big([](TChannel, const QString&, const QString&) {}, [] { return QString(); });
    big.CounterpartsAnswer(TAnswerRows::Table(many));
    big.SelectAll(true);
    const QString hint = big.Hint();
    EXPECT_TRUE(hint.startsWith("Кому(40)-->Собеседник00"));
    EXPECT_TRUE(hint.endsWith("..."));
    EXPECT_EQ(hint.size(), QStringLiteral("Кому(40)-->").size() + 250 + 3);
}

TEST(ChatSettings, RangesAndStore)
{
    struct Case {
        int in, sound, check;
    };
    for (const Case& c : std::vector<Case>{{100, 5, 100}, {1, 5, 20}, {2, 2, 20}, {60, 60, 60}, {20, 20, 20},
                                           {25, 25, 20}, {180, 5, 180}, {190, 5, 20}}) {
        EXPECT_EQ(TChatSettings::ValidSoundTimeout(c.in), c.sound) << c.in;
        EXPECT_EQ(TChatSettings::ValidCheckTimeout(c.in), c.check) << c.in;
    }
    QTemporaryDir dir;
    QSettings s(dir.filePath("t.ini"), QSettings::IniFormat);
    s.setValue("ChatSoundTimeout", 100);
    s.setValue("ChatCheckTimeout", "abc");
    s.setValue("ChatRepeatSound", 0);
    s.setValue("ChatLastRead", 77);
    TChatSettings read;
    read.Read(s);
    EXPECT_EQ(read.SoundTimeout, 5);
    EXPECT_EQ(read.CheckTimeout, 20);
    EXPECT_FALSE(read.RepeatSound);
    EXPECT_EQ(read.LastRead, 77);
    read.SoundFile = "/tmp/ding.wav";
    read.Write(s);
    TChatSettings back;
    back.Read(s);
    EXPECT_EQ(back.SoundFile, "/tmp/ding.wav");
    EXPECT_EQ(back.LastRead, 77);
}

TEST(ChatWrap, LongTextsBreakByCharacters)
{
    auto width = [](const QString& s) { return int(s.size()) * 10; };  // every character 10 wide, "O" too
    EXPECT_EQ(WrapLines("short", 100, 10, width), QStringList{"short"});
    EXPECT_EQ(WrapLines("a\r\nb", 100, 10, width), QStringList{"a b"});
    // Column 100: a line ends when its width and 20 reach 100, so 8 characters a line.
    EXPECT_EQ(WrapLines(QString(20, 'x'), 100, 10, width), (QStringList{QString(8, 'x'), QString(8, 'x'), QString(4, 'x')}));
    EXPECT_EQ(WrappedRowHeight(1, 16), 16 + 18);
    EXPECT_EQ(WrappedRowHeight(3, 16), 16 + 3 * 18);
}

}  // namespace
