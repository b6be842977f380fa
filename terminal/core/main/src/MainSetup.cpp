/*
 * Settings dialog for the window layout mode, two shell flags and the desktop to open at start-up.
 * The constructor builds one tab of controls, sets them from its arguments and fills the desktop
 * list through refill. The mode buttons refill that list for the other mode. The getters hand back
 * the mode and the flags, while Store writes only the start-up desktop into the shared QSettings,
 * under whichever mode is chosen at that moment.
 */
#include "termmain/MainSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>

#include "termcore/Config.h"

namespace termmain {

using namespace termcore;

TMainSetup::TMainSetup(QSettings* store, int shellType, bool saveOnClose, bool queryOnExit, QWidget* parent)
    : QDialog(parent), store_(store)
{
    setWindowTitle(QStringLiteral("Настройки"));
    auto* tabs = new QTabWidget(this);
    auto* page = new QWidget;
    tabs->addTab(page, QStringLiteral("Интерфейс"));
    auto* pl = new QVBoxLayout(page);
    auto* where = new QGroupBox(QStringLiteral(" Расположение окон "), page);
    auto* wl = new QHBoxLayout(where);
    mdi_ = new QRadioButton(QStringLiteral("MDI"), where);
    single_ = new QRadioButton(QStringLiteral("Single"), where);
    mdi_->setToolTip(QStringLiteral("Окна внутри главного окна"));
    single_->setToolTip(QStringLiteral("Главное окно — полоса меню, окна отдельно"));
    wl->addWidget(mdi_);
    wl->addWidget(single_);
    save_ = new QCheckBox(QStringLiteral("Сохранять активный рабочий стол при закрытии"), page);
    query_ = new QCheckBox(QStringLiteral("Запрашивать подтверждение при выходе"), page);
    auto* open = new QGroupBox(QStringLiteral(" Открывать рабочий стол при запуске "), page);
    auto* ol = new QVBoxLayout(open);
    desktops_ = new QComboBox(open);
    ol->addWidget(desktops_);
    pl->addWidget(where);
    pl->addWidget(save_);
    pl->addWidget(query_);
    pl->addWidget(open);
    pl->addStretch();
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* l = new QVBoxLayout(this);
    l->addWidget(tabs);
    l->addWidget(buttons);

    (shellType == 1 ? single_ : mdi_)->setChecked(true);
    save_->setChecked(saveOnClose);
    query_->setChecked(queryOnExit);
    refill(shellType);
    // Switching mode rebuilds the list from that mode's desktops, so a pick made under the other
    // mode is lost.
    connect(mdi_, &QRadioButton::clicked, this, [this] { refill(0); });
    connect(single_, &QRadioButton::clicked, this, [this] { refill(1); });
}

void TMainSetup::refill(int shellType)
{
    const QString prefix = shellType == 1 ? QStringLiteral("Single") : QStringLiteral("MDI");
    desktops_->clear();
    desktops_->addItem(QStringLiteral("Не загружать"));
    TConfig desks(prefix + QStringLiteral("\\Desktops"), store_);
    desktops_->addItems(desks.GetKeyNames());
    TConfig autoOpen(QStringLiteral("AutoOpenDesktop"), store_);
    // Index 0 is always the "don't load" entry. findText gives -1 when the stored name is empty or
    // no longer among the desktops, and the max turns that into 0: a stored "Old" with desktops
    // "A" and "B" selects item 0.
    const int i = desktops_->findText(autoOpen.ReadString(prefix, QString()));
    desktops_->setCurrentIndex(std::max(i, 0));
}

int TMainSetup::ShellType() const { return single_->isChecked() ? 1 : 0; }
bool TMainSetup::SaveDesktopOnClose() const { return save_->isChecked(); }
bool TMainSetup::QueryOnExit() const { return query_->isChecked(); }

void TMainSetup::Store()
{
    TConfig autoOpen(QStringLiteral("AutoOpenDesktop"), store_);
    // Item 0 is stored as an empty string, which refill maps back to item 0 the next time.
    autoOpen.WriteString(ShellType() == 1 ? QStringLiteral("Single") : QStringLiteral("MDI"),
                         desktops_->currentIndex() <= 0 ? QString() : desktops_->currentText());
}

}  // namespace termmain
