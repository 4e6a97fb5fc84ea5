/*
 * Callers and the worker thread meet in one block list guarded by m_Mutex. The single condition
 * m_Changed serves both the worker waiting for blocks and callers waiting for the list to drain.
 */
#include "Platform/Foundation/NSOperationQueue.h"

#include <pthread.h>

NSOperationQueue::~NSOperationQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block)
{
    if (!block)
        return;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Blocks.push_back(std::move(block));
        if (!m_Thread.joinable())
            m_Thread = std::thread(&NSOperationQueue::Run, this);
    }
    m_Changed.notify_all();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // m_Running covers the block already popped but not yet finished; without it the wait could
    // end in the middle of that block.
    m_Changed.wait(lock, [this] { return m_Blocks.empty() && m_Running == 0; });
}

void NSOperationQueue::Run()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        pthread_setname_np(pthread_self(), m_Name.substr(0, 15).c_str());
    }
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        m_Changed.wait(lock, [this] { return m_Stopping || !m_Blocks.empty(); });
        if (m_Blocks.empty())
            return;
        std::function<void()> block = std::move(m_Blocks.front());
        m_Blocks.pop_front();
        ++m_Running;
        lock.unlock();
        block();
        // Destroys the block and its captures while the mutex is free and m_Running still counts
        // it, so a capture's destructor may add blocks.
        block = nullptr;
        lock.lock();
        --m_Running;
        m_Changed.notify_all();
    }
}
