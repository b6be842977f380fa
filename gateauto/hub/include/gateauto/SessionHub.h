#pragma once
// GateAuto's session hub: the BrokerSession objects of every client program, their window
// identifiers, and the routing of what arrives from the server to them.
//
// Widget-free and bus-free: the link is reached through IHubLink, the window through
// IHubWindow, and each session's client through the event sink it was given. Everything runs
// on the thread of the link.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gateauto/LinkController.h"
#include "wire/DataQuery.h"

namespace wire {
class IWireLog;
}

namespace gateauto {

// The events of one session, in the order of IBrokerSessionEvents.
class ISessionEvents {
public:
    virtual ~ISessionEvents() = default;
    virtual void onLogin() = 0;
    virtual void onDisconnect() = 0;
    virtual void onProcess(int totalCount, int readCount) = 0;
    // The packet is the session's current packet only while the call runs.
    virtual void onData(const wire::TDataQuery& packet) = 0;
    virtual void onCommonData(const wire::TDataQuery& packet) = 0;
};

// What the sessions need from the link and its address fields.
class IHubLink {
public:
    virtual ~IHubLink() = default;
    virtual void queuePacket(std::unique_ptr<wire::TDataQuery> packet) = 0;
    // Throws EncodeError.
    virtual std::unique_ptr<wire::TDataQuery> encodePacket(const wire::TDataQuery& packet) = 0;
    virtual bool isLoggedIn() const = 0;
    virtual bool windowReleaseSupported() const = 0;
    virtual void setHost(const QString& host) = 0;
    virtual void setPort(int port) = 0;
    virtual void setUser(const QString& user) = 0;
    virtual void setPresetPassword(const QString& password) = 0;
    // The key is bytes, handed on as they are.
    virtual void setPresetKey(const std::string& key) = 0;
};

// GateAuto's window as the sessions see it (Visible).
class IHubWindow {
public:
    virtual ~IHubWindow() = default;
    virtual bool isVisible() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual void bringToFront() = 0;
};

// A member failed; the text goes to the client as the call's error.
class SessionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TSessionHub;

// One BrokerSession object (server side).
class TSession {
public:
    std::int32_t windowId() const { return windowId_; }
    bool toldOfLogin() const { return told_; }
    bool loginPending() const { return pending_; }
    bool hasSink() const { return sink_ != nullptr; }

    // The single event sink (the connection point).
    void advise(ISessionEvents* sink) { sink_ = sink; }
    void unadvise() { sink_ = nullptr; }

    // ---- IBrokerSession
    // Queued for the server while the link is logged in; otherwise not sent, with a problem
    // line in the log.
    void Query(std::string_view queryName, std::string_view param);
    // Throws SessionError ("Can not encode packet! Error=...") when encoding fails, and with
    // notLoggedInText() when an encoded query is asked for while the link is not logged in.
    int QueryEncode(std::string_view queryName, std::string_view param, std::string_view key, int mode);
    void LoginReady();
    bool Visible() const;
    void setVisible(bool visible);

    // Accessors of the current packet: 0, empty or -1 when there is none.
    int SectionRows(std::string_view section) const;
    int SectionColumns(std::string_view section) const;
    std::string_view SectionValue(std::string_view section, int row, int column) const;
    int ParamRows() const { return SectionRows("PARAM"); }
    int ParamColumns() const { return SectionColumns("PARAM"); }
    std::string_view ParamValue(int row, int column) const { return SectionValue("PARAM", row, column); }
    int DataRows() const { return SectionRows("DATA"); }
    int DataColumns() const { return SectionColumns("DATA"); }
    std::string_view DataValue(int row, int column) const { return SectionValue("DATA", row, column); }
    std::string_view FindSectionValue(std::string_view section, std::string_view name, int vIndex = 1) const;
    int IndexSectionValue(std::string_view section, std::string_view name) const;
    std::string_view FindParamValue(std::string_view name, int vIndex = 1) const { return FindSectionValue("PARAM", name, vIndex); }
    int IndexParamValue(std::string_view name) const { return IndexSectionValue("PARAM", name); }
    std::string_view FindDataValue(std::string_view name, int vIndex = 1) const { return FindSectionValue("DATA", name, vIndex); }
    int IndexDataValue(std::string_view name) const { return IndexSectionValue("DATA", name); }
    std::string_view SectionName(int index) const;
    std::string_view DataArray(int row) const;

