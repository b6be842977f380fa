/*
 * A window showing archived positions for one chosen day: a date picker sets the core's Day, and a
 * button sends the list query, either through the list services or through its own session. The
 * answer is passed to a TPositionArchiveCore that fills the grid. A busy state around the button
 * starts with each request and ends when the answer arrives, when the request was not sent, or
 * when the link drops. Negative current, planned and margin cells are coloured.
 */
#include "termportfolio/FormAPos.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "termfilter/FilterChoice.h"
#include "termgrid/ColumnGrid.h"

namespace termportfolio {

TFormAPos::TFormAPos(termdata::TTerminalContext context, termlist::TListServices services, QWidget* parent)
    : TPortfolioWindow(std::move(context), std::move(services), parent)
{
    setObjectName(QStringLiteral("FormAPos"));
    listSessionName_ = QStringLiteral("SesAPos");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* panel = new QWidget(this);
    auto* p = new QHBoxLayout(panel);
    p->setContentsMargins(4, 2, 4, 2);
    p->setSpacing(4);
    core_ = std::make_unique<TPositionArchiveCore>(Grid()->Model(), CoreServices());
    date_ = AddDate(panel, "DatePicker", QString(), core_->Day);
    // Changing the date only stores it; nothing is asked for until the button is pressed.
    connect(date_, &QDateEdit::dateChanged, this, [this](const QDate& d) { core_->Day = d; });
    QToolButton* get = AddButton(panel, "BtnGet", QStringLiteral("Получить данные с сервера"));
    get->setAutoRaise(false);
    // busy_ is given the button so it can hold it while a request is out.
    busy_.SetButton(get);
    connect(get, &QToolButton::clicked, this, [this] { ReloadList(); });
    // The filter button and its handler are added only when the context has a filter.
    if (ctx_.Filter)
        connect(AddButton(panel, "BtnFilter", QStringLiteral("Фильтр")), &QToolButton::clicked, this, [this] { ShowFilter(); });
    connect(AddButton(panel, "BtnHelp", QStringLiteral("Справка")), &QToolButton::clicked, this, [this] { ShowHelp(); });
    p->addStretch(1);
    layout->addWidget(panel);
    Grid()->setObjectName(QStringLiteral("GridAPos"));
    layout->addWidget(Grid(), 1);
    DressGrid(Grid(), core_->Rows(), [this](int key, int row) {
        return (key == apkCurrent || key == apkPlanned || key == apkMargin) && core_->Rows().Cell(key, row).startsWith(u'-')
                   ? NegativeColor()
                   : QColor();
    });
    new QShortcut(QKeySequence(Qt::Key_F9), this, [this] { ShowFilter(); });
    new QShortcut(QKeySequence(Qt::Key_F1), this, [this] { ShowHelp(); });
    BuildPopupMenu();
    // A link that drops while the query runs gives back the cursor and the button.
    SesList.OnDisconnect = [this](session::TBrokerSession*) { busy_.End(); };
    resize(760, 360);
}

int TFormAPos::FilterOptions() const { return termfilter::kPositionsFilter; }

bool TFormAPos::SavedFilterValid() const { return termfilter::IsValidFilterText(core_->FilterText); }

std::int32_t TFormAPos::CurrentSecurity() const
{
    const int row = CurrentRow();
    // With no current row the security is 0.
    return row < 0 ? 0 : core_->Rows().IntCell(apkSecurityId, row);
}

void TFormAPos::ReloadList()
{
    busy_.Start();
    // The list services are used when they can send; otherwise the query goes through this
    // window's own session.
    if (services_.SendList)
        services_.SendList(ListQuery(), ListParams());
    else if (!SessionCall([this] { SesList.Query(ListQuery(), ListParams()); }, listSessionName_))
        busy_.End();  // not sent: nothing to wait for
}

void TFormAPos::ApplyAnswer(const session::TAnswerRows& rows)
{
    try {
        // A failure in the core is logged, and the busy state still ends below, so the button
        // comes back even after an error.
        core_->ApplyAnswer(rows);
    } catch (const std::exception& e) {
        Log(QStringLiteral("EXCEPTION! SesAPosData! ") + QString::fromUtf8(e.what()), 1);
    }
    busy_.End();
}

}  // namespace termportfolio
