// SPDX-License-Identifier: MIT
// Hands overview lines from the thread that reads the connection to the
// thread that parses and stores them, so the server's reply keeps flowing
// while a batch is stored. Lines are copied into blocks of about kBlockBytes
// (each followed by a zero byte, writable, so the parser can cut them in
// place); the reader waits while kMaxBlocks blocks are waiting, so a slow
// store holds the server back instead of memory growing.
//
// Threads: one producer (push, flush, waitUntilHandled) and one consumer
// side (pop, handled), whose blocks may be popped by one thread and handed
// back by another; close() from any. Lines come out in the order pushed.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class NBOverviewLineQueue {
public:
    static constexpr size_t kBlockBytes = 256 * 1024;
    static constexpr size_t kMaxBlocks = 8;

    class Block {
    public:
        size_t lineCount() const { return m_lines.size(); }
        // The line's bytes, zero-terminated and writable; valid until the
        // block is handed back.
        char* line(size_t i) { return m_bytes.data() + m_lines[i].offset; }
        int32_t length(size_t i) const { return m_lines[i].length; }

    private:
        friend class NBOverviewLineQueue;
        struct Line {
            size_t offset;
            int32_t length;
        };
        void clear() {
            m_bytes.clear();
            m_lines.clear();
        }
        std::vector<char> m_bytes;
        std::vector<Line> m_lines;
    };

    // Producer: copies one line; publishes the block once it is full.
    void push(const char* line, int32_t length);
    // Producer: publishes the lines pushed so far.
    void flush();
    // Producer: publishes, then waits until the consumer has handed back
    // every block published so far (or the queue is closed).
    void waitUntilHandled();

    // Consumer: the next block, waiting for one; false once the queue is
    // closed and empty. Hand every block back with handled().
    bool pop(Block& block);
    void handled(Block&& block);

    // No more blocks will come: pop() answers false once the queue is empty.
    void close();

private:
    void publishLocked(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Block m_filling; // producer only
    std::deque<Block> m_waiting;
    std::vector<Block> m_spare; // handed back, reused for the next lines
    uint64_t m_published = 0;
    uint64_t m_handled = 0;
    bool m_closed = false;
};
