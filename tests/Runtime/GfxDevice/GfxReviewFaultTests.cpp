// A device without a dynamic buffer, and constant buffer sizes the OpenGL ES buffers cannot describe.
#include <gtest/gtest.h>

#include <climits>

#include "LogCapture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// A device whose dynamic buffer cannot be made.
class NoDynamicBufferDevice : public RecordingGfxDevice
{
public:
    DynamicVBO* CreateDynamicVBO() override { return nullptr; }
};

TEST(GfxReviewFaults, ADeviceWithoutADynamicBufferRefusesEveryChunk)
{
    NoDynamicBufferDevice device;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        LogCapture log;
        void* vertices = &device;
        void* indices = &device;
        DynamicVBO& vbo = device.GetDynamicVBO();
        EXPECT_FALSE(vbo.GetChunk(16, 4, 6, kPrimitiveTriangles, &vertices, &indices));
        EXPECT_EQ(vertices, nullptr);
        EXPECT_EQ(indices, nullptr);
        // Reported on the first request only.
        EXPECT_EQ(attempt == 0, log.HasError("could not create its dynamic vertex buffer"));
    }
}

TEST(GfxReviewFaults, ConstantBuffersOutsideTheKeyAreRefusedBeforeAnyAllocation)
{
    // No OpenGL ES context here: a refused buffer must not reach the driver (or the allocator).
    const struct
    {
        int nameIndex;
        int size;
    } cases[] = {
        { 1, 1000000000 }, { 1, INT_MAX }, { 1, 65536 }, { 1, -1 }, { 1, INT_MIN }, { 65536, 16 }, { -5, 16 },
    };
    ConstantBuffersGLES buffers;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.nameIndex << " " << c.size);
        LogCapture log;
        buffers.SetCBInfo(c.nameIndex, c.size);
        EXPECT_EQ(buffers.GetBufferCount(), 0u);
        EXPECT_TRUE(log.HasError("cannot be created"));
        EXPECT_EQ(buffers.FindAndBindCB(c.nameIndex, 0, c.size), -1);
    }
}
}
