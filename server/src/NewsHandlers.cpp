// The news lists and the server clock. Dates of a request are read strictly ("dd.mm.yyyy" or
// "dd.mm.yyyy hh:mm:ss"); the end of a period counts by its day, so a period that starts and
// ends today at midnight holds the whole of today.

#include "server/NewsHandlers.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>

#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "server/Dispatch.h"
#include "server/Metadata.h"

namespace server {

namespace {

namespace P = protocol::param;
namespace F = protocol::metadata::field;

// The longest span, in days from the start date to the end date, that a headline request may
// cover.
constexpr int kMaxPeriodDays = 366;
// Seconds between two items of a day: from this ...
constexpr int kMinGap = 20;
// ... to this, and every kSameSecondEvery-th item shares the second of the one before it.
constexpr int kMaxGap = 240;
constexpr int kSameSecondEvery = 7;

const char* const kAuthors[] = {"Пресс-служба биржи", "Аналитический отдел", "Отдел по работе с клиентами",
                                "Информационное агентство"};

// A news pattern; theme is an id from TNewsFeed::themes, and fill() puts the company and the
// figure into both texts.
struct TTemplate {
    int theme;
    const char* title;  // %1: a company, %2: a figure
    const char* text;
};

const TTemplate kTemplates[] = {
    {1, "Акции %1 выросли на %2%", "Бумаги %1 прибавили %2% на фоне роста акций первого эшелона."},
    {1, "Акции %1 подешевели на %2%", "Продажи в бумагах %1 продолжились второй день подряд."},
    {1, "Оборот торгов акциями %1 превысил %2 млрд руб.", "Интерес инвесторов к бумагам %1 остаётся высоким."},
    {2, "%1 разместит облигации на %2 млрд руб.", "Книга заявок откроется на следующей неделе."},
    {2, "Доходность ОФЗ снизилась до %2%", "Спрос на государственные облигации вырос."},
    {3, "Совет директоров %1 рекомендовал дивиденды %2 руб. на акцию",
     "Решение будет вынесено на годовое собрание акционеров %1."},
    {3, "%1 опубликовал отчётность: выручка выросла на %2%", "Чистая прибыль %1 за квартал превзошла ожидания."},
    {4, "Изменение расписания: дополнительная сессия продлится на %2 ч", "Брокер напоминает о расписании торгов."},
    {4, "Срочный рынок: гарантийное обеспечение повышено на %2%",
     "Новые ставки гарантийного обеспечения действуют со следующего дня."},
};

// The demo market's own issuers: the generated news never speaks of real companies.
const char* const kCompanies[] = {"Приморский терминал", "Вереск Агро",    "Алтан Нефтегаз", "Светоч Телеком",
                                  "Зарница Ритейл",      "Градострой Тверь", "Полесье Химпром", "Окская судоверфь"};

// Replaces each %1, then each %2, searching again from the start after each replacement.
std::string fill(std::string text, const std::string& company, const std::string& figure)
{
    for (std::size_t at; (at = text.find("%1")) != std::string::npos;)
        text.replace(at, 2, company);
    for (std::size_t at; (at = text.find("%2")) != std::string::npos;)
        text.replace(at, 2, figure);
    return text;
}

// Escapes generated text for the body lines, where it is placed inside HTML tags.
std::string html(const std::string& text)
{
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

QDate strictDate(const std::string& text)
{
    const QDate d = QDate::fromString(QString::fromStdString(text), QStringLiteral("dd.MM.yyyy"));
    // The text must be exactly ten characters and a valid dd.MM.yyyy date; otherwise it throws
    // QueryError quoting at most 32 characters of the input.
    if (text.size() != 10 || !d.isValid())
        throw QueryError(kQueryBadParameter,
                         "Неверная дата \"" + text.substr(0, 32) + "\": укажите дату в виде дд.мм.гггг.");
    return d;
}

QDateTime strictDateTime(const std::string& text)
{
    // Only a 19-character text is tried as date and time. Anything else, including a 19-character
    // text that fails to parse, goes to strictDate, which accepts only the ten-character date at
    // midnight and throws for the rest.
    if (text.size() == 19) {
        const QDateTime t = QDateTime::fromString(QString::fromStdString(text), QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        if (t.isValid())
            return t;
    }
    return QDateTime(strictDate(text), QTime(0, 0));
}

const TMetadataBuilder& themeMetadata()
{
    // Built once on first use; the field order here matches the column order of the rows themes()
    // writes.
    static const TMetadataBuilder md = [] {
        TMetadataBuilder b("1", protocol::metadata::IdOf(protocol::query::kList, protocol::list::kNewsThemes));
        b.field({F::kThemeId, 0, PacketDataType::Text, FieldInteger, 1, 0, ""});
        b.field({F::kThemeShortName, 1, PacketDataType::Text, FieldText, 1, 0, ""});
        b.field({F::kThemeName, 2, PacketDataType::Text, FieldText, 1, 0, ""});
        return b;
    }();
    return md;
}

const TMetadataBuilder& headlineMetadata()
{
    static const TMetadataBuilder md = [] {
        TMetadataBuilder b("1", protocol::metadata::IdOf(protocol::query::kList, protocol::list::kNews));
        b.field({F::kNewsId, 0, PacketDataType::Text, FieldInteger, 1, 0, ""});
        // The time column is declared binary, matching the binaryDateTime cell that headlines()
        // writes.
        b.field({F::kNewsTime, 1, PacketDataType::Binary, FieldDateTime, 1, 0, "dd.mm.yyyy hh:nn:ss"});
        b.field({F::kNewsTitle, 2, PacketDataType::Text, FieldText, 1, 0, ""});
        b.field({F::kNewsAuthor, 3, PacketDataType::Text, FieldText, 1, 0, ""});
        b.field({F::kNewsThemeId, 4, PacketDataType::Text, FieldInteger, 1, 0, ""});
        return b;
    }();
    return md;
}

const TMetadataBuilder& bodyMetadata()
{
    static const TMetadataBuilder md = [] {
        TMetadataBuilder b("1", protocol::metadata::IdOf(protocol::query::kList, protocol::list::kNewsBody));
        b.field({F::kNewsBody, 0, PacketDataType::Text, FieldText, 1, 0, ""});
        b.field({F::kNewsId, 1, PacketDataType::Text, FieldInteger, 1, 0, ""});
        return b;
    }();
    return md;
}

// Items are numbered by their day and their place in it.
constexpr std::int64_t kFirstDay = 2440000;  // a Julian day long before any news
constexpr int kPerDay = 1000;

// The day's offset times kPerDay plus the one-based index: index 2 on the fifth day after
// kFirstDay gives 5 * 1000 + 2 + 1 = 5003. item() reverses this.
std::int32_t itemId(const QDate& date, int index)
{
    return std::int32_t((date.toJulianDay() - kFirstDay) * kPerDay + index + 1);
}

void themes(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    a.metadata(themeMetadata());
    for (const TNewsTheme& t : TNewsFeed::themes())
        a.row({std::to_string(t.id), escapeCell(t.shortName), escapeCell(t.name)});
    ctx.send(a);
}

void headlines(TQueryContext& ctx, const TNewsFeed& feed)
{
    const QDateTime from = strictDateTime(ctx.request.value(P::Nth(0)));
    const QDateTime to = strictDateTime(ctx.request.value(P::Nth(1)));
    // Compared by date only, so a period within one day is valid whatever its times.
    if (to.date() < from.date())
        throw QueryError(kQueryBadParameter, "Дата окончания раньше даты начала: исправьте даты.");
    // A span of 367 days is refused; 366 is accepted.
    if (from.date().daysTo(to.date()) > kMaxPeriodDays)
        throw QueryError(kQueryBadParameter, "Слишком длинный период новостей: выберите не больше года.");
    TAnswer a(ctx.request);
    a.metadata(headlineMetadata());
    // between() stops at now, so an end in the future yields only items up to the present.
    for (const TNewsItem& n : feed.between(from, to, ctx.now))
        a.row({std::to_string(n.id), binaryDateTime(n.time), escapeCell(n.title), escapeCell(n.author),
               std::to_string(n.themeId)});
    ctx.send(a);
}

void body(TQueryContext& ctx, const TNewsFeed& feed)
{
    const auto id = ctx.request.integer(P::Nth(0));
    if (!id)
        throw QueryError(kQueryBadParameter, "Не указан номер новости.");
    TAnswer a(ctx.request);
    a.metadata(bodyMetadata());
    // An id outside the int32 range, or an item not yet published, gets the metadata and no rows
    // rather than an error.
    if (*id > 0 && *id <= INT32_MAX)
        if (const auto n = feed.item(std::int32_t(*id), ctx.now))
            for (const std::string& piece : n->body)
                a.row({escapeCell(piece), std::to_string(n->id)});
    ctx.send(a);
}

void serverTime(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    a.row({ctx.now.toString(QStringLiteral("hh:mm:ss")).toStdString()});
    ctx.send(a);
}

}  // namespace

const std::vector<TNewsTheme>& TNewsFeed::themes()
{
    static const std::vector<TNewsTheme> list = {
        {1, "Рынок акций", "Новости рынка акций"},
        {2, "Облигации", "Рынок облигаций и ставки"},
        {3, "Эмитенты", "Корпоративные события эмитентов"},
        {4, "", "Сообщения брокера о работе торговой системы"},
    };
    return list;
}

std::vector<TNewsItem> TNewsFeed::day(const QDate& date) const
{
    // The generator is seeded from seed_ and the day, so the same seed and date give the same
    // items. item() and between() rely on this to regenerate news instead of storing it.
    std::mt19937_64 random(seed_ * 0x9E3779B97F4A7C15ull + std::uint64_t(date.toJulianDay()));
    auto pick = [&](int from, int to) { return int(std::uniform_int_distribution<int>(from, to)(random)); };
    std::vector<TNewsItem> out;
    int second = pick(0, kMaxGap);
    // Generation stops at the day's end or after kPerDay items, which keeps each index below
    // kPerDay and each id inside its day's range.
    for (int i = 0; second < 86400 && i < kPerDay; ++i) {
        const TTemplate& t = kTemplates[pick(0, int(std::size(kTemplates)) - 1)];
        const std::string company = kCompanies[pick(0, int(std::size(kCompanies)) - 1)];
        const std::string figure = std::to_string(pick(1, 25)) + "," + std::to_string(pick(0, 9));
        TNewsItem n;
        n.id = itemId(date, i);
        n.time = QDateTime(date, QTime(0, 0)).addSecs(second);
        n.themeId = t.theme;
        n.author = kAuthors[pick(0, int(std::size(kAuthors)) - 1)];
        n.title = fill(t.title, company, figure);
        n.body = {"<h3>" + html(n.title) + "</h3>",
                  "<p>" + html(fill(t.text, company, figure)) + "</p>",
                  "<p>Подробности на сайте: <a href=\"https://www.korvel.ru/tessan/news/" + std::to_string(n.id)
                      + "\">www.korvel.ru</a></p>"};
        out.push_back(std::move(n));
        // After every kSameSecondEvery-th item the clock does not advance: with 7, the items of
        // index 6 and 7 share a second.
        if ((i + 1) % kSameSecondEvery != 0)
            second += pick(kMinGap, kMaxGap);
    }
    return out;
}

std::vector<TNewsItem> TNewsFeed::between(const QDateTime& from, const QDateTime& to, const QDateTime& now) const
{
    std::vector<TNewsItem> out;
    // Days run from the start date to the end date but never past today. The end time itself is
    // not compared, so the whole end day counts, up to now.
    for (QDate d = from.date(); d <= to.date() && d <= now.date(); d = d.addDays(1))
        for (TNewsItem& n : day(d))
            if (n.time >= from && n.time <= now)
                out.push_back(std::move(n));
    // Newest first; stable_sort keeps items of the same second in their generation order.
    std::stable_sort(out.begin(), out.end(), [](const TNewsItem& a, const TNewsItem& b) { return a.time > b.time; });
    return out;
}

std::optional<TNewsItem> TNewsFeed::item(std::int32_t id, const QDateTime& now) const
{
    if (id <= 0)
        return std::nullopt;
    // Reverses itemId: 5003 gives day offset (5003 - 1) / 1000 = 5 and index 5002 % 1000 = 2.
    const QDate date = QDate::fromJulianDay((id - 1) / kPerDay + kFirstDay);
    const int index = (id - 1) % kPerDay;
    std::vector<TNewsItem> items = day(date);
    // An index the day never reached, or an item whose time is still after now, is reported as
    // absent.
    if (index >= int(items.size()) || items[std::size_t(index)].time > now)
        return std::nullopt;
    return std::move(items[std::size_t(index)]);
}

void registerNewsHandlers(TQueryDispatcher& d, const TNewsFeed& feed)
{
    using protocol::query::kList;
    // Themes and the server time need no feed and register as plain functions. The news handlers
    // capture feed by reference, so the feed must outlive the dispatcher's handlers.
    d.add(kList, protocol::list::kNewsThemes, Transport::Plain, themes);
    d.add(kList, protocol::list::kNews, Transport::Plain, [&feed](TQueryContext& ctx) { headlines(ctx, feed); });
    d.add(kList, protocol::list::kNewsBody, Transport::Plain, [&feed](TQueryContext& ctx) { body(ctx, feed); });
    d.add(protocol::query::kServerTime, Transport::Plain, serverTime);
}

}  // namespace server
