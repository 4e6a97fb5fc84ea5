/*
 * Runs a processor's own function once if it has one, otherwise its source's tasks until stopped
 * or empty.
 */
#include "Platform/GIKit/EnlightenTasks.h"

namespace Enlighten
{
void TaskProcessor::Execute()
{
    if (m_Function != nullptr)
    {
        m_Function(*this, m_UserData);
        ++m_TasksRun;
        return;
    }
    if (m_Source == nullptr)
        return;
    while (!IsStopped() && m_Source->RunNextTask(*this))
        ++m_TasksRun;
}
}
