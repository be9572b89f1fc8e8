// SPDX-License-Identifier: MIT
// The band scheduler: hands a turn's bands to threads in the writer's order, throttles a streamed turn and gives memory back.
#include "images/rotate/job.h"

#include "images/pages.h"
#include "images/threads.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace veltrask::images::rotate_detail {
namespace {

// How far a streamed turn may run ahead of its writer.
constexpr std::uint64_t kStreamAheadBytes = std::uint64_t{32} << 20;
constexpr std::int64_t kSmallPicturePixels = std::int64_t{1} << 16;

int workerCount(const RotateOptions& options, std::int64_t pixels, std::int64_t bands)
{
    std::int64_t threads = options.threads;
    if (threads <= 0) {
        threads = pixels < kSmallPicturePixels ? 1 : threadsFor(0);
    }
    return static_cast<int>(std::clamp<std::int64_t>(std::min<std::int64_t>(threads, bands), 1, kMaxThreads));
}

/// Shares the bands of one turn between threads. Threads take consecutive bands covering at
/// least one huge page (2 MiB) of the result at a time: two threads writing into the same new
/// page would wait for each other's page fault. These units are handed out in the order in
/// which a writer reads the rows, and a thread that waits for rows that nobody has started
/// turns them itself, so that a writer never idles while there is turning to do.
class TurnRunner final : public RowsReady {
public:
    /// `whenTurned`, when given, runs once the last unit is finished, on the thread that
    /// finished it.
    /// `progress` is told how many units are finished, on the thread that makes the runner.
    TurnRunner(const Job& job, RowOrder order, std::function<void()> whenTurned, Progress* progress,
               RowsAfterUse rowsAfterUse)
        : m_job(job), m_order(order), m_whenTurned(std::move(whenTurned)), m_progress(progress),
          m_caller(std::this_thread::get_id()), m_streamed(rowsAfterUse == RowsAfterUse::Released)
    {
        m_bands = (job.turnedHeight + job.bandRows - 1) / job.bandRows;
        const std::uint64_t bandBytes = static_cast<std::uint64_t>(job.bandRows) * job.targetStride;
        m_bandsPerUnit = job.tuning.bandsPerUnit > 0
                             ? std::int64_t{job.tuning.bandsPerUnit}
                             : static_cast<std::int64_t>(std::max<std::uint64_t>(
                                   1, (kHugePageBytes + bandBytes - 1) / std::max<std::uint64_t>(bandBytes, 1)));
        m_units = (m_bands + m_bandsPerUnit - 1) / m_bandsPerUnit;
        m_finished.assign(static_cast<std::size_t>(m_units), false);
        const std::uint64_t unitBytes = bandBytes * static_cast<std::uint64_t>(m_bandsPerUnit);
        m_unitsAhead = job.tuning.unitsAhead > 0
                           ? std::int64_t{job.tuning.unitsAhead}
                           : static_cast<std::int64_t>(std::max<std::uint64_t>(2, kStreamAheadBytes / std::max<std::uint64_t>(unitBytes, 1)));
        m_throttled = m_streamed;
        m_keptTo = static_cast<std::uint64_t>(job.turnedHeight) * job.targetStride;
    }

    std::int64_t bands() const { return m_bands; }
    std::int64_t units() const { return m_units; }

    /// Turns units until none is left to start or the turn has failed; for a streamed result,
    /// no further ahead of the consumer than allowed until the consumer is finished.
    void runAll() const
    {
        std::vector<RowPlan> plans(static_cast<std::size_t>(m_job.bandRows));
        while (awaitRoom() && runNext(plans)) {
        }
    }

    /// Hands out no more units; those under way are finished.
    void stop() const
    {
        const std::scoped_lock lock(m_mutex);
        stopLocked();
    }

    /// The consumer reads no more rows: the rest of the turn runs freely.
    void consumerFinished() const
    {
        const std::scoped_lock lock(m_mutex);
        m_throttled = false;
        m_changed.notify_all();
    }

