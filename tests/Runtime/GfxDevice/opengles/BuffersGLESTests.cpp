// The buffer pool, the vertex and index buffers over it and the uniform-buffer set, over recording slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
class BufferPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests edit the global caps, so a copy is kept for TearDown to put back.
        m_SavedCaps = gGraphicsCaps;
        m_Fake.InstallStateRecorders();
        // Points into the global rather than a copy, so a test that flips hasMapBufferRange
        // changes what is read through this pointer.
        g_GraphicsCapsGLES = &gGraphicsCaps.gles;
        gGraphicsCaps.gles.hasMapBufferRange = true;
    }
    void TearDown() override
    {
        // Recorded names mean nothing to a later context.
        GetBufferManagerGLES()->InvalidateAll();
        gGraphicsCaps = m_SavedCaps;
    }

    // Returns the argument list of each recorded call to the named function, in call order. It
    // covers the calls since the last clear, so tests empty m_Fake.calls before the part they want
    // to examine.
    std::vector<std::vector<uintptr_t> > Args(const char* name) const
    {
        std::vector<std::vector<uintptr_t> > result;
        for (const glestest::FakeDriver::Call& call : m_Fake.calls)
        {
            if (call.name == name)
                result.push_back(call.args);
        }
        return result;
    }

    // Advances until the manager's frame number is `frame`.
    static void AdvanceTo(BufferManagerGLES& manager, uint32_t frame)
    {
        // Goes one frame at a time because AdvanceFrame also does the pool's work: it frees
        // pending buffers and prunes old ones. A manager already at or past the frame is left
        // alone.
        while (manager.GetFrameNumber() < frame)
            manager.AdvanceFrame();
    }

    glestest::FakeDriver m_Fake;
    GraphicsCaps m_SavedCaps;
};

TEST_F(BufferPool, AcquirePrefersTheSmallestFreeBufferBelowTwiceTheRequest)
{
    BufferManagerGLES manager;
    DataBufferGLES* b1500 = manager.AcquireBuffer(1500, DataBufferGLES::kBufferUsageStaticVertex);
    DataBufferGLES* b2500 = manager.AcquireBuffer(2500, DataBufferGLES::kBufferUsageStaticVertex);
    EXPECT_EQ(b1500->GetTarget(), (uint32_t)GL_ARRAY_BUFFER);
    EXPECT_EQ(b1500->GetGLUsage(), (uint32_t)GL_STATIC_DRAW);
    b2500->Release();
    b1500->Release();
    EXPECT_EQ(manager.GetFreeCount(DataBufferGLES::kBufferUsageStaticVertex), 2u) << "never drawn: free at once";
    DataBufferGLES* dynamic = manager.AcquireBuffer(1000, DataBufferGLES::kBufferUsageDynamicVertex);
    EXPECT_EQ(dynamic->GetUsage(), DataBufferGLES::kBufferUsageDynamicVertex) << "another usage's list is not searched";
    dynamic->Release();
    // Both free buffers could hold 1000 bytes, but only 1500 is below the limit of 2 * 1000 =
    // 2000.
    EXPECT_EQ(manager.AcquireBuffer(1000, DataBufferGLES::kBufferUsageStaticVertex), b1500);

    // Only 2500 left: more than twice 1000, so a new buffer.
    const int generated = m_Fake.CallCount("glGenBuffers");
    DataBufferGLES* fresh = manager.AcquireBuffer(1000, DataBufferGLES::kBufferUsageStaticVertex);
    EXPECT_NE(fresh, b2500);
    EXPECT_EQ(m_Fake.CallCount("glGenBuffers"), generated + 1);
    EXPECT_EQ(fresh->GetSize(), 1000);
    // The one left is the 2500-byte buffer, still free because it was passed over.
    EXPECT_EQ(manager.GetFreeCount(DataBufferGLES::kBufferUsageStaticVertex), 1u);
    fresh->Release();
    b1500->Release();
}

