// SPDX-License-Identifier: MIT
// OrderedWork: numbered pieces of work shared by threads in order, a bounded way ahead of their consumer.
#pragma once

#include "images/threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace veltrask::images {

/// What a thread does while it waits for items (OrderedWork::waitFor).
enum class WhileWaiting : std::uint8_t {
    Wait,      ///< nothing: only the other threads run items (items that must run one at a time)
    RunNeeded, ///< it runs the items it waits for that nobody has started, whatever the bound
    RunAny,    ///< as RunNeeded, and any later item that the bound lets start
};

struct OrderedWorkOptions {
    /// Items 0 to items - 1, handed out in this order.
    std::int64_t items = 0;
    /// Threads that run items, the calling thread among them (it runs none with
    /// WhileWaiting::Wait); at most kMaxThreads, at least one besides a caller that only waits.
    int threads = 1;
    /// When above 0, item i is handed out only once i < released + ahead, where `released` is
    /// what the consumer has reported with release(): the work keeps no more than this many
    /// items ahead of its consumer. 0: no bound.
    std::int64_t ahead = 0;
    WhileWaiting whileWaiting = WhileWaiting::RunNeeded;
    /// Runs once, on the thread that finishes the last item, as soon as every item is finished
    /// (the consumer may still be busy with them).
    std::function<void()> whenAllFinished = {};
    /// Told on the calling thread, after each item that thread runs, how many items are
    /// finished: a count that never falls.
    std::function<void(std::int64_t finishedItems)> progress = {};
};

/// The bookkeeping of OrderedWork, apart from the running of items: which item is next, which
/// are finished, how far the consumer has come, and the first error.
class OrderedQueue {
public:
    explicit OrderedQueue(const OrderedWorkOptions& options);

    /// The next item for a worker; waits while the bound holds it back. Nothing when every item
    /// is handed out, the work is stopped or an item has failed.
    std::optional<std::int64_t> take();
    /// An item that a thread waiting for items [0, needed] should run itself, or nothing once
    /// they are all finished. Throws the first error of an item.
    std::optional<std::int64_t> awaitOrTake(std::int64_t needed);
    /// Returns once items [0, needed] are all finished, running nothing meanwhile. Throws the
    /// first error of an item.
    void awaitFinished(std::int64_t needed);
    /// Marks `item` finished; returns how many items are finished and whether that was the last.
    std::pair<std::int64_t, bool> finish(std::int64_t item);
    /// Keeps the first error and hands out nothing more.
    void fail(std::exception_ptr error);
    void release(std::int64_t items);
    void unbind();
    void stop();
    void rethrowFailure();

private:
    bool mayStartLocked(std::int64_t item) const;

    std::int64_t m_items;
    std::int64_t m_ahead;
    WhileWaiting m_whileWaiting;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_next = 0;
    std::int64_t m_released = 0;
    bool m_bounded;
    bool m_stopped = false;
    std::vector<bool> m_finished;
    std::int64_t m_finishedPrefix = 0; ///< every item below it is finished
    std::int64_t m_finishedCount = 0;
    std::exception_ptr m_failure;
};

/// Shares items 0 to items - 1 between threads. Items are handed out strictly in order; each
/// runs `work(item, scratch)` once, with scratch space that the thread keeps from item to item.
/// A consumer on the calling thread takes the results in order: waitFor(item) returns once that
/// item and all before it are finished, and release(n) tells that the results of items below n
/// are no longer needed, which lets the bounded work run on. The first item to throw stops the
/// hand-out of items; the error reaches every waiting thread and the caller of run(). Results
/// pass from the workers to the consumer through waitFor, which also publishes them.
template <class Scratch>
class OrderedWork {
public:
    using Work = std::function<void(std::int64_t item, Scratch& scratch)>;

    OrderedWork(OrderedWorkOptions options, Work work)
        : m_options(std::move(options)), m_work(std::move(work)), m_queue(m_options), m_caller(std::this_thread::get_id())
    {
        // A caller that only waits needs another thread to run the items.
        const int least = m_options.whileWaiting == WhileWaiting::Wait ? 2 : 1;
        m_options.threads = std::clamp(m_options.threads, least, std::max(least, kMaxThreads));
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    /// Starts the other threads and runs `consume` (when given) on the calling thread while
    /// they work; then lifts the bound and, unless the caller only waits, helps to finish the
    /// items. Returns once every thread is done; throws the consumer's error, or else the first
    /// error of an item. When `consume` throws, no further item is started.
    void run(const std::function<void()>& consume = {})
    {
        std::vector<std::jthread> helpers;
        startHelpers(helpers);
        if (consume) {
            try {
                consume();
            } catch (...) {
                m_queue.stop();
                helpers.clear(); // joins
                throw;
            }
        }
        m_queue.unbind();
        if (m_options.whileWaiting != WhileWaiting::Wait) {
            runItems(m_callerScratch);
        }
        helpers.clear();
        m_queue.rethrowFailure();
    }

    /// Returns once items [0, item] are finished, running items meanwhile as the options say.
    /// Any thread may wait. Throws the first error of an item.
    void waitFor(std::int64_t item)
    {
        std::optional<Scratch> own;
        while (const std::optional<std::int64_t> next = m_queue.awaitOrTake(item)) {
            Scratch& scratch = onCaller() ? m_callerScratch : (own ? *own : own.emplace());
            runItem(*next, scratch);
        }
    }

    /// Returns once items [0, item] are finished, running nothing meanwhile: for an item that
    /// needs what earlier items made. Every earlier item has been handed out before it, and no
    /// thread holds more than one item while it waits, so the earliest unfinished item always
    /// runs on. Throws the first error of an item.
    void waitUntilFinished(std::int64_t item) { m_queue.awaitFinished(item); }

    /// The consumer is done with the results of the items below `items`.
    void release(std::int64_t items) { m_queue.release(items); }

    /// Hands out no further item; those under way are finished.
    void stop() { m_queue.stop(); }

private:
    bool onCaller() const { return std::this_thread::get_id() == m_caller; }

    void startHelpers(std::vector<std::jthread>& helpers)
    {
        const int count = m_options.threads - 1;
        helpers.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            try {
                helpers.emplace_back([this] {
                    Scratch scratch;
                    runItems(scratch);
                });
            } catch (const std::system_error&) {
                // No more threads to be had: the others do the work, unless nobody is left.
                if (helpers.empty() && m_options.whileWaiting == WhileWaiting::Wait) {
                    throw;
                }
                break;
            }
        }
    }

    void runItems(Scratch& scratch)
    {
        while (const std::optional<std::int64_t> item = m_queue.take()) {
            if (!runItem(*item, scratch)) {
                return;
            }
        }
    }

    /// False when the item failed.
    bool runItem(std::int64_t item, Scratch& scratch)
    {
        try {
            m_work(item, scratch);
            const auto [finished, last] = m_queue.finish(item);
            if (last && m_options.whenAllFinished) {
                m_options.whenAllFinished();
            }
            if (m_options.progress && onCaller()) {
                m_options.progress(finished);
            }
        } catch (...) {
            m_queue.fail(std::current_exception());
            return false;
        }
        return true;
    }

    OrderedWorkOptions m_options;
    Work m_work;
    OrderedQueue m_queue;
    std::thread::id m_caller;
    Scratch m_callerScratch;
};

/// Scratch space for work that needs none.
struct NoScratch {};

} // namespace veltrask::images
