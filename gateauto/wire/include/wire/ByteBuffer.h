#pragma once
// A byte queue that is appended at the back and consumed from the front without moving
// the remaining bytes on every consume, and that can be written into in place.

#include <cstddef>
#include <string_view>

namespace wire {

class ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer();
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;

    const char* data() const { return buf_ + head_; }
    char* data() { return buf_ + head_; }
    std::size_t size() const { return tail_ - head_; }
    bool empty() const { return tail_ == head_; }
    std::string_view view() const { return {data(), size()}; }

    void append(const char* p, std::size_t n);
    void append(std::string_view s) { append(s.data(), s.size()); }
    // Room for at least n more bytes at the back; write into it, then commit() what was written.
    char* prepare(std::size_t n);
    void commit(std::size_t n) { tail_ += n; }
    // Drops n bytes from the front.
    void consume(std::size_t n);
    void clear() { head_ = tail_ = 0; }
    // Keeps only the first n bytes.
    void truncate(std::size_t n) { if (n < size()) tail_ = head_ + n; }

private:
    char* buf_ = nullptr;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::size_t cap_ = 0;
};

}  // namespace wire
