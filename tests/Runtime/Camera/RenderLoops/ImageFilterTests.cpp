// Image-filter chains and blits, command-buffer streams, replacement and depth passes and one-frame renderers on
// the recording device, with cameras, shaders and materials built in code.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "../../Graphics/CommandBuffer/CommandStreamWriter.h"
#include "../CameraTestSupport.h"
#include "LogCapture.h"
#include "RenderLoopTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Camera/RenderLoops/ReplacementRenderLoop.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Camera/ShadowCulling.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/RenderSurface.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/RenderBufferManager.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "fakes/RecordingGfxDevice.h"

using rendertest::FakeRenderer;
using rendertest::SubShaderDesc;

namespace
{
// Both callbacks write here because a filter is registered as a plain function pointer, which
// carries no state of its own. SetUp empties it, so a test sees only its own calls.
std::vector<std::string> g_FilterCalls;

// Logs a letter for the callback and the component's instance ID, so one entry shows which
// function ran and for whom. Nothing is drawn from source to destination, so tests using it can
// check order and targets but not image content.
void FilterCallbackA(Object* component, Object* source, Object* destination)
{
    g_FilterCalls.push_back("A " + std::to_string(component->GetInstanceID()));
}
void FilterCallbackB(Object* component, Object* source, Object* destination)
{
    g_FilterCalls.push_back("B " + std::to_string(component->GetInstanceID()));
}

// Gives each test a known back buffer, render buffer pool, current camera and set of caps on the
// recording device, and takes them down in TearDown. Tests may change the global caps or the
// current camera, but whatever they create themselves has to go into m_Made.
class ImageFilterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The caps are a process-wide global. The whole struct is saved, so a test may overwrite
        // any field, such as npotRenderTextures or a format entry, and TearDown puts everything
        // back at once.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.hasRenderToTexture = true;
        gGraphicsCaps.npotRenderTextures = 2;
        m_Device = &recordinggfx::Current();
        BindBackBuffer(*m_Device, m_BackColor, m_BackDepth, 320, 240);
        RenderBufferManager::InitRenderBufferManager();
        m_Camera = &NewCamera("Main");
        // The window has the size of the bound back buffer, so a normalized camera rectangle maps
        // to whole pixels: an x of 0.5 becomes 160 and a height of 0.5 becomes 120.
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 320.0f, 240.0f));
        GetRenderManager().SetCurrentCamera(m_Camera);
        g_FilterCalls.clear();
    }

    void TearDown() override
    {
        ImageFilters::CleanupBlitCopyMaterial();
        // The render manager must let go of the camera before it is destroyed on the next line, or
        // it would keep a pointer to a dead object.
        GetRenderManager().SetCurrentCamera(nullptr);
        DestroyCamera(*m_Camera);
        // InstallBlitCopy puts its mapper both in the manager context and in m_Made. The context
        // entry is cleared first because the loop below destroys the mapper.
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        for (Object* object : m_Made)
            DestroySingleObject(object);
        if (RenderBufferManager* pool = GetRenderBufferManagerPtr())
            pool->Cleanup();
        RenderBufferManager::CleanupRenderBufferManager();
        m_Device->SetActiveRenderTexture(nullptr);
        // The two surfaces are members of this fixture and die with it, while the device lives on
        // for later tests, so its pointers to them have to be dropped here.
        m_Device->SetBackBufferColorSurface(nullptr);
        m_Device->SetBackBufferDepthSurface(nullptr);
        gGraphicsCaps = m_SavedCaps;
    }

    // "Hidden/BlitCopy" (two passes) known to the script mapper.
    Korva::Material* InstallBlitCopy(int passes = 1)
    {
        // Publishes a mapper that holds the copy shader and only then asks ImageFilters for the
        // material. The order matters: with no such shader to be found, GetBlitCopyMaterial logs
        // an error and returns null, as BlitPassesAndTheMissingCopyShader shows.
        ScriptMapper* mapper =
            static_cast<ScriptMapper*>(Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
        mapper->Reset();
        SetManagerPtrInContext(ManagerContext::kScriptMapper, mapper);
        m_Made.push_back(mapper);
        mapper->AddShader(m_Assets.MakeShader({ SubShaderDesc{ {}, passes } }, "Hidden/BlitCopy"));
        // The search below keeps a second call within one test from listing the same material
        // twice, which would make TearDown destroy it twice.
        Korva::Material* material = ImageFilters::GetBlitCopyMaterial();
        // The filters keep the material for the process; the test destroys it with its other objects.
        if (material != nullptr && std::find(m_Made.begin(), m_Made.end(), material) == m_Made.end())
            m_Made.push_back(material);
        return material;
    }

    CameraFixture m_Fixture;
    RecordingGfxDevice* m_Device = nullptr;
    RenderSurfaceBase m_BackColor;
    RenderSurfaceBase m_BackDepth;
    GraphicsCaps m_SavedCaps;
    rendertest::TestAssets m_Assets;
    Camera* m_Camera = nullptr;
    // Objects TearDown destroys, in the order they were added. Anything made with Object::Produce
    // or NewRenderTexture is listed here by the test that made it; shaders and materials from
    // m_Assets are not added by the tests.
    std::vector<Object*> m_Made;
};
}

