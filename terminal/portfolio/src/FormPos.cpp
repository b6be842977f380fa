/*
 * A positions window with two tabs: the portfolio grid, kept by a position list core, and an
 * analysis grid filled from a valuation answer. A valuation query is sent on switching to the
 * analysis tab, from its button or menu, or when a filter is applied while that tab is open. The
 * reply is loaded into valuation_, computed against the core's account and security filters, and
 * shown in the analysis rows and three total labels. The filter lists are saved with the window
 * record as CRLF-joined text. The file also registers the portfolio window kinds with the shell
 * registry.
 */
#include "termportfolio/FormPos.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QVBoxLayout>

#include "protocol/Catalogue.h"
#include "termcore/Navigator.h"
#include "termcore/TerminalCommands.h"
#include "termcore/WindowRecord.h"
#include "termdata/ChangeDispatch.h"
#include "termfilter/FilterChoice.h"
#include "termgrid/ColumnGrid.h"

namespace termportfolio {

namespace {

// Joins lines with CRLF and adds one more CRLF at the end, so {"1","2"} becomes "1\r\n2\r\n"; an
// empty list gives an empty string rather than a lone line break.
QString linesText(const QStringList& list) { return list.isEmpty() ? QString() : list.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"); }

// Inverse of linesText: splits on CRLF, LF or CR and drops empty pieces, so a trailing break or
// blank lines leave no entries.
QStringList textLines(const QString& text)
{
    QStringList out;
    for (const QString& l : text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r"))))
        if (!l.isEmpty())
            out << l;
    return out;
}

// True when each entry is an optional minus followed by one to ten digits; an empty list passes.
bool allIds(const QStringList& l)
{
    static const QRegularExpression id(QStringLiteral("^-?[0-9]{1,10}$"));
    return std::all_of(l.begin(), l.end(), [](const QString& s) { return id.match(s).hasMatch(); });
}

}  // namespace

TFormPos::TFormPos(termdata::TTerminalContext context, TFormPosServices services, QWidget* parent)
    : TPortfolioWindow(std::move(context), services, parent), posServices_(std::move(services))
{
    setObjectName(QStringLiteral("FormPos"));
    listSessionName_ = QStringLiteral("SesPos");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QTabWidget(this);
    layout->addWidget(pages_);

    // "Портфель"
    termgrid::TAdvColumnGrid* grid = Grid();
    grid->setObjectName(QStringLiteral("GridPos"));
    pages_->addTab(grid, QStringLiteral("Портфель"));
    // The core fills the inherited grid's model and must exist before the column and dressing
    // calls below, which find positions through its rows.
    core_ = std::make_unique<TPositionListCore>(grid->Model(), CoreServices());
    grid->Model().Column(core_->Rows().Position(pkListing)).Hidden = true;  // the listing starts hidden
    DressGrid(grid, core_->Rows(), [this](int key, int row) { return core_->Foreground(key, row); });
    // A double click on the name column runs the info action only when that action exists and is
    // enabled.
    connect(grid, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
        if (core_->Rows().KeyAt(i.column()) == pkName && InfoAction() && InfoAction()->isEnabled())
            InfoAction()->trigger();
    });

    // "Анализ"
    auto* tab = new QWidget(pages_);
    auto* l = new QVBoxLayout(tab);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    auto* panel = new QWidget(tab);
    auto* p = new QHBoxLayout(panel);
    p->setContentsMargins(4, 2, 4, 2);
    auto* recalc = new QPushButton(QStringLiteral("Пересчитать"), panel);
    recalc->setObjectName(QStringLiteral("BtnRecalc"));
    recalc->setToolTip(QStringLiteral("Пересчитать остатки в деньгах и доходы\\убытки"));
    connect(recalc, &QPushButton::clicked, this, &TFormPos::Recalculate);
    p->addWidget(recalc);
    // The caption order matches totals_ and the Assets, Profit, Credit order used by showTotals.
    const QString captions[3] = {QStringLiteral("Итого в деньгах:"), QStringLiteral("Итого P&L:"), QStringLiteral("Итого кредит:")};
    for (int i = 0; i < 3; ++i) {
        auto* c = new QLabel(captions[i], panel);
        c->setTextFormat(Qt::PlainText);
        p->addSpacing(12);
        p->addWidget(c);
        totals_[i] = new QLabel(QStringLiteral("-"), panel);
        totals_[i]->setTextFormat(Qt::PlainText);
        totals_[i]->setObjectName(QStringLiteral("Total%1").arg(i));
        p->addWidget(totals_[i]);
    }
    p->addStretch(1);
    l->addWidget(panel);
    gridAnaliz_ = new termgrid::TAdvColumnGrid(tab);
    gridAnaliz_->setObjectName(QStringLiteral("GridAnaliz"));
    // The analysis grid logs through the same handler as the portfolio grid.
    gridAnaliz_->OnLog = grid->OnLog;
    // Same services as the core, except that resorting is bound to the analysis grid.
    TPortfolioServices analysis = CoreServices();
    analysis.Resort = ResortOf(gridAnaliz_);
    analysis_ = std::make_unique<TAnalysisRows>(gridAnaliz_->Model(), analysis);
    DressGrid(gridAnaliz_, analysis_->Rows(), [this](int key, int row) { return analysis_->Foreground(key, row); });
    l->addWidget(gridAnaliz_, 1);
    pages_->addTab(tab, QStringLiteral("Анализ"));
    // Index 1 is the analysis tab; each switch to it recomputes.
    connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == 1)
            Recalculate();
    });
    auto* analysisMenu = new QMenu(this);
    analysisMenu->addAction(QStringLiteral("Пересчитать"), this, &TFormPos::Recalculate);
    analysisMenu->addAction(QStringLiteral("Справка"), this, [this] { ShowHelp(); });
    gridAnaliz_->AppendStandardMenu(analysisMenu);
    // Drops the grid's own context-menu connections, so a right click opens only the analysis
    // menu.
    disconnect(gridAnaliz_, &QWidget::customContextMenuRequested, nullptr, nullptr);
    connect(gridAnaliz_, &QWidget::customContextMenuRequested, this,
            [this, analysisMenu](const QPoint& pos) { analysisMenu->exec(gridAnaliz_->viewport()->mapToGlobal(pos)); });

    BuildPopupMenu();
    resize(760, 360);
    // Valuation replies arrive through SesPLiM; the destructor clears this handler so no reply
    // reaches a destroyed window.
    SesPLiM.OnData = [this](session::TBrokerSession* s) { ValuationAnswer(s->Answer()); };
}

