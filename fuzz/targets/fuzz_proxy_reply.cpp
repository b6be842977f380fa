// The proxy negotiation on arbitrary replies of an HTTPS or SOCKS 5 proxy: never crashes;
// sends only the messages of the protocol; and opens, refuses or waits alike whatever the
// split points, leaving the same bytes for the server once the tunnel is open.
#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Cuts.h"
#include "gateauto/ProxyTunnel.h"

namespace {

using gateauto::TProxyNegotiation;
using Step = TProxyNegotiation::Step;

struct Outcome {
    std::vector<QByteArray> sent;
    Step last = Step::Wait;
    int state = 0;
    QByteArray rest;
};

Outcome negotiate(int type, const gateauto::TProxyTarget& target, const QByteArray& reply,
                  const std::vector<std::size_t>& cuts)
{
    Outcome o;
    TProxyNegotiation n;
    o.sent.push_back(n.start(type, target));
    QByteArray in;
    std::size_t from = 0;
    auto pump = [&](std::size_t to) {
        in.append(reply.constData() + from, qsizetype(to - from));
        from = to;
        for (;;) {
            QByteArray out;
            o.last = n.feed(in, out);
            if (o.last != Step::Send)
                break;
            o.sent.push_back(out);
        }
    };
    for (std::size_t c : cuts) {
        pump(c);
        if (o.last == Step::Open || o.last == Step::Refused)
            break;
    }
    if (o.last == Step::Wait)
        pump(std::size_t(reply.size()));
    o.state = n.state();
    o.rest = in + reply.mid(qsizetype(from));  // what the link reads after the reply
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int type = data[0] & 1 ? 1 : 2;
    gateauto::TProxyTarget target;
    target.host = data[0] & 2 ? QStringLiteral("10.20.30.40") : QStringLiteral("trade.example.net");
    target.port = 17200;
    target.user = QStringLiteral("трейдер");
    target.password = QStringLiteral("секрет");
    const QByteArray reply(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));

    const Outcome whole = negotiate(type, target, reply, {});
    const Outcome split = negotiate(type, target, reply, fuzzsupport::cuts(data[0] * 2654435761u, size - 1));
    if (whole.last != split.last || whole.sent != split.sent || whole.state != split.state)
        std::abort();
    if (whole.last == Step::Open && (whole.rest != split.rest || whole.state != 0 || !reply.endsWith(whole.rest)))
        std::abort();
    for (const QByteArray& m : whole.sent)
        if (m != TProxyNegotiation::httpsRequest(target) && m != TProxyNegotiation::socksGreeting()
            && m != TProxyNegotiation::socksAuthentication(target) && m != TProxyNegotiation::socksConnect(target))
            std::abort();
    return 0;
}