// ----- filter chains ----------------------------------------------------------------------------------------------

TEST_F(ImageFilterTest, FiltersRunInComponentOrderAndAreRemovedFromBothLists)
{
    Korva::GameObject& gameObject = m_Camera->GetGameObject();
    Object* first = gameObject.GetComponentPtrAtIndex(0);
    Object* second = m_Camera;
    // The two components must be distinct and in this order, or the sorting checks below would
    // prove nothing, so the test stops here if they are not.
    ASSERT_LT(gameObject.GetComponentIndex(static_cast<Korva::Component*>(first)),
              gameObject.GetComponentIndex(m_Camera));
    ImageFilters filters;
    // Added in the reverse order of the components.
    filters.AddImageFilter(ImageFilter(second, &FilterCallbackB, false, false));
    filters.AddImageFilter(ImageFilter(first, &FilterCallbackA, false, false));
    // Same component and callback as the line before, but the last flag is true, which files it
    // under the after-opaque filters. That is why the final list holds two entries after three
    // calls.
    filters.AddImageFilter(ImageFilter(first, &FilterCallbackA, false, true));
    ASSERT_EQ(filters.GetFinalFilters().size(), 2u);
    EXPECT_EQ(filters.GetFinalFilters()[0].component, first);
    EXPECT_EQ(filters.GetFinalFilters()[1].component, second);

    filters.Prepare(false, false, 1);
    filters.DoRender(nullptr, false, false, true, false);
    EXPECT_EQ(g_FilterCalls, (std::vector<std::string>{ "A " + std::to_string(first->GetInstanceID()),
                                                        "B " + std::to_string(second->GetInstanceID()) }));

    // Same component, other callback: kept; same component and callback: gone from both lists.
    filters.RemoveImageFilter(ImageFilter(first, &FilterCallbackB, false, false));
    EXPECT_EQ(filters.GetFinalFilters().size(), 2u);
    filters.RemoveImageFilter(ImageFilter(first, &FilterCallbackA, false, false));
    EXPECT_EQ(filters.GetFinalFilters().size(), 1u);
    // The filter passed for removal had its after-opaque flag set to false, yet the after-opaque
    // entry is gone too. Removal therefore matches on component and callback and ignores that
    // flag.
    EXPECT_FALSE(filters.HasAfterOpaqueFilters());
}

TEST_F(ImageFilterTest, AnLDRAfterOpaqueFilterMakesTheAfterOpaqueTargetLDR)
{
    // The target before the opaque stage has the default HDR format in both rounds. Only the
    // target after it follows the filter: toLDR false keeps the HDR format, toLDR true switches to
    // the default LDR one.
    for (bool toLDR : { false, true })
    {
        SCOPED_TRACE(toLDR);
        ImageFilters filters;
        filters.AddImageFilter(ImageFilter(m_Camera, &FilterCallbackA, toLDR, true));
        filters.AddImageFilter(ImageFilter(m_Camera, &FilterCallbackB, false, false));
        filters.Prepare(false, true, 1);
        RenderTexture* before = filters.GetTargetBeforeOpaque();
        RenderTexture* after = filters.GetTargetAfterOpaque(false, false);
        ASSERT_NE(before, nullptr);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(before->GetColorFormat(), GetGfxDevice().GetDefaultHDRRTFormat());
        EXPECT_EQ(after->GetColorFormat(),
                  toLDR ? GetGfxDevice().GetDefaultRTFormat() : GetGfxDevice().GetDefaultHDRRTFormat());
        EXPECT_EQ(std::string(before->GetName()), "ImageEffects Temp");
        // The final stage gives both stage targets back.
        filters.DoRender(nullptr, false, false, false, true);
        EXPECT_EQ(filters.GetTargetBeforeOpaque(), nullptr);
    }
}

TEST_F(ImageFilterTest, TheFinalStageWithoutFiltersCopiesWhenItNeedsARenderTexture)
{
    // With no filter to write the destination, the final stage has to do the copy itself, and for
    // that it needs the copy material to exist.
    ASSERT_NE(InstallBlitCopy(), nullptr);
    RenderTexture& target = NewRenderTexture(64, 64);
    m_Made.push_back(&target);
    ImageFilters filters;
    filters.Prepare(true, false, 1);
    // No filter was added, so this target exists only because Prepare was told, by its first
    // argument, that a render texture is needed.
    ASSERT_NE(filters.GetTargetBeforeOpaque(), nullptr);
    m_Device->ClearCalls();
    filters.DoRender(&target, true, false, false, false);
    // After the final stage the chain reports the destination as its last target, the device is
    // left with that texture active, and the intermediate target has been given back.
    EXPECT_EQ(filters.GetTargetFinal(), &target);
    EXPECT_EQ(m_Device->GetActiveRenderTexture(), &target);
    EXPECT_EQ(filters.GetTargetBeforeOpaque(), nullptr);
}