    void rowsDone(std::int32_t first, std::int32_t last) const override
    {
        if (!m_streamed || first >= last) {
            return;
        }
        const std::scoped_lock lock(m_mutex);
        // Rows are reported in the writer's order; the rows done so far are one run from the
        // writer's first row.
        const std::int64_t height = m_job.turnedHeight;
        if (m_order == RowOrder::TopDown) {
            if (first <= m_rowsDone) {
                m_rowsDone = std::max<std::int64_t>(m_rowsDone, last);
            }
        } else if (last >= height - m_rowsDone) {
            m_rowsDone = std::max<std::int64_t>(m_rowsDone, height - first);
        }
        m_changed.notify_all();
        releaseRows();
    }

    /// Throws the turn's failure, if any.
    void rethrowFailure() const
    {
        const std::scoped_lock lock(m_mutex);
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
    }

    void waitForRows(std::int32_t first, std::int32_t last) const override
    {
        if (first >= last) {
            return;
        }
        // Units are finished in order of position; the rows need every position up to this one.
        const std::int64_t needed = std::max(positionOfRow(first), positionOfRow(last - 1));
        std::vector<RowPlan> plans;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (m_failure) {
                    std::rethrow_exception(m_failure);
                }
                if (m_donePositions > needed) {
                    return;
                }
                if (m_next.load(std::memory_order_relaxed) > needed) {
                    // Everything needed is under way on other threads.
                    m_changed.wait(lock, [&] { return m_failure || m_donePositions > needed; });
                    continue;
                }
            }
            if (plans.empty()) {
                plans.resize(static_cast<std::size_t>(m_job.bandRows));
            }
            runNext(plans);
        }
    }

