/*
 * Creates, fills, maps and recycles OpenGL buffer objects. AcquireBuffer hands out a pooled buffer
 * or a new one; its user fills it through Upload or Map, marks draws with RecordRender and gives
 * it back with Release. A released buffer waits in the pending list while its last draw is less
 * than two frames old, then moves to the free list of its usage, where it is reused or pruned.
 * AdvanceFrame drives these moves, since ages are differences of the manager's frame number.
 */
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <algorithm>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

BufferManagerGLES* g_bufferManager = nullptr;

namespace
{
// This table and the next are indexed by BufferUsage and must keep its order.
const GLenum kBufferTarget[DataBufferGLES::kBufferUsageCount] = {
    GL_ARRAY_BUFFER,         GL_ARRAY_BUFFER,   GL_TRANSFORM_FEEDBACK_BUFFER, GL_ELEMENT_ARRAY_BUFFER,
    GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER, GL_UNIFORM_BUFFER
};
const GLenum kBufferUsageHint[DataBufferGLES::kBufferUsageCount] = {
    GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STREAM_DRAW, GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STATIC_DRAW, GL_DYNAMIC_DRAW
};

bool IsValidUsage(DataBufferGLES::BufferUsage usage)
{
    return usage >= 0 && usage < DataBufferGLES::kBufferUsageCount;
}
}

// Makes only the OpenGL name; storage comes with the first write, map or explicit allocation. At
// frame 0 the render frame wraps to 0xFFFFFFFE, and the unsigned difference is still 2.
DataBufferGLES::DataBufferGLES(BufferManagerGLES& manager, int size, BufferUsage usage)
    : m_Manager(manager)
    , m_Buffer(0)
    , m_Size(size)
    , m_Usage(usage)
    , m_StorageAllocated(false)
    , m_AllocationFrame(manager.GetFrameNumber())
    , m_UpdateFrame(manager.GetFrameNumber())
    // Never drawn: two frames back, so that it counts neither as in use nor as pending.
    , m_RenderFrame(manager.GetFrameNumber() - 2)
{
    if (IsValidUsage(usage))
    {
        m_Target = kBufferTarget[usage];
        m_GLUsage = kBufferUsageHint[usage];
    }
    else
    {
        printf_console("ERROR: Invalid DataBufferGLES binding: %d", (int)usage);
        printf_console("ERROR: Invalid DataBufferGLES usage: %d", (int)usage);
        m_Target = GL_COPY_WRITE_BUFFER;
        m_GLUsage = GL_DYNAMIC_DRAW;
    }
    gCoreFuncGLES->glGenBuffers(1, &m_Buffer);
}

DataBufferGLES::~DataBufferGLES()
{
    if (m_Buffer != 0 && gCoreFuncGLES != nullptr)
        gCoreFuncGLES->glDeleteBuffers(1, &m_Buffer);
}

void DataBufferGLES::Release()
{
    m_Manager.ReleaseBuffer(this);
}

void DataBufferGLES::Bind()
{
    gCoreFuncGLES->glBindBuffer(m_Target, m_Buffer);
}

void DataBufferGLES::UnbindIfNeeded()
{
    if (CapsGLES().unbindBufferAfterUpdate)
        gCoreFuncGLES->glBindBuffer(m_Target, 0);
}

void DataBufferGLES::RecreateWithData(int size, const void* data)
{
    Bind();
    gCoreFuncGLES->glBufferData(m_Target, size, data, m_GLUsage);
    UnbindIfNeeded();
    // The free lists are keyed by the size a buffer had on entry, so its storage may be resized
    // only while it is out of the pool.
    m_Size = size;
    m_AllocationFrame = m_Manager.GetFrameNumber();
    m_StorageAllocated = true;
}

// Grows but never shrinks. Growing passes no data, so the old contents are lost and must be
// written again.
void DataBufferGLES::EnsureStorage(int size)
{
    if (!m_StorageAllocated || m_Size < size)
        RecreateWithData(size, nullptr);
}

