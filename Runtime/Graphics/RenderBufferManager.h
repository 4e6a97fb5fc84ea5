#pragma once

// Stand-in until render textures are built: no temporary render textures exist. The engine's start-up and
// clean-up create and free the manager; calls are recorded in the stand-in trace.
#include "Runtime/Utilities/StandInTrace.h"

class RenderBufferManager
{
public:
    static void InitRenderBufferManager()
    {
        standin::Trace("RenderBufferManager::InitRenderBufferManager");
        Initialized() = true;
    }
    static void CleanupRenderBufferManager()
    {
        standin::Trace("RenderBufferManager::CleanupRenderBufferManager");
        Initialized() = false;
    }
    static bool IsInitialized() { return Initialized(); }

    void GarbageCollect(int framesUnused)
    {
        standin::Trace(framesUnused == 15 ? "RenderBufferManager::GarbageCollect(15)"
                                          : "RenderBufferManager::GarbageCollect");
    }
    // Releases every temporary render texture.
    void Cleanup() { standin::Trace("RenderBufferManager::Cleanup"); }

private:
    static bool& Initialized()
    {
        static bool initialized = false;
        return initialized;
    }
};

inline RenderBufferManager& GetRenderBufferManager()
{
    static RenderBufferManager manager;
    return manager;
}
