#include "gateauto/GateLog.h"

#include <QDateTime>
#include <QFile>

#include <chrono>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gateauto {

TGateLog::TGateLog(const QString& folder, int lowestLevel)
    : path_(folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kGateLogName)),
      rawPath_(folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kRawTraceName)),
      lowest_(lowestLevel),
      wait_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{
}

TGateLog::Attempt TGateLog::append(const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path_);
    // Never blocking: a log path that is a pipe nobody reads counts as a file that cannot be
    // opened, not as a reason to stop.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // A file that could not be created (no folder, no right to create it) means no log; one
        // that exists and cannot be opened just now is tried again, then counted as lost.
        struct stat st {};
        return ::lstat(name.constData(), &st) != 0 ? Attempt::NoFile : Attempt::Busy;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return Attempt::Busy;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    if (done < bytes.size() && beep_)
        beep_();
    return Attempt::Written;
}

void TGateLog::raw(std::string_view text)
{
    if (!enabled(wire::LogTrace) || rawPath_.isEmpty() || text.empty())
        return;
    const QByteArray name = QFile::encodeName(rawPath_);
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += std::size_t(n);
    }
    ::close(fd);
}

void TGateLog::line(int level, std::string_view text)
{
    if (echo_)
        echo_(level, text);
    if (!enabled(level) || path_.isEmpty())
        return;
    QByteArray bytes = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yy hh:mm:ss  ")).toLatin1();
    bytes += QByteArray::number(static_cast<qlonglong>(::syscall(SYS_gettid)));
    bytes += ' ';
    bytes.append(text.data(), static_cast<qsizetype>(text.size()));
    bytes += "\r\n";
    if (lost_ > 0)
        bytes += "Lost=" + QByteArray::number(lost_) + "\r\n";

    Attempt a = append(bytes);
    if (a == Attempt::Busy) {
        wait_(kRetryMs);
        a = append(bytes);
    }
    switch (a) {
    case Attempt::Written: lost_ = 0; break;
    case Attempt::Busy: ++lost_; break;
    case Attempt::NoFile: break;  // no folder, no log: nothing to count either
    }
}

}  // namespace gateauto