void DataBufferGLES::Upload(int offset, int size, const void* data)
{
    // A first write that covers the whole buffer allocates and fills it in one call. A partial one
    // allocates all m_Size bytes first, because glBufferSubData needs existing storage.
    if (!m_StorageAllocated)
    {
        if (offset == 0 && size == m_Size)
        {
            RecreateWithData(size, data);
            RecordUpdate();
            return;
        }
        RecreateWithData(m_Size, nullptr);
    }
    if (data != nullptr)
    {
        Bind();
        gCoreFuncGLES->glBufferSubData(m_Target, offset, size, data);
        UnbindIfNeeded();
    }
    RecordUpdate();
}

void DataBufferGLES::RecordUpdate()
{
    m_UpdateFrame = m_Manager.GetFrameNumber();
}

void DataBufferGLES::RecordRender()
{
    m_RenderFrame = m_Manager.GetFrameNumber();
}

void* DataBufferGLES::Map(int offset, int size, uint32_t access)
{
    if (!m_StorageAllocated)
        RecreateWithData(m_Size, nullptr);
    Bind();
    void* pointer = gCoreFuncGLES->glMapBufferRange != nullptr
                        ? gCoreFuncGLES->glMapBufferRange(m_Target, offset, size, access)
                        : nullptr;
    // The mapping belongs to the buffer object and not to the binding point, so the pointer stays
    // valid after the unbind. It is null when the entry point is absent or the mapping failed.
    UnbindIfNeeded();
    return pointer;
}

void DataBufferGLES::FlushMappedRange(int offset, int size)
{
    if (!CapsGLES().hasMapBufferRange)
        return;
    Bind();
    // OpenGL counts this offset from the start of the mapped range, not from the start of the
    // buffer.
    gCoreFuncGLES->glFlushMappedBufferRange(m_Target, offset, size);
    UnbindIfNeeded();
}

void DataBufferGLES::Unmap()
{
    Bind();
    if (gCoreFuncGLES->glUnmapBuffer != nullptr)
        gCoreFuncGLES->glUnmapBuffer(m_Target);
    UnbindIfNeeded();
    RecordUpdate();
}

bool BufferUpdateCausesStallGLES(const DataBufferGLES* buffer)
{
    // In frame 10 a last draw in frame 9 gives 1, a stall; frame 8 gives 2, no stall. Unsigned
    // subtraction keeps this right when the counter wraps.
    return buffer->GetManager().GetFrameNumber() - buffer->GetRenderFrame() < 2;
}

BufferManagerGLES::BufferManagerGLES() : m_FrameNumber(0), m_PendingBuffers(kMemGfxDevice)
{
}

BufferManagerGLES::~BufferManagerGLES()
{
    DeleteAllBuffers();
}

// Reaches only pooled buffers; one that is still acquired stays with its user.
void BufferManagerGLES::DeleteAllBuffers()
{
    for (DataBufferGLES* buffer : m_PendingBuffers)
        DeleteBuffer(buffer);
    m_PendingBuffers.clear();
    for (FreeList& list : m_FreeBuffers)
    {
        for (auto& entry : list)
            DeleteBuffer(entry.second);
        list.clear();
    }
}

void BufferManagerGLES::DeleteBuffer(DataBufferGLES* buffer)
{
    KORVA_DELETE(buffer, kMemGfxDevice);
}

size_t BufferManagerGLES::GetFreeCount(DataBufferGLES::BufferUsage usage) const
{
    return IsValidUsage(usage) ? m_FreeBuffers[usage].size() : 0;
}

DataBufferGLES* BufferManagerGLES::AcquireBuffer(int size, DataBufferGLES::BufferUsage usage)
{
    if (IsValidUsage(usage))
    {
        FreeList& list = m_FreeBuffers[usage];
        // The lower bound is the smallest buffer that fits. For 1000 bytes a size of 1500 is taken
        // and 2000 is not; the 64-bit product cannot overflow for large requests.
        auto found = list.lower_bound(size);
        // A much larger buffer stays for a request that needs it.
        if (found != list.end() && (int64_t)found->first < 2 * (int64_t)size)
        {
            DataBufferGLES* buffer = found->second;
            list.erase(found);
            return buffer;
        }
    }
    return KORVA_NEW(DataBufferGLES, kMemGfxDevice)(*this, size, usage);
}

