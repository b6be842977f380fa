#pragma once
// "Лента новостей" (TFormNews): theme tabs, the period, the headline grid with the title
// filter and its history, new headlines every 30 s that blink, and the text of the chosen item
// as HTML with its author and title. Any number may be open.

#include <QDate>
#include <QPointer>
#include <QTextBrowser>

#include <functional>
#include <memory>

#include "session/BrokerSession.h"
#include "session/MetadataParser.h"
#include "termcore/ShellRegistry.h"
#include "termdata/TerminalContext.h"
#include "termnews/NewsFeed.h"
#include "termshell/ShellFrame.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPrinter;
class QPushButton;
class QSplitter;
class QTabBar;
class QToolButton;

namespace termgrid {
class TAdvColumnGrid;
}

namespace termnews {

// A single-shot timer the window starts and stops; tests fire it themselves.
class INewsTimer {
public:
    virtual ~INewsTimer() = default;
    virtual void Start(int ms) = 0;
    virtual void Stop() = 0;
    virtual bool Active() const = 0;
    std::function<void()> OnTimeout;
};

// The session a query goes on.
enum class TNewsChannel { Themes, Headlines, Update, Body };

// What the window takes from outside besides the terminal's context; each has a default.
struct TNewsServices {
    // Today's date (the default period, and whether the period is polled).
    std::function<QDate()> Today;
    // The update timer (single-shot, 30 s) and the blink timer (every 250 ms); QTimers when null.
    std::function<std::unique_ptr<INewsTimer>()> MakeTimer;
    // Sends a query; default: through the channel's session and metadata parser.
    std::function<void(TNewsChannel, const QString& query, const QString& variant, const QString& params)> Send;
    // Opens an http or https address (other schemes never reach it); default: the desktop's
    // URL handler, without a command line.
    std::function<bool(const QUrl&)> OpenUrl;
    // Prints the text: default the print dialog, then the terminal's printer.
    std::function<void(QTextDocument&)> Print;
    // Chooses a font; false when cancelled. Default: the font dialog.
    std::function<bool(QFont& font, QColor& colour)> ChooseFont;
    // Hands the text to a word processor; default: clipboard (HTML and text) and the desktop's
    // handler of a document file.
    std::function<void(const QString& html, const QString& text)> ToWordProcessor;
};

// The viewer of the news text: no scripts, nothing loaded from anywhere.
class TNewsViewer : public QTextBrowser {
    Q_OBJECT
public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int type, const QUrl& name) override;
};

class TFormNews : public termshell::TShellFrame {
    Q_OBJECT
public:
    TFormNews(termdata::TTerminalContext context, TNewsServices services, QWidget* parent = nullptr);
    ~TFormNews() override;

    void Init() override;
    void Opened(QWidget* host) override;
    void SaveSettings(termcore::TRecordWriter& writer) override;
    void LoadSettings(termcore::TRecordReader& reader) override;

    // ---- the sessions' answers (the sessions call these; tests too)
    void ThemesArrived(const session::TAnswerRows& rows);
    void HeadlinesArrived(const session::TAnswerRows& rows);
    void UpdateArrived(const session::TAnswerRows& rows);
    void BodyArrived(const session::TAnswerRows& rows);

    // ---- commands
    void AskThemes();
    void AskHeadlines();  // "Получить данные с сервера"
    void UpdateDue();     // the update timer
    void BlinkDue();      // the blink timer
    void AskBody(int gridRow);
    void ApplyFilter();
    void FilterEntered();  // Enter in the filter field
    void LinkClicked(const QUrl& url);
    void PrintText();
    void CopyToWord();
    void ChooseFont();
    void DefaultFont();

    TNewsFeedCore& Core() { return core_; }
    termgrid::TAdvColumnGrid* Grid() const { return grid_; }
    QTabBar* Tabs() const { return tabs_; }
    QComboBox* FilterBox() const { return filter_; }
    QToolButton* FilterButton() const { return filterButton_; }
    QDateEdit* StartDate() const { return start_; }
    QDateEdit* StopDate() const { return stop_; }
    TNewsViewer* Viewer() const { return viewer_; }
    QLabel* AuthorLabel() const { return author_; }
    QLabel* TitleLabel() const { return title_; }
    INewsTimer& UpdateTimer() { return *update_; }
    INewsTimer& BlinkTimer() { return *blinkTimer_; }
    const TNewsSettings& Settings() const { return settings_; }
    // The title's colour in a grid row now (red while blinking).
    bool RowBlinksRed(int gridRow) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void send(TNewsChannel channel, const QString& variant, const QString& params);
    void fillGrid();
    void showText();
    void setLabel(QLabel* label, const QString& text);
    int selectedTheme() const;
    void applyTimeColumn();

    termdata::TTerminalContext context_;
    TNewsServices services_;
    TNewsFeedCore core_;
    TNewsSettings settings_;
    session::TBrokerSession sesNewsThemes, sesNewsHeaders, sesNewsUpdate, sesNewsBody;
    std::unique_ptr<session::TMetadataParser> themesParser_, headersParser_, updateParser_, bodyParser_;
    std::unique_ptr<INewsTimer> update_, blinkTimer_;
    QString html_;
    QColor textColour_;

    QTabBar* tabs_ = nullptr;
    QDateEdit* start_ = nullptr;
    QDateEdit* stop_ = nullptr;
    QComboBox* filter_ = nullptr;
    QToolButton* filterButton_ = nullptr;
    termgrid::TAdvColumnGrid* grid_ = nullptr;
    QSplitter* split_ = nullptr;
    QLabel* author_ = nullptr;
    QLabel* title_ = nullptr;
    TNewsViewer* viewer_ = nullptr;
    bool applying_ = false;
};

// Registers the news feed with its command; the context is kept by address.
void RegisterNewsKind(termcore::TShellRegistry& registry, const termdata::TTerminalContext& context,
                      TNewsServices services = {});

}  // namespace termnews
