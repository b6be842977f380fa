/*
 * Runs the connection dispatcher as a program and wires its parts together. TGateApp::start first
 * checks whether another process already serves the session bus name. It then loads the crypto
 * library and lays the command-line overrides over the stored settings. Next it picks the view:
 * the terminal TSimpleView when headless, the window TForm1 otherwise. The link controller, hub
 * link, session hub and bus server are built in that order, because each takes references to the
 * ones before it, and stop tears them down in the reverse order. The free functions read
 * owner-only key and password files and store login settings for later starts.
 */
#include "GateApp.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QDesktopServices>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QMessageBox>
#include <QSettings>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

#include "bus/Bus.h"
#include "bus/BrokerSessionMembers.h"
#include "cipherauto/CipherAutoLoader.h"
#include "gateauto/SessionService.h"
#include "platform/Paths.h"
#include "platform/SecretFile.h"

#include "GateWindow.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace gateauto {
namespace {

const char* const kTitle = "Тессан. Диспетчер соединений";
const char* const kCryptoInitFailed = "Ошибка инициализации крипто-системы! Error init crypto-system!";

// Flushes right after each line so that the terminal has it even when the process ends soon after,
// as the headless and automation paths often do.
void printLine(const QString& s)
{
    std::fprintf(stderr, "%s\n", s.toUtf8().constData());
    std::fflush(stderr);
}

}  // namespace

void printLogLine(int level, std::string_view text)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yy hh:mm:ss"));
    // Uses %.*s with an explicit length because a string_view need not end in a null byte; the
    // stamp looks like 05.03.24 14:07:09.
    std::fprintf(stderr, "%s  [%d] %.*s\n", stamp.toUtf8().constData(), level, static_cast<int>(text.size()),
                 text.data());
    std::fflush(stderr);
}

namespace {

// The log's folder: the per-user data folder, or the program's own when there is none.
QString logFolder()
{
    // An empty per-user data folder falls back to the folder holding the executable, so the log
    // always has somewhere to go.
    const QString data = tessan::userDataDir();
    return data.isEmpty() ? QCoreApplication::applicationDirPath() : data;
}

// Another process serves the sessions. One that a client started ends quietly: its client
// connects to the other. One started by hand says so.
void reportServedElsewhere(const TGateOptions& options, const QString& why)
{
    // A process started by a client only prints one line and shows no dialog, since nobody is
    // there to answer it.
    if (options.automation) {
        printLine(QStringLiteral("GateAuto: ") + why + QStringLiteral("; этот экземпляр не нужен"));
        return;
    }
    const QString text = QStringLiteral("Диспетчер соединений уже запущен: %1. Второй экземпляр не нужен: откройте "
                                        "окно запущенного значком в области уведомлений")
                             .arg(why);
    printLine(QStringLiteral("GateAuto: ") + text);
    // Headless runs get the printed line only; a message box would block with no display to show
    // it.
    if (!options.headless)
        QMessageBox::critical(nullptr, QString::fromUtf8(kTitle), text, QMessageBox::Cancel);
}

}  // namespace

bool readSecretFile(const QString& path, QString& secret, QString& error)
{
    // The label names the kind of file in the error text that tessan::readSecretLine puts in
    // `error`.
    return tessan::readSecretLine(path, QStringLiteral("Файл пароля"), secret, error);
}

bool readKeyFile(const QString& path, std::string& key, QString& error)
{
    QByteArray content;
    if (!tessan::readSecretFile(path, QStringLiteral("Файл ключа"), content, error))
        return false;
    // Keeps at most the first 255 bytes of the file, so a 300-byte file yields a 255-byte key and
    // the rest is dropped silently.
    key = content.left(255).toStdString();
    return true;
}

