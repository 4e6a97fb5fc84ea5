/*
 * Checks how the decode vector written for a bound texture is derived from its usage mode, stored
 * colour space and an intensity. One test goes through a property sheet, with a recording device
 * and hand-made player settings installed as globals, and switches the active colour space between
 * passes. The other calls the decode function directly with a table of inputs, so it needs none of
 * that setup.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Misc/SettingsTestSupport.h"
#include "Runtime/Shaders/ShaderTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Decode values follow the texture's stored colour space only while the active colour space is linear.
TEST(PropertySheetColorSpace, DecodeValuesUseTheStoredColorSpaceOnlyWhenLinear)
{
    RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
    InitializeSettingsTestClasses();
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    PlayerSettings* settings = static_cast<PlayerSettings*>(ProduceSettingsManager(ClassID(PlayerSettings)));
    ASSERT_NE(settings, nullptr);
    // The settings object has to be in the manager context before the loop, because the loop
    // changes the colour space through this object and then checks that the global query reports
    // it.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, settings);
    gGraphicsCaps.hasSRGBReadWrite = true;

    TestTexture texture(3, kTexDim2D);
    texture.SetUsageMode(kTexUsageLightmapRGBM);
    texture.SetStoredColorSpace(kTexColorSpaceSRGB);
    const struct
    {
        int activeColorSpace;
        // The texture is the same in both rows. In the linear row the multiplier 5 becomes 5^2.2 =
        // 34.493244 and the exponent goes from 1 to 2.2.
        Vector4f expected;
    } cases[] = {
        { 0, Vector4f(5.0f, 1.0f, 0.0f, 0.0f) },
        { 1, Vector4f(34.493244f, 2.2f, 0.0f, 0.0f) },
    };
    for (const auto& c : cases)
    {
        settings->m_ActiveColorSpace = c.activeColorSpace;
        ASSERT_EQ(GetActiveColorSpace(), c.activeColorSpace);
        Vireshold::PropertySheet sheet;
        // The reference is taken before binding and read afterwards, so the checks also require
        // binding to write through the existing value pointer.
        const Vireshold::PropertySheet::TextureProperty& property =
            sheet.GetOrCreateTextureProperty(PropertyName("_Lightmap"));
        sheet.SetTexture(PropertyName("_Lightmap"), &texture);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ((*property.hdrValue)[i], c.expected[i]) << c.activeColorSpace << " " << i;
        // Nothing bound: the plain decode values whatever the colour space.
        sheet.SetTexture(PropertyName("_Lightmap"), nullptr);
        EXPECT_FLOAT_EQ(property.hdrValue->x, 1.0f);
        EXPECT_FLOAT_EQ(property.hdrValue->y, 0.01f);
    }

    gGraphicsCaps.hasSRGBReadWrite = false;
    // The context entry is cleared before the settings object is destroyed, so the context does
    // not keep a dangling pointer.
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
    DestroySingleObject(settings);
    SetGfxDevice(nullptr);
}

TEST(TextureDecodeValues, FollowTheUsageModeAndLinearisedIntensity)
{
    // For unencoded sRGB the intensity is linearised piecewise: 0.02 is divided by 12.92, 0.5
    // follows the sRGB curve to 0.21404114, and 2.0 gives 2^2.2 = 4.5947938. RGBM multiplies by 5,
    // so linear intensity 2 gives 10. The double-LDR lightmap row stays at 2 * 0.5 = 1 even though
    // it is sRGB.
    const struct
    {
        TextureUsageMode mode;
        TextureColorSpace space;
        float intensity;
        Vector4f expected;
    } cases[] = {
        { kTexUsageNone, kTexColorSpaceLinear, 0.5f, Vector4f(0.5f, 0.01f, 0.0f, 0.0f) },
        { kTexUsageNone, kTexColorSpaceSRGB, 0.02f, Vector4f(0.02f / 12.92f, 0.01f, 0.0f, 0.0f) },
        { kTexUsageNone, kTexColorSpaceSRGB, 0.5f, Vector4f(0.21404114f, 0.01f, 0.0f, 0.0f) },
        { kTexUsageNone, kTexColorSpaceSRGB, 2.0f, Vector4f(4.5947938f, 0.01f, 0.0f, 0.0f) },
        { kTexUsageLightmapDoubleLDR, kTexColorSpaceSRGB, 0.5f, Vector4f(1.0f, 0.01f, 0.0f, 0.0f) },
        { kTexUsageDoubleLDR, kTexColorSpaceLinear, 1.0f, Vector4f(2.0f, 0.01f, 0.0f, 0.0f) },
        { kTexUsageRGBMEncoded, kTexColorSpaceLinear, 2.0f, Vector4f(10.0f, 1.0f, 0.0f, 0.0f) },
        { kTexUsageRGBMEncoded, kTexColorSpaceSRGB, 1.0f, Vector4f(34.493244f, 2.2f, 0.0f, 0.0f) },
        { kTexUsageNormalmapPlain, kTexColorSpaceSRGB, 0.5f, Vector4f(2.0f, 0.01f, -1.0f, 0.0f) },
        { kTexUsageNormalmapDXT5nm, kTexColorSpaceLinear, 0.5f, Vector4f(1.0f, 0.01f, 0.0f, 0.0f) },
        { kTexUsageAlwaysPadded, kTexColorSpaceSRGB, 0.5f, Vector4f(1.0f, 0.01f, 0.0f, 0.0f) },
    };
    for (const auto& c : cases)
    {
        const Vector4f v = GetTextureDecodeValues(c.mode, c.space, c.intensity);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(v[i], c.expected[i], 1e-5f) << c.mode << " " << c.space << " " << c.intensity << " " << i;
    }
}
}
