/*
 * Lists every reference security in a grid window, draws its markup columns as HTML with clickable
 * links, and opens coupon lists. TFormBum fills its grid once, when it is constructed, from the
 * reference data. It then registers with TBumInfoSupport so navigation can select a row, and it
 * keeps the menu command that opens it disabled for as long as it lives. Links are found by an
 * event filter on the grid viewport, which lays out the cell's HTML again to find the anchor under
 * the mouse. TFormCouponeInfo sends one coupon list query and fills its grid from the answer.
 * RegisterBumKind ties the window kind to a factory that supplies the coupon opener.
 */
#include "termmarket/FormBum.h"

#include <QAbstractTextDocumentLayout>
#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "session/MetadataParser.h"
#include "termcore/Convert.h"
#include "termcore/Navigator.h"
#include "termcore/Query.h"
#include "termcore/TerminalCommands.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termgrid/ColumnGrid.h"
#include "termmarket/SecurityTable.h"
#include "termshell/Hosts.h"
#include "termshell/ShellHelpers.h"

namespace termmarket {

namespace {

// This path must equal the one in BumInfoSupport.cpp, which opens this window through the same
// menu command.
QString securitiesPath() { return termcore::MenuPath({QStringLiteral("Справочники"), QStringLiteral("Инструменты")}); }

// Rich text of a cell: no resource is ever loaded (no images, no files, nothing remote).
class TCellDocument : public QTextDocument {
public:
    // The text width wraps the layout to the cell, and anchorAt hit testing depends on that
    // layout. paint and eventFilter therefore build the document from the same cell width.
    TCellDocument(const QString& html, const QFont& font, qreal width)
    {
        setDefaultFont(font);
        setDocumentMargin(2);
        setHtml(html);
        setTextWidth(width);
    }

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Draws the markup columns as rich text, aligns the number columns to the right.
class TBumCellLook : public QStyledItemDelegate {
public:
    // The grid is the delegate's parent and deletes it.
    TBumCellLook(termgrid::TAdvColumnGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // IdAt turns the model column into its design id, and the markup and alignment tests are
        // keyed on that id.
        const int id = grid_->IdAt(index.column());
        if (!BumColumnIsMarkup(id)) {
            QStyledItemDelegate::paint(p, option, index);
            return;
        }
        QStyleOptionViewItem o = option;
        // The style draws the background, selection and focus with the text removed, and the HTML
        // is then painted on top of them.
        initStyleOption(&o, index);
        const QString html = o.text;
        o.text.clear();
        o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
        TCellDocument doc(html, o.font, o.rect.width());
        p->save();
        // The document lays out from 0,0, so the painter is moved to the cell and clipped to it,
        // which keeps long HTML inside the cell.
        p->translate(o.rect.topLeft());
        p->setClipRect(QRect(QPoint(0, 0), o.rect.size()));
        QAbstractTextDocumentLayout::PaintContext ctx;
        ctx.palette = o.palette;
        // Selected rows use the highlighted text colour, so the text contrasts with the selection
        // background.
        if (o.state & QStyle::State_Selected)
            ctx.palette.setColor(QPalette::Text, o.palette.color(QPalette::HighlightedText));
        doc.documentLayout()->draw(p, ctx);
        p->restore();
    }

protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(o, index);
        const int id = grid_->IdAt(index.column());
        // The alignment is set here, not in paint, so that it also reaches the plain columns the
        // base class paints.
        o->displayAlignment = (BumColumnRightAligned(id) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
    }

private:
    termgrid::TAdvColumnGrid* grid_;
};

}  // namespace

// ---------------------------------------------------------------- the securities window

TFormBum::TFormBum(termdata::TTerminalContext context, TBumInfoSupport* support, TFormBumServices services,
                   QWidget* parent)
    : TShellFrame(parent), ctx_(std::move(context)), support_(support), services_(std::move(services))
{
    setObjectName(QStringLiteral("FormBum"));
    // The command stays disabled while this window exists, so the menu cannot open a second one.
    // The destructor enables it again.
    if (ctx_.Registry)
        ctx_.Registry->SetMenuEnabled(securitiesPath(), false);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    grid_ = new termgrid::TAdvColumnGrid(this);
    grid_->setObjectName(QStringLiteral("GridBum"));
    grid_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    const QStringList& captions = BumColumnCaptions();
    // Design ids equal the loop index, so id k gets caption k and matches the bc constants. The
    // name column is 220 pixels wide and the others 90.
    for (int id = 0; id < kBumColumns; ++id) {
        grid_->AddDesignColumn(QString(), captions[id], id == bcName ? 220 : 90, BumColumnSortStyle(id));
        // The model column index equals the id here because the columns were just added in order.
        grid_->Model().Column(id).Markup = BumColumnIsMarkup(id);
    }
    grid_->setItemDelegate(new TBumCellLook(grid_));
    // The viewport filter passes mouse moves and releases to eventFilter. Mouse tracking delivers
    // moves with no button held, which the hand cursor needs on hover.
    grid_->viewport()->installEventFilter(this);
    grid_->viewport()->setMouseTracking(true);
    l->addWidget(grid_);
    resize(900, 420);

    popup_ = new QMenu(this);
    actBook_ = popup_->addAction(QStringLiteral("Показать стакан"), this, &TFormBum::ShowOrderBook);
    popup_->addSeparator();
    QAction* help = popup_->addAction(QStringLiteral("Справка"), this, [this] {
        if (ctx_.Navigator)
            ctx_.Navigator->ShowHelp(kHelpTopic);
    });
    help->setShortcut(QKeySequence(Qt::Key_F1));
    help->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(help);
    popup_->addSeparator();
    grid_->AppendStandardMenu(popup_);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Earlier handlers of the grid's context menu signal are removed, so that only the popup below
    // opens.
    disconnect(grid_, &QWidget::customContextMenuRequested, nullptr, nullptr);
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The order book item is enabled afresh for each popup, from what the navigator can open
        // at that moment.
        actBook_->setEnabled(ctx_.Navigator && ctx_.Navigator->CanOpen(termcore::TWindowTarget::OrderBook));
        popup_->exec(grid_->viewport()->mapToGlobal(pos));
    });