TEST_F(BufferPool, ABufferDrawnThisFrameIsPendingForTwoFrames)
{
    BufferManagerGLES manager;
    // Drawing happens in frame 3, so the checks below run in frames 3, 4 and 5.
    AdvanceTo(manager, 3);
    DataBufferGLES* buffer = manager.AcquireBuffer(64, DataBufferGLES::kBufferUsageDynamicIndex);
    EXPECT_EQ(buffer->GetTarget(), (uint32_t)GL_ELEMENT_ARRAY_BUFFER);
    buffer->RecordRender();
    EXPECT_TRUE(BufferUpdateCausesStallGLES(buffer));
    buffer->Release();
    EXPECT_EQ(manager.GetPendingCount(), 1u);
    manager.AdvanceFrame();
    EXPECT_TRUE(BufferUpdateCausesStallGLES(buffer)) << "drawn in the previous frame";
    EXPECT_EQ(manager.GetPendingCount(), 1u);
    // 40 bytes would take the 64-byte buffer were it free.
    DataBufferGLES* other = manager.AcquireBuffer(40, DataBufferGLES::kBufferUsageDynamicIndex);
    // 64 is below 2 * 40 = 80, so the size would fit; only being pending keeps the buffer from
    // being handed out.
    EXPECT_NE(other, buffer);
    other->Release();
    manager.AdvanceFrame();
    // Frame 5, two after the draw: the buffer no longer stalls, and AdvanceFrame itself has moved
    // it from pending to free.
    EXPECT_FALSE(BufferUpdateCausesStallGLES(buffer));
    EXPECT_EQ(manager.GetPendingCount(), 0u);
    EXPECT_EQ(manager.GetFreeCount(DataBufferGLES::kBufferUsageDynamicIndex), 2u);
    EXPECT_EQ(manager.AcquireBuffer(64, DataBufferGLES::kBufferUsageDynamicIndex), buffer);
    buffer->Release();
}

TEST_F(BufferPool, PruneDeletesLargeBuffersSoonerThanSmallOnes)
{
    struct Case
    {
        int size;
        uint32_t drawnAt;
        uint32_t keptAt;    // still free after the prune of this frame
        uint32_t deletedAt; // gone after the prune of this frame
    };
    // The rows pin the age limits from both sides. At frame 10 a large buffer drawn in frame 1 is
    // 9 frames old and goes, while one drawn in frame 2 is 8 frames old and stays, to be gone by
    // 20. At frame 60 the small ones are 59 and 58 frames old: the first goes, the second stays
    // and is gone by 70.
    const Case cases[] = {
        { 600000, 1, 0, 10 }, // 9 frames unused
        { 600000, 2, 10, 20 },
        { 600, 1, 50, 60 }, // 59 frames unused
        { 600, 2, 60, 70 },
    };
    for (const Case& c : cases)
    {
        // A new manager for each row restarts the frame count and leaves only this row's buffer in
        // the pool, so the free counts below can only be 1 or 0.
        BufferManagerGLES manager;
        AdvanceTo(manager, c.drawnAt);
        DataBufferGLES* buffer = manager.AcquireBuffer(c.size, DataBufferGLES::kBufferUsageStaticVertex);
        // Read now, because the buffer object must not be used after the prune has deleted it.
        const uintptr_t name = buffer->GetBuffer();
        buffer->RecordRender();
        buffer->Release();
        m_Fake.calls.clear();
        // A keptAt of 0, as in the first row, skips this check.
        if (c.keptAt > 0)
        {
            AdvanceTo(manager, c.keptAt);
            EXPECT_EQ(manager.GetFreeCount(DataBufferGLES::kBufferUsageStaticVertex), 1u) << c.size << " " << c.drawnAt;
        }
        AdvanceTo(manager, c.deletedAt);
        EXPECT_EQ(manager.GetFreeCount(DataBufferGLES::kBufferUsageStaticVertex), 0u) << c.size << " " << c.drawnAt;
        ASSERT_EQ(Args("glDeleteBuffers").size(), 1u);
        // glDeleteBuffers takes a count and then the names, so the name is argument 1.
        EXPECT_EQ(Args("glDeleteBuffers")[0][1], name);
    }
}

// Sets up one buffer in each state the pool knows: drawn and released, so pending; released
// without a draw, so free; and still held by its user.
TEST_F(BufferPool, InvalidateAllForgetsEveryPooledBufferWithoutDeletingNames)
{
    BufferManagerGLES manager;
    AdvanceTo(manager, 5);
    DataBufferGLES* pending = manager.AcquireBuffer(32, DataBufferGLES::kBufferUsageDynamicVertex);
    pending->RecordRender();
    pending->Release();
    manager.AcquireBuffer(32, DataBufferGLES::kBufferUsageStaticIndex)->Release();
    DataBufferGLES* held = manager.AcquireBuffer(32, DataBufferGLES::kBufferUsageStaticVertex);
    m_Fake.calls.clear();

    manager.InvalidateAll();
    EXPECT_EQ(manager.GetPendingCount(), 0u);
    EXPECT_EQ(manager.GetFreeCount(DataBufferGLES::kBufferUsageStaticIndex), 0u);
    // After a context is lost its old names may be given to new buffers, so deleting them could
    // destroy something live.
    EXPECT_EQ(m_Fake.CallCount("glDeleteBuffers"), 0);
    EXPECT_NE(held->GetBuffer(), 0u) << "held buffers are not touched";
    // The holder still has to give the buffer back, and does so while the local manager exists.
    held->Release();
}