TEST_F(ImageFilterTest, WithoutRenderTexturesOneMessagePerChainAndNothingRuns)
{
    // Set after SetUp turned support on. hasRenderToTexture stays true, so this field alone is
    // enough to disable the chains.
    gGraphicsCaps.npotRenderTextures = 0;
    LogCapture log;
    ImageFilters filters, other;
    filters.AddImageFilter(ImageFilter(m_Camera, &FilterCallbackA, false, false));
    other.AddImageFilter(ImageFilter(m_Camera, &FilterCallbackA, false, false));
    // Three frames on the same chain must log once, not three times. The second chain logs its own
    // message, which gives 1 + 1 = 2 and shows that the "already told" state belongs to each
    // ImageFilters object rather than to the process.
    for (int i = 0; i < 3; ++i)
    {
        filters.Prepare(false, false, 1);
        filters.DoRender(nullptr, true, false, false, false);
    }
    other.Prepare(false, false, 1);
    int messages = 0;
    for (const LogCapture::Line& line : log.Lines())
        if (line.text.find("can't use image filters (npot-RT are not supported or RT are disabled completely)") !=
            std::string::npos)
            ++messages;
    EXPECT_EQ(messages, 2);
    EXPECT_TRUE(g_FilterCalls.empty());
    EXPECT_EQ(filters.GetTargetBeforeOpaque(), nullptr);
}

TEST_F(ImageFilterTest, BlitPassesAndTheMissingCopyShader)
{
    {
        // This block runs without InstallBlitCopy, so no mapper with the copy shader is in place.
        // A Blit without a material then gives up before touching the render targets, hence the
        // count of zero.
        LogCapture log;
        EXPECT_EQ(ImageFilters::GetBlitCopyMaterial(), nullptr);
        EXPECT_TRUE(log.HasError("Unable to use Blit. Shader is not yet initialized!"));
        RenderTexture& destination = NewRenderTexture(32, 32);
        m_Made.push_back(&destination);
        m_Device->ClearCalls();
        ImageFilters::Blit(&destination, &destination);
        EXPECT_EQ(m_Device->CountOf("SetRenderTargets"), 0u);
    }
    Korva::Material* material = m_Assets.MakeMaterial(m_Assets.MakeShader({ SubShaderDesc{ {}, 2 } }, "Test/Two"));
    // The name is set because the error text quotes it along with the pass number and the pass
    // count.
    material->SetName("Two Passes");
    RenderTexture& source = NewRenderTexture(32, 32);
    RenderTexture& destination = NewRenderTexture(32, 32);
    m_Made.push_back(&source);
    m_Made.push_back(&destination);
    struct Case
    {
        int pass;
        bool error;
    };
    // The material has two passes, so 0 and 1 are real indices and -1 is accepted as well. 5 lies
    // past the end and -2 lies below -1, and both must be reported.
    for (const Case& c : { Case{ 5, true }, Case{ -1, false }, Case{ 1, false }, Case{ -2, true } })
    {
        SCOPED_TRACE(c.pass);
        LogCapture log;
        // Reset in every round so that the check at the end of the loop sees the effect of this
        // Blit alone.
        m_Device->SetActiveRenderTexture(nullptr);
        ImageFilters::Blit(&source, &destination, material, c.pass, false);
        EXPECT_EQ(log.HasError("Invalid pass number (" + std::to_string(c.pass) +
                               ") for Graphics.Blit. Material=Two Passes, npasses=2"),
                  c.error);
        // Without setRT the destination is left as it was.
        EXPECT_EQ(m_Device->GetActiveRenderTexture(), nullptr);
    }
}

TEST_F(ImageFilterTest, BlitWithoutASourceGrabsTheCameraRectangle)
{
    RenderTexture& destination = NewRenderTexture(128, 128);
    m_Made.push_back(&destination);
    gGraphicsCaps.supportsRenderTextureFormat[destination.GetColorFormat()] = true;
    // On the 320 by 240 window this gives x = 0.5 * 320 = 160, y = 0, width = 0.25 * 320 = 80 and
    // height = 0.5 * 240 = 120, the first expected rectangle. Without a current camera the grab
    // takes the size of the destination instead, 128 by 128 from the origin.
    m_Camera->SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.25f, 0.5f));
    struct Case
    {
        Camera* current;
        std::vector<int> rectangle; // x, y, width, height
    };
    for (const Case& c : { Case{ m_Camera, { 160, 0, 80, 120 } }, Case{ nullptr, { 0, 0, 128, 128 } } })
    {
        SCOPED_TRACE(c.current != nullptr);
        GetRenderManager().SetCurrentCamera(c.current);
        m_Device->ClearCalls();
        LogCapture log;
        ImageFilters::Blit(nullptr, &destination);
        ASSERT_FALSE(m_Device->Grabs().empty());
        const std::vector<int>& grab = m_Device->Grabs().back();
        // A recorded grab ends with x, y, width and height, so only its last four numbers are
        // compared.
        EXPECT_EQ(std::vector<int>(grab.end() - 4, grab.end()), c.rectangle);
        // No copy material is needed for a grab.
        EXPECT_FALSE(log.HasError("Unable to use Blit"));
    }
    GetRenderManager().SetCurrentCamera(m_Camera);
}

