#pragma once
// What keeps a few misbehaving peers from taking the server from everybody else: password
// checks on worker threads, growing delays after failed logins, and log lines of one kind
// limited to a burst per period.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QObject>
#include <QThreadPool>

namespace server {

// Checks a password against a stored hash and reports the result later, on the thread that
// asked. An empty or unknown hash never matches.
class IPasswordVerifier {
public:
    virtual ~IPasswordVerifier() = default;
    virtual void verify(std::string password, std::string storedHash, std::function<void(bool)> done) = 0;
};

// PBKDF2 on a small pool of worker threads; the result is posted back to the thread this
// object lives on, so the event loop only hands the work over and takes the answer.
class TPoolVerifier : public QObject, public IPasswordVerifier {
public:
    explicit TPoolVerifier(int threads, QObject* parent = nullptr);
    ~TPoolVerifier() override;
    void verify(std::string password, std::string storedHash, std::function<void(bool)> done) override;
    // Threads a machine of this many cores should give to password checks: one core is
    // left to the event loop.
    static int defaultThreads();

private:
    QThreadPool pool_;
};

// Failed logins counted per source address and per login name. After `freeFailures` failures
// a key waits before its next check: 1 s, then twice as long after every further failure, up
// to `maxDelayMs`. A check under way counts as a failure until it ends, so that parallel
// attempts from one address queue up instead of running side by side. A successful login
// clears its name; a key with no failure for `forgetMs` is forgotten. At most `maxKeys` keys
// are kept (the oldest go first), so random names cannot fill the memory.
class TLoginThrottle {
public:
    TLoginThrottle(int freeFailures, std::int64_t maxDelayMs, std::int64_t forgetMs = 15 * 60 * 1000,
                   std::size_t maxKeys = 20000);

    // The earliest time (ms) at which a login of this name from this address may be checked.
    std::int64_t readyAt(const std::string& address, const std::string& name, std::int64_t now);
    void begin(const std::string& address, const std::string& name, std::int64_t now);
    void end(const std::string& address, const std::string& name, bool success, std::int64_t now);

    std::int64_t delayAfter(int failures) const;
    std::size_t keys() const { return entries_.size(); }

private:
    struct Entry {
        int failures = 0;
        int running = 0;
        std::int64_t last = 0;  // the last failure or check
    };
    Entry& entry(const std::string& key, std::int64_t now);
    std::int64_t readyOf(const std::string& key, std::int64_t now);
    void prune(std::int64_t now);

    int freeFailures_;
    std::int64_t maxDelayMs_;
    std::int64_t forgetMs_;
    std::size_t maxKeys_;
    std::unordered_map<std::string, Entry> entries_;
};

// At most `burst` lines of one kind per `windowMs`; the rest are counted, and the owner
// writes "N similar lines suppressed" once the period is over.
class TLogLimiter {
public:
    TLogLimiter(int burst, std::int64_t windowMs) : burst_(burst), windowMs_(windowMs) {}

    bool allow(const char* kind, std::int64_t now);
    // Kinds whose period is over with lines suppressed in it, and how many; each reported once.
    std::vector<std::pair<std::string, int>> takeSuppressed(std::int64_t now);

private:
    struct Kind {
        std::int64_t start = 0;
        int lines = 0;
        int suppressed = 0;
    };
    int burst_;
    std::int64_t windowMs_;
    std::map<std::string, Kind> kinds_;
};

}  // namespace server
