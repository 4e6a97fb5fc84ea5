/*
 * Turns the stored scene settings into the state that rendering reads: fog vectors and keywords,
 * global textures, ambient colours, the final ambient probe and the default reflection.
 * AwakeFromLoad pushes most of this at once, while later edits need the matching Apply or Update
 * method, since storing a value does not publish it. Colours are kept in gamma space and converted
 * on the way out when the active colour space is linear. The small helpers at the top do nothing
 * when the device or the shared pass context does not exist, so settings can load without
 * graphics.
 */
#include "Runtime/Camera/RenderSettings.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightCulling.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/GlobalShaderProperties.h"
#include "Runtime/Shaders/ShaderPassContext.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(RenderSettings, &RenderSettings::InitializeClass, &RenderSettings::PostInitializeClass,
                               &RenderSettings::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(RenderSettings)

namespace
{
const char kSpotCookieName[] = "Soft.psd";
// With these factors a base-2 exponential gives the natural one: 2^-(x*d)^2 equals
// e^-(density*d)^2 for x = density / sqrt(ln 2), and 2^-(y*d) equals e^-(density*d) for y =
// density / ln 2.
const float kFogDensityToExp = 1.2011224f;  // 1 / sqrt(ln 2)
const float kFogDensityToExp2 = 1.442695f;  // 1 / ln 2

ColorRGBAf Scaled(const ColorRGBAf& c, float s)
{
    return ColorRGBAf(c.r * s, c.g * s, c.b * s, c.a * s);
}

ColorRGBAf Difference(const ColorRGBAf& a, const ColorRGBAf& b)
{
    return ColorRGBAf(a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a);
}

// Colour times intensity in all four channels; r, g and b into linear space when asked.
ColorRGBAf ScaledColor(const ColorRGBAf& color, float intensity, bool linear)
{
    // Scaling comes before the conversion, so intensity acts on gamma values: grey 0.5 at
    // intensity 2 becomes 1.0 and stays 1.0 in linear space, while converting first would give
    // about 0.43. Alpha is scaled but not converted.
    ColorRGBAf c = Scaled(color, intensity);
    if (linear)
    {
        c.r = GammaToLinearSpace(c.r);
        c.g = GammaToLinearSpace(c.g);
        c.b = GammaToLinearSpace(c.b);
    }
    return c;
}

// The device's built-in vector of that name; nothing when there is no device or no such vector.
void SetBuiltinVector(const char* name, const Vector4f& value)
{
    GfxDevice* device = GetUncheckedGfxDevice();
    int index = -1;
    if (device == nullptr || !IsVectorBuiltinParam(name, &index))
        return;
    device->GetBuiltinParamValues().SetVectorParam(index, value);
}

void SetGlobalTexture(const char* name, Texture* texture)
{
    if (Vireshold::g_SharedPassContext == nullptr)
        return;
    Vireshold::FastPropertyName property;
    property.Init(name);
    Vireshold::g_SharedPassContext->m_Properties.SetTexture(property, texture);
}

// What a light does on each kind of change. Lights are not components of this build yet, so no object of their
// class exists to reach here.
void ApplyLightChange(Object& object, RenderSettings::LightsUpdateType type)
{
    // The cast is unchecked; the caller must pass an object of class Light or derived from it.
    Light& light = static_cast<Light&>(object);
    if (type == RenderSettings::kLightsUpdateAll)
        light.SetupAttenuation();
    if (type == RenderSettings::kLightsUpdateAll || type == RenderSettings::kLightsUpdateHalo)
        light.SetupHalo();
    if (type == RenderSettings::kLightsUpdateAll || type == RenderSettings::kLightsUpdateFlare)
        light.SetupFlare();
}
}

