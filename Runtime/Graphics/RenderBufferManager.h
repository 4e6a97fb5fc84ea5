#pragma once

// Stand-in until render textures are built: no temporary render textures exist. The engine's start-up and
// clean-up create and free the manager; calls are recorded in the stand-in trace. The temporary pool hands out
// the textures a test puts into it, in order, and null when it is empty; requests and releases are kept.
#include <cstdint>
#include <vector>

#include "Runtime/Utilities/StandInTrace.h"

class RenderTexture;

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

    struct TempRequest
    {
        int width, height, depthFormat, colorFormat;
        uint32_t flags;
        int readWrite, antiAliasing;
    };
    RenderTexture* GetTempBuffer(int width, int height, int depthFormat, int colorFormat, uint32_t flags,
                                 int readWrite, int antiAliasing)
    {
        m_Requests.push_back(TempRequest{ width, height, depthFormat, colorFormat, flags, readWrite, antiAliasing });
        if (m_Pool.empty())
            return nullptr;
        RenderTexture* texture = m_Pool.front();
        m_Pool.erase(m_Pool.begin());
        return texture;
    }
    void ReleaseTempBuffer(RenderTexture* texture)
    {
        if (texture != nullptr)
            m_Released.push_back(texture);
    }
    std::vector<RenderTexture*>& TempPool() { return m_Pool; }
    std::vector<TempRequest>& TempRequests() { return m_Requests; }
    std::vector<RenderTexture*>& ReleasedTempBuffers() { return m_Released; }

private:
    std::vector<RenderTexture*> m_Pool;
    std::vector<TempRequest> m_Requests;
    std::vector<RenderTexture*> m_Released;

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
