#pragma once
// The chat's state without widgets: the counterparts with their selection and connected marks,
// the messages shown (newest first, a header and a text each), the numbers of the newest
// message seen and known, the settings, and what goes to the server. The window shows it and
// hands it the answers of its four sessions; tests drive it with answers of their own.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "session/AnswerRows.h"

class QSettings;

namespace chat {

// Where a query goes: the four sessions of the chat.
enum class TChannel { Counterparts, Messages, Put, CheckActive };

struct TCounterpart {
    QString Id;
    QString Name;
    bool Selected = false;
    bool Connected = false;
};

struct TChatEntry {
    QString Header;
    QString Text;
};

// The chat's values in the terminal's per-user settings.
struct TChatSettings {
    QString SoundFile;         // ChatIncomingMessageSound
    bool RepeatSound = true;   // ChatRepeatSound
    int SoundTimeout = 7;      // ChatSoundTimeout, s
    int CheckTimeout = 20;     // ChatCheckTimeout, s
    std::int64_t LastRead = 0; // ChatLastRead
    QString LastUser;          // ChatLastUser

    // Values outside their ranges as the set-up panel corrects them.
    static int ValidSoundTimeout(int seconds);  // 2..60, else 5
    static int ValidCheckTimeout(int seconds);  // 20..180 in steps of 10, else 20

    // Reads the values present; a value that does not read keeps its default.
    void Read(QSettings& s);
    void Write(QSettings& s) const;
};

class TChatCore {
public:
    static constexpr int kMaxText = 240;
    static constexpr int kMaxHint = 250;

    // Sends a query (name and parameter text) on a channel; throws on failure.
    using TSend = std::function<void(TChannel channel, const QString& query, const QString& params)>;
    // The current date and time as the own header shows it.
    using TClock = std::function<QString()>;

    TChatCore(TSend send, TClock clock);

    // ---- the session's events
    // `identity` names the connection manager's server and login: a new one makes the whole
    // history count as unread.
    void LoggedIn(const QString& identity);
    void Disconnected();
    void CounterpartsAnswer(const session::TAnswerRows& rows);
    // History and pushed messages; the number of those that are new to the user.
    int MessagesAnswer(const session::TAnswerRows& rows);
    void PutAnswer(const session::TAnswerRows& rows);
    void CheckAnswer(const session::TAnswerRows& rows);
    // The connected-users check is due: asks unless one is still running. False when the
    // query could not be sent (then the core behaves as on a disconnection).
    bool CheckDue();

    // ---- the user
    enum class TSendResult { Empty, NoRecipient, Sent };
    TSendResult Send(const QString& text);
    void SetSelected(int index, bool on);
    void SelectAll(bool on);
    void SelectConnected();
    // The user has seen what arrived: LastRead := LastKnown.
    void Acknowledge();

    // ---- what the window shows
    const std::vector<TCounterpart>& Counterparts() const { return counterparts_; }
    const std::vector<TChatEntry>& Entries() const { return entries_; }
    // "Кому(n)-->names" with a line break before every third name, cut at 250 characters.
    QString Hint() const;
    bool Loaded() const { return loaded_; }
    bool CheckRunning() const { return checkRunning_; }
    const QString& OwnId() const { return ownId_; }
    const QString& OwnName() const { return ownName_; }
    QStringList ConnectedIds() const { return connectedIds_; }
    std::int64_t LastRead() const { return settings_.LastRead; }
    std::int64_t LastKnown() const { return lastKnown_; }
    TChatSettings& Settings() { return settings_; }
    // Settings read at start: LastKnown := LastRead.
    void SettingsLoaded() { lastKnown_ = settings_.LastRead; }
    // A name looked up by id: the own name for the own id, empty when unknown.
    QString NameOf(const QString& id) const;

    // Told of every change of what is shown, and of a new incoming message.
    std::function<void()> OnChanged;
    std::function<void()> OnNotify;

private:
    void changed() { if (OnChanged) OnChanged(); }

    TSend send_;
    TClock clock_;
    std::vector<TCounterpart> counterparts_;
    std::vector<TChatEntry> entries_;
    TChatSettings settings_;
    std::int64_t lastKnown_ = 0;
    QString ownId_, ownName_;
    bool loaded_ = false;
    bool checkRunning_ = false;
    QStringList connectedIds_;
};

// A message text as the grid shows it: line feeds as blanks, carriage returns dropped.
QString FlatText(const QString& text);

// Breaks a cell's text into lines for a column `columnWidth` wide, given how wide a text is
// drawn and the width of "O": when the whole text is wider than the column less two "O",
// characters go on a line until its width and two "O" reach the column's width.
QStringList WrapLines(const QString& text, int columnWidth, int oWidth, const std::function<int(const QString&)>& width);
// Height of a row of `lines` lines, h being the height of "gh": h + lines * (h + h / 8).
int WrappedRowHeight(int lines, int h);

}  // namespace chat
