/*
 * Shows up to kSeries securities as a chart, loading candles through three broker sessions. Prices
 * go on an upper chart and an optional indicator on a lower one, and a live request repeats while
 * the range ends today. load_ drives the requests through callbacks set in wireLoad. read parses
 * each session answer and hands it back to load_. When load_ reports Built or a finished live
 * round, drawChart rebuilds both charts from the slot list. Each drawing records what it made in
 * TDrawnState for the overlay painters and the hint. Settings confirmed during a load wait in
 * pending_ until loadEnded, and drawing_ silences the tab and axis handlers during changes made by
 * code.
 */
#include "termmarket/FormGraphicSimple.h"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QLocale>
#include <QMouseEvent>
#include <QScreen>
#include <QSplitter>
#include <QTabBar>
#include <QToolButton>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "protocol/Catalogue.h"
#include "termchart/Indicators.h"
#include "termcore/Format.h"
#include "termcore/Questions.h"
#include "termcore/ShellRegistry.h"
#include "termcore/TerminalCommands.h"
#include "termcore/WindowRecord.h"
#include "termdata/MainDataModule.h"
#include "termmarket/StakanModel.h"

namespace termmarket {

using namespace termchart;

namespace {

// Fixed colours for upper indicator lines, the Bollinger middle line, MACD, volume bars, lower
// guide lines and day separators.
const QColor kIndicatorColor(128, 128, 0);
const QColor kSecondLineColor(255, 0, 255);
const QColor kMacdColor(0, 0, 255);
const QColor kVolumeColor(0, 0, 255);
const QColor kGuideColor(Qt::gray);
const QColor kSeparatorColor(192, 192, 192);
// The first tab shows all chosen series together, and every later tab shows one series.
const QString kAllTab = QStringLiteral("<ВСЕ>");

struct TFreeLine {
    QPointF From, To;  // chart values
};

// Indicators mark values they cannot compute as NaN, and such points are left out of lines and
// scales.
bool isNone(double v) { return std::isnan(v); }

}  // namespace

// A chart view that draws what the chart kit has no series for (day separators, free lines,
// guide lines, last prices), reports the mouse, draws free lines and notices zooming.
class TChartView : public QChartView {
public:
    explicit TChartView(QWidget* parent) : QChartView(parent)
    {
        setRenderHint(QPainter::Antialiasing, false);
        setMouseTracking(true);
    }