// ----- command buffers --------------------------------------------------------------------------------------------

namespace
{
// Adds helpers for building and running command streams to the camera and device set up by the
// base fixture.
class CommandBufferTest : public ImageFilterTest
{
protected:
    // Counts matching lines instead of answering yes or no like HasError, so a test can demand
    // that an error is logged exactly once.
    int Errors(const LogCapture& log, const std::string& text)
    {
        int count = 0;
        for (const LogCapture::Line& line : log.Lines())
            if (line.text.find(text) != std::string::npos)
                ++count;
        return count;
    }
    // Streams refer to shader properties and temporary textures by this integer index, not by
    // text.
    static int32_t NameID(const char* name)
    {
        Vireshold::FastPropertyName property;
        property.Init(name);
        return property.index;
    }
    // Reads from the shared pass context, where SetGlobalFloat leaves its value. A name that was
    // never set gives -1, so a test must not use -1 as a real value.
    float GlobalFloat(const char* name)
    {
        Vireshold::FastPropertyName property;
        property.Init(name);
        const auto& floats = Vireshold::g_SharedPassContext->m_Properties.GetFloatsMap();
        auto found = floats.find(property);
        return found != floats.end() ? found->second : -1.0f;
    }
    // Make hands back a buffer holding one reference, which is released here after a single run.
    // Tests that need the buffer afterwards, or want to run it twice, call Make themselves.
    void Run(const cmdstream::Writer& writer, const char* name = "test buffer")
    {
        RenderingCommandBuffer* buffer = writer.Make(name);
        buffer->ExecuteCommandBuffer(*Vireshold::g_SharedPassContext);
        buffer->Release();
    }
};
}

TEST_F(CommandBufferTest, StreamEdgeCases)
{
    const float black[4] = { 0, 0, 0, 0 };
    const float matrix[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    Korva::Material* material = m_Assets.MakeMaterial(m_Assets.MakeShader({ SubShaderDesc{ {}, 2 } }, "Test/Two"));
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    m_Made.push_back(mesh);
    const int32_t temp = NameID("_CommandTemp");

    // One stream and what it must leave behind. The marker is a global float that a stream sets
    // ahead of its bad command, so it shows that the commands before the failure still took
    // effect.
    struct Case
    {
        const char* what;
        cmdstream::Writer stream;
        std::vector<std::string> errors; // texts logged
        float marker;                     // the global "_Marker" after the run (-1: never set)
        bool targetsRestored;
    };
    std::vector<Case> cases;
    cases.push_back({ "empty stream", cmdstream::Writer(), {}, -1.0f, false });
    cases.push_back({ "blit into a missing temporary",
                      cmdstream::Writer().Blit(0, 0, -1, 0, 0, temp, 0, -1),
                      { "CommandBuffer: temporary render texture _CommandTemp not found while executing test buffer "
                        "(Blit destination)" },
                      -1.0f, false });
    cases.push_back({ "release of a name never obtained", cmdstream::Writer().ReleaseTemporaryRT(temp), {}, -1.0f,
                      false });
    // 42 is not a known command. The message also names the command before it, 8, which here is
    // SetGlobalFloat. Execution stops there, yet the render targets changed earlier in the stream
    // must still be put back.
    cases.push_back({ "unknown code after a target change",
                      cmdstream::Writer().SetRenderTarget(0, 0, -1).SetGlobalFloat(NameID("_Marker"), 3.0f).Int(42),
                      { "Unknown RenderingCommandBuffer command: 42 (previous command: 8) in test buffer" }, 3.0f,
                      true });
    // Pass 7 does not exist on this two-pass material. With renderer ID 0 the draw is passed over
    // without a message, whereas DrawMesh below reports the bad index.
    cases.push_back({ "draw renderer pass 7", cmdstream::Writer().DrawRenderer(0, material->GetInstanceID(), 0, 7),
                      {}, -1.0f, false });
    cases.push_back({ "draw mesh pass 7",
                      cmdstream::Writer().DrawMesh(matrix, mesh->GetInstanceID(), material->GetInstanceID(), 0, 7),
                      { "RenderingCommandBuffer: invalid pass index 7 in DrawMesh" }, -1.0f, false });
    // Nine colour targets would index past the eight the command holds.
    cmdstream::Writer nine;
    nine.SetGlobalFloat(NameID("_Marker"), 5.0f).Int(kRenderCommandSetMultipleRenderTargets).Int(9);
    // Three ints for each of the nine targets and three more after them. The payload is complete,
    // so it is the count that gets refused and not a stream that is too short.
    for (int i = 0; i < 27 + 3; ++i)
        nine.Int(0);
    cases.push_back({ "nine colour targets", nine, { "invalid render target count 9" }, 5.0f, false });
    // A draw-mesh block that runs past the end of the stream.
    cmdstream::Writer cut;
    // The ints after the two shorts open the property block, and then the stream ends. The reader
    // has to compare the announced data with what is left before reading it. The marker of 6 shows
    // that the earlier command ran.
    cut.SetGlobalFloat(NameID("_Marker"), 6.0f).Int(kRenderCommandDrawMesh).Floats(matrix, 16).Int(0).Int(0).Short(0)
        .Short(-1).Int(1).Int(4).Int(0);
    cases.push_back({ "property block cut short", cut, { "runs past the end of the stream" }, 6.0f, false });

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The shared pass context outlives each case. Without this reset, the 3 set by one stream
        // would still be found after the next stream, which sets nothing.
        Vireshold::g_SharedPassContext->m_Properties.SetFloat(
            [] { Vireshold::FastPropertyName p; p.Init("_Marker"); return p; }(), -1.0f);
        m_Device->SetActiveRenderTexture(nullptr);
        LogCapture log;
        // Cleared after the active texture is reset, so that a target change caused by the reset
        // is not counted with those of the stream.
        m_Device->ClearCalls();
        Run(c.stream);
        for (const std::string& error : c.errors)
            EXPECT_EQ(Errors(log, error), 1) << error;
        if (c.errors.empty())
        {
            // The text after the macro is evaluated only when the check fails, that is, when there
            // is at least one line, so index 0 is valid there.
            EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0].text;
        }
        EXPECT_EQ(GlobalFloat("_Marker"), c.marker);
        // Restoring the targets is the second target change after the command's own.
        const size_t changes = m_Device->CountOf("SetRenderTargets");
        EXPECT_EQ(changes >= 2, c.targetsRestored) << changes;
        if (c.stream.Bytes().empty())
        {
            EXPECT_TRUE(m_Device->Calls().empty());
        }
    }
    (void)black;
}

