// A frame of shader passes over the real OpenGL ES device on Mesa's headless context, drawn directly, through a
// threaded client and through a non-threaded one: a GLSL pass with a texture and render states, an indexed quad
// from vertex and index buffers, a render texture and a fixed-function pass with one texture stage give the same
// pixels every way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ClientGLESSupport.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/opengles/FrameBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/GfxDisplayList.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
// Side of the render texture and the back buffer in pixels. The two halves meet at x = 16.
const int kSize = 32;

// A one-pass shader whose GLSL program draws the quad with the fragment colour given (ES 3 and ES 2 texts).
std::string GlslShader(const char* name, const char* properties, const char* state, const char* uniforms,
                       const char* colourES3, const char* colourES2)
{
    // Shared by both language versions. It leaves _glesVertex undeclared because ES 3 declares it
    // with "in" and ES 2 with "attribute", which each text below does first.
    const std::string vertex = std::string("uniform highp mat4 glstate_matrix_mvp;\n") +
                               "void main() { gl_Position = glstate_matrix_mvp * _glesVertex; }\n";
    // One text holds both stages, parted by the VERTEX and FRAGMENT defines. ES 3 has to declare
    // its own output, while ES 2 writes the built-in gl_FragColor.
    const std::string es3 = std::string("!!GLES3#ifdef VERTEX\n#version 300 es\nin highp vec4 _glesVertex;\n") +
                            vertex + "#endif\n#ifdef FRAGMENT\n#version 300 es\n" + uniforms +
                            "out highp vec4 fragColor;\nvoid main() { fragColor = " + colourES3 + "; }\n#endif\n";
    const std::string es2 = std::string("!!GLES#ifdef VERTEX\nattribute highp vec4 _glesVertex;\n") + vertex +
                            "#endif\n#ifdef FRAGMENT\n" + uniforms + "void main() { gl_FragColor = " + colourES2 +
                            "; }\n#endif\n";
    // Both texts sit in the single "vp" program, as each already contains its fragment stage. A
    // non-empty properties string brings its own line end; an empty one leaves the block out.
    return std::string("Shader \"") + name + "\" {\n" + properties + "SubShader { Pass {\n    " + state +
           "\n    Program \"vp\" {\n        SubProgram \"gles3 \" { \"" + es3 + "\" }\n        SubProgram \"gles \" { \"" +
           es2 + "\" }\n    }\n} }\n}\n";
}

std::string TexturedTintShader()
{
    // The texture is read at one fixed point because the quad carries positions only. With a
    // source alpha of 1 the blend gives the source colour unchanged, yet the blend state still
    // goes through the device.
    return GlslShader("Test/ThreadedTint",
                      "Properties { _Color (\"Color\", Color) = (1, 1, 1, 1) _MainTex (\"Tex\", 2D) = \"white\" {} }\n",
                      "Cull Off ZTest Always ZWrite Off Blend SrcAlpha OneMinusSrcAlpha",
                      "uniform highp vec4 _Color;\nuniform sampler2D _MainTex;\n",
                      "texture(_MainTex, vec2(0.5)) * _Color", "texture2D(_MainTex, vec2(0.5)) * _Color");
}

// Colour and a colour transform from global properties only: the material has neither.
std::string GlobalTintShader()
{
    // The uniform names must match the ones DrawRecordedFrames sets in the shared context. With no
    // blending, the output replaces the black clear.
    return GlslShader("Test/ThreadedGlobalTint", "", "Cull Off ZTest Always ZWrite Off",
                      "uniform highp vec4 _GlobalTint;\nuniform highp mat4 _GlobalTransform;\n",
                      "_GlobalTransform * _GlobalTint", "_GlobalTransform * _GlobalTint");
}

// Has no GLSL program, so the pass goes through the fixed-function path. The constant multiplies
// the texture: (255, 255, 51) times (0, 1, 0) gives (0, 255, 0).
const char kFixedFunctionShader[] =
    "Shader \"Test/ThreadedStage\" {\n"
    "Properties { _MainTex (\"Tex\", 2D) = \"white\" {} }\n"
    "SubShader { Pass {\n"
    "    Cull Off ZTest Always ZWrite Off\n"
    "    SetTexture [_MainTex] { constantColor (0, 1, 0, 1) combine texture * constant }\n"
    "} }\n"
    "}\n";

// Copied as raw bytes into the vertex buffer, so its 12 bytes must agree with the layout and
// stride given in DrawHalf.
struct Vertex
{
    float x, y, z;
};

