// The chart scheme's text and the dates a restored chart takes.

#include <gtest/gtest.h>

#include "termchart/ChartScheme.h"

using namespace termchart;

TEST(ChartScheme, DefaultTextInTheUsersNotation)
{
    // Each entry is written as Name=value followed by CRLF, and decimals use the separator passed
    // in.
    const QString text = TGraphicSheme().ToText(QLatin1Char(','));
    for (const char* line : {"BumID1=0", "Line1=255", "Up1=16777215", "Down1=255", "Line2=16711680",
                             "Up2=16777088", "Line3=4227072", "Up3=12320699", "Line4=33023", "Up4=11458559",
                             "Line5=53970", "Up5=11796479", "Down5=53970", "TypeOfCandle=0",
                             "BackGround=16777215", "SAR_Acceleration=0,02", "RSI_Period=14",
                             "Stochastic_Period=21", "AxisPercentPosition=50", "SavedStartDate=", "ShowHint=1"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(line) + QStringLiteral("\r\n"))) << line;
    // Entries are grouped per series: BumID, Line, Up and Down of series 1, then series 2.
    EXPECT_TRUE(text.startsWith(QStringLiteral("BumID1=0\r\nLine1=255\r\nUp1=16777215\r\nDown1=255\r\nBumID2=")));
    // The same value is written with '.' when that separator is given.
    EXPECT_TRUE(TGraphicSheme().ToText(QLatin1Char('.')).contains(QStringLiteral("SAR_Acceleration=0.02\r\n")));
}

TEST(ChartScheme, ReadingKeepsWhatIsMissingAndTakesBothDecimalSeparators)
{
    TGraphicSheme s;
    s.Security = {11, 12, 13, 14, 15};
    // The text mixes CRLF and bare LF line ends, and also ',' and '.' decimals. All of them are
    // read.
    s.FromText(QStringLiteral("BumID1=21\r\nBumID2=x\r\nSAR_Acceleration=0,05\r\nAxisPercentPosition=62.5\r\n"
                              "SavedStartDate=1.12.2026\r\nSavedStopDate=10.12.2026\nUpIndicator=3\nLine2=65280"));
    EXPECT_EQ(s.Security[0], 21);
    EXPECT_EQ(s.Security[1], 12);  // unreadable: kept
    EXPECT_EQ(s.Security[2], 13);  // missing: kept
    EXPECT_DOUBLE_EQ(s.SarAcceleration, 0.05);
    EXPECT_DOUBLE_EQ(s.AxisPercentPosition, 62.5);
    EXPECT_FALSE(s.SavedStartDate.isValid());  // nine characters
    EXPECT_EQ(s.SavedStopDate, QDate(2026, 12, 10));
    // The stored number 3 reads back as uiBollinger.
    EXPECT_EQ(s.UpIndicator, uiBollinger);
    // Colours are stored as integers, and 65280 reads back as pure green.
    EXPECT_EQ(s.Line[1], QColor(0, 255, 0));

    // A round trip keeps everything.
    TGraphicSheme t;
    // Written with ',' and read back, the scheme gives the same text as the original when both are
    // written with '.'.
    t.FromText(s.ToText(QLatin1Char(',')));
    EXPECT_EQ(t.ToText(QLatin1Char('.')), s.ToText(QLatin1Char('.')));
}

TEST(ChartScheme, LookAndRestoredStart)
{
    TGraphicSheme a;
    a.Security[0] = 7;
    TGraphicSheme b;
    b.Security[0] = 9;
    b.MaPeriod = 33;
    // AssignLook copies the look, such as MaPeriod, but keeps the target's securities.
    a.AssignLook(b);
    EXPECT_EQ(a.Security[0], 7);
    EXPECT_EQ(a.MaPeriod, 33);

    const QDate today(2026, 12, 13);
    TGraphicSheme s;
    s.SavedStartDate = QDate(2026, 11, 1);
    s.SavedStopDate = QDate(2026, 11, 11);
    struct Case {
        int mode;
        QDate want;
    } cases[] = {{dmToday, today}, {dmKeepStart, QDate(2026, 11, 1)}, {dmKeepDays, QDate(2026, 12, 3)}};
    for (const Case& c : cases) {
        s.SaveDateMode = c.mode;
        EXPECT_EQ(s.RestoredStart(today), c.want) << c.mode;
    }
    // A start after the saved stop falls back to today in every mode.
    s.SavedStartDate = QDate(2026, 11, 20);  // after the stop: today
    EXPECT_EQ(s.RestoredStart(today), today);
}
