#pragma once

// How the kit's update hands its per-frame work to threads the host supplies.
#include "Platform/GIKit/GeoBase.h"

namespace Enlighten
{
class TaskProcessor;

// One pass's work item source, shared by the processors of a pass.
class TaskSource
{
public:
    virtual ~TaskSource() {}
    // Runs the next task; false when none is left.
    virtual bool RunNextTask(TaskProcessor& processor) = 0;
};

// What one worker runs during a pass: it takes tasks until none is left or the pass is told to stop. A processor
// may also carry a plain function instead of a task source (hosts and tests).
class TaskProcessor
{
public:
    typedef void (*Function)(TaskProcessor& processor, void* userData);

    TaskProcessor() {}
    TaskProcessor(TaskSource* source, int index) : m_Source(source), m_Index(index) {}
    TaskProcessor(Function function, void* userData, int index) : m_Function(function), m_UserData(userData), m_Index(index) {}

    void Execute();

    int GetIndex() const { return m_Index; }
    int GetTasksRun() const { return m_TasksRun; }
    // Asks the processor to stop after its current task.
    void Stop() { __atomic_store_n(&m_Stop, true, __ATOMIC_RELEASE); }
    bool IsStopped() const { return __atomic_load_n(&m_Stop, __ATOMIC_ACQUIRE); }

private:
    TaskSource* m_Source = nullptr;
    Function m_Function = nullptr;
    void* m_UserData = nullptr;
    int m_Index = 0;
    int m_TasksRun = 0;
    bool m_Stop = false;
};

// The host's worker threads. Run blocks until every worker finished its processor: processors[i] runs on worker i.
class IThreadGroup
{
public:
    virtual void Release() = 0;
    virtual ~IThreadGroup() {}
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual int GetNumThreads() const = 0;
    virtual void Run(TaskProcessor* processors, const wchar_t* name) = 0;
};
}
