#pragma once
// The statistics page's figures, computed without widgets: sessions, bytes, compression
// savings, average and highest load. refresh() takes the counters and the time and returns
// the texts of the page; a text is empty when it did not change since the last refresh
// (the page leaves that field alone).

#include <QString>

#include <cstdint>

namespace gateauto {

struct TLinkCounters {
    int openSessions = 0;
    std::uint32_t sent = 0;
    std::uint32_t received = 0;
    std::int64_t savings = 0;
};

struct TStatisticsTexts {
    QString sessions;     // "open/highest"
    QString data;         // "sent/received"
    QString compression;  // "percent/savings", the percent with one decimal
    QString average;      // "sent/received" bytes per second since the reset
    QString highest;      // "send/receive" highest rates, bytes per second
};

class TGateStatistics {
public:
    // Samples of the highest rate are at least this far apart.
    static constexpr std::int64_t kSampleMs = 2000;

    explicit TGateStatistics(std::int64_t nowMs = 0) { reset(nowMs, {}); }

    // The number of open sessions changed: keeps the highest since the last reset.
    void noteSessions(int open);
    int highestSessions() const { return highestSessions_; }

    // The reset button: the reset time becomes now, the highest sessions and rates 0. The
    // caller zeroes the link's counters (bytes, savings) at the same moment.
    void reset(std::int64_t nowMs, const TLinkCounters& afterReset);
    // Every 500 ms while the page can be seen. `all` fills every text, changed or not.
    TStatisticsTexts refresh(const TLinkCounters& c, std::int64_t nowMs, bool all = false);

    std::uint32_t highestSendRate() const { return highestSend_; }
    std::uint32_t highestReceiveRate() const { return highestReceive_; }

    // (1 - R / (R + S)) x 100 with one decimal, "0.0" when nothing was received.
    static QString compressionPercent(std::uint32_t received, std::int64_t savings);

private:
    std::int64_t resetAt_ = 0;
    std::int64_t sampleAt_ = 0;
    std::uint32_t sampleSent_ = 0;
    std::uint32_t sampleReceived_ = 0;
    std::uint32_t highestSend_ = 0;
    std::uint32_t highestReceive_ = 0;
    int highestSessions_ = 0;
    TStatisticsTexts last_;
};

}  // namespace gateauto
