/*
 * Builds a news-feed window with a date-range and headline-filter bar, an optional bar of theme
 * tabs, a grid of headlines and a lower panel showing the chosen story's text. Each request goes
 * through an injected Send service if one is set, and otherwise through the parser of one of four
 * broker sessions (themes, headlines, update, body). Each session's OnData callback passes its
 * parsed answer to a matching Arrived method. The themes answer rebuilds the tabs and then asks
 * for headlines. The headlines and update answers restart a single-shot poll timer while the range
 * reaches today. TNewsFeedCore holds the headline list and blink state, and ApplyFilter copies its
 * visible rows into the grid.
 */
#include "termnews/FormNews.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTextDocumentWriter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "termcore/TerminalCommands.h"
#include "termcore/WindowRecord.h"
#include "termgrid/ColumnGrid.h"
#include "termshell/Hosts.h"
#include "termshell/ShellHelpers.h"

namespace termnews {

namespace {

namespace F = protocol::metadata::field;

const QString kCaption = QStringLiteral("Лента новостей");
// Name and grid id of the hidden column holding each row's update counter. The constructor adds
// the column under this id, ApplyFilter fills it by the name, and RowBlinksRed reads it back by
// the id.
const QString kUpdateCounter = QStringLiteral("UPDATE_COUNTER");
constexpr int kUpdateCounterId = -10;
// Minimum pixel height of each splitter pane; resizeEvent splits the height evenly only when both
// panes fit.
constexpr int kMinPanel = 100;

// QTimer-backed INewsTimer, used when the services supply no MakeTimer factory. The constructor
// always builds it single-shot, so every timeout needs a fresh Start.
class TQtNewsTimer : public INewsTimer {
public:
    explicit TQtNewsTimer(bool repeat)
    {
        timer_.setSingleShot(!repeat);
        // The check makes a timeout that fires before OnTimeout is assigned do nothing.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (OnTimeout)
                OnTimeout();
        });
    }
    void Start(int ms) override { timer_.start(ms); }
    void Stop() override { timer_.stop(); }
    bool Active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

// TColor's order: red in the low byte.
int colourToInt(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }
// Reverses colourToInt, which packs colours as 0xBBGGRR. For example, pure red (255,0,0) packs to
// 255, and 255 unpacks back to red 255 with green and blue 0.
QColor intToColour(int v) { return QColor(v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff); }

// Draws the titles of new rows red while they blink.
class TBlinkDelegate : public QStyledItemDelegate {
public:
    // The delegate is parented to the grid, so it is destroyed with the grid, and the grid is a
    // child of the form it references.
    TBlinkDelegate(TFormNews& form, QObject* parent) : QStyledItemDelegate(parent), form_(form) {}

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        // The column is looked up on every paint. Only the title column of rows that RowBlinksRed
        // reports is recoloured, for both plain and selected text, so a selected new row still
        // blinks.
        QStyledItemDelegate::initStyleOption(option, index);
        const auto& col = form_.Grid()->Model().Column(index.column());
        if (col.Name == QLatin1String(F::kNewsTitle) && form_.RowBlinksRed(index.row())) {
            option->palette.setColor(QPalette::Text, Qt::red);
            option->palette.setColor(QPalette::HighlightedText, Qt::red);
        }
    }

private:
    TFormNews& form_;
};

}  // namespace

// Every resource request gets an empty variant, so images and other referenced resources in a
// story render as nothing.
QVariant TNewsViewer::loadResource(int, const QUrl&)
{
    return {};  // images are not shown and nothing is read from files or the network
}

