// The shell's copy of its own target texture onto the system surface, drawn by the Metal device over the recording
// layer with the engine's screen manager, render manager and a blit-copy shader that has Metal programs.
#include "MetalFrameFixture.h"

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/metal/TexturesMetal.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"

using namespace metaltest;

namespace
{
// Both programs only return constants, so the tests judge the recorded Metal calls and not pixels.
// SetTexture 0 puts _MainTex in slot 0, which is the index expected in the setFragmentTexture
// line.
const char kBlitCopyText[] =
    "Shader \"Hidden/BlitCopy\" {\n"
    "    Properties { _MainTex (\"Texture\", 2D) = \"white\" {} }\n"
    "    SubShader {\n"
    "        Pass {\n"
    "            ZTest Always Cull Off ZWrite Off Fog { Mode Off }\n"
    "            Program \"vp\" {\n"
    "                SubProgram \"metal \" {\n"
    "                    Bind \"vertex\" Vertex\n"
    "                    Bind \"texcoord\" TexCoord0\n"
    "\"metal_vs vertex float4 xlatMtlMain(uint vid [[vertex_id]]) { return float4(0); }\"\n"
    "                }\n"
    "            }\n"
    "            Program \"fp\" {\n"
    "                SubProgram \"metal \" {\n"
    "                    SetTexture 0 [_MainTex] 2D 0\n"
    "\"metal_fs fragment half4 xlatMtlMain() { return half4(0); }\"\n"
    "                }\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "    Fallback Off\n"
    "}\n";

// The engine's classes with their managers (the render manager among them), once.
void InitializeClassesOnce()
{
    // The static's initializer runs on the first call only, so SetUp can call this for each test
    // without registering the classes twice.
    static const bool initialized = [] {
        InitializeTestClasses();
        Object::CallInitializeClass();
        ManagerContextInitializeClasses();
        return true;
    }();
    (void)initialized;
}

// Gives lines.size() when nothing matches, so a missing line ranks behind each line that is
// present. An order check alone can therefore pass when its later line is absent; pair it with a
// count, as the first test does for endEncoding.
size_t IndexOfFirst(const std::vector<std::string>& lines, const std::string& text)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return i;
    return lines.size();
}

class MetalSystemBlit : public MetalFrame
{
protected:
    void SetUp() override
    {
        // The classes have to be registered before Object::Produce below can make the mapper and
        // the shader.
        InitializeClassesOnce();
        MetalFrame::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so it is checked here
        // before the device is used. TearDown still runs after such a return, which is why it
        // tests its pointers for null.
        if (HasFatalFailure())
            return;
        InitScreenManager();
        m_Mapper = static_cast<ScriptMapper*>(
            Object::Produce(ClassID(ScriptMapper), 0, kMemBaseObject, kCreateObjectDefault));
        m_Mapper->Reset();
        // The context holds a plain pointer while the fixture keeps charge of the object; TearDown
        // empties the slot and then destroys the mapper.
        SetManagerPtrInContext(ManagerContext::kScriptMapper, m_Mapper);
        // Parsed under the Metal device, so that its Metal programs are the ones made.
        m_Shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_TRUE(m_Shader->SetScript(KorvaStr(kBlitCopyText)));
        m_Mapper->AddShader(m_Shader);
        m_SavedWindow = GetRenderManager().GetWindowRect();
        // Four different values, none of them a size used by the copy, so a rectangle left over
        // from the copy can't pass for the restored one.
        GetRenderManager().SetWindowRect(Rectf(1.0f, 2.0f, 30.0f, 40.0f));

        MTLTextureDescriptor desc;
        // Width and height differ from each other and are half the 320 by 480 surface, so swapped
        // axes or mixed-up source and destination sizes show in the texel size and the viewport.
        desc.width = 160;
        desc.height = 240;
        desc.pixelFormat = 80;
        m_Target = metal::g_Device->newTextureWithDescriptor(desc);
        // The shell's order: the system surfaces become the default and the current target, then the copy.
        metal::StartFrame(m_Color, m_Depth, 1);
        KorvaSetAsDefaultFBOMetal(m_Color, m_Depth);
        KorvaSetFBOMetal(m_Color, m_Depth);
        // Drops what the set-up recorded, so the counts in the tests cover the copy alone.
        MTLClearLog();
    }

    void TearDown() override
    {
        // The material goes while the shader it was made from still exists; the shader is
        // destroyed further down.
        if (Korva::Material* material = ImageFilters::GetBlitCopyMaterial())
            DestroySingleObject(material);
        ImageFilters::CleanupBlitCopyMaterial();
        // The texture ID is read from the screen manager's blit texture, so the registration has
        // to be removed before ReleaseScreenManager.
        if (ScreenManager* screen = GetScreenManagerPtr())
            TexturesMetal::RemoveCreatedTexture(screen->GetBlitTexture()->GetTextureID());
        ReleaseScreenManager();
        // Emptied before the mapper is destroyed, so the context never holds a dangling pointer.
        SetManagerPtrInContext(ManagerContext::kScriptMapper, nullptr);
        if (m_Mapper != nullptr)
            DestroySingleObject(m_Mapper);
        if (m_Shader != nullptr)
            DestroySingleObject(m_Shader);
        // The render manager is created once and shared by the tests, so the rectangle must be put
        // back for the next one.
        GetRenderManager().SetWindowRect(m_SavedWindow);
        MetalFrame::TearDown();
    }

    ScriptMapper* m_Mapper = nullptr;
    Shader* m_Shader = nullptr;
    Rectf m_SavedWindow;
    // Keeps the texture alive for the whole test, since the copy is handed only the raw pointer.
    std::shared_ptr<MTLTexture> m_Target;
};
}

