#pragma once
// Queries after login: the request as read from a packet, the answer builder, and the one
// table of handlers keyed by query name and `chto`. A feature adds its handlers with
// TQueryDispatcher::add (see Handlers.cpp for the core ones).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDateTime>

#include "protocol/Catalogue.h"
#include "server/Metadata.h"
#include "server/ServerStore.h"
#include "wire/DataQuery.h"

namespace server {

// Result codes of command answers (column 0 of DATA row 0).
enum QueryCode : int {
    kQueryOk = 0,
    kQueryUnknown = 1,      // no handler for the query
    kQueryBadParameter = 2, // a parameter is missing or malformed
    kQueryNotAllowed = 3,   // the user may not do this, or the query must come encoded
    kQueryFailed = 4,       // the server could not carry it out
};

// A refusal with a code and a message for the user, thrown by handlers.
class QueryError : public std::runtime_error {
public:
    QueryError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

struct TQueryRequest {
    std::int32_t window = 0;
    std::string name;    // the query name (value 1 of the CMD row `Cmd`)
    bool encoded = false;
    std::vector<std::pair<std::string, std::string>> params;

    // Plain query: PARAM rows are name/value. Encoded query: every PARAM row holds
    // alternating names and values (chto, code, param0, value ...).
    static TQueryRequest fromPlain(const wire::TDataQuery& packet);
    static TQueryRequest fromEncoded(const wire::TDataQuery& inner, std::int32_t window);

    const std::string* find(std::string_view name) const;
    std::string value(std::string_view name, const std::string& fallback = {}) const;
    std::string chto() const { return value(protocol::param::kChto); }
    // The client holds the column description already (NoSendMetadata=1).
    bool metadataCached() const { return value(protocol::param::kNoMetadata) == protocol::value::kYes; }
    // Parameters sent back in every answer: all of a plain query's; of an encoded one,
    // `chto`, and the rest only when BackParam=1.
    std::vector<std::pair<std::string, std::string>> echoed() const;

    // An integer parameter; QueryError(kQueryBadParameter) when present but not a number.
    std::optional<std::int64_t> integer(std::string_view name) const;
};

// Builds one answer on the request's window: CMD naming the query, PARAM echo, optional
// metadata, DATA rows of equal width.
class TAnswer {
public:
    explicit TAnswer(const TQueryRequest& request);

    // One DATA row. Values must not hold NUL (use escapeCell for cells described by metadata).
    TAnswer& row(const std::vector<std::string>& values);
    // Column description; only its header when the request said NoSendMetadata.
    TAnswer& metadata(const TMetadataBuilder& builder);
    // Command result in DATA row 0: "0" on success, else the code and the message.
    TAnswer& ok(const std::vector<std::string>& extra = {});
    TAnswer& fail(int code, const std::string& message);

    std::unique_ptr<wire::TDataQuery> build() const;

private:
    const TQueryRequest& request_;
    std::vector<std::string> rows_;
    std::size_t columns_ = 0;
    const TMetadataBuilder* metadata_ = nullptr;
};

// The DATA rows of a long answer, made as they are written: a link that streams writes the
// answer while it builds it, so the first bytes leave before the last row exists. The packet
// header carries the body's length, so a source says first how many bytes its rows take.
class IRowSource {
public:
    virtual ~IRowSource() = default;
    virtual std::size_t rowCount() const = 0;
    // Bytes of all rows together (a row: its values, each closed by NUL).
    virtual std::size_t byteCount() const = 0;
    // Appends row r (0 <= r < rowCount()), exactly as counted; every row has as many values as
    // the first. Must not throw.
    virtual void appendRow(std::size_t r, std::string& out) const = 0;
};

// What a handler may ask of the link it runs on.
class IQueryHost {
public:
    virtual ~IQueryHost() = default;
    virtual void reply(std::unique_ptr<wire::TDataQuery> packet) = 0;
    // The answer `head` (CMD, PARAM, metadata) followed by a DATA section of the source's rows.
    // This one builds the whole packet and replies with it; a link writes it as it goes.
    virtual void replyRows(std::unique_ptr<wire::TDataQuery> head, const IRowSource& rows);
    // Pushes for this topic go to this window of this link from now on (until the
    // client frees the window or the link ends).
    virtual void subscribe(std::int32_t window, const std::string& topic) = 0;
    // Forgets this window's subscriptions whose topic starts with the prefix (a window that
    // asks for another security's book no longer hears about the previous one).
    virtual void unsubscribe(std::int32_t /*window*/, const std::string& /*topicPrefix*/) {}
};

struct TQueryContext {
    TServerStore& store;
    const TUser& user;
    const TQueryRequest& request;
    IQueryHost& host;
    QDateTime now;

    void send(const TAnswer& answer) { host.reply(answer.build()); }
    // `head` (without rows of its own) followed by the source's rows as its DATA.
    void sendRows(const TAnswer& head, const IRowSource& rows) { host.replyRows(head.build(), rows); }
};

using THandler = std::function<void(TQueryContext&)>;

enum class Transport {
    Plain,     // lists and named queries, sent with Query
    Encoded,   // commands, sent with QueryEncode; a plain copy is refused
    Either,
};

class TQueryDispatcher {
public:
    // Registers the handler of a numbered list or command (the catalogue's query and code), or
    // of a query with a name of its own. Registering the same one twice is a programming error
    // (std::logic_error).
    void add(const std::string& query, int chto, Transport transport, THandler handler);
    void add(const std::string& query, Transport transport, THandler handler);

    // Runs the handler of the request, or answers with an error: unknown query, wrong
    // transport, a QueryError from the handler, or any other failure (logged).
    void dispatch(TQueryContext& context) const;

    bool has(const std::string& query, int chto) const;
    bool has(const std::string& query) const;
    std::size_t size() const { return handlers_.size(); }

    // What is registered, in the table's order (query, chto, transport).
    struct TEntryName {
        std::string query;
        std::string chto;
        Transport transport;
    };
    std::vector<TEntryName> entries() const;

private:
    void insert(const std::string& query, const std::string& chto, Transport transport, THandler handler);

    struct Entry {
        Transport transport;
        THandler handler;
    };
    std::map<std::pair<std::string, std::string>, Entry> handlers_;
};

}  // namespace server
