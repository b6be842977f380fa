#pragma once
// The main window's settings dialog: shell type, desktop saving, exit question and the
// desktop opened at start (TMainSetup).

#include <QDialog>

class QCheckBox;
class QComboBox;
class QRadioButton;
class QSettings;

namespace termmain {

class TMainSetup : public QDialog {
    Q_OBJECT
public:
    TMainSetup(QSettings* store, int shellType, bool saveOnClose, bool queryOnExit, QWidget* parent = nullptr);
    int ShellType() const;
    bool SaveDesktopOnClose() const;
    bool QueryOnExit() const;
    // Writes AutoOpenDesktop\<chosen type>.
    void Store();
    QComboBox* DesktopBox() const { return desktops_; }

private:
    void refill(int shellType);
    QSettings* store_;
    QRadioButton* mdi_;
    QRadioButton* single_;
    QCheckBox* save_;
    QCheckBox* query_;
    QComboBox* desktops_;
};

}  // namespace termmain