// Each DrawMesh hands the device its own property block, a shorter block after a longer one included, and a
// buffer run again gives the same blocks.
TEST_F(CommandBufferTest, DrawMeshPropertyBlocksAreEachDrawsOwn)
{
    const float matrix[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    Korva::Material* material = m_Assets.MakeMaterial(m_Assets.MakeShader({ SubShaderDesc{ {}, 1 } }, "Test/One"));
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    m_Made.push_back(mesh);
    // Describes one value in the float array passed to DrawMesh. The offset counts floats from the
    // start of that array, and the rest of the struct is zeroed first.
    auto property = [](const char* name, uint8_t cols, uint32_t offset) {
        MaterialPropertyBlock::Property p = {};
        p.nameIndex.Init(name);
        p.rows = 1;
        p.cols = cols;
        p.arraySize = 1;
        p.offset = offset;
        return p;
    };
    cmdstream::Writer writer;
    // _Tint takes floats 0 to 3, which are 1 2 3 4, and _Cutoff takes float 4, which is 0.5. In
    // the second draw _Cutoff is alone and starts at offset 0 with 0.25. The third draw passes no
    // block at all and must yield an empty one, not the remains of the second.
    writer.DrawMesh(matrix, mesh->GetInstanceID(), material->GetInstanceID(), 0, 0,
                    { property("_Tint", 4, 0), property("_Cutoff", 1, 4) }, { 1, 2, 3, 4, 0.5f })
        .DrawMesh(matrix, mesh->GetInstanceID(), material->GetInstanceID(), 0, 0, { property("_Cutoff", 1, 0) },
                  { 0.25f })
        .DrawMesh(matrix, mesh->GetInstanceID(), material->GetInstanceID(), 0, 0);
    RenderingCommandBuffer* buffer = writer.Make("blocks");
    const std::vector<std::string> expected = { "SetMaterialProperties({_Tint:1 2 3 4, _Cutoff:0.5})",
                                                "SetMaterialProperties({_Cutoff:0.25})",
                                                "SetMaterialProperties({})" };
    // The second round runs the same buffer again, so anything the first run left behind in it
    // would show up as a different list.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE(run);
        LogCapture log;
        m_Device->ClearCalls();
        buffer->ExecuteCommandBuffer(*Vireshold::g_SharedPassContext);
        std::vector<std::string> blocks;
        for (const std::string& call : m_Device->Calls())
            if (call.rfind("SetMaterialProperties", 0) == 0)
                blocks.push_back(call);
        EXPECT_EQ(blocks, expected);
        EXPECT_FALSE(log.HasError("RenderingCommandBuffer"));
    }
    buffer->Release();
}

