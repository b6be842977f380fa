#pragma once
// GateAuto's window TForm1 ("Тессан. Диспетчер соединений"): six pages, the status line,
// the tray icon with its menu and animation, the password dialog, the server-message window,
// sounds and the help and web links. A thin view: the link (TLinkController), the settings
// rules (GateSettings.h), the statistics (TGateStatistics) and the proxy parsing live in the
// widget-free library; this file wires them to widgets.

#include <QMainWindow>
#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <functional>

#include "gateauto/GateSettings.h"
#include "gateauto/GateStatistics.h"
#include "gateauto/LinkController.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSettings;
class QSpinBox;
class QTabWidget;

namespace gateauto {

class TSecretStore;

inline constexpr const char* kGateTitle = "Тессан. Диспетчер соединений";
inline constexpr const char* kServerMessageTitle = "Тессан. Сообщение от торгового сервера.";
inline constexpr const char* kProxyPasswordNeeded =
    "Прокси сервер не принял имя и пароль: введите пароль прокси на странице «Прокси» и установите соединение";
inline constexpr const char* kDefaultHelpBase = "https://help.korvel.ru/tessan/";
inline constexpr const char* kProductPage = "https://www.korvel.ru/tessan/";

// The modal dialogs, replaceable so that tests never block on one.
class IGateDialogs {
public:
    virtual ~IGateDialogs() = default;
    virtual bool askPassword(QWidget* parent, QString& password) = 0;
    virtual void showServerMessage(QWidget* parent, const QString& text) = 0;
    // The warning with Yes and No; true on Yes.
    virtual bool confirm(QWidget* parent, const QString& question) = 0;
    virtual void showError(QWidget* parent, const QString& text) = 0;
};

// "Ввод пароля".
class TPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordDialog(QWidget* parent = nullptr);
    QString password() const;
    QLineEdit* field() const { return field_; }

private:
    QLineEdit* field_;
};

// "Тессан. Сообщение от торгового сервера."
class TServerMessageDialog : public QDialog {
    Q_OBJECT
public:
    explicit TServerMessageDialog(const QString& text, QWidget* parent = nullptr);
};

class TGateDialogs : public IGateDialogs {
public:
    bool askPassword(QWidget* parent, QString& password) override;
    void showServerMessage(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& question) override;
    void showError(QWidget* parent, const QString& text) override;
};

// The two animated icon sets (not connected, connected), two frames each, drawn here.
QPixmap trayFrame(bool connected, int frame, int size = 32);

// What the window needs from the program around it.
struct TFormServices {
    IGateDialogs* dialogs = nullptr;
    TSecretStore* secrets = nullptr;
    // Counters of the link and the hub, for the statistics page.
    std::function<TLinkCounters()> counters;
    // Zeroes the link's counters (the reset button).
    std::function<void()> resetCounters;
    // Milliseconds of a monotonic clock; tests drive it.
    std::function<qint64()> clock;
    // Plays a sound file asynchronously.
    std::function<void(const QString& file)> play;
    // Opens an address in the browser.
    std::function<bool(const QUrl&)> openUrl;
    // Where the sound files are named (AppEvents group) and the terminal's helpBaseUrl.
    QSettings* soundSettings = nullptr;
    QSettings* terminalSettings = nullptr;
    bool startedByAutomation = false;
    bool withTray = true;
};

class TForm1 : public QMainWindow, public ILinkView {
    Q_OBJECT
public:
    TForm1(TGateSettings& settings, QSettings& store, TFormServices services, QWidget* parent = nullptr);
    ~TForm1() override;

    void setController(TLinkController* link);
    // Where the queued server messages are taken from (the link's queue by default).
    void setMessageSource(std::function<QStringList()> take) { takeMessages_ = std::move(take); }

    // ILinkView
    void setStatus(const QString& text) override;
    void popUpOnError() override;
    bool askPassword(QString& password) override;
    void setConnectEnabled(bool enabled) override;
    void setDisconnectEnabled(bool enabled) override;
    void setTrayState(TrayState state) override;
    void hideWindow() override;
    void addressChanged(const QString& host, int port) override;
    void showServerMessages() override;
    void playSound(GateSound sound) override;
    void showError(const QString& text) override;

