#pragma once
// The broker's news feed of the demo server and its clock: the themes (list 1242), the
// headlines of a period (1240), the text of one item (1241) and the server time (GetTime).
//
// The headlines are generated, not stored: every day has its own stream, made from the seed
// and the day alone, so the same seed gives the same news on every run and in every test. An
// item is published at its time: the lists show only what is published by the server's clock,
// so new headlines turn up during the day. Now and then two items share one second.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QDate>
#include <QDateTime>

namespace server {

class TQueryDispatcher;

struct TNewsTheme {
    int id = 0;
    std::string shortName;  // may be empty: the client then shortens the long name
    std::string name;
};

struct TNewsItem {
    std::int32_t id = 0;
    QDateTime time;  // to the second
    int themeId = 0;
    std::string author;
    std::string title;
    // The text as pieces of HTML, one a row of the answer.
    std::vector<std::string> body;
};

class TNewsFeed {
public:
    explicit TNewsFeed(std::uint64_t seed = 1) : seed_(seed) {}

    static const std::vector<TNewsTheme>& themes();
    // Every item of a day, oldest first (published or not).
    std::vector<TNewsItem> day(const QDate& date) const;
    // Items published by `now` with from <= time and time's day <= the day of `to`, newest first.
    std::vector<TNewsItem> between(const QDateTime& from, const QDateTime& to, const QDateTime& now) const;
    // The item with this number when it is published by `now`.
    std::optional<TNewsItem> item(std::int32_t id, const QDateTime& now) const;

private:
    std::uint64_t seed_;
};

// Registers the news lists on `feed` (which must outlive the dispatcher) and GetTime.
void registerNewsHandlers(TQueryDispatcher& dispatcher, const TNewsFeed& feed);

}  // namespace server