TEST_F(CommandBufferTest, BuiltinTypesWithoutACurrentCamera)
{
    GetRenderManager().SetCurrentCamera(nullptr);
    RenderingCommandBuffer* buffer = cmdstream::Writer().Make("no camera");
    // For types 1 and 2 the lookup succeeds with a null texture, and for 3 and 13 it fails with a
    // null texture and one message. A caller therefore has to go by the returned bool; the pointer
    // alone cannot tell the back buffer from a failure.
    for (int type : { 1, 2, 3, 13 })
    {
        SCOPED_TRACE(type);
        LogCapture log;
        RenderTexture* texture = nullptr;
        const bool found = buffer->GetAndCheckRT(type, -1, "SetRenderTarget", texture);
        // The current target and the camera target stand for the back buffer.
        EXPECT_EQ(found, type <= 2);
        EXPECT_EQ(texture, nullptr);
        EXPECT_EQ(Errors(log, "CommandBuffer: built-in render texture type " + std::to_string(type) +
                                  " not found while executing no camera (SetRenderTarget)"),
                  type <= 2 ? 0 : 1);
    }
    buffer->Release();
    GetRenderManager().SetCurrentCamera(m_Camera);
}

TEST_F(CommandBufferTest, BuffersRunAtTheirEventsInListOrderAndCountReferences)
{
    RenderEventsContext& events = m_Camera->GetRenderEventsContext();
    // The first colour component identifies the buffer, so the recorded Clear calls reveal which
    // buffers ran and in what order.
    const float first[4] = { 1, 0, 0, 0 }, second[4] = { 2, 0, 0, 0 }, other[4] = { 3, 0, 0, 0 };
    RenderingCommandBuffer* a = cmdstream::Writer().Clear(0, first, 1.0f, 0).Make("a");
    RenderingCommandBuffer* b = cmdstream::Writer().Clear(0, second, 1.0f, 0).Make("b");
    RenderingCommandBuffer* c = cmdstream::Writer().Clear(0, other, 1.0f, 0).Make("c");
    cmdstream::Attach(events, kCameraEventAfterEverything, a);
    cmdstream::Attach(events, kCameraEventAfterEverything, b);
    cmdstream::Attach(events, kCameraEventBeforeSkybox, c);
    // The buffer on two events.
    cmdstream::Attach(events, kCameraEventBeforeSkybox, a);
    // One reference from Make and one for each of the two events the buffer is attached to.
    EXPECT_EQ(a->GetRefCount(), 3);

    m_Device->ClearCalls();
    events.ExecuteCommandBuffers(kCameraEventAfterEverything, *Vireshold::g_SharedPassContext);
    // The first 13 characters of a call, such as "Clear(0, (1,0", reach just past the identifying
    // colour component and leave out the rest of the arguments.
    std::vector<std::string> clears;
    for (const std::string& call : m_Device->Calls())
        if (call.rfind("Clear(", 0) == 0)
            clears.push_back(call.substr(0, 13));
    EXPECT_EQ(clears, (std::vector<std::string>{ "Clear(0, (1,0", "Clear(0, (2,0" }));
    m_Device->ClearCalls();
    // Nothing is attached to this event, so the buffers waiting on the skybox event before it must
    // not run.
    events.ExecuteCommandBuffers(kCameraEventAfterSkybox, *Vireshold::g_SharedPassContext);
    EXPECT_EQ(m_Device->CountOf("Clear("), 0u);

    // The test gives up its own references, leaving the event lists as the owners. Buffer a goes
    // from 3 to 2 here and to 1 once its first event is emptied, so it can still be read. Buffer b
    // was on that event alone and must not be used after the removal.
    a->Release();
    b->Release();
    c->Release();
    events.RemoveCommandBuffers(kCameraEventAfterEverything);
    EXPECT_TRUE(events.GetCommandBuffers(kCameraEventAfterEverything).empty());
    // Still held by the other event.
    EXPECT_EQ(a->GetRefCount(), 1);
    m_Device->ClearCalls();
    events.ExecuteCommandBuffers(kCameraEventBeforeSkybox, *Vireshold::g_SharedPassContext);
    // One clear from c and one from a, which was attached to this event as well.
    EXPECT_EQ(m_Device->CountOf("Clear("), 2u);
    events.RemoveAllCommandBuffers();
}

