// The chart window on the offscreen platform, driven by recorded answers: what it sends, the
// candles drawn (checked in the pixels), tabs and indicators, errors, settings confirmed while
// a load runs, the scheme kept with desktops.
#include <gtest/gtest.h>

#include <QAbstractSeries>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QLabel>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QValueAxis>

#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termdata/MainDataModule.h"
#include "termmarket/FormGraphicSimple.h"
#include "testsupport/OfflineTerminal.h"

using namespace termmarket;
using namespace termchart;

namespace {

// Every test treats this date as today: the window's Today service returns it by default, and
// candles() stamps every candle on it.
const QDate kToday(2026, 12, 11);

// Records each message the window asks instead of showing a box, and answers mrOk so no test
// blocks; the error test compares the recorded texts.
class Questions : public termcore::IQuestionBox {
public:
    int Ask(const QString& m, termcore::TMsgType, int, int) override
    {
        asked << m;
        return termcore::mrOk;
    }
    QStringList asked;
};

// One request the window handed to its Send service: the session it would go out on, its variant
// and its parameter text, so tests check order and content without a connection.
struct Sent {
    session::TBrokerSession* session;
    QString variant;
    QString param;
};

// Adds three securities to the offline terminal's data module and opens chart windows whose
// services never reach the network.
class ChartWindow : public ::testing::Test, protected testsupport::TOfflineTerminal {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        addSecurity(11, "Газпром", "GAZP");
        addSecurity(12, "Сбербанк", "SBER");
        // An empty chart code means no price history: the settings dialog leaves this security out
        // of its lists.
        addSecurity(13, "Без истории", "");
        // Must be set before open(), which passes the context to the window, so that its messages
        // land in the recorder.
        context.Questions = &questions;
    }

    void addSecurity(int id, const char* name, const char* chart)
    {
        auto* b = module->SecurityList.Emplace<termcore::TObjBum>();
        b->Id = id;
        b->Name = QString::fromUtf8(name);
        b->Decimals = 2;
        b->TSId = 1;
        b->ChartCode = QString::fromUtf8(chart);
        b->ChartStorageId = 1;
    }

    // Builds a window for security `first` (0 for none): sessions are not connected, Send only
    // records, and the dialog returns dialogResult's answer or Rejected when none is set.
    std::unique_ptr<TFormGraphicSimple> open(int first)
    {
        TGraphicServices s;
        s.ConnectSessions = false;
        // Reads the field at each call, so a test that changes `today` later moves the open
        // window's clock too.
        s.Today = [this] { return today; };
        s.Send = [this](session::TBrokerSession& ses, const QString& v, const QString& p) {
            sent.push_back({&ses, v, p});
        };
        s.Dialog.Exec = [this](QDialog& d) { return dialogResult ? dialogResult(d) : int(QDialog::Rejected); };
        auto w = std::make_unique<TFormGraphicSimple>(first, context, s);
        // Sized and shown before Init so that grab() in pixelsOf renders the views at a fixed,
        // non-empty size.
        w->resize(800, 500);
        w->show();
        w->Init();
        return w;
    }

    // A successful work-days answer (result code "1") with one 10:00 to 10:30 session per date.
    static TChartAnswer days(std::initializer_list<QDate> dates)
    {
        TChartAnswer a;
        a.ResultCode = QStringLiteral("1");
        for (const QDate& d : dates)
            a.Days.push_back({d, QDateTime(d, QTime(10, 0)), QDateTime(d, QTime(10, 30))});
        return a;
    }

