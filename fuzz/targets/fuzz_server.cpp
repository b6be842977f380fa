// The trading server as a logged-in client drives it: a client link greeted and logged in as
// demo, then fed records of the input. Every query is dispatched through the program's own
// table of handlers (registerAllHandlers), so a handler added there is fuzzed here without a
// change. Never crashes; everything the server sends reads back as packets that are written
// again to the same text; no query ends in an internal error (a bad value deserves a clear
// refusal).
//
// Input: byte 0 holds the greeting's choices (bit 0 frames, bit 1 compression); then records
// separated by 0xFF, each starting with its kind:
//   'P' bytes    the bytes as the client sends them (packet text, before the scramble)
//   'E' packet   the packet sent encoded (ENCODEPACKET with this link's HandShake)
//   'X' text     the text to encrypt as it stands; HELLOID and ENCODEID in it become this
//                link's HelloID and the next EncodePacketID
//   'Q' i w f p  a query of the handler table: entry i (a byte, modulo the table), window w
//                (a byte), flags f (bit 0 NoSendMetadata=1, bit 1 encoded when either way is
//                accepted, bit 2 BackParam=1), then parameters as name=value lines
// Every input starts from the same store and books: what an input changed (beyond the
// login's own bookkeeping) is put back before the next.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "Sanitizers.h"
#include "cipherengine/CipherEngine.h"
#include "protocol/Catalogue.h"
#include "server/ClientLink.h"
#include "server/Dispatch.h"
#include "server/Handlers.h"
#include "server/Market.h"
#include "server/ServerStore.h"

namespace {

const std::string kKey = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST";
const char kInternalError[] = "Внутренняя ошибка сервера при выполнении запроса";

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Transport : server::ILinkTransport {
    std::string bytes;
    bool closed = false;
    bool resume = false;  // the link left packets for a later turn
    void write(std::string b) override { bytes += b; }
    void close() override { closed = true; }
    void abort() override { closed = true; }
    std::size_t unsent() const override { return 0; }  // the peer takes everything at once
    std::int64_t takenAt() const override { return 0; }
    void resumeLater() override { resume = true; }
};

// One store for the process, put back to its first state before every input.
struct World {
    World()
    {
    // The system's time zone, read once: while TZ is unset, glibc looks at /etc/localtime
    // again on every local time conversion.
    ::setenv("TZ", ":/etc/localtime", 0);
        static int argc = 1;
        static char name[] = "fuzz_server";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
        qInstallMessageHandler(quiet);
        server::TStoreOptions so;
        so.path = ":memory:";
        so.demoPassword = "demo";
        so.hashIterations = 1;
        store = std::make_unique<server::TServerStore>(so);
        store->setSetting("trading_hours", "");
        store->setSetting("trading_state", "1");
        sqlite3_int64 size = 0;
        unsigned char* bytes = sqlite3_serialize(store->db().handle(), "main", &size, 0);
        check(bytes != nullptr);
        image.assign(reinterpret_cast<const char*>(bytes), std::size_t(size));
        sqlite3_free(bytes);
    }

    // The store as it was made, and a market and a handler table on it.
    void restore()
    {
        market.reset();
        auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size()));
        check(copy != nullptr);
        std::memcpy(copy, image.data(), image.size());
        check(sqlite3_deserialize(store->db().handle(), "main", copy, sqlite3_int64(image.size()),
                                  sqlite3_int64(image.size()),
                                  SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE)
              == SQLITE_OK);
        server::TMarketOptions mo;
        mo.eagerLimit = 0;  // a book comes alive when it is first looked at or traded in
        market = std::make_unique<server::TMarket>(*store, mo);
        dispatcher = std::make_unique<server::TQueryDispatcher>();
        server::registerAllHandlers(*dispatcher, *market);
        table = dispatcher->entries();
        check(!table.empty());
    }

    // What an input may change: the store's rows (counted by SQLite) and the books.
    std::int64_t state() const
    {
        std::int64_t n = sqlite3_total_changes64(store->db().handle());
        for (const auto& [id, book] : market->engine().books())
            n += std::int64_t(id) * 31 + std::int64_t(book.orderCount()) * 1000003;
        return n + std::int64_t(market->engine().books().size()) * 7919;
    }

    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<server::TServerStore> store;
    std::string image;
    std::unique_ptr<server::TMarket> market;
    std::unique_ptr<server::TQueryDispatcher> dispatcher;
    std::vector<server::TQueryDispatcher::TEntryName> table;
    bool changed = true;  // the last input changed the store or the books beyond its login
};

