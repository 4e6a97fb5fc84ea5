// Stand-in: see ScreenManager.h.
#include "Runtime/Graphics/ScreenManager.h"

#include "Runtime/Allocator/MemoryMacros.h"

namespace
{
ScreenManager* s_ScreenManager = nullptr;
}

ScreenManager& GetScreenManager()
{
    return *s_ScreenManager;
}

ScreenManager* GetScreenManagerPtr()
{
    return s_ScreenManager;
}

void InitScreenManager()
{
    if (s_ScreenManager == nullptr)
        s_ScreenManager = KORVA_NEW(ScreenManager, kMemManager)();
}

void ReleaseScreenManager()
{
    KORVA_DELETE(s_ScreenManager, kMemManager);
}
