/*
 * Keeps a light's settings and derives from them what rendering needs. Precalc turns colour,
 * intensity and spot angle into the final colour and cone factors, then picks the attenuation
 * texture, texture matrix kind and shader keyword and updates the halo and flare. The methods that
 * fill shader and device state read those derived values, so a change to a setting that feeds them
 * must be followed by SettingsChanged. While the light is listed in the light manager, its cached
 * position and matrix follow the transform; a separate flag tells when the cached device light has
 * to be rebuilt.
 */
#include "Runtime/Camera/Light.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/QualitySettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_FULL(Light, Light, false, &Light::InitializeClass, nullptr, &Light::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(Light)

namespace
{
// What lights read of the scene's render settings; their reset values while a scene has none.
Texture2D* DefaultSpotCookie()
{
    RenderSettings* settings = GetRenderSettingsPtr();
    return settings != nullptr ? settings->GetDefaultSpotCookie() : nullptr;
}
float HaloStrength()
{
    RenderSettings* settings = GetRenderSettingsPtr();
    return settings != nullptr ? settings->GetHaloStrength() : 0.5f;
}
float FlareStrength()
{
    RenderSettings* settings = GetRenderSettingsPtr();
    return settings != nullptr ? settings->GetFlareStrength() : 1.0f;
}
float FlareFadeSpeed()
{
    RenderSettings* settings = GetRenderSettingsPtr();
    return settings != nullptr ? settings->GetFlareFadeSpeed() : 3.0f;
}
const float kRenderModeSortBias[kLightRenderModeCount] = {0.0f, 1000.0f, -1000.0f};
const float kPI = 3.14159265358979323846f;
// The attenuation fades out linearly from this squared normalised distance; the float product, as stored data
// and the attenuation texture were made with it.
const float kAttenuationFadeStart = 0.8f * 0.8f;
// Flares ignore these layers when they test their visibility.
const uint32_t kFlareIgnoredLayers = 6;

Vireshold::FastPropertyName gLightTexture0;

void HandleTransformChanged(void* receiver, int, MessageData&)
{
    static_cast<Light*>(static_cast<Object*>(receiver))->TransformChanged();
}

ColorRGBAf Scaled(const ColorRGBAf& color, float scale)
{
    return ColorRGBAf(color.r * scale, color.g * scale, color.b * scale, color.a * scale);
}

uint8_t ToByte(float value)
{
    // Not a number gives 0.
    return value > 0.0f ? (uint8_t)(std::min(value, 1.0f) * 255.0f + 0.5f) : 0;
}

// Layer 5 gives 32. The mask with 31 keeps the shift within the width of the integer; without a
// game object the light counts as layer 0.
uint32_t LayerMaskOf(const Behaviour& behaviour)
{
    const Korva::GameObject* gameObject = behaviour.GetGameObjectPtr();
    return gameObject != nullptr ? 1u << (gameObject->GetLayer() & 31) : 1u;
}
}

float GetRenderModeSortBias(int renderMode)
{
    // SetRenderMode stores its value unchecked, so an unknown mode is caught here and gets no bias
    // instead of reading past the table.
    if (renderMode < 0 || renderMode >= kLightRenderModeCount)
        return 0.0f;
    return kRenderModeSortBias[renderMode];
}

void ShadowSettings::Reset()
{
    m_Type = kShadowNone;
    // -1 leaves the choice to the quality settings, see GetFinalShadowResolution.
    m_Resolution = -1;
    m_Strength = 1.0f;
    m_Bias = 0.05f;
    m_NormalBias = 0.4f;
}

Light::Light(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode)
    , m_WorldToLocalMatrix(Matrix4x4f::identity)
    , m_WorldPosition(Vector3f::zero)
    , m_Color(1.0f, 1.0f, 1.0f, 1.0f)
    , m_FinalColor(1.0f, 1.0f, 1.0f, 1.0f)
    , m_CullingMask(0xFFFFFFFFu)
    , m_Intensity(1.0f)
    , m_Range(10.0f)
    , m_SpotAngle(30.0f)
    , m_CookieSize(10.0f)
    , m_CotanHalfSpotAngle(3.7320508f)
    , m_InvCosHalfSpotAngle(1.0352762f)
    , m_RenderMode(kLightRenderModeAuto)
    , m_Lightmapping(kLightmappingRealtimeOnly)
    , m_Type(kLightPoint)
    , m_DrawHalo(false)
    , m_ActuallyLightmapped(false)
    , m_BounceIntensity(1.0f)
    , m_TextureMatrixKind(kLightTextureMatrixNone)
    , m_KeywordMode(kLightKeywordDirectional)
    , m_HaloHandle(0)
    , m_FlareHandle(-1)
    , m_GfxLightValid(false)
    , m_ListNode(this)
{
    // Filler until SetupVertexLight runs ComputeGfxLight, which the false m_GfxLightValid forces
    // on first use. For an area light the position, direction, angle and falloff are not computed,
    // so these values remain unless another type has written them.
    m_CachedGfxLight.position = Vector4f(0.0f, 0.0f, 0.0f, 1.0f);
    m_CachedGfxLight.spotDirection = Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    m_CachedGfxLight.color = ColorRGBAf(0.0f, 0.0f, 0.0f, 1.0f);
    m_CachedGfxLight.range = 0.0f;
    m_CachedGfxLight.quadAtten = 0.0f;
    m_CachedGfxLight.spotAngle = 0.0f;
    m_CachedGfxLight.type = kLightDirectional;
}

