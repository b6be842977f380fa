// The chat window over a core fed by hand: names and texts with markup shown as plain text,
// Ctrl+Enter sends, no recipient is told, a new message is announced until the user looks,
// and closing hides the window while a client holds an object.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include "ChatWindow.h"

using namespace chat;
using session::TAnswerRows;

namespace {

// Sound player double: it records each file it is asked to play, so the tests can check the
// notification sound and how often it repeats.
struct TSounds : ISoundPlayer {
    void Play(const QString& file) override { played << file; }
    QStringList played;
};

// Question double: it records every text told or asked, and Confirm answers with `confirm`, which
// stays false unless a test sets it.
struct TAsked : IChatQuestions {
    void Tell(const QString& text) override { told << text; }
    bool Confirm(const QString& text) override
    {
        told << text;
        return confirm;
    }
    QStringList told;
    bool confirm = false;
};

// The link's queries recorded instead of sent to GateAuto.
struct TRecordingLink : TChatLink {
    using TChatLink::TChatLink;
    // Each query is recorded as its name, '|', then the params string as given, so the
    // NUL-separated parameters of the send test compare as one string.
    void send(TChannel, const QString& query, const QString& params) override { sent << query + "|" + params; }
    QStringList sent;
};

// Members are built in declaration order, so the temporary dir exists before the two ini files are
// placed in it, and the link exists before the window that uses it.
struct Window : ::testing::Test {
    Window()
        : settings(dir.filePath("k.ini"), QSettings::IniFormat),
          gate(dir.filePath("g.ini"), QSettings::IniFormat),
          link(&settings, &gate),
          window(link, &sounds, &asked)
    {
        // Set before any message arrives, so the announcement test can expect this exact path.
        link.Core().Settings().SoundFile = QStringLiteral("/snd/ding.wav");
        // The tests expect only two recipient rows, the markup name at row 0 and Вера (id 3) at
        // row 1, while sending carries cli=1, so id 1 acts as the window's own user.
        link.Core().CounterpartsAnswer(TAnswerRows::Table({{"1", "me"}, {"2", "<img src=x>Злой"}, {"3", "Вера"}}));
    }

    QTemporaryDir dir;
    QSettings settings, gate;
    TRecordingLink link;
    TSounds sounds;
    TAsked asked;
    TChatWindow window;
};

TEST_F(Window, MarkupInNamesAndTextsIsShownAsItIs)
{
    QTableWidget* r = window.Recipients();
    ASSERT_EQ(r->rowCount(), 2);
    EXPECT_EQ(r->item(0, 3)->text(), "<img src=x>Злой");
    // Selecting everyone makes the table's tool tip list the chosen names.
    link.Core().SelectAll(true);
    // The hint is a tool tip, which guesses rich text: the name arrives escaped.
    EXPECT_TRUE(r->toolTip().contains("&lt;img src=x&gt;Злой"));
    EXPECT_FALSE(r->toolTip().contains("<img"));
    // A message row holds the sender id, time, text and a number. The window shows it as a header
    // row (time, three spaces, sender name) followed by the text row.
    link.Core().MessagesAnswer(TAnswerRows::Table({{"2", "09.12.2026 10:00:00", "<b>жирно</b>", "5"}}));
    // Cells are wrapped to the column: their lines joined give the text back.
    EXPECT_EQ(window.Messages()->item(1, 0)->text().remove(QLatin1Char('\n')), "<b>жирно</b>");
    EXPECT_EQ(window.Messages()->item(0, 0)->text().remove(QLatin1Char('\n')), "09.12.2026 10:00:00   <img src=x>Злой");
}

TEST_F(Window, SendingFromTheKeyboardAndWithoutRecipients)
{
    window.show();
    // The button stays enabled without a recipient; the check happens only when sending.
    EXPECT_TRUE(window.SendButton()->isEnabled());
    window.Input()->setPlainText(QStringLiteral("привет"));
    window.SendTyped();
    EXPECT_EQ(asked.told, QStringList{"Не указан получатель!"});
    EXPECT_EQ(window.Input()->toPlainText(), "привет");
    // Too long a text is cut at 240 while typing.
    window.Input()->setPlainText(QString(300, QLatin1Char('y')));
    EXPECT_EQ(window.Input()->toPlainText().size(), 240);
    window.Input()->setPlainText(QStringLiteral("привет"));
    // Ticking row 1 selects counterpart 1 in the core, Вера, whose id 3 becomes the "to"
    // parameter.
    window.Recipients()->item(1, 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(link.Core().Counterparts()[1].Selected);
    link.sent.clear();
    // Each parameter is ended by a NUL, the last one included.
    QTest::keyClick(window.Input(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(link.sent, QStringList{QStringLiteral("CHAT_PUT_MESSAGE|cli=1") + QChar(0) + "to=3" + QChar(0) + "msg=привет"
                                     + QChar(0) + "first=0" + QChar(0)});
    EXPECT_EQ(window.Input()->toPlainText(), "");
    EXPECT_EQ(window.Messages()->item(1, 0)->text().remove(QLatin1Char('\n')), "привет");
}

TEST_F(Window, ANewMessageIsAnnouncedUntilTheUserLooks)
{
    // Вера's message with number 8, newer than anything read so far.
    link.Core().MessagesAnswer(TAnswerRows::Table({{"3", "09.12.2026 10:00:00", "новое", "8"}}));
    EXPECT_TRUE(window.Notifying());
    EXPECT_EQ(sounds.played, QStringList{"/snd/ding.wav"});
    EXPECT_TRUE(window.RepeatTimer().isActive());
    EXPECT_EQ(window.RepeatTimer().interval(), 7000);
    // Emitting timeout directly plays the sound again without waiting the 7 s.
    QMetaObject::invokeMethod(&window.RepeatTimer(), "timeout", Qt::DirectConnection);
    EXPECT_EQ(sounds.played.size(), 2);
    // Stopping also marks the message as read, which is why LastRead becomes 8.
    window.StopNotification();
    EXPECT_FALSE(window.Notifying());
    EXPECT_FALSE(window.RepeatTimer().isActive());
    EXPECT_EQ(link.Core().LastRead(), 8);
    // Seen already: no sound.
    link.Core().MessagesAnswer(TAnswerRows::Table({{"3", "09.12.2026 10:00:00", "то же", "8"}}));
    EXPECT_FALSE(window.Notifying());
}

TEST_F(Window, ClosingHidesWhileAClientHoldsAnObjectAndTheSetUpSaves)
{
    bool alive = true;
    int ended = 0;
    // The window asks these hooks whether a client still holds an object and how to end the
    // program.
    window.ObjectsAlive = [&] { return alive; };
    window.Terminate = [&] { ++ended; };
    window.show();
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(ended, 0);
    alive = false;
    window.show();
    // With no object held, closing ends the program through Terminate, exactly once.
    window.close();
    EXPECT_EQ(ended, 1);

    window.ShowSetup();
    auto spins = window.findChildren<QSpinBox*>();
    ASSERT_EQ(spins.size(), 2);
    spins[0]->setValue(100);
    spins[1]->setValue(45);
    // Leaving the set-up applies the spin boxes to the core's settings and stores them; sync
    // flushes the ini file before it is read back.
    window.BackToChat();
    EXPECT_EQ(link.Core().Settings().SoundTimeout, 5);
    EXPECT_EQ(link.Core().Settings().CheckTimeout, 20);
    settings.sync();
    EXPECT_EQ(settings.value("ChatSoundTimeout").toInt(), 5);
    EXPECT_EQ(settings.value("ChatIncomingMessageSound").toString(), "/snd/ding.wav");
}

}  // namespace