    // Overlay is called from drawForeground in scene coordinates, after the chart itself has been
    // drawn.
    std::function<void(QPainter&)> Overlay;
    std::function<void(const QPoint&)> MouseMoved;
    std::function<void()> MouseLeft;
    std::function<void(const QPointF& from, const QPointF& to)> LineDrawn;  // view positions
    std::function<void()> ZoomUndone;
    // While DrawLine is set, a left press starts a free line and no rubber band zoom.
    bool DrawLine = false;
    QPoint DragFrom, DragTo;
    bool Dragging = false;

protected:
    void drawForeground(QPainter* p, const QRectF& rect) override
    {
        QChartView::drawForeground(p, rect);
        if (Overlay) {
            p->save();
            Overlay(*p);
            if (Dragging) {
                p->setPen(QPen(Qt::black, 1));
                // The dragged line is stored in view positions and drawn after mapping to the
                // scene.
                p->drawLine(mapToScene(DragFrom), mapToScene(DragTo));
            }
            p->restore();
        }
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (DrawLine && e->button() == Qt::LeftButton) {
            Dragging = true;
            DragFrom = DragTo = e->pos();
            // The press is not passed on, so no rubber band starts while a line is being drawn.
            return;
        }
        QChartView::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (Dragging) {
            DragTo = e->pos();
            viewport()->update();
            return;
        }
        // Hover reports go out only when no line is being dragged.
        if (MouseMoved)
            MouseMoved(e->pos());
        QChartView::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (Dragging) {
            Dragging = false;
            if (LineDrawn)
                LineDrawn(mapToScene(DragFrom), mapToScene(e->pos()));
            viewport()->update();
            return;
        }
        QChartView::mouseReleaseEvent(e);
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        // Called before the base class sees the double click. The owner resets zoom in it.
        if (ZoomUndone)
            ZoomUndone();
        QChartView::mouseDoubleClickEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        if (MouseLeft)
            MouseLeft();
        QChartView::leaveEvent(e);
    }
};

// What one drawing made, for the overlays and the hint.
struct TFormGraphicSimple::TDrawnState {
    QAbstractSeries* Anchor = nullptr;  // a series whose axes map the time axis
    // For each series, the series drawn for it, or null when it is not shown or has no candles.
    // The hint and the last price labels read these.
    std::array<QAbstractSeries*, kSeries> Series{};
    // Candles and bars are painted over the chart, mapped through an invisible line series.
    struct TCandles {
        QAbstractSeries* Anchor = nullptr;
        // Only slots with a candle, where X is the slot index on the time axis.
        std::vector<TSeriesPoint> Points;
        bool Bars = false;
        QColor Line, Up, Down;
    };
    std::vector<TCandles> Candles;
    QAbstractSeries* LowerAnchor = nullptr;
    std::vector<std::pair<int, double>> Volumes;  // volume bars of the lower panel
    std::vector<double> Guides;  // lower panel guide lines
    // Free lines are kept in chart values, so they follow zoom. drawChart keeps them across
    // redraws, and Load clears them.
    std::vector<TFreeLine> Lines;
};

// ---------------------------------------------------------------- the window

TFormGraphicSimple::TFormGraphicSimple(std::int32_t firstSecurity, termdata::TTerminalContext context,
                                       TGraphicServices services, QWidget* parent)
    : termshell::TShellFrame(parent), ctx_(std::move(context)), services_(std::move(services)),
      drawn_(std::make_unique<TDrawnState>())
{
    // The first series starts with the security the window was opened for, where 0 means none.
    scheme_.Security[0] = firstSecurity;
    dialog_ = std::make_unique<TFormGraphicDlg>(ctx_.Refs(), services_.Dialog, this);
    buildWidgets();
    wireLoad();
    // Single shot, restarted only after a live round completes, so rounds never overlap.
    live_.setSingleShot(true);
    live_.setInterval(kLiveIntervalMs);
    connect(&live_, &QTimer::timeout, this, [this] { LiveTick(); });
    resize(820, 560);

    // Each session feeds one step of the load: work days, candles of the range, and live candles.
    // Each step has its own metadata parser.
    sesWorkDays.OnData = [this](session::TBrokerSession* s) { load_.WorkDaysAnswer(read(*s, mdWorkDays_, true)); };
    sesData01.OnData = [this](session::TBrokerSession* s) { load_.CandlesAnswer(read(*s, mdData_, false)); };
    sesDataToday.OnData = [this](session::TBrokerSession* s) { load_.LiveAnswer(read(*s, mdToday_, false)); };
    // A login starts a load at once when a security is chosen and no load is running. The load
    // button is disabled while a load runs.
    sesData01.OnLogin = [this](session::TBrokerSession*) {
        loggedIn_ = true;
        if (scheme_.HasSecurity() && loadButton_->isEnabled())
            Load();
    };
    // A lost connection abandons a running load and enables the button again.
    sesData01.OnDisconnect = [this](session::TBrokerSession*) {
        loggedIn_ = false;
        if (load_.Loading())
            load_.Abandon();
        loadEnded();
    };
    // Without real sessions the window counts as logged in, so ApplyScheme can load right away.
    loggedIn_ = !services_.ConnectSessions;
}

TFormGraphicSimple::~TFormGraphicSimple()
{
    // The timer and session callbacks are cleared first, so that no tick or answer reaches a
    // window being destroyed.
    live_.stop();
    sesWorkDays.OnData = nullptr;
    sesData01.OnData = nullptr;
    sesDataToday.OnData = nullptr;
    sesData01.OnLogin = nullptr;
    sesData01.OnDisconnect = nullptr;
    // The hint is a parentless tooltip window, so nothing else deletes it.
    if (hint_)
        delete hint_;
}

// Services may fix today's date, which the date edits and the live logic in load_ use.
QDate TFormGraphicSimple::today() const { return services_.Today ? services_.Today() : QDate::currentDate(); }

void TFormGraphicSimple::buildWidgets()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);
    root->setSpacing(2);
    auto* bar = new QHBoxLayout;
    // The tip also serves as the accessible name.
    auto tool = [&](const QString& tip, const QString& text) {
        auto* b = new QToolButton;
        b->setText(text);
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        bar->addWidget(b);
        return b;
    };
    settingsButton_ = tool(QStringLiteral("Настройки графика"), QStringLiteral("Настройки"));
    loadButton_ = tool(QStringLiteral("Получить данные с сервера"), QStringLiteral("Получить"));
    lineButton_ = tool(QStringLiteral("Нарисовать произвольную линию"), QStringLiteral("Линия"));
    lineButton_->setCheckable(true);
    // Both dates start at today, and LoadSettings may move the start date.
    startEdit_ = new QDateEdit(today());
    startEdit_->setToolTip(QStringLiteral("Дата начала графика"));
    startEdit_->setCalendarPopup(true);
    startEdit_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    stopEdit_ = new QDateEdit(today());
    stopEdit_->setToolTip(QStringLiteral("Дата окончания графика"));
    stopEdit_->setCalendarPopup(true);
    stopEdit_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    bar->addWidget(startEdit_);
    bar->addWidget(stopEdit_);
    upperBox_ = new QComboBox;
    upperBox_->setToolTip(QStringLiteral("Индикаторы поверх графика"));
    for (const TIndicatorEntry& e : kUpperIndicators)
        upperBox_->addItem(QString::fromUtf8(e.Text), e.Code);
    lowerBox_ = new QComboBox;
    lowerBox_->setToolTip(QStringLiteral("Индикаторы ниже графика"));
    for (const TIndicatorEntry& e : kLowerIndicators)
        lowerBox_->addItem(QString::fromUtf8(e.Text), e.Code);
    bar->addWidget(upperBox_);
    bar->addWidget(lowerBox_);
    bar->addStretch();
    root->addLayout(bar);

    auto* body = new QHBoxLayout;
    tabs_ = new QTabBar;
    tabs_->setShape(QTabBar::RoundedWest);
    tabs_->setExpanding(false);
    tabs_->addTab(kAllTab);
    body->addWidget(tabs_, 0, Qt::AlignTop);
    split_ = new QSplitter(Qt::Vertical);
    // The price and lower views share a vertical splitter. The lower view stays hidden until
    // drawLower shows an indicator.
    price_ = new TChartView(split_);
    lower_ = new TChartView(split_);
    split_->addWidget(price_);
    split_->addWidget(lower_);
    split_->setChildrenCollapsible(false);
    lower_->hide();
    body->addWidget(split_, 1);
    root->addLayout(body, 1);

    // The label is a child of the price view, so it floats over the chart.
    noData_ = new QLabel(kNoDataText, price_);
    noData_->setStyleSheet(QStringLiteral("color: red; font-weight: bold; background: white;"));
    noData_->move(40, 40);
    noData_->adjustSize();
    noData_->hide();

    price_->setChart(new QChart);
    price_->chart()->legend()->hide();
    // The rubber band zooms only the time axis. The range handler set in drawChart copies the
    // result to the lower chart.
    price_->setRubberBand(QChartView::HorizontalRubberBand);
    lower_->setChart(new QChart);
    lower_->chart()->legend()->hide();

    // The indicator boxes work only on a single-security tab, and updateEnabled turns them on
    // there.
    upperBox_->setEnabled(false);
    lowerBox_->setEnabled(false);

    connect(settingsButton_, &QToolButton::clicked, this, [this] { ShowSettings(); });
    connect(loadButton_, &QToolButton::clicked, this, [this] { Load(); });
    connect(lineButton_, &QToolButton::toggled, this, [this](bool on) { price_->DrawLine = on; });
    // Tab changes made by resetTabs or SelectTab set drawing_, and they are ignored here, so no
    // second redraw follows.
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
        if (!drawing_)
            SelectTab(i);
    });
    connect(upperBox_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { SetUpperIndicator(upperBox_->itemData(i).toInt()); });
    connect(lowerBox_, qOverload<int>(&QComboBox::activated), this,
            [this](int i) { SetLowerIndicator(lowerBox_->itemData(i).toInt()); });
    // Dragging the splitter stores its share in the scheme, and applySplitter restores it on the
    // next draw.
    connect(split_, &QSplitter::splitterMoved, this, [this] { rememberSplitter(); });

    price_->LineDrawn = [this](const QPointF& a, const QPointF& b) {
        TDrawnState& d = *drawn_;
        // Without an anchor series there is no value mapping, and the line is dropped.
        if (d.Anchor)
            d.Lines.push_back({price_->chart()->mapToValue(a, d.Anchor), price_->chart()->mapToValue(b, d.Anchor)});
        lineButton_->setChecked(false);  // a finished line releases the button
    };
    // A double click undoes zoom and scrolling and redraws with the full time range.
    price_->ZoomUndone = [this] {
        price_->chart()->zoomReset();
        userScrolled_ = false;
        drawChart();
    };
    price_->MouseMoved = [this](const QPoint& pos) {
        const QString text = scheme_.ShowHint ? HintAt(pos) : QString();
        if (text.isEmpty()) {
            if (hint_)
                hint_->hide();
            return;
        }
        if (!hint_) {
            hint_ = new QLabel(nullptr, Qt::ToolTip);
            hint_->setStyleSheet(QStringLiteral("background: #ffffe1; border: 1px solid black; padding: 2px;"));
        }
        hint_->setText(text);
        hint_->adjustSize();
        // The hint sits 100 pixels right of the cursor. When it would pass the right edge of that
        // screen, it moves to 100 pixels left of the cursor instead.
        QPoint g = price_->mapToGlobal(pos) + QPoint(100, 0);
        const QScreen* screen = QGuiApplication::screenAt(price_->mapToGlobal(pos));
        if (screen && g.x() + hint_->width() > screen->geometry().right())
            g.setX(price_->mapToGlobal(pos).x() - 100 - hint_->width());
        hint_->move(g);
        hint_->show();
    };
    price_->MouseLeft = [this] {
        if (hint_)
            hint_->hide();
    };
    price_->Overlay = [this](QPainter& p) {
        const TDrawnState& d = *drawn_;
        QChart* c = price_->chart();
        // Nothing is painted before a series has been drawn.
        if (!d.Anchor)
            return;
        const QRectF plot = c->plotArea();
        const TSlotList& sl = load_.Slots();
        p.save();
        p.setClipRect(plot);
        for (const TDrawnState::TCandles& k : d.Candles) {
            // Half a candle's width is 35 percent of one slot in pixels, at least 1. With slots 20
            // pixels apart, the body is 14 pixels wide.
            const double half = std::max(1.0, (c->mapToPosition(QPointF(1, 0), k.Anchor).x()
                                               - c->mapToPosition(QPointF(0, 0), k.Anchor).x()) * 0.35);
            for (const TSeriesPoint& pt : k.Points) {
                const QPointF hi = c->mapToPosition(QPointF(pt.X, pt.High), k.Anchor);
                const QPointF lo = c->mapToPosition(QPointF(pt.X, pt.Low), k.Anchor);
                // Candles wholly outside the plot area are skipped.
                if (hi.x() + half < plot.left() || hi.x() - half > plot.right())
                    continue;
                const double yo = c->mapToPosition(QPointF(pt.X, pt.Open), k.Anchor).y();
                const double yc = c->mapToPosition(QPointF(pt.X, pt.Close), k.Anchor).y();
                // A bar is the high-low line with the open tick to the left and the close tick to
                // the right.
                if (k.Bars) {
                    p.setPen(QPen(k.Line, 1));
                    p.drawLine(hi, lo);
                    p.drawLine(QPointF(hi.x() - half, yo), QPointF(hi.x(), yo));
                    p.drawLine(QPointF(hi.x(), yc), QPointF(hi.x() + half, yc));
                    continue;
                }
                p.setPen(QPen(Qt::black, 1));
                p.drawLine(hi, lo);
                // The body spans open to close and is one pixel taller, so a flat candle still
                // shows. It takes the Up colour when close is not below open.
                const QRectF body(QPointF(hi.x() - half, std::min(yo, yc)), QPointF(hi.x() + half, std::max(yo, yc) + 1));
                p.fillRect(body, pt.Close >= pt.Open ? k.Up : k.Down);
                p.drawRect(body);
            }
        }
        // The clip ends here. The separators below check the plot bounds themselves.
        p.restore();
        // Day separators.
        if (load_.Period() != pDay) {
            // Separators are drawn only when the period is not pDay.
            p.setPen(QPen(kSeparatorColor, 1));
            for (int i = 0; i < sl.Size(); ++i) {
                if (!sl.At(i).DayStart)
                    continue;
                // A separator lies half a slot left of the first slot of a day, between that slot
                // and the one before.
                const double x = c->mapToPosition(QPointF(i - 0.5, 0), d.Anchor).x();
                if (x > plot.left() && x < plot.right())
                    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            }
        }
        // Free lines.
        p.setPen(QPen(Qt::black, 1));
        // Free lines use the anchor's axes, so after a reload they are mapped through the new
        // first series.
        for (const TFreeLine& l : d.Lines)
            p.drawLine(c->mapToPosition(l.From, d.Anchor), c->mapToPosition(l.To, d.Anchor));
        // Last prices while the range ends today.
        if (!load_.EndsToday())
            return;
        // For each drawn series, the close of its last slot with data is written in a white box at
        // the left of the plot, at that price's height, in the series' Down colour.
        for (int s = 0; s < kSeries; ++s) {
            QAbstractSeries* series = d.Series[std::size_t(s)];
            const int last = sl.LastWithData(s);
            if (!series || last < 0 || !sl.At(last).Candles[std::size_t(s)])
                continue;
            const double close = sl.At(last).Candles[std::size_t(s)]->Close;
            const QString text = termcore::FormatFloat(QStringLiteral("# ##0.#####"), close);
            double y = c->mapToPosition(QPointF(0, close), series).y();
            const QFontMetrics fm(p.font());
            const QRectF box(plot.left() + 2, 0, fm.horizontalAdvance(text) + 6, fm.height());
            // The box is centred on the price and kept inside the plot, with its top at least 10
            // pixels above the bottom.
            y = std::clamp(y - box.height() / 2, plot.top(), plot.bottom() - 10);
            const QRectF r = box.translated(0, y);
            p.fillRect(r, Qt::white);
            p.setPen(scheme_.Down[std::size_t(s)]);
            p.drawText(r, Qt::AlignCenter, text);
        }
    };
    lower_->Overlay = [this](QPainter& p) {
        const TDrawnState& d = *drawn_;
        if (!d.LowerAnchor)
            return;
        QChart* c = lower_->chart();
        const QRectF plot = c->plotArea();
        if (!d.Volumes.empty()) {
            p.save();
            p.setClipRect(plot);
            // Each volume bar extends 30 percent of a slot to either side, at least 1 pixel, and
            // rises from the value 0.
            const double half = std::max(1.0, (c->mapToPosition(QPointF(1, 0), d.LowerAnchor).x()
                                               - c->mapToPosition(QPointF(0, 0), d.LowerAnchor).x()) * 0.3);
            const double base = c->mapToPosition(QPointF(0, 0), d.LowerAnchor).y();
            for (const auto& [x, v] : d.Volumes) {
                const QPointF top = c->mapToPosition(QPointF(x, v), d.LowerAnchor);
                p.fillRect(QRectF(QPointF(top.x() - half, top.y()), QPointF(top.x() + half, base)), kVolumeColor);
            }
            p.restore();
        }
        p.setPen(QPen(kGuideColor, 1, Qt::DashLine));
        // Guide lines outside the current value range are not drawn.
        for (double g : d.Guides) {
            const double y = c->mapToPosition(QPointF(0, g), d.LowerAnchor).y();
            if (y >= plot.top() && y <= plot.bottom())
                p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        }
    };
}

