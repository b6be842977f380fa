// The quotes table window on the offscreen platform: rows added from the picker and their
// subscriptions, answers shown with marks and colours (cells and pixels), orders opened from
// a cell, commands that follow the routes, and the saved state.
#include <gtest/gtest.h>

#include <QAction>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <tuple>

#include "termcore/Navigator.h"
#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TessanSettings.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termfilter/FilterChoice.h"
#include "termgrid/ColumnGrid.h"
#include "termmarket/FormStatistic.h"
#include "testsupport/OfflineTerminal.h"
#include "testsupport/RecordingOrderDialog.h"

using namespace termmarket;

namespace {

// Fake picker: copies the preset picks into chosen and reports success every time, so
// AddFromPicker sees exactly this list, repeats included, in this order.
struct Picker : termfilter::ISecurityPicker {
    std::vector<TPick> picks;
    bool Pick(std::vector<TPick>* chosen) override
    {
        *chosen = picks;
        return true;
    }
};

// Fake question box: stores each question's text in asked and returns answer, which starts as
// mrOk; a test sets it to mrCancel to refuse a confirmation.
struct Questions : termcore::IQuestionBox {
    int answer = termcore::mrOk;
    QStringList asked;
    int Ask(const QString& m, termcore::TMsgType, int, int) override
    {
        asked << m;
        return answer;
    }
};

// Builds a 17-field quote answer: field 0 is the security id, every other field starts as "-1",
// and the given pairs overwrite by index. For example, answer(2, {{1, "10"}}) gives "2", "10",
// then fifteen "-1".
QStringList answer(int id, std::initializer_list<std::pair<int, const char*>> fields)
{
    QStringList f(17, QStringLiteral("-1"));
    f[0] = QString::number(id);
    for (auto [k, v] : fields)
        f[k] = QString::fromUtf8(v);
    return f;
}

// The fixture uses module, context and home from the TOfflineTerminal base. It adds fakes for
// navigation, picking, questions and the order dialog, and it captures subscriptions in sent and
// the clock in now.
class QuotesWindow : public ::testing::Test, protected testsupport::TOfflineTerminal {
protected:
    void SetUp() override
    {
        // The temporary home must exist, because a settings file is later written into it.
        ASSERT_TRUE(home.isValid());
        // Creates 120 securities, more than the table's 100 rows, so a pick of 105 can show the
        // cap.
        for (int id = 1; id <= 120; ++id) {
            auto* b = module->SecurityList.Emplace<termcore::TObjBum>();
            b->Id = id;
            b->Name = QStringLiteral("Бумага %1").arg(id);
            b->Decimals = 2;
        }
        // With trading open, the order commands start enabled; one test closes trading to see them
        // grey out.
        module->TradingOpen = true;
        context.Navigator = &navigator;
        context.Picker = &picker;
        context.Questions = &questions;
        // Orders opened by a double-click land in dialog.orders through the navigator.
        navigator.SetOrderDialog(&dialog);
    }

    // Opens a window whose services open no sessions, record each subscription as "id:params" in
    // sent, and read the time from now. The window is sized and shown before Init, so the grid has
    // geometry for the pixel checks.
    std::unique_ptr<TFormStatistic> open()
    {
        TStatisticServices s;
        s.ConnectSessions = false;
        // For security 1 the recorded text is "1:chto=1205", NUL, "param0=1", NUL, as the first
        // test checks.
        s.Subscribe = [this](std::int32_t id, const QString& params) { sent << QStringLiteral("%1:").arg(id) + params; };
        s.Clock = [this] { return now; };
        auto w = std::make_unique<TFormStatistic>(context, s);
        w->resize(1400, 300);
        w->show();
        w->Init();
        return w;
    }

    // Looks the column up by its id, so the checks do not depend on column order.
    QString cell(TFormStatistic& w, int row, int id) const
    {
        return w.Grid()->Model().Cell(w.Grid()->ColumnById(id), row);
    }

    // Only the text after each log line's first 18 characters is compared.
    QStringList logTexts() const
    {
        QStringList out;
        for (const QString& l : module->LogLines)
            out << l.mid(18);
        return out;
    }

    termcore::TNavigator navigator;
    Picker picker;
    Questions questions;
    testsupport::TRecordingOrderDialog dialog;
    QStringList sent;
    // The clock starts at 0; the paint-interval test counts its interval from here.
    qint64 now = 0;
};

}  // namespace