    // The rows are filled before the window registers with support_, so a SelectSecurity that
    // follows opening finds them.
    fill();
    grid_->Loaded();
    if (support_)
        support_->SetWindow(this);
}

TFormBum::~TFormBum()
{
    // The registration is cleared only if it still points to this window, so a newer registered
    // window is not forgotten.
    if (support_ && support_->Window() == this)
        support_->SetWindow(nullptr);
    if (ctx_.Registry)
        ctx_.Registry->SetMenuEnabled(securitiesPath(), true);
}

void TFormBum::fill()
{
    const termdata::TMainDataModule* refs = ctx_.Refs();
    QByteArray data;
    std::vector<termgrid::TColumnGridModel::Span> spans;
    if (refs) {
        // Trading systems and boards are indexed once, and each security then looks up its own in
        // a map.
        std::map<std::int32_t, const termcore::TObjTS*> systems;
        for (const auto& ts : refs->TSList)
            systems[ts->Id] = ts.get();
        std::map<QString, QString> boards;
        for (const auto& b : refs->BoardList)
            boards.emplace(b->Code, b->Name);  // the first board of a code
        for (const auto& b : refs->SecurityList) {
            const auto ts = systems.find(b->TSId);
            const auto board = boards.find(b->BoardCode);
            // A security with no known trading system passes null, and one with no known board
            // passes an empty name. SecurityCells decides how these show.
            const QStringList cells = SecurityCells(*b, ts == systems.end() ? nullptr : ts->second,
                                                    board == boards.end() ? QString() : board->second);
            // Each row is stored as its cells in UTF-8, each followed by a zero byte. The span
            // holds the row's offset and byte length: cells 12 and ab starting at offset 0 add six
            // bytes and the span {0, 6}.
            const qsizetype at = data.size();
            for (const QString& c : cells) {
                data.append(c.toUtf8());
                data.append('\0');
            }
            spans.push_back({at, data.size() - at});
        }
    }
    if (spans.empty())
        spans.push_back({0, 0});  // an empty list keeps one empty row
    grid_->Model().SetRows(std::move(data), std::move(spans));
    // The header's sort indicator is set to match the model, so the initial order by name shows in
    // the header.
    grid_->Model().sort(bcName, Qt::AscendingOrder);
    grid_->horizontalHeader()->setSortIndicator(bcName, Qt::AscendingOrder);
}

void TFormBum::Opened(QWidget* host)
{
    host_ = host;
    // Only a TMDIChild host gets the caption set on its window widget. Other hosts keep their
    // title.
    if (auto* h = qobject_cast<termshell::TMDIChild*>(host))
        h->WindowWidget()->setWindowTitle(kCaption);
}

void TFormBum::SaveSettings(termcore::TRecordWriter& writer) { grid_->SaveColumnsTo(writer); }

void TFormBum::LoadSettings(termcore::TRecordReader& reader) { grid_->LoadColumnsFrom(reader); }

int TFormBum::CurrentRow() const
{
    const QModelIndex i = grid_->currentIndex();
    return i.isValid() ? i.row() : -1;
}