TEST_F(BufferPool, UnknownUsagePrintsBothMessagesAndUsesTheCopyWriteTarget)
{
    BufferManagerGLES manager;
    glestest::ConsoleCapture console;
    // The value 7 lies outside the known usages. The OpenGL target and the usage hint are each
    // looked up from it, and each lookup prints its own message and falls back to a default.
    DataBufferGLES* buffer = manager.AcquireBuffer(16, (DataBufferGLES::BufferUsage)7);
    EXPECT_TRUE(console.Contains("ERROR: Invalid DataBufferGLES binding: 7"));
    EXPECT_TRUE(console.Contains("ERROR: Invalid DataBufferGLES usage: 7"));
    EXPECT_EQ(buffer->GetTarget(), 0x8F37u);
    EXPECT_EQ(buffer->GetGLUsage(), (uint32_t)GL_DYNAMIC_DRAW);
    // It has no free list to go to: it is deleted.
    buffer->Release();
    EXPECT_EQ(m_Fake.CallCount("glDeleteBuffers"), 1);
}

TEST_F(BufferPool, UploadAllocatesStorageOnFirstUse)
{
    BufferManagerGLES manager;
    DataBufferGLES* buffer = manager.AcquireBuffer(256, DataBufferGLES::kBufferUsageStaticVertex);
    const uint8_t bytes[256] = {};
    // This first upload covers the whole buffer, so one glBufferData call both creates the storage
    // and fills it. The next one finds storage in place and needs only glBufferSubData.
    buffer->Upload(0, 256, bytes);
    buffer->Upload(16, 32, bytes);
    DataBufferGLES* partial = manager.AcquireBuffer(128, DataBufferGLES::kBufferUsageStaticVertex);
    // A first upload of 8 bytes out of 128 cannot create the storage from its own data. All 128
    // bytes are allocated with a null pointer, then the 8 bytes are written at offset 8.
    partial->Upload(8, 8, bytes);
    typedef std::vector<uintptr_t> A;
    // Data pointers are compared as 1 for given and 0 for null, so the third value tells a filled
    // allocation from an empty one.
    EXPECT_EQ(Args("glBufferData"), (std::vector<A>{ A{ GL_ARRAY_BUFFER, 256, 1, GL_STATIC_DRAW },
                                                     A{ GL_ARRAY_BUFFER, 128, 0, GL_STATIC_DRAW } }));
    EXPECT_EQ(Args("glBufferSubData"), (std::vector<A>{ A{ GL_ARRAY_BUFFER, 16, 32, 1 }, A{ GL_ARRAY_BUFFER, 8, 8, 1 } }));
    EXPECT_TRUE(partial->IsStorageAllocated());
    buffer->Release();
    partial->Release();
}

