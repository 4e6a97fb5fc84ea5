#pragma once

// A light on a game object: its stored settings, the values derived from them (final colour, cone factors, light
// texture, texture matrix kind and shader keyword), its place in the light manager's list while enabled and
// active, its halo and flare entries, and the operations that put it into the graphics device.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Utilities/BitField.h"
#include "Runtime/Utilities/LinkedList.h"

class Flare;

enum ShadowType
{
    kShadowNone = 0,
    kShadowHard = 1,
    kShadowSoft = 2
};

// 0 automatic, 1 important (always per pixel), 2 not important (per vertex or spherical harmonics).
enum LightRenderMode
{
    kLightRenderModeAuto = 0,
    kLightRenderModeForcePixel = 1,
    kLightRenderModeForceVertex = 2,
    kLightRenderModeCount = 3
};

// How a light's texture is projected (GetMatrix).
enum LightTextureMatrixKind
{
    kLightTextureMatrixSpot = 0,
    kLightTextureMatrixPoint = 1,
    kLightTextureMatrixDirectionalCookie = 2,
    kLightTextureMatrixNone = 3
};

// Indices of the light keywords among the built-in shader keywords.
enum LightKeyword
{
    kLightKeywordSpot = 0,
    kLightKeywordDirectional = 1,
    kLightKeywordDirectionalCookie = 2,
    kLightKeywordPoint = 3,
    kLightKeywordPointCookie = 4,
    kLightKeywordCount = 5
};

// Sort bias of a render mode, added to a light's importance.
float GetRenderModeSortBias(int renderMode);

struct ShadowSettings
{
    int m_Type;
    int m_Resolution; // -1: the quality level's
    float m_Strength;
    float m_Bias;
    float m_NormalBias;

    ShadowSettings() { Reset(); }
    void Reset();

    static const char* GetTypeString() { return "ShadowSettings"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Type, "m_Type", kSimpleEditorMask);
        transfer.Transfer(m_Resolution, "m_Resolution");
        transfer.Transfer(m_Strength, "m_Strength");
        transfer.Transfer(m_Bias, "m_Bias");
        transfer.Transfer(m_NormalBias, "m_NormalBias");
    }
};

class Light : public Behaviour
{
    REGISTER_DERIVED_CLASS(Light, Behaviour)
    DECLARE_OBJECT_SERIALIZE()
public:
    // Exactly one of these bits.
    enum Lightmapping
    {
        kLightmappingBakedAndRealtime = 1,
        kLightmappingBakedOnly = 2,
        kLightmappingRealtimeOnly = 4
    };

    Light(MemLabelId label, ObjectCreationMode mode);
    ~Light() override;

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // The transform moved: refreshes the cached matrix and position while listed.
    void TransformChanged();
    // Recomputes every derived value and the halo and flare entries.
    void Precalc();

    // Settings; each setter rebuilds the derived values.
    int GetType() const { return m_Type; }
    void SetType(int type) { SetLightSetting(m_Type, type); }
    const ColorRGBAf& GetColor() const { return m_Color; }
    void SetColor(const ColorRGBAf& color) { SetLightSetting(m_Color, color); }
    float GetIntensity() const { return m_Intensity; }
    void SetIntensity(float intensity) { SetLightSetting(m_Intensity, intensity); }
    float GetRange() const { return m_Range; }
    void SetRange(float range) { SetLightSetting(m_Range, range); }
    float GetSpotAngle() const { return m_SpotAngle; }
    void SetSpotAngle(float angle) { SetLightSetting(m_SpotAngle, angle); }
    float GetCookieSize() const { return m_CookieSize; }
    void SetCookieSize(float size) { SetLightSetting(m_CookieSize, size); }
    Texture* GetCookie() const { return m_Cookie; }
    void SetCookie(Texture* cookie) { SetLightSetting(m_Cookie, cookie); }
    PPtr<Flare> GetFlare() const { return m_Flare; }
    void SetFlare(PPtr<Flare> flare) { SetLightSetting(m_Flare, flare); }
    unsigned GetCullingMask() const { return m_CullingMask.m_Bits; }
    void SetCullingMask(unsigned mask);
    int GetRenderMode() const { return m_RenderMode; }
    void SetRenderMode(int mode);
    int GetLightmapping() const { return m_Lightmapping; }
    void SetLightmapping(int mode);
    bool GetDrawHalo() const { return m_DrawHalo; }
    void SetDrawHalo(bool draw) { SetLightSetting(m_DrawHalo, draw); }
    bool GetActuallyLightmapped() const { return m_ActuallyLightmapped; }
    void SetActuallyLightmapped(bool lightmapped);
    float GetBounceIntensity() const { return m_BounceIntensity; }
    void SetBounceIntensity(float intensity);
    const ShadowSettings& GetShadowSettings() const { return m_Shadows; }
    void SetShadowSettings(const ShadowSettings& settings);
    int GetShadows() const { return m_Shadows.m_Type; }

