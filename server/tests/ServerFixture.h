#pragma once
// A server on a loopback port with an in-memory store, for tests that talk to it over TCP.

#include <memory>
#include <string>

#include "TestClient.h"
#include "server/Dispatch.h"
#include "server/Handlers.h"
#include "server/Market.h"
#include "server/ServerStore.h"
#include "server/TradingServer.h"

namespace servertest {

inline const std::string kKey = std::string("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST");

inline server::TStoreOptions fastStore()
{
    server::TStoreOptions o;
    o.path = ":memory:";
    o.demoPassword = "demo-pass";
    o.hashIterations = 1000;  // hashes stay salted PBKDF2, only cheaper to check
    return o;
}

struct ServerFixture {
    // The market is still (no bots) unless the options ask for them; tests drive it with tick().
    explicit ServerFixture(server::TServerOptions options = {},
                           const std::function<void(server::TQueryDispatcher&)>& extra = {},
                           server::TMarketOptions marketOptions = stillMarket())
    {
        ensureApp();
        store = std::make_unique<server::TServerStore>(fastStore());
        market = std::make_unique<server::TMarket>(*store, marketOptions);
        server::registerCoreHandlers(dispatcher);
        server::registerMarketHandlers(dispatcher, *market);
        if (extra)
            extra(dispatcher);
        options.key = kKey;
        srv = std::make_unique<server::TTradingServer>(*store, dispatcher, options);
        QString error;
        if (!srv->listen(QHostAddress::LocalHost, 0, &error))
            throw std::runtime_error(error.toStdString());
        market->attach(srv.get());
    }

    static server::TMarketOptions stillMarket()
    {
        server::TMarketOptions o;
        o.simulate = false;
        return o;
    }

    std::unique_ptr<TestClient> client()
    {
        auto c = std::make_unique<TestClient>(kKey);
        if (!c->connectTo(srv->port()))
            throw std::runtime_error("cannot connect to the test server");
        return c;
    }

    // A client logged in as demo.
    std::unique_ptr<TestClient> demo(bool frame = true, bool compression = false)
    {
        auto c = client();
        auto answer = c->greetAndLogin("demo", "demo-pass", frame, compression);
        if (!answer || answer->findValue("CMD", "Cmd", 1) != "SYS_Login")
            throw std::runtime_error("demo login failed");
        return c;
    }

    std::unique_ptr<server::TServerStore> store;
    std::unique_ptr<server::TMarket> market;
    server::TQueryDispatcher dispatcher;
    std::unique_ptr<server::TTradingServer> srv;
};

}  // namespace servertest
