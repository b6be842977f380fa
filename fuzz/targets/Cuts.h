#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace fuzzsupport