    // Derived values.
    const ColorRGBAf& GetFinalColor() const { return m_FinalColor; }
    float GetCotanHalfSpotAngle() const { return m_CotanHalfSpotAngle; }
    float GetInvCosHalfSpotAngle() const { return m_InvCosHalfSpotAngle; }
    Texture* GetLightTexture() const { return m_AttenuationTexture; }
    int GetTextureMatrixKind() const { return m_TextureMatrixKind; }
    int GetLightKeyword() const { return m_KeywordMode; }
    const Matrix4x4f& GetWorldToLocalMatrix() const { return m_WorldToLocalMatrix; }
    const Vector3f& GetWorldPosition() const { return m_WorldPosition; }
    // The transform's +z axis in world space.
    Vector3f GetWorldForward() const;
    int GetHaloHandle() const { return m_HaloHandle; }
    int GetFlareHandle() const { return m_FlareHandle; }
    bool IsInLightManager() const { return m_ListNode.IsInList(); }
    ListNode<Light>& GetListNode() { return m_ListNode; }

    // The shadow resolution in effect: the light's own, or the quality level's for -1.
    int GetFinalShadowResolution() const;
    bool IsValidToRender() const;
    int GetLightmappingForBake() const;

    static float CalcQuadFac(float range) { return 25.0f / (range * range); }
    float AttenuateApprox(float distanceSquared) const { return 1.0f / (1.0f + distanceSquared * CalcQuadFac(m_Range)); }
    // d is the squared distance over the squared range: 1 / (1 + 25 d), fading linearly to 0 from 0.8² up to 1.
    static float AttenuateNormalized(float d);

    // Device uploads.
    void SetPropsToVireshold(float scale) const;
    void SetLightKeyword() const;
    void GetMatrix(const Matrix4x4f* worldToLight, Matrix4x4f* out) const;
    void ComputeGfxLight(GfxVertexLight& out) const;
    void SetupVertexLight(int index, float scale) const;

    // Rebuilt when the render settings change (their default cookie, halo and flare values).
    void SetupAttenuation();
    void SetupHalo();
    void SetupFlare();

private:
    void RefreshTransformCache();
    void SettingsChanged();
    // Stores a setting; the derived values are rebuilt.
    template <class Setting, class Value>
    void SetLightSetting(Setting& setting, const Value& value)
    {
        setting = value;
        SettingsChanged();
    }
    bool IsEnabledAndActive() const { return GetEnabled() && IsActive(); }

    Matrix4x4f m_WorldToLocalMatrix;
    Vector3f m_WorldPosition;
    ShadowSettings m_Shadows;
    ColorRGBAf m_Color;
    ColorRGBAf m_FinalColor;
    PPtr<Flare> m_Flare;
    PPtr<Texture> m_Cookie;
    BitField m_CullingMask;
    float m_Intensity;
    float m_Range;
    float m_SpotAngle;
    float m_CookieSize;
    float m_CotanHalfSpotAngle;
    float m_InvCosHalfSpotAngle;
    int m_RenderMode;
    int m_Lightmapping;
    int m_Type;
    bool m_DrawHalo;
    bool m_ActuallyLightmapped;
    float m_BounceIntensity;
    PPtr<Texture> m_AttenuationTexture;
    int m_TextureMatrixKind;
    int m_KeywordMode;
    int m_HaloHandle;
    int m_FlareHandle;
    mutable GfxVertexLight m_CachedGfxLight;
    mutable bool m_GfxLightValid;

    ListNode<Light> m_ListNode;
};

template<class TransferFunction>
void Light::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(6);
    transfer.Transfer(m_Type, "m_Type", kSimpleEditorMask);
    transfer.Transfer(m_Color, "m_Color", kSimpleEditorMask);
    transfer.Transfer(m_Intensity, "m_Intensity");
    transfer.Transfer(m_Range, "m_Range", kSimpleEditorMask);
    transfer.Transfer(m_SpotAngle, "m_SpotAngle", kSimpleEditorMask);
    transfer.Transfer(m_CookieSize, "m_CookieSize");
    transfer.Transfer(m_Shadows, "m_Shadows");
    transfer.Transfer(m_Cookie, "m_Cookie");
    transfer.Transfer(m_DrawHalo, "m_DrawHalo", kSimpleEditorMask);
    transfer.Transfer(m_ActuallyLightmapped, "m_ActuallyLightmapped", (TransferMetaFlags)0x800001);
    transfer.Align();
    transfer.Transfer(m_Flare, "m_Flare");
    transfer.Transfer(m_RenderMode, "m_RenderMode");
    transfer.Transfer(m_CullingMask, "m_CullingMask");
    transfer.Transfer(m_Lightmapping, "m_Lightmapping");
    transfer.Transfer(m_BounceIntensity, "m_BounceIntensity");

    if (transfer.IsVersionSmallerOrEqual(2))
        m_CookieSize = 2.0f * m_SpotAngle;
    if (transfer.IsVersionSmallerOrEqual(5))
    {
        m_Intensity *= 2.0f;
        if (IsActiveColorSpaceLinear())
            m_Intensity = LinearToGammaSpace(m_Intensity);
    }
}

void RegisterClass_Light();