TFormNews::TFormNews(termdata::TTerminalContext context, TNewsServices services, QWidget* parent)
    : TShellFrame(parent), context_(std::move(context)), services_(std::move(services))
{
    // Missing clock and timer factories fall back to the real date and QTimer, so callers may
    // inject their own.
    if (!services_.Today)
        services_.Today = [] { return QDate::currentDate(); };
    if (!services_.MakeTimer)
        services_.MakeTimer = [] { return std::unique_ptr<INewsTimer>(new TQtNewsTimer(false)); };
    // Both timers come from the same single-shot factory. blinkTimer_ restarts itself in its
    // callback and so ticks every kBlinkMs, while update_ is started again only after a headlines
    // or update answer.
    update_ = services_.MakeTimer();
    blinkTimer_ = services_.MakeTimer();
    update_->OnTimeout = [this] { UpdateDue(); };
    blinkTimer_->OnTimeout = [this] {
        BlinkDue();
        blinkTimer_->Start(TNewsFeedCore::kBlinkMs);
    };
    // The palette's text colour is kept so that DefaultFont can restore it; it is also the
    // starting font colour.
    textColour_ = palette().color(QPalette::ButtonText);
    settings_.FontColor = colourToInt(textColour_);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);
    auto* bar = new QHBoxLayout;
    const QDate today = services_.Today();
    start_ = new QDateEdit(today, this);
    stop_ = new QDateEdit(today, this);
    for (QDateEdit* d : {start_, stop_}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    }
    start_->setToolTip(QStringLiteral("Дата начала графика"));
    stop_->setToolTip(QStringLiteral("Дата окончания графика"));
    auto* ask = new QPushButton(QStringLiteral("Получить данные с сервера"), this);
    connect(ask, &QPushButton::clicked, this, &TFormNews::AskHeadlines);
    filter_ = new QComboBox(this);
    filter_->setEditable(true);
    filter_->setInsertPolicy(QComboBox::NoInsert);
    filter_->setMinimumWidth(160);
    filter_->lineEdit()->setPlaceholderText(QStringLiteral("текст заголовка, * и ?"));
    connect(filter_->lineEdit(), &QLineEdit::returnPressed, this, &TFormNews::FilterEntered);
    // On leaving the field, the text is recorded in the history and the drop-down is rebuilt from
    // it. Signals are blocked meanwhile so that clearing and refilling fire nothing, and the edit
    // text is put back because clear() empties it.
    connect(filter_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        TNewsFeedCore::Record(settings_.FilterHistory, filter_->currentText());
        const QString t = filter_->currentText();
        filter_->blockSignals(true);
        filter_->clear();
        filter_->addItems(settings_.FilterHistory);
        filter_->setEditText(t);
        filter_->blockSignals(false);
    });
    filterButton_ = new QToolButton(this);
    filterButton_->setText(QStringLiteral("Фильтр по заголовкам"));
    filterButton_->setCheckable(true);
    connect(filterButton_, &QToolButton::toggled, this, [this] { ApplyFilter(); });
    bar->addWidget(start_);
    bar->addWidget(new QLabel(QStringLiteral("—"), this));
    bar->addWidget(stop_);
    bar->addWidget(ask);
    bar->addSpacing(12);
    bar->addWidget(filter_, 1);
    bar->addWidget(filterButton_);
    v->addLayout(bar);

    tabs_ = new QTabBar(this);
    tabs_->setVisible(false);
    tabs_->setExpanding(false);
    // applying_ is set while ThemesArrived rebuilds the tabs, so removing and adding tabs does not
    // refilter once per tab.
    connect(tabs_, &QTabBar::currentChanged, this, [this] {
        if (!applying_)
            ApplyFilter();
    });
    v->addWidget(tabs_);

    split_ = new QSplitter(Qt::Vertical, this);
    split_->setChildrenCollapsible(false);
    grid_ = new termgrid::TAdvColumnGrid(split_);
    grid_->setMinimumHeight(kMinPanel);
    // Both design columns are declared before Loaded(); field columns from answers are added later
    // by AddFieldColumns.
    grid_->AddDesignColumn(QString::fromLatin1(F::kNewsTime), QStringLiteral("Время"), 65);
    grid_->AddDesignColumn(QString::fromLatin1(F::kNewsTitle), QStringLiteral("Заголовоки новостей"), 400);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setItemDelegate(new TBlinkDelegate(*this, grid_));
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->Loaded();
    grid_->OnLog = [this](int level, const QString& text) { context_.WriteLog(text, level); };
    // Double-clicking any cell asks for the story of that row.
    connect(grid_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) { AskBody(i.row()); });
    auto* gridMenu = new QMenu(grid_);
    grid_->AppendStandardMenu(gridMenu);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this, gridMenu](const QPoint& at) { gridMenu->popup(grid_->viewport()->mapToGlobal(at)); });

    auto* lower = new QWidget(split_);
    lower->setMinimumHeight(kMinPanel);
    auto* lv = new QVBoxLayout(lower);
    lv->setContentsMargins(0, 0, 0, 0);
    auto* labels = new QHBoxLayout;
    auto* authorCaption = new QLabel(QStringLiteral("Создатель новости:"), lower);
    author_ = new QLabel(QStringLiteral("---"), lower);
    auto* titleCaption = new QLabel(QStringLiteral("Заголовок новости:"), lower);
    title_ = new QLabel(QStringLiteral("---"), lower);
    for (QLabel* l : {author_, title_}) {
        l->setTextFormat(Qt::PlainText);  // server texts are never markup
        l->setMinimumWidth(20);
        // An Ignored horizontal policy keeps long server text from widening the window; setLabel
        // then shows the full text as a tool tip.
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    labels->addWidget(authorCaption);
    labels->addWidget(author_, 1);
    labels->addWidget(titleCaption);
    labels->addWidget(title_, 3);
    lv->addLayout(labels);
    auto* buttons = new QHBoxLayout;
    // Caption and slot pairs, so that the buttons below and the viewer's context menu reach the
    // same four commands.
    const std::pair<QString, void (TFormNews::*)()> commands[] = {
        {QStringLiteral("Печать новости"), &TFormNews::PrintText},
        {QStringLiteral("Копировать в Word"), &TFormNews::CopyToWord},
        {QStringLiteral("Настроить шрифт"), &TFormNews::ChooseFont},
        {QStringLiteral("Шрифт по умолчанию"), &TFormNews::DefaultFont},
    };
    for (const auto& [caption, slot] : commands) {
        auto* b = new QPushButton(caption, lower);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    lv->addLayout(buttons);
    viewer_ = new TNewsViewer(lower);
    // Both kinds of link following are off, so every click arrives only at LinkClicked, which
    // checks the scheme first.
    viewer_->setOpenLinks(false);
    viewer_->setOpenExternalLinks(false);
    viewer_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(viewer_, &QTextBrowser::anchorClicked, this, &TFormNews::LinkClicked);
    auto* viewerMenu = new QMenu(viewer_);
    viewerMenu->addAction(QStringLiteral("Печать"), this, &TFormNews::PrintText);
    viewerMenu->addAction(QStringLiteral("Копировать в Word"), this, &TFormNews::CopyToWord);
    viewerMenu->addAction(QStringLiteral("Настроить шрифт"), this, &TFormNews::ChooseFont);
    viewerMenu->addAction(QStringLiteral("Шрифт по умолчанию"), this, &TFormNews::DefaultFont);
    connect(viewer_, &QWidget::customContextMenuRequested, this,
            [this, viewerMenu](const QPoint& at) { viewerMenu->popup(viewer_->viewport()->mapToGlobal(at)); });
    lv->addWidget(viewer_, 1);
    split_->addWidget(grid_);
    split_->addWidget(lower);
    v->addWidget(split_, 1);
    resize(900, 600);
    // Applies the default font and colour while html_ is still empty.
    showText();

    // The four sessions with their parsers; the themes session asks at its login.
    themesParser_ = std::make_unique<session::TMetadataParser>(&sesNewsThemes);
    headersParser_ = std::make_unique<session::TMetadataParser>(&sesNewsHeaders);
    updateParser_ = std::make_unique<session::TMetadataParser>(&sesNewsUpdate);
    bodyParser_ = std::make_unique<session::TMetadataParser>(&sesNewsBody);
    // Loads the parser's metadata and describes the session's answer with it. Any exception is
    // caught by the OnData lambda that called it and logged at level 1, so a bad answer never
    // leaves the callback.
    auto described = [](session::TBrokerSession* s, session::TMetadataParser& p) {
        p.LoadMetadata();
        return s->Answer().Described(p);
    };
    sesNewsThemes.OnLogin = [this](session::TBrokerSession*) { AskThemes(); };
    sesNewsThemes.OnData = [this, described](session::TBrokerSession* s) {
        try {
            ThemesArrived(described(s, *themesParser_));
        } catch (const std::exception& e) {
            context_.WriteLog(QStringLiteral("EXCEPTION! sesNewsThemesData! ") + QString::fromUtf8(e.what()), 1);
        }
    };
    sesNewsHeaders.OnData = [this, described](session::TBrokerSession* s) {
        try {
            HeadlinesArrived(described(s, *headersParser_));
        } catch (const std::exception& e) {
            context_.WriteLog(QStringLiteral("EXCEPTION! sesNewsHeadersData! ") + QString::fromUtf8(e.what()), 1);
        }
    };
    sesNewsUpdate.OnData = [this, described](session::TBrokerSession* s) {
        try {
            UpdateArrived(described(s, *updateParser_));
        } catch (const std::exception& e) {
            context_.WriteLog(QStringLiteral("EXCEPTION! sesNewsUpdateData! ") + QString::fromUtf8(e.what()), 1);
        }
    };
    sesNewsBody.OnData = [this, described](session::TBrokerSession* s) {
        try {
            BodyArrived(described(s, *bodyParser_));
        } catch (const std::exception& e) {
            context_.WriteLog(QStringLiteral("EXCEPTION! sesNewsBodyData! ") + QString::fromUtf8(e.what()), 1);
        }
    };
    // The update counter's own hidden column.
    grid_->AddHiddenColumn(kUpdateCounterId);
    // The name is what ApplyFilter matches to fill this column with each row's counter.
    grid_->Model().Column(grid_->ColumnById(kUpdateCounterId)).Name = kUpdateCounter;
}

// Every session callback captures this. They are cleared first, so no session holds such a lambda
// while the form's members are being destroyed.
TFormNews::~TFormNews()
{
    for (session::TBrokerSession* s : {&sesNewsThemes, &sesNewsHeaders, &sesNewsUpdate, &sesNewsBody}) {
        s->OnLogin = nullptr;
        s->OnData = nullptr;
    }
}

// Must be called to start work. With an injected Send there is no session to log in, so themes are
// asked at once; otherwise the themes session is made ready and its OnLogin asks for them.
void TFormNews::Init()
{
    blinkTimer_->Start(TNewsFeedCore::kBlinkMs);
    if (services_.Send)
        AskThemes();  // no session to wait for
    else
        sesNewsThemes.LoginReady();
}

// The caption is set only for an MDI child host whose title is still empty, so a title given by
// the host is kept.
void TFormNews::Opened(QWidget* host)
{
    if (auto* h = qobject_cast<termshell::TMDIChild*>(host); h && h->WindowWidget()->windowTitle().isEmpty())
        h->WindowWidget()->setWindowTitle(kCaption);
}

// An injected Send takes precedence. Otherwise the parser is picked by channel, and any channel
// other than Themes, Headlines or Update goes to the body parser.
void TFormNews::send(TNewsChannel channel, const QString& variant, const QString& params)
{
    const QString query = QString::fromLatin1(protocol::query::kList);
    if (services_.Send) {
        services_.Send(channel, query, variant, params);
        return;
    }
    session::TMetadataParser* p = channel == TNewsChannel::Themes      ? themesParser_.get()
                                  : channel == TNewsChannel::Headlines ? headersParser_.get()
                                  : channel == TNewsChannel::Update    ? updateParser_.get()
                                                                       : bodyParser_.get();
    p->SendQuery(query, variant, params);
}

// ------------------------------------------------------------------ queries and answers

void TFormNews::AskThemes()
{
    try {
        // The variant is the headlines' one, as the server's description of themes expects.
        send(TNewsChannel::Themes, QString::fromStdString(protocol::Code(protocol::list::kNews)), TNewsFeedCore::ThemesParams());
    } catch (const std::exception& e) {
        context_.WriteLog(QStringLiteral("EXCEPTION! sesNewsThemesLogin! ") + QString::fromUtf8(e.what()), 1);
    }
}

// Tab 0 is the all-themes tab and carries no data, so selectedTheme maps it to 0. Each theme tab
// stores its id, and the core's selected theme becomes current. Headlines are always asked after
// the tabs are rebuilt.
void TFormNews::ThemesArrived(const session::TAnswerRows& rows)
{
    core_.ThemesAnswer(rows);
    applying_ = true;
    while (tabs_->count() > 0)
        tabs_->removeTab(0);
    if (core_.TabsShown()) {
        tabs_->addTab(QStringLiteral("ВСЕ"));
        for (const TNewsTheme& t : core_.Themes()) {
            const int i = tabs_->addTab(t.Name);
            tabs_->setTabData(i, t.Id);
            if (t.Id == core_.SelectedTheme())
                tabs_->setCurrentIndex(i);
        }
    }
    tabs_->setVisible(core_.TabsShown());
    applying_ = false;
    AskHeadlines();
}

// Polling stops first, so no update runs against the old range before the new headlines answer
// decides whether to restart it.
void TFormNews::AskHeadlines()
{
    update_->Stop();
    try {
        send(TNewsChannel::Headlines, QString::fromStdString(protocol::Code(protocol::list::kNews)),
             TNewsFeedCore::HeadlinesParams(start_->date(), stop_->date()));
    } catch (const std::exception& e) {
        context_.WriteLog(QStringLiteral("EXCEPTION! sesNewsHeaders! ") + QString::fromUtf8(e.what()), 1);
    }
}

void TFormNews::HeadlinesArrived(const session::TAnswerRows& rows)
{
    // Columns for the answer's fields must exist in the grid before ApplyFilter looks up cells by
    // column name.
    grid_->AddFieldColumns(rows);
    core_.HeadlinesAnswer(rows);
    // Polls compares the range's end with today; the poll starts only when it says so.
    if (TNewsFeedCore::Polls(stop_->date(), services_.Today()))
        update_->Start(TNewsFeedCore::kPollMs);
    applyTimeColumn();
    ApplyFilter();
}

void TFormNews::UpdateDue()
{
    update_->Stop();
    try {
        send(TNewsChannel::Update, QString::fromStdString(protocol::Code(protocol::list::kNews)),
             core_.UpdateParams(start_->date(), stop_->date()));
    } catch (const std::exception& e) {
        context_.WriteLog(QStringLiteral("EXCEPTION! sesNewsUpdate! ") + QString::fromUtf8(e.what()), 1);
    }
}

// An empty answer adds no columns and changes no rows. The poll is restarted after every answer
// while the range still reaches today.
void TFormNews::UpdateArrived(const session::TAnswerRows& rows)
{
    if (rows.Rows() > 0)
        grid_->AddFieldColumns(rows);
    if (core_.UpdateAnswer(rows))
        ApplyFilter();
    if (TNewsFeedCore::Polls(stop_->date(), services_.Today()))
        update_->Start(TNewsFeedCore::kPollMs);
}

void TFormNews::BlinkDue()
{
    // The viewport is repainted only on ticks where the blink countdown moved, and the delegate
    // recolours titles during that paint.
    if (core_.BlinkTick())
        grid_->viewport()->update();
}

bool TFormNews::RowBlinksRed(int gridRow) const
{
    // Rows loaded by a full headlines answer have an empty counter cell, so toInt fails and they
    // never blink.
    const int col = grid_->ColumnById(kUpdateCounterId);
    if (col < 0)
        return false;
    bool ok = false;
    const int counter = grid_->Model().Cell(col, gridRow).toInt(&ok);
    return ok && core_.TitleRed(counter);
}

void TFormNews::AskBody(int gridRow)
{
    // The last column named after the news id wins. With no such column, or a row of -1 from an
    // invalid index, nothing is sent.
    int col = -1;
    for (int c = 0; c < grid_->Model().columnCount(); ++c)
        if (grid_->Model().Column(c).Name == QLatin1String(F::kNewsId))
            col = c;
    if (col < 0 || gridRow < 0)
        return;
    const auto params = TNewsFeedCore::BodyParams(grid_->Model().Cell(col, gridRow));
    if (!params)
        return;
    try {
        send(TNewsChannel::Body, QString::fromStdString(protocol::Code(protocol::list::kNewsBody)), *params);
    } catch (const std::exception& e) {
        context_.WriteLog(QStringLiteral("EXCEPTION! sesNewsBody! ") + QString::fromUtf8(e.what()), 1);
    }
}

void TFormNews::BodyArrived(const session::TAnswerRows& rows)
{
    // Labels are reset first, so a story whose id is not in the headline list shows placeholders.
    setLabel(author_, QString());
    setLabel(title_, QString());
    QString id;
    html_ = TNewsFeedCore::BodyHtml(rows, &id);
    showText();
    if (const THeadline* h = core_.Find(id)) {
        setLabel(author_, h->Author);
        setLabel(title_, h->Title);
    }
}

void TFormNews::setLabel(QLabel* label, const QString& text)
{
    // An empty text shows the "---" placeholder, but the cut test measures the real text, so an
    // empty text never gets a tool tip.
    label->setText(text.isEmpty() ? QStringLiteral("---") : text);
    // The hint only when the text is cut; tool tips guess rich text, so it goes escaped.
    const bool cut = label->fontMetrics().horizontalAdvance(text) > label->width();
    label->setToolTip(cut && !text.isEmpty() ? text.toHtmlEscaped() : QString());
}

// ------------------------------------------------------------------ grid and filter

void TFormNews::applyTimeColumn()
{
    // Works on the grid column with id 0. For example, within one year it measures "00.00 00:00"
    // plus 12 px of padding; if that is 82 px, the width is max(65, 82) = 82.
    const int col = grid_->ColumnById(0);
    if (col < 0)
        return;
    // The designed widths, or what the text needs in this font.
    const bool years = start_->date().year() != stop_->date().year();
    const int needed = grid_->fontMetrics().horizontalAdvance(years ? QStringLiteral("00.00.00 00:00")
                                                                    : QStringLiteral("00.00 00:00")) + 12;
    const int width = std::max(years ? 85 : 65, needed);
    grid_->Model().Column(col).Width = width;
    grid_->setColumnWidth(col, width);
}

// Returns 0, meaning all themes, when tabs are hidden, when the all tab is current, or when there
// is no current tab (index -1).
int TFormNews::selectedTheme() const
{
    if (!core_.TabsShown() || tabs_->currentIndex() <= 0)
        return 0;
    return tabs_->tabData(tabs_->currentIndex()).toInt();
}

// A non-empty pattern is used only while the filter button is checked. An empty filter text
// unchecks the button with its signals blocked, so toggled does not re-enter ApplyFilter.
void TFormNews::ApplyFilter()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString pattern;
    if (filterButton_->isChecked()) {
        const QString text = filter_->currentText();
        if (text.isEmpty()) {
            const QSignalBlocker b(filterButton_);
            filterButton_->setChecked(false);
        } else {
            pattern = TNewsFeedCore::FilterPattern(text);
            // The normalised pattern, such as "*text*", is written back so the user sees what was
            // matched.
            if (pattern != text)
                filter_->setEditText(pattern);
        }
    }
    const std::vector<int> shown = core_.Visible(selectedTheme(), pattern);
    const bool years = start_->date().year() != stop_->date().year();
    // A two-digit year is added only when the range spans years, matching the width chosen in
    // applyTimeColumn.
    const QString timeFormat = years ? QStringLiteral("dd.MM.yy hh:mm") : QStringLiteral("dd.MM hh:mm");
    // Each row becomes one span of NUL-terminated UTF-8 cells in grid column order. For example,
    // with only a time and a title column, a row gives "12.03 10:15\0Title\0": span at 0, length
    // 18.
    QByteArray data;
    std::vector<termgrid::TColumnGridModel::Span> spans;
    const auto& columns = grid_->Model().Columns();
    for (int i : shown) {
        const THeadline& h = core_.Headlines()[std::size_t(i)];
        termgrid::TColumnGridModel::Span s;
        s.at = data.size();
        for (const termgrid::TGridColumn& c : columns) {
            QString cell;
            if (c.Name == QLatin1String(F::kNewsTime))
                cell = h.Time.isValid() ? h.Time.toString(timeFormat) : h.Fields.value(c.Name);
            else if (c.Name == kUpdateCounter)
                cell = h.UpdateCounter >= 0 ? QString::number(h.UpdateCounter) : QString();
            else
                cell = h.Fields.value(c.Name);
            // Embedded NULs are stripped because NUL is the cell separator in the packed buffer.
            cell.remove(QChar(0));
            data += cell.toUtf8();
            data += '\0';
        }
        s.length = data.size() - s.at;
        spans.push_back(s);
    }
    grid_->Model().SetRows(std::move(data), std::move(spans));
    grid_->FitColumnsToContents();
    QApplication::restoreOverrideCursor();
}

