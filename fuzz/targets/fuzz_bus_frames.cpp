// The bus frame reader on an arbitrary byte stream: never crashes, cuts the same messages and
// fails at the same place whatever the split points, every message it cuts is framed again
// to the bytes it came from, reading arguments past a message's end is refused, and the
// memory it holds follows the bytes that came, not the lengths that frames announce.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Cuts.h"
#include "bus/BusMessage.h"

namespace {

struct Outcome {
    std::vector<bus::TBusMessage> messages;
    bool failed = false;
};

Outcome split(const std::string& stream, const std::vector<std::size_t>& cuts)
{
    Outcome out;
    bus::TFrameSplitter splitter;
    std::size_t from = 0;
    auto pump = [&](std::size_t to) {
        splitter.append(stream.data() + from, qint64(to - from));
        from = to;
        bus::TBusMessage m;
        while (splitter.next(m))
            out.messages.push_back(m);
        // Memory follows the bytes that came, whatever length a frame announces.
        if (splitter.reserved() > 2 * qsizetype(from) + qsizetype(bus::kReserveAhead) + 64)
            std::abort();
    };
    try {
        for (std::size_t c : cuts)
            pump(c);
        pump(stream.size());
    } catch (const bus::TBusError&) {
        out.failed = true;
    }
    return out;
}

bool same(const bus::TBusMessage& a, const bus::TBusMessage& b)
{
    return a.kind == b.kind && a.serial == b.serial && a.object == b.object && a.member == b.member && a.args == b.args;
}

// Reads the arguments as the script in their first bytes says, as a member handler would.
void readArguments(const QByteArray& args)
{
    bus::TBusReader r(args);
    try {
        for (int i = 0; i < 16 && !r.atEnd(); ++i) {
            switch (static_cast<unsigned char>(args[i % args.size()]) % 5) {
            case 0: r.u8(); break;
            case 1: r.u32(); break;
            case 2: r.bytesView(); break;
            case 3: r.text(); break;
            default: r.boolean(); break;
            }
        }
    } catch (const bus::TBusError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Outcome whole = split(stream, {});
    const Outcome parts = split(stream, fuzzsupport::cuts(data[0] * 2654435761u, stream.size()));
    if (whole.failed != parts.failed || whole.messages.size() != parts.messages.size())
        std::abort();
    std::size_t at = 0;
    for (std::size_t i = 0; i < whole.messages.size(); ++i) {
        const bus::TBusMessage& m = whole.messages[i];
        if (!same(m, parts.messages[i]))
            std::abort();
        const QByteArray frame = bus::encodeFrame(m.kind, m.serial, m.object, m.member,
                                                  std::string_view(m.args.constData(), std::size_t(m.args.size())));
        if (stream.compare(at, std::size_t(frame.size()), frame.constData(), std::size_t(frame.size())) != 0)
            std::abort();
        at += std::size_t(frame.size());
        readArguments(m.args);
    }
    return 0;
}