bool saveLoginSettings(const TGateOptions& options, QSettings& store, QString& report, QString& error)
{
    TGateSettings settings;
    // Starts from the stored settings, so fields the options leave empty or zero keep their saved
    // values when everything is written back.
    settings.load(store);
    QStringList stored;
    if (!options.host.isEmpty()) {
        settings.hostAddr = options.host;
        stored << QStringLiteral("адрес %1").arg(options.host);
    }
    // A port of zero or less means the option was not given.
    if (options.port > 0) {
        settings.hostPort = options.port;
        stored << QStringLiteral("порт %1").arg(options.port);
    }
    if (!options.login.isEmpty()) {
        settings.loginName = options.login;
        stored << QStringLiteral("имя входа %1").arg(options.login);
    }
    // Only files that will serve: a later start must not find out that they do not.
    if (!options.keyFile.isEmpty()) {
        std::string key;
        if (!readKeyFile(options.keyFile, key, error))
            return false;
        // Stores the absolute path, so a later start from another working folder still finds the
        // file.
        settings.keyFile = QFileInfo(options.keyFile).absoluteFilePath();
        stored << QStringLiteral("файл ключа %1").arg(settings.keyFile);
    }
    if (!options.passwordFile.isEmpty()) {
        QString password;
        if (!readSecretFile(options.passwordFile, password, error))
            return false;
        settings.passwordFile = QFileInfo(options.passwordFile).absoluteFilePath();
        stored << QStringLiteral("файл пароля %1").arg(settings.passwordFile);
    }
    // When no option was given, nothing is written and the call fails.
    if (stored.isEmpty()) {
        error = QStringLiteral("Нечего сохранять: укажите --host, --port, --login, --key-file или --password-file");
        return false;
    }
    settings.saveAddress(store);
    settings.saveSecretSources(store);
    // sync forces the write now, so status() reflects whether the file really was written before
    // success is reported.
    store.sync();
    if (store.status() != QSettings::NoError) {
        error = QStringLiteral("Настройки не записаны в %1").arg(store.fileName());
        return false;
    }
    report = QStringLiteral("Сохранено в %1: %2").arg(store.fileName(), stored.join(QStringLiteral(", ")));
    return true;
}

void TSimpleView::setStatus(const QString& text)
{
    printLine(QStringLiteral("GateAuto: ") + text);
    // The label pointer stays null until setWindow gives one, and the text then goes only to
    // stderr.
    if (statusLabel_)
        statusLabel_->setText(text);
}

void TSimpleView::hideWindow()
{
    if (window_)
        window_->hide();
}

bool TGateWindow::isVisible() const
{
    return window_ && window_->isVisible();
}

void TGateWindow::setVisible(bool visible)
{
    if (!window_)
        return;
    window_->setVisible(visible);
    // Showing also raises and activates the window, so a session asking for it gets it in front
    // and not just un-hidden.
    if (visible)
        bringToFront();
}

void TGateWindow::bringToFront()
{
    if (!window_)
        return;
    window_->raise();
    window_->activateWindow();
}

bool TSimpleView::askPassword(QString& password)
{
    if (headless_) {
        std::string line;
        // Headless mode reads exactly one line from stdin; end of input counts as no password, and
        // the call fails after saying where a password can come from.
        if (!std::getline(std::cin, line)) {
            printLine(QStringLiteral("GateAuto: пароль не получен (стандартный ввод закрыт). Дайте его первой строкой "
                                     "стандартного ввода, файлом --password-file ФАЙЛ (доступным только владельцу) "
                                     "или командой SET_PASS клиента"));
            return false;
        }
        // trimmed() strips surrounding whitespace, so a password typed as "  abc  " becomes "abc".
        password = QString::fromUtf8(line.c_str()).trimmed();
        return true;
    }
    bool ok = false;
    password = QInputDialog::getText(nullptr, QStringLiteral("Ввод пароля"),
                                     QStringLiteral("Введите пароль для доступа к Тессан"), QLineEdit::Password,
                                     QString(), &ok);
    // ok is false when the dialog is cancelled, and the caller then has no password.
    return ok;
}

void TSimpleView::addressChanged(const QString& host, int port)
{
    printLine(QStringLiteral("GateAuto: server %1:%2").arg(host).arg(port));
}

void TSimpleView::showServerMessages()
{
    // The controller is null before setController and after stop clears it, and then there is
    // nothing to show.
    if (!controller_)
        return;
    for (const QString& m : controller_->takeServerMessages()) {
        if (headless_)
            printLine(QStringLiteral("Тессан. Сообщение от торгового сервера.\n") + m);
        else
            QMessageBox::information(nullptr, QStringLiteral("Тессан. Сообщение от торгового сервера."), m);
    }
}