    // Shows the window, or brings it to the front when it is visible.
    void showOrRaise();
    // "Завершить работу": asks first when started by automation; true when ending.
    bool requestExit();
    // At exit: the focused field's leave handler, then position and page.
    void saveAtExit();
    // The statistics page now (the timer calls it every 500 ms while the window is visible).
    void refreshStatistics(bool all = false);
    void resetStatistics();
    // The help button and the web link.
    void openHelp();
    QUrl helpUrl() const;
    // "<- Авто": the system proxy into the proxy host and port fields.
    void readSystemProxy(const QString& text);
    // The address, port and login name in force, shown in their fields (after a client set
    // them for this run).
    void showAddress();
    // The proxy refused the credentials: the window opens on the proxy page at the password.
    void proxyPasswordNeeded() override;
    // The sessions changed (open count), for the highest count of the statistics.
    void sessionsChanged(int open) { stats_.noteSessions(open); }

    // ---- for tests and the program
    QTabWidget* pages() const { return pages_; }
    QLabel* statusLabel() const { return status_; }
    QSystemTrayIcon* tray() const { return tray_; }
    QMenu* trayMenu() const { return trayMenu_; }
    QTimer& trayTimer() { return trayTimer_; }
    QTimer& statisticsTimer() { return statsTimer_; }
    int trayFrameIndex() const { return trayFrame_; }
    bool trayConnectedSet() const { return trayConnected_; }
    QString statisticsText(int row) const;

signals:
    // The user chose to end the program (after the question, when asked).
    void exitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildConnectionPage();
    QWidget* buildServersPage();
    QWidget* buildProxyPage();
    QWidget* buildSetupPage();
    QWidget* buildStatisticsPage();
    QWidget* buildAboutPage();
    void buildTray();
    void loadFields();
    void applyStayOnTop();
    void updateCountdownEnabled();
    void advanceTrayFrame();
    void showTrayFrame();

    // Leave handlers of the text fields.
    void leaveAddress();
    void leavePort();
    void leaveLogin();
    void leaveServerList();
    void leaveProxy();
    void optionClicked();
    QCheckBox* option(const QString& text, bool TGateSettings::*member);

    TGateSettings& settings_;
    QSettings& store_;
    TFormServices services_;
    TLinkController* link_ = nullptr;
    TGateStatistics stats_;

    QTabWidget* pages_ = nullptr;
    QLabel* status_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* login_ = nullptr;
    // What the address fields were given to show; a field left with other text was typed in.
    QString shownHost_, shownPort_, shownLogin_;
    QPushButton* connect_ = nullptr;
    QPushButton* disconnect_ = nullptr;
    QCheckBox* useList_ = nullptr;
    QLineEdit* listHost_[6] = {};
    QLineEdit* listPort_[6] = {};
    QButtonGroup* proxyType_ = nullptr;
    QLineEdit* proxyHost_ = nullptr;
    QLineEdit* proxyPort_ = nullptr;
    QLineEdit* proxyUser_ = nullptr;
    QLineEdit* proxyPass_ = nullptr;
    QCheckBox* autoReconnect_ = nullptr;
    QCheckBox* timedRetry_ = nullptr;
    QSpinBox* countdown_ = nullptr;
    QLabel* countdownUnit_ = nullptr;
    QCheckBox* stayOnTop_ = nullptr;
    QLabel* statValue_[5] = {};

    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QAction* showAction_ = nullptr;
    QAction* hideAction_ = nullptr;
    QAction* connectAction_ = nullptr;
    QAction* exitAction_ = nullptr;
    QTimer trayTimer_;
    QTimer statsTimer_;
    bool trayConnected_ = false;
    int trayFrame_ = 0;

    bool showingMessages_ = false;
    std::function<QStringList()> takeMessages_;
    QList<std::function<void()>> leaveHandlers_;
    QList<QWidget*> leaveFields_;
};

}  // namespace gateauto