void TFormGraphicSimple::wireLoad()
{
    load_.Today = [this] { return today(); };
    // Work days, candles and live candles each go out on their own session, so each answer reaches
    // the matching handler set in the constructor.
    load_.SendWorkDays = [this](const QString& p) {
        send(sesWorkDays, mdWorkDays_, protocol::Code(protocol::chart::kWorkDays).c_str(), p);
    };
    load_.SendCandles = [this](const QString& p) {
        send(sesData01, mdData_, protocol::Code(protocol::chart::kCandles).c_str(), p);
    };
    load_.SendLive = [this](const QString& p) {
        send(sesDataToday, mdToday_, protocol::Code(protocol::chart::kCandles).c_str(), p);
    };
    load_.ShowError = [this](const QString& t) { showError(t); };
    // With no data, the red label shows over the price chart and the load ends.
    load_.NoData = [this] {
        noData_->show();
        noData_->raise();
        loadEnded();
    };
    load_.Stopped = [this] { loadEnded(); };
    // A built chart records the dates actually loaded in the scheme, rebuilds the tabs and the
    // chart, enables loading again, and starts live updates when the range ends today.
    load_.Built = [this] {
        scheme_.SavedStartDate = load_.StartDate();
        scheme_.SavedStopDate = load_.StopDate();
        resetTabs();
        drawChart();
        loadEnded();
        if (load_.EndsToday())
            live_.start();
    };
    // The timer restarts after each live round only while the range still ends today and the chart
    // is built.
    load_.LiveRoundDone = [this] {
        drawChart();
        if (load_.EndsToday() && load_.IsBuilt())
            live_.start();
    };
}

