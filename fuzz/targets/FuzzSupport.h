#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "wire/FrameLayer.h"

namespace fuzzsupport {

// Cut points chosen by a seed taken from the input, so that every input also tries a split.
inline std::vector<std::size_t> cuts(std::uint32_t seed, std::size_t size)
{
    std::vector<std::size_t> out;
    std::size_t at = 0;
    while (size && at < size) {
        seed = seed * 1103515245u + 12345u;
        at += 1 + (seed >> 16) % (size / 4 + 2);
        if (at < size)
            out.push_back(at);
    }
    return out;
}

struct Events : wire::IReceiveEvents {
    std::vector<std::unique_ptr<wire::TDataQuery>> packets;
    std::vector<std::string> failures;
    int lastStep = 0;
    void packetProgress(const wire::TDataQuery&, int read, int total) override
    {
        if (read < 0 || read > total)
            std::abort();
        lastStep = read;
    }
    void packetComplete(std::unique_ptr<wire::TDataQuery> p) override { packets.push_back(std::move(p)); }
    void receiveFailed(std::string_view m) override { failures.emplace_back(m); }
    void linkClosed() override {}
};

inline void samePackets(const Events& a, const Events& b)
{
    if (a.packets.size() != b.packets.size())
        std::abort();
    for (std::size_t i = 0; i < a.packets.size(); ++i)
        if (!(*a.packets[i] == *b.packets[i]))
            std::abort();
}

}  // namespace fuzzsupport
