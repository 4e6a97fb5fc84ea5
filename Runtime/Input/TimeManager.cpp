// Stand-in: see TimeManager.h.
#include "Runtime/Input/TimeManager.h"

#include "Runtime/BaseClasses/ClassRegistration.h"

IMPLEMENT_CLASS(TimeManager)

TimeManager::~TimeManager()
{
}
