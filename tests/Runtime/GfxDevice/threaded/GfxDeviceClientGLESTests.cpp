// The device client over the real OpenGL ES device on Mesa's headless context (ES 3, or ES 2.0 in the entry run
// under the version override): one frame drawn directly, through a threaded client and through a non-threaded
// one gives the same pixels; the threaded worker holds the context; a streamed texture arrives whole.
#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "ClientGLESSupport.h"
#include "LogCapture.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
// Side of the square frame in pixels. Scissor rectangle and sample points derive from it, so the
// checks follow a change of size.
const int kSize = 64;

// One device at a time lives in m_Device between Create and Destroy. The saved caps span the whole
// test, so several devices can come and go within it.
class GLESDeviceClient : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(clientgles::PrepareContext(kSize, m_SavedCaps)); }

    void TearDown() override
    {
        // A test may have called Destroy itself, so this can be a second call. The device goes
        // before the caps are restored.
        Destroy();
        clientgles::RestoreContext(m_SavedCaps);
    }

    // The device is left in m_Device instead of being returned, because ASSERT_NE only compiles in
    // a function returning void.
    void Create(uint32_t flags)
    {
        m_Device = clientgles::CreateDevice(flags);
        ASSERT_NE(m_Device, nullptr);
    }

    void Destroy() { clientgles::DestroyDevice(m_Device); }

    // Draws the half of the rectangle next to (x0, y0); the corner (x1, y1) stays uncovered. The
    // winding is clockwise only while x1 > x0 and y1 > y0.
    void Triangle(const float color[4], float x0, float y0, float x1, float y1)
    {
        m_Device->SetFFColor(color);
        m_Device->ImmediateBegin(kPrimitiveTriangles, nullptr);
        m_Device->ImmediateColor(color[0], color[1], color[2], color[3]);
        // Clockwise: the front faces.
        m_Device->ImmediateVertex(x0, y0, 0.0f);
        m_Device->ImmediateVertex(x0, y1, 0.0f);
        m_Device->ImmediateVertex(x1, y0, 0.0f);
        m_Device->ImmediateEnd();
    }

    // Viewport, clear, matrices, two fixed-function triangles (the second cut by the scissor), read back.
    void DrawFrame(Image& image)
    {
        // The channel values are exact in 8 bits (0.2 is 51, 0.4 is 102, 0.6 is 153), which lets
        // the test compare without a tolerance.
        const float clearColor[4] = { 0.2f, 0.4f, 0.6f, 1.0f };
        const float orange[4] = { 1.0f, 0.6f, 0.2f, 1.0f };
        const float white[4] = { 1.0f, 1.0f, 1.0f, 1.0f };
        m_Device->BeginFrame();
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        // A GL clear is limited by the scissor, so it must be off for the clear to reach the whole
        // frame.
        m_Device->DisableScissor();
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, clearColor, 1.0f, 0);
        // With identity matrices the vertices are clip coordinates: x lands at (x + 1) * 32, so
        // -0.875 is pixel 4, 0 is 32 and 1 is 64.
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
        m_Device->SetBackfaceMode(false);
        m_Device->SetWireframe(false);
        m_Device->SetFFLighting(false, false, 0);
        Triangle(orange, -0.875f, -0.875f, 0.0f, 0.0f);
        // Keeps x from 32 to 47 and y from 32 to 63. The white triangle reaches x = 64, so its
        // right part is dropped.
        m_Device->SetScissorRect(RectInt(kSize / 2, kSize / 2, kSize / 4, kSize / 2));
        Triangle(white, 0.0f, 0.0f, 1.0f, 1.0f);
        m_Device->DisableScissor();
        m_Device->EndFrame();
        image.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
    }

    // Valid for 4-byte pixels only. Row 0 is the bottom of the frame: the triangle at negative y
    // is found at y = 16.
    static const uint8_t* At(const Image& image, int x, int y)
    {
        return image.GetImageData() + y * image.GetRowBytes() + x * 4;
    }

    GraphicsCaps m_SavedCaps;
    GfxDevice* m_Device = nullptr;
};

