#pragma once
#include <string_view>

namespace wire {

// Diagnostic levels: 0 trace (off by default), 1 information, 2 problems such as a malformed packet.
enum LogLevel : int { LogTrace = 0, LogInfo = 1, LogProblem = 2 };

// Where the wire layer writes its diagnostic lines. GateAuto routes them to its log file;
// tests collect them. Callers check enabled() before building an expensive line.
class IWireLog {
public:
    virtual ~IWireLog() = default;
    virtual bool enabled(int level) const = 0;
    virtual void line(int level, std::string_view text) = 0;
    // The raw trace (raw.txt): every text handed to the packet reader, unformatted.
    virtual void raw(std::string_view text) { (void)text; }
};

}  // namespace wire
