#pragma once
// The demo trading server as a real process for integration tests: its own database in
// memory and its own key file in a temporary folder, on a free loopback port.
#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <string>

namespace testsupport {

class ServerProcess {
public:
    ServerProcess();
    ~ServerProcess();
    // Starts `tessan-server` from the build's bin folder with these extra arguments; false
    // (with error() set) when it does not say where it listens within the deadline.
    bool start(const QStringList& extraArgs = {}, int timeoutMs = 15000);
    void stop();
    int port() const { return port_; }
    QString keyFile() const;
    // The 56-byte key the server created.
    std::string key() const;
    QString error() const { return error_; }
    QByteArray output() const { return stderr_; }
    QProcess& process() { return proc_; }
    static QString binDir();

private:
    QTemporaryDir dir_;
    QProcess proc_;
    int port_ = 0;
    QString error_;
    QByteArray stderr_;
};

}  // namespace testsupport