TEST_F(GLESDeviceClient, FrameIsTheSameDirectThreadedAndNonThreaded)
{
    // The suffix keeps the pictures of the ES 3 and ES 2 runs from overwriting each other.
    const char* const api = glestest::ProcessAPI() == 3 ? "es3" : "es2";
    // The result is ignored, since the directory may be there from an earlier run.
    mkdir("output", 0755);
    // The direct run must stay first: images[0] is the reference for the other two.
    const struct
    {
        const char* name;
        uint32_t flags;
    } runs[] = { { "direct", kClientDeviceCreateReal }, { "threaded", kClientDeviceThreaded }, { "nonthreaded", 0 } };
    std::vector<Image> images(3);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(runs[i].name);
        Create(runs[i].flags);
        if (runs[i].flags == kClientDeviceThreaded)
        {
            // The worker thread holds the context, this thread none.
            EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
            // The cast rests on the flags: only the threaded client reaches this branch.
            EXPECT_NE(static_cast<GfxDeviceClient*>(m_Device)->GetGfxDeviceWorker()->GetThread(), nullptr);
        }
        else
            EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
        DrawFrame(images[i]);
        Destroy();
        // The context is back on this thread once the client is gone.
        EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
        const std::string path = std::string("output/threaded_device_frame_") + runs[i].name + "_" + api + ".png";
        EXPECT_TRUE(ConvertImageToPNGFile(images[i], path.c_str()));
    }
    // Something was drawn: the clear colour in a corner, the orange triangle, the cut white one.
    const uint8_t* corner = At(images[0], 1, kSize - 2);
    EXPECT_EQ((std::vector<uint8_t>(corner, corner + 4)), (std::vector<uint8_t>{ 51, 102, 153, 255 }));
    // Pixel (16, 16) has its centre at 16.5 + 16.5 = 33, inside the slanted edge where x + y = 36.
    const uint8_t* orange = At(images[0], kSize / 4, kSize / 4);
    EXPECT_EQ((std::vector<uint8_t>(orange, orange + 4)), (std::vector<uint8_t>{ 255, 153, 51, 255 }));
    // Pixel (36, 36) is inside both the white triangle and the scissor.
    const uint8_t* white = At(images[0], kSize / 2 + 4, kSize / 2 + 4);
    EXPECT_EQ((std::vector<uint8_t>(white, white + 4)), (std::vector<uint8_t>{ 255, 255, 255, 255 }));
    // Pixel (52, 36) is inside the white triangle (52.5 + 36.5 = 89, the edge is at 96) but right
    // of the scissor's end at 48, so the clear colour must remain.
    const uint8_t* cut = At(images[0], kSize / 2 + kSize / 4 + 4, kSize / 2 + 4);
    EXPECT_EQ((std::vector<uint8_t>(cut, cut + 4)), (std::vector<uint8_t>{ 51, 102, 153, 255 }));
    for (int i = 1; i < 3; ++i)
        EXPECT_EQ(std::memcmp(images[i].GetImageData(), images[0].GetImageData(), kSize * kSize * 4), 0)
            << runs[i].name;
}

TEST_F(GLESDeviceClient, StreamedTextureArrivesWholeAndOwnershipMovesTheContext)
{
    Create(kClientDeviceThreaded);
    const int width = 1024;
    const int height = 1280;
    // 5,242,880 bytes. The cast makes the whole product size_t arithmetic.
    std::vector<uint8_t> pixels((size_t)width * height * 4);
    // The second term grows by one every 2048 bytes, half a row, so neighbouring rows differ and a
    // misplaced piece shows: byte 0 is 0, byte 2048 is 1.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (uint8_t)(i * 31 + (i >> 11));
    const TextureID texture = m_Device->CreateTextureID();
    m_Device->UploadTexture2D(texture, kTexDim2D, pixels.data(), (int)pixels.size(), width, height,
                              kTexFormatRGBA32, 1, 0, 0, 0);

    // The context comes to this thread for the reading and goes back to the worker after.
    m_Device->AcquireThreadOwnership();
    ASSERT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
    // On this device the native pointer carries the GL texture name itself, not an address.
    const GLuint name = (GLuint)(uintptr_t)m_Device->GetNativeTexturePointer(texture);
    ASSERT_NE(name, 0u);
    CoreFuncGLES& gl = *gCoreFuncGLES;
    GLuint framebuffer = 0;
    // OpenGL ES has no glGetTexImage, so the texture is attached to a framebuffer and read from
    // there.
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    ASSERT_EQ(gl.glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    std::vector<uint8_t> read(pixels.size());
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    // 4 is GL's default, put back for later readers of this context.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // The test context's own framebuffer is bound again before the temporary one is deleted;
    // deleting a bound framebuffer would leave binding 0.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, glestest::System().framebuffer);
    gl.glDeleteFramebuffers(1, &framebuffer);
    EXPECT_TRUE(read == pixels);
    m_Device->ReleaseThreadOwnership();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);

    m_Device->DeleteTexture(texture);
    m_Device->FinishRendering();
}
}
