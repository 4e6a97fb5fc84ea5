// A material drawn on the OpenGL ES device made through InitializeGfxDevice, on Mesa's real context: the pass the
// material sets draws a quad in the material's colour, and a property block applied after the pass overrides it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
// Edge of the square frame buffer and viewport in pixels; DrawFrame reads the pixel at (16, 16).
const int kSize = 32;

// Builds the shader text with the same pass in two sub-programs, GLSL ES 3.00 and 1.00, so one
// script serves a process on either version. The fragment stage writes _Color unchanged, which
// lets the test compare a pixel with the material's value directly.
std::string TintShader()
{
    const char* es3 = "!!GLES3#ifdef VERTEX\n"
                      "#version 300 es\n"
                      "uniform highp mat4 glstate_matrix_mvp;\n"
                      "in highp vec4 _glesVertex;\n"
                      "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                      "#endif\n"
                      "#ifdef FRAGMENT\n"
                      "#version 300 es\n"
                      "uniform highp vec4 _Color;\n"
                      "out highp vec4 fragColor;\n"
                      "void main() { fragColor = _Color; }\n"
                      "#endif\n";
    const char* es2 = "!!GLES#ifdef VERTEX\n"
                      "uniform highp mat4 glstate_matrix_mvp;\n"
                      "attribute highp vec4 _glesVertex;\n"
                      "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                      "#endif\n"
                      "#ifdef FRAGMENT\n"
                      "uniform highp vec4 _Color;\n"
                      "void main() { gl_FragColor = _Color; }\n"
                      "#endif\n";
    return std::string("Shader \"Test/MaterialTint\" {\n"
                       "Properties { _Color (\"Color\", Color) = (1, 1, 1, 1) }\n"
                       "SubShader { Pass {\n"
                       "    Cull Off ZTest Always ZWrite Off\n"
                       "    Program \"vp\" {\n"
                       "        SubProgram \"gles3 \" { \"") +
           es3 + "\" }\n        SubProgram \"gles \" { \"" + es2 +
           "\" }\n"
           "    }\n"
           "} }\n"
           "}\n";
}

// Twelve bytes with no padding: sizeof(Vertex) is the stream stride in DrawQuad, and its layout
// expects the position at offset 0.
struct Vertex
{
    float x, y, z;
};