void TFormGraphicSimple::send(session::TBrokerSession& s, session::TMetadataParser& md, const QString& variant,
                              const QString& param)
{
    try {
        // A supplied Send takes the place of the metadata parser's query.
        if (services_.Send)
            services_.Send(s, variant, param);
        else
            md.SendQuery(QString::fromLatin1(protocol::query::kChart), variant, param);
    } catch (const session::TSessionError& e) {
        // The query could not go: the load ends here and the button can be pressed again.
        ctx_.WriteLog(QStringLiteral("График: ") + e.text(), 1);
        // Posted rather than run at once, because send is called from inside load_'s own
        // callbacks.
        QTimer::singleShot(0, this, [this] {
            load_.Abandon();
            loadEnded();
        });
    }
}

TChartAnswer TFormGraphicSimple::read(session::TBrokerSession& s, session::TMetadataParser& md, bool days)
{
    namespace P = protocol::param;
    TChartAnswer a;
    // The metadata must be loaded before AsDateTime and AsFloat can find fields by name.
    md.LoadMetadata();
    a.ResultCode = s.FindParamValue(QString::fromLatin1(P::kResultCode));
    a.ResultMessage = s.FindParamValue(QString::fromLatin1(P::kResultMessage));
    // An answer that does not say whether more follows is taken as complete.
    a.EndOfFile = s.FindParamValue(QString::fromLatin1(P::kEndOfFile)) != QLatin1String("0");
    a.LoadCounter = s.FindParamValue(QString::fromLatin1(P::kLoadCounter));
    a.SeriesIndex = s.FindParamValue(QString::fromLatin1(P::kSeriesIndex));
    const int rows = s.DataRows();
    const QDateTime none;
    static const QString kTime = QStringLiteral("TRADE_DATETIME");
    for (int r = 0; r < rows; ++r) {
        // Work day rows are kept only when the date and both session times are valid.
        if (days) {
            const QDateTime d = md.AsDateTime(kTime, r, none);
            const QDateTime from = md.AsDateTime(QStringLiteral("SESSION_START"), r, none);
            const QDateTime to = md.AsDateTime(QStringLiteral("SESSION_STOP"), r, none);
            if (d.isValid() && from.isValid() && to.isValid())
                a.Days.push_back({d.date(), from, to});
            continue;
        }
        TCandle c;
        c.Time = md.AsDateTime(kTime, r, none);
        // Candle rows without a valid time are dropped, and a missing price or volume reads as 0.
        if (!c.Time.isValid())
            continue;
        c.High = md.AsFloat(QStringLiteral("MAX_PRICE"), r, 0);
        c.Low = md.AsFloat(QStringLiteral("MIN_PRICE"), r, 0);
        c.Open = md.AsFloat(QStringLiteral("OPEN_PRICE"), r, 0);
        c.Close = md.AsFloat(QStringLiteral("CLOSE_PRICE"), r, 0);
        c.Money = md.AsFloat(QStringLiteral("VOL_IN_MONEY"), r, 0);
        c.Quantity = md.AsFloat(QStringLiteral("COUNT_IN_STOCK"), r, 0);
        a.Candles.push_back(c);
    }
    return a;
}

void TFormGraphicSimple::showError(const QString& text)
{
    // Shown after the answer's handler has returned, as a posted message would be.
    QTimer::singleShot(0, this, [this, text] {
        // Without a question service, the error only goes to the log at level 1.
        if (ctx_.Questions)
            ctx_.Questions->Ask(text, termcore::TMsgType::Error, termcore::mbOK, 0);
        else
            ctx_.WriteLog(text, 1);
    });
}

void TFormGraphicSimple::Init()
{
    // Without real sessions nothing connects, and the window already counts as logged in.
    if (!services_.ConnectSessions)
        return;
    sesWorkDays.setAutoConnect(true);
    sesData01.setAutoConnect(true);
    sesDataToday.setAutoConnect(true);
    // The login starts after Init returns. OnLogin then starts the first load.
    QTimer::singleShot(0, this, [this] {
        try {
            sesData01.LoginReady();
        } catch (const session::TSessionError& e) {
            ctx_.WriteLog(QStringLiteral("График: ") + e.text(), 1);
        }
    });
}