Light::~Light()
{
    // A light destroyed while listed leaves the list with its node.
}

void Light::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(ClassID(Light), kTransformChanged, &HandleTransformChanged,
                                              kMessageInt);
    RegisterAllowNameConversion("Light", "m_IndirectIntensity", "m_BounceIntensity");
    gLightTexture0.Init("_LightTexture0");
}

void Light::CleanupClass()
{
}

// Restores the same defaults as the constructor. The final colour, attenuation texture and cached
// device light are left alone, so Precalc must run before the light is drawn; AwakeFromLoad does
// that.
void Light::Reset()
{
    Super::Reset();
    m_Shadows.Reset();
    m_Type = kLightPoint;
    m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 1.0f);
    m_Intensity = 1.0f;
    m_Range = 10.0f;
    m_SpotAngle = 30.0f;
    m_CookieSize = 10.0f;
    m_Cookie = PPtr<Texture>();
    m_DrawHalo = false;
    m_ActuallyLightmapped = false;
    m_Flare = PPtr<Flare>();
    m_RenderMode = kLightRenderModeAuto;
    m_CullingMask.m_Bits = 0xFFFFFFFFu;
    m_Lightmapping = kLightmappingRealtimeOnly;
    m_BounceIntensity = 1.0f;
    // These two are the cotangent and inverse cosine of 15 degrees, half the default spot angle,
    // and have to change together with it.
    m_CotanHalfSpotAngle = 3.7320508f;
    m_InvCosHalfSpotAngle = 1.0352762f;
}

void Light::CheckConsistency()
{
    Super::CheckConsistency();
    if (Texture* cookie = m_Cookie)
    {
        // Point lights keep only cubemap cookies and the other types keep only flat ones; a cookie
        // that does not match is cleared, not converted.
        const bool cube = Object::IsDerivedFromClassID(cookie->GetClassID(), ClassID(Cubemap));
        if (m_Type == kLightPoint)
        {
            if (!cube)
                m_Cookie = PPtr<Texture>();
        }
        else if (cube)
            m_Cookie = PPtr<Texture>();
        else if (m_Type == kLightSpot && cookie->GetDataWidth() != cookie->GetDataHeight())
        {
            DebugStringToFile("Spotlight cookies must be square (width and height must be equal)", 0, __FILE__,
                              __LINE__, kError, GetInstanceID());
            m_Cookie = PPtr<Texture>();
        }
    }
    m_Type = std::clamp(m_Type, (int)kLightSpot, (int)kLightArea);
    if (m_Lightmapping != kLightmappingBakedAndRealtime && m_Lightmapping != kLightmappingBakedOnly &&
        m_Lightmapping != kLightmappingRealtimeOnly)
        m_Lightmapping = kLightmappingRealtimeOnly;
    m_Range = std::max(0.0f, m_Range);
    // Half of the angle stays within 0.5 to 89.5 degrees, so neither the sine nor the cosine that
    // Precalc divides by reaches 0.
    m_SpotAngle = std::clamp(m_SpotAngle, 1.0f, 179.0f);
    m_CookieSize = std::max(0.0f, m_CookieSize);
    m_Shadows.m_Bias = std::clamp(m_Shadows.m_Bias, 0.0f, 10.0f);
    m_Shadows.m_NormalBias = std::clamp(m_Shadows.m_NormalBias, 0.0f, 3.0f);
}

void Light::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Skipped for data coming from disk; AddToManager reads the transform itself when the light is
    // listed.
    if ((mode & kDidLoadFromDisk) == 0 && IsEnabledAndActive())
        RefreshTransformCache();
    m_GfxLightValid = false;
    Precalc();
}

