#pragma once
// Chat between the users of the server. Every other user is a counterpart. Messages are kept in
// the store, so one sent to a user who is away waits for their next login; the history of a
// user (what they received, and each message they sent once) comes as the answer to CHAT_INIT,
// oldest first, and every later message to them arrives on that same window on every link
// they are logged in with. The sender is always the logged-in user, whatever the query names,
// and a recipient must be one of the sender's counterparts.

#include <cstdint>
#include <string>
#include <vector>

namespace server {

class TQueryDispatcher;
class TServerStore;
class TTradingServer;

// Topic of the windows that hear of new messages.
inline const std::string kChatTopic = "chat";

class TChatRoom {
public:
    static constexpr int kMaxText = 240;     // characters of a message
    static constexpr int kHistoryLength = 200;  // messages in a history answer

    explicit TChatRoom(TServerStore& store);
    // Pushes go to this server's links (none while detached).
    void attach(TTradingServer* server) { server_ = server; }

    struct TMessage {
        std::int64_t number = 0;
        std::int64_t sender = 0;
        std::string time;  // "dd.mm.yyyy hh:mm:ss"
        std::string text;
    };
    // Keeps a message and hands it to the recipient's open chats; the message's number.
    std::int64_t put(std::int64_t sender, std::int64_t recipient, const std::string& text, bool first,
                     const std::string& time);
    std::vector<TMessage> history(std::int64_t user);
    // Users with a chat open on a logged-in link.
    std::vector<std::int64_t> connected() const;

private:
    TServerStore& store_;
    TTradingServer* server_ = nullptr;
};

void registerChatHandlers(TQueryDispatcher& dispatcher, TChatRoom& room);

}  // namespace server