bool TSimpleView::cryptoKeyMissing()
{
    // With a window this returns false and does nothing here, so handling the missing key is left
    // to the caller.
    if (!headless_)
        return false;
    printLine(QStringLiteral("GateAuto: нет ключа шифрования (файла ключа *.key), а без окна его не выбрать. "
                             "Укажите файл ключа параметром --key-file ФАЙЛ или командой SET_KEY клиента. "
                             "GateAuto завершает работу."));
    // The exit is queued, so the caller's current handler finishes before the event loop ends with
    // status kExitNoKey.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(kExitNoKey); }, Qt::QueuedConnection);
    return true;
}

void TSimpleView::proxyPasswordNeeded()
{
    printLine(QStringLiteral("GateAuto: прокси сервер не принял имя и пароль; повторных попыток не будет. Нужен "
                             "пароль прокси: запустите GateAuto с параметром --proxy-password-file ФАЙЛ (пароль "
                             "первой строкой, файл доступен только владельцу) или сохраните его в хранилище "
                             "паролей рабочего стола: secret-tool store --label=GateAuto application GateAuto "
                             "setting ProxyPass"));
}

void TSimpleView::showError(const QString& text)
{
    if (headless_)
        printLine(QStringLiteral("GateAuto error: ") + text);
    else
        QMessageBox::critical(nullptr, QString::fromUtf8(kTitle), text);
}

TGateApp::TGateApp(const TGateOptions& options)
    : options_(options), log_(logFolder(), options.logLevel), headlessView_(options.headless)
{
    log_.setBeep([] { QApplication::beep(); });
    if (options_.headless)
        log_.setEcho([this](int level, std::string_view text) {
            if (level >= options_.logLevel)
                printLogLine(level, text);
        });
}

TGateApp::~TGateApp()
{
    // stop sets every owned pointer to null, so running it here after an explicit stop finds
    // nothing left to do.
    stop();
}

