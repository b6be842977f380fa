/*
 * Keeps chart candles for securities in the store: real trades are collected into one open minute
 * candle per security in memory and written to chart_minutes. A synthetic past is generated once
 * per security, with minute candles for recent days and day candles for older ones, ending on a
 * fixed day kept in a setting so it does not move on later calls. workDays lists the trading days
 * of a range, splitting generated past days from days after the fixed day, which appear only when
 * they had trades or are today. candles calls ensurePast, writes the open candle, then reads day
 * and minute rows and merges them into buckets of the requested length. Minutes are counted as
 * Julian day × 1440 plus the minute of the day.
 */
#include "server/CandleStore.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "server/Market.h"
#include "server/ReferenceHandlers.h"
#include "server/ServerStore.h"

namespace server {

namespace {
// The number of minutes in a day, used to turn day numbers into minute numbers and back.
constexpr std::int64_t kDay = 1440;
const char* const kPastSetting = "chart_past_until";

// Sessions of the generated past when the server has no trading hours of its own.
const QTime kDefaultOpen(10, 0);
const QTime kDefaultClose(18, 45);

// Qt numbers Monday as 1, so 1 to 5 are the weekdays and 6 and 7 are the weekend.
bool weekday(const QDate& d) { return d.dayOfWeek() <= 5; }
}  // namespace

std::int64_t minuteOf(const QDateTime& t)
{
    // At 10:30 this gives the day number × 1440 + 630. Seconds are dropped, so every trade within
    // a minute maps to the same number.
    return t.date().toJulianDay() * kDay + t.time().msecsSinceStartOfDay() / 60000;
}

QDateTime fromMinute(std::int64_t minute)
{
    // Rounds the division down for negative minutes as well. Minute -1 gives day -1 and rest 1439,
    // which is 23:59, where plain integer division would give day 0 and a negative rest.
    const std::int64_t day = minute >= 0 ? minute / kDay : (minute - kDay + 1) / kDay;
    const int rest = int(minute - day * kDay);
    return QDateTime(QDate::fromJulianDay(day), QTime(rest / 60, rest % 60));
}

TCandleStore::TCandleStore(TServerStore& store, TMarket& market) : store_(store), market_(market)
{
    store_.db().exec(
        "CREATE TABLE IF NOT EXISTS chart_minutes (security_id INTEGER NOT NULL, minute INTEGER NOT NULL, "
        "open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL, "
        "volume REAL NOT NULL, money REAL NOT NULL, PRIMARY KEY (security_id, minute)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS chart_days (security_id INTEGER NOT NULL, day INTEGER NOT NULL, "
        "open REAL NOT NULL, high REAL NOT NULL, low REAL NOT NULL, close REAL NOT NULL, "
        "volume REAL NOT NULL, money REAL NOT NULL, PRIMARY KEY (security_id, day)) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS chart_real_days (day INTEGER PRIMARY KEY, first_minute INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS chart_history (security_id INTEGER PRIMARY KEY);");
}

// When the setting is missing or cannot be parsed, returns false and leaves open and close as they
// were, so the caller's defaults stay in place.
bool TCandleStore::sessionHours(QTime& open, QTime& close) const
{
    const auto h = parseTradingHours(store_.setting("trading_hours"));
    if (!h)
        return false;
    open = h->open;
    close = h->close;
    return true;
}

QDate TCandleStore::pastUntil(const QDateTime& now)
{
    // Once saved, this day never changes, so the generated past and the split between past and
    // real days stay fixed for the life of the store.
    const QDate saved = QDate::fromString(QString::fromStdString(store_.setting(kPastSetting)), Qt::ISODate);
    if (saved.isValid())
        return saved;
    // The day before today, or before the first day the market really traded.
    QDate until = now.date().addDays(-1);
    auto st = store_.db().prepare("SELECT MIN(day) FROM chart_real_days");
    // MIN over an empty table gives one NULL row, which the isNull check skips.
    if (st.step() && !st.isNull(0))
        until = std::min(until, QDate::fromJulianDay(st.int64(0) - 1));
    store_.setSetting(kPastSetting, until.toString(Qt::ISODate).toStdString());
    return until;
}

void TCandleStore::write(std::int64_t security, const TStoredCandle& c)
{
    // INSERT OR REPLACE on the (security, minute) key lets the same open candle be written again
    // and again as it grows, each write overwriting the last.
    auto st = store_.db().prepare(
        "INSERT OR REPLACE INTO chart_minutes (security_id, minute, open, high, low, close, volume, money) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    st.bind(1, security).bind(2, c.minute).bind(3, c.open).bind(4, c.high).bind(5, c.low).bind(6, c.close);
    st.bind(7, c.volume).bind(8, c.money);
    st.run();
}

void TCandleStore::record(std::int64_t security, double price, double pieces, double money, const QDateTime& now)
{
    const std::int64_t m = minuteOf(now);
    auto it = open_.find(security);
    // The open candle belongs to an earlier minute, so it is final: it is written and dropped
    // before a new one starts.
    if (it != open_.end() && it->second.minute != m) {
        write(security, it->second);
        open_.erase(it);
        it = open_.end();
    }
    if (it == open_.end()) {
        // The day's first trade stays its first minute.
        auto day = store_.db().prepare("INSERT OR IGNORE INTO chart_real_days (day, first_minute) VALUES (?1, ?2)");
        // OR IGNORE keeps the first row for a day, so first_minute stays the earliest minute any
        // security opened a candle that day.
        day.bind(1, m / kDay).bind(2, m);
        day.run();
        pastUntil(now);  // fixed before the first real day is over
        TStoredCandle c;
        c.minute = m;
        c.open = c.high = c.low = c.close = price;
        it = open_.emplace(security, c).first;
    }
    TStoredCandle& c = it->second;
    c.high = std::max(c.high, price);
    c.low = std::min(c.low, price);
    c.close = price;
    // Volume and money accumulate over every trade in the minute. High, low and close follow each
    // price.
    c.volume += pieces;
    c.money += money;
}

void TCandleStore::flush()
{
    // Writes the candles but keeps them in open_, so trades in the same minute keep adding to them
    // and later writes replace the rows.
    for (const auto& [security, c] : open_)
        write(security, c);
}

std::vector<TWorkDay> TCandleStore::workDays(const QDate& from, const QDate& to, const QDateTime& now)
{
    const QDate until = pastUntil(now);
    // The generated past covers kPastDays calendar days ending at until, weekends included in the
    // count.
    const QDate pastFrom = until.addDays(-(kPastDays - 1));
    QTime open = kDefaultOpen, close = kDefaultClose;
    const bool hours = sessionHours(open, close);
    std::vector<std::int64_t> real;
    std::map<std::int64_t, std::int64_t> firstMinute;
    {
        // Rows come out sorted by day, which the binary_search below depends on.
        auto st = store_.db().prepare(
            "SELECT day, first_minute FROM chart_real_days WHERE day BETWEEN ?1 AND ?2 ORDER BY day");
        st.bind(1, std::int64_t(from.toJulianDay())).bind(2, std::int64_t(to.toJulianDay()));
        while (st.step()) {
            real.push_back(st.int64(0));
            firstMinute[st.int64(0)] = st.int64(1);
        }
    }
    std::vector<TWorkDay> out;
    // Days after today are never listed, even when the range reaches past them.
    for (QDate d = from; d <= to && d <= now.date(); d = d.addDays(1)) {
        const bool traded = std::binary_search(real.begin(), real.end(), std::int64_t(d.toJulianDay()));
        // Past days keep the fixed session, from the setting or the default hours, whether or not
        // trades fall on them.
        if (d <= until) {
            if (d >= pastFrom && weekday(d))
                out.push_back({d, QDateTime(d, open), QDateTime(d, close)});
            continue;
        }
        // Today counts even before any trade. With trading hours set, that holds on any weekday.
        // Without them, it holds only while the trading state is "1".
        const bool today = d == now.date() && (hours ? weekday(d) : tradingState(store_, now) == "1");
        if (!traded && !today)
            continue;
        // Without trading hours the market trades around the clock: the day's session starts
        // with its first trade (or now, before any) and runs to the day's end.
        if (hours) {
            out.push_back({d, QDateTime(d, open), QDateTime(d, close)});
            continue;
        }
        // For today the session starts at the earlier of now's minute and the first trade. At
        // 14:07 with a first trade at 09:15 that is 09:15, and with no trade yet it is 14:07.
        // Earlier days start at 00:00.
        QTime first = d == now.date() ? QTime(now.time().hour(), now.time().minute()) : QTime(0, 0);
        if (auto it = firstMinute.find(std::int64_t(d.toJulianDay())); it != firstMinute.end())
            first = std::min(first, fromMinute(it->second).time());
        out.push_back({d, QDateTime(d, first), QDateTime(d, QTime(23, 59))});
    }
    return out;
}

void TCandleStore::ensurePast(std::int64_t security, const QDateTime& now)
{
    {
        // A row in chart_history means the past was already generated for this security, so the
        // work is done once per security.
        auto st = store_.db().prepare("SELECT 1 FROM chart_history WHERE security_id = ?1");
        st.bind(1, security);
        if (st.step())
            return;
    }
    const TMarketSecurity* s = market_.security(security);
    // An unknown security is left unmarked, so generation is tried again on a later call.
    if (!s)
        return;
    const QDate until = pastUntil(now);
    const QDate pastFrom = until.addDays(-(kPastDays - 1));
    const QDate minuteFrom = until.addDays(-(kMinutePastDays - 1));
    QTime open = kDefaultOpen, close = kDefaultClose;
    sessionHours(open, close);

    // The past ends where real trading starts: at the first real candle's open, else at the
    // price the bots trade around now.
    double anchor = 0;
    {
        auto st = store_.db().prepare(
            "SELECT open FROM chart_minutes WHERE security_id = ?1 AND minute >= ?2 ORDER BY minute LIMIT 1");
        // Looks for the first stored minute at or after midnight of the day after until, which is
        // the first real candle.
        st.bind(1, security).bind(2, (std::int64_t(until.toJulianDay()) + 1) * kDay);
        if (st.step())
            anchor = st.real(0);
    }
    if (anchor <= 0) {
        // Falls back from the live market price to the previous price, both in integer units that
        // the security's unit turns into a price.
        std::int64_t units = market_.price(security);
        if (units <= 0)
            units = s->previous;
        anchor = double(units) / double(s->unit);
    }
    const double tick = double(s->step) / double(s->unit);
    // With no price at all, the anchor is 100 ticks, so the generated prices stay positive and on
    // the tick grid.
    if (anchor <= 0)
        anchor = 100 * tick;
    // Snaps a price to the nearest tick and never lets it go below one tick.
    auto round = [&](double p) { return std::max(tick, std::round(p / tick) * tick); };

    // Seeding with the security id makes the generated past the same every time it is built for a
    // given security.
    std::mt19937_64 rng(std::uint64_t(security) * 7919u + 17u);
    std::normal_distribution<double> minuteMove(0, 0.0007), dayMove(0, 0.016), wick(0, 1);
    std::uniform_int_distribution<int> lots(1, 40);

    // The candles and the chart_history mark are committed together. On any exception the rollback
    // leaves neither behind, so a failed run is retried in full.
    store_.db().exec("BEGIN");
    try {
        auto minuteRow = store_.db().prepare(
            "INSERT OR REPLACE INTO chart_minutes (security_id, minute, open, high, low, close, volume, money) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        auto dayRow = store_.db().prepare(
            "INSERT OR REPLACE INTO chart_days (security_id, day, open, high, low, close, volume, money) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        // Backwards from the anchor: each candle closes where the next one opens.
        double p = anchor;
        // With the default hours, 10:00 to 18:45, this is 525 minutes, so k runs from 524 down to
        // 0 and the first minute is the day number × 1440 + 600.
        const int sessionMinutes = open.secsTo(close) / 60;
        for (QDate d = until; d >= pastFrom; d = d.addDays(-1)) {
            if (!weekday(d))
                continue;
            if (d >= minuteFrom) {
                const std::int64_t first = std::int64_t(d.toJulianDay()) * kDay + open.msecsSinceStartOfDay() / 60000;
                for (int k = sessionMinutes - 1; k >= 0; --k) {
                    const double c = round(p);
                    // The walk runs backwards: this candle closes at p and its open is drawn from
                    // p, then the open becomes the previous candle's close, so the series joins
                    // the anchor with no gap.
                    const double o = round(p * std::exp(-minuteMove(rng)));
                    const double h = round(std::max(o, c) * (1 + std::fabs(wick(rng)) * 0.0003));
                    const double l = round(std::min(o, c) * (1 - std::fabs(wick(rng)) * 0.0003));
                    // Between 1 and 40 lots per minute. Money uses the midpoint of open and close
                    // as the average price.
                    const double v = double(lots(rng) * s->lot);
                    minuteRow.bind(1, security).bind(2, first + k).bind(3, o).bind(4, h).bind(5, l).bind(6, c);
                    minuteRow.bind(7, v).bind(8, v * (o + c) / 2);
                    minuteRow.run();
                    minuteRow.reset();
                    p = o;
                }
                continue;
            }
            // Days older than the minute window get one daily row each, with a wider move, wicks
            // and 500 times the volume.
            const double c = round(p);
            const double o = round(p * std::exp(-dayMove(rng)));
            const double h = round(std::max(o, c) * (1 + std::fabs(wick(rng)) * 0.006));
            const double l = round(std::min(o, c) * (1 - std::fabs(wick(rng)) * 0.006));
            const double v = double(lots(rng) * 500 * s->lot);
            dayRow.bind(1, security).bind(2, std::int64_t(d.toJulianDay())).bind(3, o).bind(4, h).bind(5, l);
            dayRow.bind(6, c).bind(7, v).bind(8, v * (o + c) / 2);
            dayRow.run();
            dayRow.reset();
            p = o;
        }
        auto mark = store_.db().prepare("INSERT INTO chart_history (security_id) VALUES (?1)");
        mark.bind(1, security);
        mark.run();
        store_.db().exec("COMMIT");
    } catch (...) {
        store_.db().exec("ROLLBACK");
        throw;
    }
}

std::vector<TStoredCandle> TCandleStore::candles(std::int64_t security, const QDateTime& from, const QDateTime& to,
                                                 int periodMinutes, const QDateTime& now)
{
    // Generating the past first makes sure the security's history exists before the range is read.
    ensurePast(security, now);
    // Writes the current open candle so the minute still in progress appears in the answer. It
    // stays open in memory.
    if (auto it = open_.find(security); it != open_.end())
        write(security, it->second);
    const std::int64_t lo = minuteOf(from), hi = minuteOf(to);
    std::vector<TStoredCandle> out;
    auto merge = [&](const TStoredCandle& c, std::int64_t bucket) {
        if (!out.empty() && out.back().minute == bucket) {
            TStoredCandle& b = out.back();
            b.high = std::max(b.high, c.high);
            b.low = std::min(b.low, c.low);
            b.close = c.close;
            b.volume += c.volume;
            b.money += c.money;
            return;
        }
        TStoredCandle b = c;
        b.minute = bucket;
        out.push_back(b);
    };
    const bool daily = periodMinutes >= kDay;
    if (daily) {
        auto st = store_.db().prepare(
            "SELECT day, open, high, low, close, volume, money FROM chart_days "
            "WHERE security_id = ?1 AND day >= ?2 AND day < ?3 ORDER BY day");
        // Whole days from the first midnight at or after from, up to the day that holds to,
        // excluded. From midnight of day D to midnight of day E covers days D to E−1. A from in
        // the middle of day D starts at D+1, and that day comes only from minute rows.
        st.bind(1, security).bind(2, (lo + kDay - 1) / kDay).bind(3, (hi + kDay - 1) / kDay);
        while (st.step())
            merge({st.int64(0) * kDay, st.real(1), st.real(2), st.real(3), st.real(4), st.real(5), st.real(6)},
                  st.int64(0) * kDay);
    }
    auto st = store_.db().prepare(
        "SELECT minute, open, high, low, close, volume, money FROM chart_minutes "
        "WHERE security_id = ?1 AND minute >= ?2 AND minute < ?3 ORDER BY minute");
    st.bind(1, security).bind(2, lo).bind(3, hi);
    while (st.step()) {
        const std::int64_t m = st.int64(0);
        // Buckets are aligned to the start of each day. With 15-minute candles, a minute at 10:37
        // (637 into the day) falls in the bucket at 630, which is 10:30.
        const std::int64_t day = m / kDay * kDay;
        const std::int64_t bucket = daily ? day : day + (m - day) / periodMinutes * periodMinutes;
        // merge only compares with the last bucket, so it depends on rows arriving in bucket
        // order. Daily rows are read first and minute rows after them. The first row of a bucket
        // gives its open, and later rows extend high, low, close, volume and money.
        merge({m, st.real(1), st.real(2), st.real(3), st.real(4), st.real(5), st.real(6)}, bucket);
    }
    return out;
}

}  // namespace server
