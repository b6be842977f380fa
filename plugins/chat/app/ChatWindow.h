#pragma once
// "Тессан Чат": the chat window over a TChatLink. It lives in the notification area: closing
// it hides it (or ends the program when no automation object is alive), a new message animates
// the tray icon and plays the chosen sound, repeated until the user looks.

#include <QIcon>
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>

#include "chat/ChatLink.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QSystemTrayIcon;
class QTableWidget;

namespace chat {

// Plays a sound file asynchronously; nothing for an empty name.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual void Play(const QString& file) = 0;
};

// Modal questions of the window; tests answer them.
class IChatQuestions {
public:
    virtual ~IChatQuestions() = default;
    virtual void Tell(const QString& text) = 0;
    virtual bool Confirm(const QString& text) = 0;
};

class TChatWindow : public QMainWindow {
    Q_OBJECT
public:
    TChatWindow(TChatLink& link, ISoundPlayer* sound, IChatQuestions* questions, QWidget* parent = nullptr);
    ~TChatWindow() override;

    // Whether an automation client holds an object; decides what closing does.
    std::function<bool()> ObjectsAlive;
    // Whether the program was started by an automation client ("Завершить работу" asks then).
    bool StartedByAutomation = false;
    // Ends the program.
    std::function<void()> Terminate;

    void ShowChat();
    void SendTyped();
    void StopNotification();
    bool Notifying() const { return animation_.isActive(); }
    QTableWidget* Messages() const { return messages_; }
    QTableWidget* Recipients() const { return recipients_; }
    QPlainTextEdit* Input() const { return input_; }
    QPushButton* SendButton() const { return send_; }
    QTimer& RepeatTimer() { return repeat_; }
    void ShowSetup();
    void BackToChat();
    QString CopyText(bool all) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void fillRecipients();
    void fillMessages();
    void wrapRows();
    void notify();
    void applySetup();
    void quitAsked();
    QWidget* buildChat();
    QWidget* buildSetup();

    TChatLink& link_;
    TChatCore& core_;
    ISoundPlayer* sound_;
    IChatQuestions* questions_;
    QStackedWidget* pages_ = nullptr;
    QSplitter* split_ = nullptr;
    QTableWidget* messages_ = nullptr;
    QTableWidget* recipients_ = nullptr;
    QPlainTextEdit* input_ = nullptr;
    QPushButton* send_ = nullptr;
    QLineEdit* soundFile_ = nullptr;
    QCheckBox* repeatBox_ = nullptr;
    QSpinBox* soundTimeout_ = nullptr;
    QSpinBox* checkTimeout_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QIcon icon_, iconLit_;
    QTimer animation_;
    QTimer repeat_;
    bool lit_ = false;
    bool filling_ = false;
    bool selecting_ = false;
};

}  // namespace chat