    // A rising then falling series of one-minute candles from 10:00.
    static TChartAnswer candles(int series, int count, double base, QString counter = {})
    {
        TChartAnswer a;
        a.ResultCode = QStringLiteral("1");
        a.SeriesIndex = QString::number(series);
        a.LoadCounter = counter;
        for (int i = 0; i < count; ++i) {
            TCandle c;
            c.Time = QDateTime(kToday, QTime(10, 0).addSecs(60 * i));
            // With count 20, opens rise 100, 101 … 109 for i below 10, then run 110, 109 … 101
            // back down; odd candles close 1.5 above their open and even ones 1.0 below.
            c.Open = base + (i < count / 2 ? i : count - i);
            c.Close = c.Open + (i % 2 ? 1.5 : -1.0);
            c.High = std::max(c.Open, c.Close) + 0.5;
            c.Low = std::min(c.Open, c.Close) - 0.5;
            // Quantity 10 + i, so the candle of 10:05 (i = 5) carries 15, which the hint test
            // expects.
            c.Quantity = 10 + i;
            a.Candles.push_back(c);
        }
        return a;
    }

    // Loads two series over today.
    void loadTwo(TFormGraphicSimple& w)
    {
        // Slot 0 holds the security the window was opened for; putting 12 in slot 1 changes the
        // securities.
        TGraphicSheme s = w.Scheme();
        s.Security[1] = 12;
        w.ApplyScheme(s);  // securities changed: a load starts
        ASSERT_FALSE(sent.empty());
        // Work days must be answered first; the candle answers are then matched to slots by their
        // series index, 1 and 2 for slots 0 and 1.
        w.WorkDaysAnswer(days({kToday}));
        w.CandlesAnswer(candles(1, 20, 100));
        w.CandlesAnswer(candles(2, 12, 250));
        ASSERT_TRUE(w.Loader().IsBuilt());
    }

    // Counts pixels of exactly this colour in a grab; antialiased edges blend into other colours,
    // so tests only ask for lower bounds.
    static int pixelsOf(QWidget* view, const QColor& c)
    {
        const QImage img = view->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == c)
                    ++n;
        return n;
    }

    Questions questions;
    std::vector<Sent> sent;
    QDate today = kToday;
    std::function<int(QDialog&)> dialogResult;
};

}  // namespace

TEST_F(ChartWindow, LoadsTwoSecuritiesAndDrawsTheirCandles)
{
    auto w = open(11);
    EXPECT_EQ(w->StartEdit()->date(), kToday);
    loadTwo(*w);
    // One work-days request, then one candles request per loaded security, all before any answer
    // is given.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].session, &w->sesWorkDays);
    EXPECT_EQ(sent[0].variant, "2");
    EXPECT_EQ(sent[1].session, &w->sesData01);
    // Parameters are separated by NUL characters; the literal keeps its embedded NULs, so the
    // whole run from param2 to param9 must match.
    EXPECT_TRUE(sent[1].param.contains(QStringLiteral("param2=GAZP\0param3=1\0param4=1\0param9=1\0")));
    EXPECT_TRUE(sent[2].param.contains(QStringLiteral("param2=SBER\0")));
    EXPECT_TRUE(w->LoadButton()->isEnabled());
    EXPECT_EQ(w->PeriodText(), "1-minute ");
    ASSERT_EQ(w->Tabs()->count(), 3);
    EXPECT_EQ(w->Tabs()->tabText(1), "Газпром");
    EXPECT_FALSE(w->UpperBox()->isEnabled());  // "<ВСЕ>"
    EXPECT_TRUE(w->LiveTimerActive());
    EXPECT_EQ(w->Scheme().Name[1], "Сбербанк");

    // The line type (the default) draws each series in its line colour.
    QApplication::processEvents();
    // The default line type draws the first series in red and the second in blue.
    EXPECT_GT(pixelsOf(w->PriceView(), QColor(255, 0, 0)), 100);
    EXPECT_GT(pixelsOf(w->PriceView(), QColor(0, 0, 255)), 50);

    // Candles: the rising ones white, the falling ones in the down colour (red).
    TGraphicSheme s = w->Scheme();
    // Up[0] gets a colour drawn nowhere else, so the first series' rising candles can be counted
    // apart from the rest.
    s.CandleType = ctCandle;
    s.Up[0] = QColor(0, 200, 0);
    w->ApplyScheme(s);
    QApplication::processEvents();
    EXPECT_GT(pixelsOf(w->PriceView(), QColor(0, 200, 0)), 50);
    EXPECT_GT(pixelsOf(w->PriceView(), QColor(255, 0, 0)), 50);
}

