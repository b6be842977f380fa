/*
 * Turns incoming query packets into TQueryRequest and routes each to the handler registered for
 * its name and chto. Replies are built through TAnswer. A request is plain, whose PARAM rows hold
 * one name/value pair each, or encoded, whose PARAM rows may hold several pairs in a row.
 * TQueryDispatcher keeps one handler per key and enforces the transport the handler demands. It
 * turns QueryError and other std::exception failures into a failing answer, so a handler that
 * throws still gets a reply sent. TAnswer collects DATA rows of equal width. build assembles the
 * CMD, echoed PARAM, optional metadata and DATA sections, while IQueryHost::replyRows streams rows
 * from an IRowSource instead.
 */
#include "server/Dispatch.h"

#include <QLoggingCategory>

namespace server {

namespace {
Q_LOGGING_CATEGORY(lcDispatch, "tessan.server.dispatch")

using wire::pairRow;
}  // namespace

// ---------------------------------------------------------------- request

TQueryRequest TQueryRequest::fromPlain(const wire::TDataQuery& packet)
{
    TQueryRequest r;
    r.window = packet.windowId();
    r.name = std::string(packet.findValue("CMD", "Cmd", 1));
    // Column 0 is the name and column 1 the value; any further columns of a plain row are ignored.
    for (int i = 0, n = packet.rows("PARAM"); i < n; ++i)
        r.params.emplace_back(packet.value("PARAM", i, 0), packet.value("PARAM", i, 1));
    return r;
}

TQueryRequest TQueryRequest::fromEncoded(const wire::TDataQuery& inner, std::int32_t window)
{
    TQueryRequest r;
    r.window = window;
    r.encoded = true;
    r.name = std::string(inner.findValue("CMD", "Cmd", 1));
    for (int i = 0, n = inner.rows("PARAM"); i < n; ++i) {
        std::string_view row = inner.rawRow("PARAM", i);
        // An encoded row is a flat run of NUL-terminated values read in pairs: 5 values give two
        // pairs and then a trailing name.
        int values = static_cast<int>(wire::countTerminators(row));
        for (int v = 0; v + 1 < values; v += 2)
            r.params.emplace_back(wire::rowValue(row, v), wire::rowValue(row, v + 1));
        if (values % 2)  // a name without its value
            r.params.emplace_back(wire::rowValue(row, values - 1), std::string());
    }
    return r;
}

const std::string* TQueryRequest::find(std::string_view key) const
{
    // A linear scan in which the first of several equal names wins.
    for (const auto& p : params)
        if (p.first == key)
            return &p.second;
    return nullptr;
}

std::string TQueryRequest::value(std::string_view key, const std::string& fallback) const
{
    const std::string* v = find(key);
    return v ? *v : fallback;
}

std::optional<std::int64_t> TQueryRequest::integer(std::string_view key) const
{
    const std::string* v = find(key);
    // A missing or empty parameter is not an error; it yields nullopt.
    if (!v || v->empty())
        return std::nullopt;
    std::size_t i = (*v)[0] == '-' ? 1 : 0;
    // The length limit of 19 includes the minus sign, so "-" plus at most 18 digits is accepted. A
    // 19-digit value such as 9223372036854775808 passes this check and is rejected by stoll below.
    bool ok = v->size() > i && v->size() <= 19;
    for (std::size_t k = i; ok && k < v->size(); ++k)
        ok = (*v)[k] >= '0' && (*v)[k] <= '9';
    if (!ok)
        throw QueryError(kQueryBadParameter, "Неверное значение параметра " + std::string(key) + ": ожидается целое число");
    try {
        return std::stoll(*v);
    } catch (const std::out_of_range&) {  // 19 digits beyond the 64-bit range
        throw QueryError(kQueryBadParameter, "Неверное значение параметра " + std::string(key) + ": слишком большое число");
    }
}

std::vector<std::pair<std::string, std::string>> TQueryRequest::echoed() const
{
    // Plain requests echo all their parameters; encoded ones echo only chto unless the request
    // sets BackParam to the yes value.
    if (!encoded || value(protocol::param::kBackParam) == protocol::value::kYes)
        return params;
    std::vector<std::pair<std::string, std::string>> out;
    if (const std::string* c = find(protocol::param::kChto))
        out.emplace_back(protocol::param::kChto, *c);
    return out;
}

// ---------------------------------------------------------------- answer

TAnswer::TAnswer(const TQueryRequest& request) : request_(request) {}

TAnswer& TAnswer::row(const std::vector<std::string>& values)
{
    // Values are NUL-terminated on the wire, so a value must not itself hold NUL, and every row
    // must match the width of the first.
    if (values.empty())
        throw std::logic_error("a DATA row needs at least one value");
    if (!rows_.empty() && values.size() != columns_)
        throw std::logic_error("DATA rows of different widths");
    columns_ = values.size();
    std::string text;
    for (const std::string& v : values) {
        if (v.find('\0') != std::string::npos)
            throw std::logic_error("a DATA value holds NUL");
        text.append(v).push_back('\0');
    }
    rows_.push_back(std::move(text));
    return *this;
}

TAnswer& TAnswer::metadata(const TMetadataBuilder& builder)
{
    metadata_ = &builder;
    return *this;
}

TAnswer& TAnswer::ok(const std::vector<std::string>& extra)
{
    // A result code of "0", padded to at least two values: ok() gives {"0", ""} and ok({"a", "b"})
    // gives {"0", "a", "b"}.
    std::vector<std::string> values{"0"};
    values.insert(values.end(), extra.begin(), extra.end());
    if (values.size() < 2)
        values.emplace_back();
    return row(values);
}

TAnswer& TAnswer::fail(int code, const std::string& message)
{
    // Discards any rows and metadata added before the error, so the answer holds only the code and
    // message. Resetting columns_ lets that two-value row pass the width check.
    rows_.clear();
    columns_ = 0;
    metadata_ = nullptr;
    return row({std::to_string(code), message});
}

std::unique_ptr<wire::TDataQuery> TAnswer::build() const
{
    auto p = std::make_unique<wire::TDataQuery>(request_.window);
    p->addSection("CMD");
    p->addRow(pairRow("Cmd", request_.name));
    auto echo = request_.echoed();
    if (!echo.empty()) {
        p->addSection("PARAM");
        for (const auto& [name, value] : echo)
            p->addRow(pairRow(name, value));
    }
    if (metadata_)
        metadata_->write(*p, !request_.metadataCached());
    if (!rows_.empty()) {
        std::size_t bytes = 0;
        for (const std::string& r : rows_)
            bytes += r.size();
        // Reserves the DATA payload plus 4096 bytes of headroom for the section and row framing.
        p->reserve(bytes + 4096);
        p->addSection("DATA");
        for (const std::string& r : rows_)
            p->addRow(r);
    }
    return p;
}

void IQueryHost::replyRows(std::unique_ptr<wire::TDataQuery> head, const IRowSource& rows)
{
    // head must already hold the CMD and PARAM sections. With zero rows no DATA section is added,
    // and one row buffer is reused for every row.
    const std::size_t n = rows.rowCount();
    if (n > 0) {
        head->reserve(rows.byteCount() + 4096);
        head->addSection("DATA");
        std::string row;
        for (std::size_t r = 0; r < n; ++r) {
            row.clear();
            rows.appendRow(r, row);
            head->addRow(row);
        }
    }
    reply(std::move(head));
}

// ---------------------------------------------------------------- dispatcher

void TQueryDispatcher::add(const std::string& query, int chto, Transport transport, THandler handler)
{
    // protocol::Code turns the numeric chto into the key text; the overload without chto registers
    // under an empty string.
    insert(query, protocol::Code(chto), transport, std::move(handler));
}

void TQueryDispatcher::add(const std::string& query, Transport transport, THandler handler)
{
    insert(query, std::string(), transport, std::move(handler));
}

void TQueryDispatcher::insert(const std::string& query, const std::string& chto, Transport transport, THandler handler)
{
    // A second registration of the same query and chto throws at start-up instead of replacing the
    // handler.
    if (!handlers_.emplace(std::make_pair(query, chto), Entry{transport, std::move(handler)}).second)
        throw std::logic_error("handler registered twice: " + query + " " + chto);
}

bool TQueryDispatcher::has(const std::string& query, int chto) const
{
    return handlers_.count({query, protocol::Code(chto)}) != 0;
}

bool TQueryDispatcher::has(const std::string& query) const
{
    return handlers_.count({query, std::string()}) != 0;
}

std::vector<TQueryDispatcher::TEntryName> TQueryDispatcher::entries() const
{
    std::vector<TEntryName> out;
    out.reserve(handlers_.size());
    for (const auto& [key, entry] : handlers_)
        out.push_back({key.first, key.second, entry.transport});
    return out;
}

void TQueryDispatcher::dispatch(TQueryContext& ctx) const
{
    const TQueryRequest& req = ctx.request;
    const std::string chto = req.chto();
    // The exact name and chto are tried first, then the name-only handler, so a name-only entry
    // serves every chto that has no handler of its own.
    auto it = handlers_.find({req.name, chto});
    if (it == handlers_.end() && !chto.empty())
        it = handlers_.find({req.name, std::string()});
    if (it == handlers_.end()) {
        qCWarning(lcDispatch).noquote() << "unknown query" << QString::fromStdString(req.name) << "chto"
                                        << QString::fromStdString(chto) << "on window" << req.window;
        std::string what = req.name + (chto.empty() ? std::string() : " (chto=" + chto + ")");
        ctx.send(TAnswer(req).fail(kQueryUnknown, "Неизвестный запрос: " + what));
        return;
    }
    const Entry& e = it->second;
    // Encoded entries refuse unencoded requests and Plain entries refuse encoded ones; a transport
    // other than these two is not checked.
    if ((e.transport == Transport::Encoded && !req.encoded) || (e.transport == Transport::Plain && req.encoded)) {
        qCWarning(lcDispatch).noquote() << "query" << QString::fromStdString(req.name) << "chto"
                                        << QString::fromStdString(chto) << "refused:"
                                        << (req.encoded ? "came encoded" : "came unencoded");
        ctx.send(TAnswer(req).fail(kQueryNotAllowed, req.encoded ? "Запрос должен передаваться без шифрования"
                                                                : "Команда должна передаваться в зашифрованном виде"));
        return;
    }
    try {
        // QueryError's code and text reach the client. Any other std::exception is logged and
        // answered with a generic message, so its text is not sent.
        e.handler(ctx);
    } catch (const QueryError& err) {
        qCInfo(lcDispatch).noquote() << "query" << QString::fromStdString(req.name) << "chto"
                                     << QString::fromStdString(chto) << "refused:" << err.what();
        ctx.send(TAnswer(req).fail(err.code(), err.what()));
    } catch (const std::exception& err) {
        qCWarning(lcDispatch).noquote() << "query" << QString::fromStdString(req.name) << "chto"
                                        << QString::fromStdString(chto) << "failed:" << err.what();
        ctx.send(TAnswer(req).fail(kQueryFailed, "Внутренняя ошибка сервера при выполнении запроса"));
    }
}

}  // namespace server