// The button is checked with its signals blocked so that ApplyFilter runs exactly once, and then
// the history and drop-down are rebuilt as on editingFinished.
void TFormNews::FilterEntered()
{
    {
        const QSignalBlocker b(filterButton_);
        filterButton_->setChecked(true);
    }
    ApplyFilter();
    TNewsFeedCore::Record(settings_.FilterHistory, filter_->currentText());
    const QString t = filter_->currentText();
    const QSignalBlocker b(filter_);
    filter_->clear();
    filter_->addItems(settings_.FilterHistory);
    filter_->setEditText(t);
}

// ------------------------------------------------------------------ the text

void TFormNews::showText()
{
    // setHtml runs last, because a default style sheet only affects content set after it.
    QFont font(settings_.FontName, settings_.FontSize);
    viewer_->document()->setDefaultFont(font);
    viewer_->document()->setDefaultStyleSheet(QStringLiteral("body { color: %1; } pre { font-family: 'Courier New'; }")
                                                  .arg(intToColour(settings_.FontColor).name()));
    viewer_->setHtml(html_);
}

void TFormNews::LinkClicked(const QUrl& url)
{
    // Only http and https links are passed on. Any other link is logged, cut to 200 characters,
    // and not opened.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        context_.WriteLog(QStringLiteral("Ссылка в тексте новости не открыта (открываются только адреса http и https): ")
                          + url.toString().left(200));
        return;
    }
    // An injected OpenUrl takes precedence over the desktop handler. A failure is only logged,
    // with a hint to open the address by hand.
    const bool opened = services_.OpenUrl ? services_.OpenUrl(url) : QDesktopServices::openUrl(url);
    if (!opened)
        context_.WriteLog(QStringLiteral("Не удалось открыть адрес ") + url.toString()
                          + QStringLiteral(": откройте его в браузере вручную."));
}

