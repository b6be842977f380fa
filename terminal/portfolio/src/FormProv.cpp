/*
 * A postings window: a panel with a from/to date range and fetch, current-day, filter and help
 * buttons, above a grid kept by a posting list core. The date editors write straight into the
 * core's range. A fetch sends the list query and keeps the fetch button busy until the answer is
 * applied, the session drops, or the query cannot be sent.
 */
#include "termportfolio/FormProv.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "termcore/Convert.h"
#include "termdata/MainDataModule.h"
#include "termfilter/FilterChoice.h"
#include "termgrid/ColumnGrid.h"

namespace termportfolio {

TFormProv::TFormProv(termdata::TTerminalContext context, termlist::TListServices services, QWidget* parent)
    : TPortfolioWindow(std::move(context), std::move(services), parent)
{
    setObjectName(QStringLiteral("FormProv"));
    listSessionName_ = QStringLiteral("SesProv");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    core_ = std::make_unique<TPostingListCore>(Grid()->Model(), CoreServices());
    auto* panel = new QWidget(this);
    auto* p = new QHBoxLayout(panel);
    p->setContentsMargins(4, 2, 4, 2);
    p->setSpacing(4);
    // The editors start from the core's dates and write each change back, so the next query uses
    // them.
    from_ = AddDate(panel, "DateFrom", QStringLiteral("с"), core_->From);
    to_ = AddDate(panel, "DateTo", QStringLiteral("по"), core_->To);
    connect(from_, &QDateEdit::dateChanged, this, [this](const QDate& d) { core_->From = d; });
    connect(to_, &QDateEdit::dateChanged, this, [this](const QDate& d) { core_->To = d; });
    QToolButton* get = AddButton(panel, "BtnGet", QStringLiteral("Получить данные с сервера"));
    get->setAutoRaise(false);
    busy_.SetButton(get);
    connect(get, &QToolButton::clicked, this, [this] { ReloadList(); });
    QToolButton* current = AddButton(panel, "BtnCurrent", QStringLiteral("Текущие"));
    current->setAutoRaise(false);
    current->setToolTip(QStringLiteral("Проводки за текуший рабочий день"));
    connect(current, &QToolButton::clicked, this, &TFormProv::Current);
    // The filter button exists only when a filter dialog is installed in the context; F9 is bound
    // either way.
    if (ctx_.Filter)
        connect(AddButton(panel, "BtnFilter", QStringLiteral("Фильтр")), &QToolButton::clicked, this, [this] { ShowFilter(); });
    connect(AddButton(panel, "BtnHelp", QStringLiteral("Справка")), &QToolButton::clicked, this, [this] { ShowHelp(); });
    p->addStretch(1);
    layout->addWidget(panel);
    Grid()->setObjectName(QStringLiteral("GridProv"));
    layout->addWidget(Grid(), 1);
    DressGrid(Grid(), core_->Rows(), [this](int key, int row) { return core_->Foreground(key, row); });
    new QShortcut(QKeySequence(Qt::Key_F9), this, [this] { ShowFilter(); });
    new QShortcut(QKeySequence(Qt::Key_F1), this, [this] { ShowHelp(); });
    BuildPopupMenu();
    // A dropped connection also ends the busy state, since no answer will come.
    SesList.OnDisconnect = [this](session::TBrokerSession*) { busy_.End(); };
    resize(900, 360);
}

// Postings use the same filter option set as positions.
int TFormProv::FilterOptions() const { return termfilter::kPositionsFilter; }

bool TFormProv::SavedFilterValid() const { return termfilter::IsValidFilterText(core_->FilterText); }

std::int32_t TFormProv::CurrentSecurity() const
{
    const int row = CurrentRow();
    return row < 0 ? 0 : core_->SecurityAt(row);
}

void TFormProv::Current()
{
    const termdata::TMainDataModule* m = ctx_.Refs();
    // A zero trade date leaves the date editors as they are, but the list is still reloaded.
    if (m && m->TradeDate != 0) {
        const QDate day = termcore::DateTimeToQt(m->TradeDate).date();
        from_->setDate(day);
        to_->setDate(day);
    }
    ReloadList();
}

void TFormProv::ReloadList()
{
    busy_.Start();
    // An injected sender takes precedence; otherwise the window's own session is used, and a
    // failed call ends the busy state at once.
    if (services_.SendList)
        services_.SendList(ListQuery(), ListParams());
    else if (!SessionCall([this] { SesList.Query(ListQuery(), ListParams()); }, listSessionName_))
        busy_.End();  // not sent: nothing to wait for
}

void TFormProv::ApplyAnswer(const session::TAnswerRows& rows)
{
    // An answer that fails to apply is logged; busy ends either way.
    try {
        core_->ApplyAnswer(rows);
    } catch (const std::exception& e) {
        Log(QStringLiteral("Ошибка чтения архива проводок. msg=") + QString::fromUtf8(e.what()), 0);
    }
    busy_.End();
}

}  // namespace termportfolio
