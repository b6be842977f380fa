#pragma once
// One sectioned text packet: an ordered list of named sections, each an ordered list of
// rows, each row a run of values every one of which is closed by a NUL byte.
//
// Values are bytes: the packet never converts text. Every view returned by a reading
// member stays valid until the packet is changed or destroyed.

#include <cstdint>
#include <string>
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
    void setWindowId(std::int32_t id) { windowId_ = id; }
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

    // Reader support: open a section with a column count taken from the wire, append a row
    // that is already known to be well formed.
    void appendReadSection(std::string_view name);
    void appendReadRow(const char* data, std::size_t size);
    // Room for this many bytes of rows, so that a large packet is not copied while it grows.
    void reserve(std::size_t bytes) { storage_.reserve(bytes); }

    friend bool operator==(const TDataQuery& a, const TDataQuery& b);

private:
    struct Row { std::uint32_t offset; std::uint32_t size; };
    struct Section { std::string name; std::vector<Row> rows; };

    const Section* find(std::string_view name) const;
    std::string_view rowText(const Row& r) const { return {storage_.data() + r.offset, r.size}; }
    void ensureCurrent();

    std::int32_t windowId_ = 0;
    std::uint64_t objectNumber_ = 0;
    std::vector<Section> sections_;
    int current_ = -1;
    std::string storage_;  // every row's bytes, back to back
};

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
