#pragma once
// GateAuto's hub and bus service in a thread of the test process, with a link double in place
// of the trading server: the tests hand packets to the hub as the link would and look at what
// the sessions queued. The client side under test is the real one, over a real socket.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <mutex>

#include "bus/Bus.h"
#include "bus/BrokerSessionMembers.h"
#include "gateauto/SessionHub.h"
#include "gateauto/SessionService.h"

namespace sessiontest {

struct GateLink : gateauto::IHubLink {
    std::vector<wire::TDataQuery> queued;
    gateauto::TSessionHub* hub = nullptr;
    // An encoded query named this makes the link deliver these packets before the call returns.
    std::vector<wire::TDataQuery> deliverOnEncode;

    void queuePacket(std::unique_ptr<wire::TDataQuery> p) override { queued.push_back(*p); }
    std::unique_ptr<wire::TDataQuery> encodePacket(const wire::TDataQuery& p) override
    {
        for (const wire::TDataQuery& d : std::exchange(deliverOnEncode, {}))
            hub->linkPacket(std::make_unique<wire::TDataQuery>(d));
        return std::make_unique<wire::TDataQuery>(p);
    }
    bool isLoggedIn() const override { return true; }
    bool windowReleaseSupported() const override { return true; }
    void setHost(const QString&) override {}
    void setPort(int) override {}
    void setUser(const QString&) override {}
    void setPresetPassword(const QString&) override {}
    void setPresetKey(const std::string&) override {}
};

class FakeGate {
public:
    FakeGate()
    {
        qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
        thread_.start();
        context_ = new QObject;
        context_->moveToThread(&thread_);
        run([this] {
            hub_ = std::make_unique<gateauto::TSessionHub>(link_);
            link_.hub = hub_.get();
            service_ = std::make_unique<gateauto::TSessionService>(*hub_);
            server_ = std::make_unique<bus::TBusServer>(*service_);
            listening_ = server_->listen(QString::fromLatin1(bus::brokersession::kService));
        });
    }
    ~FakeGate()
    {
        run([this] {
            server_.reset();
            service_.reset();
            hub_.reset();
        });
        context_->deleteLater();
        thread_.quit();
        thread_.wait();
    }
    bool listening() const { return listening_; }

    // Runs f on the gate's thread and waits for it.
    template <class F>
    void run(F f)
    {
        QMetaObject::invokeMethod(context_, f, Qt::BlockingQueuedConnection);
    }
    void deliver(const wire::TDataQuery& p)
    {
        run([&] { hub_->linkPacket(std::make_unique<wire::TDataQuery>(p)); });
    }
    std::vector<wire::TDataQuery> queued()
    {
        std::vector<wire::TDataQuery> q;
        run([&] { q = link_.queued; });
        return q;
    }
    bool holds(int window)
    {
        bool held = false;
        run([&] { held = hub_->find(window) != nullptr; });
        return held;
    }
    GateLink& link() { return link_; }  // only inside run()

private:
    QTemporaryDir dir_;
    QThread thread_;
    QObject* context_ = nullptr;
    GateLink link_;
    std::unique_ptr<gateauto::TSessionHub> hub_;
    std::unique_ptr<gateauto::TSessionService> service_;
    std::unique_ptr<bus::TBusServer> server_;
    bool listening_ = false;
};

}  // namespace sessiontest