// ---------------------------------------------------------------- commands

void TFormGraphicSimple::Load()
{
    // The current indicator choices go into the scheme before the redraws below use it.
    scheme_.UpIndicator = upperBox_->currentData().toInt();
    scheme_.DownIndicator = lowerBox_->currentData().toInt();
    live_.stop();
    // Zoom state and all drawn state, free lines included, are dropped for the new load.
    userScrolled_ = false;
    *drawn_ = TDrawnState{};
    noData_->hide();
    std::array<TSeriesSource, kSeries> sources{};
    for (int i = 0; i < kSeries; ++i) {
        // A series whose security is unknown or has no chart gets no source, trading system 0 and
        // no name.
        const termcore::TObjBum* b = dialog_->FindSecurity(scheme_.Security[std::size_t(i)]);
        scheme_.TradingSystem[std::size_t(i)] = b ? b->TSId : 0;
        scheme_.Name[std::size_t(i)] = b ? b->Name : QString();
        if (b)
            sources[std::size_t(i)] = {b->Id, b->ChartCode, b->TSId};
    }
    // The button stays disabled until loadEnded, and while it is disabled OnLogin does not start
    // another load.
    loadButton_->setEnabled(false);
    resetTabs();
    drawChart();
    // When Start refuses, the load ends here and the button is enabled again.
    if (!load_.Start(startEdit_->date(), stopEdit_->date(), sources)) {
        loadEnded();
        return;
    }
    drawChart();  // the old chart goes at once
}

void TFormGraphicSimple::loadEnded()
{
    loadButton_->setEnabled(true);
    if (pending_) {
        // Settings confirmed during the load take effect now.
        const TGraphicSheme s = *pending_;
        // pending_ is cleared before ApplyScheme, because ApplyScheme may call Load, and a load
        // that ends at once calls loadEnded again, which would apply the same scheme once more.
        pending_.reset();
        ApplyScheme(s);
    }
}

void TFormGraphicSimple::ShowSettings()
{
    // The list is refilled, so changes in the references since the last opening appear.
    dialog_->FillSecurities();
    // Settings still waiting for the load to end are the starting point, so a second edit builds
    // on them.
    TGraphicSheme s = pending_ ? *pending_ : scheme_;
    if (dialog_->Edit(s) == QDialog::Accepted)
        ApplyScheme(s);
}

void TFormGraphicSimple::ApplyScheme(const TGraphicSheme& s)
{
    // During a load the scheme waits, and a later call replaces an earlier pending one.
    if (load_.Loading()) {
        pending_ = s;
        return;
    }
    // With the same securities nothing reloads. Before a build the whole scheme is taken, after it
    // only what AssignLook copies.
    if (s.SameSecurities(scheme_)) {
        if (!load_.IsBuilt())
            scheme_ = s;
        else
            scheme_.AssignLook(s);
        // An indicator code missing from a box selects the box's first entry.
        upperBox_->setCurrentIndex(std::max(0, upperBox_->findData(scheme_.UpIndicator)));
        lowerBox_->setCurrentIndex(std::max(0, lowerBox_->findData(scheme_.DownIndicator)));
        drawChart();
        return;
    }
    scheme_ = s;
    upperBox_->setCurrentIndex(std::max(0, upperBox_->findData(scheme_.UpIndicator)));
    lowerBox_->setCurrentIndex(std::max(0, lowerBox_->findData(scheme_.DownIndicator)));
    // With new securities the old data is dropped, and a load starts at once when logged in.
    // Otherwise OnLogin starts it.
    load_.Abandon();
    live_.stop();
    resetTabs();
    drawChart();
    if (scheme_.HasSecurity() && loggedIn_)
        Load();
}

QString TFormGraphicSimple::SchemeText()
{
    scheme_.UpIndicator = upperBox_->currentData().toInt();
    scheme_.DownIndicator = lowerBox_->currentData().toInt();
    scheme_.SavedStartDate = startEdit_->date();
    scheme_.SavedStopDate = stopEdit_->date();
    // The scheme text uses the locale's decimal separator, or '.' when the locale reports none.
    const QString point = QLocale().decimalPoint();
    return scheme_.ToText(point.isEmpty() ? QLatin1Char('.') : point.at(0));
}

void TFormGraphicSimple::RestoreSchemeText(const QString& text)
{
    TGraphicSheme s = scheme_;
    s.FromText(text);
    if (scheme_.Security[0] != 0)  // opened for a security: that one stays
        s.Security = scheme_.Security;
    // The stop date is always today, and RestoredStart derives the start date from the saved
    // scheme and today.
    startEdit_->setDate(s.RestoredStart(today()));
    stopEdit_->setDate(today());
    ApplyScheme(s);
}

void TFormGraphicSimple::SaveSettings(termcore::TRecordWriter& writer) { writer.WriteString(SchemeText()); }

void TFormGraphicSimple::LoadSettings(termcore::TRecordReader& reader)
{
    // An empty record leaves the defaults in place.
    if (reader.AtEnd())
        return;
    RestoreSchemeText(reader.ReadString());
}

void TFormGraphicSimple::LiveTick()
{
    // The timer stops while the round runs, and LiveRoundDone starts it again.
    live_.stop();
    load_.LiveTick();
}

// ---------------------------------------------------------------- tabs and indicators

void TFormGraphicSimple::resetTabs()
{
    drawing_ = true;
    // Every tab after the first is removed, then one tab is added per chosen security, in series
    // order, coloured with its Line colour.
    while (tabs_->count() > 1)
        tabs_->removeTab(1);
    int t = 0;
    for (int i = 0; i < kSeries; ++i) {
        if (scheme_.Security[std::size_t(i)] == 0)
            continue;
        const int index = tabs_->addTab(securityName(i));
        tabs_->setTabTextColor(index, scheme_.Line[std::size_t(i)]);
        // tabSeries_ maps the tab index minus one to a series. With securities in series 0 and 2,
        // tab 1 shows series 0 and tab 2 series 2.
        tabSeries_[std::size_t(t++)] = i;
    }
    // The view returns to the all-series tab. drawing_ keeps currentChanged from redrawing.
    tabs_->setCurrentIndex(0);
    drawing_ = false;
    updateEnabled();
}

