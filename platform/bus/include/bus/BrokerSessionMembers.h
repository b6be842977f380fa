#pragma once
// The BrokerSession class on the bus: what a client and GateAuto agree on, like a type
// library. Members are numbered by their dispatch identifiers; docs/bus.md lists the arguments.

#include <cstdint>

namespace bus::brokersession {

inline constexpr const char* kService = "GateAuto";            // socket and program name
inline constexpr const char* kClass = "BrokerSession";          // class name given to Create
inline constexpr const char* kProgId = "GateAuto.BrokerSession";
inline constexpr const char* kAutomationSwitch = "--automation";

// Calls and one-way calls on a session object.
enum Member : std::uint16_t {
    Query = 3,         // Post: bytes QueryName, bytes Param
    LoginReady = 14,   // Post
    Visible = 15,      // Call: result u8 (read); Post: u8 (write)
    QueryEncode = 33,  // Call: bytes QueryName, bytes Param, bytes Key, i32 Mode; result i32
    Advise = 100,      // Post: connect the session's event sink to this connection
    Unadvise = 101,    // Post: disconnect it
};

// Events of a session object, by their dispatch identifiers.
enum Event : std::uint16_t {
    OnLogin = 1,
    OnDisconnect = 2,
    OnProcess = 3,     // i32 TotalCount, i32 ReadCount
    OnData = 4,        // the packet text, to the end of the message
    OnCommonData = 5,  // the same
};

}  // namespace bus::brokersession
