#include "GateApp.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

#include "cipherauto/CipherAutoLoader.h"

namespace gateauto {
namespace {

const char* const kTitle = "Тессан. Диспетчер соединений";
const char* const kCryptoInitFailed = "Ошибка инициализации крипто-системы! Error init crypto-system!";

void printLine(const QString& s)
{
    std::fprintf(stderr, "%s\n", s.toUtf8().constData());
    std::fflush(stderr);
}

}  // namespace

void TStderrLog::line(int level, std::string_view text)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yy hh:mm:ss"));
    std::fprintf(stderr, "%s  [%d] %.*s\n", stamp.toUtf8().constData(), level, static_cast<int>(text.size()),
                 text.data());
    std::fflush(stderr);
}

void TSimpleView::setStatus(const QString& text)
{
    printLine(QStringLiteral("GateAuto: ") + text);
}

bool TSimpleView::askPassword(QString& password)
{
    if (headless_) {
        std::string line;
        if (!std::getline(std::cin, line))
            return false;
        password = QString::fromUtf8(line.c_str()).trimmed();
        return true;
    }
    bool ok = false;
    password = QInputDialog::getText(nullptr, QStringLiteral("Ввод пароля"),
                                     QStringLiteral("Введите пароль для доступа к Тессан"), QLineEdit::Password,
                                     QString(), &ok);
    return ok;
}

void TSimpleView::addressChanged(const QString& host, int port)
{
    printLine(QStringLiteral("GateAuto: server %1:%2").arg(host).arg(port));
}

void TSimpleView::showServerMessages()
{
    if (!controller_)
        return;
    for (const QString& m : controller_->takeServerMessages()) {
        if (headless_)
            printLine(QStringLiteral("Тессан. Сообщение от торгового сервера.\n") + m);
        else
            QMessageBox::information(nullptr, QStringLiteral("Тессан. Сообщение от торгового сервера."), m);
    }
}

void TSimpleView::showError(const QString& text)
{
    if (headless_)
        printLine(QStringLiteral("GateAuto error: ") + text);
    else
        QMessageBox::critical(nullptr, QString::fromUtf8(kTitle), text);
}

TGateApp::TGateApp(const TGateOptions& options)
    : options_(options), log_(options.logLevel), view_(options.headless)
{
}

TGateApp::~TGateApp()
{
    stop();
}

bool TGateApp::start()
{
    library_ = std::make_unique<cipherauto::CipherAutoLibrary>();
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
    if (!options_.host.isEmpty())
        settings_.hostAddr = options_.host;
    if (options_.port > 0)
        settings_.hostPort = options_.port;
    if (!options_.login.isEmpty())
        settings_.loginName = options_.login;

    link_ = std::make_unique<TLinkController>(settings_, *store_, *crypto_, view_, &log_);
    view_.setController(link_.get());

    if (!options_.keyFile.isEmpty()) {
        QFile f(options_.keyFile);
        if (!f.open(QIODevice::ReadOnly)) {
            view_.showError(QStringLiteral("Cannot read the key file %1: %2").arg(options_.keyFile, f.errorString()));
            return false;
        }
        link_->setPresetKey(QString::fromLatin1(f.read(255)));
    }

    if (settings_.connectAfterStart)
        link_->postConnect();
    else
        view_.setStatus(QStringLiteral("Установите соединение с сервером!"));
    return true;
}

void TGateApp::stop()
{
    if (link_)
        link_->shutdown();
    link_.reset();
    crypto_.reset();
}

}  // namespace gateauto
