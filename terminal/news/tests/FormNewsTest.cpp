// The news window over recorded queries and answers given by hand: themes as tabs, the poll
// driven by its timer with a headline of the same second, blinking titles, the title filter
// with its history, the text with its labels as plain text, links, and a period that is not
// polled.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include "NewsAnswers.h"
#include "termcore/WindowRecord.h"
#include "termgrid/ColumnGrid.h"
#include "termnews/FormNews.h"
#include "testsupport/OfflineTerminal.h"

using namespace termnews;
using newstest::headlines;
using newstest::themes;
using session::TAnswerRows;

namespace {

// The date the fake services report as today, so the default period and the poll decision do not
// depend on the clock.
const QDate kToday(2026, 12, 9);

// A timer fired by hand: Start records the interval and marks the timer active, and Fire clears
// the active flag before running the handler, so afterwards the flag shows whether the handler
// started the timer again.
class TFakeTimer : public INewsTimer {
public:
    void Start(int ms) override { interval = ms, active = true; }
    void Stop() override { active = false; }
    bool Active() const override { return active; }
    void Fire()
    {
        active = false;
        if (OnTimeout)
            OnTimeout();
    }
    int interval = 0;
    bool active = false;
};

// One call to Send as the form made it; the second argument of Send is not kept.
struct TQuery {
    TNewsChannel Channel;
    QString Variant;
    QString Params;
};

QString param(const QString& params, const QString& name)
{
    for (const QString& p : params.split(QChar(0), Qt::SkipEmptyParts))
        if (p.startsWith(name + QLatin1Char('=')))
            return p.mid(name.size() + 1);
    return QStringLiteral("<none>");
}

// Each test gets a fresh form whose services are fakes: a fixed today, timers collected in the
// order they are made, queries recorded instead of sent, and opened URLs recorded and reported as
// opened.
struct News : ::testing::Test, testsupport::TOfflineTerminal {
    News()
    {
        TNewsServices s;
        s.Today = [] { return kToday; };
        // The two accessors below take the first timer made as the poll timer and the second as
        // the blink timer.
        s.MakeTimer = [this] {
            auto t = std::make_unique<TFakeTimer>();
            timers.push_back(t.get());
            return std::unique_ptr<INewsTimer>(std::move(t));
        };
        s.Send = [this](TNewsChannel c, const QString&, const QString& variant, const QString& params) {
            sent.push_back({c, variant, params});
        };
        s.OpenUrl = [this](const QUrl& url) {
            opened << url.toString();
            return true;
        };
        form = std::make_unique<TFormNews>(context, s);
        form->resize(800, 600);
        // Init already sends the themes query, so the first test finds exactly one query before
        // any answer.
        form->Init();
    }

    TFakeTimer& update() { return *timers.at(0); }
    TFakeTimer& blink() { return *timers.at(1); }
    // The column is found by field name rather than position, because the grid decides the column
    // order; "<no column>" makes a missing field fail visibly.
    QString cell(int row, const char* field)
    {
        auto& m = form->Grid()->Model();
        for (int c = 0; c < m.columnCount(); ++c)
            if (m.Column(c).Name == QLatin1String(field))
                return m.Cell(c, row);
        return QStringLiteral("<no column>");
    }

    // Themes, then today's headlines.
    void load()
    {
        // Three themes, the last one without a short name, so its tab falls back to a shortened
        // long name. Then three headlines, newest first, one per theme; the title with tags shows
        // whether titles are kept as plain text.
        form->ThemesArrived(themes({{"1", "Рынок", "Рынок акций"}, {"2", "Облигации", "Облигации"},
                                    {"4", "", "Сообщения брокера о работе торговой системы"}}));
        form->HeadlinesArrived(headlines({{"3", "09.12.2026 10:15:30", "Газпром: дивиденды", "Пресс-служба", "1"},
                                          {"2", "09.12.2026 10:05:00", "ОФЗ подешевели", "Аналитики", "2"},
                                          {"1", "09.12.2026 09:00:00", "<b>Время торгов</b>", "Брокер", "4"}}));
    }

