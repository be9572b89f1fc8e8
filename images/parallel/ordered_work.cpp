// SPDX-License-Identifier: MIT
// OrderedQueue: the hand-out, the bound and the first error of OrderedWork, under one lock.
#include "images/parallel/ordered_work.h"

#include "images/threads.h"

#include <algorithm>
#include <stdexcept>

namespace veltrask::images {

OrderedQueue::OrderedQueue(const OrderedWorkOptions& options)
    : m_items(std::max<std::int64_t>(options.items, 0)),
      m_ahead(options.ahead),
      m_whileWaiting(options.whileWaiting),
      m_bounded(options.ahead > 0),
      m_finished(static_cast<std::size_t>(m_items), false)
{
}

bool OrderedQueue::mayStartLocked(std::int64_t item) const
{
    return !m_bounded || item < m_released + m_ahead;
}

std::optional<std::int64_t> OrderedQueue::take()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_failure || m_stopped || m_next >= m_items || mayStartLocked(m_next); });
    if (m_failure || m_stopped || m_next >= m_items) {
        return std::nullopt;
    }
    return m_next++;
}

std::optional<std::int64_t> OrderedQueue::awaitOrTake(std::int64_t needed)
{
    // Nothing past the last item is ever finished; waiting for it means waiting for them all.
    needed = std::min(needed, m_items - 1);
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
        if (m_finishedPrefix > needed) {
            return std::nullopt;
        }
        if (m_stopped && m_next <= needed) {
            // Only a consumer that has failed stops the work, and it waits for nothing more.
            throw std::logic_error("OrderedWork: waiting for items of a stopped work");
        }
        const bool available = !m_stopped && m_next < m_items;
        if (available && m_whileWaiting != WhileWaiting::Wait &&
            (m_next <= needed || (m_whileWaiting == WhileWaiting::RunAny && mayStartLocked(m_next)))) {
            return m_next++;
        }
        m_changed.wait(lock);
    }
}

void OrderedQueue::awaitFinished(std::int64_t needed)
{
    needed = std::min(needed, m_items - 1);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_failure || m_finishedPrefix > needed; });
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
}

std::pair<std::int64_t, bool> OrderedQueue::finish(std::int64_t item)
{
    // The lock also publishes what the item made to the threads that wait for it.
    const std::scoped_lock lock(m_mutex);
    m_finished[static_cast<std::size_t>(item)] = true;
    const std::int64_t count = ++m_finishedCount;
    const std::int64_t before = m_finishedPrefix;
    while (m_finishedPrefix < m_items && m_finished[static_cast<std::size_t>(m_finishedPrefix)]) {
        ++m_finishedPrefix;
    }
    if (m_finishedPrefix == before) {
        return {count, false};
    }
    m_changed.notify_all();
    // Only one thread moves the prefix to the end.
    return {count, m_finishedPrefix == m_items};
}

void OrderedQueue::fail(std::exception_ptr error)
{
    const std::scoped_lock lock(m_mutex);
    if (!m_failure) {
        m_failure = std::move(error);
    }
    m_changed.notify_all();
}

void OrderedQueue::release(std::int64_t items)
{
    const std::scoped_lock lock(m_mutex);
    if (items > m_released) {
        m_released = items;
        m_changed.notify_all();
    }
}

void OrderedQueue::unbind()
{
    const std::scoped_lock lock(m_mutex);
    m_bounded = false;
    m_changed.notify_all();
}

void OrderedQueue::stop()
{
    const std::scoped_lock lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

void OrderedQueue::rethrowFailure()
{
    const std::scoped_lock lock(m_mutex);
    if (m_failure) {
        std::rethrow_exception(m_failure);
    }
}

} // namespace veltrask::images
