/*
 * Shows a table of securities with live quotes. Each added security gets a table row and a
 * subscription, made either through an injected Subscribe service or through its own broker
 * session that resubscribes on every login. Each answer is applied to the table, which reports the
 * changed column IDs as a bit mask. writeRow stores the row in the grid model, and ShowChanges
 * tells the views about changed spans at most once per paint interval. A delegate asks CellLook
 * for stripes, rise/fall colours and arrows, and commands open order, book, chart and info windows
 * through the navigator.
 */
#include "termmarket/FormStatistic.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QPolygon>
#include <QElapsedTimer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "protocol/Catalogue.h"
#include "termcore/Convert.h"
#include "termcore/Navigator.h"
#include "termcore/Query.h"
#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termcore/TessanSettings.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termfilter/FilterChoice.h"
#include "termgrid/ColumnGrid.h"

namespace termmarket {

namespace {

// The grid's per-cell look decided by the window.
class TQuoteCellLook : public QStyledItemDelegate {
public:
    // Holds raw pointers to the form and to its rise/fall pixmaps; the grid it is parented to owns
    // it.
    TQuoteCellLook(TFormStatistic* form, termgrid::TAdvColumnGrid* grid, const QPixmap* rise, const QPixmap* fall)
        : QStyledItemDelegate(grid), form_(form), grid_(grid), rise_(rise), fall_(fall)
    {
    }

protected:
    void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(o, index);
        // The view column is mapped to a column ID first, since the user may move columns.
        const TFormStatistic::TCellLook look = form_->CellLook(index.row(), grid_->IdAt(index.column()));
        if (look.Text.isValid())
            o->palette.setColor(QPalette::Text, look.Text), o->palette.setColor(QPalette::HighlightedText, look.Text);
        if (look.Background.isValid())
            o->backgroundBrush = look.Background;
        // A positive arrow shows the rise triangle and a negative one the fall triangle, left of
        // the text.
        if (look.Arrow != 0) {
            o->features |= QStyleOptionViewItem::HasDecoration;
            o->icon = QIcon(look.Arrow > 0 ? *rise_ : *fall_);
            o->decorationSize = rise_->size();
            o->decorationPosition = QStyleOptionViewItem::Left;
        }
    }

private:
    TFormStatistic* form_;
    termgrid::TAdvColumnGrid* grid_;
    const QPixmap* rise_;
    const QPixmap* fall_;
};

// A small triangle pointing up (rise) or down (fall).
QPixmap arrow(bool up)
{
    // Both triangles span rows 1 to 8 of the 9×9 box on a transparent background.
    QPixmap p(9, 9);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(Qt::NoPen);
    g.setBrush(up ? QColor(0, 160, 0) : QColor(210, 0, 0));
    const QPolygon tri = up ? QPolygon({QPoint(0, 8), QPoint(8, 8), QPoint(4, 1)})
                            : QPolygon({QPoint(0, 1), QPoint(8, 1), QPoint(4, 8)});
    g.drawPolygon(tri);
    return p;
}

// Treats every ID from qcBid to qcLast inclusive as a price column, so it relies on those IDs
// being contiguous.
bool priceColumn(int id) { return id >= qcBid && id <= qcLast; }

// Appends a text as UTF-8 without a buffer of its own (rows are written on every answer).
void appendUtf8(QByteArray& out, const QString& text)
{
    const qsizetype at = out.size();
    // Three bytes per UTF-16 unit is the most any non-surrogate unit needs, so the loop writes
    // without bounds checks; e.g. "Ab" grows the buffer by 6 bytes and shrinks back to 2, and a
    // Cyrillic letter takes 2 bytes.
    out.resize(at + text.size() * 3);
    char* p = out.data() + at;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            *p++ = char(u);
        } else if (u < 0x800) {
            *p++ = char(0xC0 | (u >> 6));
            *p++ = char(0x80 | (u & 0x3F));
        } else if (c.isSurrogate()) {
            // Any surrogate drops what was written for this text and appends QString::toUtf8
            // instead, which handles pairs.
            out.resize(at);  // rare: the whole text the long way
            out.append(text.toUtf8());
            return;
        } else {
            *p++ = char(0xE0 | (u >> 12));
            *p++ = char(0x80 | ((u >> 6) & 0x3F));
            *p++ = char(0x80 | (u & 0x3F));
        }
    }
    // Shrinks the buffer to the bytes actually written.
    out.resize(p - out.constData());
}

}  // namespace

