/*
 * A two-page window over a TChatCore: page 0 shows messages, recipients and the input field, and
 * page 1 edits sound and polling settings. The core's OnChanged and OnNotify callbacks rebuild the
 * tables or start a notification. A notification blinks the tray icon, plays the sound and, if
 * chosen, repeats it on a timer. It stops when the window is activated, a watched widget gets
 * focus, the tray icon is clicked or a recipient is ticked. Settings go back to the core and are
 * saved through the link when the user returns to the chat.
 */
#include "ChatWindow.h"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QVBoxLayout>

namespace chat {

namespace {

const QString kTitle = QStringLiteral("Тессан Чат");

// Draws a 32x32 speech bubble in the given colour with a white letter; it is called once for the
// normal icon and once for the lit one.
QIcon trayIcon(const QColor& colour)
{
    QPixmap p(32, 32);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(colour);
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(2, 4, 28, 20, 6, 6);
    QPolygon tail;
    tail << QPoint(8, 22) << QPoint(8, 30) << QPoint(16, 22);
    g.drawPolygon(tail);
    g.setPen(Qt::white);
    QFont f = g.font();
    f.setBold(true);
    f.setPixelSize(14);
    g.setFont(f);
    g.drawText(QRect(2, 4, 28, 20), Qt::AlignCenter, QStringLiteral("Ч"));
    return QIcon(p);
}

// Tool tips guess rich text: names from the server are shown as they are.
QString plainTip(const QString& text)
{
    // An empty text yields an empty tool tip, so none is shown. Otherwise the escaped text is
    // wrapped in a paragraph, which makes Qt treat it as rich text and show markup in names
    // literally. pre keeps blanks, and '\n' becomes <br>.
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"))
           + QStringLiteral("</p>");
}

// Creates a table item that the user cannot edit unless editable is true.
QTableWidgetItem* item(const QString& text, bool editable = false)
{
    auto* i = new QTableWidgetItem(text);
    if (!editable)
        i->setFlags(i->flags() & ~Qt::ItemIsEditable);
    return i;
}

}  // namespace

TChatWindow::TChatWindow(TChatLink& link, ISoundPlayer* sound, IChatQuestions* questions, QWidget* parent)
    : QMainWindow(parent), link_(link), core_(link.Core()), sound_(sound), questions_(questions)
{
    setWindowTitle(kTitle);
    icon_ = trayIcon(QColor(0x1f, 0x5f, 0xa8));
    iconLit_ = trayIcon(QColor(0xd0, 0x30, 0x20));
    setWindowIcon(icon_);
    pages_ = new QStackedWidget(this);
    // The order fixes the page indices: 0 is the chat and 1 is the setup page, as ShowSetup and
    // BackToChat expect.
    pages_->addWidget(buildChat());
    pages_->addWidget(buildSetup());
    setCentralWidget(pages_);
    setMinimumWidth(510);
    resize(560, 520);

    animation_.setInterval(500);
    // Toggles between the two icons every 500 ms, so one full blink takes 1 second.
    connect(&animation_, &QTimer::timeout, this, [this] {
        lit_ = !lit_;
        if (tray_)
            tray_->setIcon(lit_ ? iconLit_ : icon_);
    });
    // The interval is set by notify and applySetup before the timer runs.
    connect(&repeat_, &QTimer::timeout, this, [this] {
        if (sound_)
            sound_->Play(core_.Settings().SoundFile);
    });
    // Without a tray tray_ stays null, and every use of it checks for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(icon_, this);
        tray_->setToolTip(kTitle);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
            StopNotification();
            ShowChat();
        });
        tray_->show();
    }

    // While a checkbox change is being handed to the core, only the tool tip is refreshed.
    // Rebuilding the table then would delete the item whose itemChanged signal is still running.
    core_.OnChanged = [this] {
        if (selecting_)
            recipients_->setToolTip(plainTip(core_.Hint()));
        else
            refresh();
    };
    core_.OnNotify = [this] { notify(); };
    refresh();
}

TChatWindow::~TChatWindow()
{
    // Clears the callbacks first so the core cannot call into a window being destroyed.
    core_.OnChanged = nullptr;
    core_.OnNotify = nullptr;
    link_.SaveSettings();
}

