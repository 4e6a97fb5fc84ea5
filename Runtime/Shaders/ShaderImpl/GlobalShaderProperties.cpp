/*
 * Holds the shader runtime's process-wide switches, starts and stops the services behind it, and
 * fills the device's built-in time and colour-space vectors. Start-up and shut-down are paired
 * through one flag: a repeated start does nothing until a clean-up has cleared it. The update does
 * not look at that flag; it needs only a device, and works out each vector from the time manager
 * and the active colour space before storing it by index.
 */
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"

#include <cmath>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Utilities/TestProbe.h"

namespace Vireshold
{
int32_t g_GlobalMaximumShaderLOD = 2147483647;
int32_t g_GlobalFogMode = 0;
bool g_GlobalAllowShaderStencil = true;

namespace
{
// Built-in vector indices written here.
enum
{
    kTimeVector = 68,
    kSinTimeVector = 69,
    kCosTimeVector = 70,
    kPiTimeVector = 71,
    kDeltaTimeVector = 72,
    kColorSpaceGreyVector = 82,
    kColorSpaceDoubleVector = 83,
    kColorSpaceLuminanceVector = 84,
    kLightGammaCorrectionVector = 85,
    kColorSpaceDielectricSpecVector = 96
};

// Returned by reference, so the same call serves to test the flag and to set it.
bool& Initialized()
{
    static bool s_Initialized = false;
    return s_Initialized;
}

// Keeps a frame time within 0.005 to 0.2 seconds. The caller divides by the result, so a zero
// delta must not get through: 0 becomes 0.005, and its reciprocal 200.
float ClampDelta(float dt)
{
    if (dt < 0.005f)
        return 0.005f;
    if (dt > 0.2f)
        return 0.2f;
    return dt;
}
}

void InitVireshold()
{
    testprobe::Trace("Vireshold::InitVireshold");
    if (Initialized())
        return;
    Initialized() = true;
    // Drops a limit set during an earlier run in the same process.
    g_GlobalMaximumShaderLOD = 2147483647;
    CreateDefaultTexEnvs();
}

void CleanupVireshold()
{
    DestroyDefaultTexEnvs();
    // Ordinary property ids kept across this call fail FastPropertyName::IsCurrent afterwards; ids
    // of built-in parameters still pass it.
    CleanupFastPropertyNames();
    ClearShaderTags();
    keywords::Cleanup();
    g_LastParsedShaderName.clear();
    ClearShaderStateStack();
    // A later start-up in the same process sets everything up again.
    Initialized() = false;
}

void UpdateGlobalShaderProperties(float time)
{
    testprobe::Trace("Vireshold::UpdateGlobalShaderProperties");
    GfxDevice* device = GetUncheckedGfxDevice();
    // The values live in the device, so without one there is nowhere to write them.
    if (device == nullptr)
        return;
    BuiltinShaderParamValues& values = device->GetBuiltinParamValues();

    const TimeManager* timeManager = GetTimeManagerPtr();
    float t = time;
    // Without a time manager the clock stands at 0.
    if (time < 0.0f)
        t = timeManager != nullptr ? (float)timeManager->GetTimeSinceLevelLoad() : 0.0f;
    // A missing manager counts as a delta of 0, which the clamp raises to 0.005.
    const float dt = ClampDelta(timeManager != nullptr ? timeManager->GetDeltaTime() : 0.0f);
    const float sdt = ClampDelta(timeManager != nullptr ? timeManager->GetSmoothDeltaTime() : 0.0f);

    const float pi = 3.14159274f;
    // For t = 20 this stores (1, 20, 40, 60).
    values.SetVectorParam(kTimeVector, Vector4f(t * 0.05f, t, t * 2.0f, t * 3.0f));
    values.SetVectorParam(kSinTimeVector,
                          Vector4f(std::sin(t * 0.125f), std::sin(t * 0.25f), std::sin(t * 0.5f), std::sin(t)));
    values.SetVectorParam(kCosTimeVector,
                          Vector4f(std::cos(t * 0.125f), std::cos(t * 0.25f), std::cos(t * 0.5f), std::cos(t)));
    // Each multiple of the time is wrapped into one span of pi: t = 4 gives about (0.858, 1.717,
    // 2.575, 0.292).
    values.SetVectorParam(kPiTimeVector, Vector4f(std::fmod(t, pi), std::fmod(t * 2.0f, pi),
                                                  std::fmod(t * 3.0f, pi), std::fmod(t * 4.0f, pi)));
    // Each delta is followed by its reciprocal, for example 0.02 and 50.
    values.SetVectorParam(kDeltaTimeVector, Vector4f(dt, 1.0f / dt, sdt, 1.0f / sdt));

    const int colorSpace = GetActiveColorSpace();
    // Only 1 takes this set. Gamma (0) and a colour space not yet known both take the other
    // branch.
    if (colorSpace == 1)
    {
        // Only the first three parts depend on the colour space here and in the next vector: the
        // last stays 0.5 for grey and 2 for double in both sets.
        values.SetVectorParam(kColorSpaceGreyVector, Vector4f(0.214041144f, 0.214041144f, 0.214041144f, 0.5f));
        values.SetVectorParam(kColorSpaceDoubleVector, Vector4f(4.5947938f, 4.5947938f, 4.5947938f, 2.0f));
        // The last part is one minus the others: about 0.96 here, about 0.78 in the other set.
        values.SetVectorParam(kColorSpaceDielectricSpecVector,
                              Vector4f(0.0400020517f, 0.0400020517f, 0.0400020517f, 1.0f - 0.0400020517f));
        // The last part is 1 here and 0 in the other set, so it also tells which set is active.
        values.SetVectorParam(kColorSpaceLuminanceVector, Vector4f(0.0396819152f, 0.45802179f, 0.00609653955f, 1.0f));
    }
    else
    {
        values.SetVectorParam(kColorSpaceGreyVector, Vector4f(0.5f, 0.5f, 0.5f, 0.5f));
        values.SetVectorParam(kColorSpaceDoubleVector, Vector4f(2.0f, 2.0f, 2.0f, 2.0f));
        values.SetVectorParam(kColorSpaceDielectricSpecVector,
                              Vector4f(0.220922261f, 0.220922261f, 0.220922261f, 1.0f - 0.220922261f));
        values.SetVectorParam(kColorSpaceLuminanceVector, Vector4f(0.22f, 0.707f, 0.071f, 0.0f));
    }
    // Chosen by "gamma" alone: linear and not-yet-known colour spaces share the other set.
    if (colorSpace == 0)
        values.SetVectorParam(kLightGammaCorrectionVector, Vector4f(0.579373181f, 0.0217741616f, 97.005867f, 0.60024792f));
    else
        values.SetVectorParam(kLightGammaCorrectionVector, Vector4f(0.785398185f, 0.159154937f, 8.0f, 0.797884524f));
}
}
