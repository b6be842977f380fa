#include "termshell/ComboBoxIndexed.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QTimer>

namespace termshell {

// --- the application-wide timer ---------------------------------------------------

TComboTimer& TComboTimer::Instance()
{
    static TComboTimer* timer = new TComboTimer;   // lives as long as the program
    return *timer;
}

TComboTimer::TComboTimer()
{
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &TComboTimer::Tick);
}

void TComboTimer::SetClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

qint64 TComboTimer::Now() const
{
    if (clock_)
        return clock_();
    static QElapsedTimer since;
    if (!since.isValid())
        since.start();
    return since.elapsed();
}

void TComboTimer::SetRunning(bool running)
{
    wanted_ = running;
    if (running)
        timer_.start();
    else
        timer_.stop();
}

void TComboTimer::Tick()
{
    if (!focused_)
        return;
    const bool was = timer_.isActive();
    timer_.stop();
    try {
        focused_->Service(Now());
    } catch (...) {
        // A failing handler must not stop the timer for every other box.
    }
    if (was && wanted_)
        timer_.start();
}

// --- the box ----------------------------------------------------------------------

TComboBoxIndexed::TComboBoxIndexed(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
    // A choice made in the open list (a click, or Enter there) is what the user wants now; the
    // pause is for arrow keys and typing, which pass over items on the way to the one wanted.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int) {
        markPending();
        if (listChoice_) {
            listChoice_ = false;
            FirePendingChange();
        }
    });
    TComboTimer& t = TComboTimer::Instance();
    if (!t.Running())
        t.SetRunning(true);
}

TComboBoxIndexed::~TComboBoxIndexed()
{
    if (TComboTimer::Instance().Focused() == this)
        TComboTimer::Instance().SetFocused(nullptr);
}

bool TComboBoxIndexed::numericSearch() const
{
    if (!OnSearchNumeric && !OnSearchNumericEx)
        return false;
    for (QChar c : buffer_)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

void TComboBoxIndexed::markPending()
{
    pending_ = true;
    changeDeadline_ = TComboTimer::Instance().Now() + ChangeTimeOut;
}

void TComboBoxIndexed::FirePendingChange()
{
    if (!pending_)
        return;
    pending_ = false;
    emit Change();
}

void TComboBoxIndexed::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        hidePopup();
        FirePendingChange();
        e->accept();
        return;
    }
    const QString text = e->text();
    const bool printable = text.size() == 1 && text[0].isPrint()
                           && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!printable) {
        QComboBox::keyPressEvent(e);
        return;
    }
    e->accept();   // typed characters go to the search, never to the box itself
    const QChar c = text[0];
    const bool digit = c >= u'0' && c <= u'9';
    if (!buffer_.isEmpty() && numericSearch() && !digit)
        return;
    if (digit && numericSearch() && buffer_.size() >= 9)
        return;   // a longer number cannot be an Id
    buffer_ += c;
    searchDeadline_ = TComboTimer::Instance().Now() + SearchTimeOut;
}

void TComboBoxIndexed::hidePopup()
{
    // The list closes first and reports its choice right after; a list closed without one
    // (Escape, a click outside) leaves nothing behind for a later arrow key.
    const bool wasOpen = view() && view()->isVisible();
    listChoice_ = wasOpen;
    QComboBox::hidePopup();
    if (wasOpen)
        QTimer::singleShot(0, this, [this] { listChoice_ = false; });
}

void TComboBoxIndexed::focusInEvent(QFocusEvent* e)
{
    TComboTimer::Instance().SetFocused(this);
    QComboBox::focusInEvent(e);
}

void TComboBoxIndexed::focusOutEvent(QFocusEvent* e)
{
    FirePendingChange();
    if (TComboTimer::Instance().Focused() == this)
        TComboTimer::Instance().SetFocused(nullptr);
    QComboBox::focusOutEvent(e);
}

void TComboBoxIndexed::Service(qint64 now)
{
    if (pending_ && now >= changeDeadline_)
        FirePendingChange();
    if (!buffer_.isEmpty() && now >= searchDeadline_)
        search();
}

void TComboBoxIndexed::search()
{
    const QString text = buffer_;
    buffer_.clear();
    int found = -1;
    if (numericSearch()) {
        int index = currentIndex();
        bool flag = false;
        const int number = text.toInt();
        if (OnSearchNumericEx)
            OnSearchNumericEx(this, number, index, flag);
        else
            OnSearchNumeric(number, index, flag);
        if (flag && index >= 0 && index < count())
            found = index;
    } else {
        for (int i = 0; i < count(); ++i)
            if (itemText(i).startsWith(text, Qt::CaseInsensitive)) {
                found = i;
                break;
            }
    }
    if (found < 0)
        return;
    setCurrentIndex(found);
    QCoreApplication::postEvent(this, new QEvent(kComboFoundEvent));
}

bool TComboBoxIndexed::event(QEvent* e)
{
    if (e->type() == kComboFoundEvent) {
        pending_ = true;
        FirePendingChange();
        return true;
    }
    return QComboBox::event(e);
}

}  // namespace termshell
