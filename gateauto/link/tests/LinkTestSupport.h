#pragma once
// What the link's tests share: a view that records what the link shows, and the crypto object
// of the real libCipherAuto.so from the build.

#include <gtest/gtest.h>

#include <QList>
#include <QPair>
#include <QStringList>

#include <memory>

#include "cipherauto/CipherAutoLoader.h"
#include "gateauto/LinkController.h"

namespace linktest {

using namespace gateauto;

struct View : ILinkView {
    QStringList statuses;
    QStringList errors;
    QList<QPair<QString, int>> addresses;
    int popUps = 0, passwordAsks = 0, hides = 0, messageShows = 0, proxyPasswordAsks = 0;
    QList<GateSound> sounds;
    QString password = QStringLiteral("demo");
    bool cancelPassword = false;
    bool connectEnabled = true, disconnectEnabled = false;
    TrayState tray = TrayState::NotConnected;

    void setStatus(const QString& t) override { statuses << t; }
    void popUpOnError() override { ++popUps; }
    bool askPassword(QString& p) override
    {
        ++passwordAsks;
        p = password;
        return !cancelPassword;
    }
    void setConnectEnabled(bool e) override { connectEnabled = e; }
    void setDisconnectEnabled(bool e) override { disconnectEnabled = e; }
    void setTrayState(TrayState s) override { tray = s; }
    void hideWindow() override { ++hides; }
    void addressChanged(const QString& h, int p) override { addresses.append({h, p}); }
    void showServerMessages() override { ++messageShows; }
    void playSound(GateSound s) override { sounds << s; }
    void showError(const QString& t) override { errors << t; }
    void proxyPasswordNeeded() override { ++proxyPasswordAsks; }
};

inline cipherauto::ICipherAutoObject& cryptoObject()
{
    static cipherauto::CipherAutoLibrary lib;
    static std::unique_ptr<cipherauto::ICipherAutoObject> obj = [] {
        EXPECT_TRUE(lib.load(CIPHERAUTO_DIR)) << lib.errorString();
        return lib.createObject();
    }();
    return *obj;
}

}  // namespace linktest