// ---------------------------------------------------------------- construction

TFormStatistic::TFormStatistic(termdata::TTerminalContext context, TStatisticServices services, QWidget* parent)
    : termshell::TShellFrame(parent), ctx_(std::move(context)), services_(std::move(services)), rise_(arrow(true)),
      fall_(arrow(false))
{
    setObjectName(QStringLiteral("FormStatistic"));
    // Both lookups give an empty name or -1 decimals when there is no data module or the ID is
    // unknown.
    table_.SecurityName = [this](std::int32_t id) {
        const termdata::TMainDataModule* m = ctx_.Refs();
        const termcore::TObjBum* b = m ? const_cast<termdata::TMainDataModule*>(m)->SecurityIndex.Find(id) : nullptr;
        return b ? b->Name : QString();
    };
    table_.SecurityDecimals = [this](std::int32_t id) {
        const termdata::TMainDataModule* m = ctx_.Refs();
        const termcore::TObjBum* b = m ? const_cast<termdata::TMainDataModule*>(m)->SecurityIndex.Find(id) : nullptr;
        return b ? b->Decimals : -1;
    };
    // Without an injected clock, time is milliseconds since the form was built; only differences
    // against nextShow_ matter.
    if (!services_.Clock) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        services_.Clock = [started] { return started->elapsed(); };
    }
    showTimer_ = new QTimer(this);
    showTimer_->setSingleShot(true);
    connect(showTimer_, &QTimer::timeout, this, &TFormStatistic::ShowChanges);
    // The menu uses grid_ and writeAllRows writes into its model, so widgets are built first.
    buildWidgets();
    buildMenu();
    writeAllRows();
    resize(900, 300);
}

TFormStatistic::~TFormStatistic()
{
    // Callbacks are cut so that no session calls into the form while its members are destroyed.
    for (auto& [id, s] : sessions_) {
        s->OnData = nullptr;
        s->OnLogin = nullptr;
    }
}

void TFormStatistic::buildWidgets()
{
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 2);
    // Each tool button shows its text as the tooltip too and runs the given slot on click.
    auto button = [&](const QString& name, const QString& text, auto slot) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(text);
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, slot);
        bar->addWidget(b);
        return b;
    };
    btnAdd_ = button(QStringLiteral("BtnAdd"), QStringLiteral("Добавить инструменты"), [this] { AddFromPicker(); });
    button(QStringLiteral("BtnDel"), QStringLiteral("Удалить инструмент"), [this] { RemoveRow(CurrentRow()); });
    button(QStringLiteral("BtnDelAll"), QStringLiteral("Удалить ВСЕ"), [this] { RemoveAll(); });
    button(QStringLiteral("BtnHelp"), QStringLiteral("Help"), [this] {
        if (ctx_.Navigator)
            ctx_.Navigator->ShowHelp(kHelpTopic);
    });
    bar->addStretch(1);

    grid_ = new termgrid::TAdvColumnGrid(this);
    grid_->setObjectName(QStringLiteral("GridStat"));
    grid_->OnLog = [this](int level, const QString& text) { log(text, level); };
    const QStringList& headers = QuoteHeaders();
    // One design column per quote ID, named Q<id>. IDs up to qcName are text columns and the rest
    // financial, and the name column is twice as wide.
    for (int id = 0; id < kQuoteColumns; ++id)
        grid_->AddDesignColumn(QStringLiteral("Q%1").arg(id), headers.at(id), id == qcName ? 160 : 80,
                               id <= qcName ? termgrid::ssText : termgrid::ssFinancial);
    grid_->Loaded();
    grid_->setItemDelegate(new TQuoteCellLook(this, grid_, &rise_, &fall_));
    // Header tooltips are answered in eventFilter.
    grid_->horizontalHeader()->viewport()->installEventFilter(this);
    // Ctrl+double-click opens a conditional order, and a plain double-click opens a new order.
    connect(grid_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
        CellDoubleClicked(i.row(), grid_->IdAt(i.column()),
                          QApplication::keyboardModifiers().testFlag(Qt::ControlModifier));
    });

    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addLayout(bar);
    l->addWidget(grid_, 1);
}