QWidget* TChatWindow::buildChat()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(4, 4, 4, 4);
    split_ = new QSplitter(Qt::Vertical, page);

    // One column, where each message entry takes two rows.
    messages_ = new QTableWidget(0, 1, split_);
    messages_->horizontalHeader()->hide();
    messages_->verticalHeader()->hide();
    messages_->horizontalHeader()->setStretchLastSection(true);
    messages_->setSelectionBehavior(QAbstractItemView::SelectRows);
    messages_->setSelectionMode(QAbstractItemView::SingleSelection);
    messages_->setWordWrap(false);
    messages_->setContextMenuPolicy(Qt::CustomContextMenu);
    messages_->installEventFilter(this);
    // The viewport gets the filter too, because resizes and focus of the visible area arrive
    // there.
    messages_->viewport()->installEventFilter(this);

    auto* recipientPanel = new QWidget(split_);
    recipientPanel->setMinimumHeight(100);
    auto* rv = new QVBoxLayout(recipientPanel);
    rv->setContentsMargins(0, 0, 0, 0);
    // Hidden column 1 holds each row's index into Counterparts in UserRole. Sorting reorders rows,
    // so the row number alone cannot identify the counterpart.
    recipients_ = new QTableWidget(0, 4, recipientPanel);
    recipients_->setHorizontalHeaderLabels(
        {QStringLiteral("Кому"), QString(), QStringLiteral("Вкл."), QStringLiteral("Получатели")});
    recipients_->setColumnHidden(1, true);
    recipients_->verticalHeader()->hide();
    recipients_->horizontalHeader()->setStretchLastSection(true);
    recipients_->setColumnWidth(0, 50);
    recipients_->setColumnWidth(2, 40);
    recipients_->setContextMenuPolicy(Qt::CustomContextMenu);
    recipients_->installEventFilter(this);
    recipients_->setToolTipDuration(5000);
    connect(recipients_, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* i) {
        // filling_ ignores the itemChanged signals that fillRecipients itself causes when setting
        // check states.
        if (filling_ || i->column() != 0)
            return;
        // The index is -1 when the hidden item is absent.
        const int index = recipients_->item(i->row(), 1) ? recipients_->item(i->row(), 1)->data(Qt::UserRole).toInt() : -1;
        StopNotification();
        // The item stays: only the hint follows.
        selecting_ = true;
        core_.SetSelected(index, i->checkState() == Qt::Checked);
        selecting_ = false;
    });
    // Sorting by a header: selected first, connected first, or by name.
    connect(recipients_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        // The name column sorts ascending; the checkbox and connected columns sort descending.
        if (column == 0 || column == 2 || column == 3)
            recipients_->sortItems(column, column == 3 ? Qt::AscendingOrder : Qt::DescendingOrder);
    });
    rv->addWidget(recipients_);
    auto* buttons = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("Всем"), recipientPanel);
    auto* none = new QPushButton(QStringLiteral("Никому"), recipientPanel);
    auto* connectedOnly = new QPushButton(QStringLiteral("Всем подключенным"), recipientPanel);
    connect(all, &QPushButton::clicked, this, [this] { core_.SelectAll(true); });
    connect(none, &QPushButton::clicked, this, [this] { core_.SelectAll(false); });
    connect(connectedOnly, &QPushButton::clicked, this, [this] { core_.SelectConnected(); });
    buttons->addWidget(all);
    buttons->addWidget(none);
    buttons->addWidget(connectedOnly);
    buttons->addStretch();
    rv->addLayout(buttons);
    split_->addWidget(messages_);
    split_->addWidget(recipientPanel);
    split_->setStretchFactor(0, 3);
    split_->setStretchFactor(1, 1);
    connect(split_, &QSplitter::splitterMoved, this, [this, recipientPanel] {
        // Keeps the messages pane at least 100 px. For example, with a height of 400 and a handle
        // of 5, the limit is 295, so a 320 px panel is cut to 295 and messages get 100. Nothing is
        // changed when the limit is under 100.
        const int limit = split_->height() - split_->handleWidth() - 100;
        if (recipientPanel->height() > limit && limit >= 100)
            split_->setSizes({split_->height() - split_->handleWidth() - limit, limit});
        wrapRows();
    });
    v->addWidget(split_, 1);

    auto* inputRow = new QHBoxLayout;
    input_ = new QPlainTextEdit(page);
    input_->setFixedHeight(56);
    input_->setPlaceholderText(QStringLiteral("Текст сообщения (до 240 символов); Ctrl+Enter отправляет"));
    input_->installEventFilter(this);
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        const QString t = input_->toPlainText();
        // setPlainText moves the cursor to the start, so it is put back at the end. The
        // textChanged that this emits finds the text within the limit and stops.
        if (t.size() > TChatCore::kMaxText) {
            QTextCursor c = input_->textCursor();
            input_->setPlainText(t.left(TChatCore::kMaxText));
            c.movePosition(QTextCursor::End);
            input_->setTextCursor(c);
        }
    });
    send_ = new QPushButton(QStringLiteral("Send"), page);
    // Stays off until refresh finds the core loaded.
    send_->setEnabled(false);
    connect(send_, &QPushButton::clicked, this, &TChatWindow::SendTyped);
    inputRow->addWidget(input_, 1);
    inputRow->addWidget(send_);
    v->addLayout(inputRow);
    // The input height plus the two 100 px pane minimums, plus 40 for margins and the splitter
    // handle.
    setMinimumHeight(56 + 100 + 100 + 40);

    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Копировать"), this, [this] { QApplication::clipboard()->setText(CopyText(false)); });
    menu->addAction(QStringLiteral("Копировать все"), this, [this] { QApplication::clipboard()->setText(CopyText(true)); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Настройки"), this, &TChatWindow::ShowSetup);
    menu->addAction(QStringLiteral("Завершить работу"), this, &TChatWindow::quitAsked);
    // Both grids share one menu. The grid takes focus first so CopyText knows which grid was
    // right-clicked.
    for (QTableWidget* grid : {messages_, recipients_})
        connect(grid, &QWidget::customContextMenuRequested, this, [menu, grid](const QPoint& at) {
            grid->setFocus();
            menu->popup(grid->viewport()->mapToGlobal(at));
        });
    return page;
}

QWidget* TChatWindow::buildSetup()
{
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel(QStringLiteral("Звук - пришло сообщение"), page));
    auto* fileRow = new QHBoxLayout;
    soundFile_ = new QLineEdit(page);
    auto* browse = new QPushButton(QStringLiteral("..."), page);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, kTitle, soundFile_->text(), QStringLiteral("Sounds (*.wav)"));
        if (!f.isEmpty())
            soundFile_->setText(f);
    });
    auto* test = new QPushButton(QStringLiteral("Проверка звука"), page);
    connect(test, &QPushButton::clicked, this, [this] {
        if (sound_)
            sound_->Play(soundFile_->text());
    });
    fileRow->addWidget(soundFile_, 1);
    fileRow->addWidget(browse);
    fileRow->addWidget(test);
    v->addLayout(fileRow);
    auto* repeatRow = new QHBoxLayout;
    repeatBox_ = new QCheckBox(QStringLiteral("Повторять звук каждые"), page);
    soundTimeout_ = new QSpinBox(page);
    soundTimeout_->setRange(0, 999);
    repeatRow->addWidget(repeatBox_);
    repeatRow->addWidget(soundTimeout_);
    repeatRow->addWidget(new QLabel(QStringLiteral("секунд"), page));
    repeatRow->addStretch();
    v->addLayout(repeatRow);
    auto* checkRow = new QHBoxLayout;
    // Removing '\r' leaves a plain '\n', so the label shows on two lines.
    checkRow->addWidget(new QLabel(QStringLiteral("Интервал опроса подключенных\r\nпользователей").remove(QLatin1Char('\r')), page));
    checkTimeout_ = new QSpinBox(page);
    checkTimeout_->setRange(0, 9999);
    checkTimeout_->setSingleStep(10);
    checkRow->addWidget(checkTimeout_);
    checkRow->addWidget(new QLabel(QStringLiteral("секунд"), page));
    checkRow->addStretch();
    v->addLayout(checkRow);
    // Leaving a field applies the ranges.
    connect(soundTimeout_, &QSpinBox::editingFinished, this, &TChatWindow::applySetup);
    connect(checkTimeout_, &QSpinBox::editingFinished, this, &TChatWindow::applySetup);
    auto* back = new QPushButton(QStringLiteral("Вернутся к чату"), page);
    connect(back, &QPushButton::clicked, this, &TChatWindow::BackToChat);
    v->addStretch();
    v->addWidget(new QLabel(QStringLiteral("version 1.9"), page));
    v->addWidget(back, 0, Qt::AlignRight);
    page->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* menu = new QMenu(page);
    menu->addAction(QStringLiteral("Назад к чату"), this, &TChatWindow::BackToChat);
    connect(page, &QWidget::customContextMenuRequested, this,
            [menu, page](const QPoint& at) { menu->popup(page->mapToGlobal(at)); });
    return page;
}

