/*
 * Provides TNewsFeedCore, the news window's widget-free state: the theme list, the headline list
 * with its set of known ids, the latest headline time, an update counter and a blink countdown. It
 * also provides static helpers that build query parameters and match wildcard filters, plus the
 * save and load format of TNewsSettings. HeadlinesAnswer replaces the list, and UpdateAnswer puts
 * unseen rows on top, stamped with a new counter value. BlinkTick counts the blinks down, and
 * TitleRed decides which titles are drawn red on each tick.
 */
#include "termnews/NewsFeed.h"

#include <QRegularExpression>

#include "protocol/Catalogue.h"
#include "protocol/Metadata.h"
#include "termcore/Query.h"
#include "termcore/WindowRecord.h"

namespace termnews {

namespace {

namespace F = protocol::metadata::field;
namespace P = protocol::param;

QString f(const char* name) { return QString::fromLatin1(name); }

// The ncv03 format appends ThemeId. Records in ncv02 still load, with ThemeId left at its default.
const QString kFormat3 = QStringLiteral("ncv03");
const QString kFormat2 = QStringLiteral("ncv02");

// Formats a date, at midnight unless a time is given, as terminal date-time text.
QString at(const QDate& d, const QTime& t = QTime(0, 0)) { return termcore::DateTimeText(termcore::DateTimeFromQt(QDateTime(d, t))); }

}  // namespace

// ------------------------------------------------------------------ settings

void TNewsSettings::Save(termcore::TRecordWriter& w) const
{
    // The write order must match Load exactly: format tag, columns, font name, size, colour,
    // newline-joined filter history, then theme id.
    w.WriteString(kFormat3);
    w.WriteBinary(Columns);
    w.WriteString(FontName);
    w.WriteInteger(FontSize);
    w.WriteInteger(FontColor);
    w.WriteString(FilterHistory.join(QLatin1Char('\n')));
    w.WriteInteger(ThemeId);
}

void TNewsSettings::Load(termcore::TRecordReader& r)
{
    // An unknown format tag, a blank font name or a size outside 1 to 200 throws, and *this is
    // assigned only after every check passes.
    const QString format = r.ReadString();
    if (format != kFormat3 && format != kFormat2)
        throw termcore::EWindowRecordError(QStringLiteral("unknown news settings ") + format.left(16));
    TNewsSettings s;
    s.Columns = r.ReadBinary();
    s.FontName = r.ReadString();
    s.FontSize = r.ReadInteger();
    s.FontColor = r.ReadInteger();
    // Empty lines are dropped, and a longer history is cut to its first kHistory entries.
    s.FilterHistory = r.ReadString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    while (s.FilterHistory.size() > TNewsFeedCore::kHistory)
        s.FilterHistory.removeLast();
    if (format == kFormat3)
        s.ThemeId = r.ReadInteger();
    if (s.FontName.trimmed().isEmpty() || s.FontSize <= 0 || s.FontSize > 200)
        throw termcore::EWindowRecordError(QStringLiteral("bad news font"));
    *this = s;
}

// ------------------------------------------------------------------ themes

void TNewsFeedCore::ThemesAnswer(const session::TAnswerRows& rows)
{
    themes_.clear();
    for (int r = 0; r < rows.Rows(); ++r) {
        TNewsTheme t;
        t.Id = rows.Integer(f(F::kThemeId), r, 0);
        t.Name = rows.Text(f(F::kThemeShortName), r);
        // A theme without a short name shows the first 20 characters of its full name followed by
        // "...".
        if (t.Name.isEmpty())
            t.Name = rows.Text(f(F::kThemeName), r).left(20) + QStringLiteral("...");
        themes_.push_back(t);
    }
    selected_ = 0;
    // The remembered theme is restored only when tabs are shown and a theme with that non-zero id
    // arrived. RememberTheme is consumed either way.
    if (TabsShown())
        for (const TNewsTheme& t : themes_)
            if (t.Id == RememberTheme && RememberTheme != 0)
                selected_ = t.Id;
    RememberTheme = 0;
}

// ------------------------------------------------------------------ queries

QString TNewsFeedCore::ThemesParams()
{
    return termcore::TQuery::List(protocol::list::kNewsThemes).Add(f(P::kFilter), QString()).Params();
}

QString TNewsFeedCore::HeadlinesParams(const QDate& start, const QDate& stop)
{
    // Both bounds are sent as midnight of their dates.
    return termcore::TQuery::List(protocol::list::kNews)
        .Add(f(P::kFilter), QString())
        .Add(f(P::Nth(0)), at(start))
        .Add(f(P::Nth(1)), at(stop))
        .Params();
}

QString TNewsFeedCore::UpdateParams(const QDate& start, const QDate& stop) const
{
    // Updates ask from the newest headline time seen, or from the start date's midnight when there
    // is none. Milliseconds are dropped, so 10:15:30.750 becomes 10:15:30.
    QDateTime from = latest_.isValid() ? latest_ : QDateTime(start, QTime(0, 0));
    from = from.addMSecs(-from.time().msec());  // to the second
    return termcore::TQuery::List(protocol::list::kNews)
        .Add(f(P::kFilter), QString())
        .Add(f(P::Nth(0)), termcore::DateTimeText(termcore::DateTimeFromQt(from)))
        .Add(f(P::Nth(1)), at(stop))
        .Params();
}

std::optional<QString> TNewsFeedCore::BodyParams(const QString& idCell)
{
    // The id must be an optional sign and 1 to 10 digits that also fits in an int. For example,
    // "42" passes, "12345678901" fails the pattern, and "9999999999" passes the pattern but fails
    // toInt.
    static const QRegularExpression whole(QStringLiteral("^[+-]?\\d{1,10}$"));
    const QString id = idCell.trimmed();
    bool ok = false;
    id.toInt(&ok);
    if (id.isEmpty() || !whole.match(id).hasMatch() || !ok)
        return std::nullopt;
    return termcore::TQuery::List(protocol::list::kNewsBody).Add(f(P::Nth(0)), id).Params();
}

// ------------------------------------------------------------------ answers

THeadline TNewsFeedCore::read(const session::TAnswerRows& rows, int r) const
{
    THeadline h;
    h.Id = rows.Text(f(F::kNewsId), r);
    h.Time = rows.DateTime(f(F::kNewsTime), r, QDateTime());
    h.Title = rows.Text(f(F::kNewsTitle), r);
    h.Author = rows.Text(f(F::kNewsAuthor), r);
    h.ThemeId = rows.Integer(f(F::kNewsThemeId), r, 0);
    // Every field of the answer is copied by name, so ApplyFilter can fill any grid column from
    // Fields.
    for (const QString& name : rows.FieldNames())
        h.Fields.insert(name, rows.Text(name, r));
    return h;
}

void TNewsFeedCore::HeadlinesAnswer(const session::TAnswerRows& rows)
{
    // A full answer replaces everything, and latest_ becomes the newest valid time among its rows.
    latest_ = QDateTime();
    rows_.clear();
    known_.clear();
    for (int r = 0; r < rows.Rows(); ++r) {
        THeadline h = read(rows, r);
        if (h.Time.isValid() && (!latest_.isValid() || h.Time > latest_))
            latest_ = h.Time;
        known_.insert(h.Id);
        rows_.push_back(std::move(h));
    }
}

bool TNewsFeedCore::UpdateAnswer(const session::TAnswerRows& rows)
{
    // The counter rises on every answer, even an empty one, so rows from an earlier update no
    // longer match and stop blinking.
    ++updateCounter_;
    if (rows.Rows() == 0)
        return false;
    // From the last row to the first, each new one on top: the answer's first row ends topmost.
    for (int r = rows.Rows() - 1; r >= 0; --r) {
        THeadline h = read(rows, r);
        // Ids already known are skipped, so repeated rows in overlapping updates are never
        // duplicated.
        if (known_.contains(h.Id))
            continue;
        h.UpdateCounter = updateCounter_;
        if (h.Time.isValid() && (!latest_.isValid() || h.Time > latest_))
            latest_ = h.Time;
        known_.insert(h.Id);
        rows_.insert(rows_.begin(), std::move(h));
    }
    // Blinking restarts even when every row was already known.
    blink_ = kBlinks;
    return true;
}

QString TNewsFeedCore::BodyHtml(const session::TAnswerRows& rows, QString* id)
{
    QString html;
    for (int r = 0; r < rows.Rows(); ++r)
        html += rows.Text(f(F::kNewsBody), r);
    // The story's id is taken from the first row, and is empty when there are no rows.
    if (id)
        *id = rows.Rows() > 0 ? rows.Text(f(F::kNewsId), 0) : QString();
    return html;
}

const THeadline* TNewsFeedCore::Find(const QString& id) const
{
    for (const THeadline& h : rows_)
        if (h.Id == id)
            return &h;
    return nullptr;
}

// ------------------------------------------------------------------ blinking

bool TNewsFeedCore::BlinkTick()
{
    if (blink_ <= 0)
        return false;
    --blink_;
    return true;
}

bool TNewsFeedCore::TitleRed(int rowUpdateCounter) const
{
    // Evaluated after BlinkTick has decremented. Rows from the latest update are red while the
    // countdown is odd and above 1, for example red at 5 and 3 and normal at 4 and 2. Counts of 1
    // and 0 leave them normal, so blinking ends unhighlighted.
    return blink_ > 1 && rowUpdateCounter == updateCounter_ && blink_ % 2 == 1;
}

// ------------------------------------------------------------------ filter

QString TNewsFeedCore::FilterPattern(const QString& text)
{
    // For example, "news" becomes "*news*", while "*news" and "news*" are left as typed.
    if (text.isEmpty() || text.startsWith(QLatin1Char('*')) || text.endsWith(QLatin1Char('*')))
        return text;
    return QLatin1Char('*') + text + QLatin1Char('*');
}

bool TNewsFeedCore::Matches(const QString& pattern, const QString& title)
{
    // Iterative wildcard match with backtracking to the last '*'.
    const QString p = pattern.toCaseFolded(), t = title.toCaseFolded();
    qsizetype pi = 0, ti = 0, star = -1, mark = 0;
    while (ti < t.size()) {
        if (pi < p.size() && (p[pi] == QLatin1Char('?') || p[pi] == t[ti])) {
            ++pi;
            ++ti;
        } else if (pi < p.size() && p[pi] == QLatin1Char('*')) {
            star = pi++;
            mark = ti;
        } else if (star >= 0) {
            pi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty rest of the title.
    while (pi < p.size() && p[pi] == QLatin1Char('*'))
        ++pi;
    return pi == p.size();
}

std::vector<int> TNewsFeedCore::Visible(int themeId, const QString& pattern) const
{
    std::vector<int> out;
    for (int i = 0; i < int(rows_.size()); ++i) {
        const THeadline& h = rows_[std::size_t(i)];
        // The theme filter applies only when tabs are shown and a specific theme is chosen. The
        // result holds indices into Headlines().
        if (TabsShown() && themeId != 0 && h.ThemeId != themeId)
            continue;
        if (!pattern.isEmpty() && !Matches(pattern, h.Title))
            continue;
        out.push_back(i);
    }
    return out;
}

void TNewsFeedCore::Record(QStringList& history, const QString& text)
{
    // Blank entries are ignored. A repeated entry moves to the front instead of appearing twice,
    // and the list is capped at kHistory entries.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return;
    history.removeAll(t);
    history.prepend(t);
    while (history.size() > kHistory)
        history.removeLast();
}

}  // namespace termnews