TEST_F(ChartWindow, IndicatorsOnASecurityTab)
{
    auto w = open(11);
    loadTwo(*w);
    w->SelectTab(1);
    EXPECT_EQ(w->ShownSeries(), 0);
    EXPECT_TRUE(w->UpperBox()->isEnabled());
    w->SetUpperIndicator(uiBollinger);
    EXPECT_EQ(w->PriceView()->chart()->series().size(), 4);  // candles, two bands, the moving average
    w->SetLowerIndicator(liRsi);
    EXPECT_TRUE(w->LowerView()->isVisible());
    ASSERT_EQ(w->LowerView()->chart()->series().size(), 1);
    const auto* y = qobject_cast<QValueAxis*>(w->LowerView()->chart()->axes(Qt::Vertical).first());
    // The RSI axis ends at 110, leaving room above the indicator's 0 to 100 range.
    EXPECT_EQ(y->max(), 110);
    EXPECT_EQ(w->Scheme().DownIndicator, liRsi);

    // Volumes all zero: the axis ends at 100.
    TChartAnswer flat = candles(1, 5, 100);
    for (TCandle& c : flat.Candles)
        c.Quantity = 0;
    sent.clear();
    w->Load();
    w->WorkDaysAnswer(days({kToday}));
    w->CandlesAnswer(flat);
    w->CandlesAnswer(candles(2, 3, 250));
    w->SelectTab(1);
    w->SetLowerIndicator(liVolume);
    const auto* v = qobject_cast<QValueAxis*>(w->LowerView()->chart()->axes(Qt::Vertical).first());
    EXPECT_EQ(v->max(), 100);

    // Back on "<ВСЕ>" the lists are off and the lower panel goes.
    w->SelectTab(0);
    EXPECT_FALSE(w->LowerBox()->isEnabled());
    EXPECT_FALSE(w->LowerView()->isVisible());
}

TEST_F(ChartWindow, ErrorsAreShownAndTheLoadCanRunAgain)
{
    // With no security in any slot a load only shows kNoSecurityText, and the button stays usable.
    auto w = open(0);
    w->Load();
    QApplication::processEvents();
    EXPECT_EQ(questions.asked, QStringList{kNoSecurityText});
    EXPECT_TRUE(w->LoadButton()->isEnabled());

    questions.asked.clear();
    auto v = open(11);
    v->Load();
    // The button is off while a load runs; an answer whose result code is not "1" shows its
    // message and ends the load.
    EXPECT_FALSE(v->LoadButton()->isEnabled());
    TChartAnswer bad;
    bad.ResultCode = QStringLiteral("2");
    bad.ResultMessage = QStringLiteral("Неверная дата начала графика");
    v->WorkDaysAnswer(bad);
    QApplication::processEvents();
    EXPECT_EQ(questions.asked, QStringList{QStringLiteral("Неверная дата начала графика")});
    EXPECT_TRUE(v->LoadButton()->isEnabled());

    // No work days: the no-data text.
    v->Load();
    // A successful answer that lists no work days.
    TChartAnswer none;
    none.ResultCode = QStringLiteral("1");
    v->WorkDaysAnswer(none);
    EXPECT_TRUE(v->NoDataLabel()->isVisible());
    EXPECT_TRUE(v->LoadButton()->isEnabled());
}

TEST_F(ChartWindow, SettingsConfirmedDuringALoadApplyWhenItEnds)
{
    auto w = open(11);
    w->Load();
    // Settings confirmed mid-load are held as pending; the scheme in use keeps its old securities
    // until the load ends.
    ASSERT_TRUE(w->Loader().Loading());
    TGraphicSheme s = w->Scheme();
    s.Security[1] = 12;
    s.MaPeriod = 42;
    w->ApplyScheme(s);
    EXPECT_TRUE(w->HasPendingScheme());
    EXPECT_EQ(w->Scheme().Security[1], 0);
    sent.clear();
    w->WorkDaysAnswer(days({kToday}));
    w->CandlesAnswer(candles(1, 5, 100));
    // The load has ended: the new securities start a new load at once.
    EXPECT_FALSE(w->HasPendingScheme());
    EXPECT_EQ(w->Scheme().Security[1], 12);
    EXPECT_EQ(w->Scheme().MaPeriod, 42);
    // The last request carries variant "2", as the work-days request of the first test did.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.back().variant, "2");
}