// Looks among the loaded objects first and then asks the persistent manager to read the object, so
// a call can trigger loading. The class is checked before the cast because a stored ID may name
// some other kind of object.
Light* LightReference::Resolve() const
{
    if (instanceID == 0)
        return nullptr;
    Object* object = Object::IDToPointer(instanceID);
    if (object == nullptr)
        object = ReadObjectFromPersistentManager(instanceID);
    if (object == nullptr || !Object::IsDerivedFromClassID(object->GetClassID(), ClassID(Light)))
        return nullptr;
    return static_cast<Light*>(object);
}

// These defaults are repeated in Reset, so change both together. The spot cookie is not looked up
// here; Reset and AwakeFromLoad do that.
RenderSettings::RenderSettings(MemLabelId label, ObjectCreationMode mode)
    : LevelGameManager(label, mode)
    , m_AmbientSkyColor(0.212f, 0.227f, 0.259f, 1.0f)
    , m_AmbientEquatorColor(0.114f, 0.125f, 0.133f, 1.0f)
    , m_AmbientGroundColor(0.047f, 0.043f, 0.035f, 1.0f)
    , m_AmbientIntensity(1.0f)
    , m_AmbientMode(kAmbientSkybox)
    , m_HaloStrength(0.5f)
    , m_FlareStrength(1.0f)
    , m_FlareFadeSpeed(3.0f)
    , m_Fog(false)
    , m_FogMode(kFogExp2)
    , m_FogColor(0.5f, 0.5f, 0.5f, 1.0f)
    , m_LinearFogStart(0.0f)
    , m_LinearFogEnd(300.0f)
    , m_FogDensity(0.01f)
    , m_ReflectionIntensity(1.0f)
    , m_DefaultReflectionMode(0)
    , m_DefaultReflectionResolution(128)
    , m_ReflectionBounces(1)
{
    // The probes start at zero here, and the final one stays so until UpdateFinalAmbientProbe
    // runs.
    m_AmbientProbe.SetZero();
    m_AmbientProbeInGamma.SetZero();
    m_FinalAmbientProbe.SetZero();
}

RenderSettings::~RenderSettings()
{
}

void RenderSettings::InitializeClass()
{
    // Maps older property names to the ones Transfer asks for; m_AmbientLight itself is only read
    // from data of version 1 or below.
    RegisterAllowNameConversion("RenderSettings", "m_Ambient", "m_AmbientLight");
    RegisterAllowNameConversion("RenderSettings", "m_AmbientSkyboxAmount", "m_AmbientIntensity");
    LightManager::InitializeClass();
    ReflectionProbes::InitializeClass();
}

void RenderSettings::PostInitializeClass()
{
    // AwakeFromLoad and ApplyHaloTexture take the attenuation and fallback halo textures from this
    // set.
    builtintex::GenerateBuiltinTextures();
}

void RenderSettings::CleanupClass()
{
    LightManager::CleanupClass();
    ReflectionProbes::CleanupClass();
}

// Leaves the skybox material, the sun, the stored probes and the generated reflection alone. Of
// the derived state only the ambient probe is recomputed; fog and halo reach the shaders through
// their Apply methods.
void RenderSettings::Reset()
{
    Super::Reset();
    m_AmbientSkyColor = ColorRGBAf(0.212f, 0.227f, 0.259f, 1.0f);
    m_AmbientEquatorColor = ColorRGBAf(0.114f, 0.125f, 0.133f, 1.0f);
    m_AmbientGroundColor = ColorRGBAf(0.047f, 0.043f, 0.035f, 1.0f);
    m_AmbientIntensity = 1.0f;
    m_AmbientMode = kAmbientSkybox;
    m_HaloStrength = 0.5f;
    m_FlareStrength = 1.0f;
    m_FlareFadeSpeed = 3.0f;
    m_Fog = false;
    m_FogMode = kFogExp2;
    m_FogColor = ColorRGBAf(0.5f, 0.5f, 0.5f, 1.0f);
    m_LinearFogStart = 0.0f;
    m_LinearFogEnd = 300.0f;
    m_FogDensity = 0.01f;
    m_ReflectionIntensity = 1.0f;
    m_DefaultReflectionMode = 0;
    m_DefaultReflectionResolution = 128;
    m_ReflectionBounces = 1;
    const BuiltinResourceManager* resources = GetBuiltinResourceManagerPtr();
    // Without a resource manager the ID becomes 0, an empty reference.
    m_SpotCookie.SetInstanceID(
        resources != nullptr ? resources->GetResourceInstanceID(ClassID(Texture2D), kSpotCookieName) : 0);
    m_HaloTexture = PPtr<Texture2D>();
    m_CustomReflection = PPtr<Cubemap>();
    UpdateFinalAmbientProbe();
}

