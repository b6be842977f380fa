/*
 * A deals window in one of two modes chosen at construction: the day's deals, or an archive with a
 * date range and fetch button. A deal list core holds the rows and filter, and the footer shows
 * its summary text after each answer. Archive mode sends its own list query with a busy state,
 * while day mode defers to the base window's reload. The window also offers an export format that
 * looks up security codes in the data module.
 */
#include "termportfolio/FormSd.h"

#include <QAction>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termfilter/FilterChoice.h"
#include "termgrid/ColumnGrid.h"

namespace termportfolio {

namespace {

// Same CRLF helpers as the positions window: an empty list saves as empty text, and empty lines
// are dropped when reading back.
QString linesText(const QStringList& list) { return list.isEmpty() ? QString() : list.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"); }

QStringList textLines(const QString& text)
{
    QStringList out;
    for (const QString& l : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
        if (!l.isEmpty())
            out << l;
    return out;
}

}  // namespace

TFormSd::TFormSd(termdata::TTerminalContext context, termlist::TListServices services, QWidget* parent, bool archive)
    : TPortfolioWindow(std::move(context), std::move(services), parent)
{
    setObjectName(QStringLiteral("FormSd"));
    // The session name, grid name and caption all follow the mode.
    listSessionName_ = archive ? QStringLiteral("SesASd") : QStringLiteral("SesSd");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    core_ = std::make_unique<TDealListCore>(Grid()->Model(), CoreServices(), archive);

    buttons_ = new QWidget(this);
    buttons_->setObjectName(QStringLiteral("ButtonPanel"));
    auto* p = new QHBoxLayout(buttons_);
    p->setContentsMargins(4, 2, 4, 2);
    p->setSpacing(4);
    if (archive) {
        // Archive mode only: the date editors write into the core's range, and the fetch button
        // carries the busy state.
        from_ = AddDate(buttons_, "DateFrom", QStringLiteral("с"), core_->From);
        to_ = AddDate(buttons_, "DateTo", QStringLiteral("по"), core_->To);
        connect(from_, &QDateEdit::dateChanged, this, [this](const QDate& d) { core_->From = d; });
        connect(to_, &QDateEdit::dateChanged, this, [this](const QDate& d) { core_->To = d; });
        QToolButton* get = AddButton(buttons_, "BtnGet", QStringLiteral("Получить данные с сервера"));
        get->setAutoRaise(false);
        busy_.SetButton(get);
        connect(get, &QToolButton::clicked, this, [this] { ReloadList(); });
    }
    // The filter button exists only when a filter dialog is installed in the context; F9 is bound
    // either way.
    if (ctx_.Filter)
        connect(AddButton(buttons_, "BtnFilter", QStringLiteral("Фильтр")), &QToolButton::clicked, this, [this] { ShowFilter(); });
    connect(AddButton(buttons_, "BtnHelp", QStringLiteral("Справка")), &QToolButton::clicked, this, [this] { ShowHelp(); });
    p->addStretch(1);
    layout->addWidget(buttons_);
    // Only day mode can show the panel later, through the view-menu toggle.
    buttons_->setVisible(archive);  // the day's window starts without its button panel

    Grid()->setObjectName(archive ? QStringLiteral("GridASd") : QStringLiteral("GridSd"));
    layout->addWidget(Grid(), 1);
    DressGrid(Grid(), core_->Rows(), [this](int key, int row) { return core_->Foreground(key, row); });
    footer_ = new QLabel(core_->FooterText(), this);
    footer_->setObjectName(QStringLiteral("Footer"));
    footer_->setTextFormat(Qt::PlainText);
    footer_->setContentsMargins(4, 3, 4, 3);
    layout->addWidget(footer_);

    AddExportFormat(TDealListCore::kExportFilter, [this](const QString& fileName, QString* error) {
        termdata::TMainDataModule* m = ctx_.Data;
        // Looks up a code by security id; an unknown id or a missing module gives an empty code.
        auto byId = [m](std::int32_t id) {
            const termcore::TObjBum* b = m ? m->SecurityIndex.Find(id) : nullptr;
            return b ? b->Code : QString();
        };
        // Searches the security list for an exact name; the first match wins, and no match gives
        // an empty code.
        auto byName = [m](const QString& name) {
            if (m)
                for (const auto& b : m->SecurityList)
                    if (b->Name == name)
                        return b->Code;
            return QString();
        };
        return core_->WriteExport(fileName, byId, byName, error);
    });
    new QShortcut(QKeySequence(Qt::Key_F9), this, [this] { ShowFilter(); });
    new QShortcut(QKeySequence(Qt::Key_F1), this, [this] { ShowHelp(); });
    // The Ctrl+R reload exists only in day mode; archive reloads go through the fetch button.
    if (!archive)
        new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this, [this] { ReloadList(); });
    BuildPopupMenu();
    SesList.OnDisconnect = [this](session::TBrokerSession*) { busy_.End(); };
    resize(960, 360);
}

TFormSd::~TFormSd()
{
    if (Listed())
        Done();  // the core leaves the change dispatch before it goes
}

QString TFormSd::DefaultCaption() const { return core_->Archive() ? QStringLiteral("Архив сделок") : QStringLiteral("Сделки"); }

int TFormSd::FilterOptions() const { return termfilter::kDealsFilter; }

QString TFormSd::ListParams() const
{
    // Archive queries carry the date range as well as the filter text.
    return core_->Archive() ? DealArchiveParams(core_->From, core_->To, core_->FilterText) : DealListParams(core_->FilterText);
}

std::int32_t TFormSd::CurrentSecurity() const
{
    const int row = CurrentRow();
    return row < 0 ? 0 : core_->SecurityAt(row);
}

void TFormSd::AddViewCommands(QMenu* menu)
{
    // The toggles are added only in day mode. The panel toggle starts unchecked to match the
    // hidden panel, and the totals toggle starts checked to match the shown footer.
    AddSecurityCommands(menu, !core_->Archive());
    if (core_->Archive())
        return;
    QAction* panel = menu->addAction(QStringLiteral("Панель кнопок "));
    panel->setCheckable(true);
    panel->setChecked(false);
    connect(panel, &QAction::toggled, buttons_, &QWidget::setVisible);
    QAction* totals = menu->addAction(QStringLiteral("Панель итогов"));
    totals->setCheckable(true);
    totals->setChecked(true);
    connect(totals, &QAction::toggled, footer_, &QWidget::setVisible);
}

void TFormSd::ReloadList()
{
    if (!core_->Archive()) {
        TPortfolioWindow::ReloadList();
        return;
    }
    // Same busy handling as the postings window: it ends with the answer, a dropped session or a
    // failed send.
    busy_.Start();
    if (services_.SendList)
        services_.SendList(ListQuery(), ListParams());
    else if (!SessionCall([this] { SesList.Query(ListQuery(), ListParams()); }, listSessionName_))
        busy_.End();  // not sent: nothing to wait for
}

void TFormSd::ApplyAnswer(const session::TAnswerRows& rows)
{
    try {
        core_->ApplyAnswer(rows);
    } catch (const std::exception& e) {
        Log(QStringLiteral("EXCEPTION! SesSdData! ") + QString::fromUtf8(e.what()), 1);
    }
    // The footer is refreshed even after an answer that failed to apply.
    footer_->setText(core_->FooterText());
    busy_.End();
}

// Deals save no status field, unlike positions; LoadOwn reads the same three fields in the same
// order.
void TFormSd::SaveOwn(termcore::TRecordWriter& w)
{
    w.WriteString(linesText(core_->FilterSecurities));
    w.WriteString(linesText(core_->FilterAccounts));
    w.WriteString(core_->FilterSide);
}

void TFormSd::LoadOwn(termcore::TRecordReader& r)
{
    core_->FilterSecurities = textLines(r.ReadString());
    core_->FilterAccounts = textLines(r.ReadString());
    core_->FilterSide = r.ReadString();
}

bool TFormSd::SavedFilterValid() const
{
    static const QRegularExpression id(QStringLiteral("^-?[0-9]{1,10}$"));
    auto ids = [](const QStringList& l) {
        return std::all_of(l.begin(), l.end(), [](const QString& s) { return id.match(s).hasMatch(); });
    };
    const QString& side = core_->FilterSide;
    // The side must be empty or one of BS, B, S, and the account and security lists must hold only
    // numeric ids.
    return termfilter::IsValidFilterText(core_->FilterText) && ids(core_->FilterAccounts) && ids(core_->FilterSecurities)
           && (side.isEmpty() || side == QLatin1String("BS") || side == QLatin1String("B") || side == QLatin1String("S"));
}

void TFormSd::ResetFilter()
{
    core_->FilterText.clear();
    core_->FilterAccounts.clear();
    core_->FilterSecurities.clear();
    core_->FilterSide.clear();
}

void TFormSd::ApplyFilter(const termfilter::TFilterResult& result)
{
    core_->FilterText = result.Text;
    core_->FilterAccounts = result.Accounts;
    core_->FilterSecurities = result.Securities;
    core_->FilterSide = result.Side;
    SetCaption(DefaultCaption() + result.Description);
    // Applying a filter always reloads the list through ReloadList, in both modes.
    ReloadList();
}

}  // namespace termportfolio
