// The packet reader on arbitrary text: never crashes, rebuilds the same packets whatever
// the split points, and every packet it rebuilds is written and read back to the same text.
#include <string>

#include "Sanitizers.h"
#include "FuzzSupport.h"
#include "wire/PacketReader.h"

namespace {

void readAll(wire::TPacketReader& reader, const std::string& text, const std::vector<std::size_t>& cuts)
{
    std::string pending;
    std::size_t from = 0;
    auto pump = [&] {
        while (std::size_t n = reader.read(pending))
            pending.erase(0, n);
    };
    for (std::size_t c : cuts) {
        pending.append(text, from, c - from);
        from = c;
        pump();
    }
    pending.append(text, from, std::string::npos);
    pump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint32_t seed = data[0] | (data[1] << 8);
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

    fuzzsupport::Events whole, split;
    wire::TPacketReader a(whole), b(split);
    readAll(a, text, {});
    readAll(b, text, fuzzsupport::cuts(seed, text.size()));
    fuzzsupport::samePackets(whole, split);

    for (const auto& p : whole.packets) {
        fuzzsupport::Events again;
        wire::TPacketReader r(again);
        readAll(r, p->text(), {});
        // Sections without rows are not written, so compare what is written.
        if (again.packets.size() != 1 || again.packets[0]->text() != p->text())
            std::abort();
    }
    return 0;
}