void RenderSettings::CheckConsistency()
{
    Super::CheckConsistency();
    m_FogDensity = std::clamp(m_FogDensity, 0.0f, 1.0f);
    m_HaloStrength = std::clamp(m_HaloStrength, 0.0f, 1.0f);
    m_DefaultReflectionResolution = std::max(m_DefaultReflectionResolution, 2);
    // Keeps the linear fog range positive, as ApplyFogParams divides by it: start 50 with end 20
    // becomes end 50.01.
    m_LinearFogEnd = std::max(m_LinearFogEnd, m_LinearFogStart + 0.01f);
    m_ReflectionBounces = std::clamp(m_ReflectionBounces, 1, 5);
}

void RenderSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    SetGlobalTexture("_LightTextureB0", builtintex::GetAttenuationTexture());
    // The cast tests whether the reference leads to a texture, so a non-zero ID that no longer
    // resolves is replaced as well. If the built-in cookie does not resolve either, the reference
    // is cleared.
    if ((Texture2D*)m_SpotCookie == nullptr)
    {
        // Quietly 0 when the built-in file has no cookie: every level wakes its settings.
        const BuiltinResourceManager* resources = GetBuiltinResourceManagerPtr();
        m_SpotCookie.SetInstanceID(
            resources != nullptr ? resources->GetResourceInstanceID(ClassID(Texture2D), kSpotCookieName) : 0);
        if ((Texture2D*)m_SpotCookie == nullptr)
            m_SpotCookie.SetInstanceID(0);
    }
    UpdateFinalAmbientProbe();
    ApplyFogParams();
    ApplyHaloTexture();
    if (GfxDevice* device = GetUncheckedGfxDevice())
        device->DisableLights(0);
    // Settings just read from disk skip the walk over the lights; other wakes refresh attenuation,
    // halo and flare on the lights found.
    if ((mode & kDidLoadFromDisk) == 0)
        ApplyLightChanges(kLightsUpdateAll);
    UpdateDefaultReflection();
}

// Publishes the change at once, whereas SetUseFog only stores the flag.
void RenderSettings::SetUseFogNoDirty(bool fog)
{
    m_Fog = fog;
    ApplyFogParams();
}

