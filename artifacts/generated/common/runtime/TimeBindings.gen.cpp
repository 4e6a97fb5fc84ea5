// Internal-call bindings of KorvaEngine.Time.
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

float Time_Get_Custom_PropDeltaTime()
{
    return GetTimeManager().GetDeltaTime();
}

void Register_KorvaEngine_Time_get_deltaTime()
{
    scripting_add_internal_call("KorvaEngine.Time::get_deltaTime", (const void*)&Time_Get_Custom_PropDeltaTime);
}
