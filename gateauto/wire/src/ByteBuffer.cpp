/*
 * A byte queue kept in one malloc'd block, with the live bytes between head_ and tail_: appends
 * land at tail_ and consume advances head_. prepare hands out writable space after the live bytes,
 * either by sliding them to the front or by moving them into a doubled block. Callers that write
 * there themselves then call commit, while append does both steps. A move hands the block over and
 * leaves the source empty with capacity zero.
 */
#include "wire/ByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace wire {

ByteBuffer::~ByteBuffer() { std::free(buf_); }

ByteBuffer::ByteBuffer(ByteBuffer&& o) noexcept
    : buf_(std::exchange(o.buf_, nullptr)), head_(std::exchange(o.head_, 0)),
      tail_(std::exchange(o.tail_, 0)), cap_(std::exchange(o.cap_, 0))
{
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& o) noexcept
{
    if (this != &o) {
        std::free(buf_);
        buf_ = std::exchange(o.buf_, nullptr);
        head_ = std::exchange(o.head_, 0);
        tail_ = std::exchange(o.tail_, 0);
        cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
}

// Returns at least n writable bytes after the live ones. The pointer is valid only until the next
// prepare or append, because either may move the block.
char* ByteBuffer::prepare(std::size_t n)
{
    if (cap_ - tail_ >= n)
        return buf_ + tail_;
    const std::size_t live = size();
    if (live + n <= cap_ && live <= cap_ / 2) {
        // Moving the live bytes to the front makes room, and costs less than what was
        // consumed since the last move, so appends stay amortised O(1).
        std::memmove(buf_, buf_ + head_, live);
        head_ = 0;
        tail_ = live;
        return buf_ + tail_;
    }
    // Capacity starts at 4096 and doubles until live + n fits. For example, cap 4096, live 3000
    // and n 5000 give 8192.
    std::size_t cap = cap_ ? cap_ * 2 : 4096;
    while (cap < live + n)
        cap *= 2;
    char* fresh = static_cast<char*>(std::malloc(cap));
    if (!fresh)
        throw std::bad_alloc();
    if (live)
        std::memcpy(fresh, buf_ + head_, live);
    std::free(buf_);
    buf_ = fresh;
    cap_ = cap;
    head_ = 0;
    tail_ = live;
    return buf_ + tail_;
}

void ByteBuffer::append(const char* p, std::size_t n)
{
    if (!n)
        return;
    std::memcpy(prepare(n), p, n);
    tail_ += n;
}

void ByteBuffer::consume(std::size_t n)
{
    // Consuming everything puts both ends back at zero, so the next prepare finds the whole block
    // free without a memmove.
    if (n >= size()) {
        head_ = tail_ = 0;
        return;
    }
    head_ += n;
}

}  // namespace wire
