// SPDX-License-Identifier: MIT
// What a reader feels when a long article ends: from the last decoded line
// of a 1 MB plain-text article with 20,000 quoted lines to its text fully
// laid out in the message view (earlier lines were flushed every 2,000
// lines, as the 0.25 s flush would during the load).
#include "ManualClock.h"
#include "NBMessage.h"
#include "NBMessageView.h"
#include "RunLoop.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QTextDocument>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Measures the end of an article load in a message view. The article is built once as separate
// lines; each iteration then makes a new view, feeds its decoder all lines but the last and forces
// a layout, all with the timer paused. Only the last line, the finishing calls, one run of the
// main loop and the final layout are timed. The loop and its manual clock are local, and stand in
// as the main loop until the benchmark returns.
std::vector<std::string> articleLines() {
    std::vector<std::string> lines = {"From: Bench <bench@example.test>", "Newsgroups: alt.bench",
                                      "Subject: A long quoted article", "Message-ID: <bench@example.test>",
                                      ""};
    size_t bytes = 0;
    for (int i = 0; bytes < 1'000'000; ++i) {
        std::string line = (i % 3 == 0   ? "> "
                            : i % 3 == 1 ? ">> "
                                         : "") +
                           std::string("line ") + std::to_string(i) +
                           " of a long discussion, quoted again and again, see example.";
        // The 2 stands for the CR LF that each line would have on the wire; the stored lines do
        // not carry it.
        bytes += line.size() + 2;
        lines.push_back(std::move(line));
    }
    return lines;
}

// The deleter does nothing but hold a copy of the reference, so the message stays referenced until
// the last shared_ptr from this call goes, and is not deleted through it.
std::shared_ptr<NBMessage> shared(const NBRef<NBMessage>& m) {
    return std::shared_ptr<NBMessage>(m.get(), [keep = m](NBMessage*) {});
}

void BM_LastLineToLaidOutText(benchmark::State& state) {
    static const std::vector<std::string> lines = articleLines();
    platform::ManualClock clock;
    platform::RunLoop loop(clock);
    platform::RunLoop* previous = platform::RunLoop::setMain(&loop);
    const std::string temp = std::filesystem::temp_directory_path().string();
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<NBMessageView>(nullptr, temp);
        view->resize(800, 600);
        NBRef<NBMessage> message = NBMessage::message();
        message->setMessageid("bench@example.test");
        view->setCurrentMessage(message);
        auto decoder = view->makeDecoder();
        decoder->didStartReceivingMessage(shared(message), 1);
        loop.runUntilTime(clock.now());
        // Stops one short, as the last line belongs to the timed part.
        for (size_t i = 0; i + 1 < lines.size(); ++i) {
            decoder->didReceiveMessageLine(lines[i].data(), static_cast<int32_t>(lines[i].size()), nullptr);
            if (i % 2000 == 0)
                view->doUpdate();
        }
        view->doUpdate();
        // Asking for the document size makes Qt finish its lazy layout; without this the timed
        // part would also pay for laying out the earlier lines.
        view->document()->documentLayout()->documentSize();
        state.ResumeTiming();

        const std::string& last = lines.back();
        decoder->didReceiveMessageLine(last.data(), static_cast<int32_t>(last.size()), nullptr);
        decoder->didFinishReceivingMessage(shared(message), 0);
        decoder->didFinishReceivingMessages(0);
        // The clock is not moved forward, so this runs work due now and does not wait for later
        // timers.
        loop.runUntilTime(clock.now());
        benchmark::DoNotOptimize(view->document()->documentLayout()->documentSize());

        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(lines.size());
    // The local loop is about to be destroyed and must not stay registered as the main one.
    platform::RunLoop::setMain(previous);
}
BENCHMARK(BM_LastLineToLaidOutText)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