void TFormNews::PrintText()
{
    try {
        if (services_.Print) {
            services_.Print(*viewer_->document());
            return;
        }
        // Uses the terminal's shared printer and sets 2 mm margins only after the dialog is
        // accepted.
        QPrinter& printer = termshell::TerminalPrinter();
        QPrintDialog dialog(&printer, this);
        if (dialog.exec() == QDialog::Accepted) {
            printer.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
            viewer_->document()->print(&printer);
        }
    } catch (const std::exception& e) {
        context_.WriteLog(QStringLiteral("EXCEPTION! Печать новости! ") + QString::fromUtf8(e.what()), 1);
    }
}

void TFormNews::CopyToWord()
{
    // Any failure is ignored: the word processor is the user's own.
    try {
        const QString html = viewer_->document()->toHtml();
        const QString text = viewer_->document()->toPlainText();
        if (services_.ToWordProcessor) {
            services_.ToWordProcessor(html, text);
            return;
        }
        // The clipboard takes ownership of the mime data, which carries both HTML and plain text.
        auto* mime = new QMimeData;
        mime->setHtml(html);
        mime->setText(text);
        QApplication::clipboard()->setMimeData(mime);
        // The document is also written as ODF to a fixed file name in the temp directory,
        // overwritten on each copy, and opened with the system handler only if the write
        // succeeded.
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
        const QString file = QDir(dir).filePath(QStringLiteral("tessan-news.odt"));
        QTextDocumentWriter writer(file, "odf");
        if (writer.write(viewer_->document()))
            QDesktopServices::openUrl(QUrl::fromLocalFile(file));
    } catch (...) {
    }
}