TEST_F(MetalSystemBlit, TheTargetTextureIsClearedOverAndDrawnInOnePassOnTheSystemSurface)
{
    KorvaBlitToSystemFBOMetal(m_Target.get(), 160, 240, 320, 480);

    const std::vector<std::string> lines = MTLLogLines();
    const std::vector<std::string> passes = MTLLogLinesWith("renderCommandEncoderWithDescriptor:");
    ASSERT_EQ(passes.size(), 1u) << Joined(lines);
    // Clear as the load action, together with the single pass asserted above, shows that the clear
    // did not get a pass of its own.
    EXPECT_NE(passes[0].find("color0 " + m_ColorTexture->objectID() + " level 0 slice 0 Clear/Store"),
              std::string::npos)
        << passes[0];
    EXPECT_NE(passes[0].find("depth " + m_DepthTexture->objectID()), std::string::npos) << passes[0];

    // One quad: four vertices as six indices, sampling the shell's texture, in the system surface's viewport.
    const std::vector<std::string> draws = MTLLogLinesWith("drawIndexedPrimitives:");
    ASSERT_EQ(draws.size(), 1u) << Joined(lines);
    // The spaces make 6 a whole field, so a count such as 36 or 60 does not match.
    EXPECT_NE(draws[0].find(" 6 "), std::string::npos) << draws[0];
    const std::vector<std::string> textures = MTLLogLinesWith("setFragmentTexture:atIndex:");
    ASSERT_FALSE(textures.empty()) << Joined(lines);
    // The last binding in the log is the one compared, so an earlier binding of another texture
    // would not matter.
    EXPECT_NE(textures.back().find("setFragmentTexture:atIndex: " + m_Target->objectID() + " 0"), std::string::npos)
        << textures.back();
    EXPECT_EQ(MTLLogLinesWith("newSamplerStateWithDescriptor:").size(), 1u) << Joined(lines);
    EXPECT_NE(MTLLogLinesWith("newSamplerStateWithDescriptor:")[0].find("Sampler_flt1_wrap1"), std::string::npos);
    const std::vector<std::string> viewports = MTLLogLinesWith("setViewport:");
    ASSERT_FALSE(viewports.empty());
    // The viewport takes the destination size, 320 by 480, not the 160 by 240 of the source.
    EXPECT_NE(viewports.back().find("setViewport: 0 0 320 480 "), std::string::npos) << viewports.back();
    // The pass's own programs, not the fixed-function emulation.
    EXPECT_TRUE(MTLLogLinesWith("ffpMtl").empty()) << Joined(lines);

    // The pass is ended after the draw.
    const size_t draw = IndexOfFirst(lines, "drawIndexedPrimitives:");
    const size_t end = IndexOfFirst(lines, "endEncoding");
    EXPECT_LT(IndexOfFirst(lines, "renderCommandEncoderWithDescriptor:"), draw);
    EXPECT_LT(draw, end);
    // Exactly one end also proves that the position found above belongs to a real line and is not
    // the not-found value.
    EXPECT_EQ(MTLLogLinesWith("endEncoding").size(), 1u);
    EXPECT_EQ(metal::PassState(), kMetalPassEnded);

    // Registered for the blit texture, bilinear and clamped, read flipped; the window rectangle is back.
    LowerResBlitTexture* blit = GetScreenManager().GetBlitTexture();
    // The same native pointer comes back, so the blit texture refers to the shell's texture itself
    // and not to a duplicate.
    EXPECT_EQ(TexturesMetal::GetNativeTexture(blit->GetTextureID()), m_Target.get());
    EXPECT_FLOAT_EQ(blit->GetTexelSizeX(), 1.0f / 160.0f);
    // The flip is carried by the sign: a height of 240 gives -1/240, while the width of 160 gives
    // a plain 1/160.
    EXPECT_FLOAT_EQ(blit->GetTexelSizeY(), -1.0f / 240.0f);
    const Rectf window = GetRenderManager().GetWindowRect();
    EXPECT_EQ(window.x, 1.0f);
    EXPECT_EQ(window.y, 2.0f);
    EXPECT_EQ(window.width, 30.0f);
    EXPECT_EQ(window.height, 40.0f);
}

TEST_F(MetalSystemBlit, WithoutATargetSizeOnlyTheClearIsEncodedAndTheTargetIsFinished)
{
    // Zero and a negative width stand for the sizes that can't be drawn. The height stays at 240,
    // so one bad dimension is enough to skip the draw.
    for (const int size : { 0, -4 })
    {
        SCOPED_TRACE(size);
        KorvaBlitToSystemFBOMetal(m_Target.get(), size, 240, 320, 480);
        const std::vector<std::string> lines = MTLLogLines();
        EXPECT_EQ(MTLLogLinesWith("renderCommandEncoderWithDescriptor:").size(), 1u) << Joined(lines);
        EXPECT_TRUE(MTLLogLinesWith("drawIndexedPrimitives:").empty()) << Joined(lines);
        EXPECT_EQ(MTLLogLinesWith("endEncoding").size(), 1u);
        EXPECT_EQ(metal::PassState(), kMetalPassEnded);
        // Null shows that the target was not left registered for the blit texture when nothing was
        // drawn.
        EXPECT_EQ(TexturesMetal::GetNativeTexture(GetScreenManager().GetBlitTexture()->GetTextureID()), nullptr);
        EXPECT_EQ(GetRenderManager().GetWindowRect().width, 30.0f);
        // The next copy starts from the system surface again.
        KorvaSetFBOMetal(m_Color, m_Depth);
        // Cleared at the end of each round, so the counts of one expected above don't add up over
        // the two sizes.
        MTLClearLog();
    }
}