bool TFormBum::SelectSecurity(std::int32_t securityId)
{
    // The number column is compared as exact text with the decimal form of the id, so id 42
    // matches only a cell reading 42. The first matching row becomes current and is scrolled into
    // view.
    const int column = grid_->ColumnById(bcNumber);
    const QString key = QString::number(securityId);
    auto& m = grid_->Model();
    for (int r = 0; r < m.rowCount(); ++r)
        if (m.Cell(column, r) == key) {
            const QModelIndex index = m.index(r, column);
            grid_->setCurrentIndex(index);
            grid_->scrollTo(index);
            return true;
        }
    return false;
}

void TFormBum::BringToFront()
{
    QWidget* w = window();
    // Walks up the parents to the nearest MDI subwindow, activates it in its area, restores it
    // from minimised or maximised, and raises it.
    for (QWidget* p = parentWidget(); p; p = p->parentWidget())
        if (auto* sub = qobject_cast<QMdiSubWindow*>(p)) {
            if (QMdiArea* area = sub->mdiArea())
                area->setActiveSubWindow(sub);
            sub->showNormal();
            sub->raise();
            break;
        }
    // The top-level window is raised and activated as well, and focus then goes to the grid.
    w->raise();
    w->activateWindow();
    grid_->setFocus();
}

void TFormBum::ShowOrderBook()
{
    const int row = CurrentRow();
    if (row < 0 || !ctx_.Navigator)
        return;
    // The number cell is trimmed and parsed. An empty or non-numeric cell gives 0, and then no
    // order book opens.
    const std::int32_t id = termcore::IntDef(grid_->Model().Cell(grid_->ColumnById(bcNumber), row).trimmed(), 0);
    if (id > 0)
        ctx_.Navigator->OpenOrderBook(id);
}

void TFormBum::LinkClicked(int row, const QString& href)
{
    // ClassifyLink sorts the href into the three cases below. Anything left as Ignore is only
    // logged.
    switch (ClassifyLink(href)) {
    case TLinkAction::Coupons: {
        const std::int32_t id = termcore::IntDef(grid_->Model().Cell(grid_->ColumnById(bcNumber), row).trimmed(), 0);
        const termdata::TMainDataModule* refs = ctx_.Refs();
        // The security is found in the reference index by the row's number. The coupon window
        // opens only when the security is found and an opener was supplied.
        const termcore::TObjBum* b = refs && id > 0 ? const_cast<termdata::TMainDataModule*>(refs)->SecurityIndex.Find(id) : nullptr;
        if (b && services_.OpenCoupons)
            services_.OpenCoupons(b->Id, b->Name);
        break;
    }
    case TLinkAction::OpenAddress:
        // A supplied OpenAddress takes precedence over the shell's default way of opening a URL.
        if (services_.OpenAddress)
            services_.OpenAddress(href);
        else
            termshell::OpenUrl(href);
        break;
    case TLinkAction::Ignore:
        // An empty href is dropped without a trace. Any other ignored link is logged at level 0.
        if (!href.isEmpty())
            ctx_.WriteLog(QStringLiteral("Ссылка не открыта: разрешены только адреса http и https: ") + href, 0);
        break;
    }
}

bool TFormBum::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == grid_->viewport()
        && (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseMove)) {
        // The cast relies on the event type test above, which admits only mouse events.
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint pos = me->position().toPoint();
        const QModelIndex index = grid_->indexAt(pos);
        QString href;
        if (index.isValid() && BumColumnIsMarkup(grid_->IdAt(index.column()))) {
            const QRect rect = grid_->visualRect(index);
            // The document is laid out as in paint, at the cell width, and the mouse position is
            // made relative to the cell's top-left corner before anchorAt.
            TCellDocument doc(grid_->Model().Cell(index.column(), index.row()), grid_->font(), rect.width());
            href = doc.documentLayout()->anchorAt(pos - rect.topLeft());
        }
        grid_->viewport()->setCursor(href.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // Only a left-button release over an anchor follows the link. Moves only change the
        // cursor.
        if (event->type() == QEvent::MouseButtonRelease && me->button() == Qt::LeftButton && !href.isEmpty())
            LinkClicked(index.row(), href);
    }
    // The event always goes on to the base filter, so the grid still handles selection for the
    // same click.
    return TShellFrame::eventFilter(watched, event);
}

// ---------------------------------------------------------------- coupons

struct TFormCouponeInfo::TSession {
    session::TBrokerSession ses;
};

