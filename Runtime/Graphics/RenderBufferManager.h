#pragma once

// The pool of temporary render textures: hands them out by description, takes them back, reuses a released one
// whose description matches and destroys those nobody asked for within the collection delay.
#include <cstdint>
#include <set>

#include "Runtime/Allocator/MemoryPool.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/TextureFormat.h"

class RenderTexture;

// Request flags of GetTempBuffer.
enum
{
    kRTRequestCubemap = 1,
    kRTRequestContentsNotNeeded = 2,
    kRTRequestDepthOption = 4
};

// How a temporary texture reads and writes: 0 sRGB when rendering in linear space, 1 linear, 2 sRGB.
enum RenderTextureReadWrite
{
    kRTReadWriteDefault = 0,
    kRTReadWriteLinear = 1,
    kRTReadWriteSRGB = 2
};

class RenderBufferManager
{
public:
    RenderBufferManager();
    ~RenderBufferManager();
    RenderBufferManager(const RenderBufferManager&) = delete;
    RenderBufferManager& operator=(const RenderBufferManager&) = delete;

    static void InitRenderBufferManager();
    static void CleanupRenderBufferManager();

    RenderTexture* GetTempBuffer(int width, int height, int depthFormat, int colorFormat, uint32_t flags,
                                 int readWrite, int antiAliasing);
    void ReleaseTempBuffer(RenderTexture* texture);
    // Destroys the free textures released more than framesDelay collections ago.
    void GarbageCollect(int framesDelay);
    // Destroys every taken and free texture.
    void Cleanup();

    int GetCurrentFrame() const { return m_CurrentFrame; }
    int GetTempCounter() const { return m_TempCounter; }
    size_t GetTakenCount() const { return m_TakenTextures.size(); }
    size_t GetFreeCount() const;

private:
    // A released texture, oldest first in the list.
    struct FreeNode
    {
        FreeNode* previous;
        FreeNode* next;
        int32_t releaseFrame;
        PPtr<RenderTexture> texture;
    };
    void Unlink(FreeNode* node);

    MemoryPool m_NodePool;
    FreeNode* m_FreeHead = nullptr;
    FreeNode* m_FreeTail = nullptr;
    std::set<PPtr<RenderTexture>> m_TakenTextures;
    int32_t m_TempCounter = 0;
    int32_t m_CurrentFrame = 0;
};

// The list node's block: two links, the frame and the texture reference (24 bytes in a 64-bit build).
const int kRenderBufferFreeNodeSize = 24;

RenderBufferManager& GetRenderBufferManager();
// Null before InitRenderBufferManager and after CleanupRenderBufferManager.
RenderBufferManager* GetRenderBufferManagerPtr();
