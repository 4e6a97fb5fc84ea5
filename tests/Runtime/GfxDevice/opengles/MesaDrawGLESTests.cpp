// Drawing on Mesa's real contexts through the state shadow, the buffer pool and vertex input: ES 3 by default,
// ES 2.0 in the entry run under the version override.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESDrawSupport.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
const int kSize = 32;

// Sixteen bytes: the position at 0 and the colour at 12. Draw states these offsets in its layout
// and uses the size as the stride, so they change together.
struct Vertex
{
    float position[3];
    uint8_t color[4];
};

// GLSL ES 1.00 is accepted by ES 2.0 and ES 3 contexts alike, so one pair of shaders serves both
// runs.
const char* const kVertexShader = "#version 100\n"
                                  "attribute vec4 position;\n"
                                  "attribute vec4 color;\n"
                                  "varying lowp vec4 v_color;\n"
                                  "void main() { gl_Position = position; v_color = color; }\n";
const char* const kFragmentShader = "#version 100\n"
                                    "varying lowp vec4 v_color;\n"
                                    "void main() { gl_FragColor = v_color; }\n";

// Draws with the real state shadow and buffer pool but its own GLSL program, and judges the result
// by pixels or buffer bytes read back. A test that draws calls MakeProgram, then
// ApplyStatesAndClear, Update on its buffer and Draw.
class MesaDraw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glestest::MakeContext(kSize, kSize));
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps = GraphicsCaps();
        {
            glestest::ConsoleCapture console;
            gles::InitApi(glestest::ProcessRenderer(), gGraphicsCaps);
            if (glestest::ProcessAPI() == 3)
                gGraphicsCaps.InitGLES30();
            else
                gGraphicsCaps.InitGLES20();
        }
        glestest::BindSystemFramebuffer();
        GLES_InvalidateApiOverride();
        m_State = new DeviceStateGLES();
        g_DeviceStateGLES = m_State;
        gles::Invalidate(*m_State);
        m_Device = new glestest::VertexTestDeviceGLES();
        SetGfxDevice(m_Device);
        // The device makes clockwise faces the front ones; these triangles wind the other way.
        gl().glFrontFace(GL_CCW);
    }

    void TearDown() override
    {
        if (m_Program != 0)
            gl().glDeleteProgram(m_Program);
        SetGfxDevice(nullptr);
        delete m_Device;
        g_DeviceStateGLES = nullptr;
        delete m_State;
        // Enough frames for every free buffer to be pruned (and its name deleted).
        for (int i = 0; i < 70; ++i)
            GetBufferManagerGLES()->AdvanceFrame();
        gGraphicsCaps = m_SavedCaps;
    }

    static CoreFuncGLES& gl() { return *gCoreFuncGLES; }

    GLuint CompileShader(GLenum type, const char* text)
    {
        const GLuint shader = gl().glCreateShader(type);
        gl().glShaderSource(shader, 1, &text, nullptr);
        gl().glCompileShader(shader);
        GLint compiled = 0;
        gl().glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        EXPECT_EQ(compiled, GL_TRUE);
        return shader;
    }

    // Position at location 0 and colour at 1, as the device binds them.
    void MakeProgram()
    {
        const GLuint vs = CompileShader(GL_VERTEX_SHADER, kVertexShader);
        const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader);
        m_Program = gl().glCreateProgram();
        gl().glAttachShader(m_Program, vs);
        gl().glAttachShader(m_Program, fs);
        // Locations are fixed at link time, so both are bound before glLinkProgram.
        gl().glBindAttribLocation(m_Program, 0, "position");
        gl().glBindAttribLocation(m_Program, 1, "color");
        gl().glLinkProgram(m_Program);
        gl().glDeleteShader(vs);
        gl().glDeleteShader(fs);
        GLint linked = 0;
        gl().glGetProgramiv(m_Program, GL_LINK_STATUS, &linked);
        ASSERT_EQ(linked, GL_TRUE);
    }

    // Depth test and writes, alpha blending and back-face culling through the shadow; then a clear.
    void ApplyStatesAndClear()
    {
        GfxDepthState depth;
        // Goes in before the clear, since glClear leaves the depth buffer alone while depth writes
        // are off. The triangle's z of 0 becomes depth 0.5, which passes against the cleared 1.0.
        depth.depthWrite = 1;
        depth.depthFunc = kFuncLEqual;
        gles::SetDepthState(*m_State, gles::CreateDepthState(*m_State, depth));
        GfxBlendState blend;
        // FillTriangle's alpha of 255 makes this 1 * source + 0 * destination, so the vertex
        // colour arrives unmixed.
        blend.srcBlend = kBlendSrcAlpha;
        blend.dstBlend = kBlendOneMinusSrcAlpha;
        gles::SetBlendState(*m_State, gles::CreateBlendState(*m_State, blend), 0.0f);
        GfxRasterState raster;
        raster.cullMode = kCullBack;
        gles::SetRasterState(*m_State, gles::CreateRasterState(*m_State, raster));
        // Blue, which the triangle's colour lacks, so a pixel's blue byte tells background from
        // triangle.
        gl().glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        gl().glClearDepthf(1.0f);
        gl().glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    static void FillTriangle(Vertex* v, uint8_t red, uint8_t green)
    {
        // Counter-clockwise, which SetUp makes the front face, so back-face culling keeps it. It
        // covers the centre and stays clear of the corners.
        const float positions[3][3] = { { -0.5f, -0.5f, 0.0f }, { 0.5f, -0.5f, 0.0f }, { 0.0f, 0.5f, 0.0f } };
        for (int i = 0; i < 3; ++i)
        {
            std::memcpy(v[i].position, positions[i], sizeof(positions[i]));
            const uint8_t color[4] = { red, green, 0, 255 };
            std::memcpy(v[i].color, color, sizeof(color));
        }
    }

    // One triangle from the buffer through SetVertexStateGLES; the buffer is marked as drawn this frame.
    void Draw(VertexBufferGLES& vertices)
    {
        ChannelAssigns channels;
        channels.Bind(kShaderChannelVertex, kVertexCompVertex);
        channels.Bind(kShaderChannelColor, kVertexCompColor);
        VertexChannelsInfo layout;
        layout[kShaderChannelVertex] = { 0, 0, kChannelFormatFloat, 3 };
        layout[kShaderChannelColor] = { 0, 12, kChannelFormatColor, 4 };
        const VertexDeclarationGLES* declaration = static_cast<VertexDeclarationGLES*>(m_Cache.GetVertexDecl(layout));
        const VertexStreamSource stream = { &vertices, sizeof(Vertex) };
        gles::UseGLSLProgram(*m_State, m_Program);
        SetVertexStateGLES(channels, declaration, &stream, 1, 3);
        gl().glDrawArrays(GL_TRIANGLES, 0, 3);
        // The raw glDrawArrays call tells the pool nothing, so the use is recorded by hand.
        vertices.GetDataBuffer()->RecordRender();
    }

    std::vector<uint8_t> ReadPixels()
    {
        // A row is 32 * 4 = 128 bytes, a multiple of each pack alignment GL allows, so rows have
        // no padding.
        std::vector<uint8_t> pixels(kSize * kSize * 4);
        gl().glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // Row 0 is the bottom one. Pixel (16, 16) starts at byte (16 * 32 + 16) * 4 = 2112. The
    // pointer is good only while the vector lives; a temporary lasts to the end of the full
    // expression.
    static const uint8_t* Pixel(const std::vector<uint8_t>& pixels, int x, int y) { return &pixels[(y * kSize + x) * 4]; }

    std::vector<uint8_t> ReadBuffer(GLuint name, int size)
    {
        std::vector<uint8_t> bytes(size);
        gl().glBindBuffer(GL_ARRAY_BUFFER, name);
        // Maps the GL buffer itself, so the test sees what reached the driver and not a copy kept
        // on the CPU. The bytes are copied out before glUnmapBuffer ends the pointer's life.
        const void* mapped = gl().glMapBufferRange(GL_ARRAY_BUFFER, 0, size, GL_MAP_READ_BIT);
        EXPECT_NE(mapped, nullptr);
        if (mapped != nullptr)
            std::memcpy(bytes.data(), mapped, size);
        gl().glUnmapBuffer(GL_ARRAY_BUFFER);
        return bytes;
    }

    GraphicsCaps m_SavedCaps;
    DeviceStateGLES* m_State = nullptr;
    glestest::VertexTestDeviceGLES* m_Device = nullptr;
    // Draw looks up its declaration here; both tests that draw clear it at their end, before
    // TearDown deletes the device.
    VertexDeclarationCacheGLES m_Cache;
    GLuint m_Program = 0;
};

TEST_F(MesaDraw, TriangleFromAPooledBufferThroughTheShadow)
{
    MakeProgram();
    ApplyStatesAndClear();
    Vertex triangle[3];
    FillTriangle(triangle, 255, 64);
    VertexBufferGLES vertices;
    vertices.Update(kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(triangle), triangle);
    Draw(vertices);
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);

    const std::vector<uint8_t> pixels = ReadPixels();
    const uint8_t* centre = Pixel(pixels, kSize / 2, kSize / 2);
    EXPECT_EQ(centre[0], 255);
    // Every corner has green 64, but a lowp varying may round it by one.
    EXPECT_NEAR(centre[1], 64, 1);
    EXPECT_EQ(centre[2], 0);
    const int corners[4][2] = { { 0, 0 }, { kSize - 1, 0 }, { 0, kSize - 1 }, { kSize - 1, kSize - 1 } };
    for (const int* corner : corners)
    {
        const uint8_t* p = Pixel(pixels, corner[0], corner[1]);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 255) << corner[0] << "," << corner[1];
    }

    // Culling the front faces through the shadow removes the triangle.
    ApplyStatesAndClear();
    gles::SetRasterState(*m_State, gles::AddForceCullMode(*m_State, nullptr, kCullFront));
    Draw(vertices);
    EXPECT_EQ(Pixel(ReadPixels(), kSize / 2, kSize / 2)[2], 255);
    m_Cache.Clear();
}