void TChatWindow::ShowSetup()
{
    // The fields are reloaded from the settings each time, so edits left by an earlier visit are
    // discarded.
    const TChatSettings& s = core_.Settings();
    soundFile_->setText(s.SoundFile);
    repeatBox_->setChecked(s.RepeatSound);
    soundTimeout_->setValue(s.SoundTimeout);
    checkTimeout_->setValue(s.CheckTimeout);
    pages_->setCurrentIndex(1);
}

void TChatWindow::applySetup()
{
    TChatSettings& s = core_.Settings();
    // The Valid functions bring the values into range, and the fields are then set to show the
    // clamped result.
    s.SoundTimeout = TChatSettings::ValidSoundTimeout(soundTimeout_->value());
    s.CheckTimeout = TChatSettings::ValidCheckTimeout(checkTimeout_->value());
    soundTimeout_->setValue(s.SoundTimeout);
    checkTimeout_->setValue(s.CheckTimeout);
    // Seconds are turned into milliseconds: for example, 30 becomes 30000.
    repeat_.setInterval(s.SoundTimeout * 1000);
    link_.ApplyIntervals();
}

void TChatWindow::BackToChat()
{
    // The sound file and repeat flag are stored only here, after the timeouts are applied, and all
    // are then saved together.
    applySetup();
    TChatSettings& s = core_.Settings();
    s.SoundFile = soundFile_->text();
    s.RepeatSound = repeatBox_->isChecked();
    link_.SaveSettings();
    pages_->setCurrentIndex(0);
}