void TFormNews::ChooseFont()
{
    QFont font(settings_.FontName, settings_.FontSize);
    QColor colour = intToColour(settings_.FontColor);
    bool ok = false;
    // An injected chooser may change both font and colour. The Qt font dialog changes only the
    // font, so the colour stays as it was.
    if (services_.ChooseFont) {
        ok = services_.ChooseFont(font, colour);
    } else {
        font = QFontDialog::getFont(&ok, font, this, QStringLiteral("Настроить шрифт"));
    }
    if (!ok)
        return;
    settings_.FontName = font.family();
    // A font sized in pixels reports pointSize -1, so the previous size is kept.
    settings_.FontSize = font.pointSize() > 0 ? font.pointSize() : settings_.FontSize;
    settings_.FontColor = colourToInt(colour);
    showText();
}

void TFormNews::DefaultFont()
{
    settings_.FontName = QStringLiteral("Times New Roman");
    settings_.FontSize = 10;
    settings_.FontColor = colourToInt(textColour_);
    showText();
}

// ------------------------------------------------------------------ settings and layout

void TFormNews::SaveSettings(termcore::TRecordWriter& w)
{
    // Column layout and the current theme are refreshed from the widgets before the settings are
    // written.
    settings_.Columns = grid_->SaveColumns();
    settings_.ThemeId = selectedTheme();
    settings_.Save(w);
}

