#pragma once
// TComboBoxIndexed: a drop-down list that searches as the user types (by number through
// an event of its owner, or by the beginning of an item's text) and reports a change of
// selection only after a pause, so that paging through a long list of securities does
// not re-query for each one.
//
// One application-wide 100 ms timer (TComboTimer) services the focused box. Tests drive
// it through TComboTimer::Tick with a clock of their own.

#include <QComboBox>
#include <QEvent>
#include <QTimer>

#include <functional>

namespace termshell {

class TComboBoxIndexed;

// Posted to the box when a search selected an item: raises the change at once.
inline const QEvent::Type kComboFoundEvent = static_cast<QEvent::Type>(QEvent::User + 0x578);

class TComboTimer : public QObject {
    Q_OBJECT
public:
    static TComboTimer& Instance();

    static constexpr int kIntervalMs = 100;

    // Milliseconds of a monotonic clock; tests replace it.
    void SetClock(std::function<qint64()> clock);
    qint64 Now() const;
    // Whether the real timer runs (it does unless a test turns it off).
    void SetRunning(bool running);
    bool Running() const { return timer_.isActive(); }
    // One service of the focused box: due change, due search. Exceptions are swallowed.
    void Tick();

    TComboBoxIndexed* Focused() const { return focused_; }
    void SetFocused(TComboBoxIndexed* box) { focused_ = box; }

private:
    TComboTimer();
    QTimer timer_;
    std::function<qint64()> clock_;
    TComboBoxIndexed* focused_ = nullptr;
    bool wanted_ = true;
};

class TComboBoxIndexed : public QComboBox {
    Q_OBJECT
public:
    explicit TComboBoxIndexed(QWidget* parent = nullptr);
    ~TComboBoxIndexed() override;

    int SearchTimeOut = 1000;   // ms of quiet that end the typed search text
    int ChangeTimeOut = 1000;   // ms of quiet before a selection change is reported

    // Numeric search: gets the typed number and the current index; sets foundFlag and
    // foundIndex when it found an item. The Ex form takes precedence.
    std::function<void(int number, int& foundIndex, bool& foundFlag)> OnSearchNumeric;
    std::function<void(TComboBoxIndexed* control, int number, int& foundIndex, bool& foundFlag)> OnSearchNumericEx;

    QString SearchBuffer() const { return buffer_; }
    bool ChangePending() const { return pending_; }

    // The timer's work on this box at time now.
    void Service(qint64 now);
    // Reports a pending change at once.
    void FirePendingChange();

signals:
    // The selection changed (after the pause, on Enter, on leaving the box, or at once
    // after a search found an item or an item was chosen in the open list).
    void Change();

public:
    void hidePopup() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool event(QEvent* e) override;

private:
    bool numericSearch() const;
    void markPending();
    void search();

    QString buffer_;
    qint64 searchDeadline_ = 0;
    qint64 changeDeadline_ = 0;
    bool pending_ = false;
    bool listChoice_ = false;   // the open list is closing: a choice made in it is final
};

}  // namespace termshell
