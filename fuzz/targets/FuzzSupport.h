/*
 * Collects what a frame reader reports: completed packets, failure messages and the last progress
 * step. samePackets compares two such collections and aborts on any difference, so two readings of
 * one stream must agree packet by packet.
 */
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Cuts.h"
#include "wire/FrameLayer.h"

namespace fuzzsupport {

struct Events : wire::IReceiveEvents {
    std::vector<std::unique_ptr<wire::TDataQuery>> packets;
    std::vector<std::string> failures;
    int lastStep = 0;
    // Progress outside 0..total aborts, which the fuzzer records as a crash. Otherwise lastStep
    // keeps the latest count of bytes read.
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

// The counts are compared first, so the indexed loop never runs past the shorter list. Each pair
// is then compared with the packets' operator==.
inline void samePackets(const Events& a, const Events& b)
{
    if (a.packets.size() != b.packets.size())
        std::abort();
    for (std::size_t i = 0; i < a.packets.size(); ++i)
        if (!(*a.packets[i] == *b.packets[i]))
            std::abort();
}

}  // namespace fuzzsupport