QString TFormGraphicSimple::securityName(int series) const
{
    // The name stored by Load wins, then the reference name, then the number itself.
    const QString& n = scheme_.Name[std::size_t(series)];
    if (!n.isEmpty())
        return n;
    const termcore::TObjBum* b = dialog_->FindSecurity(scheme_.Security[std::size_t(series)]);
    return b ? b->Name : QString::number(scheme_.Security[std::size_t(series)]);
}

int TFormGraphicSimple::ShownSeries() const
{
    const int t = tabs_->currentIndex();
    // Returns -1 for the all-series tab.
    return t <= 0 ? -1 : tabSeries_[std::size_t(t - 1)];
}

void TFormGraphicSimple::SelectTab(int index)
{
    // The tab is set only when it differs, with drawing_ set so that currentChanged does not call
    // back here.
    if (tabs_->currentIndex() != index) {
        drawing_ = true;
        tabs_->setCurrentIndex(index);
        drawing_ = false;
    }
    updateEnabled();
    drawChart();
}

void TFormGraphicSimple::updateEnabled()
{
    const bool single = ShownSeries() >= 0;
    upperBox_->setEnabled(single);
    lowerBox_->setEnabled(single);
}

void TFormGraphicSimple::SetUpperIndicator(int code)
{
    scheme_.UpIndicator = code;
    upperBox_->setCurrentIndex(std::max(0, upperBox_->findData(code)));
    drawChart();
}

void TFormGraphicSimple::SetLowerIndicator(int code)
{
    scheme_.DownIndicator = code;
    lowerBox_->setCurrentIndex(std::max(0, lowerBox_->findData(code)));
    drawChart();
}

QString TFormGraphicSimple::PeriodText() const
{
    // Before a build, the label for period 0 is shown.
    return load_.IsBuilt() ? PeriodLabel(load_.Period()) : PeriodLabel(0);
}

QChartView* TFormGraphicSimple::PriceView() const { return price_; }
QChartView* TFormGraphicSimple::LowerView() const { return lower_; }

// ---------------------------------------------------------------- drawing

namespace {

// A printf style label format: 2 decimals give %.2f, and a negative count gives %.0f.
QString priceFormat(int decimals) { return QStringLiteral("%.") + QString::number(std::max(0, decimals)) + QStringLiteral("f"); }

QLineSeries* lineOf(const std::vector<int>& xs, const TValues& v, const QColor& color)
{
    auto* s = new QLineSeries;
    s->setPen(QPen(color, 1.5));
    QList<QPointF> pts;
    pts.reserve(qsizetype(xs.size()));
    // v is read at every index of xs, so it must be at least as long as xs. NaN values leave gaps
    // at the start of the line.
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (!isNone(v[i]))
            pts.append(QPointF(xs[i], v[i]));
    s->replace(pts);
    return s;
}

}  // namespace