bool TGateApp::start()
{
    // Another GateAuto serves this user's sessions already: no window and no tray icon of a
    // second one. (Two starting at the same moment meet again when they take the bus name.)
    try {
        // A nonzero pid means some process already owns the bus name. A TBusError is ignored here
        // because startBus reports the same failure when it tries to take the name.
        if (const long pid = bus::serverPid(QString::fromLatin1(bus::brokersession::kService))) {
            reportServedElsewhere(options_, QStringLiteral("GateAuto уже работает у этого пользователя (процесс %1)").arg(pid));
            return false;
        }
    } catch (const bus::TBusError&) {
        // No bus folder: said below, where the bus is taken.
    }
    library_ = std::make_unique<cipherauto::CipherAutoLibrary>();
    // The object is created only after a successful load, and a null crypto_ from either step ends
    // the start with the library's error text.
    if (library_->load())
        crypto_ = library_->createObject();
    if (!crypto_) {
        printLine(QString::fromUtf8(kCryptoInitFailed) + QStringLiteral(" (") +
                  QString::fromStdString(library_->errorString()) + QLatin1Char(')'));
        if (!options_.headless)
            QMessageBox::critical(nullptr, QString::fromUtf8(kTitle), QString::fromUtf8(kCryptoInitFailed),
                                  QMessageBox::Cancel);
        return false;
    }

    store_.reset(openGateSettings());
    settings_.load(*store_);
    // Command-line overrides change only this run's settings_; they are not saved back to the
    // store here.
    if (!options_.host.isEmpty())
        settings_.hostAddr = options_.host;
    if (options_.port > 0)
        settings_.hostPort = options_.port;
    if (!options_.login.isEmpty())
        settings_.loginName = options_.login;

    // The secret store gives the proxy password, and a proxy password file replaces it for this
    // run. An unreadable file ends the start.
    settings_.proxyPass = secrets_.load(*store_);
    if (!options_.proxyPasswordFile.isEmpty()) {
        QString password, error;
        if (!readSecretFile(options_.proxyPasswordFile, password, error)) {
            printLine(QStringLiteral("GateAuto: ") + error);
            return false;
        }
        settings_.proxyPass = password;  // for this run: not stored anywhere
    }

    if (options_.headless) {
        view_ = &headlessView_;
    } else {
        dialogs_ = std::make_unique<TGateDialogs>();
        soundSettings_.reset(openGateSettings());
        terminalSettings_ = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                        QStringLiteral("Korvel"), QStringLiteral("KalvoOnLine"));
        TFormServices services;
        services.dialogs = dialogs_.get();
        services.secrets = &secrets_;
        // Counters read zero for parts not yet built or already reset, because the window may ask
        // before hub_ and link_ exist or after stop.
        services.counters = [this] {
            TLinkCounters c;
            if (hub_)
                c.openSessions = hub_->openCount();
            if (link_) {
                c.sent = link_->bytesSent();
                c.received = link_->bytesReceived();
                c.savings = link_->compressionSavings();
            }
            return c;
        };
        services.resetCounters = [this] {
            if (link_)
                link_->resetStatistics();
        };
        services.play = [this](const QString& file) { playFile(file); };
        services.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
        services.soundSettings = soundSettings_.get();
        services.terminalSettings = terminalSettings_.get();
        services.startedByAutomation = options_.automation;
        window_ = std::make_unique<TForm1>(settings_, *store_, std::move(services));
        connect(window_.get(), &TForm1::exitRequested, this, &TGateApp::endProgram);
        view_ = window_.get();
    }

    // The controller keeps references to settings_, store_, crypto_ and the view, so all of these
    // must outlive it; stop resets link_ before crypto_ and the window.
    link_ = std::make_unique<TLinkController>(settings_, *store_, *crypto_, *view_, &log_);
    // The headless view always gets the controller, even when the window is the active view.
    headlessView_.setController(link_.get());
    if (window_) {
        window_->setController(link_.get());
        // Without this call the window would show the stored address, not the one the command line
        // overrode.
        window_->addressChanged(settings_.hostAddr, settings_.hostPort);  // the command line's overrides
    }
    gateWindow_ = std::make_unique<TGateWindow>(window_.get());
    hubLink_ = std::make_unique<TControllerHubLink>(*link_, settings_);
    if (window_)
        hubLink_->setAddressChanged([this] { window_->showAddress(); });
    // The hub is built after the link it reports through, and the link is then told about the hub,
    // closing the loop that stop breaks with setSessions(nullptr).
    hub_ = std::make_unique<TSessionHub>(*hubLink_, gateWindow_.get(), &log_);
    link_->setSessions(hub_.get());
    // The window shows only once this process serves the sessions: a second GateAuto ends
    // without a window of its own.
    if (!startBus())
        return false;
    if (window_)
        window_->show();

    // The key and the password: from the command line, else from the settings.
    const QString keyFile = options_.keyFile.isEmpty() ? settings_.keyFile : options_.keyFile;
    if (!keyFile.isEmpty()) {
        std::string key;
        QString error;
        if (!readKeyFile(keyFile, key, error)) {
            view_->showError(error);
            return false;
        }
        link_->setStandingKey(std::move(key));
    }
    const QString passwordFile = options_.passwordFile.isEmpty() ? settings_.passwordFile : options_.passwordFile;
    if (!passwordFile.isEmpty()) {
        QString password, error;
        if (!readSecretFile(passwordFile, password, error)) {
            view_->showError(error);
            return false;
        }
        link_->setPresetPassword(password);
    }

    // Without connect-after-start the program only asks the user to connect.
    if (!settings_.connectAfterStart) {
        view_->setStatus(QStringLiteral("Установите соединение с сервером!"));
    } else if (!options_.automation) {
        connectAfterStart();
    } else {
        // The client that started us sets the address, user, key and password through its
        // session first; its LoginReady says it is done. A client that never says so still
        // gets a link after a moment.
        hub_->setLoginReadyHook([this] { connectAfterStart(); });
        // Either the client's LoginReady or this timer fires first; connectAfterStart's flag makes
        // the second call do nothing.
        QTimer::singleShot(kAutomationConnectMs, this, [this] { connectAfterStart(); });
    }
    if (options_.automation) {
        // Nobody created a session after all: nothing to serve.
        automationTimer_ = new QTimer(this);
        automationTimer_->setSingleShot(true);
        connect(automationTimer_, &QTimer::timeout, this, [this] {
            // highestCount of zero after the idle time means no session was ever created, so the
            // process quits.
            if (hub_ && hub_->highestCount() == 0) {
                printLine(QStringLiteral("GateAuto: no client created a session; ending"));
                QCoreApplication::quit();
            }
        });
        automationTimer_->start(kAutomationIdleMs);
    }
    return true;
}

