// The chat's four queries on the store's message table.

#include "server/ChatHandlers.h"

#include <QString>

#include <algorithm>

#include "protocol/Catalogue.h"
#include "server/Dispatch.h"
#include "server/ServerStore.h"
#include "server/TradingServer.h"

namespace server {

namespace {

namespace P = protocol::param;

// `sender_copy` marks the one row of a message to several recipients that the sender's own
// history shows.
constexpr const char* kTable = R"SQL(
CREATE TABLE IF NOT EXISTS chat_messages (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    sender      INTEGER NOT NULL,
    recipient   INTEGER NOT NULL,
    sent        TEXT NOT NULL,
    text        TEXT NOT NULL,
    sender_copy INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS chat_messages_recipient ON chat_messages (recipient, id);
CREATE INDEX IF NOT EXISTS chat_messages_sender ON chat_messages (sender, sender_copy, id);
)SQL";

// A value goes into a DATA cell: no NUL; line breaks stay.
std::string cellText(const std::string& s)
{
    // Copies the value and erases every NUL byte, because cells on the wire end at a NUL (put
    // appends one after each value); "a\0b" becomes "ab".
    std::string out = s;
    out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
    return out;
}

// One user the caller may chat with: the row id and display name from the users table.
struct TCounterpart {
    std::int64_t id;
    std::string name;
};

// Every user except the caller whose blocked flag is 0, ordered by name and then id so equal names
// keep a fixed order; both the list query and the recipient check in put use it, so the two agree
// on who can be addressed.
std::vector<TCounterpart> counterparts(TServerStore& store, std::int64_t user)
{
    std::vector<TCounterpart> out;
    auto st = store.db().prepare("SELECT id, name FROM users WHERE id <> ?1 AND blocked = 0 ORDER BY name, id");
    st.bind(1, user);
    while (st.step())
        out.push_back({st.int64(0), st.text(1)});
    return out;
}

// The first row is the caller, then each counterpart; ids go out as decimal text and names lose
// any NUL.
void list(TQueryContext& ctx)
{
    TAnswer a(ctx.request);
    a.row({std::to_string(ctx.user.id), cellText(ctx.user.name)});
    for (const TCounterpart& c : counterparts(ctx.store, ctx.user.id))
        a.row({std::to_string(c.id), cellText(c.name)});
    ctx.send(a);
}

// Cell order is sender id, time text, message text, message number (the row id); the history
// answer and the pushed notice both use it, so a client reads them the same way.
std::vector<std::string> messageRow(const TChatRoom::TMessage& m)
{
    return {std::to_string(m.sender), m.time, cellText(m.text), std::to_string(m.number)};
}

void init(TQueryContext& ctx, TChatRoom& room)
{
    // The window hears of new messages from now on; the history comes first.
    ctx.host.subscribe(ctx.request.window, kChatTopic);
    // One row per message, oldest first, as history returns them.
    TAnswer a(ctx.request);
    for (const TChatRoom::TMessage& m : room.history(ctx.user.id))
        a.row(messageRow(m));
    ctx.send(a);
}

void put(TQueryContext& ctx, TChatRoom& room)
{
    // The checks run in order: recipient given, recipient among the current counterparts (so the
    // caller or a blocked user gets kQueryNotAllowed), trimmed text not empty, and length in
    // QString units at most kMaxText.
    const auto to = ctx.request.integer(P::kChatTo);
    if (!to)
        throw QueryError(kQueryBadParameter, "Не указан получатель сообщения.");
    const auto all = counterparts(ctx.store, ctx.user.id);
    if (std::none_of(all.begin(), all.end(), [&](const TCounterpart& c) { return c.id == *to; }))
        throw QueryError(kQueryNotAllowed, "Получатель не найден среди ваших собеседников: обновите список.");
    const QString text = QString::fromStdString(ctx.request.value(P::kChatText)).trimmed();
    if (text.isEmpty())
        throw QueryError(kQueryBadParameter, "Пустое сообщение не отправлено: введите текст.");
    if (text.size() > TChatRoom::kMaxText)
        throw QueryError(kQueryBadParameter, "Сообщение длиннее 240 символов: сократите его.");
    // An absent parameter reads as "0", so `first` is true unless the client sends exactly "1";
    // TChatRoom::put stores it as sender_copy.
    const bool first = ctx.request.value(P::kChatFirst, "0") != "1";
    const std::int64_t number = room.put(ctx.user.id, *to, text.toStdString(), first,
                                         ctx.now.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")).toStdString());
    // The answer is one row holding the new message's number.
    TAnswer a(ctx.request);
    a.row({std::to_string(number)});
    ctx.send(a);
}

// All connected ids go into one cell separated by CRLF: users 3 and 7 give "3\r\n7", and with none
// the row holds one empty cell.
void checkActive(TQueryContext& ctx, const TChatRoom& room)
{
    std::string ids;
    for (std::int64_t id : room.connected())
        ids += (ids.empty() ? "" : "\r\n") + std::to_string(id);
    TAnswer a(ctx.request);
    a.row({ids});
    ctx.send(a);
}

}  // namespace

// Runs the schema each time a room is built; IF NOT EXISTS leaves an existing table and its rows
// as they are.
TChatRoom::TChatRoom(TServerStore& store) : store_(store)
{
    store_.db().exec(kTable);
}

std::int64_t TChatRoom::put(std::int64_t sender, std::int64_t recipient, const std::string& text, bool first,
                            const std::string& time)
{
    // The stored text is the text as given; NULs are stripped only when a row is built for the
    // wire.
    store_.db()
        .prepare("INSERT INTO chat_messages (sender, recipient, sent, text, sender_copy) VALUES (?1, ?2, ?3, ?4, ?5)")
        .bind(1, sender)
        .bind(2, recipient)
        .bind(3, time)
        .bind(4, text)
        .bind(5, first ? 1 : 0)
        .run();
    // lastInsertId is read straight after the insert on the same connection, so it is this row's
    // id.
    const TMessage m{store_.db().lastInsertId(), sender, time, text};
    // Without a server attached the message is stored but nobody is notified; with one, the
    // recipient's windows subscribed to kChatTopic get a chat-init packet with one DATA row whose
    // cells are each followed by a NUL.
    if (server_)
        server_->push(
            kChatTopic,
            [&](std::int32_t window) {
                wire::TDataQuery p(window);
                p.addSection("CMD");
                p.addPair("Cmd", protocol::query::kChatInit);
                p.addSection("DATA");
                std::string row;
                for (const std::string& v : messageRow(m))
                    row.append(v).push_back('\0');
                p.addRow(row);
                return p;
            },
            recipient);
    return m.number;
}

// Takes the newest kHistoryLength rows addressed to the user or sent by the user with sender_copy
// set, then reverses them: with ids 1..50 and a limit of 20 the answer is 31..50 in ascending
// order.
std::vector<TChatRoom::TMessage> TChatRoom::history(std::int64_t user)
{
    std::vector<TMessage> out;
    auto st = store_.db().prepare(
        "SELECT id, sender, sent, text FROM chat_messages WHERE recipient = ?1 OR (sender = ?1 AND sender_copy = 1) "
        "ORDER BY id DESC LIMIT ?2");
    st.bind(1, user).bind(2, kHistoryLength);
    while (st.step())
        out.push_back({st.int64(0), st.int64(1), st.text(2), st.text(3)});
    std::reverse(out.begin(), out.end());
    return out;
}

// Empty when no server is attached.
std::vector<std::int64_t> TChatRoom::connected() const
{
    return server_ ? server_->usersWith(kChatTopic) : std::vector<std::int64_t>{};
}

// The three lambdas keep a reference to room, so room must outlive the dispatcher's use of them.
void registerChatHandlers(TQueryDispatcher& d, TChatRoom& room)
{
    namespace Q = protocol::query;
    d.add(Q::kChatCounterparts, Transport::Plain, list);
    d.add(Q::kChatInit, Transport::Plain, [&room](TQueryContext& ctx) { init(ctx, room); });
    d.add(Q::kChatPut, Transport::Plain, [&room](TQueryContext& ctx) { put(ctx, room); });
    d.add(Q::kChatCheckActive, Transport::Plain, [&room](TQueryContext& ctx) { checkActive(ctx, room); });
}

}  // namespace server
