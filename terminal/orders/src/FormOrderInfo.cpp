/*
 * Shows the details of one order or conditional order as a two-column grid of names and values,
 * either inside an MDI sub-window or as a top-level window. The constructor either hands the query
 * parameters to a supplied send callback or queries through its own broker session. An answer on
 * that session reaches InfoAnswer, which copies the first two columns of each row into names_ and
 * values_. Relayout then rewraps and sizes every grid row from those lists. It runs on each resize
 * and, after a short delay, after Ctrl+wheel zooming, so the stored raw text stays the source and
 * the cells are always derived from it.
 */
#include "termorders/FormOrderInfo.h"

#include <QHeaderView>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "protocol/Catalogue.h"
#include "termcore/Convert.h"
#include "termdata/MainDataModule.h"
#include "termgrid/ColumnGrid.h"
#include "termorders/OrderArchive.h"

namespace termorders {

// The form's own broker session, owned through session_ and living as long as the form.
struct TFormOrderInfo::TSession {
    session::TBrokerSession ses;
};

TFormOrderInfo::TFormOrderInfo(termdata::TTerminalContext context, const QString& params,
                               std::function<void(const QString&)> send, QWidget* parent)
    : QWidget(parent), ctx_(std::move(context)), session_(std::make_unique<TSession>())
{
    setObjectName(QStringLiteral("FormOrderInfo"));
    // The widget deletes itself when closed, so a pointer returned by the Open functions must not
    // be used after the window closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(kCaption);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    grid_ = new termgrid::TAdvColumnGrid(this);
    grid_->setObjectName(QStringLiteral("GridOrdInfo"));
    // Two untitled columns, names on the left and values on the right; Relayout resets their
    // widths from the viewport width.
    grid_->AddDesignColumn(QString(), QString(), 150);
    grid_->AddDesignColumn(QString(), QString(), 150);
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setWordWrap(true);
    grid_->setSortingEnabled(false);
    grid_->Loaded();
    // Wheel events on the viewport reach eventFilter first, which is where Ctrl+wheel zooming is
    // caught.
    grid_->viewport()->installEventFilter(this);
    l->addWidget(grid_);
    resize(420, 320);

    // The timer is restarted on each zoom step, so a burst of wheel steps ends in a single
    // Relayout once kZoomDelayMs passes without another step.
    zoom_ = new QTimer(this);
    zoom_->setSingleShot(true);
    zoom_->setInterval(kZoomDelayMs);
    connect(zoom_, &QTimer::timeout, this, &TFormOrderInfo::Relayout);

    // Every answer on the form's own session replaces the whole content through InfoAnswer.
    session_->ses.OnData = [this](session::TBrokerSession* s) { InfoAnswer(s->Answer()); };
    // With empty parameters nothing is requested and the grid stays empty.
    if (params.isEmpty())
        return;
    // A supplied send callback takes the parameters instead of the own session, so this request
    // never triggers the session's OnData.
    if (send) {
        send(params);
        return;
    }
    // A session failure is only logged at level 1; the form still opens, empty.
    try {
        session_->ses.Query(QString::fromLatin1(protocol::query::kList), params);
    } catch (const session::TSessionError& e) {
        ctx_.WriteLog(QStringLiteral("sesOrdInfo: ") + e.text(), 1);
    }
}

TFormOrderInfo::~TFormOrderInfo() = default;

void TFormOrderInfo::InfoAnswer(const session::TAnswerRows& rows)
{
    // Previous content is dropped, so an answer with zero rows leaves an empty grid.
    names_.clear();
    values_.clear();
    for (int r = 0; r < rows.Rows(); ++r) {
        names_ << rows.Value(r, 0);
        values_ << rows.Value(r, 1);
    }
    Relayout();
}

void TFormOrderInfo::Relayout()
{
    auto& m = grid_->Model();
    const int n = int(names_.size());
    m.SetRowCount(n);
    // Column 0 gets half the viewport and column 1 the rest, each at least 40 pixels; for example,
    // a 401-pixel viewport gives 200 and 201.
    const int half = std::max(40, grid_->viewport()->width() / 2);
    grid_->setColumnWidth(0, half);
    grid_->setColumnWidth(1, std::max(40, grid_->viewport()->width() - half));
    const QFontMetrics fm(grid_->font());
    // The width of one 'O' is passed to WrapCell as the margin for every cell.
    const int margin = fm.horizontalAdvance(QLatin1Char('O'));
    auto measure = [&fm](const QString& s) { return fm.horizontalAdvance(s); };
    for (int r = 0; r < n; ++r) {
        m.SetCell(0, r, WrapCell(names_[r], grid_->columnWidth(0), margin, measure));
        m.SetCell(1, r, WrapCell(values_[r], grid_->columnWidth(1), margin, measure));
        // The row height follows the taller of the two cells, at one more line than its newline
        // count. For example, a name with two breaks beside a one-line value gives 3 lines, times
        // lineSpacing, plus half a font height of padding.
        const int lines = std::max(m.Cell(0, r).count(QLatin1Char('\n')), m.Cell(1, r).count(QLatin1Char('\n'))) + 1;
        grid_->setRowHeight(r, lines * fm.lineSpacing() + fm.height() / 2);
    }
}

void TFormOrderInfo::resizeEvent(QResizeEvent* event)
{
    // Column widths follow the viewport, so the text is rewrapped at the new size.
    QWidget::resizeEvent(event);
    Relayout();
}

bool TFormOrderInfo::eventFilter(QObject* watched, QEvent* event)
{
    // Only Ctrl+wheel over the grid's viewport is taken; plain wheel scrolling goes on to the base
    // filter.
    if (watched == grid_->viewport() && event->type() == QEvent::Wheel
        && (static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier)) {
        QFont f = grid_->font();
        const int step = static_cast<QWheelEvent*>(event)->angleDelta().y() > 0 ? 1 : -1;
        // Each event moves the size by one point in the wheel's direction, whatever the delta
        // size, and the size stays within 6..28; for example, 28 stays 28 when scrolling up.
        f.setPointSize(std::clamp(f.pointSize() + step, 6, 28));
        grid_->setFont(f);
        zoom_->start();
        // Returning true stops the grid from also scrolling.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

// Puts the form in the MDI area, centred in the area's viewport and pinned to the top-left when
// the viewport is smaller, or shows it as a top-level window when there is no area.
TFormOrderInfo* show(TFormOrderInfo* w, QMdiArea* area)
{
    if (area) {
        QMdiSubWindow* sub = area->addSubWindow(w);
        // The sub-window deletes itself on close as well.
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->resize(440, 340);
        const QRect r = area->viewport()->rect();
        sub->move(std::max(0, (r.width() - sub->width()) / 2), std::max(0, (r.height() - sub->height()) / 2));
        sub->show();
    } else {
        w->show();
    }
    return w;
}

}  // namespace

TFormOrderInfo* OpenOrderInfo(const termdata::TTerminalContext& context, const QString& orderNo, const QDate& day,
                              QMdiArea* area)
{
    // Text that is not an order number opens nothing and returns nullptr.
    if (!IsOrderNumber(orderNo))
        return nullptr;
    QDate d = day;
    // An invalid day falls back to the trade date from the references when the context has them;
    // otherwise the invalid date is passed on.
    if (!d.isValid() && context.Refs())
        d = termcore::DateTimeToQt(context.Refs()->TradeDate).date();
    return show(new TFormOrderInfo(context, OrderInfoParams(orderNo.trimmed(), d)), area);
}

TFormOrderInfo* OpenConditionInfo(const termdata::TTerminalContext& context, const QString& orderId, QMdiArea* area)
{
    if (!IsOrderNumber(orderId))
        return nullptr;
    return show(new TFormOrderInfo(context, ConditionInfoParams(orderId.trimmed())), area);
}

}  // namespace termorders