void Light::AddToManager()
{
    // The position must be current first, because the halo and flare are placed with it.
    RefreshTransformCache();
    GetLightManager().AddLight(this);
    SetupHalo();
    SetupFlare();
}

void Light::RemoveFromManager()
{
    if (m_ListNode.IsInList())
        GetLightManager().RemoveLight(this);
    // 0 means no halo, while a flare uses -1. The handle is cleared even when the halo manager is
    // already gone, so it is not used again.
    if (m_HaloHandle != 0)
    {
        if (HaloManager* halos = GetHaloManagerPtr())
            halos->DeleteHalo(m_HaloHandle);
    }
    m_HaloHandle = 0;
    if (m_FlareHandle != -1)
        FlareManager::Get().DeleteFlare(m_FlareHandle);
    m_FlareHandle = -1;
}

// An unlisted light only marks its device light stale; its cached matrix and position are
// refreshed when AddToManager lists it.
void Light::TransformChanged()
{
    if (m_ListNode.IsInList())
    {
        RefreshTransformCache();
        Precalc();
    }
    m_GfxLightValid = false;
}

void Light::RefreshTransformCache()
{
    const Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    if (transform == nullptr)
        return;
    // Taken without scale, so a scaled transform does not change distances measured in light
    // space.
    m_WorldToLocalMatrix = transform->GetWorldToLocalMatrixNoScale();
    m_WorldPosition = transform->GetPosition();
}

Vector3f Light::GetWorldForward() const
{
    const Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    return transform != nullptr ? transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f)) : Vector3f(0.0f, 0.0f, 1.0f);
}

void Light::Precalc()
{
    // The intensity is applied before the colour space conversion, so in linear space the product
    // is converted, not the colour alone. Alpha is left unconverted.
    m_FinalColor = Scaled(m_Color, m_Intensity);
    if (IsActiveColorSpaceLinear())
    {
        m_FinalColor.r = GammaToLinearSpace(m_FinalColor.r);
        m_FinalColor.g = GammaToLinearSpace(m_FinalColor.g);
        m_FinalColor.b = GammaToLinearSpace(m_FinalColor.b);
    }

    // Half the cone in radians: 30 gives 15 degrees or about 0.262, with a cotangent of about
    // 3.732 and an inverse cosine of about 1.035.
    const float halfAngle = (m_SpotAngle * 0.5f / 360.0f) * 2.0f * kPI;
    m_CotanHalfSpotAngle = std::cos(halfAngle) / std::sin(halfAngle);
    m_InvCosHalfSpotAngle = 1.0f / std::cos(halfAngle);

    SetupAttenuation();
    SetupHalo();
    SetupFlare();
}

// Chooses three values that belong together: the texture SetPropsToVireshold binds, the matrix
// GetMatrix builds and the keyword SetLightKeyword enables. Types without a case here, such as
// area, keep the values set before.
void Light::SetupAttenuation()
{
    Texture* cookie = m_Cookie;
    switch (m_Type)
    {
    case kLightPoint:
        if (cookie != nullptr)
            m_AttenuationTexture = cookie;
        else
            m_AttenuationTexture = builtintex::GetAttenuationTexture();
        m_TextureMatrixKind = kLightTextureMatrixPoint;
        m_KeywordMode = cookie != nullptr ? kLightKeywordPointCookie : kLightKeywordPoint;
        break;
    case kLightDirectional:
        m_AttenuationTexture = cookie;
        m_TextureMatrixKind = cookie != nullptr ? kLightTextureMatrixDirectionalCookie : kLightTextureMatrixNone;
        m_KeywordMode = cookie != nullptr ? kLightKeywordDirectionalCookie : kLightKeywordDirectional;
        break;
    case kLightSpot:
        if (cookie != nullptr)
            m_AttenuationTexture = cookie;
        else if (IsEnabledAndActive())
            m_AttenuationTexture = DefaultSpotCookie();
        else
            m_AttenuationTexture = PPtr<Texture>();
        m_TextureMatrixKind = kLightTextureMatrixSpot;
        m_KeywordMode = kLightKeywordSpot;
        break;
    default:
        break;
    }
}