TEST_F(QuotesWindow, PickedSecuritiesSubscribeInOrderUntilTheTableIsFull)
{
    auto w = open();
    for (int id = 1; id <= 105; ++id)
        picker.picks.push_back({id, QStringLiteral("Бумага %1").arg(id)});
    picker.picks.insert(picker.picks.begin() + 1, {1, QStringLiteral("Бумага 1")});  // a repeat is passed over
    // The 105 picks plus the repeat of security 1 yield 100 rows and 100 subscriptions in pick
    // order, so row 99 holds security 100.
    w->AddFromPicker();
    EXPECT_EQ(w->Table().UsedRows(), 100);
    EXPECT_EQ(w->Grid()->Model().rowCount(), 100);
    // This is an ASSERT because sent[0] is read next.
    ASSERT_EQ(sent.size(), 100);
    // A NUL character ends each key=value pair in the subscription text.
    const QChar z(0);
    EXPECT_EQ(sent[0], QStringLiteral("1:chto=1205") + z + QStringLiteral("param0=1") + z);
    EXPECT_EQ(cell(*w, 99, qcName), QStringLiteral("Бумага 100"));

    // Removing a middle row stops that security's updates only; the others still arrive.
    w->RemoveRow(1);
    // Security 2's row is gone, so its answer changes nothing, and security 3 has moved up to row
    // 1. Its bid of 11 shows there with four decimals.
    w->QuoteAnswer(answer(2, {{1, "10"}}));
    w->QuoteAnswer(answer(3, {{1, "11"}}));
    EXPECT_EQ(w->Table().FindId(2), -1);
    EXPECT_EQ(cell(*w, 1, qcBid), QStringLiteral("11.0000"));

    // Remove all asks first; Cancel keeps the rows, OK leaves one empty row.
    questions.answer = termcore::mrCancel;
    // With Cancel nothing is removed, so 99 rows are still in use.
    w->RemoveAll();
    EXPECT_EQ(w->Table().UsedRows(), 99);
    questions.answer = termcore::mrOk;
    // With OK every row goes, and the grid keeps one empty row.
    w->RemoveAll();
    EXPECT_EQ(questions.asked.last(), QStringLiteral("Удалить все инструменты из таблицы?"));
    EXPECT_EQ(w->Grid()->Model().rowCount(), 1);
    EXPECT_EQ(w->Table().UsedRows(), 0);
}

TEST_F(QuotesWindow, PushedAnswerShowsFiguresWithMarksAndColours)
{
    auto w = open();
    w->AddSecurity(1);
    w->AddSecurity(2);
    // Field 13 is yesterday's last price (100), so a last price of 100.5 gives a change of 0.5 and
    // (100.5 − 100) / 100 = 0.50%. Field 7 is the volume.
    w->QuoteAnswer(answer(2, {{1, "100"}, {2, "101"}, {5, "100.5"}, {13, "100"}, {7, "1234567"}}));
    // Compared with the first answer, the bid rises from 100 to 100.25, the offer falls from 101
    // to 100.75, and the last price stays at 100.5.
    w->QuoteAnswer(answer(2, {{1, "100.25"}, {2, "100.75"}, {5, "100.5"}}));
    EXPECT_EQ(cell(*w, 1, qcBid), QStringLiteral("100.2500"));
    EXPECT_EQ(cell(*w, 1, qcVolume), QStringLiteral("1,234,567"));
    EXPECT_EQ(cell(*w, 1, qcChangePercent), QStringLiteral("0.50%"));
    // Rise green with its arrow, fall red with its arrow, unchanged plain; the second row
    // has the button-face background.
    const TFormStatistic::TCellLook bid = w->CellLook(1, qcBid), offer = w->CellLook(1, qcOffer),
                                    last = w->CellLook(1, qcLast);
    // A rise is dark green (0, 128, 0) and a fall is red; an invalid colour for the unchanged last
    // price means the default text colour.
    EXPECT_EQ(bid.Text, QColor(0, 128, 0));
    EXPECT_EQ(bid.Arrow, 1);
    EXPECT_EQ(offer.Text, QColor(Qt::red));
    EXPECT_EQ(offer.Arrow, -1);
    EXPECT_FALSE(last.Text.isValid());
    EXPECT_EQ(last.Arrow, 0);
    EXPECT_EQ(w->CellLook(1, qcChange).Text, QColor(0, 128, 0));
    EXPECT_EQ(w->CellLook(1, qcChange).Arrow, 0);  // sign only
    // Row 1 gets the palette's button colour as background, while row 0 has none.
    EXPECT_EQ(bid.Background, w->palette().color(QPalette::Button));
    EXPECT_FALSE(w->CellLook(0, qcBid).Background.isValid());

    // In the painted grid: red text pixels in the offer cell, the green arrow in the bid cell.
    termgrid::TAdvColumnGrid* g = w->Grid();
    const QImage img = g->viewport()->grab().toImage();
    // Counts the pixels inside row 1's cell for the given column that pass the colour test.
    auto count = [&](int id, auto wanted) {
        const QRect r = g->visualRect(g->Model().index(1, g->ColumnById(id)));
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += wanted(img.pixelColor(x, y)) ? 1 : 0;
        return n;
    };
    // Counts above five only ask for some coloured pixels, not an exact glyph.
    EXPECT_GT(count(qcOffer, [](QColor c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; }), 5);
    EXPECT_GT(count(qcBid, [](QColor c) { return c.green() > 100 && c.red() < 80 && c.blue() < 80; }), 5);
    // The unchanged last-price cell must hold no red pixel at all.
    EXPECT_EQ(count(qcLast, [](QColor c) { return c.red() > 180 && c.green() < 80; }), 0);
}