// Rewrites one vertex buffer in each of 100 frames and notes the frame in which each GL name was
// last drawn. A name drawn in frame 5 may come back from frame 7 on; if it came back in frame 6,
// the test would fail.
TEST_F(MesaDraw, ABufferRewrittenEveryFrameNeverTouchesOneTheGPUMayRead)
{
    MakeProgram();
    BufferManagerGLES& manager = *GetBufferManagerGLES();
    VertexBufferGLES vertices;
    std::map<GLuint, uint32_t> lastDrawn;
    std::set<GLuint> names;
    Vertex triangle[3];
    for (int frame = 0; frame < 100; ++frame)
    {
        ApplyStatesAndClear();
        // Red runs from 100 to 199 and tells the frames apart; past 156 frames the cast would
        // wrap.
        FillTriangle(triangle, (uint8_t)(100 + frame), 0);
        vertices.Update(kGfxBufferModeDynamic, kGfxBufferLabelDefault, sizeof(triangle), triangle);
        const GLuint name = vertices.GetDataBuffer()->GetBuffer();
        const uint32_t now = manager.GetFrameNumber();
        auto drawn = lastDrawn.find(name);
        if (drawn != lastDrawn.end())
        {
            EXPECT_GE(now - drawn->second, 2u) << "frame " << frame;
        }
        Draw(vertices);
        lastDrawn[name] = now;
        names.insert(name);
        manager.AdvanceFrame();
    }
    // Two names in turn would satisfy the gap; the limit of three leaves room for one more and
    // shows that the pool reuses buffers instead of adding one a frame.
    EXPECT_LE(names.size(), 3u);
    EXPECT_EQ(Pixel(ReadPixels(), kSize / 2, kSize / 2)[0], 199) << "the last write reached the draw";
    m_Cache.Clear();
}

