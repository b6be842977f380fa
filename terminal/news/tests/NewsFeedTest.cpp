// The news feed's state without widgets: the poll that asks from the newest second inclusive
// and keeps skipping the ids shown, new rows on top in the answer's order, blinking, themes,
// the title filter's wildcards and history, the body query, and the saved settings.

#include <gtest/gtest.h>


#include "termcore/WindowRecord.h"
#include "termnews/NewsFeed.h"
#include "NewsAnswers.h"

using namespace termnews;
using session::TAnswerRows;
using session::TResponseDataField;
using newstest::headlines;

namespace {

QString param(const QString& params, const QString& name)
{
    for (const QString& p : params.split(QChar(0), Qt::SkipEmptyParts))
        if (p.startsWith(name + QLatin1Char('=')))
            return p.mid(name.size() + 1);
    return QStringLiteral("<none>");
}

// A fixed today, used as both bounds of the period.
const QDate kToday(2026, 12, 9);

TEST(NewsPoll, AHeadlineOfTheSameSecondPublishedLaterIsFetched)
{
    TNewsFeedCore core;
    // A whole load starts at midnight of the first date given.
    EXPECT_EQ(param(TNewsFeedCore::HeadlinesParams(kToday, kToday), "param0"), "09.12.2026 00:00:00");
    EXPECT_EQ(param(TNewsFeedCore::HeadlinesParams(kToday, kToday), "chto"), "1240");
    // Before anything is known the poll starts at the start date.
    EXPECT_EQ(param(core.UpdateParams(kToday.addDays(-1), kToday), "param0"), "08.12.2026 00:00:00");

    // The full load is newest first, so the poll starts at the first row's time, 10:15:30,
    // inclusive; a headline stamped in that same second but published later is then still
    // returned.
    core.HeadlinesAnswer(headlines({{"11", "09.12.2026 10:15:30", "Газпром"}, {"10", "09.12.2026 10:00:00", "Сбербанк"}}));
    const QString poll = core.UpdateParams(kToday, kToday);
    EXPECT_EQ(param(poll, "param0"), "09.12.2026 10:15:30");  // inclusive: not 10:15:31
    EXPECT_EQ(param(poll, "param1"), "09.12.2026 00:00:00");

    // The server answers with the newest item again and one published later in that second.
    EXPECT_TRUE(core.UpdateAnswer(headlines({{"12", "09.12.2026 10:15:30", "ЛУКОЙЛ"}, {"11", "09.12.2026 10:15:30", "Газпром"}})));
    // Id 11 is already held and is skipped, and id 12 goes on top with update counter 1. Rows of
    // the full load carry -1, and the padded sixth field keeps its value "x".
    ASSERT_EQ(core.Headlines().size(), 3u);
    EXPECT_EQ(core.Headlines()[0].Id, "12");
    EXPECT_EQ(core.Headlines()[0].UpdateCounter, 1);
    EXPECT_EQ(core.Headlines()[1].UpdateCounter, -1);
    EXPECT_EQ(core.Headlines()[0].Fields.value("SOURCE"), "x");
    // A new row starts the blink count at kBlinks.
    EXPECT_EQ(core.BlinkCount(), TNewsFeedCore::kBlinks);

    // Repeats add nothing, but the blinking starts for the answer; an empty answer only counts.
    for (int i = 0; i < 5; ++i)
        core.BlinkTick();
    // A repeat adds no row, yet UpdateAnswer returns true and the blink count goes back to kBlinks
    // after five ticks. An empty answer returns false but still counts, which makes three update
    // answers.
    EXPECT_TRUE(core.UpdateAnswer(headlines({{"12", "09.12.2026 10:15:30", "ЛУКОЙЛ"}})));
    EXPECT_EQ(core.Headlines().size(), 3u);
    EXPECT_EQ(core.BlinkCount(), TNewsFeedCore::kBlinks);
    EXPECT_FALSE(core.UpdateAnswer(headlines({})));
    EXPECT_EQ(core.UpdateCounter(), 3);

    // Several new ones: on top, the answer's first row topmost.
    core.UpdateAnswer(headlines({{"15", "09.12.2026 11:00:00", "A"}, {"14", "09.12.2026 10:59:00", "B"},
                                 {"13", "09.12.2026 10:58:00", "C"}}));
    // Three new rows keep the answer's order above the old ones, and the next poll starts at the
    // top row's 11:00:00.
    QStringList order;
    for (const auto& h : core.Headlines())
        order << h.Id;
    EXPECT_EQ(order, (QStringList{"15", "14", "13", "12", "11", "10"}));
    EXPECT_EQ(param(core.UpdateParams(kToday, kToday), "param0"), "09.12.2026 11:00:00");
    // A whole load starts again from its own newest time.
    core.HeadlinesAnswer(headlines({{"10", "09.12.2026 10:00:00", "Сбербанк"}}));
    // A whole load replaces the list, so the poll start falls back to that load's newest time.
    EXPECT_EQ(param(core.UpdateParams(kToday, kToday), "param0"), "09.12.2026 10:00:00");
    // With today as the first date the feed polls; with yesterday it does not.
    EXPECT_TRUE(TNewsFeedCore::Polls(kToday, kToday));
    EXPECT_FALSE(TNewsFeedCore::Polls(kToday.addDays(-1), kToday));
}

// TitleRed takes a row's update counter: the update's row has counter 1 and blinks, while rows of
// the full load have -1 and never do.
TEST(NewsBlink, NewTitlesAlternateRedWhileTheCountIsAboveOne)
{
    TNewsFeedCore core;
    core.HeadlinesAnswer(headlines({{"1", "09.12.2026 10:00:00", "old"}}));
    core.UpdateAnswer(headlines({{"2", "09.12.2026 10:01:00", "new"}}));
    std::vector<bool> red;
    int repaints = 0;
    // BlinkTick returns true while a repaint is due, which happens twenty times from kBlinks.
    while (core.BlinkTick()) {
        ++repaints;
        red.push_back(core.TitleRed(1));
        EXPECT_FALSE(core.TitleRed(-1));
    }
    EXPECT_EQ(repaints, 20);
    // The count after each step: 19 red (odd), 18 plain, ... 3 red, 2 plain, 1 and 0 plain.
    EXPECT_TRUE(red[0]);
    EXPECT_FALSE(red[1]);
    EXPECT_TRUE(red[16]);
    EXPECT_FALSE(red[17]);
    EXPECT_FALSE(red[18]);
    EXPECT_FALSE(red[19]);
}

TEST(NewsFilter, WildcardsThemesAndHistory)
{
    struct Case {
        const char* typed;
        const char* pattern;
    };
    // FilterPattern wraps the text in stars only when neither end already has one; an empty text
    // stays empty.
    for (const Case& c : std::vector<Case>{{"ГАЗ", "*ГАЗ*"}, {"*ГАЗ", "*ГАЗ"}, {"ГАЗ*", "ГАЗ*"}, {"", ""}, {"a?c", "*a?c*"}})
        EXPECT_EQ(TNewsFeedCore::FilterPattern(QString::fromUtf8(c.typed)), QString::fromUtf8(c.pattern)) << c.typed;

    struct Match {
        const char* pattern;
        const char* title;
        bool matches;
    };
    // Matches ignores case, reads * as any run and ? as exactly one character, and takes other
    // characters such as & literally. The whole title has to match, so "ГАЗ*" fails on a title
    // starting "Акции", and "*x*y" fails on "axbyc", which ends in c.
    for (const Match& m : std::vector<Match>{{"*ГАЗ*", "Акции Газпрома выросли", true},
                                            {"*газ*", "ГАЗПРОМ", true},
                                            {"ГАЗ*", "Акции ГАЗПРОМ", false},
                                            {"*ГАЗ", "Акции газ", true},
                                            {"*a?c*", "xxabcxx", true},
                                            {"*a?c*", "xxacxx", false},
                                            {"*S&P*", "S&P 500 вырос", true},
                                            {"*", "", true},
                                            {"**b*", "aab", true},
                                            {"*x*y", "axbyc", false}})
        EXPECT_EQ(TNewsFeedCore::Matches(QString::fromUtf8(m.pattern), QString::fromUtf8(m.title)), m.matches)
            << m.pattern << " " << m.title;

    TNewsFeedCore core;
    // With one theme no tabs are shown, and Visible ignores the theme it is given.
    core.ThemesAnswer(TAnswerRows::Table({{"1", "Рынок", "Рынок акций"}}, {}, {"ID_THEME", "THEME_SHORT_NAME", "THEME_NAME"}));
    EXPECT_FALSE(core.TabsShown());
    core.HeadlinesAnswer(headlines({{"1", "09.12.2026 10:00:00", "Газпром", "a", "1"},
                                    {"2", "09.12.2026 10:01:00", "Сбербанк", "a", "2"},
                                    {"3", "09.12.2026 10:02:00", "газовый рынок", "a", "2"}}));
    // With one theme no theme condition applies.
    EXPECT_EQ(core.Visible(2, {}).size(), 3u);
    // RememberTheme is used up when themes arrive: theme 2 becomes the selected one and the field
    // drops to 0. The long name without a short name is cut after its first 20 characters and "
    // ..." follows.
    core.RememberTheme = 2;
    core.ThemesAnswer(TAnswerRows::Table({{"1", "Рынок", "Рынок акций"}, {"2", "", "Сообщения брокера о работе торговой системы"}},
                                         {}, {"ID_THEME", "THEME_SHORT_NAME", "THEME_NAME"}));
    ASSERT_TRUE(core.TabsShown());
    EXPECT_EQ(core.Themes()[1].Name, "Сообщения брокера о ...");
    EXPECT_EQ(core.SelectedTheme(), 2);
    EXPECT_EQ(core.RememberTheme, 0);
    // Visible returns indexes into Headlines(): rows 1 and 2 carry theme 2, theme 0 stands for all
    // themes, and the theme and the pattern both apply.
    EXPECT_EQ(core.Visible(2, {}), (std::vector<int>{1, 2}));
    EXPECT_EQ(core.Visible(0, "*ГАЗ*"), (std::vector<int>{0, 2}));
    EXPECT_EQ(core.Visible(2, "*ГАЗ*"), (std::vector<int>{2}));

    QStringList history;
    // Record trims the text, skips blank text and moves a repeat to the front instead of adding it
    // twice.
    for (const char* t : {"газ", "  ", "нефть", "газ", " сбер "})
        TNewsFeedCore::Record(history, QString::fromUtf8(t));
    EXPECT_EQ(history, (QStringList{"сбер", "газ", "нефть"}));
    // The history keeps at most 20 entries, newest first.
    for (int i = 0; i < 30; ++i)
        TNewsFeedCore::Record(history, QString::number(i));
    EXPECT_EQ(history.size(), 20);
    EXPECT_EQ(history.front(), "29");
}

TEST(NewsBody, OnlyAWholeNumberIsAskedAndThePiecesJoin)
{
    // A trimmed whole number becomes the body query; an empty text, a fraction, letters or a
    // number too large give no query.
    EXPECT_EQ(TNewsFeedCore::BodyParams(" 42 "), QStringLiteral("chto=1241") + QChar(0) + "param0=42" + QChar(0));
    for (const char* bad : {"", "4.2", "abc", "42x", "99999999999"})
        EXPECT_FALSE(TNewsFeedCore::BodyParams(QString::fromLatin1(bad))) << bad;
    QString id;
    // The NEWS_BODY_TEXT of all rows is joined in order, and the ID comes back through the
    // pointer.
    const QString html = TNewsFeedCore::BodyHtml(
        TAnswerRows::Table({{"<p>a", "7"}, {"b</p>", "7"}}, {}, {"NEWS_BODY_TEXT", "ID"}), &id);
    EXPECT_EQ(html, "<p>ab</p>");
    EXPECT_EQ(id, "7");
}

TEST(NewsSettings, BothFormatsReadAndDamageIsRefused)
{
    // Written with Save, a full record reads back the font, the history and the theme.
    TNewsSettings s;
    s.Columns = QByteArray("cols");
    s.FontName = "Arial";
    s.FontSize = 12;
    s.FontColor = 0x0000ff;
    s.FilterHistory = {"газ", "нефть"};
    s.ThemeId = 3;
    termcore::TRecordWriter w;
    s.Save(w);
    termcore::TRecordReader r(w.Bytes());
    TNewsSettings back;
    back.Load(r);
    EXPECT_EQ(back.FontName, "Arial");
    EXPECT_EQ(back.FilterHistory, s.FilterHistory);
    EXPECT_EQ(back.ThemeId, 3);

    // The older record has no theme id; it loads with theme 0 and its history split into lines.
    termcore::TRecordWriter old;
    old.WriteString("ncv02");
    old.WriteBinary("c");
    old.WriteString("Courier New");
    old.WriteInteger(9);
    old.WriteInteger(0);
    old.WriteString("a\nb");
    termcore::TRecordReader r2(old.Bytes());
    TNewsSettings two;
    two.Load(r2);
    EXPECT_EQ(two.FontSize, 9);
    EXPECT_EQ(two.ThemeId, 0);
    EXPECT_EQ(two.FilterHistory, (QStringList{"a", "b"}));

    // A record with another window's tag, or one cut short, throws EWindowRecordError; the font
    // name is still the default afterwards, so a refused record leaves the defaults in place.
    termcore::TRecordWriter bad;
    bad.WriteString("statistic01");
    termcore::TRecordReader r3(bad.Bytes());
    TNewsSettings kept;
    EXPECT_THROW(kept.Load(r3), termcore::EWindowRecordError);
    EXPECT_EQ(kept.FontName, "Times New Roman");
    termcore::TRecordReader r4(w.Bytes().left(12));
    EXPECT_THROW(kept.Load(r4), termcore::EWindowRecordError);
}

}  // namespace
