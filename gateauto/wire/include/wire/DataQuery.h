#pragma once
// One sectioned text packet: an ordered list of named sections, each an ordered list of
// rows, each row a run of values every one of which is closed by a NUL byte.
//
// Values are bytes: the packet never converts text. Every view returned by a reading
// member stays valid until the packet is changed or destroyed.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

namespace wire {

class TDataQuery {
public:
    // An empty packet for window 0 with the next object number of the process.
    TDataQuery();
    explicit TDataQuery(std::int32_t windowId);

    TDataQuery(const TDataQuery&) = default;
    TDataQuery& operator=(const TDataQuery&) = default;
    TDataQuery(TDataQuery&&) noexcept = default;
    TDataQuery& operator=(TDataQuery&&) noexcept = default;

    std::int32_t windowId() const { return windowId_; }
    void setWindowId(std::int32_t id)
    {
        windowId_ = id;
        arrivedSize_ = 0;  // the text that arrived names the old window
    }
    // Decimal number from a process-wide counter (the first packet is 1); for log lines only.
    std::uint64_t objectNumber() const { return objectNumber_; }

    // ---- building
    // Appends a new section, even when one of that name exists, and makes it current.
    void addSection(std::string_view name);
    // Makes the first section of that name current (letter case ignored), appending one when absent.
    void selectSection(std::string_view name);
    // Appends the text unchanged as one row of the current section (a section "" is opened
    // when none is current yet).
    void addRow(std::string_view rowText);
    // Splits name=value parameter text into two-value rows of the current section.
    void addParameters(std::string_view parameterText);
    // Appends the two-value row name, value (either may hold '='; neither may hold NUL).
    void addPair(std::string_view name, std::string_view value);
    // Appends the packet text (header and body) to the end of the buffer.
    void write(std::string& buffer) const;
    // Appends the body alone (its sections), for a packet text made in pieces.
    void writeBody(std::string& buffer) const;
    std::string text() const;
    // Length in bytes of the body that write() produces.
    std::size_t bodyLength() const;

    // ---- reading (section names are matched ignoring ASCII letter case; the first match wins)
    int sectionCount() const { return static_cast<int>(sections_.size()); }
    std::string_view sectionName(int index) const;
    int rows(std::string_view section) const;
    int columns(std::string_view section) const;
    std::string_view value(std::string_view section, int row, int column) const;
    // The index-th value of the first row whose value 0 equals name exactly (case counts).
    std::string_view findValue(std::string_view section, std::string_view name, int index) const;
    int indexOfValue(std::string_view section, std::string_view name) const;
    std::string_view rawRow(std::string_view section, int row) const;

    // Where each row of a section lies: its offset from rowBase() and its length (cleared
    // first; empty when there is no such section). For handing a whole section over at once.
    void rowSpans(std::string_view section, std::vector<std::pair<std::size_t, std::size_t>>& out) const;
    const char* rowBase() const { return external_ ? external_ : storage_.data(); }

    // Reader support: open a section with a column count taken from the wire, append a row
    // that is already known to be well formed.
    void appendReadSection(std::string_view name);
    void appendReadRow(const char* data, std::size_t size);
    // A packet whose rows stay in bytes that someone else owns: `keep` holds them alive for
    // as long as the packet (and its copies) live. Rows are then appended by their offset from
    // `base`. Building on such a packet first copies its rows into storage of its own.
    void useExternalRows(const char* base, std::shared_ptr<const void> keep);
    void appendExternalRow(std::size_t offset, std::size_t size);
    // The external bytes moved (they grew); rows keep their offsets.
    void rebaseExternalRows(const char* base) { external_ = base; }
    // The external bytes from their base are exactly this packet's text as it arrived.
    void setArrivedText(std::size_t size) { arrivedSize_ = size; }

    // The packet's text exactly as it arrived, when the packet was read with its text kept
    // whole (and not changed since), and what holds those bytes alive: a packet can be passed
    // on from where it lies. Empty otherwise.
    std::string_view arrivedText() const { return {external_, external_ ? arrivedSize_ : 0}; }
    const std::shared_ptr<const void>& keepAlive() const { return keep_; }
    // Room for this many bytes of rows, so that a large packet is not copied while it grows.
    void reserve(std::size_t bytes) { storage_.reserve(bytes); }

    friend bool operator==(const TDataQuery& a, const TDataQuery& b);

private:
    struct Row { std::uint32_t offset; std::uint32_t size; };
    struct Section { std::string name; std::vector<Row> rows; };

    const Section* find(std::string_view name) const;
    std::string_view rowText(const Row& r) const { return {rowBase() + r.offset, r.size}; }
    void ensureCurrent();
    void ensureOwnRows();

    std::int32_t windowId_ = 0;
    std::uint64_t objectNumber_ = 0;
    std::vector<Section> sections_;
    int current_ = -1;
    std::string storage_;  // every row's bytes, back to back
    // Rows in bytes owned elsewhere (see useExternalRows); storage_ is unused then.
    const char* external_ = nullptr;
    std::shared_ptr<const void> keep_;
    std::size_t arrivedSize_ = 0;
};

// Appends the header of a packet text on this window whose body takes this many bytes.
void writePacketHeader(std::string& out, std::int32_t window, std::size_t bodyLength);
// Appends the header of a section of that many columns within a body.
void writeSectionHeader(std::string& out, std::string_view name, std::size_t columns);

// The row text of the values name and value: name NUL value NUL.
std::string pairRow(std::string_view name, std::string_view value);

// Counts NUL terminators in a row text.
std::size_t countTerminators(std::string_view rowText);
// The column-th value of a row text; empty when there is no such value.
std::string_view rowValue(std::string_view rowText, int column);
// Every value of a row text, in order, into `values` (cleared first); an unterminated tail is
// not a value.
void splitRow(std::string_view rowText, std::vector<std::string_view>& values);

}  // namespace wire
