#pragma once
// Incremental reader of packet text. It is handed the text received so far and returns how
// many bytes it consumed; the caller drops those from the front and hands it the rest
// together with anything new. Packets are rebuilt exactly whatever the split points.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "wire/DataQuery.h"

namespace wire {

class IWireLog;

class IPacketSink {
public:
    virtual ~IPacketSink() = default;
    // The packet being read moved to step readCount of totalCount (steps of 1/20 of its body).
    virtual void packetProgress(const TDataQuery& packet, int readCount, int totalCount) = 0;
    // A packet is complete; the sink owns it now.
    virtual void packetComplete(std::unique_ptr<TDataQuery> packet) = 0;
};

class TPacketReader {
public:
    // Longest packet header (0x01 to its NUL) accepted; a longer one is malformed.
    static constexpr std::size_t kMaxHeader = 64;

    explicit TPacketReader(IPacketSink& sink, IWireLog* log = nullptr);

    // Reads as much of the text as it can; returns the number of bytes consumed.
    std::size_t read(const char* data, std::size_t size);
    std::size_t read(std::string_view text) { return read(text.data(), text.size()); }

    // Forgets any packet under construction (a new connection).
    void reset();
    // Packets keep their whole text as it arrived (see TDataQuery::arrivedText), so that they
    // can be passed on without being written again. Off by default.
    void keepTexts(bool on) { keepTexts_ = on; }
    bool busy() const { return packet_ != nullptr || skip_ != 0; }

private:
    std::size_t startPacket(const char* data, std::size_t size, std::size_t pos, bool& wait);
    void malformed(const char* data, std::size_t size);
    void abandon(std::uint64_t rest);
    void makeRoom(std::size_t len, std::size_t avail);
    void progress();
    void complete();
    friend std::unique_ptr<TDataQuery> readPacketInPlace(std::string_view, std::shared_ptr<const void>);

    IPacketSink& sink_;
    IWireLog* log_;

    std::unique_ptr<TDataQuery> packet_;
    std::uint64_t declared_ = 0;   // body length from the header
    std::uint64_t consumed_ = 0;   // body bytes consumed so far
    std::uint64_t room_ = 0;       // body bytes the packet's storage has room for
    std::uint64_t columns_ = 1;    // column count of the current section
    int lastProgress_ = 0;
    std::uint64_t skip_ = 0;       // body bytes of a rejected packet still to drop
    // A row that was only partly there: bytes of it already scanned and NULs seen in them.
    std::size_t scanned_ = 0;
    std::uint64_t scannedNuls_ = 0;
    // Reading one whole text in place: rows are recorded by their offset from this base.
    const char* inPlaceBase_ = nullptr;
    std::shared_ptr<const void> inPlaceKeep_;
    // Keeping texts: the text of the packet being read, and whether it is still whole.
    bool keepTexts_ = false;
    std::shared_ptr<std::string> text_;
    bool intact_ = true;
};

// Reads one whole packet text without copying its rows: they stay in `text`, which `keep`
// holds alive for as long as the packet and its copies live. Null when the text holds no
// whole packet; a malformed one comes with the rows read before the fault, as from the reader.
std::unique_ptr<TDataQuery> readPacketInPlace(std::string_view text, std::shared_ptr<const void> keep);

// Rounds num/den to the nearest integer, halves to even (den > 0).
std::uint64_t roundHalfEven(std::uint64_t num, std::uint64_t den);

}  // namespace wire