TEST_F(CommandBufferTest, ATemporaryTextureRoundTripLeavesTheTargetsAsTheyWere)
{
    RenderTexture& target = NewRenderTexture(64, 64);
    m_Made.push_back(&target);
    ASSERT_NE(InstallBlitCopy(), nullptr);
    // The target is made active first, so the run has something other than the back buffer to
    // return to.
    ASSERT_TRUE(RenderTexture::SetActive(&target));
    RenderTexture* const active = RenderTexture::GetActive();
    const GfxRenderTargetSetup before = m_Device->LastRenderTargets();
    const int32_t temp = NameID("_RoundTrip");
    cmdstream::Writer writer;
    // Copies the target into a 32 by 32 temporary and back again. Along the way the temporary and
    // the target each become the destination, so the run has to restore the original targets
    // itself.
    writer.GetTemporaryRT(temp, 32, 32, 0, 0, 1, 0, 1)
        .SetRenderTarget(0, 0, temp)
        .Blit(target.GetInstanceID(), 0, -1, 0, 0, temp, 0, -1)
        .Blit(0, 0, temp, target.GetInstanceID(), 0, -1, 0, -1)
        .ReleaseTemporaryRT(temp);
    RenderingCommandBuffer* buffer = writer.Make("round trip");
    LogCapture log;
    buffer->ExecuteCommandBuffer(*Vireshold::g_SharedPassContext);
    EXPECT_EQ(RenderTexture::GetActive(), active);
    EXPECT_EQ(m_Device->LastRenderTargets().color[0], before.color[0]);
    EXPECT_EQ(m_Device->LastRenderTargets().depth, before.depth);
    // Shows that targets really were switched; without this the equality checks above would also
    // pass for a buffer that did nothing.
    EXPECT_GT(m_Device->CountOf("SetRenderTargets"), 0u);
    EXPECT_TRUE(buffer->GetTemporaryRTs().empty());
    EXPECT_FALSE(log.HasError("RenderingCommandBuffer"));
    buffer->Release();
}

// ----- replacement and depth passes -------------------------------------------------------------------------------

TEST_F(ImageFilterTest, DepthPassDrawsOnlyOpaqueCastersAndReplacementOnlyMatchingTags)
{
    // Keyed by pass index: it tags pass 1, the second one, as the shadow caster. Shaders using it
    // therefore need two passes.
    const std::map<int, std::map<std::string, std::string> > caster = { { 1, { { "LightMode", "ShadowCaster" } } } };
    Shader* casting = m_Assets.MakeShader({ SubShaderDesc{ { { "RenderType", "Opaque" } }, 2, caster } }, "Test/Casting");
    Shader* plain = m_Assets.MakeShader({ SubShaderDesc{ { { "RenderType", "Opaque" } }, 1 } }, "Test/Plain");
    Shader* untagged = m_Assets.MakeShader({ SubShaderDesc{ {}, 2, caster } }, "Test/Untagged");
    struct Case
    {
        const char* what;
        Shader* shader;
        int queue;
        bool depthDrawn;
        bool replacementDrawn;
    };
    // The depth pass goes by the caster pass and the queue, and 2501 is already too high for it.
    // Replacement goes by the RenderType tag alone. Each of the last three rows breaks one
    // condition, so exactly one of the two draws falls away.
    const Case cases[] = {
        { "opaque caster", casting, -1, true, true },
        { "transparent queue 2501", casting, 2501, false, true },
        { "no caster pass", plain, -1, false, true },
        { "no RenderType tag", untagged, -1, true, false },
    };
    Shader* replacement = m_Assets.MakeShader({ SubShaderDesc{ { { "RenderType", "Opaque" } } } }, "Test/Replace");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeRenderer renderer;
        renderer.materials.assign(1, PPtr<Korva::Material>(m_Assets.MakeMaterial(c.shader, c.queue)));
        dynamic_array<VisibleNode> nodes(kMemTempAlloc);
        VisibleNode& node = nodes.push_back();
        // Constructs the node in the slot just obtained, so the fields this test does not set have
        // their constructor's values.
        new (&node) VisibleNode();
        node.renderer = &renderer;
        // A non-zero bias is set beforehand, so the zero found afterwards must have been written
        // by the depth pass.
        m_Device->GetBuiltinParamValues().SetVectorParam(kShaderVecLightShadowBias, Vector4f(1.0f, 2.0f, 3.0f, 4.0f));
        RenderSceneDepthPass(nodes, ShaderReplaceData(), false, *Vireshold::g_SharedPassContext);
        EXPECT_EQ(!renderer.draws.empty(), c.depthDrawn);
        // Depth textures take no shadow bias.
        EXPECT_EQ(m_Device->GetBuiltinParamValues().GetVectorParam(kShaderVecLightShadowBias),
                  Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        // Emptied so that draws from the depth pass are not credited to the replacement pass.
        renderer.draws.clear();
        RenderSceneShaderReplacement(nodes, replacement, "RenderType", *Vireshold::g_SharedPassContext);
        EXPECT_EQ(!renderer.draws.empty(), c.replacementDrawn);
    }
}