void TFormStatistic::buildMenu()
{
    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("PopupMenu1"));
    actOrder_ = popup_->addAction(QStringLiteral("Заявка"), this,
                                  [this] { NewOrderFromCell(CurrentRow(), CurrentColumnId()); });
    groupMenu_ = popup_->addMenu(QStringLiteral("Групповая заявка"));
    actGroupBuy_ = groupMenu_->addAction(QStringLiteral("На покупку"), this, [this] { GroupOrder(false); });
    actGroupSell_ = groupMenu_->addAction(QStringLiteral("На продажу"), this, [this] { GroupOrder(true); });
    actConditional_ = popup_->addAction(QStringLiteral("Условная заявка"), this,
                                        [this] { ConditionalOrderFromCell(CurrentRow(), CurrentColumnId()); });
    popup_->addSeparator();
    actBook_ = popup_->addAction(QStringLiteral("Котировки по инструменту"), this, [this] { OpenOrderBook(); });
    actInfo_ = popup_->addAction(QStringLiteral("Информация по бумаге..."), this, [this] { OpenSecurityInfo(); });
    actChart_ = popup_->addAction(QStringLiteral("График"), this, [this] { OpenChart(); });
    popup_->addSeparator();
    actAdd_ = popup_->addAction(QStringLiteral("Добавить инструменты"), this, [this] { AddFromPicker(); });
    popup_->addAction(QStringLiteral("Удалить инструмент"), this, [this] { RemoveRow(CurrentRow()); });
    popup_->addSeparator();
    grid_->AppendStandardMenu(popup_);
    // Command states are recomputed each time, just before the menu shows.
    connect(popup_, &QMenu::aboutToShow, this, &TFormStatistic::UpdateCommands);
    // Drops every existing handler of the grid's context-menu signal so that only this popup
    // appears.
    disconnect(grid_, &QWidget::customContextMenuRequested, nullptr, nullptr);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup_->exec(grid_->viewport()->mapToGlobal(pos)); });
}

QAction* TFormStatistic::Action(const QString& caption) const
{
    // Searches top-level actions and one level of submenus by caption, and returns null when
    // nothing matches.
    for (QAction* a : popup_->actions()) {
        if (a->text() == caption)
            return a;
        if (a->menu())
            for (QAction* b : a->menu()->actions())
                if (b->text() == caption)
                    return b;
    }
    return nullptr;
}

// ---------------------------------------------------------------- life cycle

void TFormStatistic::Init()
{
    UpdateCommands();
    // Commands are re-evaluated whenever the data module broadcasts readiness.
    if (ctx_.Data)
        connect(ctx_.Data, &termdata::TMainDataModule::DataReadyBroadcast, this, &TFormStatistic::UpdateCommands);
}

void TFormStatistic::Done()
{
    for (auto& [id, s] : sessions_) {
        s->OnData = nullptr;
        s->OnLogin = nullptr;
    }
    // Clearing the map destroys every session after its callbacks are cut.
    sessions_.clear();
}

bool TFormStatistic::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTip && watched == grid_->horizontalHeader()->viewport()) {
        auto* help = static_cast<QHelpEvent*>(event);
        // logicalIndexAt gives -1 outside any section, which gets no hint.
        const int position = grid_->horizontalHeader()->logicalIndexAt(help->pos());
        const QString hint = position >= 0 ? QuoteHeaderHint(grid_->IdAt(position)) : QString();
        if (hint.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), hint, grid_->horizontalHeader());
        // Returning true consumes the event, so the header shows no tooltip of its own.
        return true;
    }
    return termshell::TShellFrame::eventFilter(watched, event);
}