TEST_F(BufferPool, ChangingTheModeTakesABufferOfTheNewUsage)
{
    // Vertex and index buffers draw from this shared manager, so a local one would not see their
    // buffers come and go.
    BufferManagerGLES& manager = *GetBufferManagerGLES();
    VertexBufferGLES vertices;
    EXPECT_EQ(vertices.GetPoolUsage(), DataBufferGLES::kBufferUsageStaticVertex);
    EXPECT_EQ(IndexBufferGLES().GetPoolUsage(), DataBufferGLES::kBufferUsageStaticIndex);
    EXPECT_EQ(vertices.GetDataBuffer(), nullptr);

    const uint8_t bytes[64] = {};
    vertices.Update(kGfxBufferModeImmutable, kGfxBufferLabelDefault, 64, bytes);
    DataBufferGLES* first = vertices.GetDataBuffer();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetUsage(), DataBufferGLES::kBufferUsageStaticVertex);
    EXPECT_EQ(vertices.GetBufferSize(), 64u);
    // The shared pool may already hold free buffers, so the count is compared with this starting
    // value and not with a fixed number.
    const size_t staticFree = manager.GetFreeCount(DataBufferGLES::kBufferUsageStaticVertex);

    vertices.Update(kGfxBufferModeDynamic, kGfxBufferLabelDefault, 64, bytes);
    EXPECT_EQ(vertices.GetPoolUsage(), DataBufferGLES::kBufferUsageDynamicVertex);
    EXPECT_EQ(vertices.GetDataBuffer()->GetUsage(), DataBufferGLES::kBufferUsageDynamicVertex);
    // The static buffer was never drawn, so giving it up puts it straight on the free list instead
    // of among the pending ones.
    EXPECT_EQ(manager.GetFreeCount(DataBufferGLES::kBufferUsageStaticVertex), staticFree + 1);

    // Only immutable buffers count as static. Stream-out has a usage of its own for vertices, but
    // an index buffer in that mode is treated as dynamic.
    const struct
    {
        GfxBufferMode mode;
        DataBufferGLES::BufferUsage vertex;
        DataBufferGLES::BufferUsage index;
    } mappings[] = {
        { kGfxBufferModeImmutable, DataBufferGLES::kBufferUsageStaticVertex, DataBufferGLES::kBufferUsageStaticIndex },
        { kGfxBufferModeDynamic, DataBufferGLES::kBufferUsageDynamicVertex, DataBufferGLES::kBufferUsageDynamicIndex },
        { kGfxBufferModeCircular, DataBufferGLES::kBufferUsageDynamicVertex, DataBufferGLES::kBufferUsageDynamicIndex },
        { kGfxBufferModeStreamOut, DataBufferGLES::kBufferUsageStreamOut, DataBufferGLES::kBufferUsageDynamicIndex },
        { kGfxBufferModeDynamicExact, DataBufferGLES::kBufferUsageDynamicVertex, DataBufferGLES::kBufferUsageDynamicIndex },
    };
    for (const auto& m : mappings)
    {
        EXPECT_EQ(VertexBufferUsageMapperGLES::Map(m.mode), m.vertex) << m.mode;
        EXPECT_EQ(IndexBufferUsageMapperGLES::Map(m.mode), m.index) << m.mode;
    }
}

TEST_F(BufferPool, WritesMapOrStageTheRangeAskedFor)
{
    typedef std::vector<uintptr_t> A;
    // The same writes run down both paths: mapping the buffer with glMapBufferRange, and, without
    // that function, filling a staging copy that glBufferSubData uploads.
    for (bool mapped : { true, false })
    {
        gGraphicsCaps.gles.hasMapBufferRange = mapped;
        VertexBufferGLES vertices;
        // Null data gives the buffer its 256 bytes of storage without contents. The calls this
        // makes are cleared below, so they do not mix with those of the writes.
        vertices.Update(kGfxBufferModeDynamic, kGfxBufferLabelDefault, 256, nullptr);
        const uintptr_t name = vertices.GetDataBuffer()->GetBuffer();
        m_Fake.calls.clear();

        // A size of 0 asks for the whole buffer, which is why the mapped length expected below is
        // 256.
        uint8_t* whole = static_cast<uint8_t*>(vertices.BeginWrite(0, 0));
        ASSERT_NE(whole, nullptr);
        std::memset(whole, 1, 256);
        // All 256 bytes were filled, but only the 100 reported here are flushed or uploaded. A
        // caller that reports too few loses the rest.
        vertices.EndWrite(100);
        if (mapped)
        {
            // The access masks of the two writes differ in two bits: 0x3A contains 0x8, which
            // invalidates the whole buffer, where 0x36 below contains 0x4, which invalidates only
            // the mapped range. With the wrong one, a partial write would lose the bytes around
            // it.
            EXPECT_EQ(Args("glMapBufferRange"), (std::vector<A>{ A{ GL_ARRAY_BUFFER, 0, 256, 0x3A } }));
            EXPECT_EQ(Args("glFlushMappedBufferRange"), (std::vector<A>{ A{ GL_ARRAY_BUFFER, 0, 100 } }));
            EXPECT_EQ(m_Fake.CallCount("glUnmapBuffer"), 1);
        }
        else
        {
            EXPECT_EQ(Args("glBufferSubData"), (std::vector<A>{ A{ GL_ARRAY_BUFFER, 0, 100, 1 } }));
            EXPECT_EQ(m_Fake.CallCount("glMapBufferRange"), 0);
        }

        // At an offset only that range is invalidated, and the staged copy is uploaded from the offset.
        m_Fake.calls.clear();
        uint8_t* part = static_cast<uint8_t*>(vertices.BeginWrite(64, 64));
        ASSERT_NE(part, nullptr);
        std::memset(part, 2, 64);
        vertices.EndWrite(64);
        if (mapped)
            EXPECT_EQ(Args("glMapBufferRange"), (std::vector<A>{ A{ GL_ARRAY_BUFFER, 64, 64, 0x36 } }));
        else
            EXPECT_EQ(Args("glBufferSubData"), (std::vector<A>{ A{ GL_ARRAY_BUFFER, 64, 64, 1 } }));
        EXPECT_EQ(vertices.GetDataBuffer()->GetBuffer(), name) << "not drawn: the same buffer is written";
        EXPECT_EQ(m_Fake.CallCount("glBufferData"), 0);
    }
}