TEST_F(ImageFilterTest, PackedKeysOrderBySubShaderThenStaticBatchThenDistance)
{
    const uint32_t nearKey = CalculateReplacementSortKey(0, 0, 2.0f, 0);
    const uint32_t farKey = CalculateReplacementSortKey(0, 0, 40.0f, 0);
    // This object is closer than both others yet sorts after them, because the static batch
    // outranks the distance. The sub-shader in turn outranks the batch.
    const uint32_t batchKey = CalculateReplacementSortKey(0, 1, 1.0f, 0);
    const uint32_t subShaderKey = CalculateReplacementSortKey(1, 0, 1.0f, 0);
    EXPECT_LT(nearKey, farKey);
    EXPECT_LT(farKey, batchKey);
    EXPECT_LT(batchKey, subShaderKey);
    // Even with 31 and 255 in the upper fields, the lowest four bits of the key stay zero.
    EXPECT_EQ(CalculateReplacementSortKey(31, 255, 0.0f, 0) & 0xfu, 0u);
    // 0x3e shifted left by three is 0x1f0, which fills bits 4 to 8, directly above the four zero
    // bits.
    EXPECT_EQ(CalculateReplacementSortKey(0, 0, 0.0f, 0x3e), 0x1f0u);

    RODataReplacement a, b;
    a.globalLayeringData = 0x80008000u;
    b.globalLayeringData = 0x80008001u;
    a.sortKey = subShaderKey;
    b.sortKey = nearKey;
    // a has the lower layering value but the higher key. The replacement sorter looks at layering
    // first and puts a in front, while the depth sorter does not put a first for the same pair.
    EXPECT_TRUE(ROSorterReplacement()(a, b));
    EXPECT_FALSE(ROSorterDepthPass()(a, b));
    // With layering and key made equal, the distance priority is left to decide.
    b.globalLayeringData = a.globalLayeringData;
    b.sortKey = a.sortKey;
    b.distanceSortPriority = 1;
    EXPECT_TRUE(ROSorterReplacement()(a, b));
}

// ----- one-frame renderers ----------------------------------------------------------------------------------------

TEST_F(ImageFilterTest, OneFrameRendererInitialisation)
{
    Mesh* mesh = static_cast<Mesh*>(Object::Produce(ClassID(Mesh), 0, kMemBaseObject, kCreateObjectDefault));
    m_Made.push_back(mesh);
    mesh->SetSubMeshCount(2);
    struct Case
    {
        int layer;
        int subMesh;
        int expectedLayer;
        unsigned mask;
        int expectedSubMesh;
    };
    // A layer outside 0 to 31 falls back to 0, so 40 and -1 both give the mask 1 << 0 = 1, while
    // 31 gives 0x80000000. The mesh has two sub-meshes, so index 1 is kept and 5, -2 and 2 become
    // 0.
    const Case cases[] = { { 3, 1, 3, 8u, 1 }, { 40, 5, 0, 1u, 0 }, { -1, -2, 0, 1u, 0 }, { 31, 2, 31, 0x80000000u, 0 } };
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    IntermediateRenderers& list = m_Camera->GetIntermediateRenderers();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layer);
        MeshIntermediateRenderer* r = AddMeshIntermediateRenderer(matrix, mesh, AABB(Vector3f(0, 0, 0), Vector3f(1, 1, 1)),
                                                                  PPtr<Korva::Material>(), c.layer, 0, true, c.subMesh,
                                                                  m_Camera);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetRendererType(), kRendererIntermediate);
        EXPECT_EQ(r->GetLayer(), c.expectedLayer);
        EXPECT_EQ(r->GetLayerMask(), c.mask);
        EXPECT_EQ(r->GetSubsetIndex(0), c.expectedSubMesh);
        EXPECT_FALSE(r->IsTransformDirty());
        // The local box is centred on the origin, so its world centre equals the translation. It
        // is ready as soon as the renderer is created, with no transform update pending.
        EXPECT_EQ(r->GetTransformInfo().worldAABB.GetCenter(), Vector3f(1.0f, 2.0f, 3.0f));
    }
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list.GetBoundingBoxes()[0].GetCenter(), Vector3f(1.0f, 2.0f, 3.0f));
    // Entry 0 is the one that survives Clear(1), so this pointer stays usable until the list is
    // emptied completely.
    MeshIntermediateRenderer* kept = static_cast<MeshIntermediateRenderer*>(list.GetSceneNodes()[0].renderer);

    // Clear(first) destroys the rest and unlinks them from the mesh.
    list.Clear(1);
    EXPECT_EQ(list.size(), 1u);
    // A deleted mesh leaves the renderer without one.
    mesh->GetIntermediateUsers().Notify(kImNotifyAssetDeleted);
    EXPECT_EQ(kept->GetMesh(), nullptr);
    EXPECT_FALSE(kept->AllowsBatching());
    list.Clear(0);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(mesh->GetIntermediateUsers().empty());

    // Render flag 64 keeps the camera's list over a render; the scene's list goes at the end of the frame.
    AddMeshIntermediateRenderer(matrix, nullptr, PPtr<Korva::Material>(), 0, 0, true, 0, nullptr);
    // The null camera in the call above sends the renderer to the scene's list instead of a
    // camera's, and a null mesh does not keep it from being added.
    EXPECT_EQ(Korva::GetScene().GetIntermediateRenderers().size(), 1u);
    Korva::GetScene().ClearIntermediateRenderers();
    EXPECT_EQ(Korva::GetScene().GetIntermediateRenderers().size(), 0u);
}