void TFormStatistic::UpdateCommands()
{
    const bool open = ctx_.TradingOpen();
    const bool row = currentSecurity() != 0;
    termcore::TNavigator* nav = ctx_.Navigator;
    auto can = [nav](termcore::TWindowTarget t) { return nav && nav->CanOpen(t); };
    actOrder_->setEnabled(open && can(termcore::TWindowTarget::NewOrder));
    const bool group = open && can(termcore::TWindowTarget::GroupOrder);
    actGroupBuy_->setEnabled(group);
    actGroupSell_->setEnabled(group);
    groupMenu_->setEnabled(group);
    // Conditional orders need neither open trading nor a selected row, while the order book needs
    // both.
    actConditional_->setEnabled(can(termcore::TWindowTarget::ConditionalOrder));
    actBook_->setEnabled(open && row && can(termcore::TWindowTarget::OrderBook));
    actInfo_->setEnabled(row && can(termcore::TWindowTarget::SecurityInfo));
    actChart_->setEnabled(row && can(termcore::TWindowTarget::Chart));
    const bool picker = ctx_.Picker != nullptr;
    actAdd_->setEnabled(picker);
    btnAdd_->setEnabled(picker);
}

// ---------------------------------------------------------------- rows

QString TFormStatistic::SubscriptionParams(std::int32_t securityId)
{
    // The quote list query carries the security ID as its first parameter.
    return termcore::TQuery::List(protocol::list::kQuote)
        .Add(QString::fromStdString(protocol::param::Nth(0)), securityId)
        .Params();
}

bool TFormStatistic::AddSecurity(std::int32_t id, const QString& name)
{
    const int before = table_.Rows();
    const TQuoteTable::TAdd r = table_.Add(id, name);
    // Full tells callers to stop adding; Skipped counts as success, so a batch goes on.
    if (r == TQuoteTable::TAdd::Full)
        return false;
    if (r == TQuoteTable::TAdd::Skipped)
        return true;
    // A grid row is appended only when the table grew; then the table's last row is written.
    if (table_.Rows() > before)
        grid_->Model().AppendRow(QByteArray());
    writeRow(table_.Rows() - 1);
    // Sessions are made only when no Subscribe service is injected, and a session already held for
    // the same ID is replaced.
    if (!services_.Subscribe) {
        auto s = std::make_unique<session::TBrokerSession>();
        s->setObjectName(QString::number(id));
        s->OnData = [this](session::TBrokerSession* ses) { rowAnswer(*ses); };
        // Every login renews the subscription, so a reconnection needs nothing from the user.
        s->OnLogin = [this, id](session::TBrokerSession*) { subscribe(id); };
        sessions_[id] = std::move(s);
    }
    subscribe(id);
    return true;
}

void TFormStatistic::subscribe(std::int32_t id)
{
    const QString params = SubscriptionParams(id);
    if (services_.Subscribe) {
        services_.Subscribe(id, params);
        return;
    }
    auto it = sessions_.find(id);
    // Without ConnectSessions, or without a session for this ID, nothing is sent.
    if (it == sessions_.end() || !services_.ConnectSessions)
        return;
    try {
        it->second->Query(QString::fromLatin1(protocol::query::kList), params);
    } catch (const session::TSessionError& e) {
        log(QStringLiteral("EXCEPTION SesSrezData msg=") + e.text(), 1);
    }
}

void TFormStatistic::Resubscribe()
{
    // Sends the subscription again for each security in the table.
    for (std::int32_t id : table_.Securities())
        subscribe(id);
}

session::TBrokerSession* TFormStatistic::RowSession(std::int32_t securityId) const
{
    auto it = sessions_.find(securityId);
    return it == sessions_.end() ? nullptr : it->second.get();
}

void TFormStatistic::RemoveRow(int row)
{
    if (row < 0 || row >= table_.Rows())
        return;
    const std::int32_t id = table_.Row(row).SecurityId;
    if (auto it = sessions_.find(id); it != sessions_.end()) {
        // Released now: GateAuto tells the server that the window is free.
        it->second->OnData = nullptr;
        it->second->OnLogin = nullptr;
        it->second->Disconnect();
        sessions_.erase(it);
    }
    ShowChanges();  // rows are about to move: the views hear of the old ones first
    const int before = table_.Rows();
    // If the table keeps its row count, the row is rewritten in place instead of being removed
    // from the grid.
    table_.Remove(row);
    if (table_.Rows() < before)
        grid_->Model().RemoveRows({row});
    else
        writeRow(row);
}

