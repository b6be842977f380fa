#pragma once
// The price history behind the charts: every trade of the market recorded into one-minute
// candles, and a generated past for each security the first time its chart is asked (a year
// and more of daily candles, one-minute candles for the last months), ending exactly where the
// security's real trading starts so that the chart joins them without a jump. The work days of
// a date range with their session times. Everything lives in the server's SQLite database.

#include <QDate>
#include <QDateTime>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace server {

class TServerStore;
class TMarket;

struct TStoredCandle {
    std::int64_t minute = 0;  // start: minutes since the start of the day count (local time)
    double open = 0, high = 0, low = 0, close = 0;
    double volume = 0;  // pieces
    double money = 0;
};

struct TWorkDay {
    QDate date;
    QDateTime start;
    QDateTime stop;
};

class TCandleStore {
public:
    // Days of generated history before the first chart was asked, and how many of the last
    // of them have one-minute candles (the older ones have daily candles only).
    static constexpr int kPastDays = 400;
    static constexpr int kMinutePastDays = 100;

    TCandleStore(TServerStore& store, TMarket& market);

    // A trade of `pieces` at `price` (a real price) for `money`, at `now`.
    void record(std::int64_t security, double price, double pieces, double money, const QDateTime& now);
    // Writes the minute candles still being filled.
    void flush();

    // The work days between two dates (both included) with their sessions.
    std::vector<TWorkDay> workDays(const QDate& from, const QDate& to, const QDateTime& now);
    // The candles of a security in [from, to), `period` minutes long (1440: a day), in time
    // order; each starts at its period's start within its day. Generates the past first.
    std::vector<TStoredCandle> candles(std::int64_t security, const QDateTime& from, const QDateTime& to,
                                       int periodMinutes, const QDateTime& now);

    // The last day of the generated past (fixed when a chart is first asked).
    QDate pastUntil(const QDateTime& now);

private:
    void ensurePast(std::int64_t security, const QDateTime& now);
    void write(std::int64_t security, const TStoredCandle& c);
    bool sessionHours(QTime& open, QTime& close) const;

    TServerStore& store_;
    TMarket& market_;
    std::map<std::int64_t, TStoredCandle> open_;  // the minute being filled per security
};

std::int64_t minuteOf(const QDateTime& t);
QDateTime fromMinute(std::int64_t minute);

}  // namespace server