// Owns the device, the two buffers and the objects made for a run. Destroy releases them all, so
// one test can run the same drawing on several devices in turn.
class GLESClientPasses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs for each test, ahead of the context and of any shader, material or texture the test
        // creates.
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        Vireshold::InitVireshold();
        InitializeSettingsTestClasses();
        ASSERT_TRUE(clientgles::PrepareContext(kSize, m_SavedCaps));
    }
    void TearDown() override
    {
        // If SetUp failed, no device was created; Destroy then returns after the object list.
        Destroy();
        clientgles::RestoreContext(m_SavedCaps);
    }

    void Create(uint32_t flags)
    {
        m_Device = clientgles::CreateDevice(flags);
        ASSERT_NE(m_Device, nullptr);
        // Set once per device and not again by the frames, so DrawHalf's positions are clip
        // coordinates in the render texture and the back buffer alike.
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
    }

    void Destroy()
    {
        // Objects go first, while their device still exists, in list order: materials ahead of the
        // shaders and textures they use.
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        m_Objects.clear();
        if (m_Device == nullptr)
            return;
        // The buffers are deleted through the device that made them, so this has to come before
        // DestroyDevice.
        if (m_Vertices != nullptr)
            m_Device->DeleteVertexBuffer(m_Vertices);
        if (m_Indices != nullptr)
            m_Device->DeleteIndexBuffer(m_Indices);
        // DrawHalf creates buffers only when these are null. A stale pointer would carry one
        // device's buffers into the next run.
        m_Vertices = nullptr;
        m_Indices = nullptr;
        clientgles::DestroyDevice(m_Device);
    }

    // Returns a material that the fixture owns; the caller must not destroy it. A script that
    // fails to load is reported with EXPECT, as ASSERT cannot be used in a function returning a
    // value.
    Korva::Material* MakeMaterial(const std::string& script)
    {
        Shader* shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        // Listed before the script is loaded, so the shader is released even when loading fails.
        m_Objects.push_back(shader);
        EXPECT_TRUE(shader->SetScript(KorvaStr(script.c_str())));
        Korva::Material* material = CreateObjectFromCode<Korva::Material>();
        // Put at the front so that Destroy reaches the material before its shader. After two calls
        // in DrawFrame the list reads stage, tint, texture, tint shader, stage shader.
        m_Objects.insert(m_Objects.begin(), material);
        material->SetShader(shader);
        return material;
    }

    // The left or right half of the target: two indexed triangles from one vertex buffer holding both halves.
    void DrawHalf(const ChannelAssigns& channels, bool left)
    {
        // Corners 0 to 3 span x from -1 to 0, corners 4 to 7 x from 0 to 1. The shared edge at x =
        // 0 is stored twice, so each half has its own four.
        const Vertex quad[8] = { { -1, -1, 0 }, { -1, 1, 0 }, { 0, 1, 0 }, { 0, -1, 0 },
                                 { 0, -1, 0 },  { 0, 1, 0 },  { 1, 1, 0 }, { 1, -1, 0 } };
        // Made on the first draw after Create and kept until Destroy; both halves and later frames
        // reuse them.
        if (m_Vertices == nullptr)
        {
            const uint16_t indices[12] = { 0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7 };
            m_Vertices = m_Device->CreateVertexBuffer();
            m_Device->UpdateVertexBuffer(m_Vertices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(quad),
                                         quad, 0);
            m_Indices = m_Device->CreateIndexBuffer();
            m_Device->UpdateIndexBuffer(m_Indices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(indices),
                                        indices, 0);
        }
        VertexChannelsInfo layout;
        // Stream 0, offset 0, three floats: the x, y and z of Vertex. It must change together with
        // that struct.
        layout[kShaderChannelVertex] = { 0, 0, kChannelFormatFloat, 3 };
        const VertexStreamSource stream = { m_Vertices, sizeof(Vertex) };
        DrawBuffersRange range;
        range.topology = kPrimitiveTriangles;
        range.indexCount = 6;
        // The offset is in bytes: six 16-bit indices take 12, so the right half starts at byte 12.
        range.firstIndexByte = left ? 0 : 12;
        // Covers the whole buffer for either half, because the right half's indices are absolute
        // and run from 4 to 7.
        range.vertexCount = 8;
        m_Device->DrawBuffers(m_Indices, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(layout), channels);
    }

    // A render texture cleared and half drawn with the GLSL pass, then the back buffer with the GLSL pass on the
    // left and the fixed-function stage on the right. Both read back.
    void DrawFrame(Image& target, Image& frame)
    {
        Texture2D* texture = CreateObjectFromCode<Texture2D>();
        m_Objects.push_back(texture);
        ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGBA32, 0, 1));
        uint8_t* pixels = texture->GetRawImageData();
        // All four texels are alike, so neither filtering nor the sample position can change the
        // result. Blue is 51 to tell it apart from red and green in the product.
        for (int i = 0; i < 4; ++i)
        {
            pixels[i * 4 + 0] = 255;
            pixels[i * 4 + 1] = 255;
            pixels[i * 4 + 2] = 51;
            pixels[i * 4 + 3] = 255;
        }
        // The loop wrote into the texture's own image data, so this update has to follow it for
        // the device to get those bytes.
        texture->UpdateImageData();
        Vireshold::FastPropertyName colorName;
        colorName.Init("_Color");
        Vireshold::FastPropertyName textureName;
        textureName.Init("_MainTex");
        Korva::Material* tint = MakeMaterial(TexturedTintShader());
        // Times the texel this gives 255 * 0.2 = 51, 255 * 0.6 = 153 and 51 * 1 = 51. Alpha is 1,
        // so the blend leaves it as it is.
        tint->SetColor(colorName, ColorRGBAf(0.2f, 0.6f, 1.0f, 1.0f));
        tint->SetTexture(textureName, texture);
        Korva::Material* stage = MakeMaterial(kFixedFunctionShader);
        stage->SetTexture(textureName, texture);

        m_Device->BeginFrame();
        const TextureID rtTexture = m_Device->CreateTextureID();
        RenderSurfaceHandle color =
            m_Device->CreateRenderColorSurface(rtTexture, kSize, kSize, 1, 0, kTexDim2D, kRTFormatARGB32, 0);
        RenderSurfaceHandle depth =
            m_Device->CreateRenderDepthSurface(0, kSize, kSize, 1, kTexDim2D, kDepthFormat24, 0);
        GfxRenderTargetSetup setup;
        // The setup takes the bare surface pointers; the handles are kept for DestroyRenderSurface
        // at the end.
        setup.color[0] = color.object;
        setup.depth = depth.object;
        setup.colorCount = 1;
        m_Device->SetRenderTargets(setup);
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        // The right half is never drawn in this target, so red there shows that the clear arrived
        // and the draw stayed in its half.
        const float red[4] = { 1.0f, 0.0f, 0.0f, 1.0f };
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, red, 1.0f, 0);
        // Sets the pass state on the device and yields the channels that DrawHalf needs, so it
        // comes before the draw. Without channels there is nothing to draw with, and the frame
        // stops here.
        const ChannelAssigns* channels = tint->SetPass(0, *Vireshold::g_SharedPassContext);
        ASSERT_NE(channels, nullptr);
        DrawHalf(*channels, true);
        target.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        // Read while the render texture is still the current target; after the switch below the
        // same call reads the back buffer.
        ASSERT_TRUE(m_Device->ReadbackImage(target, 0, 0, kSize, kSize, 0, 0));

        // The back buffer: the client's back-buffer surfaces stand for the real device's.
        GfxRenderTargetSetup back;
        back.color[0] = m_Device->GetBackBufferColorSurface();
        back.depth = m_Device->GetBackBufferDepthSurface();
        back.colorCount = 1;
        m_Device->SetRenderTargets(back);
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        const float black[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
        channels = tint->SetPass(0, *Vireshold::g_SharedPassContext);
        ASSERT_NE(channels, nullptr);
        // The client answers from its own flags: a one-text GLSL program serves the vertex and fragment stages.
        GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(m_Device);
        // Null in the direct run, where m_Device is not a client and these checks do not apply.
        if (client != nullptr)
        {
            EXPECT_TRUE(client->IsShaderActive(kShaderVertex));
            EXPECT_TRUE(client->IsShaderActive(kShaderFragment));
            EXPECT_FALSE(client->IsShaderActive(kShaderGeometry));
        }
        DrawHalf(*channels, true);
        channels = stage->SetPass(0, *Vireshold::g_SharedPassContext);
        ASSERT_NE(channels, nullptr);
        DrawHalf(*channels, false);
        m_Device->EndFrame();
        frame.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        ASSERT_TRUE(m_Device->ReadbackImage(frame, 0, 0, kSize, kSize, 0, 0));
        // The surfaces go only after the back buffer has replaced them as the target and both
        // images have been read.
        m_Device->DestroyRenderSurface(color);
        m_Device->DestroyRenderSurface(depth);
        m_Device->FinishRendering();
    }

    // Two frames of the global-tint pass, the globals changed between them. Through a client the pass is recorded
    // in the first frame and replayed in the second; directly it is set each time. The centre pixels.
    std::vector<std::vector<int>> DrawRecordedFrames(const std::string& pngBase)
    {
        Korva::Material* material = MakeMaterial(GlobalTintShader());
        Vireshold::FastPropertyName tint;
        tint.Init("_GlobalTint");
        Vireshold::FastPropertyName transform;
        transform.Init("_GlobalTransform");
        Vireshold::ShaderPassContext& context = *Vireshold::g_SharedPassContext;
        // Written to the shared context, which outlives the device: the previous run left its
        // second-frame values there, so each call starts by setting both again.
        context.m_Properties.SetVector(tint, Vector4f(0.2f, 0.6f, 1.0f, 1.0f));
        context.m_Properties.SetMatrix(transform, Matrix4x4f::identity);
        GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(m_Device);
        GfxDisplayList* list = nullptr;
        // Lives outside the loop because a client's second frame replays the list without calling
        // SetPass and draws with the channels from the first.
        const ChannelAssigns* channels = nullptr;
        std::vector<std::vector<int>> pixels;
        for (int frame = 0; frame < 2; ++frame)
        {
            if (frame == 1)
            {
                // Red and green swapped, blue halved.
                context.m_Properties.SetVector(tint, Vector4f(1.0f, 0.2f, 0.6f, 1.0f));
                // The matrix is symmetric, so the order of row and column in Get does not matter
                // here.
                Matrix4x4f swap = Matrix4x4f::identity;
                swap.Get(0, 0) = 0.0f;
                swap.Get(0, 1) = 1.0f;
                swap.Get(1, 1) = 0.0f;
                swap.Get(1, 0) = 1.0f;
                swap.Get(2, 2) = 0.5f;
                context.m_Properties.SetMatrix(transform, swap);
            }
            m_Device->BeginFrame();
            m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
            const float black[4] = { 0.0f, 0.0f, 0.0f, 1.0f };
            m_Device->Clear(kGfxClearColor | kGfxClearDepth, black, 1.0f, 0);
            if (client == nullptr)
                channels = material->SetPass(0, context);
            else if (frame == 0)
            {
                // Only the pass setup is recorded. The viewport, the clear and the draws stay
                // outside the list and are issued anew in each frame.
                client->BeginRecording();
                channels = material->SetPass(0, context);
                EXPECT_TRUE(client->EndRecording(&list, context));
            }
            else if (list != nullptr)
                list->Call(context);
            // Stays null if the pass could not be set. The draws are then skipped, but the loop
            // goes on, so the result still has two entries.
            EXPECT_NE(channels, nullptr);
            if (channels != nullptr)
            {
                DrawHalf(*channels, true);
                DrawHalf(*channels, false);
            }
            m_Device->EndFrame();
            Image image(kSize, kSize, kTexFormatRGBA32);
            EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
            EXPECT_TRUE(ConvertImageToPNGFile(image, (pngBase + "_" + std::to_string(frame) + ".png").c_str()));
            // Zeroed so that a failed capture gives a defined value, whose alpha of 0 cannot match
            // the expected 255.
            uint8_t pixel[4] = {};
            // Pixel (16, 16) is in the first column of the right half.
            EXPECT_TRUE(m_Device->CaptureScreenshot(kSize / 2, kSize / 2, 1, 1, pixel));
            pixels.push_back({ pixel[0], pixel[1], pixel[2], pixel[3] });
        }
        // Stays null in the direct run, which records nothing. The caller destroys the device
        // after this returns, so the list is released ahead of it.
        if (list != nullptr)
            list->Release(kMemGfxThread);
        m_Device->FinishRendering();
        return pixels;
    }

    // Returns ints so that a failed comparison prints numbers and not characters.
    static std::vector<int> At(const Image& image, int x, int y)
    {
        const uint8_t* p = image.GetImageData() + y * image.GetRowBytes() + x * 4;
        return { p[0], p[1], p[2], p[3] };
    }

    GraphicsCaps m_SavedCaps;
    GfxDevice* m_Device = nullptr;
    // Both buffers are null until the first DrawHalf on the current device.
    VertexBuffer* m_Vertices = nullptr;
    IndexBuffer* m_Indices = nullptr;
    // The order is the order of destruction: users in front, the things they use behind.
    std::vector<Object*> m_Objects;
};