    // Why a query was not sent: there is no logged-in link.
    static std::string notLoggedInText(std::string_view queryName);

private:
    friend class TSessionHub;
    TSession(TSessionHub& hub, std::int32_t windowId) : hub_(hub), windowId_(windowId) {}
    std::unique_ptr<wire::TDataQuery> packetFor(std::string_view queryName) const;

    TSessionHub& hub_;
    std::int32_t windowId_;
    ISessionEvents* sink_ = nullptr;
    bool told_ = false;
    bool pending_ = false;
    const wire::TDataQuery* current_ = nullptr;
};

class TSessionHub : public ILinkSessions {
public:
    TSessionHub(IHubLink& link, IHubWindow* window = nullptr, wire::IWireLog* log = nullptr);
    ~TSessionHub() override;

    // A client creates a session: the next window identifier, announced the login at once
    // when the link is logged in.
    TSession& createSession();
    // The client released the session: it ends, and the server hears that the window is
    // free when it asked for that. Unknown identifiers are ignored (false).
    bool releaseSession(std::int32_t windowId);
    TSession* find(std::int32_t windowId) const;

    int openCount() const { return int(sessions_.size()); }
    int highestCount() const { return highest_; }
    // Called after every creation and release.
    void setSessionsChanged(std::function<void()> f) { sessionsChanged_ = std::move(f); }
    // Called when a session calls LoginReady.
    void setLoginReadyHook(std::function<void()> f) { loginReadyHook_ = std::move(f); }

    // ---- ILinkSessions
    void linkPacket(std::unique_ptr<wire::TDataQuery> packet) override;
    void linkProgress(const wire::TDataQuery& packet, int readCount, int totalCount) override;
    void linkLoggedIn() override;
    void linkDisconnected() override;

private:
    friend class TSession;
    void announceLogin(TSession& s);
    void log(int level, const std::string& text);
    // Snapshot of the identifiers, newest first, so that a handler may end sessions.
    std::vector<std::int32_t> newestFirst() const;

    IHubLink& link_;
    IHubWindow* window_;
    wire::IWireLog* log_;
    std::vector<std::unique_ptr<TSession>> sessions_;  // creation order
    std::int32_t nextWindow_ = 2;
    int highest_ = 0;
    std::function<void()> sessionsChanged_;
    std::function<void()> loginReadyHook_;
};

// IHubLink on the real link controller and the settings it connects with.
class TControllerHubLink : public IHubLink {
public:
    TControllerHubLink(TLinkController& link, TGateSettings& settings) : link_(link), settings_(settings) {}
    void queuePacket(std::unique_ptr<wire::TDataQuery> packet) override { link_.queuePacket(std::move(packet)); }
    std::unique_ptr<wire::TDataQuery> encodePacket(const wire::TDataQuery& packet) override
    {
        return link_.encodePacket(packet);
    }
    bool isLoggedIn() const override { return link_.isLoggedIn(); }
    bool windowReleaseSupported() const override { return link_.windowReleaseSupported(); }
    // The address values are for this run: never stored, shown by the window through the hook.
    void setHost(const QString& host) override
    {
        settings_.hostAddr = host;
        changed();
    }
    void setPort(int port) override
    {
        settings_.hostPort = port;
        changed();
    }
    void setUser(const QString& user) override
    {
        settings_.loginName = user;
        changed();
    }
    // Called after a client changed the address, port or login name.
    void setAddressChanged(std::function<void()> f) { addressChanged_ = std::move(f); }
    void setPresetPassword(const QString& password) override { link_.setPresetPassword(password); }
    void setPresetKey(const std::string& key) override { link_.setPresetKey(key); }

private:
    void changed()
    {
        if (addressChanged_)
            addressChanged_();
    }
    TLinkController& link_;
    TGateSettings& settings_;
    std::function<void()> addressChanged_;
};

// Blanks and control characters at both ends removed.
std::string_view trimmed(std::string_view s);

}  // namespace gateauto
