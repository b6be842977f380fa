/*
 * Wires a column grid and one list session into a frame: the constructor routes the grid's log and
 * extra-export hooks and the session's login and data callbacks, so each login reloads the list
 * and each answer reaches ApplyAnswer through ListAnswer. Init starts the session (unless turned
 * off), refreshes the commands and puts the window's change frame into the context's open frames;
 * Done, also run by the destructor, takes it out again. Queries go to the injected SendList
 * service or to SesList, whose errors SessionCall logs. Settings are written and read in one fixed
 * order: columns, filter, caption, then the window's own.
 */
#include "termlist/ListWindow.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QToolTip>

#include "termcore/Navigator.h"
#include "termcore/WindowRecord.h"
#include "termdata/ChangeDispatch.h"
#include "termdata/MainDataModule.h"
#include "termfilter/FilterChoice.h"
#include "termgrid/ColumnGrid.h"
#include "termshell/Hosts.h"

namespace termlist {

TListWindow::TListWindow(termdata::TTerminalContext context, TListServices services, QWidget* parent)
    : termshell::TShellFrame(parent), ctx_(std::move(context)), services_(std::move(services))
{
    grid_ = new termgrid::TAdvColumnGrid(this);
    grid_->OnLog = [this](int level, const QString& text) { Log(text, level); };
    // Called by the grid for export formats past its own. The index is taken as 1 based into
    // exports_, and anything outside 1..exports_.size() is ignored. A failed writer logs the file
    // name and its error text at level 1.
    grid_->OnSpecialExport = [this](int index, const QString& fileName) {
        if (index < 1 || index > int(exports_.size()))
            return;
        QString error;
        if (!exports_[std::size_t(index - 1)].Write(fileName, &error))
            Log(QStringLiteral("Экспорт в файл ") + fileName + QStringLiteral(": ") + error, 1);
    };
    // Each login, including the first one set off by Init's LoginReady, reloads the whole list.
    SesList.OnLogin = [this](session::TBrokerSession*) { ReloadList(); };
    SesList.OnData = [this](session::TBrokerSession* s) { ListAnswer(s->Answer()); };
}

TListWindow::~TListWindow()
{
    // The callbacks capture this, so they are cleared first; otherwise a late login or answer
    // could reach a window that is being destroyed.
    SesList.OnLogin = nullptr;
    SesList.OnData = nullptr;
    // This qualified call runs the base Done even when the host never called it. It takes the
    // frame out of the dispatch, as the test with no Done checks.
    TListWindow::Done();
}

// Only TSessionError is caught; it yields false. Any other exception passes to the caller.
bool TListWindow::SessionCall(const std::function<void()>& call, const QString& sessionName) const
{
    try {
        call();
        return true;
    } catch (const session::TSessionError& e) {
        Log(QStringLiteral("EXCEPTION! ") + sessionName + QStringLiteral("! ") + e.text(), 1);
    }
    return false;
}

// ---------------------------------------------------------------- menu

void TListWindow::BuildPopupMenu()
{
    popup_ = new QMenu(this);
    popup_->setObjectName(QStringLiteral("PopupMenu1"));
    AddRowCommands(popup_);
    popup_->addSeparator();
    // This is the same condition ShowFilter checks. Without filter options or a filter dialog,
    // there is no item and filterAction_ stays null.
    if (FilterOptions() != 0 && ctx_.Filter)
        filterAction_ = popup_->addAction(QStringLiteral("Фильтр"), this, [this] { ShowFilter(); });
    popup_->addAction(QStringLiteral("Обновить с сервера"), this, [this] { ReloadList(); });
    popup_->addAction(QStringLiteral("Справка"), this, [this] { ShowHelp(); });
    AddViewCommands(popup_);
    grid_->AppendStandardMenu(popup_);
    // The export offers the window's own formats beside the grid's.
    if (!exports_.empty())
        for (QAction* a : popup_->actions())
            if (a->text() == QStringLiteral("Экспорт в файл...")) {
                disconnect(a, &QAction::triggered, nullptr, nullptr);
                connect(a, &QAction::triggered, this, &TListWindow::ShowExportDialog);
            }
    connect(popup_, &QMenu::aboutToShow, this, &TListWindow::UpdateRowCommands);
    // The grid's earlier context-menu handlers are removed so that only this popup shows. The
    // position is mapped from the viewport to the screen.
    disconnect(grid_, &QWidget::customContextMenuRequested, nullptr, nullptr);
    connect(grid_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popup_->exec(grid_->viewport()->mapToGlobal(pos)); });
}

void TListWindow::AddExportFormat(const QString& filter, std::function<bool(const QString&, QString*)> writer)
{
    exports_.push_back({filter, std::move(writer)});
}

void TListWindow::ShowExportDialog()
{
    // The grid's filters come first and `own` counts them. Index 1..own is therefore a grid
    // format, and any higher index is one of the window's formats.
    QStringList filters = termgrid::TAdvColumnGrid::ExportFilter().split(QStringLiteral(";;"));
    const int own = int(filters.size());
    for (const TExportFormat& f : exports_)
        filters << f.Filter;
    int index = 0;
    QString name;
    if (services_.SaveFileName) {
        name = services_.SaveFileName(filters, &index);
    } else {
        QString selected;
        name = QFileDialog::getSaveFileName(this, QString(), QString(), filters.join(QStringLiteral(";;")), &selected);
        // When the chosen filter is not in the list, indexOf gives -1, so index becomes 0 and the
        // export stops at the check below.
        index = int(filters.indexOf(selected)) + 1;
    }
    if (name.isEmpty() || index < 1)
        return;
    static const char* const ext[] = {".txt", ".csv", ".htm", ".xlsx", ".odt"};
    // For a grid format, the suffix comes from the table by position. For the window's own format,
    // it is the text between "(*" and ")": "Reports (*.rep)" gives ".rep", and a filter with no
    // "(*" gives no suffix. The suffix is appended unless the name already ends with it in any
    // case, so "a.REP" stays as it is.
    const QString suffix = index <= own ? QLatin1String(ext[index - 1])
                                        : filters.at(index - 1).section(QStringLiteral("(*"), 1).section(u')', 0, 0);
    if (!suffix.isEmpty() && !name.endsWith(suffix, Qt::CaseInsensitive))
        name += suffix;
    QString error;
    // Every export, the window's included, goes through the grid with the overall index. A failure
    // shows its error as a tooltip at the cursor.
    if (!grid_->Export(name, index, &error))
        QToolTip::showText(QCursor::pos(), error, this);
}

