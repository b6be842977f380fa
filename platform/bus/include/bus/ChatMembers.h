#pragma once
// The Chat class of TessanChatAuto on the bus: what the terminal and the chat program agree on.

#include <cstdint>

namespace bus::chat {

inline constexpr const char* kService = "TessanChatAuto";  // socket and program name
inline constexpr const char* kClass = "Chat";              // class name given to Create
inline constexpr const char* kProgId = "TessanChatAuto.Chat";
inline constexpr const char* kAutomationSwitch = "--automation";

enum Member : std::uint16_t {
    Show = 1,  // Call: brings the chat window up; an Error carries the failure's text
};

}  // namespace bus::chat