void RenderSettings::ApplyFogParams()
{
    // Switching fog off overrides the stored mode without losing it, so switching it on again
    // restores the former look.
    const int mode = m_Fog ? m_FogMode : kFogDisabled;
    Vireshold::g_GlobalFogMode = mode;

    // Values for disabled fog: zero density and a far-off linear range.
    float start = 10000.0f, end = 20000.0f, density = 0.0f;
    Vector4f params(0.0f, 0.0f, 0.0f, 0.0f);
    if (m_Fog)
    {
        start = m_LinearFogStart;
        end = m_LinearFogEnd;
        density = m_FogDensity;
        // A density of 0.01 gives x of about 0.0120 and y of about 0.0144.
        params.x = density * kFogDensityToExp;
        params.y = density * kFogDensityToExp2;
        if (mode == kFogLinear)
        {
            // Makes z * distance + w equal (end - distance) / (end - start), which is 1 at the
            // start and 0 at the end. For 0 to 300, z is -1/300 and w is 1, so distance 150 gives
            // 0.5. A range close to zero yields scale 0 instead of a division blowing up.
            const float range = end - start;
            const float scale = std::fabs(range) > 0.0001f ? 1.0f / range : 0.0f;
            params.z = -scale;
            params.w = end * scale;
        }
    }
    SetBuiltinVector("korva_FogStart", Vector4f(start, start, start, start));
    SetBuiltinVector("korva_FogEnd", Vector4f(end, end, end, end));
    SetBuiltinVector("korva_FogDensity", Vector4f(density, density, density, density));
    SetBuiltinVector("korva_FogParams", params);
    const ColorRGBAf color = ScaledColor(m_FogColor, 1.0f, IsActiveColorSpaceLinear());
    SetBuiltinVector("korva_FogColor", Vector4f(color.r, color.g, color.b, m_FogColor.a));

    if (Vireshold::g_SharedPassContext != nullptr)
    {
        ShaderKeywordSet& keywords = Vireshold::g_SharedPassContext->m_Keywords;
        // At most one fog keyword may be on, so the previous one has to go before the current
        // mode's is enabled.
        keywords.Disable(kFogLinearKeyword);
        keywords.Disable(kFogExpKeyword);
        keywords.Disable(kFogExp2Keyword);
        // Relies on modes and keywords running in the same order: mode 3 gives 20 + 3 - 1 = 22. A
        // mode outside 1 to 3 enables none.
        if (mode >= kFogLinear && mode <= kFogExp2)
            keywords.Enable(kFogLinearKeyword + mode - kFogLinear);
    }
}

void RenderSettings::ApplyHaloTexture()
{
    Texture2D* halo = m_HaloTexture;
    SetGlobalTexture("_HaloFalloff", halo != nullptr ? halo : builtintex::GetHaloTexture());
}

void RenderSettings::ApplyLightChanges(LightsUpdateType type)
{
    std::vector<int> lights;
    Object::FindAllDerivedObjects(ClassID(Light), &lights, false);
    // Only IDs are collected above, so an object that is gone by the time of its turn is skipped.
    for (int instanceID : lights)
        if (Object* light = Object::IDToPointer(instanceID))
            ApplyLightChange(*light, type);
}

void RenderSettings::UpdateDefaultReflection()
{
    // Mode 0 takes the generated skybox cubemap, other values the custom one. The choice may be
    // null and is passed on as such.
    Cubemap* cubemap = m_DefaultReflectionMode == 0 ? (Cubemap*)m_GeneratedSkyboxReflection
                                                    : (Cubemap*)m_CustomReflection;
    if (ReflectionProbes* probes = GetReflectionProbesPtr())
        probes->SetDefaultTexture(PPtr<Texture>(cubemap), m_ReflectionIntensity);
}

// Rebuilds the probe from zero, so repeated calls do not accumulate. Call it after a change to the
// ambient mode, colours, intensity, stored probes or skybox material.
void RenderSettings::UpdateFinalAmbientProbe()
{
    const bool linear = IsActiveColorSpaceLinear();
    m_FinalAmbientProbe.SetZero();
    // Skybox mode needs a material for its stored probe to count; without one it falls through and
    // is lit like flat ambient from the sky colour.
    if (m_AmbientMode == kAmbientCustom ||
        (m_AmbientMode == kAmbientSkybox && (Korva::Material*)m_SkyboxMaterial != nullptr))
    {
        // The intensity is converted too, so that it is in the same space as the linear probe it
        // weights.
        const float intensity = linear ? GammaToLinearSpace(m_AmbientIntensity) : m_AmbientIntensity;
        m_FinalAmbientProbe.AddWeighted(linear ? m_AmbientProbe : m_AmbientProbeInGamma, intensity);
        return;
    }
    const ColorRGBAf sky = ScaledColor(m_AmbientSkyColor, m_AmbientIntensity, linear);
    ColorRGBAf equator = ScaledColor(m_AmbientEquatorColor, m_AmbientIntensity, linear);
    ColorRGBAf ground = ScaledColor(m_AmbientGroundColor, m_AmbientIntensity, linear);
    if (m_AmbientMode == kAmbientSkybox || m_AmbientMode == kAmbientFlat)
        equator = ground = sky;
    // The equator colour is the constant term, and sky and ground are added from above and below
    // as differences from it. With the default colours in gamma space, red is 0.114 all round,
    // +0.098 from above and -0.067 from below. In flat mode both differences are zero and only the
    // constant remains.
    m_FinalAmbientProbe.GetCoefficient(0, 0) += equator.r;
    m_FinalAmbientProbe.GetCoefficient(1, 0) += equator.g;
    m_FinalAmbientProbe.GetCoefficient(2, 0) += equator.b;
    m_FinalAmbientProbe.AddDirectionalLight(Vector3f(0.0f, 1.0f, 0.0f), Difference(sky, equator));
    m_FinalAmbientProbe.AddDirectionalLight(Vector3f(0.0f, -1.0f, 0.0f), Difference(ground, equator));
}