void Light::SetupHalo()
{
    HaloManager* halos = GetHaloManagerPtr();
    if (m_DrawHalo && IsEnabledAndActive())
    {
        if (halos == nullptr)
            return;
        const float strength = HaloStrength();
        if (m_HaloHandle == 0)
            m_HaloHandle = halos->AddHalo();
        if (m_HaloHandle == 0)
            return;
        // Starts from m_Color, not the colour-space converted m_FinalColor. The strength is
        // converted to gamma for the colour but used as it is for the size: range 10 with strength
        // 0.5 gives 5.
        const ColorRGBAf color = Scaled(m_Color, m_Intensity * LinearToGammaSpace(strength));
        const ColorRGBA32 bytes(ToByte(color.r), ToByte(color.g), ToByte(color.b), ToByte(color.a));
        halos->UpdateHalo(m_HaloHandle, m_WorldPosition, bytes, m_Range * strength, LayerMaskOf(*this));
    }
    else if (m_HaloHandle != 0)
    {
        if (halos != nullptr)
            halos->DeleteHalo(m_HaloHandle);
        m_HaloHandle = 0;
    }
}

void Light::SetupFlare()
{
    Flare* flare = m_Flare;
    if (flare != nullptr && IsEnabledAndActive())
    {
        const bool directional = m_Type == kLightDirectional;
        // A directional light has no place, so the flare gets its forward direction instead of a
        // position, and the flag tells which of the two was passed.
        const Vector3f position = directional ? GetWorldForward() : m_WorldPosition;
        FlareManager& flares = FlareManager::Get();
        if (m_FlareHandle == -1)
            m_FlareHandle = flares.AddFlare();
        flares.UpdateFlare(m_FlareHandle, flare, position, directional, FlareStrength(),
                           Scaled(m_Color, m_Intensity), FlareFadeSpeed(), LayerMaskOf(*this),
                           kFlareIgnoredLayers);
    }
    else if (m_FlareHandle != -1)
    {
        FlareManager::Get().DeleteFlare(m_FlareHandle);
        m_FlareHandle = -1;
    }
}

void Light::SettingsChanged()
{
    m_GfxLightValid = false;
    Precalc();
}

// This setter and the ones after it, down to SetShadowSettings, store without calling
// SettingsChanged, because neither Precalc nor ComputeGfxLight reads their values.
void Light::SetCullingMask(unsigned mask)
{
    m_CullingMask.m_Bits = mask;
}

void Light::SetRenderMode(int mode)
{
    m_RenderMode = mode;
}

void Light::SetLightmapping(int mode)
{
    m_Lightmapping = mode;
}

void Light::SetActuallyLightmapped(bool lightmapped)
{
    m_ActuallyLightmapped = lightmapped;
}

void Light::SetBounceIntensity(float intensity)
{
    m_BounceIntensity = intensity;
}

void Light::SetShadowSettings(const ShadowSettings& settings)
{
    m_Shadows = settings;
}

int Light::GetFinalShadowResolution() const
{
    if (m_Shadows.m_Resolution != -1)
        return m_Shadows.m_Resolution;
    const QualitySettings* quality = GetQualitySettingsPtr();
    return quality != nullptr ? quality->GetCurrent().shadowResolution
                              : QualitySettings::QualitySetting().shadowResolution;
}

bool Light::IsValidToRender() const
{
    switch (m_Type)
    {
    case kLightSpot:
        return m_Range >= 0.001f && m_SpotAngle >= 0.001f;
    case kLightPoint:
        return m_Range >= 1e-8f;
    default:
        return true;
    }
}

int Light::GetLightmappingForBake() const
{
    return m_Type == kLightArea ? (int)kLightmappingBakedOnly : m_Lightmapping;
}

float Light::AttenuateNormalized(float d)
{
    if (d > 1.0f)
        return 0.0f;
    float value = 1.0f / (1.0f + 25.0f * d);
    if (d > kAttenuationFadeStart)
        value *= 1.0f - (d - kAttenuationFadeStart) / (1.0f - kAttenuationFadeStart);
    return value;
}

void Light::SetPropsToVireshold(float scale) const
{
    GetGfxDevice().GetBuiltinParamValues().SetVectorParam(
        kShaderVecPixelLightColor0,
        Vector4f(m_FinalColor.r * scale, m_FinalColor.g * scale, m_FinalColor.b * scale, m_FinalColor.a * scale));
    Texture* texture = m_AttenuationTexture;
    // A directional light without a cookie has no texture, and the property then keeps its earlier
    // value.
    if (texture != nullptr && Vireshold::g_SharedPassContext != nullptr)
        Vireshold::g_SharedPassContext->m_Properties.SetTexture(gLightTexture0, texture);
}

