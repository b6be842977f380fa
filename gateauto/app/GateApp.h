#pragma once
// GateAuto as a program: loads the crypto library, reads the settings, keeps the link and
// serves the sessions; the window TForm1 with its tray icon, or the terminal when headless.

#include <QObject>
#include <QString>

#include <memory>
#include <string>

#include "gateauto/GateLog.h"
#include "gateauto/LinkController.h"
#include "gateauto/SecretStore.h"
#include "gateauto/SessionHub.h"
#include "wire/WireLog.h"

class QLabel;
class QTimer;
class QWidget;

namespace bus {
class TBusServer;
}

class QSettings;

namespace cipherauto {
class CipherAutoLibrary;
class ICipherAutoObject;
}

namespace gateauto {

struct TGateOptions {
    bool headless = false;      // no dialogs: status and errors on stderr, password from stdin
    QString keyFile;            // the default key of the crypto library, read from this file
    QString passwordFile;       // the login password, read from this owner-only file
    QString proxyPasswordFile;  // the proxy password for this run, read from this owner-only file
    QString host;               // overrides of the address fields
    int port = 0;
    QString login;
    int logLevel = 1;           // lowest diagnostic level written
    // Started by a client through the bus: ends when its last session is released, and the
    // connection after start waits for the first client's LoginReady (or kAutomationConnectMs).
    bool automation = false;
};

// How long a GateAuto started by a client waits for the client's LoginReady before it
// connects after start, and for a first session before it gives up and ends.
inline constexpr int kAutomationConnectMs = 3000;
inline constexpr int kAutomationIdleMs = 60000;
// Exit status of a GateAuto without a window that has no key for the crypto library.
inline constexpr int kExitNoKey = 3;

// The first line of a file that holds a secret: it must be a regular file of this user that
// nobody else may read or write. False with the reason in `error` otherwise.
bool readSecretFile(const QString& path, QString& secret, QString& error);
// The default key of the crypto library from a key file held to the same rule.
bool readKeyFile(const QString& path, std::string& key, QString& error);
// Stores the address, port and login and the key and password files given in `options` as
// settings, so that every later start (one by a client too) logs in without asking. The
// files are checked first. False with the reason otherwise; `report` says what was stored.
bool saveLoginSettings(const TGateOptions& options, QSettings& store, QString& report, QString& error);

class TSessionService;
class TForm1;
class IGateDialogs;

// A diagnostic line as the terminal shows it in headless mode.
void printLogLine(int level, std::string_view text);

// The view of the headless program: status and errors on the terminal, password from stdin.
class TSimpleView : public ILinkView {
public:
    explicit TSimpleView(bool headless) : headless_(headless) {}
    void setController(TLinkController* c) { controller_ = c; }
    void setStatus(const QString& text) override;
    void popUpOnError() override {}
    bool askPassword(QString& password) override;
    void setConnectEnabled(bool) override {}
    void setDisconnectEnabled(bool) override {}
    void setTrayState(TrayState) override {}
    void hideWindow() override;
    void addressChanged(const QString& host, int port) override;
    void showServerMessages() override;
    void playSound(GateSound) override {}
    void showError(const QString& text) override;
    bool cryptoKeyMissing() override;
    void proxyPasswordNeeded() override;

    // The status window (none when headless).
    void setWindow(QWidget* window, QLabel* status) { window_ = window; statusLabel_ = status; }

private:
    bool headless_;
    TLinkController* controller_ = nullptr;
    QWidget* window_ = nullptr;
    QLabel* statusLabel_ = nullptr;
};

// The window as the sessions see it (Visible): TForm1, or none when headless.
class TGateWindow : public IHubWindow {
public:
    explicit TGateWindow(QWidget* window) : window_(window) {}
    bool isVisible() const override;
    void setVisible(bool visible) override;
    void bringToFront() override;

private:
    QWidget* window_;
};

class TGateApp : public QObject {
    Q_OBJECT
public:
    explicit TGateApp(const TGateOptions& options);
    ~TGateApp() override;
    // Loads the crypto library and starts; false (after telling the user) when it cannot.
    bool start();
    void stop();

private:
    TGateOptions options_;
    TGateLog log_;
    TSimpleView headlessView_;
    ILinkView* view_ = nullptr;
    TSecretStore secrets_;
    TGateSettings settings_;
    std::unique_ptr<QSettings> store_;
    std::unique_ptr<cipherauto::CipherAutoLibrary> library_;
    std::unique_ptr<cipherauto::ICipherAutoObject> crypto_;
    std::unique_ptr<TLinkController> link_;
    std::unique_ptr<IGateDialogs> dialogs_;
    std::unique_ptr<QSettings> soundSettings_;
    std::unique_ptr<QSettings> terminalSettings_;
    std::unique_ptr<QObject> player_;
    std::unique_ptr<TForm1> window_;
    std::unique_ptr<TGateWindow> gateWindow_;
    std::unique_ptr<TControllerHubLink> hubLink_;
    std::unique_ptr<TSessionHub> hub_;
    std::unique_ptr<TSessionService> service_;
    std::unique_ptr<bus::TBusServer> busServer_;
    bool singleUse_ = false;
    bool connectPosted_ = false;
    QTimer* automationTimer_ = nullptr;

    bool startBus();
    void playFile(const QString& file);
    void endProgram();
    void sessionsChanged();
    void connectAfterStart();
};

}  // namespace gateauto
