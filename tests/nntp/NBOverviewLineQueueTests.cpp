// SPDX-License-Identifier: MIT
// The hand-off of overview lines between the reading thread and the thread
// that parses them: order and bytes kept, the reader held back while the
// queue is full, waiting for the handler, closing.
#include "NBOverviewLineQueue.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::string lineOf(size_t n) {
    // Lengths from empty to past a whole block, tabs and odd bytes inside.
    if (n == 17)
        return std::string(NBOverviewLineQueue::kBlockBytes + 5, 'x');
    return std::to_string(n) + "\tsubject \xE9" + std::string(n % 300, 'a' + static_cast<char>(n % 26));
}

TEST(OverviewLineQueueTest, LinesArriveInOrderWithTheirBytesZeroTerminatedAndWritable) {
    NBOverviewLineQueue queue;
    constexpr size_t kLines = 20000;
    std::vector<std::string> received;
    std::thread consumer([&] {
        NBOverviewLineQueue::Block block;
        while (queue.pop(block)) {
            for (size_t i = 0; i < block.lineCount(); ++i) {
                char* line = block.line(i);
                EXPECT_EQ(line[block.length(i)], '\0');
                received.emplace_back(line, static_cast<size_t>(block.length(i)));
                if (block.length(i) > 0)
                    line[0] = '#'; // the parser cuts lines in place
            }
            queue.handled(std::move(block));
        }
    });
    for (size_t n = 0; n < kLines; ++n) {
        const std::string line = lineOf(n);
        queue.push(line.data(), static_cast<int32_t>(line.size()));
    }
    queue.waitUntilHandled();
    EXPECT_EQ(received.size(), kLines); // every line handled before the wait ends
    queue.close();
    consumer.join();
    ASSERT_EQ(received.size(), kLines);
    for (size_t n = 0; n < kLines; ++n)
        ASSERT_EQ(received[n], lineOf(n)) << "line " << n;
}

TEST(OverviewLineQueueTest, WaitEndsOnlyAfterTheHandlerHandedBackEveryBlock) {
    NBOverviewLineQueue queue;
    std::atomic<size_t> handledLines{0};
    std::thread consumer([&] {
        NBOverviewLineQueue::Block block;
        while (queue.pop(block)) {
            std::this_thread::sleep_for(5ms);
            handledLines += block.lineCount();
            queue.handled(std::move(block));
        }
    });
    const std::string line(1000, 'z');
    for (int round = 1; round <= 3; ++round) {
        // Less than a block: published by the wait itself.
        for (int i = 0; i < 100; ++i)
            queue.push(line.data(), static_cast<int32_t>(line.size()));
        queue.waitUntilHandled();
        EXPECT_EQ(handledLines.load(), 100u * static_cast<size_t>(round));
    }
    queue.close();
    consumer.join();
}

TEST(OverviewLineQueueTest, AFullQueueHoldsTheReaderBackUntilBlocksAreTakenOrItIsClosed) {
    NBOverviewLineQueue queue;
    const std::string line(64 * 1024, 'q');
    // Each line takes its bytes and a zero byte; a block is published once full.
    const size_t linesPerBlock = (NBOverviewLineQueue::kBlockBytes + line.size()) / (line.size() + 1);
    const size_t total = linesPerBlock * (NBOverviewLineQueue::kMaxBlocks + 3);
    std::atomic<size_t> pushed{0};
    std::thread producer([&] {
        for (size_t i = 0; i < total; ++i) {
            queue.push(line.data(), static_cast<int32_t>(line.size()));
            ++pushed;
        }
    });
    // The reader settles at the line that fills the block it cannot publish.
    auto settlesAt = [&](size_t expected) {
        for (int i = 0; i < 200 && pushed.load() < expected; ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(50ms);
        return pushed.load();
    };
    // Nobody takes blocks: the reader stops once kMaxBlocks are waiting.
    const size_t held = linesPerBlock * (NBOverviewLineQueue::kMaxBlocks + 1) - 1;
    EXPECT_EQ(settlesAt(held), held);
    NBOverviewLineQueue::Block block;
    ASSERT_TRUE(queue.pop(block));
    EXPECT_EQ(block.lineCount(), linesPerBlock);
    queue.handled(std::move(block));
    // One block taken: one more block of room.
    EXPECT_EQ(settlesAt(held + linesPerBlock), held + linesPerBlock);
    // Closing releases the waiting reader; the blocks already waiting still come out.
    queue.close();
    producer.join();
    size_t blocks = 0;
    while (queue.pop(block)) {
        ++blocks;
        queue.handled(std::move(block));
    }
    EXPECT_EQ(blocks, NBOverviewLineQueue::kMaxBlocks);
    queue.waitUntilHandled(); // closed: does not wait
}

} // namespace
