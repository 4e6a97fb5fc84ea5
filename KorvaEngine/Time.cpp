#include "KorvaEngine/Time.h"

#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* Time::s_Class = nullptr;

float Time::deltaTime()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<float (*)()>(slot, "KorvaEngine.Time::get_deltaTime()");
}
}