World& world()
{
    static World w;
    return w;
}

wire::TDataQuery command(std::int32_t window, std::string_view cmd)
{
    wire::TDataQuery p(window);
    p.addSection("CMD");
    p.addRow(wire::pairRow("Cmd", cmd));
    return p;
}

// Everything the link has sent so far, read as the client reads it.
struct Replies : fuzzsupport::Events {
    explicit Replies() : path(*this) {}
    wire::TReceivePath path;
    std::size_t fed = 0;

    void take(const Transport& t)
    {
        path.feed(t.bytes.data() + fed, t.bytes.size() - fed);
        fed = t.bytes.size();
        check(failures.empty());
    }
    std::string helloId() const
    {
        for (const auto& p : packets)
            if (p->windowId() == 1 && p->findValue("CMD", "Cmd", 1) == "SYS_Hello")
                return std::string(p->findValue("CMD", "HelloID", 1));
        return {};
    }
};

class Client {
public:
    Client(server::TClientLink& link, Transport& transport, Replies& replies)
        : link_(link), transport_(transport), replies_(replies)
    {
    }

    void raw(std::string_view bytes)
    {
        std::string scrambled(bytes);
        scramble_.apply(scrambled.data(), scrambled.size());
        link_.receive(scrambled.data(), scrambled.size(), 0);
        // What the link leaves for later turns of the event loop is handled here at once.
        while (transport_.resume) {
            transport_.resume = false;
            link_.drain(0);
        }
        replies_.take(transport_);
    }
    void send(const wire::TDataQuery& p) { raw(p.text()); }

    std::string nextId() { return std::to_string(nextId_++); }
    std::string trailer() { return wire::pairRow("HandShake", helloId) + wire::pairRow("EncodePacketID", nextId()); }
    void sendEncrypted(std::int32_t window, std::string_view plain)
    {
        std::string encoded;
        check(cipherengine::encryptWithMask(plain, kKey, 0x5A5A5A5Au, encoded) == cipherengine::kOk);
        wire::TDataQuery outer = command(window, "ENCODEPACKET");
        outer.addSection("PARAM");
        outer.addRow(wire::pairRow("ENCODEPARAM", encoded));
        send(outer);
    }
    void sendEncoded(const wire::TDataQuery& inner)
    {
        sendEncrypted(inner.windowId(), inner.text() + std::string(1, '\0') + trailer());
    }

    std::string helloId;

private:
    server::TClientLink& link_;
    Transport& transport_;
    Replies& replies_;
    wire::TScrambler scramble_;
    std::int64_t nextId_ = 1;
};

// The window of a packet text's header (";window;length;..."), or 2.
std::int32_t windowOf(std::string_view text)
{
    std::int32_t w = 0;
    std::size_t i = 2;
    if (text.size() < 3 || text[0] != wire::kPacketMarker || text[1] != ';')
        return 2;
    for (; i < text.size() && i < 10 && text[i] >= '0' && text[i] <= '9'; ++i)
        w = w * 10 + (text[i] - '0');
    return i > 2 ? w : 2;
}