TEST_F(QuotesWindow, DoubleClickOpensTheOrderAtTheCellsPriceAndCtrlTheConditionalOrder)
{
    std::vector<std::pair<int, double>> conditional;
    navigator.SetConditionalOrder([&](std::int32_t s, double p, double) { conditional.emplace_back(s, p); });
    // The settings live in the temporary home; Apply returns an empty string when it succeeds.
    termcore::TTessanSettings settings(home.filePath("tessan.ini"));
    termcore::TTessanSettingsValues v = settings.Values();
    v.CursorPosInNewOrder = 1;  // Sell for a bid, Buy for an offer
    ASSERT_EQ(settings.Apply(v), QString());
    // The settings must be in the context before open, so that the window uses them.
    context.Settings = &settings;
    auto w = open();
    w->AddSecurity(7);
    // The bid is 99.5, the offer 100.5 and the average (field 12) 100.
    w->QuoteAnswer(answer(7, {{1, "99.5"}, {2, "100.5"}, {12, "100"}}));

    // The bid cell opens an order at 99.5000 for quantity 1 with Sell focused, and the offer cell
    // one with Buy focused. The name cell, which holds no price, opens with price "0" and the
    // price field focused.
    w->CellDoubleClicked(0, qcBid, false);
    w->CellDoubleClicked(0, qcOffer, false);
    w->CellDoubleClicked(0, qcName, false);
    ASSERT_EQ(dialog.orders.size(), 3u);
    EXPECT_EQ(dialog.orders[0].price, QStringLiteral("99.5000"));
    EXPECT_EQ(dialog.orders[0].quantity, QStringLiteral("1"));
    EXPECT_EQ(dialog.orders[0].security, 7);
    EXPECT_EQ(dialog.orders[0].focus, termcore::ofSell);
    EXPECT_EQ(dialog.orders[1].focus, termcore::ofBuy);
    EXPECT_EQ(dialog.orders[2].price, QStringLiteral("0"));
    EXPECT_EQ(dialog.orders[2].focus, termcore::ofPrice);

    // With ctrl the conditional-order route is called instead of the dialog. The average cell
    // passes its price, 100, and the deals cell passes 0.
    w->CellDoubleClicked(0, qcAverage, true);
    w->CellDoubleClicked(0, qcDeals, true);
    ASSERT_EQ(conditional.size(), 2u);
    EXPECT_EQ(conditional[0], std::make_pair(7, 100.0));
    EXPECT_EQ(conditional[1], std::make_pair(7, 0.0));
    // An empty row opens nothing.
    w->RemoveRow(0);
    // Row 0 is now the empty row, so no fourth order appears.
    w->CellDoubleClicked(0, qcBid, false);
    EXPECT_EQ(dialog.orders.size(), 3u);
}

TEST_F(QuotesWindow, CommandsFollowTheTradingStateAndTheRoutes)
{
    auto w = open();
    w->AddSecurity(1);
    // A current cell on row 0 gives the commands a security to act on.
    w->Grid()->setCurrentIndex(w->Grid()->Model().index(0, w->Grid()->ColumnById(qcBid)));
    w->UpdateCommands();
    EXPECT_TRUE(w->Action(QStringLiteral("Заявка"))->isEnabled());
    // No window behind them yet: disabled, never silent.
    for (const char* c : {"На покупку", "Условная заявка", "Котировки по инструменту", "График", "Информация по бумаге..."})
        EXPECT_FALSE(w->Action(QString::fromUtf8(c))->isEnabled()) << c;
    std::vector<int> books;
    // Registering routes and calling UpdateCommands again enables their commands; triggering the
    // order-book command passes the current row's security, 1.
    navigator.SetSecurityRoute(termcore::TWindowTarget::OrderBook, [&](std::int32_t id) {
        books.push_back(id);
        return true;
    });
    navigator.SetSecurityRoute(termcore::TWindowTarget::Chart, [](std::int32_t) { return true; });
    w->UpdateCommands();
    EXPECT_TRUE(w->Action(QStringLiteral("Котировки по инструменту"))->isEnabled());
    EXPECT_TRUE(w->Action(QStringLiteral("График"))->isEnabled());
    w->Action(QStringLiteral("Котировки по инструменту"))->trigger();
    EXPECT_EQ(books, std::vector<int>{1});
    // Trading closed: the order items and the order book go grey.
    module->TradingOpen = false;
    w->UpdateCommands();
    EXPECT_FALSE(w->Action(QStringLiteral("Заявка"))->isEnabled());
    EXPECT_FALSE(w->Action(QStringLiteral("Котировки по инструменту"))->isEnabled());
    // The chart command does not follow the trading state.
    EXPECT_TRUE(w->Action(QStringLiteral("График"))->isEnabled());
}

