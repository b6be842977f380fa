#pragma once
// The news feed without widgets: the themes, the headlines with the ids already shown, the
// newest time seen, the update counter and the blinking, the title filter with its wildcards
// and its history, and the window's saved settings. The window (FormNews.h) shows it and hands
// it the answers of its four sessions; tests drive it with answers of their own.

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

#include "session/AnswerRows.h"
#include "termcore/Convert.h"

namespace termcore {
class TRecordReader;
class TRecordWriter;
}  // namespace termcore

namespace termnews {

struct TNewsTheme {
    int Id = 0;
    QString Name;  // the tab's text
};

struct THeadline {
    QString Id;
    QDateTime Time;
    QString Title;
    QString Author;
    int ThemeId = 0;
    // The update counter when the row came with a poll; -1 for rows of a whole load.
    int UpdateCounter = -1;
    // Every field of the answer by name, as the answer shows it.
    QHash<QString, QString> Fields;
};

// The window's saved settings ("ncv03"; "ncv02" is read too, without the theme).
struct TNewsSettings {
    QByteArray Columns;
    QString FontName = QStringLiteral("Times New Roman");
    int FontSize = 10;
    int FontColor = 0;
    QStringList FilterHistory;
    int ThemeId = 0;

    void Save(termcore::TRecordWriter& w) const;
    // Throws termcore::EWindowRecordError on a damaged record or an unknown format.
    void Load(termcore::TRecordReader& r);
};

class TNewsFeedCore {
public:
    static constexpr int kPollMs = 30000;
    static constexpr int kBlinkMs = 250;
    static constexpr int kBlinks = 20;
    static constexpr int kHistory = 20;

    // ---- themes
    // Themes answer (described). After it, the tab of RememberTheme is the one to select
    // (SelectedTheme) and RememberTheme is forgotten.
    void ThemesAnswer(const session::TAnswerRows& rows);
    const std::vector<TNewsTheme>& Themes() const { return themes_; }
    // Fewer than two themes: no tab bar, and no theme condition.
    bool TabsShown() const { return themes_.size() >= 2; }
    int RememberTheme = 0;
    // The theme whose tab is to be selected after the themes answer (0: "ВСЕ").
    int SelectedTheme() const { return selected_; }

    // ---- headlines
    // The parameter texts of the themes, headlines, update and body queries.
    static QString ThemesParams();
    static QString HeadlinesParams(const QDate& start, const QDate& stop);
    // From the newest headline's time, to the second and inclusive (the start date when none
    // is known): an item published later in that same second is still fetched; the ids
    // already shown keep it from coming twice.
    QString UpdateParams(const QDate& start, const QDate& stop) const;
    // Only for an ID cell that is a whole number.
    static std::optional<QString> BodyParams(const QString& idCell);

    void HeadlinesAnswer(const session::TAnswerRows& rows);
    // Counts the answer; the new rows go on top in the answer's order (its first row topmost),
    // those already shown are skipped. Blinking starts when the answer had rows. True when
    // it had rows.
    bool UpdateAnswer(const session::TAnswerRows& rows);
    const std::vector<THeadline>& Headlines() const { return rows_; }
    QDateTime Latest() const { return latest_; }
    int UpdateCounter() const { return updateCounter_; }
    // Polling runs while the period ends today.
    static bool Polls(const QDate& stop, const QDate& today) { return stop == today; }

    // ---- body
    // The HTML of a body answer (its rows joined in order) and the id it is for.
    static QString BodyHtml(const session::TAnswerRows& rows, QString* id = nullptr);
    const THeadline* Find(const QString& id) const;

    // ---- blinking
    // One step of the 250 ms timer: true when the grid is to be painted again.
    bool BlinkTick();
    int BlinkCount() const { return blink_; }
    // Whether a TITLE cell of a row with this update counter is drawn red now.
    bool TitleRed(int rowUpdateCounter) const;

    // ---- filter
    // "ГАЗ" becomes "*ГАЗ*"; a text that begins or ends with "*" stays as it is.
    static QString FilterPattern(const QString& text);
    // '*' any run, '?' one character, case ignored; the whole title must match.
    static bool Matches(const QString& pattern, const QString& title);
    // The rows shown: of the theme (0: all) and matching the pattern (empty: no title condition).
    std::vector<int> Visible(int themeId, const QString& pattern) const;
    // Records a text at the top of the history (a known one moves there), at most 20.
    static void Record(QStringList& history, const QString& text);

private:
    THeadline read(const session::TAnswerRows& rows, int r) const;

    std::vector<TNewsTheme> themes_;
    int selected_ = 0;
    std::vector<THeadline> rows_;
    QSet<QString> known_;
    QDateTime latest_;
    int updateCounter_ = 0;
    int blink_ = 0;
};

}  // namespace termnews
