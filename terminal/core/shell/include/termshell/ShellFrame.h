#pragma once
// TShellFrame: the base of every trading window's content, and the life-cycle calls its
// host makes on it.

#include <QWidget>

namespace termcore {
class TRecordReader;
class TRecordWriter;
}  // namespace termcore

namespace termshell {

using termcore::TRecordReader;
using termcore::TRecordWriter;

class TShellFrame : public QWidget {
    Q_OBJECT
public:
    explicit TShellFrame(QWidget* parent = nullptr) : QWidget(parent) {}

    // The frame counts as busy while this is above 0; a busy frame's host does not
    // close at once (see TMDIChild).
    int BusyCount = 0;
    bool IsBusy() const { return BusyCount > 0; }

    // After the frame is made and aligned in its host, before the host is shown.
    virtual void AfterCreate() {}
    // After the placement and the saved settings were applied: set up, register with
    // the data module.
    virtual void Init() {}
    // After the window was opened from a command and has its caption.
    virtual void Opened(QWidget* host) { Q_UNUSED(host); }
    virtual void Activated() {}
    // When the host is destroyed.
    virtual void Done() {}
    virtual void BeforeSave() {}
    virtual void SaveSettings(TRecordWriter& writer) { Q_UNUSED(writer); }
    // Reads what SaveSettings wrote. The reader raises EWindowRecordError on a damaged
    // record; the host then carries on with the frame's defaults.
    virtual void LoadSettings(TRecordReader& reader) { Q_UNUSED(reader); }
    // Asked when a busy frame's window is to be closed. Returning true lets canClose
    // decide; false refuses now and closes once the frame's current work has returned.
    virtual bool QueryClose(bool& canClose) { Q_UNUSED(canClose); return false; }
};

}  // namespace termshell
