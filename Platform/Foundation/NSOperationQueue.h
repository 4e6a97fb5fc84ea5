#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Foundation/NSObject.h"

// A serial queue with a thread of its own: blocks run one at a time, first in first out, never on the main
// thread. The thread starts with the first block and ends when the queue is destroyed (after the queued blocks).
class NSOperationQueue : public NSObject
{
public:
    NSOperationQueue() = default;
    ~NSOperationQueue() override;

    void addOperationWithBlock(std::function<void()> block);
    // Returns once every block queued before the call has run.
    void waitUntilAllOperationsAreFinished();

    void setName(std::string name) { m_Name = std::move(name); }
    const std::string& name() const { return m_Name; }

private:
    void Run();

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::function<void()>> m_Blocks;
    std::thread m_Thread;
    std::string m_Name = "NSOperationQueue";
    unsigned m_Running = 0;
    bool m_Stopping = false;
};