void TFormStatistic::RemoveAll()
{
    // Without a questions service, or on any answer but OK, nothing is removed.
    if (!ctx_.Questions
        || ctx_.Questions->Ask(QStringLiteral("Удалить все инструменты из таблицы?"), termcore::TMsgType::Confirmation,
                               termcore::mbOK | termcore::mbCancel, 0)
               != termcore::mrOk)
        return;
    // Removes from the last row so that the indices still to be visited stay valid.
    for (int r = table_.Rows() - 1; r >= 0; --r)
        RemoveRow(r);
}

void TFormStatistic::AddFromPicker()
{
    if (!ctx_.Picker)
        return;
    std::vector<termfilter::ISecurityPicker::TPick> chosen;
    if (!ctx_.Picker->Pick(&chosen))
        return;
    for (const auto& p : chosen)
        if (!AddSecurity(p.Id, p.Name))
            break;  // the table is full: the rest is dropped
}

void TFormStatistic::rowAnswer(session::TBrokerSession& s)
{
    try {
        // Only the first data row is read, and its fields go to QuoteAnswer in column order.
        if (s.DataRows() < 1)
            return;
        const int columns = s.DataColumns();
        QStringList fields;
        fields.reserve(columns);
        for (int c = 0; c < columns; ++c)
            fields << s.DataArrayValue(0, c);
        QuoteAnswer(fields);
    } catch (const session::TSessionError& e) {
        log(QStringLiteral("EXCEPTION SesSrezData msg=") + e.text(), 1);
    } catch (const std::exception& e) {
        log(QStringLiteral("EXCEPTION SesSrezData msg=") + QString::fromUtf8(e.what()), 1);
    }
}

void TFormStatistic::QuoteAnswer(const QStringList& fields)
{
    std::uint32_t changed = 0;
    // Apply returns the row index or a negative value, and sets one bit per changed column ID.
    const int row = table_.Apply(fields, &changed);
    if (row < 0 || changed == 0)
        return;
    writeRow(row, changed, false);
    const qint64 now = services_.Clock();
    // Throttles notifications: with nextShow_ at 1200 and an answer at 1150, the timer fires in 50
    // ms, and answers until then only widen the spans waiting in unshown_.
    if (now >= nextShow_)
        ShowChanges();
    else if (!showTimer_->isActive())
        showTimer_->start(int(std::min<qint64>(nextShow_ - now, kPaintIntervalMs)));
}

void TFormStatistic::ShowChanges()
{
    showTimer_->stop();
    nextShow_ = services_.Clock() + kPaintIntervalMs;
    // The pending spans are taken out before notifying, so a row written meanwhile lands in a
    // fresh map.
    auto rows = std::move(unshown_);
    unshown_.clear();
    for (const auto& [row, span] : rows)
        grid_->Model().RowChanged(row, span.first, span.second);
}

