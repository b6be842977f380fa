#include "chat/ChatCore.h"

#include <QSettings>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "protocol/Catalogue.h"
#include "termcore/Query.h"

namespace chat {

namespace {

namespace P = protocol::param;
namespace Q = protocol::query;

QString q(const char* name) { return QString::fromLatin1(name); }

std::int64_t messageNumber(const QString& text)
{
    bool ok = false;
    const qlonglong n = text.trimmed().toLongLong(&ok);
    return ok ? n : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

QString FlatText(const QString& text)
{
    QString out = text;
    out.remove(QLatin1Char('\r'));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

QStringList WrapLines(const QString& text, int columnWidth, int oWidth, const std::function<int(const QString&)>& width)
{
    const QString flat = FlatText(text);
    if (width(flat) <= columnWidth - 2 * oWidth)
        return {flat};
    QStringList lines;
    QString line;
    for (const QChar c : flat) {
        line += c;
        if (width(line) + 2 * oWidth >= columnWidth) {
            lines << line;
            line.clear();
        }
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines << line;
    return lines;
}

int WrappedRowHeight(int lines, int h) { return h + lines * (h + h / 8); }

int TChatSettings::ValidSoundTimeout(int seconds) { return seconds >= 2 && seconds <= 60 ? seconds : 5; }

int TChatSettings::ValidCheckTimeout(int seconds)
{
    return seconds >= 20 && seconds <= 180 && seconds % 10 == 0 ? seconds : 20;
}

void TChatSettings::Read(QSettings& s)
{
    auto number = [&](const char* name, auto& into) {
        if (!s.contains(q(name)))
            return;
        bool ok = false;
        const qlonglong v = s.value(q(name)).toLongLong(&ok);
        if (ok)
            into = static_cast<std::remove_reference_t<decltype(into)>>(v);
    };
    if (s.contains(q("ChatIncomingMessageSound")))
        SoundFile = s.value(q("ChatIncomingMessageSound")).toString();
    int repeat = RepeatSound ? 1 : 0;
    number("ChatRepeatSound", repeat);
    RepeatSound = repeat != 0;
    number("ChatSoundTimeout", SoundTimeout);
    number("ChatCheckTimeout", CheckTimeout);
    number("ChatLastRead", LastRead);
    if (s.contains(q("ChatLastUser")))
        LastUser = s.value(q("ChatLastUser")).toString();
    // Timers run only at values the set-up panel accepts.
    SoundTimeout = ValidSoundTimeout(SoundTimeout);
    CheckTimeout = ValidCheckTimeout(CheckTimeout);
}

void TChatSettings::Write(QSettings& s) const
{
    s.setValue(q("ChatIncomingMessageSound"), SoundFile);
    s.setValue(q("ChatRepeatSound"), RepeatSound ? 1 : 0);
    s.setValue(q("ChatSoundTimeout"), SoundTimeout);
    s.setValue(q("ChatLastRead"), qlonglong(LastRead));
    s.setValue(q("ChatCheckTimeout"), CheckTimeout);
    s.setValue(q("ChatLastUser"), LastUser);
}

TChatCore::TChatCore(TSend send, TClock clock) : send_(std::move(send)), clock_(std::move(clock)) {}

void TChatCore::LoggedIn(const QString& identity)
{
    if (!loaded_)
        send_(TChannel::Counterparts, q(Q::kChatCounterparts), QString());
    if (identity != settings_.LastUser) {
        settings_.LastRead = 0;
        lastKnown_ = 0;
    }
    settings_.LastUser = identity;
}

void TChatCore::Disconnected()
{
    loaded_ = false;
    checkRunning_ = false;
    connectedIds_.clear();
    for (TCounterpart& c : counterparts_)
        c.Connected = false;
    changed();
}

void TChatCore::CounterpartsAnswer(const session::TAnswerRows& rows)
{
    if (loaded_ || rows.Rows() == 0)
        return;
    ownId_ = rows.Value(0, 0);
    ownName_ = rows.Value(0, 1);
    counterparts_.clear();
    for (int r = 1; r < rows.Rows(); ++r)
        counterparts_.push_back({rows.Value(r, 0), rows.Value(r, 1), false, false});
    std::stable_sort(counterparts_.begin(), counterparts_.end(),
                     [](const TCounterpart& a, const TCounterpart& b) { return a.Name.localeAwareCompare(b.Name) < 0; });
    loaded_ = true;
    entries_.clear();
    send_(TChannel::Messages, q(Q::kChatInit), termcore::TQuery(q(Q::kChatInit)).Add(q(P::kChatClient), ownId_).Params());
    changed();
    CheckDue();
}

QString TChatCore::NameOf(const QString& id) const
{
    if (id == ownId_)
        return ownName_;
    for (const TCounterpart& c : counterparts_)
        if (c.Id == id)
            return c.Name;
    return {};
}

int TChatCore::MessagesAnswer(const session::TAnswerRows& rows)
{
    int fresh = 0;
    for (int r = 0; r < rows.Rows(); ++r) {
        const QString header = rows.Value(r, 1) + QStringLiteral("   ") + NameOf(rows.Value(r, 0));
        entries_.insert(entries_.begin(), {header, rows.Value(r, 2)});
        const std::int64_t number = messageNumber(rows.Value(r, 3));
        if (number > settings_.LastRead) {
            ++fresh;
            lastKnown_ = number;
        }
    }
    if (rows.Rows() > 0)
        changed();
    if (fresh > 0 && OnNotify)
        OnNotify();
    return fresh;
}

TChatCore::TSendResult TChatCore::Send(const QString& typed)
{
    const QString text = termcore::TQuery::Clean(FlatText(typed.left(kMaxText))).trimmed();
    if (text.isEmpty())
        return TSendResult::Empty;
    QStringList names;
    for (const TCounterpart& c : counterparts_) {
        if (!c.Selected)
            continue;
        termcore::TQuery query(q(Q::kChatPut));
        query.Add(q(P::kChatClient), ownId_)
            .Add(q(P::kChatTo), c.Id)
            .Add(q(P::kChatText), text)
            .Add(q(P::kChatFirst), names.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"));
        send_(TChannel::Put, q(Q::kChatPut), query.Params());
        names << c.Name;
    }
    if (names.isEmpty())
        return TSendResult::NoRecipient;
    entries_.insert(entries_.begin(),
                    {clock_() + QStringLiteral("   ") + ownName_ + QStringLiteral(" -->") + names.join(QStringLiteral(", ")),
                     text});
    changed();
    return TSendResult::Sent;
}

void TChatCore::PutAnswer(const session::TAnswerRows& rows)
{
    if (rows.Rows() == 0)
        return;
    bool ok = false;
    const qlonglong n = rows.Value(0, 0).toLongLong(&ok);
    if (ok)
        lastKnown_ = n;
}

bool TChatCore::CheckDue()
{
    if (checkRunning_ || !loaded_)
        return true;
    try {
        send_(TChannel::CheckActive, q(Q::kChatCheckActive), QString());
        checkRunning_ = true;
        return true;
    } catch (...) {
        Disconnected();
        return false;
    }
}

void TChatCore::CheckAnswer(const session::TAnswerRows& rows)
{
    checkRunning_ = false;
    if (rows.Rows() == 0)
        return;
    QString list = rows.Value(0, 0);
    list.remove(QLatin1Char('\r'));
    connectedIds_ = list.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString& id : connectedIds_)
        id = id.trimmed();
    for (TCounterpart& c : counterparts_)
        c.Connected = connectedIds_.contains(c.Id);
    changed();
}

void TChatCore::SetSelected(int index, bool on)
{
    if (index < 0 || index >= int(counterparts_.size()))
        return;
    counterparts_[std::size_t(index)].Selected = on;
    changed();
}

void TChatCore::SelectAll(bool on)
{
    for (TCounterpart& c : counterparts_)
        c.Selected = on;
    changed();
}

void TChatCore::SelectConnected()
{
    for (TCounterpart& c : counterparts_)
        if (c.Connected)
            c.Selected = true;
    changed();
}

void TChatCore::Acknowledge() { settings_.LastRead = lastKnown_; }

QString TChatCore::Hint() const
{
    QStringList names;
    for (const TCounterpart& c : counterparts_)
        if (c.Selected)
            names << c.Name;
    if (names.isEmpty())
        return {};
    QString joined;
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0)
            joined += QStringLiteral(", ");
        if (i > 0 && i % 3 == 0)
            joined += QLatin1Char('\n');
        joined += names[i];
    }
    if (joined.size() > kMaxHint)
        joined = joined.left(kMaxHint) + QStringLiteral("...");
    return QStringLiteral("Кому(%1)-->").arg(names.size()) + joined;
}

}  // namespace chat