void TGateApp::connectAfterStart()
{
    // Guards against the double trigger: with LoginReady at 1 s, that call posts the connect, and
    // the timer's call at 3 s returns here.
    if (connectPosted_ || !link_)
        return;
    connectPosted_ = true;
    link_->postConnect();
}

bool TGateApp::startBus()
{
    // The single-use request (GateAutoNewInstance): a flag file in the bus folder that the
    // next GateAuto to start consumes. Such a process serves the first client that creates a
    // session in it and then frees the socket name, so that the next client starts another.
    try {
        const QByteArray flag = QFile::encodeName(bus::busDirectory() + QStringLiteral("/GateAutoNewInstance"));
        // unlink succeeds only when the flag file exists, so this process consumes the request and
        // no later start sees it; no file means normal mode.
        singleUse_ = ::unlink(flag.constData()) == 0;
    } catch (const bus::TBusError& e) {
        // A bus folder that cannot be found ends the start here; this is where the check skipped
        // in start reports it.
        view_->showError(e.text());
        return false;
    }
    service_ = std::make_unique<TSessionService>(*hub_, [this](const QString& s) { log_.line(2, s.toStdString()); });
    busServer_ = std::make_unique<bus::TBusServer>(*service_);
    busServer_->setLogger([this](const QString& s) { log_.line(2, s.toStdString()); });
    // A name already served means another process won the race that the pid check in start could
    // not catch.
    if (!busServer_->listen(QString::fromLatin1(bus::brokersession::kService))) {
        if (busServer_->alreadyServed())
            reportServedElsewhere(options_, busServer_->error());
        else
            view_->showError(QStringLiteral("Диспетчер соединений не может обслуживать сессии программ: ")
                             + busServer_->error());
        return false;
    }
    // The sessions hook is set only once listening has succeeded, so a failed start never reacts
    // to session changes.
    hub_->setSessionsChanged([this] { sessionsChanged(); });
    return true;
}

void TGateApp::sessionsChanged()
{
    if (window_)
        window_->sessionsChanged(hub_->openCount());
    // In single-use mode the first open session frees the socket name, so the next client's start
    // gets a new process.
    if (singleUse_ && hub_->openCount() > 0 && busServer_->isListening())
        busServer_->stopListening();
    // Quitting needs highestCount above zero, so a client-started process that has not yet had its
    // first session keeps running until the idle timer decides.
    if (options_.automation && hub_->openCount() == 0 && hub_->highestCount() > 0) {
        // Started by a client: the last session is gone, and so is the reason to run.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

void TGateApp::playFile(const QString& file)
{
    // One player, asynchronous; a new sound replaces the one playing.
    if (!player_) {
        // The player is made on first use; the audio output is its child, so resetting player_
        // deletes both.
        auto* player = new QMediaPlayer;
        auto* output = new QAudioOutput(player);
        player->setAudioOutput(output);
        player_.reset(player);
    }
    // player_ holds a QObject, and playFile is the only place that fills it, so the cast back is
    // to the type made above.
    auto* player = static_cast<QMediaPlayer*>(player_.get());
    player->setSource(QUrl::fromLocalFile(file));
    player->play();
}

void TGateApp::endProgram()
{
    // Quit is queued so that the window's exit signal handler returns before the event loop stops.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TGateApp::stop()
{
    // The window saves its state first, while the link still exists. Listening stops next so that
    // no new session arrives during teardown; then the hub is detached and the link shut down.
    if (window_)
        window_->saveAtExit();
    if (busServer_)
        busServer_->stopListening();
    if (link_) {
        link_->setSessions(nullptr);
        link_->shutdown();
    }
    // Parts are reset from the most dependent to the least. The view loses its controller pointer
    // before the window goes, and the crypto object goes last, after everything that used it.
    busServer_.reset();
    service_.reset();
    hub_.reset();
    hubLink_.reset();
    link_.reset();
    headlessView_.setController(nullptr);
    window_.reset();
    player_.reset();
    crypto_.reset();
}

}  // namespace gateauto
