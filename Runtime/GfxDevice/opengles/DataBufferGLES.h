#pragma once

// Every OpenGL buffer object of the OpenGL ES device comes from one pool. A buffer that a draw read in the
// current or the previous frame is never rewritten: writers take another one, and the old one returns to the
// pool two frames after its last draw.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Utilities/dynamic_array.h"

class BufferManagerGLES;

class DataBufferGLES
{
public:
    enum BufferUsage
    {
        kBufferUsageStaticVertex = 0,
        kBufferUsageDynamicVertex = 1,
        kBufferUsageStreamOut = 2,
        kBufferUsageStaticIndex = 3,
        kBufferUsageDynamicIndex = 4,
        kBufferUsageStaticUniform = 5,
        kBufferUsageDynamicUniform = 6,
        kBufferUsageCount = 7
    };

    DataBufferGLES(BufferManagerGLES& manager, int size, BufferUsage usage);
    ~DataBufferGLES();

    // Back to the manager's pool.
    void Release();

    void RecreateWithData(int size, const void* data);
    void EnsureStorage(int size);
    void Upload(int offset, int size, const void* data);
    void RecordUpdate();
    void RecordRender();
    void* Map(int offset, int size, uint32_t access);
    void FlushMappedRange(int offset, int size);
    void Unmap();

    BufferManagerGLES& GetManager() const { return m_Manager; }
    uint32_t GetBuffer() const { return m_Buffer; }
    int GetSize() const { return m_Size; }
    BufferUsage GetUsage() const { return m_Usage; }
    uint32_t GetTarget() const { return m_Target; }
    uint32_t GetGLUsage() const { return m_GLUsage; }
    bool IsStorageAllocated() const { return m_StorageAllocated; }
    uint32_t GetAllocationFrame() const { return m_AllocationFrame; }
    uint32_t GetUpdateFrame() const { return m_UpdateFrame; }
    uint32_t GetRenderFrame() const { return m_RenderFrame; }
    // Context loss: the name belongs to the lost context and is not deleted.
    void ForgetBuffer() { m_Buffer = 0; }

private:
    DataBufferGLES(const DataBufferGLES&) = delete;
    DataBufferGLES& operator=(const DataBufferGLES&) = delete;

    void Bind();
    void UnbindIfNeeded();

    BufferManagerGLES& m_Manager;
    uint32_t m_Buffer;
    int m_Size;
    BufferUsage m_Usage;
    uint32_t m_Target;
    uint32_t m_GLUsage;
    bool m_StorageAllocated;
    uint32_t m_AllocationFrame;
    uint32_t m_UpdateFrame;
    uint32_t m_RenderFrame;
};

// True while a draw of the current or the previous frame may still read the buffer.
bool BufferUpdateCausesStallGLES(const DataBufferGLES* buffer);

class BufferManagerGLES
{
public:
    BufferManagerGLES();
    ~BufferManagerGLES();

    DataBufferGLES* AcquireBuffer(int size, DataBufferGLES::BufferUsage usage);
    void ReleaseBuffer(DataBufferGLES* buffer);
    void AdvanceFrame();
    void UpdateLiveSetFromPending();
    void PruneFreeBuffers();
    void InvalidateAll();
    // Deletes every pooled buffer and gives back the pool's own storage: the pool outlives its device, and the
    // next device may run over other allocators.
    void DeleteAllBuffers();

    uint32_t GetFrameNumber() const { return m_FrameNumber; }
    size_t GetPendingCount() const { return m_PendingBuffers.size(); }
    size_t GetFreeCount(DataBufferGLES::BufferUsage usage) const;

private:
    BufferManagerGLES(const BufferManagerGLES&) = delete;
    BufferManagerGLES& operator=(const BufferManagerGLES&) = delete;

    typedef std::multimap<int, DataBufferGLES*, std::less<int>,
                          stl_allocator<std::pair<const int, DataBufferGLES*>, 16 /* GfxDevice */> >
        FreeList;

    void InsertIntoFreeList(DataBufferGLES* buffer);
    static void DeleteBuffer(DataBufferGLES* buffer);

    uint32_t m_FrameNumber;
    dynamic_array<DataBufferGLES*> m_PendingBuffers;
    FreeList m_FreeBuffers[DataBufferGLES::kBufferUsageCount];
};

// The process's pool, made on first use.
BufferManagerGLES* GetBufferManagerGLES();
// Empties the process's pool, when there is one (the device's clean-up, while its context is current).
void DeleteAllBuffersGLES();
extern BufferManagerGLES* g_bufferManager;
