#pragma once

// Start-up shared by the targets that run engine objects: the data builder's runtime (class registry, managers,
// built-in resources) over the null graphics device, with the quiet counting log.
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/EngineRunner/NullGfxDevice.h"
#include "fuzz/FuzzSupport.h"

namespace fuzzsupport
{
inline void StartEngineOnNullDevice()
{
    InitializeDataBuilderRuntime();
    if (!IsGfxDevice())
        SetGfxDevice(new NullGfxDevice());
    QuietCountingLog();
}
}
