// SPDX-License-Identifier: MIT
// The band scheduler: hands a turn's bands to threads in the writer's order, throttles a streamed turn and gives memory back.
#include "images/rotate/job.h"

#include "images/pages.h"
#include "images/parallel/ordered_work.h"
#include "images/threads.h"

#include <sys/mman.h>

#include <algorithm>
#include <mutex>
#include <new>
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

/// How the bands of one turn are shared between threads. Threads take consecutive bands
/// covering at least one huge page (2 MiB) of the result at a time: two threads writing into
/// the same new page would wait for each other's page fault. These units are handed out in the
/// order in which a writer reads the rows (their positions), and a thread that waits for rows
/// that nobody has started turns them itself, so that a writer never idles while there is
/// turning to do.
struct TurnUnits {
    TurnUnits(const Job& job, RowOrder rowOrder) : order(rowOrder)
    {
        bands = (job.turnedHeight + job.bandRows - 1) / job.bandRows;
        const std::uint64_t bandBytes = static_cast<std::uint64_t>(job.bandRows) * job.targetStride;
        bandsPerUnit = job.tuning.bandsPerUnit > 0
                           ? std::int64_t{job.tuning.bandsPerUnit}
                           : static_cast<std::int64_t>(std::max<std::uint64_t>(
                                 1, (kHugePageBytes + bandBytes - 1) / std::max<std::uint64_t>(bandBytes, 1)));
        units = (bands + bandsPerUnit - 1) / bandsPerUnit;
        const std::uint64_t unitBytes = bandBytes * static_cast<std::uint64_t>(bandsPerUnit);
        unitsAhead = job.tuning.unitsAhead > 0
                         ? std::int64_t{job.tuning.unitsAhead}
                         : static_cast<std::int64_t>(std::max<std::uint64_t>(2, kStreamAheadBytes / std::max<std::uint64_t>(unitBytes, 1)));
        rowsPerUnit = job.bandRows * bandsPerUnit;
    }

    std::int64_t unitAt(std::int64_t position) const
    {
        return order == RowOrder::TopDown ? position : units - 1 - position;
    }

    std::int64_t positionOfRow(std::int32_t row) const
    {
        const std::int64_t unit = row / rowsPerUnit;
        return order == RowOrder::TopDown ? unit : units - 1 - unit;
    }

    RowOrder order;
    std::int64_t bands = 0;
    std::int64_t bandsPerUnit = 1;
    std::int64_t units = 0;
    std::int64_t rowsPerUnit = 1;
    /// For a result written once: how many units the turn may run ahead of the rows done.
    std::int64_t unitsAhead = 0;
};

/// The rows of a streamed result that the writer has done, and the memory given back behind
/// them: which of the result's bytes [m_keptFrom, m_keptTo) still have their memory.
class RowsGivenBack {
public:
    RowsGivenBack(const Job& job, const TurnUnits& units)
        : m_job(job), m_units(units), m_keptTo(static_cast<std::uint64_t>(job.turnedHeight) * job.targetStride)
    {
    }

    /// Takes rows [first, last) as done and gives back what memory it can; returns the positions
    /// whose rows are all done. Rows are reported in the writer's order; the rows done so far
    /// are one run from the writer's first row.
    std::int64_t rowsDone(std::int32_t first, std::int32_t last)
    {
        const std::scoped_lock lock(m_mutex);
        const std::int64_t height = m_job.turnedHeight;
        if (m_units.order == RowOrder::TopDown) {
            if (first <= m_rowsDone) {
                m_rowsDone = std::max<std::int64_t>(m_rowsDone, last);
            }
        } else if (last >= height - m_rowsDone) {
            m_rowsDone = std::max<std::int64_t>(m_rowsDone, height - first);
        }
        releaseRows();
        return positionsDone();
    }

private:
    /// The positions whose rows the consumer has all done. Called with the lock held.
    std::int64_t positionsDone() const
    {
        const std::int64_t height = m_job.turnedHeight;
        const std::int64_t rowsPerUnit = m_units.rowsPerUnit;
        if (m_units.order == RowOrder::TopDown) {
            return m_rowsDone >= height ? m_units.units : m_rowsDone / rowsPerUnit;
        }
        const std::int64_t lowest = height - m_rowsDone; // the lowest row done
        return m_units.units - (lowest + rowsPerUnit - 1) / rowsPerUnit;
    }

