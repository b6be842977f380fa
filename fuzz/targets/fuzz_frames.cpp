// The receive path on an arbitrary frame stream (frame cutting, inflate, packet reading):
// never crashes, and gives the same packets, failure and savings whatever the split points.
#include <string>

#include "Sanitizers.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    wire::TScrambler(wire::kScrambleStart).apply(stream.data(), stream.size());

    fuzzsupport::Events whole, split;
    wire::TReceivePath a(whole), b(split);
    a.feed(stream.data(), stream.size());
    std::size_t from = 0;
    for (std::size_t c : fuzzsupport::cuts(data[0] * 2654435761u, stream.size())) {
        b.feed(stream.data() + from, c - from);
        from = c;
    }
    b.feed(stream.data() + from, stream.size() - from);

    fuzzsupport::samePackets(whole, split);
    if (whole.failures != split.failures || a.compressionSavings() != b.compressionSavings())
        std::abort();
    return 0;
}
