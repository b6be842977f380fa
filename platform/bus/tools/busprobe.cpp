// tessan-busprobe: whether a program of the suite answers on the automation bus, for scripts
// that start one and must wait until it serves (the existence of its socket file proves
// nothing: a killed server leaves it behind).
//
//   tessan-busprobe SERVICE [--wait SECONDS] [--pid PID]
//
// Prints the process id of the server that answers. Exit status: 0 it answers (with --pid:
// that process does); 1 nobody answered within the wait; 2 another process answers; 3 the
// process of --pid ended; 4 bad command line or no bus folder.

#include <QString>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <thread>

#include "bus/Bus.h"

namespace {

int usage()
{
    std::fputs("usage: tessan-busprobe SERVICE [--wait SECONDS] [--pid PID]\n", stderr);
    return 4;
}

bool alive(long pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int main(int argc, char** argv)
{
    QString service;
    double waitSeconds = 0;
    long expected = 0;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        char* end = nullptr;
        if (std::strcmp(a, "--wait") == 0 && i + 1 < argc) {
            waitSeconds = std::strtod(argv[++i], &end);
            if (*end || waitSeconds < 0 || waitSeconds > 3600)
                return usage();
        } else if (std::strcmp(a, "--pid") == 0 && i + 1 < argc) {
            expected = std::strtol(argv[++i], &end, 10);
            if (*end || expected <= 0)
                return usage();
        } else if (a[0] != '-' && service.isEmpty()) {
            service = QString::fromLocal8Bit(a);
        } else {
            return usage();
        }
    }
    if (service.isEmpty())
        return usage();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(waitSeconds * 1000));
    for (;;) {
        long pid = 0;
        try {
            pid = bus::serverPid(service);
        } catch (const bus::TBusError& e) {
            std::fprintf(stderr, "%s\n", e.text().toLocal8Bit().constData());
            return 4;
        }
        if (pid > 0 && (expected == 0 || pid == expected)) {
            std::printf("%ld\n", pid);
            return 0;
        }
        if (expected > 0 && !alive(expected))
            return 3;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (pid > 0) {
                std::printf("%ld\n", pid);
                return 2;
            }
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