// SetUp builds the device on the process's context, DrawFrame renders and reads back one pixel,
// and TearDown undoes both. The buffers, shader and material start null and are made during the
// test, so TearDown checks each before it releases it.
class MaterialDrawGLES : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        Vireshold::InitVireshold();
        InitializeSettingsTestClasses();
        ASSERT_TRUE(glestest::MakeContext(kSize, kSize));
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps = GraphicsCaps();
        // Has to agree with the version of the context MakeContext made current, 2 or 3.
        shellgfx::State().selectedAPI = glestest::ProcessAPI();
        {
            glestest::ConsoleCapture console;
            ASSERT_TRUE(InitializeGfxDevice());
        }
        // MakeContext registered these buffers before the device existed; this does it again with
        // the device in place.
        KorvaSetAsDefaultFBO(glestest::System().color, glestest::System().depth);
        // An unchecked cast, which holds as long as InitializeGfxDevice makes a GfxDeviceGLES.
        m_Device = static_cast<GfxDeviceGLES*>(&GetGfxDevice());
        // Identity for all three matrices leaves the quad's corners at -1 and 1, the edges of clip
        // space.
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
    }
    void TearDown() override
    {
        // The material refers to the shader, so it goes first, and both go while the device still
        // exists.
        if (m_Material != nullptr)
            DestroySingleObject(m_Material);
        if (m_Shader != nullptr)
            DestroySingleObject(m_Shader);
        // Null when an assertion in SetUp stopped it early; then there is no device or buffer to
        // release.
        if (m_Device == nullptr)
        {
            gGraphicsCaps = m_SavedCaps;
            return;
        }
        if (m_Vertices != nullptr)
            m_Device->DeleteVertexBuffer(m_Vertices);
        if (m_Indices != nullptr)
            m_Device->DeleteIndexBuffer(m_Indices);
        GfxDevice* device = m_Device;
        SetGfxDevice(nullptr);
        KORVA_DELETE(device, kMemGfxDevice);
        gGraphicsCaps = m_SavedCaps;
        glestest::BindSystemFramebuffer();
    }

    // A full-screen quad through the channels the pass asks for.
    void DrawQuad(const ChannelAssigns& channels)
    {
        if (m_Vertices == nullptr)
        {
            // Corners run clockwise from the bottom left; the two triangles share the diagonal
            // from 0 to 2. The pass has Cull Off, so the winding doesn't matter.
            const Vertex quad[4] = { { -1, -1, 0 }, { -1, 1, 0 }, { 1, 1, 0 }, { 1, -1, 0 } };
            const uint16_t indices[6] = { 0, 1, 2, 0, 2, 3 };
            m_Vertices = m_Device->CreateVertexBuffer();
            m_Device->UpdateVertexBuffer(m_Vertices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(quad),
                                         quad, 0);
            m_Indices = m_Device->CreateIndexBuffer();
            m_Device->UpdateIndexBuffer(m_Indices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(indices),
                                        indices, 0);
        }
        VertexChannelsInfo layout;
        // Three floats at offset 0 of stream 0; GL supplies w = 1 for the shader's vec4.
        layout[kShaderChannelVertex] = { 0, 0, kChannelFormatFloat, 3 };
        const VertexStreamSource stream = { m_Vertices, sizeof(Vertex) };
        DrawBuffersRange range;
        range.topology = kPrimitiveTriangles;
        range.indexCount = 6;
        range.vertexCount = 4;
        m_Device->DrawBuffers(m_Indices, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(layout), channels);
    }

    // One frame: a black clear, the material's pass (then the block, when given) and the quad; the centre pixel.
    std::vector<int> DrawFrame(const MaterialPropertyBlock* block)
    {
        m_Device->BeginFrame();
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        // A quad that isn't drawn leaves 0, 0, 0, 255, which matches none of the expected colours.
        const float black[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
        glestest::ConsoleCapture console;
        const ChannelAssigns* channels = m_Material->SetPass(0, *Vireshold::g_SharedPassContext);
        EXPECT_NE(channels, nullptr);
        // Belongs between SetPass and the draw: it replaces a value the pass has just set and must
        // be in place when the quad is drawn.
        if (block != nullptr)
            m_Device->SetMaterialProperties(*block);
        // Skipping the draw rather than returning keeps EndFrame paired with BeginFrame.
        if (channels != nullptr)
            DrawQuad(*channels);
        m_Device->EndFrame();
        // Each line printed between SetPass and EndFrame fails the test, with the line as its
        // message.
        for (const std::string& line : console.Lines())
            ADD_FAILURE() << line;
        uint8_t pixel[4] = {};
        EXPECT_TRUE(m_Device->CaptureScreenshot(kSize / 2, kSize / 2, 1, 1, pixel));
        return { pixel[0], pixel[1], pixel[2], pixel[3] };
    }

    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
    VertexBuffer* m_Vertices = nullptr;
    IndexBuffer* m_Indices = nullptr;
    Shader* m_Shader = nullptr;
    Korva::Material* m_Material = nullptr;
};

TEST_F(MaterialDrawGLES, PassDrawsTheMaterialColourAndABlockOverridesIt)
{
    m_Shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(m_Shader, nullptr);
    ASSERT_NE(Vireshold::g_SharedPassContext, nullptr);
    ASSERT_TRUE(m_Shader->SetScript(KorvaStr(TintShader().c_str())));
    m_Material = CreateObjectFromCode<Korva::Material>();
    m_Material->SetShader(m_Shader);
    Vireshold::FastPropertyName color;
    color.Init("_Color");
    // Components whose bytes are exact: multiples of 0.2 of 255.
    m_Material->SetColor(color, ColorRGBAf(0.2f, 0.6f, 1.0f, 1.0f));

    // 0.2 * 255 = 51 and 0.6 * 255 = 153; blue and alpha at 1 give 255.
    EXPECT_EQ(DrawFrame(nullptr), (std::vector<int>{ 51, 153, 255, 255 }));

    MaterialPropertyBlock block;
    block.AddPropertyColor(color, ColorRGBAf(1.0f, 0.2f, 0.0f, 1.0f));
    // Red, green and blue each differ from the material's (51 to 255, 153 to 51, 255 to 0), so a
    // block that is applied in part fails.
    EXPECT_EQ(DrawFrame(&block), (std::vector<int>{ 255, 51, 0, 255 }));
    EXPECT_EQ(DrawFrame(nullptr), (std::vector<int>{ 51, 153, 255, 255 })) << "the block lasts one pass";
}
}