    std::vector<TFakeTimer*> timers;
    std::vector<TQuery> sent;
    QStringList opened;
    std::unique_ptr<TFormNews> form;
};

TEST_F(News, ThemesBecomeTabsAndTheFeedIsPolledFromTheNewestSecond)
{
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Channel, TNewsChannel::Themes);
    EXPECT_EQ(sent[0].Variant, "1240");
    EXPECT_EQ(param(sent[0].Params, "chto"), "1242");
    // The themes' answer starts the headlines query for the default period, today to today, with
    // both bounds at midnight.
    load();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(param(sent[1].Params, "param0"), "09.12.2026 00:00:00");
    EXPECT_EQ(param(sent[1].Params, "param1"), "09.12.2026 00:00:00");
    // The three themes plus the tab for all themes make four tabs.
    ASSERT_TRUE(form->Tabs()->isVisibleTo(form.get()));
    EXPECT_EQ(form->Tabs()->count(), 4);
    EXPECT_EQ(form->Tabs()->tabText(0), "ВСЕ");
    EXPECT_EQ(form->Tabs()->tabText(3), "Сообщения брокера о ...");
    EXPECT_EQ(form->Grid()->Model().rowCount(), 3);
    // Today's headline is shown with day and month but no year, unlike the older date in the last
    // test.
    EXPECT_EQ(cell(0, "NEWS_TIME"), "09.12 10:15");
    EXPECT_EQ(cell(2, "TITLE"), "<b>Время торгов</b>");

    // The poll: 30 s after the answer, from the newest second inclusive.
    ASSERT_TRUE(update().active);
    EXPECT_EQ(update().interval, 30000);
    // Firing sends a poll that starts at the newest known time, and the timer stays stopped until
    // the answer comes, so a second poll cannot be sent while one is still open.
    update().Fire();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].Channel, TNewsChannel::Update);
    EXPECT_EQ(param(sent[2].Params, "param0"), "09.12.2026 10:15:30");
    EXPECT_FALSE(update().active);  // no second poll before the answer
    // The newest again and one published later in the same second: only that one is added, on top.
    form->UpdateArrived(headlines({{"4", "09.12.2026 10:15:30", "Сбербанк: отчёт", "Пресс-служба", "1"},
                                   {"3", "09.12.2026 10:15:30", "Газпром: дивиденды", "Пресс-служба", "1"}}));
    // Id 3 is already shown and is skipped; id 4 is added as row 0 with update counter 1, and the
    // answer starts the poll timer again.
    ASSERT_EQ(form->Grid()->Model().rowCount(), 4);
    EXPECT_EQ(cell(0, "ID"), "4");
    EXPECT_EQ(cell(0, "UPDATE_COUNTER"), "1");
    EXPECT_TRUE(update().active);

    // It blinks: red on odd counts above 1, for 20 steps of 250 ms.
    blink().Fire();
    EXPECT_TRUE(form->RowBlinksRed(0));
    EXPECT_FALSE(form->RowBlinksRed(1));
    blink().Fire();
    EXPECT_FALSE(form->RowBlinksRed(0));
    for (int i = 0; i < 20; ++i)
        blink().Fire();
    EXPECT_FALSE(form->RowBlinksRed(0));
    EXPECT_TRUE(blink().active);

    // A theme tab shows its theme only.
    form->Tabs()->setCurrentIndex(1);
    EXPECT_EQ(form->Grid()->Model().rowCount(), 2);
    EXPECT_EQ(cell(1, "ID"), "3");
}