TEST_F(GLESClientPasses, PassesDrawTheSamePixelsDirectAndThroughTheClient)
{
    const char* const api = glestest::ProcessAPI() == 3 ? "es3" : "es2";
    mkdir("output", 0755);
    const struct
    {
        const char* name;
        uint32_t flags;
    } runs[] = { { "direct", kClientDeviceCreateReal }, { "threaded", kClientDeviceThreaded }, { "nonthreaded", 0 } };
    // Indexed like runs; entry 0, the direct run, is the reference.
    std::vector<Image> targets(3);
    std::vector<Image> frames(3);
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(runs[i].name);
        Create(runs[i].flags);
        DrawFrame(targets[i], frames[i]);
        Destroy();
        const std::string base = std::string("output/threaded_device_passes_") + runs[i].name + "_" + api;
        EXPECT_TRUE(ConvertImageToPNGFile(targets[i], (base + "_target.png").c_str()));
        EXPECT_TRUE(ConvertImageToPNGFile(frames[i], (base + "_frame.png").c_str()));
    }
    // The texture (255, 255, 51) times the colour (0.2, 0.6, 1) on the left, times the stage's green on the right;
    // the render texture keeps its red clear on the right.
    const auto near = [](const std::vector<int>& got, const std::vector<int>& want) {
        // Two steps per channel leave room for rounding in the shader arithmetic. The comparison
        // between runs further down allows none.
        for (size_t c = 0; c < 4; ++c)
            if (std::abs(got[c] - want[c]) > 2)
                return false;
        return true;
    };
    // x = 8 is the middle of the left half and x = 24 that of the right; y = 16 is inside both.
    EXPECT_TRUE(near(At(frames[0], kSize / 4, kSize / 2), { 51, 153, 51, 255 }));
    EXPECT_TRUE(near(At(frames[0], 3 * kSize / 4, kSize / 2), { 0, 255, 0, 255 }));
    EXPECT_TRUE(near(At(targets[0], kSize / 4, kSize / 2), { 51, 153, 51, 255 }));
    EXPECT_TRUE(near(At(targets[0], 3 * kSize / 4, kSize / 2), { 255, 0, 0, 255 }));
    for (int i = 1; i < 3; ++i)
    {
        // 32 * 32 * 4 = 4096 bytes, compared exactly: the client must produce the very same
        // pixels, not just similar ones.
        EXPECT_EQ(std::memcmp(frames[i].GetImageData(), frames[0].GetImageData(), kSize * kSize * 4), 0)
            << runs[i].name;
        EXPECT_EQ(std::memcmp(targets[i].GetImageData(), targets[0].GetImageData(), kSize * kSize * 4), 0)
            << runs[i].name;
    }
}