bool TListWindow::ShowFilter()
{
    if (FilterOptions() == 0 || !ctx_.Filter)
        return false;
    termfilter::TFilterResult result;
    // On cancel nothing changes and false is returned.
    if (!ctx_.Filter->Ask(FilterOptions(), FilterIncludesMoney(), &result))
        return false;
    ApplyFilter(result);
    return true;
}

void TListWindow::ApplyFilter(const termfilter::TFilterResult& result)
{
    SetFilterText(result.Text);
    // For example, "Числа" + ", отобранные" gives the caption "Числа, отобранные".
    SetCaption(DefaultCaption() + result.Description);
    // The reload comes after the filter is set because ListParams reads FilterText.
    ReloadList();
}

void TListWindow::ShowHelp() const
{
    if (ctx_.Navigator)
        ctx_.Navigator->ShowHelp(HelpTopic());
}

// ---------------------------------------------------------------- life cycle

void TListWindow::Init()
{
    if (services_.ConnectSessions)
        SessionCall([this] { SesList.LoginReady(); }, listSessionName_);  // the first full load
    UpdateCommands();
    termdata::ITradeFrame* frame = ChangeFrame();
    // The frame is added only when both the open-frame list and a change frame exist; from then on
    // Listed() is true.
    if (termdata::TOpenFrames* frames = ctx_.Frames(); frames && frame) {
        frames->Add(frame);
        joined_ = frame;
    }
    // UpdateCommands runs again on every data-ready broadcast.
    if (ctx_.Data)
        connect(ctx_.Data, &termdata::TMainDataModule::DataReadyBroadcast, this, &TListWindow::UpdateCommands);
}

void TListWindow::Opened(QWidget* host)
{
    // host_ is a QPointer, so a host that is gone reads as null and the caption falls back to the
    // parent widget.
    host_ = host;
    // A restored filtered window keeps its own caption; the command keeps its own.
    if (!savedCaption_.isEmpty())
        SetCaption(savedCaption_);
}

void TListWindow::Done()
{
    // Only the pointer is handed back: the frame may already be gone with the concrete window.
    termdata::ITradeFrame* frame = joined_;
    // joined_ is cleared before Remove, so a second Done (the destructor's, after the host's) does
    // nothing.
    joined_ = nullptr;
    if (termdata::TOpenFrames* frames = ctx_.Frames(); frames && frame)
        frames->Remove(frame);
}

void TListWindow::SetCaption(const QString& text)
{
    // The caption goes to the MDI child's window widget, else the host or parent, else this
    // widget. Caption reads from the same place.
    QWidget* host = host_ ? host_.data() : parentWidget();
    if (auto* h = qobject_cast<termshell::TMDIChild*>(host))
        h->WindowWidget()->setWindowTitle(text);
    else if (host)
        host->setWindowTitle(text);
    else
        setWindowTitle(text);
}

QString TListWindow::Caption() const
{
    QWidget* host = host_ ? host_.data() : parentWidget();
    if (auto* h = qobject_cast<termshell::TMDIChild*>(host))
        return h->WindowWidget()->windowTitle();
    return host ? host->windowTitle() : windowTitle();
}

void TListWindow::SaveSettings(termcore::TRecordWriter& w)
{
    // The order must match LoadSettings exactly.
    grid_->SaveColumnsTo(w);
    w.WriteString(FilterText());
    w.WriteString(Caption());
    SaveOwn(w);
}

void TListWindow::LoadSettings(termcore::TRecordReader& r)
{
    try {
        // Any std::exception while reading, such as from a truncated record, leaves the window
        // unfiltered.
        grid_->LoadColumnsFrom(r);
        SetFilterText(r.ReadString());
        savedCaption_ = r.ReadString();
        LoadOwn(r);
    } catch (const std::exception&) {
        SetFilterText(QString());
        // This is the default rather than empty, so Opened then shows the default caption.
        savedCaption_ = DefaultCaption();
    }
    // The settings come from a file anyone can edit, and the filter goes to the server.
    if (!SavedFilterValid()) {
        Log(DefaultCaption() + QStringLiteral(": сохраненный фильтр отброшен как неверный: ") + FilterText(), 1);
        ResetFilter();
        savedCaption_ = DefaultCaption();
    }
}

// ---------------------------------------------------------------- the list

void TListWindow::ReloadList() { SendList(ListQuery(), ListParams()); }

void TListWindow::SendList(const QString& query, const QString& params)
{
    if (services_.SendList)
        services_.SendList(query, params);
    else
        SessionCall([&] { SesList.Query(query, params); }, listSessionName_);
}

void TListWindow::ListAnswer(const session::TAnswerRows& rows)
{
    // The wait cursor is shown only while the concrete window applies the rows.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ApplyAnswer(rows);
    QApplication::restoreOverrideCursor();
}

}  // namespace termlist