// The grid shows the table: each row's cells in the grid's column order (the user may move
// columns). Only a row whose cells or marks changed is written, and the views hear of the span
// of columns that changed; they repaint it with the next paint.
void TFormStatistic::writeRow(int row, std::uint32_t changed, bool tell)
{
    if (row < 0 || row >= table_.Rows() || row >= grid_->Model().rowCount())
        return;
    const TQuoteRow& r = table_.Row(row);
    rowBytes_.resize(0);  // keeps the capacity
    int first = -1, last = -1;
    const int columns = grid_->Model().columnCount();
    for (int position = 0; position < columns; ++position) {
        const int id = grid_->IdAt(position);
        // A position whose ID is outside the quote columns gets an empty cell; every cell ends
        // with a NUL.
        if (id >= 0 && id < kQuoteColumns) {
            appendUtf8(rowBytes_, r.Cells[std::size_t(id)]);
            // The mask has one bit per column ID, so IDs must stay below 32. E.g. positions 0..3
            // holding IDs 2, 0, 5, 1 with bits 0 and 5 set give first 1 and last 2.
            if (changed & (1u << id)) {
                first = first < 0 ? position : first;
                last = position;
            }
        }
        rowBytes_.append('\0');
    }
    // ~0u marks the whole row and covers every position, even those without a quote ID.
    if (changed == ~0u)
        first = 0, last = columns - 1;
    // When told at once, or when no shown column changed, the model gets the span now; with no
    // change it is the same 0, -1 span as in the deferred case below.
    if (tell || first < 0) {
        grid_->Model().ReplaceRow(row, rowBytes_, first < 0 ? 0 : first, first < 0 ? -1 : last);
        return;
    }
    grid_->Model().ReplaceRow(row, rowBytes_, 0, -1);  // the views hear with the next showing
    // A row already waiting widens its span: pending 3..5 with new 1..4 gives 1..5.
    auto [it, added] = unshown_.try_emplace(row, first, last);
    if (!added)
        it->second = {std::min(it->second.first, first), std::max(it->second.second, last)};
}

void TFormStatistic::writeAllRows()
{
    // Pending spans are flushed first, since the row count and the column order may have changed.
    ShowChanges();
    grid_->Model().SetRowCount(table_.Rows());
    for (int r = 0; r < table_.Rows(); ++r)
        writeRow(r);
}

// ---------------------------------------------------------------- look

TFormStatistic::TCellLook TFormStatistic::CellLook(int row, int columnId) const
{
    TCellLook look;
    if (row < 0 || row >= table_.Rows())
        return look;
    // Odd rows take the Button colour as a background stripe.
    if (row % 2 == 1)
        look.Background = palette().color(QPalette::Button);
    if (columnId < 0 || columnId >= kQuoteColumns || !QuoteMarkedColumn(columnId))
        return look;
    // A negative mark paints the text red and a positive one green; in arrow columns the mark's
    // sign also picks the arrow.
    const int mark = table_.Row(row).Marks[std::size_t(columnId)];
    if (mark < 0)
        look.Text = QColor(Qt::red);
    else if (mark > 0)
        look.Text = QColor(0, 128, 0);
    if (QuoteArrowColumn(columnId))
        look.Arrow = mark;
    return look;
}

// ---------------------------------------------------------------- commands

int TFormStatistic::CurrentRow() const { return grid_->currentIndex().isValid() ? grid_->currentIndex().row() : -1; }

int TFormStatistic::CurrentColumnId() const
{
    return grid_->currentIndex().isValid() ? grid_->IdAt(grid_->currentIndex().column()) : -1;
}

std::int32_t TFormStatistic::currentSecurity() const
{
    const int row = CurrentRow();
    // 0 stands for no security throughout the commands.
    return row >= 0 && row < table_.Rows() ? table_.Row(row).SecurityId : 0;
}

QString TFormStatistic::cellText(int row, int columnId) const
{
    if (row < 0 || row >= table_.Rows() || columnId < 0 || columnId >= kQuoteColumns)
        return {};
    return table_.Row(row).Cells[std::size_t(columnId)];
}

void TFormStatistic::NewOrderFromCell(int row, int columnId)
{
    termcore::TNavigator* nav = ctx_.Navigator;
    if (!nav || row < 0 || row >= table_.Rows())
        return;
    const std::int32_t security = table_.Row(row).SecurityId;
    if (!priceColumn(columnId)) {
        // Outside price columns, the order opens with the texts "0" and "1" and ofPrice focus.
        nav->OpenForSecurity(QStringLiteral("0"), QStringLiteral("1"), security, termcore::ofPrice);
        return;
    }
    // In price columns the cell text is passed on, and the focus comes from the saved cursor
    // setting (0 without settings) and from whether the bid column was clicked.
    const int cursor = ctx_.Settings ? ctx_.Settings->CursorPosInNewOrder() : 0;
    nav->OpenForSecurity(cellText(row, columnId), QStringLiteral("1"), security,
                         termcore::FocusFromQuote(cursor, columnId == qcBid));
}

