#pragma once

// Per-frame rendering statistics of a device: draw counters, screen parameters, memory counters and frame times.
#include <cstdint>

class GfxDeviceStats
{
public:
    struct ClientStats
    {
        int32_t counters[5];
    };

    struct DrawStats
    {
        int32_t renderTargetChanges;
        int32_t vboUploads;
        int32_t vboUploadBytes;
        int32_t ibUploads;
        int32_t ibUploadBytes;
        int32_t calls;
        int32_t rangeCalls[4];
        int32_t dynamicBatches;
        int32_t dynamicBatchedObjects;
        int32_t dynamicBatchedPrimitives;
        int32_t dynamicBatchedVertices;
        int32_t staticBatches;
        int32_t staticBatchedObjects;
        int32_t staticBatchedPrimitives;
        int32_t staticBatchedVertices;
        int32_t setPassCalls;
        uint64_t dynamicBatchingTicks;
        uint64_t clearTicks; // host clock ticks spent clearing a camera's targets
        int32_t skinnedMeshes;   // meshes skinned on the GPU
        int32_t skinnedVertices; // and their vertices
        int32_t shadowCasters;   // caster parts drawn into shadow maps
        ClientStats client;
    };

    struct ScreenStats
    {
        int32_t width;
        int32_t height;
        int32_t frontBytesPerPixel;
        int32_t backBytesPerPixel;
        int32_t depthBytesPerPixel;
        int32_t antiAliasing;
        int32_t screenBytes;
        int32_t reserved[2];
    };

    enum
    {
        kMemoryCounterCount = 16
    };

    // What the devices count in DrawStats::rangeCalls.
    enum
    {
        kRangeBatches = 0,
        kRangePrimitives = 1,
        kRangeTriangles = 2,
        kRangeVertices = 3
    };

    GfxDeviceStats();
    virtual ~GfxDeviceStats() {}

    // Width and height always; each of the last four only when not negative.
    virtual void SetScreenParams(int width, int height, int backBytesPerPixel, int frontBytesPerPixel,
                                 int depthBytesPerPixel, int antiAliasing);
    virtual void AccumulateUsedTextureUsage() {}

    void ResetFrame();
    void ResetClientStats();
    void BeginFrameStats();
    void EndClientFrameStats();
    void EndRenderFrameStats();
    // Every draw statistic but the client counters, the render frame time and the memory counters.
    void CopyAllDrawStats(const GfxDeviceStats& other);
    // The client counters and the client frame time.
    void CopyClientStats(const GfxDeviceStats& other);
    // Time spent waiting on another thread does not count as frame time.
    void SubtractClientFrameTime(float seconds) { m_ClientFrameTime -= seconds; }
    void SubtractRenderFrameTime(float seconds) { m_RenderFrameTime -= seconds; }

    void AddBatch(int primitives, int vertices, int objects, bool isStatic);
    void AddSetPassCall() { ++m_Draw.setPassCalls; }
    // One draw call of a range.
    void AddDrawCall(int primitives, int vertices)
    {
        m_Draw.calls += 1;
        m_Draw.rangeCalls[kRangePrimitives] += primitives;
        m_Draw.rangeCalls[kRangeTriangles] += primitives;
        m_Draw.rangeCalls[kRangeVertices] += vertices;
    }
    void AddDynamicBatchingTicks(uint64_t ticks) { m_Draw.dynamicBatchingTicks += ticks; }
    void AddClearTicks(uint64_t ticks) { m_Draw.clearTicks += ticks; }
    void AddShadowCasters(int count) { m_Draw.shadowCasters += count; }
    void AddSkinnedMesh(int vertices)
    {
        ++m_Draw.skinnedMeshes;
        m_Draw.skinnedVertices += vertices;
    }

    DrawStats& GetDrawStats() { return m_Draw; }
    const DrawStats& GetDrawStats() const { return m_Draw; }
    const ScreenStats& GetScreenStats() const { return m_Screen; }
    int32_t* GetMemoryStats() { return m_Memory; }
    const int32_t* GetMemoryStats() const { return m_Memory; }
    double GetFrameStartTime() const { return m_FrameStart; }
    float GetClientFrameTime() const { return m_ClientFrameTime; }
    float GetRenderFrameTime() const { return m_RenderFrameTime; }
    bool IsInsideFrame() const { return m_InsideFrame; }

private:
    DrawStats m_Draw;
    ScreenStats m_Screen;
    int32_t m_Memory[kMemoryCounterCount];
    double m_FrameStart;
    float m_ClientFrameTime;
    float m_RenderFrameTime;
    bool m_InsideFrame;
};
