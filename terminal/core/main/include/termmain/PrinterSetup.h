#pragma once
// "Выбор принтера": the terminal's printer and its page set-up (TPrinterSetup).

#include <QDialog>
#include <QStringList>

class QComboBox;
class QPrinter;

namespace termmain {

// "Выбор принтера": the printer the terminal prints on, and its page set-up.
class TPrinterSetup : public QDialog {
    Q_OBJECT
public:
    TPrinterSetup(QPrinter& printer, const QStringList& printers, QWidget* parent = nullptr);
    QComboBox* PrinterBox() const { return printers_; }
    // The chosen printer becomes the terminal's (OK); Cancel keeps the one there was.
    void accept() override;
    void reject() override;
    // The page set-up of the chosen printer (QPageSetupDialog).
    void PageSetup();

private:
    QPrinter& printer_;
    QString original_;
    QComboBox* printers_;
};

}  // namespace termmain