TFormCouponeInfo::TFormCouponeInfo(termdata::TTerminalContext context, std::int32_t securityId, const QString& name,
                                   bool connectSession, QWidget* parent)
    : QWidget(parent), ctx_(std::move(context)), session_(std::make_unique<TSession>())
{
    setObjectName(QStringLiteral("FormCouponeInfo"));
    // The window deletes itself on close, so the pointer OpenCoupons returns must not be kept past
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Купоны по ") + name);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    grid_ = new termgrid::TAdvColumnGrid(this);
    grid_->setObjectName(QStringLiteral("gridCoupone"));
    namespace field = protocol::metadata::field;
    // Design ids 0, 1 and 2 are the date, the sum and the period, in that order. CouponAnswer
    // writes the date through id 0 and formats model column 1.
    grid_->AddDesignColumn(QString::fromLatin1(field::kCouponDate), QStringLiteral("Дата купона"), 90);
    grid_->AddDesignColumn(QString::fromLatin1(field::kCouponSum), QStringLiteral("Сумма купона"), 90,
                           termgrid::ssFinancial);
    grid_->AddDesignColumn(QString::fromLatin1(field::kCouponPeriod), QStringLiteral("Период в днях"), 90,
                           termgrid::ssNumeric);
    // Two decimals for the sum only: a date read as a number would show as a day count.
    grid_->Model().Column(1).FloatFormat = QStringLiteral(",0.00");
    // One empty row shows until the answer arrives.
    grid_->Model().SetRowCount(1);
    grid_->Loaded();
    l->addWidget(grid_);
    resize(300, 240);

    session::TBrokerSession& s = session_->ses;
    // Each answer gets a new parser, which loads that answer's metadata before the rows are
    // described with it.
    s.OnData = [this](session::TBrokerSession* ses) {
        session::TMetadataParser parser(ses);  // made for this answer alone
        parser.LoadMetadata();
        CouponAnswer(ses->Answer().Described(parser));
    };
    grid_->OnLog = [this](int level, const QString& text) { ctx_.WriteLog(text, level); };
    // When connectSession is false, no query is sent and the grid keeps its empty row.
    if (connectSession) {
        try {
            s.Query(QString::fromLatin1(protocol::query::kList), CouponParams(securityId));
        } catch (const session::TSessionError& e) {
            ctx_.WriteLog(QStringLiteral("sesCouponeInfo: ") + e.text(), 1);
        }
    }
}

TFormCouponeInfo::~TFormCouponeInfo() = default;

QString TFormCouponeInfo::CouponParams(std::int32_t securityId)
{
    // The coupon list takes the security number as its first positional parameter.
    return termcore::TQuery::List(protocol::list::kCoupons).Add(protocol::param::Nth(0), QString::number(securityId)).Params();
}

void TFormCouponeInfo::CouponAnswer(const session::TAnswerRows& rows)
{
    const QString dateField = QString::fromLatin1(protocol::metadata::field::kCouponDate);
    const int dateColumn = grid_->ColumnById(0);
    // After the formatted fill, the callback overwrites the date cell of each filled row with
    // dd.MM.yyyy, or with an empty string when the answer's date is not valid.
    grid_->ColumnGridFillFormatted(rows, false, [&](int answerRow, int gridRow) {
        const QDateTime d = rows.DateTime(dateField, answerRow, QDateTime());
        grid_->Model().SetCell(dateColumn, gridRow, d.isValid() ? d.date().toString(QStringLiteral("dd.MM.yyyy")) : QString());
    });
    // An answer without rows still leaves one empty row.
    if (grid_->Model().rowCount() == 0)
        grid_->Model().SetRowCount(1);
    // Column 0 keeps the width the fill gave it, and the other columns go back to 90.
    for (int c = 1; c < grid_->Model().columnCount(); ++c)
        grid_->Model().Column(c).Width = 90;
}

TFormCouponeInfo* OpenCoupons(const termdata::TTerminalContext& context, std::int32_t securityId, const QString& name,
                              QMdiArea* area)
{
    auto* w = new TFormCouponeInfo(context, securityId, name, true, nullptr);
    // Inside an MDI area, the subwindow deletes itself on close and is at least 300 by 240.
    // Without an area, the form shows as its own top-level window.
    if (area) {
        QMdiSubWindow* sub = area->addSubWindow(w);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->resize(sub->sizeHint().expandedTo(QSize(300, 240)));
        sub->show();
    } else {
        w->show();
    }
    return w;
}

// ---------------------------------------------------------------- registration

void RegisterBumKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context, TBumInfoSupport& support,
                     std::function<QMdiArea*()> area)
{
    // The factory keeps context by pointer and support by reference, so both must outlive every
    // securities window it makes. area is called anew for each coupon window and may return null,
    // which opens the coupons as a top-level window.
    termcore::RegisterTerminalKind(
        registry, termcore::kinds::Securities,
        [ctx = &context, &support, area](QWidget* owner, termcore::TFrameInfo&, termcore::TShellMenuInfo*) -> termshell::TShellFrame* {
            TFormBumServices s;
            s.OpenCoupons = [ctx, area](std::int32_t id, const QString& name) {
                OpenCoupons(*ctx, id, name, area ? area() : nullptr);
            };
            return new TFormBum(*ctx, &support, s, owner);
        });
}

}  // namespace termmarket
