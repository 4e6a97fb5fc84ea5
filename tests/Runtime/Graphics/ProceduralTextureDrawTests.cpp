// Procedural textures on the headless OpenGL ES device: generated, baked and placeholder images drawn on quads and
// read back; the frames stay in the test's output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ProceduralLinker.h"
#include "Runtime/Graphics/SubstanceArchive.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"

#include "PngJpegTestSupport.h"
#include "ProceduralTestSupport.h"

namespace
{
// Runs the real kit and system on a drawing device and judges the results by pixels read back from
// a frame. A test queues materials, calls Run to bring them to the device, and then calls Draw.
class ProceduralTextureDrawTest : public pngjpegtest::PngJpegDeviceTest
{
protected:
    static void SetUpTestSuite()
    {
        // A static function hides the base's one of the same name, so the base suite must be set
        // up by hand, and before the procedural classes are registered.
        PngJpegDeviceTest::SetUpTestSuite();
        RegisterProceduralClasses();
    }
    void SetUp() override
    {
        PngJpegDeviceTest::SetUp();
        // Faults are cleared before and after each test, so that an injected failure cannot reach
        // the next one.
        substanceKitClearFaults();
        m_System = SubstanceSystem::Create(GetProceduralTextureKit(), false);
        m_Fixture = new ProceduralFixture();
        m_Package = m_Fixture->MakePackage();
    }
    void TearDown() override
    {
        // The fixture goes first, so its materials and textures are destroyed while the system and
        // the device still exist.
        delete m_Fixture;
        SubstanceSystem::Destroy();
        substanceKitClearFaults();
        PngJpegDeviceTest::TearDown();
    }
    // Links, generates and uploads everything queued.
    void Run()
    {
        // The queues are processed before the update; the tests expect finished uploads after a
        // single Run.
        m_System->ProcessQueues();
        m_System->Update(false);
    }
    void Draw(const std::vector<Texture*>& textures, Image& frame, const char* name)
    {
        m_Device->BeginFrame();
        DrawTextures(textures, frame);
        m_Device->EndFrame();
        KeepFrame(frame, name);
    }
    static ColorRGBA32 Pixel(const Image& frame, int x, int y)
    {
        // Assumes 4 bytes per pixel in RGBA order, which holds for the frames drawn here.
        return *reinterpret_cast<const ColorRGBA32*>(frame.GetRowPtr(y) + 4 * x);
    }
    // Each color channel may lie up to 2 away from 128, so 126 to 130 counts as grey. Alpha is
    // ignored.
    static bool IsGrey(const ColorRGBA32& c) { return std::abs(c.r - 128) < 3 && std::abs(c.g - 128) < 3 && std::abs(c.b - 128) < 3; }
    static std::vector<uint8_t> Half(const Image& frame, int half)
    {
        std::vector<uint8_t> out;
        // Half a row is kFrameSize / 2 pixels of 4 bytes, or kFrameSize * 2 bytes. Copying row by
        // row leaves out any padding between rows.
        for (int y = 0; y < kFrameSize; ++y)
            out.insert(out.end(), frame.GetRowPtr(y) + half * kFrameSize * 2, frame.GetRowPtr(y) + (half + 1) * kFrameSize * 2);
        return out;
    }

    // The texture bound to the property in the material's live sheet.
    static Texture* SheetTexture(Korva::Material& material, Vireshold::FastPropertyName name)
    {
        // Returns null for a missing sheet, an unknown property and an empty slot alike, so a
        // caller cannot tell these apart.
        const Vireshold::PropertySheet* sheet = material.GetProperties();
        if (sheet == nullptr)
            return nullptr;
        auto it = sheet->GetTexEnvsMap().find(name);
        return it != sheet->GetTexEnvsMap().end() && it->second.texEnv != nullptr ? it->second.texEnv->GetTexture()
                                                                                  : nullptr;
    }