void TFormGraphicSimple::drawChart()
{
    drawing_ = true;
    TDrawnState& d = *drawn_;
    // Free lines survive a redraw, and everything else in the drawn state is rebuilt.
    const std::vector<TFreeLine> lines = d.Lines;
    d = TDrawnState{};
    d.Lines = lines;

    QChart* old = price_->chart();
    // After the user has zoomed or scrolled, the old time range is read here and put back on the
    // new axis at the end.
    const bool keepRange = userScrolled_;
    double keepMin = 0, keepMax = 0;
    if (keepRange)
        if (const auto axes = old->axes(Qt::Horizontal); !axes.isEmpty())
            if (auto* x = qobject_cast<QValueAxis*>(axes.first())) {
                keepMin = x->min();
                keepMax = x->max();
            }

    // Each draw builds a new chart, and the old one is deleted only once the view holds the new
    // one.
    auto* c = new QChart;
    c->legend()->hide();
    c->setMargins(QMargins(2, 2, 2, 2));
    c->setBackgroundRoundness(0);
    c->setPlotAreaBackgroundBrush(scheme_.Background);
    c->setPlotAreaBackgroundVisible(true);
    c->setTitle(PeriodText());

    const TSlotList& sl = load_.Slots();
    const int n = sl.Size();
    auto* x = new QCategoryAxis;
    x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x->setTruncateLabels(false);
    x->setGridLineVisible(false);
    const int lastLabelled = load_.IsBuilt() ? sl.LastLabelled() : -1;
    // The time axis runs from the first slot to the newest with data (and a slot more, where
    // the next candle comes), or over every slot while there is none.
    x->setRange(-0.5, (lastLabelled >= 0 ? std::min(n - 1, lastLabelled + 1) : std::max(1, n) - 1) + 0.5);
    if (lastLabelled >= 0) {
        // About eight labels: 30 labelled slots give step 3 and labels at 0, 3 and so on up to 27.
        const int step = std::max(1, (lastLabelled + 1) / 8);
        for (int s = 0, k = 0; s <= lastLabelled; s += step, ++k)
            // Labels must differ for the axis; invisible marks keep repeated times apart.
            x->append(sl.Label(s) + QString(k, QChar(0x200B)), s);
    }
    c->addAxis(x, Qt::AlignBottom);

    const int shown = ShownSeries();
    bool first = true;
    // Nothing is drawn before the load is built. The all-series tab draws every chosen security,
    // and a single tab draws only its own.
    for (int i = 0; i < kSeries && load_.IsBuilt(); ++i) {
        if (scheme_.Security[std::size_t(i)] == 0 || (shown >= 0 && shown != i))
            continue;
        const std::vector<TSeriesPoint> pts = sl.Points(i);
        double lo = 0, hi = 0;
        bool any = false;
        for (const TSeriesPoint& p : pts)
            if (p.HasCandle) {
                lo = any ? std::min(lo, p.Low) : p.Low;
                hi = any ? std::max(hi, p.High) : p.High;
                any = true;
            }
        if (!any)
            continue;
        auto* y = new QValueAxis;
        // The margin is ten percent of the range, at least a thousandth of the high, so high = low
        // = 100 gives 99.9 to 100.1.
        const double margin = std::max((hi - lo) * 0.1, std::fabs(hi) * 0.001 + 1e-9);
        y->setRange(lo - margin, hi + margin);
        const termcore::TObjBum* b = dialog_->FindSecurity(scheme_.Security[std::size_t(i)]);
        y->setLabelFormat(priceFormat(b ? b->Decimals : 2));
        // Only the first drawn series shows its price axis. Every series has its own axis, so each
        // one fills the plot's height.
        y->setVisible(first);
        c->addAxis(y, Qt::AlignLeft);
        const QColor line = scheme_.Line[std::size_t(i)];
        QAbstractSeries* series = nullptr;
        if (scheme_.CandleType == ctLine) {
            auto* s = new QLineSeries;
            s->setPen(QPen(line, 1.5));
            QList<QPointF> xy;
            for (const TSeriesPoint& p : pts)
                if (p.HasCandle)
                    xy.append(QPointF(p.X, p.Close));
            s->replace(xy);
            series = s;
        } else {
            // An invisible line through the closes carries the axes; the candles are painted.
            auto* s = new QLineSeries;
            s->setPen(Qt::NoPen);
            QList<QPointF> xy;
            for (const TSeriesPoint& p : pts)
                if (p.HasCandle)
                    xy.append(QPointF(p.X, p.Close));
            s->replace(xy);
            series = s;
            TDrawnState::TCandles drawnCandles;
            drawnCandles.Anchor = s;
            drawnCandles.Bars = scheme_.CandleType == ctBar;
            drawnCandles.Line = line;
            drawnCandles.Up = scheme_.Up[std::size_t(i)];
            drawnCandles.Down = scheme_.Down[std::size_t(i)];
            for (const TSeriesPoint& p : pts)
                if (p.HasCandle)
                    drawnCandles.Points.push_back(p);
            d.Candles.push_back(std::move(drawnCandles));
        }
        c->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
        d.Series[std::size_t(i)] = series;
        // The first drawn series anchors the overlays and free lines.
        if (!d.Anchor)
            d.Anchor = series;
        first = false;

        // The indicator over the prices, on a single security's tab.
        if (shown == i && scheme_.UpIndicator != uiNone) {
            std::vector<int> xs;
            TValues h, l, cl;
            for (const TSeriesPoint& p : pts)
                if (p.HasCandle) {
                    xs.push_back(p.X);
                    h.push_back(p.High);
                    l.push_back(p.Low);
                    cl.push_back(p.Close);
                }
            std::vector<QLineSeries*> extra;
            switch (scheme_.UpIndicator) {
            case uiMa: extra.push_back(lineOf(xs, MovingAverage(cl, scheme_.MaPeriod), kIndicatorColor)); break;
            case uiEma:
                extra.push_back(lineOf(xs, ExponentialMovingAverage(cl, scheme_.EmaPeriod), kIndicatorColor));
                break;
            case uiBollinger: {
                const TBands bb = Bollinger(cl, scheme_.BollingerPeriod);
                extra.push_back(lineOf(xs, bb.Upper, kIndicatorColor));
                extra.push_back(lineOf(xs, bb.Lower, kIndicatorColor));
                // The Bollinger middle line is a moving average over the MA period.
                extra.push_back(lineOf(xs, MovingAverage(cl, scheme_.MaPeriod), kSecondLineColor));
                break;
            }
            case uiSar:
                extra.push_back(lineOf(xs, ParabolicSar(h, l, cl, scheme_.SarAcceleration), kIndicatorColor));
                break;
            // Any other code adds no lines.
            default: break;
            }
            for (QLineSeries* s : extra) {
                c->addSeries(s);
                s->attachAxis(x);
                s->attachAxis(y);
            }
        }
    }
    // The kept range applies only when it has width.
    if (keepRange && keepMax > keepMin)
        x->setRange(keepMin, keepMax);
    // Range changes made while drawing are ignored. A later change, such as a rubber band zoom,
    // marks the range as the user's and is copied to the lower chart.
    connect(x, &QValueAxis::rangeChanged, this, [this](qreal lo, qreal hi) {
        if (drawing_)
            return;
        userScrolled_ = true;
        for (QAbstractAxis* a : lower_->chart()->axes(Qt::Horizontal))
            a->setRange(lo, hi);
    });
    price_->setChart(c);
    // setChart releases the old chart, so it is deleted here.
    delete old;
    // drawLower reads the new price chart's time range, so it runs after setChart.
    drawLower(shown);
    applySplitter();
    drawing_ = false;
    price_->viewport()->update();
}

void TFormGraphicSimple::drawLower(int series)
{
    TDrawnState& d = *drawn_;
    QChart* old = lower_->chart();
    auto* c = new QChart;
    c->legend()->hide();
    c->setMargins(QMargins(2, 2, 2, 2));
    c->setBackgroundRoundness(0);
    c->setPlotAreaBackgroundBrush(scheme_.Background);
    c->setPlotAreaBackgroundVisible(true);
    const int code = scheme_.DownIndicator;
    // The lower chart shows only on a single-security tab with an indicator chosen and data built.
    const bool show = series >= 0 && code != liNone && load_.IsBuilt();
    if (show) {
        const TSlotList& sl = load_.Slots();
        auto* x = new QValueAxis;
        // It starts with the price chart's time range, so the slots line up.
        if (const auto axes = price_->chart()->axes(Qt::Horizontal); !axes.isEmpty())
            x->setRange(static_cast<QValueAxis*>(axes.first())->min(), static_cast<QValueAxis*>(axes.first())->max());
        x->setLabelsVisible(false);
        x->setGridLineVisible(false);
        c->addAxis(x, Qt::AlignBottom);
        auto* y = new QValueAxis;
        y->setLabelFormat(QStringLiteral("%.2f"));
        c->addAxis(y, Qt::AlignLeft);
        std::vector<int> xs;
        TValues h, l, cl, vol;
        for (const TSeriesPoint& p : sl.Points(series)) {
            // Volume keeps slots without candles, and the other indicators skip them.
            if (!p.HasCandle && code != liVolume)
                continue;
            xs.push_back(p.X);
            h.push_back(p.High);
            l.push_back(p.Low);
            cl.push_back(p.Close);
            vol.push_back(p.Volume);
        }
        QAbstractSeries* s = nullptr;
        double top = 0, bottom = 0;
        bool fixed = false;
        TValues v;
        switch (code) {
        // RSI gets guides at 30 and 70 and momentum one at 0. RSI and stochastic use a fixed 0 to
        // 110 scale.
        case liRsi: v = Rsi(cl, scheme_.RsiPeriod); fixed = true; d.Guides = {30, 70}; break;
        case liMomentum: v = Momentum(cl, scheme_.MomentumPeriod); d.Guides = {0}; break;
        case liStochastic: v = Stochastic(h, l, cl, scheme_.StochasticPeriod); fixed = true; break;
        case liMacd: v = Macd(cl); break;
        default: break;
        }
        if (code == liVolume) {
            auto* bars = new QLineSeries;  // carries the axes; the bars are painted
            bars->setPen(Qt::NoPen);
            QList<QPointF> xy;
            for (std::size_t i = 0; i < xs.size(); ++i) {
                xy.append(QPointF(xs[i], vol[i]));
                d.Volumes.emplace_back(xs[i], vol[i]);
                top = std::max(top, vol[i]);
            }
            bars->replace(xy);
            s = bars;
            // The volume scale ends ten percent above the largest bar, or at 100 when every volume
            // is below 1.
            top = top < 1 ? 100 : top * 1.1;
        } else {
            s = lineOf(xs, v, code == liMacd ? kMacdColor : kIndicatorColor);
            bool any = false;
            for (double e : v)
                if (!isNone(e)) {
                    top = any ? std::max(top, e) : e;
                    bottom = any ? std::min(bottom, e) : e;
                    any = true;
                }
            if (fixed) {
                bottom = 0;
                top = 110;
            } else {
                // Other scales always include 0. The top is ten percent above the largest value, 1
                // when no value is above 0, and 100 when no value is a number.
                bottom = std::min(bottom, 0.0);
                top = top > 0 ? top * 1.1 : (any ? 1 : 100);
            }
        }
        // The value range is kept at least 1 wide.
        if (top <= bottom)
            top = bottom + 1;
        y->setRange(bottom, top);
        c->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
        d.LowerAnchor = s;
    }
    lower_->setChart(c);
    delete old;
    // The view is hidden whenever no indicator is shown.
    lower_->setVisible(show);
}

