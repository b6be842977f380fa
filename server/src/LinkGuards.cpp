/*
 * Three guards for client links, all working on millisecond times given by the caller.
 * TPoolVerifier checks passwords on a bounded thread pool and reports each result back on its own
 * thread. TLoginThrottle counts failed logins per address and per name in one map and computes,
 * with an exponential delay, when the next attempt may start. Each attempt must be bracketed by
 * begin and end, because the running count holds an entry in place. TLogLimiter caps the lines of
 * each log kind per window and reports how many were suppressed.
 */
#include "server/LinkGuards.h"

#include <QMetaObject>
#include <QThread>

#include <openssl/crypto.h>

#include <algorithm>

#include "server/Security.h"

namespace server {

// ---------------------------------------------------------------- password checks

TPoolVerifier::TPoolVerifier(int threads, QObject* parent) : QObject(parent)
{
    // At least one thread; idle threads exit after 60 s.
    pool_.setMaxThreadCount(std::max(1, threads));
    pool_.setExpiryTimeout(60000);
}

TPoolVerifier::~TPoolVerifier()
{
    // clear drops checks that have not started, and waitForDone blocks until the running ones
    // finish.
    pool_.clear();
    pool_.waitForDone();
}

int TPoolVerifier::defaultThreads()
{
    // One core less than the machine has, kept between 1 and 4.
    return std::clamp(QThread::idealThreadCount() - 1, 1, 4);
}

void TPoolVerifier::verify(std::string password, std::string storedHash, std::function<void(bool)> done)
{
    pool_.start([this, password = std::move(password), storedHash = std::move(storedHash),
                 done = std::move(done)]() mutable {
        const bool ok = verifyPassword(password, storedHash);
        // The password copy is wiped once the check is done.
        OPENSSL_cleanse(password.data(), password.size());
        // Queued to this object's thread; dropped by Qt if the object is gone by then.
        QMetaObject::invokeMethod(this, [done = std::move(done), ok] { done(ok); }, Qt::QueuedConnection);
    });
}

// ---------------------------------------------------------------- failed logins

TLoginThrottle::TLoginThrottle(int freeFailures, std::int64_t maxDelayMs, std::int64_t forgetMs, std::size_t maxKeys)
    : freeFailures_(std::max(0, freeFailures)),
      maxDelayMs_(std::max<std::int64_t>(0, maxDelayMs)),
      forgetMs_(forgetMs),
      maxKeys_(std::max<std::size_t>(2, maxKeys))
{
}

std::int64_t TLoginThrottle::delayAfter(int failures) const
{
    if (failures <= freeFailures_ || maxDelayMs_ == 0)
        return 0;
    // With freeFailures 3: 4 failures wait 1000 ms, 5 wait 2000 ms and 6 wait 4000 ms, up to the
    // cap. The shift is capped at 30 so the value cannot overflow.
    const int doublings = std::min(failures - freeFailures_ - 1, 30);
    return std::min<std::int64_t>(maxDelayMs_, std::int64_t(1000) << doublings);
}

TLoginThrottle::Entry& TLoginThrottle::entry(const std::string& key, std::int64_t now)
{
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        Entry& e = it->second;
        // An idle entry older than forgetMs_ is reset in place, so old failures stop counting.
        if (e.running == 0 && now - e.last >= forgetMs_)
            e = Entry{};
        return e;
    }
    // A new key arriving into a full map triggers a prune first; entries_[key] then creates a
    // zeroed Entry.
    if (entries_.size() >= maxKeys_)
        prune(now);
    return entries_[key];
}

std::int64_t TLoginThrottle::readyOf(const std::string& key, std::int64_t now)
{
    auto it = entries_.find(key);
    if (it == entries_.end())
        return now;
    const Entry& e = it->second;
    if (e.running == 0 && now - e.last >= forgetMs_)
        return now;
    // Attempts still running count as failures in advance, so parallel attempts each push the
    // ready time further.
    return e.last + delayAfter(e.failures + e.running);
}

std::int64_t TLoginThrottle::readyAt(const std::string& address, const std::string& name, std::int64_t now)
{
    // The later of the address and name limits applies; the "a " and "n " prefixes keep the two
    // kinds of key apart in one map.
    return std::max({now, readyOf("a " + address, now), readyOf("n " + name, now)});
}

void TLoginThrottle::begin(const std::string& address, const std::string& name, std::int64_t now)
{
    for (const std::string& key : {"a " + address, "n " + name}) {
        Entry& e = entry(key, now);
        ++e.running;
        e.last = now;
    }
}

void TLoginThrottle::end(const std::string& address, const std::string& name, bool success, std::int64_t now)
{
    for (const std::string& key : {"a " + address, "n " + name}) {
        auto it = entries_.find(key);
        if (it == entries_.end())
            continue;
        Entry& e = it->second;
        // A key pruned meanwhile is skipped, and running never drops below 0.
        e.running = std::max(0, e.running - 1);
        if (success) {
            // The name proved itself; the address keeps its count, or an attacker with one
            // account of their own could clear it between guesses.
            if (key[0] == 'n' && e.running == 0)
                entries_.erase(it);
            continue;
        }
        ++e.failures;
        e.last = now;
    }
}

void TLoginThrottle::prune(std::int64_t now)
{
    // Stale idle entries go first. Entries with attempts still running are never removed, so the
    // map can stay above maxKeys_.
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.running == 0 && now - it->second.last >= forgetMs_ ? entries_.erase(it) : std::next(it);
    if (entries_.size() < maxKeys_)
        return;
    // Still full: forget the older half of the idle keys.
    std::vector<std::int64_t> times;
    for (const auto& [key, e] : entries_)
        if (e.running == 0)
            times.push_back(e.last);
    if (times.empty())
        return;
    auto mid = times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2);
    // The median of the idle entries' last times; everything at or before it is removed, which is
    // at least half of them and more on ties.
    std::nth_element(times.begin(), mid, times.end());
    const std::int64_t cut = *mid;
    for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.running == 0 && it->second.last <= cut ? entries_.erase(it) : std::next(it);
}

// ---------------------------------------------------------------- log lines

bool TLogLimiter::allow(const char* kind, std::int64_t now)
{
    // A burst of 0 or less turns limiting off.
    if (burst_ <= 0)
        return true;
    Kind& k = kinds_[kind];
    if (k.lines == 0 && k.suppressed == 0)
        k.start = now;
    // The window rolls over only when nothing has been suppressed. Once lines are suppressed,
    // every later line of that kind is refused until takeSuppressed reports the count and starts a
    // new window.
    if (now - k.start >= windowMs_ && k.suppressed == 0) {
        k.start = now;
        k.lines = 0;
    }
    if (k.lines < burst_ && now - k.start < windowMs_) {
        ++k.lines;
        return true;
    }
    ++k.suppressed;
    return false;
}

std::vector<std::pair<std::string, int>> TLogLimiter::takeSuppressed(std::int64_t now)
{
    std::vector<std::pair<std::string, int>> out;
    for (auto& [name, k] : kinds_) {
        // Only kinds whose window has ended are reported; each is then reset, with a fresh window
        // starting now.
        if (k.suppressed > 0 && now - k.start >= windowMs_) {
            out.emplace_back(name, k.suppressed);
            k = Kind{};
            k.start = now;
        }
    }
    return out;
}

}  // namespace server