TEST_F(ChartWindow, LiveRoundsFollowTodayAndStopPastMidnight)
{
    auto w = open(11);
    loadTwo(*w);
    sent.clear();
    // A live round asks only for today's candles, on its own session.
    w->LiveTick();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].session, &w->sesDataToday);
    // Live answers carry the loader's current counter so they are taken as rounds of this load.
    const QString counter = QString::number(w->Loader().LoadCounter());
    TChartAnswer more = candles(1, 22, 100, counter);
    w->LiveAnswer(more);
    w->LiveAnswer(candles(2, 12, 250, counter));
    // The first slot is 09:59, so candle i sits in slot i + 1: 22 candles end in slot 22.
    EXPECT_EQ(w->Loader().Slots().LastWithData(0), 22);
    EXPECT_TRUE(w->LiveTimerActive());

    // Once the fixture's clock passes midnight a tick sends nothing and the timer stops.
    today = kToday.addDays(1);
    sent.clear();
    w->LiveTick();
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(w->LiveTimerActive());
}

TEST_F(ChartWindow, SchemeKeptWithTheDesktop)
{
    auto w = open(11);
    TGraphicSheme s = w->Scheme();
    s.SaveDateMode = dmKeepDays;
    s.Security[2] = 12;
    w->ApplyScheme(s);
    w->UpperBox()->setCurrentIndex(w->UpperBox()->findData(uiEma));
    // Thirty days before 11.12.2026 gives the 11.11.2026 kept in the text; each line of the text
    // ends in CR LF.
    w->StartEdit()->setDate(kToday.addDays(-30));
    const QString text = w->SchemeText();
    EXPECT_TRUE(text.contains(QStringLiteral("UpIndicator=2\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("SavedStartDate=11.11.2026\r\n")));

    // A chart restored from the desktop opens the same securities and period...
    auto r = open(0);
    // Window 0 has no security of its own, so the restored text sets every slot.
    r->RestoreSchemeText(text);
    EXPECT_EQ(r->Scheme().Security[0], 11);
    EXPECT_EQ(r->Scheme().Security[2], 12);
    EXPECT_EQ(r->StartEdit()->date(), kToday.addDays(-30));
    EXPECT_EQ(r->UpperBox()->currentData().toInt(), uiEma);
    // ...unless it was opened for a security, which stays in slot 1.
    auto q = open(13);
    q->RestoreSchemeText(text);
    EXPECT_EQ(q->Scheme().Security[0], 13);
    EXPECT_EQ(q->Scheme().Security[2], 0);
}

TEST_F(ChartWindow, RegisteredKindOpensForTheSecurityOfItsCommand)
{
    RegisterGraphicKind(registry, context);
    termcore::TFrameInfo* kind = registry.FindFrame(QStringLiteral("BROKERAGE:GraphicSimple"));
    ASSERT_NE(kind, nullptr);
    termcore::TShellMenuInfo command;
    command.Param = QStringLiteral("BumID1=12\r\n");
    std::unique_ptr<termshell::TShellFrame> f(kind->Factory(nullptr, *kind, &command));
    auto* w = qobject_cast<TFormGraphicSimple*>(f.get());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Scheme().Security[0], 12);
}

TEST_F(ChartWindow, PriceHintOverACandle)
{
    auto w = open(11);
    loadTwo(*w);
    w->SelectTab(1);
    QApplication::processEvents();
    QChart* c = w->PriceView()->chart();
    ASSERT_FALSE(c->series().isEmpty());
    // Slot 6 holds the candle of 10:05 (the first slot is 09:59).
    const TSlot& slot = w->Loader().Slots().At(6);
    ASSERT_TRUE(slot.Candles[0]);
    // The middle of the candle's range, so the point falls inside its body or wick.
    const double mid = (slot.Candles[0]->High + slot.Candles[0]->Low) / 2;
    // Maps the data point (slot 6, mid) through the chart's first series to scene and then to view
    // coordinates, where HintAt expects them.
    const QPoint at = w->PriceView()->mapFromScene(c->mapToPosition(QPointF(6, mid), c->series().first()));
    const QString hint = w->HintAt(at);
    EXPECT_TRUE(hint.startsWith(QStringLiteral("Газпром\nHigh="))) << hint.toStdString();
    EXPECT_TRUE(hint.contains(QStringLiteral("11.12.2026 10:05 - 11.12.2026 10:06"))) << hint.toStdString();
    EXPECT_TRUE(hint.contains(QStringLiteral("Volume=15"))) << hint.toStdString();
    // Far above every candle: nothing.
    EXPECT_TRUE(w->HintAt(QPoint(at.x(), 2)).isEmpty());
}

TEST_F(ChartWindow, SettingsDialogEditsTheScheme)
{
    // Default services: the dialog is only built and inspected, never run.
    TFormGraphicDlg d(module.get(), {});
    // "<пусто>" and the two securities that have a price history.
    ASSERT_EQ(d.SecurityBox(0)->count(), 3);
    EXPECT_EQ(d.FindSecurity(13), nullptr);
    EXPECT_NE(d.FindSecurity(12), nullptr);

    TGraphicSheme s;
    s.Security = {11, 99, 0, 0, 0};  // 99 is unknown: nothing selected
    s.MaPeriod = 5;
    int shown = 0;
    TGraphicDlgServices services;
    // Exec runs twice: the first run returns kDefaults, after which Edit shows the dialog again;
    // the second run accepts.
    services.Exec = [&](QDialog& dialog) {
        auto& dlg = static_cast<TFormGraphicDlg&>(dialog);
        ++shown;
        if (shown == 1) {
            EXPECT_EQ(dlg.SecurityBox(0)->currentData().toInt(), 11);
            EXPECT_EQ(dlg.SecurityBox(1)->currentIndex(), -1);
            EXPECT_EQ(dlg.PeriodBox(0)->value(), 5);
            dlg.SecurityBox(2)->setCurrentIndex(dlg.SecurityBox(2)->findData(12));
            return int(TFormGraphicDlg::kDefaults);  // the look goes back, the securities stay
        }
        // The defaults put the moving-average period back to 10, yet the security chosen in the
        // first run stays.
        EXPECT_EQ(dlg.PeriodBox(0)->value(), 10);
        EXPECT_EQ(dlg.SecurityBox(2)->currentData().toInt(), 12);
        dlg.CandleType()->button(ctBar)->setChecked(true);
        dlg.SarBox()->setValue(0.05);
        return int(QDialog::Accepted);
    };
    TFormGraphicDlg e(module.get(), services);
    ASSERT_EQ(e.Edit(s), QDialog::Accepted);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(s.Security[0], 11);
    EXPECT_EQ(s.Security[1], 0);
    EXPECT_EQ(s.Security[2], 12);
    EXPECT_EQ(s.MaPeriod, 10);
    EXPECT_EQ(s.CandleType, ctBar);
    EXPECT_DOUBLE_EQ(s.SarAcceleration, 0.05);

    // "Очистить" empties every list; Cancel changes nothing.
    services.Exec = [](QDialog& dialog) {
        auto& dlg = static_cast<TFormGraphicDlg&>(dialog);
        dlg.ClearButton()->click();
        EXPECT_EQ(dlg.SecurityBox(0)->currentIndex(), 0);
        return int(QDialog::Rejected);
    };
    TFormGraphicDlg f(module.get(), services);
    // Rejected leaves the scheme untouched even though the lists were cleared.
    EXPECT_EQ(f.Edit(s), QDialog::Rejected);
    EXPECT_EQ(s.Security[0], 11);
}
