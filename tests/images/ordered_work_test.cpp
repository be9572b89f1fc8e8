// SPDX-License-Identifier: MIT
// Tests of OrderedWork: items in order, no further ahead of the consumer than allowed, the first error stops all.
#include "images/parallel/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace veltrask::images {
namespace {

using namespace std::chrono_literals;

// One OrderedWork configuration; ahead 0 sets no bound that the tests check, and only RunNeeded
// cases use it.
struct Case {
    const char* name;
    int threads;
    WhileWaiting whileWaiting;
    std::int64_t ahead;
};

constexpr Case kCases[] = {
    {"one thread", 1, WhileWaiting::RunNeeded, 0},
    {"two threads, waiter runs what it needs", 2, WhileWaiting::RunNeeded, 0},
    {"four threads, bounded, waiter runs any", 4, WhileWaiting::RunAny, 3},
    {"seven threads, bounded, waiter runs what it needs", 7, WhileWaiting::RunNeeded, 2},
    {"two threads, the caller only waits", 2, WhileWaiting::Wait, 3},
    {"five threads, the caller only waits", 5, WhileWaiting::Wait, 4},
};

/// Scratch space that counts how often it is used, to see that a thread keeps its own.
struct CountingScratch {
    std::int64_t uses = 0;
};

TEST(OrderedWork, HandsOutInOrderKeepsTheBoundAndTheConsumerSeesEveryResult)
{
    constexpr std::int64_t kItems = 200;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> results(kItems, -1);
        std::atomic<std::int64_t> released{0};
        std::atomic<std::int64_t> worstLead{0};
        std::atomic<bool> callerRan{false};
        std::mutex mutex;
        std::vector<std::pair<std::thread::id, std::int64_t>> starts;
        const std::thread::id caller = std::this_thread::get_id();
        OrderedWorkOptions options{.items = kItems, .threads = c.threads, .ahead = c.ahead, .whileWaiting = c.whileWaiting};
        OrderedWork<CountingScratch> work(options, [&](std::int64_t item, CountingScratch& scratch) {
            // Lead is the item minus the items released when it starts. The consumer stores
            // released before calling release(), so a worker freed by a release sees at least that
            // count and its lead is not overstated.
            const std::int64_t lead = item - released.load();
            std::int64_t worst = worstLead.load();
            // Raises worstLead to lead unless a larger value is already stored; a failed exchange
            // reloads worst and retries.
            while (lead > worst && !worstLead.compare_exchange_weak(worst, lead)) {
            }
            {
                const std::scoped_lock lock(mutex);
                // Records which thread took which item, in start order, so later checks can find
                // duplicates and each thread's order.
                starts.emplace_back(std::this_thread::get_id(), item);
            }
            callerRan = callerRan || std::this_thread::get_id() == caller;
            ++scratch.uses;
            // Each item writes only its own slot; the consumer reads a slot only after waitFor for
            // that item.
            results[static_cast<std::size_t>(item)] = item * item;
        });
        std::vector<std::int64_t> consumed;
        // The consumer takes items strictly in order and then frees room beyond them. With ahead 3
        // and 5 released, items up to 7 may start, since 7 - 5 < 3.
        work.run([&] {
            for (std::int64_t item = 0; item < kItems; ++item) {
                work.waitFor(item);
                consumed.push_back(results[static_cast<std::size_t>(item)]);
                released = item + 1;
                work.release(item + 1);
            }
        });

        ASSERT_EQ(consumed.size(), static_cast<std::size_t>(kItems));
        for (std::int64_t item = 0; item < kItems; ++item) {
            ASSERT_EQ(consumed[static_cast<std::size_t>(item)], item * item) << "item " << item;
        }
        // Every item ran once, and each thread took its items in rising order.
        ASSERT_EQ(starts.size(), static_cast<std::size_t>(kItems));
        std::vector<bool> seen(kItems, false);
        // The next start by the same thread must be a higher item; with 200 items the quadratic
        // scan stays small.
        for (std::size_t i = 0; i < starts.size(); ++i) {
            ASSERT_FALSE(seen[static_cast<std::size_t>(starts[i].second)]) << "item " << starts[i].second << " ran twice";
            seen[static_cast<std::size_t>(starts[i].second)] = true;
            for (std::size_t j = i + 1; j < starts.size(); ++j) {
                if (starts[j].first == starts[i].first) {
                    ASSERT_LT(starts[i].second, starts[j].second) << "a thread took item " << starts[j].second
                                                                  << " after item " << starts[i].second;
                    break;
                }
            }
        }
        if (c.ahead > 0) {
            // The bound: an item starts only once it is fewer than `ahead` past the items released.
            EXPECT_LT(worstLead.load(), c.ahead) << "have a lead of " << worstLead.load() << ", want below " << c.ahead;
        }
        // With Wait the caller only consumes, so no item may run on its thread.
        if (c.whileWaiting == WhileWaiting::Wait) {
            EXPECT_FALSE(callerRan.load()) << "the caller ran an item although it only waits";
        }
    }
}