TEST_F(QuotesWindow, SavedStateRestoresRowsAndAnotherKindsStateIsRefused)
{
    QByteArray record;
    {
        auto w = open();
        w->AddSecurity(3);
        w->AddSecurity(1);
        termcore::TRecordWriter wr;
        w->SaveSettings(wr);
        record = wr.Bytes();
    }
    // sent is cleared so that only the subscriptions made by loading are counted: the rows come
    // back in their saved order, 3 then 1, with one subscription each.
    sent.clear();
    auto w = open();
    termcore::TRecordReader r(record);
    w->LoadSettings(r);
    EXPECT_EQ(w->Table().Securities(), (std::vector<std::int32_t>{3, 1}));
    EXPECT_EQ(sent.size(), 2);

    auto fresh = open();
    // This record has a valid column layout followed by a different window kind's tag. Loading it
    // adds no rows and logs the unknown-format error.
    termcore::TRecordWriter other;
    fresh->Grid()->SaveColumnsTo(other);
    other.WriteString(QStringLiteral("stakan01"));
    termcore::TRecordReader r2(other.Bytes());
    fresh->LoadSettings(r2);
    EXPECT_EQ(fresh->Table().UsedRows(), 0);
    EXPECT_TRUE(logTexts().join(u'\n').contains(
        QStringLiteral("Ошибка чтения рабочего стола! Окно Таблица котировок. Неизвестный формат.")))
        << logTexts().join(u'\n').toStdString();
}

TEST_F(QuotesWindow, TheViewsHearOfChangedSpansAtMostOnceAPaintInterval)
{
    auto w = open();
    w->AddSecurity(1);
    w->AddSecurity(2);
    w->QuoteAnswer(answer(2, {{1, "10"}, {2, "11"}, {5, "10.5"}, {13, "10"}}));
    std::vector<std::tuple<int, int, int>> spans;  // row, first and last position
    // Each dataChanged must cover a single row; the test records its row and its first and last
    // columns.
    QObject::connect(&w->Grid()->Model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& a, const QModelIndex& b) {
                         EXPECT_EQ(a.row(), b.row());
                         spans.emplace_back(a.row(), a.column(), b.column());
                     });
    const int offer = w->Grid()->ColumnById(qcOffer);
    const int percent = w->Grid()->ColumnById(qcChangePercent);
    // Within the interval (it began when the window was made) the grid takes the figures at
    // once, the views hear nothing yet.
    now = 10;
    w->QuoteAnswer(answer(2, {{2, "11.5"}}));
    w->QuoteAnswer(answer(1, {{2, "20"}}));
    w->QuoteAnswer(answer(2, {{5, "10.75"}}));
    w->QuoteAnswer(answer(2, {{5, "10.75"}}));  // the same price again: only its mark goes
    EXPECT_TRUE(spans.empty());
    EXPECT_EQ(cell(*w, 1, qcOffer), QStringLiteral("11.5000"));
    // The change is 10.75 − 10 = 0.7500, already in the grid even though no view has been told.
    EXPECT_EQ(cell(*w, 1, qcChange), QStringLiteral("0.7500"));
    // The next answer after the interval shows everything since: one span per row.
    now = TFormStatistic::kPaintIntervalMs;
    const int bid = w->Grid()->ColumnById(qcBid);
    w->QuoteAnswer(answer(1, {{1, "19"}}));
    EXPECT_EQ(spans, (std::vector<std::tuple<int, int, int>>{{0, bid, offer},
                                                             {1, bid, percent}}));
    // An answer with nothing to show tells nothing; a lone change within the interval is shown
    // by the timer.
    w->QuoteAnswer(answer(1, {{1, "19"}}));
    EXPECT_EQ(spans.size(), 2u);
    // An offer of 21 arrives before a new interval has passed, so nothing is sent at once.
    w->QuoteAnswer(answer(1, {{2, "21"}}));
    EXPECT_EQ(spans.size(), 2u);
    // qWaitFor runs the event loop, so the window's timer can send the single offer-only span.
    EXPECT_TRUE(QTest::qWaitFor([&] { return spans.size() == 3; }, 2000));
    EXPECT_EQ(spans.back(), std::make_tuple(0, offer, offer));
}