    SubstanceSystem* m_System = nullptr;
    ProceduralFixture* m_Fixture = nullptr;
    SubstanceArchive* m_Package = nullptr;
};

TEST_F(ProceduralTextureDrawTest, TwoMaterialsOfOneGraphGenerateAndDraw)
{
    ProceduralMaterial* a = m_Fixture->MakeMaterial(m_Package, kSubstanceOutputRAW);
    ProceduralMaterial* b = m_Fixture->MakeMaterial(m_Package, kSubstanceOutputRAW);
    for (ProceduralMaterial* material : { a, b })
    {
        // MakeMaterial sets the behavior to kSubstanceDoNothing, so a test that wants generation
        // on load has to change it before queueing.
        material->SetLoadingBehavior(kSubstanceGenerate);
        for (ProceduralTexture* texture : material->GetPingedTextures())
            texture->AwakeFromLoad(kDefaultAwakeFromLoad);
        m_System->QueueSubstance(material);
    }
    Run();
    // The package is pushed once for each material, although both come from one graph and end up
    // on the same linked data.
    EXPECT_EQ(substanceKitCallCount(kSubstanceKitPushAssembly), 2);
    EXPECT_EQ(a->GetSubstanceData(), b->GetSubstanceData());
    // Input 1 is "color". Both copies of it live in one link, so they need different identifiers
    // to be set apart.
    EXPECT_NE(b->GetSubstanceInputs()[1].shuffledIdentifier, a->GetSubstanceInputs()[1].shuffledIdentifier);
    for (ProceduralMaterial* material : { a, b })
        for (ProceduralTexture* texture : material->GetPingedTextures())
        {
            EXPECT_EQ(texture->GetUploadState(), kProceduralTextureGenerated);
            // The default sizeLog2 of 6 gives 2^6 = 64.
            EXPECT_EQ(texture->GetDataWidth(), 64);
            EXPECT_EQ(texture->GetDataHeight(), 64);
        }

    Image before;
    Draw({ a->GetPingedTextures()[0], b->GetPingedTextures()[0] }, before, "procedural_two_materials");
    // Column 10 falls on the first texture's quad and column 50 on the second's.
    EXPECT_FALSE(IsGrey(Pixel(before, 10, 10)));
    EXPECT_FALSE(IsGrey(Pixel(before, 50, 50)));
    // One graph, the same inputs: the same image twice.
    EXPECT_EQ(Half(before, 0), Half(before, 1));

    // Just b changes. Its half of the frame must differ while a's stays equal byte for byte, which
    // shows that sharing linked data does not share input values.
    b->SetSubstanceVector("color", Vector4f(1.0f, 0.0f, 0.5f, 0.0f));
    b->RebuildTextures();
    Run();
    Image after;
    Draw({ a->GetPingedTextures()[0], b->GetPingedTextures()[0] }, after, "procedural_color_changed");
    EXPECT_EQ(Half(after, 0), Half(before, 0));
    EXPECT_NE(Half(after, 1), Half(before, 1));
}

TEST_F(ProceduralTextureDrawTest, PlaceholderThenBakedPixels)
{
    ProceduralTexture* waiting = m_Fixture->MakeTexture(1, 20, kSubstanceOutputRAW);
    waiting->AwakeFromLoad(kDefaultAwakeFromLoad);
    // With neither baked data nor a generated result, waking the texture uploads the placeholder.
    ASSERT_EQ(waiting->GetUploadState(), kProceduralTexturePlaceholder);
    ProceduralTexture* baked = m_Fixture->MakeTexture(1, 20, kSubstanceOutputRAW);
    baked->GetBakedParameters() = { 4, 4, 1, kTexFormatRGBA32 };
    std::vector<uint8_t>& data = baked->GetBakedData();
    // Sixteen equal pixels fill the 4 x 4 image: 16 x 4 = 64 bytes, matching the baked parameters
    // set above.
    for (int i = 0; i < 16; ++i)
        data.insert(data.end(), { 0, 200, 40, 255 });
    baked->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_EQ(baked->GetUploadState(), kProceduralTextureBaked);
    // The upload consumes the baked bytes; the texture does not keep them afterwards.
    EXPECT_TRUE(baked->GetBakedData().empty());

    Image frame;
    Draw({ waiting, baked }, frame, "procedural_placeholder_baked");
    // The placeholder's bytes FF 00 00 FF in ARGB32 order: opaque blue.
    const ColorRGBA32 placeholder = Pixel(frame, 10, 30);
    EXPECT_EQ(placeholder.r, 0);
    EXPECT_EQ(placeholder.g, 0);
    EXPECT_EQ(placeholder.b, 255);
    const ColorRGBA32 fromBaked = Pixel(frame, 50, 30);
    // The baked color is compared exactly, so neither the upload nor the draw may alter it.
    EXPECT_EQ(fromBaked.r, 0);
    EXPECT_EQ(fromBaked.g, 200);
    EXPECT_EQ(fromBaked.b, 40);
}

TEST_F(ProceduralTextureDrawTest, CompressedOutputsDrawThroughTheSoftwareDecoder)
{
    ProceduralMaterial* material = m_Fixture->MakeMaterial(m_Package, kSubstanceOutputCompressed);
    ProceduralTexture* texture = material->GetPingedTextures()[0];
    // The runtime format is settled when the texture is made, before anything is generated.
    ASSERT_EQ(texture->GetRuntimeFormat(), kTexFormatPVRTC_RGBA4);
    m_System->QueueLoading(material);
    // The loading behavior is still kSubstanceDoNothing here, so the generation is requested
    // through the flag, set before Run handles the queue.
    material->EnableFlag(kSubstanceGenerateRequested);
    Run();
    ASSERT_EQ(texture->GetUploadState(), kProceduralTextureGenerated);
    EXPECT_EQ(texture->GetDataFormat(), kTexFormatPVRTC_RGBA4);
    Image frame;
    Draw({ texture }, frame, "procedural_pvrtc");
    // Smooth ramps: neighbouring columns close, far ones apart, nothing left grey.
    const ColorRGBA32 left = Pixel(frame, 4, 32), right = Pixel(frame, 60, 32);
    // Fails if both samples are grey, as a texture that was not decoded could look; the next check
    // rules out one flat color.
    EXPECT_FALSE(IsGrey(left) && IsGrey(right));
    EXPECT_NE(left.r, right.r);
}

TEST_F(ProceduralTextureDrawTest, ClonesTakeTheirSourcesPlaceInTheOwnersSheet)
{
    ProceduralMaterial* material = m_Fixture->MakeMaterial(m_Package, kSubstanceOutputRAW);
    material->SetShader(m_Shader);
    // The sheet has to be built before a texture is bound, because SheetTexture reads the binding
    // from it.
    material->BuildProperties();
    ProceduralTexture* source = material->GetPingedTextures()[0];
    Vireshold::FastPropertyName name;
    name.Init("_PngJpegTex");
    material->SetTexture(name, source);
    ASSERT_EQ(SheetTexture(*material, name), source);
    ProceduralMaterial* copy = material->Clone();
    // The clone is not made by the fixture, so it is added to the list by hand to be destroyed
    // with the rest.
    m_Fixture->materials.push_back(copy);
    copy->SetShader(m_Shader);
    copy->BuildProperties();
    // The copy is bound to the source's texture on purpose: this is the binding that the upload
    // has to replace.
    copy->SetTexture(name, source);
    copy->RebuildTextures();
    ProceduralTexture* clone = copy->GetPingedTextures()[0];
    // The cloned textures exist once RebuildTextures has run, and are handed to the fixture to
    // free.
    m_Fixture->objects.push_back(clone);
    m_Fixture->objects.push_back(copy->GetPingedTextures()[1]);
    ASSERT_NE(clone, source);
    EXPECT_EQ(clone->GetCloneSourceID(), source->GetTextureID());
    // Until the clone has an image, the copy keeps drawing with the source texture.
    EXPECT_EQ(SheetTexture(*copy, name), source);
    Run();
    EXPECT_EQ(clone->GetUploadState(), kProceduralTextureGenerated);
    // The finished upload swaps the clone into the copy's sheet and leaves the original material's
    // binding alone.
    EXPECT_EQ(SheetTexture(*copy, name), clone);
    EXPECT_EQ(SheetTexture(*material, name), source);
    EXPECT_EQ(clone->GetTextureFlags() & ProceduralTexture::kFlagAwaitingClone, 0u);
}
}
