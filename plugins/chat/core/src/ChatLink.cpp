#include "chat/ChatLink.h"

#include <QDateTime>
#include <QSettings>

namespace chat {

QString GateIdentity(QSettings& s)
{
    return s.value(QStringLiteral("Server/HostAddr")).toString() + s.value(QStringLiteral("Server/LoginName")).toString();
}

TChatLink::TChatLink(QSettings* settings, QSettings* gateSettings, QObject* parent) : QObject(parent)
{
    if (!settings) {
        ownSettings_ = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Korvel"),
                                                   QStringLiteral("KalvoOnLine"));
        settings = ownSettings_.get();
    }
    if (!gateSettings) {
        ownGateSettings_ = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                       QStringLiteral("Korvel"), QStringLiteral("GateAuto"));
        gateSettings = ownGateSettings_.get();
    }
    settings_ = settings;
    gateSettings_ = gateSettings;
    core_ = std::make_unique<TChatCore>(
        [this](TChannel c, const QString& query, const QString& params) { send(c, query, params); },
        [] { return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")); });

    SesChat.OnLogin = [this](session::TBrokerSession*) {
        gateSettings_->sync();
        core_->LoggedIn(GateIdentity(*gateSettings_));
        // Until the next run, the user of this run and nothing read yet.
        settings_->setValue(QStringLiteral("ChatLastUser"), core_->Settings().LastUser);
        settings_->setValue(QStringLiteral("ChatLastRead"), 0);
    };
    SesChat.OnDisconnect = [this](session::TBrokerSession*) {
        checkTimer_.stop();
        core_->Disconnected();
    };
    SesChat.OnData = [this](session::TBrokerSession* s) {
        const bool was = core_->Loaded();
        core_->CounterpartsAnswer(s->Answer());
        if (!was && core_->Loaded())
            checkTimer_.start();
    };
    SesGetMsg.OnData = [this](session::TBrokerSession* s) { core_->MessagesAnswer(s->Answer()); };
    SesPutMsg.OnData = [this](session::TBrokerSession* s) { core_->PutAnswer(s->Answer()); };
    SesCheckActive.OnData = [this](session::TBrokerSession* s) { core_->CheckAnswer(s->Answer()); };
    connect(&checkTimer_, &QTimer::timeout, this, &TChatLink::CheckTick);
}

TChatLink::~TChatLink()
{
    for (session::TBrokerSession* s : {&SesChat, &SesGetMsg, &SesPutMsg, &SesCheckActive}) {
        s->OnLogin = nullptr;
        s->OnDisconnect = nullptr;
        s->OnData = nullptr;
    }
}

void TChatLink::Start()
{
    core_->Settings().Read(*settings_);
    core_->SettingsLoaded();
    ApplyIntervals();
    SesChat.LoginReady();
}

void TChatLink::SaveSettings()
{
    core_->Settings().Write(*settings_);
    settings_->sync();
}

void TChatLink::ApplyIntervals() { checkTimer_.setInterval(core_->Settings().CheckTimeout * 1000); }

void TChatLink::CheckTick()
{
    if (!core_->CheckDue())
        checkTimer_.stop();
}

void TChatLink::send(TChannel channel, const QString& query, const QString& params)
{
    session::TBrokerSession* s = channel == TChannel::Counterparts ? &SesChat
                                 : channel == TChannel::Messages   ? &SesGetMsg
                                 : channel == TChannel::Put        ? &SesPutMsg
                                                                   : &SesCheckActive;
    s->Query(query, params);
}

}  // namespace chat
