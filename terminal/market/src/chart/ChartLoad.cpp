/*
 * Drives the loading of a chart in stages through request and answer callbacks. Start asks for the
 * trading days of the range, and the days answer builds the time slots. Candles are then requested
 * one series at a time, skipping series without a security, until Built fires. Once a build is
 * complete and the range ends today, each LiveTick runs a live round that requests candles again
 * from each series' last filled slot and reports every candle placed. stage_ makes each answer
 * handler drop answers meant for another stage, and counter_ goes up on each Start and Abandon so
 * that live answers and ticks from an earlier load are ignored.
 */
#include "termchart/ChartLoad.h"

#include "protocol/Catalogue.h"
#include "termcore/Query.h"

namespace termchart {

namespace {
namespace P = protocol::param;

QString dateText(const QDate& d) { return d.toString(QStringLiteral("dd.MM.yyyy")); }
}  // namespace

// False when no Today callback is set or the stop date is invalid, and LiveTick then never starts
// a round.
bool TChartLoad::EndsToday() const { return Today && stop_.isValid() && stop_ == Today(); }

bool TChartLoad::Start(const QDate& start, const QDate& stop, const std::array<TSeriesSource, kSeries>& series)
{
    // Raising the counter first makes live answers still in flight for the previous load fail the
    // counter check in LiveAnswer.
    ++counter_;
    built_ = false;
    days_.clear();
    slots_.Clear();
    start_ = start;
    stop_ = stop;
    series_ = series;
    current_ = -1;
    // At least one series must name a security; with none the load stays idle and goes no further.
    bool any = false;
    for (const TSeriesSource& s : series_)
        any = any || s.SecurityId != 0;
    if (!any) {
        stage_ = sIdle;
        if (ShowError)
            ShowError(kNoSecurityText);
        return false;
    }
    stage_ = sWorkDays;
    if (SendWorkDays)
        SendWorkDays(WorkDaysParam());
    return true;
}

void TChartLoad::Abandon()
{
    ++counter_;
    stage_ = sIdle;
    built_ = false;
}

QString TChartLoad::WorkDaysParam() const
{
    termcore::TQuery q(QString::fromLatin1(protocol::query::kChart));
    q.Add(QString::fromLatin1(P::kSubQuery), protocol::chart::kWorkDays)
        .Add(QString::fromStdString(P::Nth(0)), dateText(start_))
        .Add(QString::fromStdString(P::Nth(1)), dateText(stop_));
    // One trading-system value goes out per series, in order from the third positional parameter,
    // and a series without a security sends 0.
    for (int i = 0; i < kSeries; ++i)
        q.Add(QString::fromStdString(P::Nth(2 + i)),
              series_[std::size_t(i)].SecurityId ? series_[std::size_t(i)].TradingSystem : 0);
    return q.Params();
}

QString TChartLoad::CandlesParam(int series) const
{
    const TSeriesSource& s = series_[std::size_t(series)];
    termcore::TQuery q(QString::fromLatin1(protocol::query::kChart));
    q.Add(QString::fromLatin1(P::kSubQuery), protocol::chart::kCandles)
        .Add(QString::fromStdString(P::Nth(0)), dateText(start_))
        .Add(QString::fromStdString(P::Nth(1)), dateText(stop_.addDays(1)))
        .Add(QString::fromStdString(P::Nth(2)), s.ChartCode)
        .Add(QString::fromStdString(P::Nth(3)), s.TradingSystem)
        .Add(QString::fromStdString(P::Nth(4)), slots_.Period())
        .Add(QString::fromLatin1(P::kSeriesIndex), series + 1)
        .Add(QString::fromLatin1(P::kBackParam), 1);
    return q.Params();
}

QString TChartLoad::LiveParam(int series) const
{
    const TSeriesSource& s = series_[std::size_t(series)];
    // Starting at the last slot that already has data fetches that slot again, and Place
    // overwrites its candle with the newer one; a series with no data yet starts from the start
    // date.
    const int last = slots_.LastWithData(series);
    const QString from = last >= 0
                             ? FromMinute(slots_.At(last).Start).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                             : dateText(start_);
    termcore::TQuery q(QString::fromLatin1(protocol::query::kChart));
    q.Add(QString::fromLatin1(P::kSubQuery), protocol::chart::kCandles)
        .Add(QString::fromStdString(P::Nth(0)), from)
        .Add(QString::fromStdString(P::Nth(1)), dateText(stop_.addDays(1)))
        .Add(QString::fromStdString(P::Nth(2)), s.ChartCode)
        .Add(QString::fromStdString(P::Nth(3)), s.TradingSystem)
        .Add(QString::fromStdString(P::Nth(4)), slots_.Period())
        .Add(QString::fromLatin1(P::kLoadCounter), counter_)
        .Add(QString::fromLatin1(P::kSeriesIndex), series + 1)
        .Add(QString::fromLatin1(P::kBackParam), 1);
    return q.Params();
}

bool TChartLoad::accept(const TChartAnswer& a)
{
    // Both "1" and "0" count as success; any other code shows the message and ends the load
    // through fail.
    if (a.ResultCode == QLatin1String("1") || a.ResultCode == QLatin1String("0"))
        return true;
    if (ShowError)
        ShowError(a.ResultMessage);
    fail();
    return false;
}

void TChartLoad::fail()
{
    stage_ = sIdle;
    if (Stopped)
        Stopped();
}

void TChartLoad::WorkDaysAnswer(const TChartAnswer& a)
{
    if (stage_ != sWorkDays || !accept(a))
        return;
    // "0" says there is nothing more: the answer ends there.
    const bool last = a.EndOfFile || a.ResultCode == QLatin1String("0");
    // Days are taken only from "1" answers, and several answers are appended until one of them is
    // the last.
    if (a.ResultCode == QLatin1String("1"))
        days_.insert(days_.end(), a.Days.begin(), a.Days.end());
    if (last)
        finishWorkDays();
}

void TChartLoad::finishWorkDays()
{
    // A range with no trading days ends the load with NoData instead of building empty slots.
    if (days_.empty()) {
        stage_ = sIdle;
        if (NoData)
            NoData();
        return;
    }
    slots_.Build(days_, ChoosePeriod(days_));
    stage_ = sCandles;
    requestFrom(0);
}

int TChartLoad::nextSeries(int from) const
{
    // Returns the first series at or after from that has a security, or -1 when none remain.
    for (int i = from; i < kSeries; ++i)
        if (series_[std::size_t(i)].SecurityId != 0)
            return i;
    return -1;
}

void TChartLoad::requestFrom(int series)
{
    current_ = nextSeries(series);
    if (current_ >= 0) {
        if (SendCandles)
            SendCandles(CandlesParam(current_));
        return;
    }
    // No series is left, so the build is complete and builtCounter_ records which load it belongs
    // to.
    stage_ = sIdle;
    built_ = true;
    builtCounter_ = counter_;
    if (Built)
        Built();
}

void TChartLoad::CandlesAnswer(const TChartAnswer& a)
{
    if (stage_ != sCandles || !accept(a))
        return;
    // Code "0" means the current series has nothing more, so the next series is requested without
    // checking the answer's series index.
    if (a.ResultCode == QLatin1String("0")) {
        requestFrom(current_ + 1);
        return;
    }
    bool ok = false;
    const int index = a.SeriesIndex.toInt(&ok);
    if (!ok || index < 1 || index > kSeries) {
        if (ShowError)
            ShowError(kBadSeriesText);
        fail();
        return;
    }
    for (const TCandle& c : a.Candles)
        slots_.Place(index - 1, c);
    if (a.EndOfFile)
        requestFrom(current_ + 1);
}

bool TChartLoad::LiveTick()
{
    // A round starts only after a completed build of the current load, with no other stage running
    // and a range that ends today; otherwise the tick does nothing and returns false.
    if (!built_ || builtCounter_ != counter_ || stage_ != sIdle || !EndsToday())
        return false;
    stage_ = sLive;
    liveFrom(0);
    return true;
}

void TChartLoad::liveFrom(int series)
{
    current_ = nextSeries(series);
    if (current_ >= 0) {
        if (SendLive)
            SendLive(LiveParam(current_));
        return;
    }
    stage_ = sIdle;
    if (LiveRoundDone)
        LiveRoundDone();
}

void TChartLoad::LiveAnswer(const TChartAnswer& a)
{
    // Answers for another stage or carrying an earlier load counter are dropped.
    if (stage_ != sLive || a.LoadCounter != QString::number(counter_))
        return;
    if (a.ResultCode != QLatin1String("1") && a.ResultCode != QLatin1String("0")) {
        // A live round that fails says so and waits for the next tick.
        if (ShowError)
            ShowError(a.ResultMessage);
        stage_ = sIdle;
        if (LiveRoundDone)
            LiveRoundDone();
        return;
    }
    if (a.ResultCode == QLatin1String("0")) {
        liveFrom(current_ + 1);
        return;
    }
    bool ok = false;
    const int index = a.SeriesIndex.toInt(&ok);
    if (!ok || index < 1 || index > kSeries) {
        if (ShowError)
            ShowError(kBadSeriesText);
        stage_ = sIdle;
        if (LiveRoundDone)
            LiveRoundDone();
        return;
    }
    // LiveCandle receives the zero-based series and slot of each candle that found a slot; candles
    // without a slot are skipped.
    for (const TCandle& c : a.Candles) {
        const int slot = slots_.Place(index - 1, c);
        if (slot >= 0 && LiveCandle)
            LiveCandle(index - 1, slot);
    }
    if (a.EndOfFile)
        liveFrom(current_ + 1);
}

}  // namespace termchart