private:
    /// stop() with the lock held.
    void stopLocked() const
    {
        m_next.store(m_units, std::memory_order_relaxed);
        m_throttled = false;
        m_changed.notify_all();
    }

    /// Waits while a streamed turn is as far ahead of the consumer as it may go. False when
    /// there is nothing more to start.
    bool awaitRoom() const
    {
        if (!m_streamed) {
            return true;
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            const std::int64_t next = m_next.load(std::memory_order_relaxed);
            return m_failure || !m_throttled || next >= m_units || next < positionsDone() + m_unitsAhead;
        });
        return !m_failure && m_next.load(std::memory_order_relaxed) < m_units;
    }

    /// The positions whose rows the consumer has all done. Called with the lock held.
    std::int64_t positionsDone() const
    {
        const std::int64_t height = m_job.turnedHeight;
        const std::int64_t rowsPerUnit = m_job.bandRows * m_bandsPerUnit;
        if (m_order == RowOrder::TopDown) {
            return m_rowsDone >= height ? m_units : m_rowsDone / rowsPerUnit;
        }
        const std::int64_t lowest = height - m_rowsDone; // the lowest row done
        return m_units - (lowest + rowsPerUnit - 1) / rowsPerUnit;
    }

    /// Gives back the memory of the rows done, in whole huge pages so that the pages still in
    /// use stay huge. Called with the lock held.
    void releaseRows() const
    {
        const auto stride = static_cast<std::uint64_t>(m_job.targetStride);
        const auto base = reinterpret_cast<std::uintptr_t>(m_job.targetBits);
        if (m_order == RowOrder::TopDown) {
            const std::uint64_t end = (base + static_cast<std::uint64_t>(m_rowsDone) * stride) / kHugePageBytes * kHugePageBytes;
            const std::uint64_t begin = (base + m_keptFrom + kPageBytes - 1) / kPageBytes * kPageBytes;
            if (end > begin) {
                ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
                m_keptFrom = end - base;
            }
        } else {
            const std::uint64_t lowest = static_cast<std::uint64_t>(m_job.turnedHeight - m_rowsDone);
            const std::uint64_t begin = (base + lowest * stride + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
            const std::uint64_t end = (base + m_keptTo) / kPageBytes * kPageBytes;
            if (end > begin) {
                ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
                m_keptTo = begin - base;
            }
        }
    }

    std::int64_t unitAt(std::int64_t position) const
    {
        return m_order == RowOrder::TopDown ? position : m_units - 1 - position;
    }

    std::int64_t positionOfRow(std::int32_t row) const
    {
        const std::int64_t unit = row / m_job.bandRows / m_bandsPerUnit;
        return m_order == RowOrder::TopDown ? unit : m_units - 1 - unit;
    }

    bool runNext(std::vector<RowPlan>& plans) const
    {
        const std::int64_t position = m_next.fetch_add(1, std::memory_order_relaxed);
        if (position >= m_units) {
            return false;
        }
        try {
            const std::int64_t unit = unitAt(position);
            if (unit == m_job.tuning.failingUnit) {
                throw std::bad_alloc();
            }
            const std::int64_t last = std::min(m_bands, (unit + 1) * m_bandsPerUnit);
            for (std::int64_t band = unit * m_bandsPerUnit; band < last; ++band) {
                processBand(m_job, band, plans);
            }
        } catch (...) {
            const std::scoped_lock lock(m_mutex);
            if (!m_failure) {
                m_failure = std::current_exception();
            }
            stopLocked();
            return false;
        }
        bool turned = false;
        std::int64_t finishedUnits = 0;
        {
            // The lock also publishes the unit's pixels to the threads that wait for them.
            const std::scoped_lock lock(m_mutex);
            m_finished[static_cast<std::size_t>(position)] = true;
            finishedUnits = ++m_finishedUnits;
            const std::int64_t before = m_donePositions;
            while (m_donePositions < m_units && m_finished[static_cast<std::size_t>(m_donePositions)]) {
                ++m_donePositions;
            }
            if (m_donePositions != before) {
                m_changed.notify_all();
                // Only one thread moves the count to the end.
                turned = m_donePositions == m_units;
            }
        }
        if (turned && m_whenTurned) {
            m_whenTurned();
        }
        // Progress is told on the thread that started the turn only, which shares the work.
        if (std::this_thread::get_id() == m_caller) {
            reportProgress(m_progress, static_cast<std::uint64_t>(finishedUnits), static_cast<std::uint64_t>(m_units));
        }
        return true;
    }

    const Job& m_job;
    RowOrder m_order;
    std::function<void()> m_whenTurned;
    Progress* m_progress;
    std::thread::id m_caller;
    std::int64_t m_bands = 0;
    std::int64_t m_bandsPerUnit = 1;
    std::int64_t m_units = 0;
    mutable std::atomic<std::int64_t> m_next{0};
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable std::vector<bool> m_finished;
    mutable std::int64_t m_donePositions = 0; ///< every position below it is finished
    mutable std::int64_t m_finishedUnits = 0;
    mutable std::exception_ptr m_failure;
    // A streamed result: how far the consumer has come, and which of the result's bytes
    // [m_keptFrom, m_keptTo) still have their memory.
    bool m_streamed = false;
    std::int64_t m_unitsAhead = 0;
    mutable bool m_throttled = false;
    mutable std::int64_t m_rowsDone = 0; ///< counted from the writer's first row
    mutable std::uint64_t m_keptFrom = 0;
    mutable std::uint64_t m_keptTo = 0;
};

} // namespace

void runTurn(const Job& job, const TBitmap& destination, const RotateOptions& options, RowOrder order,
             const TurnedRowsConsumer* consume, std::function<void()> whenTurned, RowsAfterUse rowsAfterUse)
{
    const TurnRunner runner(job, order, std::move(whenTurned), options.progress, rowsAfterUse);
    const int threads = workerCount(options, job.turnedWidth * job.turnedHeight, runner.bands());
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(static_cast<std::size_t>(threads - 1));
        for (int worker = 1; worker < threads; ++worker) {
            helpers.emplace_back([&runner] { runner.runAll(); });
        }
        if (consume != nullptr) {
            try {
                (*consume)(destination, runner);
            } catch (...) {
                runner.stop();
                throw;
            }
            runner.consumerFinished();
        }
        runner.runAll();
    }
    runner.rethrowFailure();
    reportProgress(options.progress, static_cast<std::uint64_t>(runner.units()), static_cast<std::uint64_t>(runner.units()));
}

} // namespace veltrask::images::rotate_detail
