#pragma once
// The progress window of the reference load (TFormProgressLoad).

#include <QDialog>

class QLabel;
class QProgressBar;

namespace termmain {

// The reference-load progress: a tool window on top, centred on its owner; closing only hides it.
class TFormProgressLoad : public QDialog {
    Q_OBJECT
public:
    explicit TFormProgressLoad(QWidget* owner);
    void Begin(int maximum);
    void Advance(int position, int maximum, const QString& percentText);
    QString PercentText() const;
    int Position() const;

private:
    QProgressBar* bar_;
    QLabel* percent_;
};

}  // namespace termmain