void TFormNews::LoadSettings(termcore::TRecordReader& r)
{
    try {
        // Loading into a local copy means a damaged record throws before settings_, the grid or
        // the filter is touched.
        TNewsSettings s;
        s.Load(r);
        settings_ = s;
        if (!s.Columns.isEmpty())
            grid_->LoadColumns(s.Columns);
        filter_->clear();
        filter_->addItems(s.FilterHistory);
        filter_->setEditText(QString());
        // The saved theme is applied by the next themes answer, which then clears it.
        core_.RememberTheme = s.ThemeId;
        showText();
    } catch (const std::exception&) {
        // A damaged record: the window keeps its defaults.
    }
}

void TFormNews::resizeEvent(QResizeEvent* event)
{
    TShellFrame::resizeEvent(event);
    const int total = split_->height();
    // Each resize splits the height evenly whenever both panes fit their minimum. For example, 401
    // px gives 200 and 201.
    if (total > 2 * kMinPanel)
        split_->setSizes({total / 2, total - total / 2});
}

// The factory keeps a pointer to context and a reference to registry, so both must outlive the
// registration. Each new window gets its own copy of the context, with Registry filled in when it
// is unset.
void RegisterNewsKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context, TNewsServices services)
{
    termcore::RegisterTerminalKind(registry, termcore::kinds::NewsFeed,
                               [services, ctx = &context, &registry](QWidget* owner, termcore::TFrameInfo&,
                                                                     termcore::TShellMenuInfo*) -> termshell::TShellFrame* {
                                   termdata::TTerminalContext c = *ctx;
                                   if (!c.Registry)
                                       c.Registry = &registry;
                                   return new TFormNews(c, services, owner);
                               });
}

}  // namespace termnews
