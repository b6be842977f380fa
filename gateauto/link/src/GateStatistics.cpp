/*
 * Turns link counters into the statistics texts: open and highest sessions, bytes sent and
 * received, compression percentage and savings, the average per second since the last reset, and
 * the highest rates. refresh records the session peak and samples the rates only when more than
 * kSampleMs has passed since the previous sample. Each text passes through changed(), so with
 * `all` false an empty field means "same as last shown". reset() starts a new period from the
 * counters as they are then, and clearing last_ makes the next refresh report every text.
 */
#include "gateauto/GateStatistics.h"

#include <cmath>

namespace gateauto {
namespace {

// Formats two numbers as "a/b", for example 3 and 7 as "3/7".
QString pair(std::int64_t a, std::int64_t b)
{
    return QString::number(a) + QLatin1Char('/') + QString::number(b);
}

// Keeps a text only when it differs from the one shown.
QString changed(const QString& now, QString& shown, bool all)
{
    // `shown` is updated only when the text is returned, so an unchanged text stays suppressed
    // until it changes or `all` is set.
    if (!all && now == shown)
        return {};
    shown = now;
    return now;
}

}  // namespace

// The share of uncompressed bytes saved. For example, received 300 and savings 700 give a total of
// 1000 and 70.0. A total of 0 gives "0.0".
QString TGateStatistics::compressionPercent(std::uint32_t received, std::int64_t savings)
{
    const double total = double(received) + double(savings);
    const double percent = total > 0 ? (1.0 - double(received) / total) * 100.0 : 0.0;
    return QString::number(percent, 'f', 1);
}

void TGateStatistics::noteSessions(int open)
{
    if (open > highestSessions_)
        highestSessions_ = open;
}

void TGateStatistics::reset(std::int64_t nowMs, const TLinkCounters& afterReset)
{
    resetAt_ = nowMs;
    sampleAt_ = nowMs;
    sampleSent_ = afterReset.sent;
    sampleReceived_ = afterReset.received;
    highestSend_ = 0;
    highestReceive_ = 0;
    highestSessions_ = 0;
    // Empty remembered texts never equal a real text, so the next refresh returns every field.
    last_ = {};
}

TStatisticsTexts TGateStatistics::refresh(const TLinkCounters& c, std::int64_t nowMs, bool all)
{
    TStatisticsTexts out;
    noteSessions(c.openSessions);
    out.sessions = changed(pair(c.openSessions, highestSessions_), last_.sessions, all);
    out.data = changed(pair(c.sent, c.received), last_.data, all);
    out.compression = changed(compressionPercent(c.received, c.savings) + QLatin1Char('/') +
                                  QString::number(c.savings), last_.compression, all);

    // Uses whole seconds since reset; in the first second the average is "0/0" rather than a
    // division by zero.
    const std::int64_t seconds = (nowMs - resetAt_) / 1000;
    const QString average = seconds > 0 ? pair(std::llround(double(c.sent) / double(seconds)),
                                               std::llround(double(c.received) / double(seconds)))
                                        : QStringLiteral("0/0");
    out.average = changed(average, last_.average, all);

    const std::int64_t elapsed = nowMs - sampleAt_;
    // Peaks come from a window longer than kSampleMs rather than from single calls. For example,
    // 5000 bytes sent over 2000 ms give 2500 per second.
    if (elapsed > kSampleMs) {
        // Counters are 32 bits and may wrap: the difference wraps with them.
        const std::uint32_t sent = c.sent - sampleSent_;
        const std::uint32_t received = c.received - sampleReceived_;
        const auto sendRate = static_cast<std::uint32_t>(std::llround(double(sent) / double(elapsed) * 1000.0));
        const auto receiveRate =
            static_cast<std::uint32_t>(std::llround(double(received) / double(elapsed) * 1000.0));
        if (sendRate > highestSend_)
            highestSend_ = sendRate;
        if (receiveRate > highestReceive_)
            highestReceive_ = receiveRate;
        sampleSent_ = c.sent;
        sampleReceived_ = c.received;
        sampleAt_ = nowMs;
    }
    out.highest = changed(pair(highestSend_, highestReceive_), last_.highest, all);
    return out;
}

}  // namespace gateauto
