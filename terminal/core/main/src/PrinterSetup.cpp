/*
 * Dialog that picks a printer by name from a supplied list and can open the page set-up for it,
 * working directly on the caller's QPrinter. The name the printer had on entry is kept so that
 * cancelling puts it back, while OK and the page set-up button apply the chosen name.
 */
#include "termmain/PrinterSetup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QVBoxLayout>

namespace termmain {

TPrinterSetup::TPrinterSetup(QPrinter& printer, const QStringList& printers, QWidget* parent)
    : QDialog(parent), printer_(printer), original_(printer.printerName())
{
    setWindowTitle(QStringLiteral("Выбор принтера"));
    printers_ = new QComboBox(this);
    printers_->addItems(printers);
    const QString current = printer.printerName().isEmpty() ? QPrinterInfo::defaultPrinterName() : printer.printerName();
    // A printer with no name starts on the system default. indexOf gives -1 when that name is not
    // in the list, and the max turns that into the first entry.
    printers_->setCurrentIndex(std::max(0, int(printers.indexOf(current))));
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Принтер"), printers_);
    auto* page = new QPushButton(QStringLiteral("Параметры страницы..."), this);
    connect(page, &QPushButton::clicked, this, &TPrinterSetup::PageSetup);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TPrinterSetup::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TPrinterSetup::reject);
    auto* l = new QVBoxLayout(this);
    l->addLayout(form);
    l->addWidget(page, 0, Qt::AlignLeft);
    l->addWidget(buttons);
}

void TPrinterSetup::reject()
{
    printer_.setPrinterName(original_);   // a page set-up of another printer is not kept either
    QDialog::reject();
}

void TPrinterSetup::PageSetup()
{
    // The chosen name goes onto the printer first, so the page dialog edits that printer's
    // settings.
    if (!printers_->currentText().isEmpty())
        printer_.setPrinterName(printers_->currentText());
    QPageSetupDialog dlg(&printer_, this);
    dlg.exec();
}

void TPrinterSetup::accept()
{
    // With an empty list the combo text is empty and the printer keeps its name.
    if (!printers_->currentText().isEmpty())
        printer_.setPrinterName(printers_->currentText());
    QDialog::accept();
}

}  // namespace termmain