void replace(std::string& text, std::string_view from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void query(Client& client, const std::vector<server::TQueryDispatcher::TEntryName>& table, std::string_view rec)
{
    if (rec.size() < 3)
        return;
    const auto& e = table[std::uint8_t(rec[0]) % table.size()];
    const std::int32_t window = 2 + std::uint8_t(rec[1]) % 32;
    const std::uint8_t flags = std::uint8_t(rec[2]);
    std::vector<std::pair<std::string, std::string>> params;
    if (!e.chto.empty())
        params.emplace_back(protocol::param::kChto, e.chto);
    if (flags & 1)
        params.emplace_back(protocol::param::kNoMetadata, protocol::value::kYes);
    if (flags & 4)
        params.emplace_back(protocol::param::kBackParam, protocol::value::kYes);
    std::string_view rest = rec.substr(3);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        const std::size_t eq = line.find('=');
        std::string name(line.substr(0, eq)), value(eq == std::string_view::npos ? "" : line.substr(eq + 1));
        // A value holds no NUL on the wire: it ends the value.
        name = name.substr(0, name.find('\0'));
        value = value.substr(0, value.find('\0'));
        params.emplace_back(name, value);
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    const bool encoded = e.transport == server::Transport::Encoded
                         || (e.transport == server::Transport::Either && (flags & 2));
    wire::TDataQuery p = command(window, e.query);
    p.addSection("PARAM");
    if (encoded) {
        std::string row;
        for (const auto& [n, v] : params)
            row += wire::pairRow(n, v);
        p.addRow(row);
        client.sendEncoded(p);
    } else {
        for (const auto& [n, v] : params)
            p.addRow(wire::pairRow(n, v));
        client.send(p);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    World& w = world();
    if (w.changed)
        w.restore();
    const auto& table = w.table;

    server::TServerOptions options;
    options.key = kKey;
    options.pingIntervalMs = 0;
    options.compressFrom = 256;
    server::TServerCore core{*w.store, *w.dispatcher, options,
                             [] { return QDateTime(QDate(2026, 3, 2), QTime(12, 0)); }};
    Transport transport;
    server::TClientLink link(core, transport, "fuzz", 0);
    Replies replies;
    Client client(link, transport, replies);

    wire::TDataQuery hello = command(1, "Hello");
    hello.addRow(wire::pairRow("Ver", "5.83"));
    hello.addRow(wire::pairRow("Frame", data[0] & 1 ? "1" : "0"));
    hello.addRow(wire::pairRow("Compression", data[0] & 2 ? "1" : "0"));
    client.send(hello);
    client.helloId = replies.helloId();
    check(!client.helloId.empty());
    wire::TDataQuery login = command(1, "UserLoginEncode");
    login.addRow(wire::pairRow("Name", "demo"));
    login.addRow(wire::pairRow("Pass", "demo"));
    client.sendEncoded(login);
    // The password may be checked off the event loop.
    QElapsedTimer waited;
    waited.start();
    while (!link.loggedIn() && !link.closed() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        replies.take(transport);
    }
    check(link.loggedIn());

    const std::int64_t before = w.state();
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::size_t from = 0;
    while (from <= input.size() && !link.closed()) {
        const std::size_t end = std::min(input.find('\xFF', from), input.size());
        const std::string_view rec = input.substr(from, end - from);
        from = end + 1;
        if (rec.empty())
            continue;
        const std::string_view body = rec.substr(1);
        switch (rec[0]) {
        case 'E':
            client.sendEncrypted(windowOf(body), std::string(body) + std::string(1, '\0') + client.trailer());
            break;
        case 'X': {
            std::string plain(body);
            replace(plain, "HELLOID", client.helloId);
            replace(plain, "ENCODEID", client.nextId());
            client.sendEncrypted(windowOf(body), plain);
            break;
        }
        case 'Q':
            query(client, table, body);
            break;
        default:
            client.raw(body);
            break;
        }
        QCoreApplication::processEvents();
        replies.take(transport);
    }

    w.changed = w.state() != before;

    for (const auto& p : replies.packets) {
        // Written again, every packet reads back to the same text.
        fuzzsupport::Events again;
        wire::TPacketReader reader(again);
        const std::string text = p->text();
        std::size_t at = 0;
        while (std::size_t n = reader.read(text.data() + at, text.size() - at))
            at += n;
        check(again.packets.size() == 1 && again.packets[0]->text() == text && at == text.size());
        if (p->windowId() >= 2 && p->rows("DATA") > 0)
            check(p->value("DATA", 0, 1) != kInternalError);
    }
    return 0;
}
