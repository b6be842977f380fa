#pragma once
// TListWindow: the base of the terminal's list windows (orders, deals, positions, postings
// ...). It holds what every such window has: one column grid, one list query session, the
// filter text, export (with the window's own formats) and print, the popup menu, help, the
// caption, the window's membership of the change dispatch (ended when the window goes) and
// its saved settings.
//
// A concrete window declares the rest: its columns (on Grid()), its query (ListQuery and
// ListParams), what an answer does (ApplyAnswer), its change kind (ChangeFrame), its row
// commands (AddRowCommands, UpdateCommands) and its help topic and caption. docs/
// terminal-core.md shows one being made.

#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "session/BrokerSession.h"
#include "termdata/TerminalContext.h"
#include "termshell/ShellFrame.h"

class QAction;
class QMenu;

namespace termdata {
class ITradeFrame;
}  // namespace termdata

namespace termlist {

using namespace termdata;
using termdata::ITradeFrame;

using session::TAnswerRows;
}  // namespace termlist

namespace termgrid {
class TAdvColumnGrid;
}

namespace termfilter {
struct TFilterResult;
}

namespace termlist {

// What a list window takes besides the terminal context, so that tests drive it without
// GateAuto or the file dialog.
struct TListServices {
    // Sends the list query; the list session's plain query when empty.
    std::function<void(const QString& query, const QString& params)> SendList;
    // The export's save dialog: the chosen file name and the chosen filter's index (1 based)
    // of the filters given; QFileDialog when empty.
    std::function<QString(const QStringList& filters, int* index)> SaveFileName;
    // The list session connects to GateAuto when the window starts (tests turn it off).
    bool ConnectSessions = true;
};

class TListWindow : public termshell::TShellFrame {
    Q_OBJECT
public:
    TListWindow(termdata::TTerminalContext context, TListServices services, QWidget* parent = nullptr);
    ~TListWindow() override;

    // ---- frame life cycle
    void Init() override;
    void Opened(QWidget* host) override;
    void Done() override;
    // The columns, the filter text and the caption, then the window's own (SaveOwn).
    void SaveSettings(termcore::TRecordWriter& writer) override;
    // Reads what SaveSettings wrote. A damaged record, or a saved filter the window does not
    // accept (SavedFilterValid), leaves the window unfiltered under its default caption; a
    // refused filter is logged.
    void LoadSettings(termcore::TRecordReader& reader) override;

    // ---- the list
    // Asks for the whole list again (also on every login of the list session).
    virtual void ReloadList();
    // Sends a list query on the list session.
    void SendList(const QString& query, const QString& params);
    // An answer of the list session (also called by tests with constructed rows).
    void ListAnswer(const session::TAnswerRows& rows);

    // ---- filter and caption
    virtual QString FilterText() const { return filter_; }
    virtual void SetFilterText(const QString& text) { filter_ = text; }
    // The caption a restored window was saved with (empty: the command's own).
    QString SavedCaption() const { return savedCaption_; }
    // Shows the terminal's filter dialog with the window's options; on OK the window takes
    // the result (ApplyFilter) and reads its list again. False when cancelled or when the
    // window has no filter or the terminal no dialog.
    bool ShowFilter();
    // "Фильтр" in the popup menu (null when the window offers none).
    QAction* FilterAction() const { return filterAction_; }
    QString Caption() const;
    void SetCaption(const QString& text);

    // ---- commands
    // Re-reads whether each command can run (trading state, routes); runs at start and on
    // every readiness change.
    virtual void UpdateCommands() {}
    // Re-reads the commands that depend on the current row; runs when the popup menu opens.
    virtual void UpdateRowCommands() {}
    void ShowExportDialog();
    void ShowHelp() const;
    // The export formats the window writes itself, after the grid's own; the writer gets the
    // file name and fills the error text when it fails.
    void AddExportFormat(const QString& filter, std::function<bool(const QString& fileName, QString* error)> writer);

    termgrid::TAdvColumnGrid* Grid() const { return grid_; }
    QMenu* PopupMenu() const { return popup_; }
    // In the change dispatch (from Init to Done or the window's end).
    bool Listed() const { return joined_ != nullptr; }
    const termdata::TTerminalContext& Context() const { return ctx_; }

    session::TBrokerSession SesList;

protected:
    // ---- what a concrete window declares
    virtual QString ListQuery() const = 0;
    virtual QString ListParams() const = 0;
    virtual void ApplyAnswer(const session::TAnswerRows& rows) = 0;
    // The window's part in the change dispatch (its Tag is the change kind); null: none.
    virtual termdata::ITradeFrame* ChangeFrame() { return nullptr; }
    virtual int HelpTopic() const = 0;
    virtual QString DefaultCaption() const = 0;
    // The row commands, put at the top of the popup menu.
    virtual void AddRowCommands(QMenu* menu) { Q_UNUSED(menu); }
    // Items after the list's own (refresh, help) and before the grid's.
    virtual void AddViewCommands(QMenu* menu) { Q_UNUSED(menu); }
    virtual void SaveOwn(termcore::TRecordWriter& writer) { Q_UNUSED(writer); }
    virtual void LoadOwn(termcore::TRecordReader& reader) { Q_UNUSED(reader); }
    // Whether the restored filter (and whatever else the window restored) may be used;
    // ResetFilter clears it all.
    virtual bool SavedFilterValid() const { return true; }
    // The filter dialog's options for this window (termfilter::TFilterOption; 0: no filter)
    // and whether its security condition takes the money of the trading systems.
    virtual int FilterOptions() const { return 0; }
    virtual bool FilterIncludesMoney() const { return false; }
    // Takes the dialog's result: the filter text, the caption "default caption + description",
    // and a reload. Windows that keep more (chosen lists, side, status) add theirs.
    virtual void ApplyFilter(const termfilter::TFilterResult& result);
    virtual void ResetFilter() { filter_.clear(); }

    // Builds the popup menu (call once, from the concrete constructor, after the columns).
    void BuildPopupMenu();
    // Runs a session call; a session error is logged with the session's name.
    bool SessionCall(const std::function<void()>& call, const QString& sessionName) const;
    void Log(const QString& text, int level) const { ctx_.WriteLog(text, level); }

    termdata::TTerminalContext ctx_;
    TListServices services_;
    // The name the list session has in log lines.
    QString listSessionName_ = QStringLiteral("SesList");

private:
    termgrid::TAdvColumnGrid* grid_ = nullptr;
    QMenu* popup_ = nullptr;
    QAction* filterAction_ = nullptr;
    QPointer<QWidget> host_;
    QString filter_;
    QString savedCaption_;
    termdata::ITradeFrame* joined_ = nullptr;
    struct TExportFormat {
        QString Filter;
        std::function<bool(const QString&, QString*)> Write;
    };
    std::vector<TExportFormat> exports_;
};

}  // namespace termlist