TEST_F(News, TitleFilterWithWildcardsAndHistory)
{
    load();
    QLineEdit* edit = form->FilterBox()->lineEdit();
    // Text typed without a star becomes "*газ*"; the box shows the pattern, the button turns on,
    // and the match ignores case, so "Газпром: дивиденды" is kept.
    edit->setText(QStringLiteral("газ"));
    form->FilterEntered();
    EXPECT_TRUE(form->FilterButton()->isChecked());
    EXPECT_EQ(form->FilterBox()->currentText(), "*газ*");
    ASSERT_EQ(form->Grid()->Model().rowCount(), 1);
    EXPECT_EQ(cell(0, "ID"), "3");
    edit->setText(QStringLiteral("*торгов*"));
    form->FilterEntered();
    EXPECT_EQ(form->Grid()->Model().rowCount(), 1);
    EXPECT_EQ(cell(0, "ID"), "1");
    // Each applied pattern goes to the front of the history.
    EXPECT_EQ(form->Settings().FilterHistory, (QStringList{"*торгов*", "*газ*"}));
    // An empty text releases the button.
    edit->clear();
    form->ApplyFilter();
    EXPECT_FALSE(form->FilterButton()->isChecked());
    EXPECT_EQ(form->Grid()->Model().rowCount(), 3);

    // The settings keep the history and the theme, and come back in a new window.
    form->Tabs()->setCurrentIndex(2);
    termcore::TRecordWriter w;
    form->SaveSettings(w);
    // The second window only needs a sender and timers; what it sends is thrown away.
    TNewsServices s;
    s.Send = [](TNewsChannel, const QString&, const QString&, const QString&) {};
    s.MakeTimer = [] { return std::unique_ptr<INewsTimer>(new TFakeTimer); };
    TFormNews again(context, s);
    termcore::TRecordReader r(w.Bytes());
    again.LoadSettings(r);
    EXPECT_EQ(again.Settings().FilterHistory, (QStringList{"*торгов*", "*газ*"}));
    again.ThemesArrived(themes({{"1", "Рынок", ""}, {"2", "Облигации", ""}}));
    EXPECT_EQ(again.Tabs()->currentIndex(), 2);
}

TEST_F(News, TheTextWithPlainLabelsAndOnlyWebLinks)
{
    load();
    sent.clear();
    // Row 2 is the broker's headline with id 1, so the body query asks for param0=1.
    form->AskBody(2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Channel, TNewsChannel::Body);
    EXPECT_EQ(param(sent[0].Params, "param0"), "1");
    // The body arrives in two rows of the same id, joined before display. The title label shows
    // the headline's tags literally, since it is set to plain text.
    form->BodyArrived(TAnswerRows::Table({{"<p>Торги <i>продлены</i>", "1"}, {"</p>", "1"}}, {}, {"NEWS_BODY_TEXT", "ID"}));
    EXPECT_EQ(form->Viewer()->toPlainText().trimmed(), "Торги продлены");
    EXPECT_EQ(form->TitleLabel()->text(), "<b>Время торгов</b>");
    EXPECT_EQ(form->TitleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(form->AuthorLabel()->text(), "Брокер");

    // Only the http and https link reaches OpenUrl; each of the others is refused, and the last
    // log line names the allowed schemes.
    form->LinkClicked(QUrl(QStringLiteral("https://www.korvel.ru/news/1")));
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.c", "ftp://x/y", "/bin/sh"})
        form->LinkClicked(QUrl(QString::fromLatin1(refused)));
    EXPECT_EQ(opened, QStringList{"https://www.korvel.ru/news/1"});
    EXPECT_TRUE(module->LogLines.last().contains(QStringLiteral("только адреса http и https")));
}

TEST_F(News, APeriodThatEndsBeforeTodayIsNotPolled)
{
    // A period that ends yesterday is asked for once, and after its answer the poll timer stays
    // stopped.
    form->StopDate()->setDate(kToday.addDays(-1));
    form->StartDate()->setDate(QDate(2025, 12, 30));
    form->AskHeadlines();
    form->HeadlinesArrived(headlines({{"1", "30.12.2025 09:00:00", "Итоги года"}}));
    EXPECT_FALSE(update().active);
    // The date from another year is shown with a two-digit year, and the time column is at least
    // 85 pixels wide so that it fits.
    EXPECT_EQ(cell(0, "NEWS_TIME"), "30.12.25 09:00");
    EXPECT_GE(form->Grid()->columnWidth(form->Grid()->ColumnById(0)), 85);
    // With one theme there is no tab bar.
    form->ThemesArrived(themes({{"1", "Рынок", ""}}));
    EXPECT_FALSE(form->Tabs()->isVisibleTo(form.get()));
}

}  // namespace