void TFormStatistic::ConditionalOrderFromCell(int row, int columnId)
{
    termcore::TNavigator* nav = ctx_.Navigator;
    if (!nav)
        return;
    const std::int32_t security = row >= 0 && row < table_.Rows() ? table_.Row(row).SecurityId : 0;
    if (security == 0) {
        // With no security, the conditional order window opens with all zeros.
        nav->OpenConditionalOrder(0, 0, 0);
        return;
    }
    // Average columns count as priced here too, and text that does not parse becomes 0.
    const bool priced = priceColumn(columnId) || (columnId >= qcAverage && columnId <= qcYesterdayAverage);
    nav->OpenConditionalOrder(security, priced ? termcore::TolerantFloat(cellText(row, columnId), 0) : 0, 0);
}

void TFormStatistic::GroupOrder(bool sell)
{
    const std::int32_t security = currentSecurity();
    if (!ctx_.Navigator || security == 0)
        return;
    const int id = CurrentColumnId();
    // Price text is passed only from a price column; otherwise it is empty.
    ctx_.Navigator->OpenGroupOrder(security, priceColumn(id) ? cellText(CurrentRow(), id) : QString(), sell);
}

void TFormStatistic::OpenOrderBook()
{
    // Needs open trading, like the menu command.
    if (const std::int32_t s = currentSecurity(); s && ctx_.Navigator && ctx_.TradingOpen())
        ctx_.Navigator->OpenOrderBook(s);
}

void TFormStatistic::OpenChart()
{
    if (const std::int32_t s = currentSecurity(); s && ctx_.Navigator)
        ctx_.Navigator->OpenChart(s);
}

void TFormStatistic::OpenSecurityInfo()
{
    if (const std::int32_t s = currentSecurity(); s && ctx_.Navigator)
        ctx_.Navigator->OpenSecurityInfo(s);
}

void TFormStatistic::CellDoubleClicked(int row, int columnId, bool ctrl)
{
    // Rows that are not in use ignore double-clicks.
    if (row < 0 || row >= table_.Rows() || !table_.Row(row).Used())
        return;
    if (ctrl)
        ConditionalOrderFromCell(row, columnId);
    else
        NewOrderFromCell(row, columnId);
}

// ---------------------------------------------------------------- saved state

void TFormStatistic::SaveSettings(termcore::TRecordWriter& w)
{
    // The order is columns, tag, list, and LoadSettings reads them back in the same order.
    grid_->SaveColumnsTo(w);
    w.WriteString(kStateTag);
    w.WriteString(table_.SavedList());
}

void TFormStatistic::LoadSettings(termcore::TRecordReader& r)
{
    try {
        grid_->LoadColumnsFrom(r);
        // Loaded columns may be reordered, so all rows are rewritten in the new order.
        writeAllRows();
        if (r.ReadString() != kStateTag) {
            log(QStringLiteral("Ошибка чтения рабочего стола! Окно Таблица котировок. Неизвестный формат."), 1);
            return;
        }
        // Adding stops at the first security that does not fit.
        for (std::int32_t id : TQuoteTable::ParseSavedList(r.ReadString()))
            if (!AddSecurity(id))
                break;
    } catch (const std::exception& e) {
        log(QStringLiteral("Ошибка чтения рабочего стола! Окно Таблица котировок. Ошибка:") + QString::fromUtf8(e.what()),
            1);
    }
}

// ---------------------------------------------------------------- registration

void RegisterStatisticKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                           TStatisticServices services)
{
    // The factory keeps pointers to context and registry, so both must outlive the registration.
    // Each new window copies the context as it is then, and uses this registry when the context
    // has none.
    termcore::RegisterTerminalKind(registry, termcore::kinds::Statistic,
                               [services, ctx = &context, &registry](QWidget* owner, termcore::TFrameInfo&,
                                                                     termcore::TShellMenuInfo*) -> termshell::TShellFrame* {
                                   termdata::TTerminalContext c = *ctx;
                                   if (!c.Registry)
                                       c.Registry = &registry;
                                   return new TFormStatistic(c, services, owner);
                               });
}

}  // namespace termmarket
