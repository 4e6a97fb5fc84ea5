/*
 * Checks that a light's stored data survives a round trip and that older stored layouts are
 * converted when read. One test builds a light and its cookie texture, writes them to a file,
 * destroys the originals and compares what loads, first through getters and then byte for byte.
 * Another pins the type tree: field order, types, flags and versions. The last writes bytes from a
 * small struct holding the old fields and reads them into real lights through SafeBinaryRead. The
 * fixture runs on a recording graphics device and, on request, its own player settings, both
 * undone in TearDown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Serialize/PersistentManager/FixtureFileTest.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// The stored fields of an old light (after the behaviour's, which the test's tree leaves out with the object's
// base), at the version given: version 2 had no cookie size; both name the bounce intensity the old way.
template<int kVersion>
struct OldLightLayout
{
    // These defaults are the inputs of the conversion test: range 7 and bounce 0.75 must come
    // through unchanged, intensity 0.5 must double, and the spot angle of 40 must give a cookie
    // size of 80 where none is stored.
    int type = kLightSpot;
    ColorRGBAf color = ColorRGBAf(0.5f, 0.25f, 1.0f, 1.0f);
    float intensity = 0.5f;
    float range = 7.0f;
    float spotAngle = 40.0f;
    float cookieSize = 3.0f;
    float indirectIntensity = 0.75f;
    static const char* GetTypeString() { return "Light"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(kVersion);
        transfer.Transfer(type, "m_Type");
        transfer.Transfer(color, "m_Color");
        transfer.Transfer(intensity, "m_Intensity");
        transfer.Transfer(range, "m_Range");
        transfer.Transfer(spotAngle, "m_SpotAngle");
        // With kVersion 2 the field is missing from both the tree and the bytes, since both are
        // produced by this one method, so the reader has to derive the cookie size.
        if (kVersion > 2)
            transfer.Transfer(cookieSize, "m_CookieSize");
        transfer.Transfer(indirectIntensity, "m_IndirectIntensity");
    }
};

// Goes through the light's own virtual transfer, so two lights with equal fields give equal bytes
// and the results can be compared directly.
std::vector<uint8_t> WriteLight(Light& light)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& writer) { light.VirtualRedirectTransfer(writer); });
}

class LightFileTest : public FixtureFileTest
{
protected:
    void SetUp() override { recordinggfx::Install(); }
    void TearDown() override
    {
        // Objects go first, while the recording device is still installed; the device is removed
        // last.
        DestroyLoaded();
        if (m_PlayerSettings != nullptr)
        {
            // The context gets its earlier pointer back before the settings object dies, so it
            // never points at a destroyed object.
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_PreviousPlayerSettings);
            DestroySingleObject(m_PlayerSettings);
            gGraphicsCaps.hasSRGBReadWrite = false;
        }
        recordinggfx::Uninstall();
    }

    // Makes a light outside any file, with Reset giving it its default values. Its instance ID
    // joins m_Loaded, so it is cleaned up together with the objects loaded from files.
    Light* NewLight()
    {
        Light* light = static_cast<Light*>(Object::Produce(ClassID(Light), 0, kMemBaseObject, kCreateObjectDefault));
        light->Reset();
        m_Loaded.push_back(light->GetInstanceID());
        return light;
    }

    // Callable many times in one test. The first call installs the settings object; later ones
    // only change its colour space, where the cases use 0 for gamma and 1 for linear.
    void UseColorSpace(int colorSpace)
    {
        if (m_PlayerSettings == nullptr)
        {
            // Saved once, before the replacement below. Saving on each call would overwrite it
            // with the test's own object, and TearDown would then restore a destroyed pointer.
            m_PreviousPlayerSettings = GetManagerPtrFromContext(ManagerContext::kPlayerSettings);
            m_PlayerSettings = static_cast<PlayerSettings*>(
                Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
            m_PlayerSettings->Reset();
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_PlayerSettings);
            gGraphicsCaps.hasSRGBReadWrite = true;
        }
        m_PlayerSettings->m_ActiveColorSpace = colorSpace;
    }

    // Null means UseColorSpace has not run, and TearDown then leaves the context and the caps
    // alone.
    PlayerSettings* m_PlayerSettings = nullptr;
    Object* m_PreviousPlayerSettings = nullptr;
};
}

TEST_F(LightFileTest, ALightWithEveryFieldChangedLoadsWithItsDerivedValuesAndWritesBackTheSameBytes)
{
    DataBuilder builder;
    BuiltFile& file = builder.AddFile("lights");
    // The light is produced before the texture, and the load further down asks for object 1 to get
    // it back.
    Light* light = file.Produce<Light>();
    Texture2D* cookie = file.Produce<Texture2D>();
    ASSERT_NE(light, nullptr);
    ASSERT_TRUE(cookie->InitTexture(16, 16, kTexFormatRGBA32, 0, 1));
    light->SetType(kLightSpot);
    light->SetColor(ColorRGBAf(0.5f, 0.25f, 1.0f, 0.75f));
    light->SetIntensity(2.0f);
    light->SetRange(25.0f);
    light->SetSpotAngle(60.0f);
    light->SetCookieSize(4.0f);
    ShadowSettings shadows;
    shadows.m_Type = kShadowSoft;
    shadows.m_Resolution = 2;
    shadows.m_Strength = 0.5f;
    shadows.m_Bias = 0.1f;
    shadows.m_NormalBias = 0.2f;
    light->SetShadowSettings(shadows);
    light->SetCookie(cookie);
    light->SetDrawHalo(true);
    light->SetActuallyLightmapped(true);
    light->SetRenderMode(kLightRenderModeForcePixel);
    light->SetCullingMask(0x00F0F0F0u);
    light->SetLightmapping(Light::kLightmappingBakedAndRealtime);
    light->SetBounceIntensity(1.5f);
    light->SetEnabled(false);
    // The in-memory write stores the cookie by instance ID, which loading changes: compared without it.
    light->SetCookie(nullptr);
    const std::vector<uint8_t> written = WriteLight(*light);
    // The cookie returns before the file is written, so the file holds a real reference from the
    // light to the texture.
    light->SetCookie(cookie);
    // WriteFiles is given the bare folder, which is found by cutting the separator and the
    // one-letter name off a path inside it: "dir/x" becomes "dir".
    const std::string probe = m_Folder.Path("x");
    ASSERT_TRUE(builder.WriteFiles(probe.substr(0, probe.size() - 2)));
    m_Folder.Adopt(m_Folder.Path("lights"));
    // The originals must be gone before loading, so that the checks below look at objects made
    // from the file.
    builder.DestroyObjects();

    Light* loaded = Load<Light>(m_Folder.Path("lights"), 1);
    ASSERT_NE(loaded, nullptr);
    Texture* loadedCookie = loaded->GetCookie();
    ASSERT_NE(loadedCookie, nullptr);
    // The texture came in through the light's reference and not through Load, so its ID is added
    // here by hand for cleanup.
    m_Loaded.push_back(loadedCookie->GetInstanceID());
    EXPECT_EQ(loaded->GetType(), kLightSpot);
    EXPECT_EQ(loaded->GetColor(), ColorRGBAf(0.5f, 0.25f, 1.0f, 0.75f));
    EXPECT_EQ(loaded->GetIntensity(), 2.0f);
    EXPECT_EQ(loaded->GetRange(), 25.0f);
    EXPECT_EQ(loaded->GetSpotAngle(), 60.0f);
    EXPECT_EQ(loaded->GetCookieSize(), 4.0f);
    EXPECT_EQ(loaded->GetShadowSettings().m_Type, kShadowSoft);
    EXPECT_EQ(loaded->GetShadowSettings().m_Resolution, 2);
    EXPECT_EQ(loaded->GetShadowSettings().m_Strength, 0.5f);
    EXPECT_EQ(loaded->GetShadowSettings().m_Bias, 0.1f);
    EXPECT_EQ(loaded->GetShadowSettings().m_NormalBias, 0.2f);
    EXPECT_TRUE(loaded->GetDrawHalo());
    EXPECT_TRUE(loaded->GetActuallyLightmapped());
    EXPECT_EQ(loaded->GetRenderMode(), kLightRenderModeForcePixel);
    EXPECT_EQ(loaded->GetCullingMask(), 0x00F0F0F0u);
    EXPECT_EQ(loaded->GetLightmapping(), Light::kLightmappingBakedAndRealtime);
    EXPECT_EQ(loaded->GetBounceIntensity(), 1.5f);
    EXPECT_FALSE(loaded->GetEnabled());

    // Derived on load: the gamma-space colour times intensity, the cone of 60°, the cookie, spot matrix, "SPOT".
    EXPECT_EQ(loaded->GetFinalColor(), ColorRGBAf(1.0f, 0.5f, 2.0f, 1.5f));
    // Half of the 60° cone is 30°: its cotangent is 1.7320508 and one over its cosine is
    // 1.1547005.
    EXPECT_FLOAT_EQ(loaded->GetCotanHalfSpotAngle(), 1.7320508f);
    EXPECT_FLOAT_EQ(loaded->GetInvCosHalfSpotAngle(), 1.1547005f);
    EXPECT_EQ(loaded->GetLightTexture(), loadedCookie);
    EXPECT_EQ(loaded->GetTextureMatrixKind(), kLightTextureMatrixSpot);
    EXPECT_EQ(loaded->GetLightKeyword(), kLightKeywordSpot);
    // The reference bytes were taken with no cookie set, so the loaded light has to drop its
    // cookie too. The byte comparison then also covers fields with no getter check above, such as
    // m_Flare.
    loaded->SetCookie(nullptr);
    EXPECT_EQ(WriteLight(*loaded), written) << "a streamed write of the loaded light";
}

// Pins the stored layout. Names, types and flags are gathered as parallel lists, so one index
// means the same field in all three; a reordered, renamed or retyped field fails here.
TEST_F(LightFileTest, TheFieldLayout)
{
    Light* light = NewLight();
    TypeTree tree;
    GenerateTypeTree(*light, &tree);
    std::vector<std::string> names, types;
    std::vector<uint32_t> flags;
    for (TypeTreeIterator field = tree.Root().Children(); !field.IsNull(); field = field.Next())
    {
        names.push_back(field.Name());
        types.push_back(field.Type());
        flags.push_back(field.GetNode().m_MetaFlag);
    }
    const std::vector<std::string> expectedNames = {
        "m_GameObject", "m_Enabled", "m_Type", "m_Color", "m_Intensity", "m_Range", "m_SpotAngle", "m_CookieSize",
        "m_Shadows", "m_Cookie", "m_DrawHalo", "m_ActuallyLightmapped", "m_Flare", "m_RenderMode", "m_CullingMask",
        "m_Lightmapping", "m_BounceIntensity"};
    const std::vector<std::string> expectedTypes = {
        "PPtr<GameObject>", "UInt8", "int", "ColorRGBA", "float", "float", "float", "float", "ShadowSettings",
        "PPtr<Texture>", "bool", "bool", "PPtr<Flare>", "int", "BitField", "int", "float"};
    // Fatal on a mismatch, because the flag checks below index by position and count on these 17
    // names in this order.
    ASSERT_EQ(names, expectedNames);
    EXPECT_EQ(types, expectedTypes);
    EXPECT_EQ(tree.Root().GetNode().m_Version, 6);
    // Takes the two alignment bits out of the comparison. Alignment is checked on its own below,
    // for the two neighbouring bools.
    const uint32_t kFlagsMask = ~(uint32_t)(kAlignBytesFlag | kAnyChildUsesAlignBytesFlag);
    const uint32_t expectedFlags[] = {0, 0, 2048, 2048, 0, 2048, 2048, 0, 0, 0, 2048, 0x800001, 0, 0, 0, 0, 0};
    // Starts at the light's own fields. The first two entries, m_GameObject and m_Enabled, are not
    // compared; their zeros in the table only keep the indexes in step.
    for (size_t i = 2; i < flags.size(); ++i)
        EXPECT_EQ(flags[i] & kFlagsMask, expectedFlags[i]) << names[i];
    EXPECT_NE(flags[11] & kAlignBytesFlag, 0u) << "aligned after m_ActuallyLightmapped";
    // m_DrawHalo is not followed by padding, so the two bools sit next to each other and the
    // alignment comes after the second.
    EXPECT_EQ(flags[10] & kAlignBytesFlag, 0u);

    TypeTreeIterator shadows = tree.Root().Children();
    while (!shadows.IsNull() && std::string(shadows.Name()) != "m_Shadows")
        shadows = shadows.Next();
    std::vector<std::string> shadowNames;
    for (TypeTreeIterator field = shadows.Children(); !field.IsNull(); field = field.Next())
        shadowNames.push_back(field.Name());
    EXPECT_EQ(shadowNames, (std::vector<std::string>{"m_Type", "m_Resolution", "m_Strength", "m_Bias",
                                                     "m_NormalBias"}));
    TypeTreeIterator mask = tree.Root().Children();
    while (!mask.IsNull() && std::string(mask.Name()) != "m_CullingMask")
        mask = mask.Next();
    // The culling mask is a nested type with a version of its own, separate from the light's
    // version 6, and keeps its value in the child m_Bits.
    EXPECT_EQ(mask.GetNode().m_Version, 2);
    EXPECT_EQ(std::string(mask.Children().Name()), "m_Bits");
    EXPECT_EQ(mask.Children().GetNode().m_MetaFlag & kFlagsMask, 0x400001u);
}

// The tree describes the old bytes and the light reads them by way of that tree, so renamed,
// missing and rescaled fields are all handled during the read.
TEST_F(LightFileTest, OldDataConvertsWhenReadThroughItsStoredLayout)
{
    struct Case
    {
        const char* what;
        int version;
        int colorSpace;
        // This and cookieSize are the values expected after conversion, not the stored ones. The
        // version 2 row expects 80, twice the stored spot angle of 40.
        float intensity;
        float cookieSize;
    };
    const Case cases[] = {
        {"version 5, gamma: intensity doubled", 5, 0, 1.0f, 3.0f},
        {"version 5, linear: doubled, then to gamma", 5, 1, 1.0f, 3.0f},
        {"version 2: cookie size from the spot angle", 2, 0, 1.0f, 80.0f},
    };
    for (const Case& c : cases)
    {
        // Set before the read, because the result of converting the intensity depends on the
        // active colour space.
        UseColorSpace(c.colorSpace);
        Light* light = NewLight();
        TypeTree tree;
        std::vector<uint8_t> bytes;
        // The version is a template argument, so each one needs its own branch to build the tree
        // and the bytes.
        if (c.version == 5)
        {
            OldLightLayout<5> old;
            BuildTypeTree(old, tree);
            bytes = WriteInByteOrder(old, false);
        }
        else
        {
            OldLightLayout<2> old;
            BuildTypeTree(old, tree);
            bytes = WriteInByteOrder(old, false);
        }
        const SafeReadResult result = SafeReadWith(
            tree, bytes, false, [&](SafeBinaryRead& reader) { light->VirtualRedirectTransfer(reader); });
        EXPECT_FALSE(result.outOfBounds) << c.what;
        // 0.5 doubled is 1, which the linear-to-gamma curve keeps.
        EXPECT_FLOAT_EQ(light->GetIntensity(), c.intensity) << c.what;
        EXPECT_EQ(light->GetCookieSize(), c.cookieSize) << c.what;
        EXPECT_EQ(light->GetRange(), 7.0f) << c.what;
        EXPECT_EQ(light->GetBounceIntensity(), 0.75f) << c.what << ": read under its old name";
    }

    // A linear-space intensity below 1 goes through the curve: 0.2 doubled is 0.4, in gamma 0.66519.
    UseColorSpace(1);
    OldLightLayout<5> dim;
    dim.intensity = 0.2f;
    TypeTree tree;
    BuildTypeTree(dim, tree);
    Light* light = NewLight();
    SafeReadWith(tree, WriteInByteOrder(dim, false), false,
                 [&](SafeBinaryRead& reader) { light->VirtualRedirectTransfer(reader); });
    // The expected value fits the sRGB curve: 1.055 × 0.4^(1/2.4) − 0.055 is about 0.6652. The 1.0
    // used in the table cannot show this, since the curve maps 1 to 1.
    EXPECT_NEAR(light->GetIntensity(), 0.66519f, 1e-4f);

    // The current version reads as stored.
    UseColorSpace(0);
    Light* current = NewLight();
    // 0.5 is a telling value: had the old conversion been applied to current data, it would come
    // back as 1.
    current->SetIntensity(0.5f);
    const std::vector<uint8_t> stored = WriteLight(*current);
    TypeTree currentTree;
    GenerateTypeTree(*current, &currentTree);
    Light* reread = NewLight();
    SafeReadWith(currentTree, stored, false, [&](SafeBinaryRead& reader) { reread->VirtualRedirectTransfer(reader); });
    EXPECT_EQ(reread->GetIntensity(), 0.5f);
}