    /// Gives back the memory of the rows done, in whole huge pages so that the pages still in
    /// use stay huge. Called with the lock held.
    void releaseRows()
    {
        const auto stride = static_cast<std::uint64_t>(m_job.targetStride);
        const auto base = reinterpret_cast<std::uintptr_t>(m_job.targetBits);
        if (m_units.order == RowOrder::TopDown) {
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

    const Job& m_job;
    const TurnUnits& m_units;
    std::mutex m_mutex;
    std::int64_t m_rowsDone = 0; ///< counted from the writer's first row
    std::uint64_t m_keptFrom = 0;
    std::uint64_t m_keptTo = 0;
};

using UnitWork = OrderedWork<std::vector<RowPlan>>;

/// The result's rows as the consumer sees them while the units are being turned.
class TurnedRows final : public RowsReady {
public:
    TurnedRows(const TurnUnits& units, UnitWork& work, RowsGivenBack* givenBack)
        : m_units(units), m_work(work), m_givenBack(givenBack)
    {
    }

    void waitForRows(std::int32_t first, std::int32_t last) const override
    {
        if (first >= last) {
            return;
        }
        // Units are finished in order of position; the rows need every position up to this one.
        m_work.waitFor(std::max(m_units.positionOfRow(first), m_units.positionOfRow(last - 1)));
    }

    void rowsDone(std::int32_t first, std::int32_t last) const override
    {
        if (m_givenBack != nullptr && first < last) {
            m_work.release(m_givenBack->rowsDone(first, last));
        }
    }

private:
    const TurnUnits& m_units;
    UnitWork& m_work;
    RowsGivenBack* m_givenBack;
};

} // namespace

void runTurn(const Job& job, const TBitmap& destination, const RotateOptions& options, RowOrder order,
             const TurnedRowsConsumer* consume, std::function<void()> whenTurned, RowsAfterUse rowsAfterUse)
{
    const TurnUnits units(job, order);
    // A streamed result is turned no further ahead of the rows done than allowed until the
    // consumer is finished.
    const bool streamed = consume != nullptr && rowsAfterUse == RowsAfterUse::Released;
    OrderedWorkOptions workOptions{
        .items = units.units,
        .threads = workerCount(options, job.turnedWidth * job.turnedHeight, units.bands),
        .ahead = streamed ? units.unitsAhead : 0,
        .whileWaiting = WhileWaiting::RunNeeded,
        // Once the last unit is finished no source pixel is needed any more.
        .whenAllFinished = std::move(whenTurned),
        // Progress is told on the thread that started the turn only, which shares the work.
        .progress = [&](std::int64_t finished) {
            reportProgress(options.progress, static_cast<std::uint64_t>(finished), static_cast<std::uint64_t>(units.units));
        },
    };
    UnitWork work(std::move(workOptions), [&](std::int64_t position, std::vector<RowPlan>& plans) {
        if (plans.empty()) {
            plans.resize(static_cast<std::size_t>(job.bandRows));
        }
        // A stop asked for ends the turn within one unit of bands on every thread.
        stopIfRequested(options.progress);
        const std::int64_t unit = units.unitAt(position);
        if (unit == job.tuning.failingUnit) {
            throw std::bad_alloc();
        }
        const std::int64_t last = std::min(units.bands, (unit + 1) * units.bandsPerUnit);
        for (std::int64_t band = unit * units.bandsPerUnit; band < last; ++band) {
            processBand(job, band, plans);
        }
    });
    if (consume == nullptr) {
        work.run();
    } else {
        RowsGivenBack givenBack(job, units);
        const TurnedRows rows(units, work, streamed ? &givenBack : nullptr);
        work.run([&] { (*consume)(destination, rows); });
    }
    reportProgress(options.progress, static_cast<std::uint64_t>(units.units), static_cast<std::uint64_t>(units.units));
}

} // namespace veltrask::images::rotate_detail