TEST_F(MesaDraw, AWriteAtAnOffsetKeepsTheOtherBytes)
{
    for (bool mapped : { true, false })
    {
        // Takes both ways of writing in turn, mapped and staged, by setting the flag by hand.
        // TearDown restores it with the saved block.
        gGraphicsCaps.gles.hasMapBufferRange = mapped;
        // Each byte holds its own index, so a shifted or partial copy shows.
        uint8_t pattern[256];
        for (int i = 0; i < 256; ++i)
            pattern[i] = (uint8_t)i;
        VertexBufferGLES vertices;
        vertices.Update(kGfxBufferModeDynamic, kGfxBufferLabelDefault, sizeof(pattern), pattern);
        uint8_t* write = static_cast<uint8_t*>(vertices.BeginWrite(64, 64));
        ASSERT_NE(write, nullptr);
        std::memset(write, 0xAB, 64);
        vertices.EndWrite(64);

        // The name is asked for after the write, since an update can move the data to another
        // buffer. Bytes 64 to 127 should read 0xAB and the rest their index.
        const std::vector<uint8_t> bytes = ReadBuffer(vertices.GetDataBuffer()->GetBuffer(), 256);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(bytes[i], i >= 64 && i < 128 ? 0xAB : i) << (mapped ? "mapped" : "staged") << " byte " << i;
    }
    EXPECT_EQ(gl().glGetError(), (GLenum)GL_NO_ERROR);
}
}