void BufferManagerGLES::InsertIntoFreeList(DataBufferGLES* buffer)
{
    // A buffer of an unknown usage has no list: it goes at once.
    if (!IsValidUsage(buffer->GetUsage()))
    {
        DeleteBuffer(buffer);
        return;
    }
    m_FreeBuffers[buffer->GetUsage()].insert(std::make_pair(buffer->GetSize(), buffer));
}

// Ownership passes to the manager, which may delete the buffer or hand it to another user, so the
// caller must drop its pointer.
void BufferManagerGLES::ReleaseBuffer(DataBufferGLES* buffer)
{
    if (buffer == nullptr)
        return;
    if (m_FrameNumber - buffer->GetRenderFrame() > 1)
        InsertIntoFreeList(buffer);
    else
        m_PendingBuffers.push_back(buffer);
}

void BufferManagerGLES::AdvanceFrame()
{
    // The counter moves first, so buffers last drawn two frames before the new number become free
    // in this same call.
    ++m_FrameNumber;
    UpdateLiveSetFromPending();
    if (m_FrameNumber % 10 == 0)
        PruneFreeBuffers();
}

void BufferManagerGLES::UpdateLiveSetFromPending()
{
    size_t i = 0;
    while (i < m_PendingBuffers.size())
    {
        DataBufferGLES* buffer = m_PendingBuffers[i];
        if (m_FrameNumber - buffer->GetRenderFrame() > 1)
        {
            // Order does not matter here, so the last entry fills the gap. The index stays put
            // because that entry has not been checked yet.
            m_PendingBuffers[i] = m_PendingBuffers[m_PendingBuffers.size() - 1];
            m_PendingBuffers.erase(m_PendingBuffers.end() - 1);
            InsertIntoFreeList(buffer);
        }
        else
        {
            ++i;
        }
    }
}

void BufferManagerGLES::PruneFreeBuffers()
{
    for (FreeList& list : m_FreeBuffers)
    {
        for (auto it = list.begin(); it != list.end();)
        {
            DataBufferGLES* buffer = it->second;
            const uint32_t age = m_FrameNumber - buffer->GetRenderFrame();
            // Large buffers go sooner: 6000 bytes weigh 1 and are due 58 frames after their last
            // draw, while 600000 bytes reach the cap of 50 and are due after 9. AdvanceFrame
            // prunes every tenth frame, so the deletion can come a little later.
            const float weight = std::min((float)buffer->GetSize() * (1.0f / 6000.0f), 50.0f);
            if ((float)age + weight >= 59.0f)
            {
                DeleteBuffer(buffer);
                it = list.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
}

void BufferManagerGLES::InvalidateAll()
{
    for (DataBufferGLES* buffer : m_PendingBuffers)
    {
        // Must come before the delete: the destructor would otherwise pass the old name to
        // glDeleteBuffers, where it could hit a buffer of a new context.
        buffer->ForgetBuffer();
        DeleteBuffer(buffer);
    }
    m_PendingBuffers.clear();
    for (FreeList& list : m_FreeBuffers)
    {
        for (auto& entry : list)
        {
            entry.second->ForgetBuffer();
            DeleteBuffer(entry.second);
        }
        list.clear();
    }
}

BufferManagerGLES* GetBufferManagerGLES()
{
    if (g_bufferManager == nullptr)
        g_bufferManager = KORVA_NEW(BufferManagerGLES, kMemGfxDevice)();
    return g_bufferManager;
}

void DeleteAllBuffersGLES()
{
    if (g_bufferManager != nullptr)
        g_bufferManager->DeleteAllBuffers();
}