TEST(OrderedWork, OneWorkerBesideAWaitingCallerRunsItemsOneAtATimeInOrder)
{
    // What a serial producer (one stream inflated block by block) relies on.
    std::vector<std::int64_t> order;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    // Two threads with Wait leave one worker beside the caller, so items run one at a time and
    // order is filled without a lock; the sleep widens the window in which a second item could
    // overlap.
    OrderedWork<NoScratch> work({.items = 50, .threads = 2, .ahead = 3, .whileWaiting = WhileWaiting::Wait},
                                [&](std::int64_t item, NoScratch&) {
                                    mostRunning = std::max(mostRunning.load(), ++running);
                                    order.push_back(item);
                                    std::this_thread::sleep_for(50us);
                                    --running;
                                });
    work.run([&] {
        for (std::int64_t item = 0; item < 50; ++item) {
            work.waitFor(item);
            work.release(item + 1);
        }
    });
    EXPECT_EQ(mostRunning.load(), 1);
    ASSERT_EQ(order.size(), 50u);
    for (std::size_t i = 0; i < order.size(); ++i) {
        ASSERT_EQ(order[i], static_cast<std::int64_t>(i));
    }
}

TEST(OrderedWork, TheFirstErrorStopsEveryWorkerAndReachesTheCaller)
{
    // 100000 items of 1 ms each would run long if work continued after the error, so the start
    // counts show whether it stopped.
    constexpr std::int64_t kItems = 100000;
    constexpr std::int64_t kFailing = 20;
    for (const Case& c : kCases) {
        for (const bool consuming : {false, true}) {
            // Wait is run only with a consumer; every other case runs both with and without one.
            if (c.whileWaiting == WhileWaiting::Wait && !consuming) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (consuming ? ", with a consumer" : ", without a consumer"));
            std::atomic<std::int64_t> started{0};
            std::atomic<std::int64_t> startedAfterFailure{0};
            std::atomic<bool> failed{false};
            OrderedWorkOptions options{.items = kItems, .threads = c.threads, .ahead = c.ahead, .whileWaiting = c.whileWaiting};
            OrderedWork<NoScratch> work(options, [&](std::int64_t item, NoScratch&) {
                ++started;
                if (failed) {
                    ++startedAfterFailure;
                }
                if (item == kFailing) {
                    failed = true;
                    throw std::runtime_error("item 20 failed");
                }
                std::this_thread::sleep_for(1ms); // long beside the throwing of the error
            });
            std::string have;
            try {
                work.run([&] {
                    if (!consuming) {
                        return;
                    }
                    for (std::int64_t item = 0; item < kItems; ++item) {
                        work.waitFor(item);
                        work.release(item + 1);
                    }
                });
            } catch (const std::runtime_error& error) {
                have = error.what();
            }
            EXPECT_EQ(have, "item 20 failed");
            // Threads busy when the item failed finish their own item; while the error is being
            // thrown each may take one more, and then none starts another.
            EXPECT_LE(startedAfterFailure.load(), 2 * (c.threads - 1));
            EXPECT_LE(started.load(), kFailing + 1 + 3 * (c.threads - 1)) << "items went on being started after the error";
        }
    }
}

TEST(OrderedWork, AConsumerThatFailsStopsTheWorkWithoutADeadlock)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::int64_t> started{0};
        // A bound that holds every worker back while the consumer fails is the hard case.
        OrderedWorkOptions options{.items = 1000, .threads = c.threads, .ahead = c.ahead > 0 ? c.ahead : 2,
                                   .whileWaiting = c.whileWaiting};
        OrderedWork<NoScratch> work(options, [&](std::int64_t, NoScratch&) { ++started; });
        std::string have;
        try {
            work.run([&] {
                for (std::int64_t item = 0; item < 5; ++item) {
                    work.waitFor(item);
                    work.release(item + 1);
                }
                std::this_thread::sleep_for(2ms); // the workers now wait for room
                // Thrown after five releases, while the workers wait for room.
                throw std::runtime_error("the writer failed");
            });
        } catch (const std::runtime_error& error) {
            have = error.what();
        }
        EXPECT_EQ(have, "the writer failed");
        // Starts may not exceed the five released, the bound and one per thread; ahead 3 with 4
        // threads allows 12.
        EXPECT_LE(started.load(), 5 + options.ahead + c.threads) << "the work went on after its consumer failed";
    }
}

TEST(OrderedWork, TellsProgressOnTheCallerAndWhenEveryItemIsFinished)
{
    std::vector<std::int64_t> reports;
    std::atomic<int> whenFinished{0};
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> reportedElsewhere{false};
    OrderedWorkOptions options{.items = 40, .threads = 3};
    options.whenAllFinished = [&] { ++whenFinished; };
    options.progress = [&](std::int64_t finished) {
        reportedElsewhere = reportedElsewhere || std::this_thread::get_id() != caller;
        reports.push_back(finished);
    };
    // run() gets no consumer, so the items finish on their own and whenAllFinished must fire
    // exactly once.
    OrderedWork<NoScratch> work(options, [](std::int64_t, NoScratch&) { std::this_thread::sleep_for(100us); });
    work.run();
    EXPECT_EQ(whenFinished.load(), 1);
    // Progress must arrive only on the caller's thread, never fall, and end at or below the 40
    // items.
    EXPECT_FALSE(reportedElsewhere.load());
    ASSERT_FALSE(reports.empty());
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_LE(reports[i - 1], reports[i]) << "progress fell";
    }
    EXPECT_LE(reports.back(), 40);
}

} // namespace
} // namespace veltrask::images
