// The chart window against the demo server through GateAuto: two shares over the last month
// with Bollinger bands and RSI, drawn candles in the pixels, and today's one-minute candles
// growing as the market's bots trade.
#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QDateEdit>
#include <QImage>
#include <QTabBar>

#include "termdata/MainDataModule.h"
#include "termmarket/FormGraphicSimple.h"
#include "testsupport/DemoTerminal.h"
#include "testsupport/QtWait.h"

using namespace termmarket;
using namespace termchart;
using testsupport::waitUntil;

namespace {

// Counts pixels exactly equal to c, so only fills in the scheme's own colours are found.
int pixelsOf(QWidget* view, const QColor& c)
{
    const QImage img = view->grab().toImage();
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += img.pixelColor(x, y) == c;
    return n;
}

// Adds up the quantity of the first series' candles up to its last filled slot, skipping empty
// slots; live trades make the sum grow.
double lastVolume(const TFormGraphicSimple& w)
{
    const TSlotList& s = w.Loader().Slots();
    double v = 0;
    for (int i = 0; i <= s.LastWithData(0); ++i)
        if (s.At(i).Candles[0])
            v += s.At(i).Candles[0]->Quantity;
    return v;
}

}  // namespace

TEST(GraphicServer, MonthOfTwoSharesAndTodaysCandlesGrowing)
{
    testsupport::TDemoTerminal t;
    {
        // The demo market ticks every 40 ms, and default format settings are used.
        ASSERT_TRUE(t.Start({QStringLiteral("--market-tick-ms"), QStringLiteral("40")},
                            [](termdata::TDataModuleOptions& o) { o.FormatSettings = termcore::TFormatSettings{}; }))
            << t.Error().toStdString();
        std::vector<std::int32_t> shares;
        // Takes the listed shares that have a chart, are not delisted and have MarketKind 1,
        // skipping null entries.
        for (const auto& b : t.Module->SecurityList)
            if (b && b->HasChart() && b->Delisted != 1 && b->MarketKind == 1)
                shares.push_back(b->Id);
        ASSERT_GE(shares.size(), 2u);

        TFormGraphicSimple w(shares[0], t.Context);
        w.resize(900, 600);
        // A start 30 days back gives a month of data, which the test expects to be built with
        // hourly candles.
        w.StartEdit()->setDate(QDate::currentDate().addDays(-30));
        w.show();
        TGraphicSheme s = w.Scheme();
        s.Security[1] = shares[1];
        s.CandleType = ctCandle;
        // Exact colours for rising and falling candles let pixelsOf find them.
        s.Up[0] = QColor(0, 200, 0);
        s.Down[0] = QColor(200, 0, 0);
        s.UpIndicator = uiBollinger;
        s.DownIndicator = liRsi;
        w.ApplyScheme(s);  // waits for the login
        w.Init();
        // Waits up to 30 seconds for the build and prints the terminal log if it fails.
        ASSERT_TRUE(waitUntil([&] { return w.Loader().IsBuilt(); }, 30000)) << t.Log();
        EXPECT_EQ(w.Loader().Period(), pHour);
        EXPECT_GT(w.Loader().WorkDays().size(), 15u);
        ASSERT_EQ(w.Tabs()->count(), 3);
        EXPECT_GE(w.Loader().Slots().LastWithData(0), 100);
        EXPECT_GE(w.Loader().Slots().LastWithData(1), 100);
        EXPECT_TRUE(w.LiveTimerActive());

        w.SelectTab(1);
        EXPECT_EQ(w.PriceView()->chart()->series().size(), 4);
        EXPECT_TRUE(w.LowerView()->isVisible());
        // Pending events are processed before the views are grabbed.
        QCoreApplication::processEvents();
        EXPECT_GT(pixelsOf(w.PriceView(), QColor(0, 200, 0)), 200);  // rising candles
        EXPECT_GT(pixelsOf(w.PriceView(), QColor(200, 0, 0)), 200);  // falling ones
        EXPECT_GT(pixelsOf(w.PriceView(), QColor(128, 128, 0)), 50);  // the bands
        // When the environment variable is set, the whole window is saved as an image at that
        // path.
        if (qEnvironmentVariableIsSet("TESSAN_CHART_PNG"))
            w.grab().save(qEnvironmentVariable("TESSAN_CHART_PNG"));

        // Today alone: one-minute candles, growing with every live round.
        TFormGraphicSimple d(shares[0], t.Context);
        d.resize(900, 600);
        d.show();
        // No start date is set here, and minute candles are expected.
        d.Init();
        ASSERT_TRUE(waitUntil([&] { return d.Loader().IsBuilt(); }, 30000)) << t.Log();
        EXPECT_EQ(d.Loader().Period(), pMinute);
        const double before = lastVolume(d);
        // A live round is started by hand whenever none is running, until the summed volume goes
        // above its first value.
        ASSERT_TRUE(waitUntil(
            [&] {
                if (!d.Loader().LiveRunning())
                    d.LiveTick();
                return lastVolume(d) > before;
            },
            30000))
            << t.Log();
        // No log line may contain "График".
        for (const QString& line : t.Module->LogLines)
            EXPECT_FALSE(line.contains(QStringLiteral("График"))) << line.toStdString();
    }
    // The demo server must stop once the windows are gone.
    EXPECT_TRUE(t.Stop()) << "GateAuto still runs";
}