void TChatWindow::ShowChat()
{
    show();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

void TChatWindow::SendTyped()
{
    // The input is cleared only when the message was sent; with no recipient the text stays for
    // another try.
    switch (core_.Send(input_->toPlainText())) {
    case TChatCore::TSendResult::Empty:
        return;
    case TChatCore::TSendResult::NoRecipient:
        if (questions_)
            questions_->Tell(QStringLiteral("Не указан получатель!"));
        return;
    case TChatCore::TSendResult::Sent:
        input_->clear();
        return;
    }
}

void TChatWindow::notify()
{
    animation_.start();
    if (sound_)
        sound_->Play(core_.Settings().SoundFile);
    if (core_.Settings().RepeatSound) {
        // The interval is read again from the settings, since they may have changed since the last
        // notification.
        repeat_.setInterval(core_.Settings().SoundTimeout * 1000);
        repeat_.start();
    }
}

// lit_ is reset so the next animation starts from the normal icon. The core is told that the
// message was seen.
void TChatWindow::StopNotification()
{
    repeat_.stop();
    animation_.stop();
    lit_ = false;
    if (tray_)
        tray_->setIcon(icon_);
    core_.Acknowledge();
}

void TChatWindow::refresh()
{
    // Sending is possible only once the core has loaded.
    send_->setEnabled(core_.Loaded());
    fillRecipients();
    fillMessages();
}

void TChatWindow::fillRecipients()
{
    filling_ = true;
    const auto& list = core_.Counterparts();
    // Sorting is turned off so setItem cannot move rows while they are being filled. A header
    // click sorts again.
    recipients_->setSortingEnabled(false);
    recipients_->setRowCount(int(list.size()));
    for (int r = 0; r < int(list.size()); ++r) {
        const TCounterpart& c = list[std::size_t(r)];
        auto* box = item(QString(), true);
        box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        box->setCheckState(c.Selected ? Qt::Checked : Qt::Unchecked);
        box->setData(Qt::UserRole + 1, c.Selected ? 1 : 0);
        recipients_->setItem(r, 0, box);
        auto* id = item(c.Id);
        // The row number here is the position in Counterparts before any sort, which the
        // itemChanged handler reads back.
        id->setData(Qt::UserRole, r);
        recipients_->setItem(r, 1, id);
        auto* on = item(QString());
        // Only connected counterparts get a check state; the others show an empty cell.
        if (c.Connected) {
            on->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            on->setCheckState(Qt::Checked);
        }
        recipients_->setItem(r, 2, on);
        recipients_->setItem(r, 3, item(c.Name));  // a table item shows its text as it is
    }
    recipients_->setToolTip(plainTip(core_.Hint()));
    filling_ = false;
}

void TChatWindow::fillMessages()
{
    const auto& entries = core_.Entries();
    // Entry i takes rows 2i (its header) and 2i+1 (its text). The source text is kept in UserRole
    // so wrapRows can rewrap it from the original at any width.
    messages_->setRowCount(int(entries.size()) * 2);
    for (int i = 0; i < int(entries.size()); ++i) {
        auto* header = item(entries[std::size_t(i)].Header);
        QFont f = messages_->font();
        f.setBold(true);
        header->setFont(f);
        header->setData(Qt::UserRole, entries[std::size_t(i)].Header);
        messages_->setItem(2 * i, 0, header);
        auto* text = item(entries[std::size_t(i)].Text);
        text->setData(Qt::UserRole, entries[std::size_t(i)].Text);
        messages_->setItem(2 * i + 1, 0, text);
    }
    wrapRows();
}

void TChatWindow::wrapRows()
{
    const QFontMetrics m(messages_->font());
    // Rows are wrapped to the viewport width, using the width of 'O' and the line height as the
    // measures.
    const int column = messages_->viewport()->width();
    const int o = m.horizontalAdvance(QLatin1Char('O'));
    const int h = m.height();
    auto width = [&m](const QString& s) { return m.horizontalAdvance(s); };
    for (int r = 0; r < messages_->rowCount(); ++r) {
        QTableWidgetItem* i = messages_->item(r, 0);
        if (!i)
            continue;
        const QStringList lines = WrapLines(i->data(Qt::UserRole).toString(), column, o, width);
        i->setText(lines.join(QLatin1Char('\n')));
        // Row height is kept between 8 and 2000 px whatever the number of lines.
        messages_->setRowHeight(r, std::clamp(WrappedRowHeight(int(lines.size()), h), 8, 2000));
    }
}

QString TChatWindow::CopyText(bool all) const
{
    QStringList out;
    // When the recipients grid has focus, the names from column 3 are copied. Otherwise the
    // messages are copied, unwrapped from their stored source. all false copies only the current
    // row.
    if (recipients_->hasFocus()) {
        for (int r = 0; r < recipients_->rowCount(); ++r)
            if (all || r == recipients_->currentRow())
                if (auto* i = recipients_->item(r, 3))
                    out << i->text();
    } else {
        for (int r = 0; r < messages_->rowCount(); ++r)
            if (all || r == messages_->currentRow())
                if (auto* i = messages_->item(r, 0))
                    out << FlatText(i->data(Qt::UserRole).toString());
    }
    return out.join(QLatin1Char('\n'));
}

void TChatWindow::quitAsked()
{
    // The question is asked only when automation started the program and questions_ is set. A "no"
    // keeps the program running.
    if (StartedByAutomation && questions_
        && !questions_->Confirm(QStringLiteral("Программа \"Тессан Чат\" была запущена другим приложением! Вы уверены, "
                                               "что хотите завершить работу \"Тессан Чат\"?")))
        return;
    if (Terminate)
        Terminate();
}

void TChatWindow::closeEvent(QCloseEvent* event)
{
    // The program ends only when ObjectsAlive and Terminate are both set and no object is held. In
    // every other case the close is refused and the window just hides.
    if (ObjectsAlive && !ObjectsAlive() && Terminate) {
        event->accept();
        Terminate();
        return;
    }
    event->ignore();
    hide();
}

void TChatWindow::changeEvent(QEvent* event)
{
    // Activating the window counts as the user having looked.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        StopNotification();
    QMainWindow::changeEvent(event);
}

bool TChatWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Focus on any watched widget stops the notification.
    if (event->type() == QEvent::FocusIn)
        StopNotification();
    if (watched == input_ && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && (k->modifiers() & Qt::ControlModifier)) {
            if (send_->isEnabled())
                SendTyped();
            // Ctrl+Enter is consumed even when sending is off, so it never inserts a line break.
            return true;
        }
    }
    if (event->type() == QEvent::Resize && (watched == messages_ || watched == messages_->viewport()))
        QMetaObject::invokeMethod(this, [this] { wrapRows(); }, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace chat