TFormPos::~TFormPos()
{
    SesPLiM.OnData = nullptr;
    if (Listed())
        Done();  // the core leaves the change dispatch before it goes
}

int TFormPos::FilterOptions() const { return termfilter::kPositionsFilter; }

std::int32_t TFormPos::CurrentSecurity() const
{
    // On the analysis tab the row comes from that grid's current index, otherwise from the
    // portfolio grid; no current row gives 0.
    const int row = pages_->currentIndex() == 1 ? (gridAnaliz_->currentIndex().isValid() ? gridAnaliz_->currentIndex().row() : -1)
                                                : CurrentRow();
    if (row < 0)
        return 0;
    // Analysis rows hold the security id as a cell, read as an integer that is 0 when the cell is
    // not a number.
    return pages_->currentIndex() == 1 ? analysis_->Rows().IntCell(akSecurityId, row) : core_->SecurityAt(row);
}

void TFormPos::AddRowCommands(QMenu* menu) { Q_UNUSED(menu); }

void TFormPos::AddViewCommands(QMenu* menu) { AddSecurityCommands(menu, true); }

void TFormPos::Recalculate()
{
    // Totals are blanked and rows cleared first, so old figures are not shown while the answer is
    // pending.
    showTotals(true);
    analysis_->Clear();
    const QString params = termcore::TQuery::List(protocol::list::kPortfolioAnalysis).Params();
    // An injected sender takes precedence over the window's own session.
    if (posServices_.SendValuation)
        posServices_.SendValuation(params);
    else
        SessionCall([&] { SesPLiM.Query(termcore::TQuery::kList, params); }, QStringLiteral("SesPLiM"));
}

void TFormPos::ValuationAnswer(const session::TAnswerRows& rows)
{
    // A reply that arrives while another is still being processed is dropped.
    if (computing_)
        return;
    computing_ = true;
    // Rows with bad numbers are skipped by Load and only counted in the log; an exception from any
    // step is logged, and the guard is cleared either way.
    try {
        valuation_.Load(rows);
        if (valuation_.Skipped() > 0)
            Log(QStringLiteral("EXCEPTION! SesPLiMData! строк с неверными числами: ") + QString::number(valuation_.Skipped()), 1);
        valuation_.Compute(core_->FilterAccounts, core_->FilterSecurities);
        analysis_->Fill(valuation_);
        showTotals(false);
    } catch (const std::exception& e) {
        Log(QStringLiteral("EXCEPTION! SesPLiMData! ") + QString::fromUtf8(e.what()), 1);
    }
    computing_ = false;
}