TEST_F(GLESClientPasses, RecordedPassReplaysTheChangedGlobals)
{
    const struct
    {
        const char* name;
        uint32_t flags;
    } runs[] = { { "direct", kClientDeviceCreateReal }, { "threaded", kClientDeviceThreaded }, { "nonthreaded", 0 } };
    // Indexed by run, then frame, then channel.
    std::vector<std::vector<std::vector<int>>> results;
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.name);
        Create(run.flags);
        mkdir("output", 0755);
        results.push_back(DrawRecordedFrames(std::string("output/threaded_device_replay_") + run.name + "_" +
                                             (glestest::ProcessAPI() == 3 ? "es3" : "es2")));
        // Each run ends with its own device gone, so the next Create starts without buffers or
        // objects from this one.
        Destroy();
    }
    // The first frame is the tint itself through the identity. In the second, (1, 0.2, 0.6)
    // becomes (0.2, 1, 0.3), and 0.3 * 255 = 76.5 rounds to 77. A replay holding on to the
    // recorded values would give the first row twice.
    const std::vector<std::vector<int>> expected = { { 51, 153, 255, 255 }, { 51, 255, 77, 255 } };
    for (size_t frame = 0; frame < 2; ++frame)
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(results[0][frame][c], expected[frame][c], 2) << frame;
    // Only the direct run is held to the expected colours, with a tolerance; the clients must
    // equal it exactly in both frames.
    EXPECT_EQ(results[1], results[0]) << "threaded";
    EXPECT_EQ(results[2], results[0]) << "non-threaded";
}
}