void Light::SetLightKeyword() const
{
    if (Vireshold::g_SharedPassContext == nullptr)
        return;
    ShaderKeywordSet& keywords = Vireshold::g_SharedPassContext->m_Keywords;
    // The light keywords take the numbers from 0 up and exclude each other, so they are cleared
    // before one is set; otherwise the previous light's keyword would stay on.
    for (int keyword = 0; keyword < kLightKeywordCount; ++keyword)
        keywords.Disable(keyword);
    keywords.Enable(m_KeywordMode);
}

// Products apply from right to left: world to light space first, then the scaling and what
// follows. Each case builds in a local and writes out last, so out may be the same matrix as
// worldToLight. Without a matrix kind out is left unchanged.
void Light::GetMatrix(const Matrix4x4f* worldToLight, Matrix4x4f* out) const
{
    Matrix4x4f scale;
    switch (m_TextureMatrixKind)
    {
    case kLightTextureMatrixDirectionalCookie:
    {
        // Centres the cookie on the light's axis: with size 10, a light-space x of -5 gives 0, 0
        // gives 0.5 and 5 gives 1. The zero scale drops depth.
        const float inverseSize = 1.0f / m_CookieSize;
        Matrix4x4f result;
        result.SetTranslate(Vector3f(0.5f, 0.5f, 0.0f));
        scale.SetScale(Vector3f(inverseSize, inverseSize, 0.0f));
        result *= scale;
        result *= *worldToLight;
        *out = result;
        break;
    }
    case kLightTextureMatrixPoint:
    {
        const float inverseRange = 1.0f / m_Range;
        scale.SetScale(Vector3f(inverseRange, inverseRange, inverseRange));
        scale *= *worldToLight;
        *out = scale;
        break;
    }
    case kLightTextureMatrixSpot:
    {
        const float inverseRange = 1.0f / m_Range;
        Matrix4x4f projection = Matrix4x4f::identity;
        // Puts depth times 2 tan(half angle) into w, so dividing by w gives -0.5 to 0.5 across the
        // cone at every depth. At 90 degrees the cotangent is 1 and w is 2z, so the edge x = z
        // gives 0.5.
        projection.Get(3, 2) = 2.0f / m_CotanHalfSpotAngle;
        projection.Get(3, 3) = 0.0f;
        scale.SetScale(Vector3f(inverseRange, inverseRange, inverseRange));
        projection *= scale;
        projection *= *worldToLight;
        *out = projection;
        break;
    }
    default:
        break;
    }
}

void Light::ComputeGfxLight(GfxVertexLight& out) const
{
    out.type = m_Type;
    out.color = m_FinalColor;
    out.range = m_Range;
    switch (m_Type)
    {
    case kLightSpot:
    {
        const Vector3f forward = GetWorldForward();
        // w is 1 for a position and 0 for a direction, which lets the directional case below use
        // the same field for its forward vector.
        out.position = Vector4f(m_WorldPosition.x, m_WorldPosition.y, m_WorldPosition.z, 1.0f);
        out.spotDirection = Vector4f(forward.x, forward.y, forward.z, 0.0f);
        out.spotAngle = m_SpotAngle;
        out.quadAtten = CalcQuadFac(m_Range);
        break;
    }
    case kLightDirectional:
    {
        const Vector3f forward = GetWorldForward();
        out.position = Vector4f(forward.x, forward.y, forward.z, 0.0f);
        out.spotDirection = Vector4f(1.0f, 0.0f, 0.0f, 0.0f);
        out.spotAngle = -1.0f;
        out.quadAtten = 0.0f;
        break;
    }
    case kLightPoint:
        out.position = Vector4f(m_WorldPosition.x, m_WorldPosition.y, m_WorldPosition.z, 1.0f);
        out.spotDirection = Vector4f(1.0f, 0.0f, 0.0f, 0.0f);
        out.spotAngle = -1.0f;
        out.quadAtten = CalcQuadFac(m_Range);
        break;
    case kLightArea:
        break;
    default:
        DebugStringToFile("Unsupported light type", 0, __FILE__, __LINE__, kError, GetInstanceID());
        break;
    }
}

void Light::SetupVertexLight(int index, float scale) const
{
    if (!m_GfxLightValid)
    {
        ComputeGfxLight(m_CachedGfxLight);
        m_GfxLightValid = true;
    }
    // Rewritten on each call because the scale may differ between calls, while the rest of the
    // cache depends only on settings and transform. Starting from m_FinalColor keeps scales from
    // piling up.
    m_CachedGfxLight.color = ColorRGBAf(m_FinalColor.r * scale, m_FinalColor.g * scale, m_FinalColor.b * scale, 1.0f);
    GetGfxDevice().SetLight(index, m_CachedGfxLight);
}