void RenderSettings::SetupAmbient() const
{
    const bool linear = IsActiveColorSpaceLinear();
    // The three colours are published as they stand, whatever the ambient mode.
    const ColorRGBAf sky = ScaledColor(m_AmbientSkyColor, m_AmbientIntensity, linear);
    const ColorRGBAf equator = ScaledColor(m_AmbientEquatorColor, m_AmbientIntensity, linear);
    const ColorRGBAf ground = ScaledColor(m_AmbientGroundColor, m_AmbientIntensity, linear);
    SetBuiltinVector("korva_AmbientSky", Vector4f(sky.r, sky.g, sky.b, sky.a));
    SetBuiltinVector("korva_AmbientEquator", Vector4f(equator.r, equator.g, equator.b, equator.a));
    SetBuiltinVector("korva_AmbientGround", Vector4f(ground.r, ground.g, ground.b, ground.a));
    if (GfxDevice* device = GetUncheckedGfxDevice())
    {
        const ColorRGBAf ambient = GetFFAmbientDeviceColor();
        const float values[4] = {ambient.r, ambient.g, ambient.b, ambient.a};
        device->SetAmbient(values);
    }
}

ColorRGBAf RenderSettings::GetFFAmbientDeviceColor() const
{
    // Halved after the conversion, alpha included: the default sky red in gamma space gives 0.212
    // * 1 * 0.5 = 0.106.
    return Scaled(ScaledColor(m_AmbientSkyColor, m_AmbientIntensity, IsActiveColorSpaceLinear()), 0.5f);
}

ColorRGBAf RenderSettings::GetFlatAmbientColor() const
{
    // Stays in gamma space and is not halved, unlike the device colour above.
    return Scaled(m_AmbientSkyColor, m_AmbientIntensity);
}

float RenderSettings::CalcFogFactor(float distance) const
{
    if (!m_Fog)
        return 0.0f;
    const float f = m_FogDensity * distance;
    // Grows from 0 at the camera towards 1: density 0.01 at distance 100 gives 1 - e^-1, about
    // 0.63.
    return 1.0f - std::exp(-(f * f));
}

Light* RenderSettings::GetSun() const
{
    if (Light* sun = m_Sun.Resolve())
        return sun;
    return FindBrightestDirectionalLight(false);
}

RenderSettings* GetRenderSettingsPtr()
{
    Object* manager = GetManagerFromContext(ManagerContext::kRenderSettings);
    if (manager == nullptr || !Object::IsDerivedFromClassID(manager->GetClassID(), ClassID(RenderSettings)))
        return nullptr;
    // Test fixtures register managers of their own under this class ID.
    return dynamic_cast<RenderSettings*>(manager);
}

RenderSettings& GetRenderSettings()
{
    // Dereferences without a check, so a manager must be registered; where that is uncertain, use
    // the pointer form.
    return *GetRenderSettingsPtr();
}
