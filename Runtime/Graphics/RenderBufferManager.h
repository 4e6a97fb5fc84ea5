#pragma once

// Stand-in until render textures are built: no temporary render textures exist.
#include "Runtime/Utilities/StandInTrace.h"

class RenderBufferManager
{
public:
    void GarbageCollect(int framesUnused)
    {
        standin::Trace(framesUnused == 15 ? "RenderBufferManager::GarbageCollect(15)"
                                          : "RenderBufferManager::GarbageCollect");
    }
};

inline RenderBufferManager& GetRenderBufferManager()
{
    static RenderBufferManager manager;
    return manager;
}
