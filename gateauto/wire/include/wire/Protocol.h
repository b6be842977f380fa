#pragma once
// Constants of the wire protocol shared by GateAuto and the trading server.
// docs/protocol.md is the reference for every value here.

#include <cstddef>
#include <cstdint>

namespace wire {

// Start value of both scramble counters, set when the link to the server proper opens.
inline constexpr std::uint8_t kScrambleStart = 0x5C;

// Marker of packet text and the fixed last field of its header.
inline constexpr char kPacketMarker = '\x01';

// Frames (server to client only).
inline constexpr std::uint8_t kFrameMarker = 0xFE;
inline constexpr std::size_t kFrameHeaderShort = 4;
inline constexpr std::size_t kFrameHeaderLong = 12;
inline constexpr std::uint8_t kFrameFlagLongHeader = 0x10;
inline constexpr std::uint8_t kFrameCompressionMask = 0x03;
inline constexpr std::uint8_t kFrameVersionMask = 0xC0;
inline constexpr std::uint8_t kFrameCompressionNone = 0;
inline constexpr std::uint8_t kFrameCompressionZlib = 1;
inline constexpr std::size_t kFrameMaxPayload = 0xFFFF;

// The receive loop reads the socket in blocks of at most this size.
inline constexpr std::size_t kReadBlock = 8192;

// Progress of a packet being read is reported in this many steps.
inline constexpr int kProgressSteps = 20;

}  // namespace wire
