#pragma once
// A private home for a test that runs terminal parts against GateAuto: a temporary folder
// with the bus's runtime folder (mode 0700), the configuration folder and TESSAN_HOME in
// it, and GateAuto started on demand from the build's program folder. The environment stays
// set after the home is gone (GateAuto may still be ending).
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

class TTerminalHome {
public:
    TTerminalHome();
    TTerminalHome(const TTerminalHome&) = delete;
    TTerminalHome& operator=(const TTerminalHome&) = delete;

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
};

}  // namespace testsupport