void TFormGraphicSimple::applySplitter()
{
    // Skipped when the lower chart is not visible and would not be shown.
    if (!lower_->isVisibleTo(this) && !(ShownSeries() >= 0 && scheme_.DownIndicator != liNone))
        return;
    // The price share stays between 20 and 80 percent. At 60 percent, a 500 pixel splitter gives
    // 300 and 200.
    const double pos = std::clamp(scheme_.AxisPercentPosition, 20.0, 80.0);
    const int total = std::max(100, split_->height());
    split_->setSizes({int(total * pos / 100), total - int(total * pos / 100)});
}

void TFormGraphicSimple::rememberSplitter()
{
    const QList<int> sizes = split_->sizes();
    if (sizes.size() == 2 && sizes[0] + sizes[1] > 0)
        scheme_.AxisPercentPosition = std::clamp(100.0 * sizes[0] / (sizes[0] + sizes[1]), 20.0, 80.0);
}

// ---------------------------------------------------------------- the price hint

QString TFormGraphicSimple::HintAt(const QPoint& viewPos) const
{
    const TDrawnState& d = *drawn_;
    const TSlotList& sl = load_.Slots();
    QChart* c = price_->chart();
    // The cursor and eight nearby pixels are tried in turn, so the hint also finds a thin line or
    // bar just beside the cursor.
    static const QPoint offsets[] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {2, 0}, {-2, 0}, {0, 2}, {0, -2}};
    for (const QPoint& o : offsets) {
        const QPointF scene = price_->mapToScene(viewPos + o);
        if (!c->plotArea().contains(scene))
            continue;
        for (int i = 0; i < kSeries; ++i) {
            QAbstractSeries* s = d.Series[std::size_t(i)];
            if (!s)
                continue;
            const QPointF v = c->mapToValue(scene, s);
            // The nearest slot to the mouse's time value. Slots after a series' last data get no
            // hint.
            const int slot = int(std::lround(v.x()));
            if (slot < 0 || slot > sl.LastWithData(i))
                continue;
            const std::vector<TSeriesPoint> p = sl.Points(i, slot);
            if (p.empty() || !p.front().HasCandle)
                continue;
            const TSeriesPoint& k = p.front();
            // A hit needs the cursor within 0.4 slot of the candle and between its low and high.
            // In line mode only the distance in slots counts.
            if (std::fabs(v.x() - slot) > 0.4 || v.y() < k.Low || v.y() > k.High) {
                if (!(scheme_.CandleType == ctLine && std::fabs(v.x() - slot) <= 0.4))
                    continue;
            }
            const termcore::TObjBum* b = dialog_->FindSecurity(scheme_.Security[std::size_t(i)]);
            // The digits after the point follow the security's decimals, or 2 when the security is
            // unknown. Three decimals give ,0.000.
            const QString fmt = QStringLiteral(",0.") + QString(std::max(0, b ? b->Decimals : 2), QLatin1Char('0'));
            QStringList lines;
            lines << securityName(i) << QStringLiteral("High=") + termcore::FormatFloat(fmt, k.High)
                  << QStringLiteral("Low=") + termcore::FormatFloat(fmt, k.Low)
                  << QStringLiteral("Open=") + termcore::FormatFloat(fmt, k.Open)
                  << QStringLiteral("Close=") + termcore::FormatFloat(fmt, k.Close) << sl.RangeText(slot);
            // Volume is added only when the slot holds a real candle for this series.
            if (const auto& real = sl.At(slot).Candles[std::size_t(i)])
                lines << QStringLiteral("Volume=") + termcore::FormatFloat(QStringLiteral(",##0."), real->Quantity);
            // The first series hit decides the hint.
            return lines.join(QLatin1Char('\n'));
        }
    }
    return {};
}

// ---------------------------------------------------------------- registration

void RegisterGraphicKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                         TGraphicServices services)
{
    // The first security comes from BumID1 in the command's parameters. A missing or non-numeric
    // value opens an empty chart. The context is kept by pointer and must outlive the factory's
    // use, and a context without a registry is given this registry.
    termcore::RegisterTerminalKind(registry, termcore::kinds::Graphic,
                               [services, ctx = &context, &registry](QWidget* owner, termcore::TFrameInfo&,
                                                                     termcore::TShellMenuInfo* command) -> termshell::TShellFrame* {
                                   bool ok = false;
                                   const std::int32_t first =
                                       command ? SettingsValue(command->Param, QStringLiteral("BumID1"))
                                                     .value_or(QString())
                                                     .trimmed()
                                                     .toInt(&ok)
                                               : 0;
                                   termdata::TTerminalContext c = *ctx;
                                   if (!c.Registry)
                                       c.Registry = &registry;
                                   return new TFormGraphicSimple(ok ? first : 0, c, services, owner);
                               });
}

}  // namespace termmarket
