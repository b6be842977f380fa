#pragma once
// GateAuto's diagnostic log file, gateauto_log.txt. Each entry is one line:
//   "dd.MM.yy hh:mm:ss  " <thread id in decimal> " " <text> CR LF
// followed by "Lost=" <count> CR LF when entries were lost before it. Entries below the
// lowest level (1 unless trace is asked for) are not written. The file is opened for every
// entry with other writers shut out (an exclusive flock), appended to and closed; when it
// cannot be had, the writer waits 50 ms and tries once more, then counts the entry as lost.
// A file that cannot be created (its folder is missing) makes the writer give up silently;
// one that exists but cannot be opened is tried again like a busy one.
//
// At the trace level every text handed to the packet reader also goes, as it stands, to
// raw.txt beside the log.

#include <QString>

#include <functional>
#include <string_view>

#include "wire/WireLog.h"

namespace gateauto {

inline constexpr const char* kGateLogName = "gateauto_log.txt";
inline constexpr const char* kRawTraceName = "raw.txt";

class TGateLog : public wire::IWireLog {
public:
    // `folder` holds the file; an empty folder means no log at all.
    explicit TGateLog(const QString& folder, int lowestLevel = wire::LogInfo);

    bool enabled(int level) const override { return level >= lowest_; }
    void line(int level, std::string_view text) override;
    void raw(std::string_view text) override;

    QString path() const { return path_; }
    QString rawPath() const { return rawPath_; }
    int lost() const { return lost_; }
    void setLowestLevel(int level) { lowest_ = level; }

    // The pause before the second attempt (50 ms by default); tests replace it.
    void setRetryWait(std::function<void(int ms)> wait) { wait_ = std::move(wait); }
    // A short write beeps; the program gives QApplication::beep.
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }
    // Every line also goes here (the terminal in headless mode).
    void setEcho(std::function<void(int level, std::string_view text)> echo) { echo_ = std::move(echo); }

    static constexpr int kRetryMs = 50;

private:
    enum class Attempt { Written, Busy, NoFile };
    Attempt append(const QByteArray& bytes);

    QString path_;
    QString rawPath_;
    int lowest_;
    int lost_ = 0;
    std::function<void(int)> wait_;
    std::function<void()> beep_;
    std::function<void(int, std::string_view)> echo_;
};

}  // namespace gateauto