TEST_F(BufferPool, ConstantBuffersUploadOnlyChangedContents)
{
    typedef std::vector<uintptr_t> A;
    ConstantBuffersGLES set;
    set.SetCBInfo(3, 64);
    set.SetCBInfo(3, 64);
    EXPECT_EQ(set.GetBufferCount(), 1u);
    EXPECT_EQ(m_Fake.CallCount("glGenBuffers"), 1);
    // The key packs the id into the low bits and the size above bit 16, so id 3 with 64 bytes
    // gives 3 + 4194304 = 4194307. This is why the same id with 32 bytes becomes a second buffer.
    EXPECT_EQ(set.GetKey(0), 3 | 64 << 16);
    set.SetCBInfo(3, 32);
    EXPECT_EQ(set.GetBufferCount(), 2u) << "another size is another buffer";
    const uintptr_t name = set.GetBuffer(0).buffer;

    // The arguments are id, slot and size. The result is the buffer's index in the set, or -1 when
    // no buffer has that id and size, and then nothing is bound.
    EXPECT_EQ(set.FindAndBindCB(3, 2, 64), 0);
    EXPECT_EQ(set.FindAndBindCB(4, 2, 64), -1);
    set.UpdateBuffers();
    EXPECT_EQ(Args("glBindBufferBase"), (std::vector<A>{ A{ GL_UNIFORM_BUFFER, 2, name } }));
    m_Fake.calls.clear();

    // A new block already holds zeros, so writing zeros changes no byte. SetCBConstant compares
    // before it copies and leaves the dirty flag alone.
    const float zero[4] = {};
    set.SetCBConstant(0, 16, zero, 16);
    const uint32_t word = 0;
    set.SetCBConstant(0, 0, &word, 4);
    EXPECT_FALSE(set.GetBuffer(0).dirty);
    set.UpdateBuffers();
    EXPECT_TRUE(m_Fake.calls.empty()) << "unchanged bytes: nothing uploaded, the slot already holds the buffer";

    const float one[4] = { 1, 0, 0, 0 };
    // 48 + 16 = 64, the last position where 16 bytes still fit in the block.
    set.SetCBConstant(0, 48, one, 16);
    EXPECT_TRUE(set.GetBuffer(0).dirty);
    set.UpdateBuffers();
    // Only 16 bytes changed, but the whole 64-byte block is sent again. The slot keeps its binding
    // because the buffer name is the same.
    EXPECT_EQ(Args("glBufferData"), (std::vector<A>{ A{ GL_UNIFORM_BUFFER, 64, 1, GL_DYNAMIC_DRAW } }));
    EXPECT_EQ(m_Fake.CallCount("glBindBufferBase"), 0);
    float stored[4];
    std::memcpy(stored, set.GetBuffer(0).data + 48, sizeof(stored));
    EXPECT_EQ(stored[0], 1.0f);

    // A write past the block is refused.
    set.SetCBConstant(0, 60, one, 16);
    // UpdateBuffers cleared the flag, so a false here means the write from 60 to 76 left no mark
    // on the 64-byte block.
    EXPECT_FALSE(set.GetBuffer(0).dirty);

    m_Fake.calls.clear();
    set.Clear();
    // Two deletes, for the 64-byte and the 32-byte buffer. Clear also forgets what slot 2 held, so
    // a later bind there is not taken for a repeat.
    EXPECT_EQ(m_Fake.CallCount("glDeleteBuffers"), 2);
    EXPECT_EQ(set.GetBufferCount(), 0u);
    EXPECT_EQ(set.GetBoundBuffer(2), 0u);
}
}