// With blank set, each label shows "-" in the normal text colour; otherwise P&L and credit, but
// not the money total, turn the negative colour when below zero.
void TFormPos::showTotals(bool blank)
{
    const TValuationTotals t = valuation_.Totals();
    const double values[3] = {t.Assets, t.Profit, t.Credit};
    for (int i = 0; i < 3; ++i) {
        totals_[i]->setText(blank ? QStringLiteral("-") : TotalText(values[i]));
        QPalette pal = totals_[i]->palette();
        pal.setColor(QPalette::WindowText, !blank && i > 0 && values[i] < 0 ? NegativeColor() : palette().color(QPalette::WindowText));
        totals_[i]->setPalette(pal);
    }
}

// The field order here must match LoadOwn: securities, accounts, side, status, then the analysis
// grid's columns.
void TFormPos::SaveOwn(termcore::TRecordWriter& w)
{
    w.WriteString(linesText(core_->FilterSecurities));
    w.WriteString(linesText(core_->FilterAccounts));
    w.WriteString(core_->FilterSide);
    w.WriteInteger(core_->FilterStatus);
    gridAnaliz_->SaveColumnsTo(w);
}

void TFormPos::LoadOwn(termcore::TRecordReader& r)
{
    // Reads in SaveOwn's order; a record written in any other order misreads every later field.
    core_->FilterSecurities = textLines(r.ReadString());
    core_->FilterAccounts = textLines(r.ReadString());
    core_->FilterSide = r.ReadString();
    core_->FilterStatus = r.ReadInteger();
    gridAnaliz_->LoadColumnsFrom(r);
}

bool TFormPos::SavedFilterValid() const
{
    // Besides valid filter text, the saved account and security lists must hold only numeric ids.
    return termfilter::IsValidFilterText(core_->FilterText) && allIds(core_->FilterAccounts) && allIds(core_->FilterSecurities);
}

void TFormPos::ResetFilter()
{
    core_->FilterText.clear();
    core_->FilterAccounts.clear();
    core_->FilterSecurities.clear();
    core_->FilterSide.clear();
    core_->FilterStatus = 0;
}

// The caption becomes the default plus the filter's description; the list is reloaded, and the
// analysis is recomputed when its tab is showing.
void TFormPos::ApplyFilter(const termfilter::TFilterResult& result)
{
    core_->FilterText = result.Text;
    core_->FilterAccounts = result.Accounts;
    core_->FilterSecurities = result.Securities;
    core_->FilterSide = result.Side;
    core_->FilterStatus = result.Status;
    SetCaption(kDefaultCaption + result.Description);
    core_->Reload();
    if (pages_->currentIndex() == 1)
        Recalculate();
}

}  // namespace termportfolio

// ---------------------------------------------------------------- registration

#include "termportfolio/FormAPos.h"
#include "termportfolio/FormASd.h"
#include "termportfolio/FormProv.h"

namespace termportfolio {

// Each kind wraps a factory that takes only the owner. ctx points at the caller's context, which
// each factory copies when it makes a window, so that context must outlive the registry. Every
// window is given an empty service set.
void RegisterPortfolioKinds(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context)
{
    const termdata::TTerminalContext* ctx = &context;
    auto kind = [&](const QString& name, std::function<termshell::TShellFrame*(QWidget*)> make) {
        termcore::RegisterTerminalKind(registry, name,
                                   [make](QWidget* owner, termcore::TFrameInfo&, termcore::TShellMenuInfo*) { return make(owner); });
    };
    kind(termcore::kinds::Position, [ctx](QWidget* owner) { return new TFormPos(*ctx, {}, owner); });
    kind(termcore::kinds::Deals, [ctx](QWidget* owner) { return new TFormSd(*ctx, {}, owner); });
    kind(termcore::kinds::ArchivePosition, [ctx](QWidget* owner) { return new TFormAPos(*ctx, {}, owner); });
    kind(termcore::kinds::ArchiveDeals, [ctx](QWidget* owner) { return new TFormASd(*ctx, {}, owner); });
    kind(termcore::kinds::Postings, [ctx](QWidget* owner) { return new TFormProv(*ctx, {}, owner); });
}

}  // namespace termportfolio
