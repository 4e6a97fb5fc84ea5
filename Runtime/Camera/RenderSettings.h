/*
 * Holds the scene's lighting and fog values together with their stored layout. The inline setters
 * only store a value; rendering sees it once the matching Apply, Update or Setup method has run,
 * and range limits are enforced by CheckConsistency rather than by the setters. Transfer moves the
 * fields to and from scene data and upgrades older versions while reading. The final ambient probe
 * is derived from the other fields and is not part of that data.
 */
#pragma once

// The scene-wide look: fog, ambient lighting, the skybox material, the sun, halo and flare strengths, the default
// spot cookie and the default reflection. Fog, ambient colours and the halo and attenuation textures go straight
// into global shader state; the ambient probe is kept for the render loops; the rest is read where needed.
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"
#include "Runtime/Shaders/Material.h"

class Light;

// Stored as "PPtr<Light>", by instance ID: a reference to a light component (class 108).
struct LightReference
{
    // Zero means no light is assigned.
    int instanceID = 0;

    static constexpr bool kIsObjectReference = true;
    static const char* GetTypeString() { return "PPtr<Light>"; }
    int GetInstanceID() const { return instanceID; }
    void SetInstanceID(int id) { instanceID = id; }
    // The loaded light, or null when the reference is empty or names no light.
    Light* Resolve() const;
    // Goes through TransferPPtr, so the number is handled as an object reference and not as a
    // plain integer.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { TransferPPtr(instanceID, transfer); }
};

// After changing fields call the method that publishes them: ApplyFogParams for fog,
// ApplyHaloTexture for the halo texture, UpdateFinalAmbientProbe and SetupAmbient for ambient
// light, UpdateDefaultReflection for the reflection.
class RenderSettings : public LevelGameManager
{
    REGISTER_DERIVED_CLASS(RenderSettings, LevelGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    // The numbers are stored in scene data, so existing ones must keep their meaning. Value 2 has
    // no name here; UpdateFinalAmbientProbe treats a value it does not know like trilight.
    enum AmbientMode
    {
        kAmbientSkybox = 0,
        kAmbientTrilight = 1,
        kAmbientFlat = 3,
        kAmbientCustom = 4
    };
    // Linear to Exp2 must stay consecutive, because ApplyFogParams computes the keyword from the
    // mode by adding an offset.
    enum FogMode
    {
        kFogDisabled = 0,
        kFogLinear = 1,
        kFogExp = 2,
        kFogExp2 = 3
    };
    // The first value also redoes attenuation, which the halo and flare values leave alone.
    enum LightsUpdateType
    {
        kLightsUpdateAll = 0,
        kLightsUpdateHalo = 1,
        kLightsUpdateFlare = 2
    };
    // Same order as the fog modes, without gaps: 20 for mode 1, 21 for mode 2, 22 for mode 3.
    enum
    {
        kFogLinearKeyword = 20,
        kFogExpKeyword = 21,
        kFogExp2Keyword = 22
    };

    RenderSettings(MemLabelId label, ObjectCreationMode mode);
    ~RenderSettings() override;

    static void InitializeClass();
    static void PostInitializeClass();
    static void CleanupClass();

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    void ApplyFogParams();
    void ApplyHaloTexture();
    void ApplyLightChanges(LightsUpdateType type);
    void UpdateDefaultReflection();
    void UpdateFinalAmbientProbe();
    // Ambient colours into the device's built-in vectors and its fixed-function ambient.
    void SetupAmbient() const;

    ColorRGBAf GetFFAmbientDeviceColor() const;
    ColorRGBAf GetFlatAmbientColor() const;
    // The finished probe, with intensity and colour space already applied; the stored probes
    // further down are its raw input.
    const SphericalHarmonicsL2& GetAmbientProbe() const { return m_FinalAmbientProbe; }
    float CalcFogFactor(float distance) const;
    // The light that acts as the sun: m_Sun, else the brightest directional light; null when there is none.
    Light* GetSun() const;
    // Gives the texture itself, or null when the reference does not resolve, while GetSpotCookie
    // hands out the reference.
    Texture2D* GetDefaultSpotCookie() const { return m_SpotCookie; }

    bool GetUseFog() const { return m_Fog; }
    void SetUseFogNoDirty(bool fog);
    // Shaders keep the former fog state until ApplyFogParams runs.
    void SetUseFog(bool fog) { m_Fog = fog; }
    int GetFogMode() const { return m_FogMode; }
    void SetFogMode(int mode) { m_FogMode = mode; }
    const ColorRGBAf& GetFogColor() const { return m_FogColor; }
    void SetFogColor(const ColorRGBAf& color) { m_FogColor = color; }
    float GetLinearFogStart() const { return m_LinearFogStart; }
    void SetLinearFogStart(float value) { m_LinearFogStart = value; }
    float GetLinearFogEnd() const { return m_LinearFogEnd; }
    // Not checked against the start here; CheckConsistency later raises an end that lies below
    // start + 0.01.
    void SetLinearFogEnd(float value) { m_LinearFogEnd = value; }
    float GetFogDensity() const { return m_FogDensity; }
    void SetFogDensity(float value) { m_FogDensity = value; }

    const ColorRGBAf& GetAmbientSkyColor() const { return m_AmbientSkyColor; }
    void SetAmbientSkyColor(const ColorRGBAf& color) { m_AmbientSkyColor = color; }
    const ColorRGBAf& GetAmbientEquatorColor() const { return m_AmbientEquatorColor; }
    void SetAmbientEquatorColor(const ColorRGBAf& color) { m_AmbientEquatorColor = color; }
    const ColorRGBAf& GetAmbientGroundColor() const { return m_AmbientGroundColor; }
    void SetAmbientGroundColor(const ColorRGBAf& color) { m_AmbientGroundColor = color; }
    float GetAmbientIntensity() const { return m_AmbientIntensity; }
    // Enters both the ambient probe and the colours SetupAmbient sends, so a change needs both to
    // be refreshed.
    void SetAmbientIntensity(float value) { m_AmbientIntensity = value; }
    int GetAmbientMode() const { return m_AmbientMode; }
    void SetAmbientMode(int mode) { m_AmbientMode = mode; }
    const SphericalHarmonicsL2& GetStoredAmbientProbe() const { return m_AmbientProbe; }
    // Used when the active colour space is linear; its gamma counterpart is used otherwise. Set
    // both so that the light stays consistent across colour spaces.
    void SetStoredAmbientProbe(const SphericalHarmonicsL2& probe) { m_AmbientProbe = probe; }
    const SphericalHarmonicsL2& GetStoredAmbientProbeInGamma() const { return m_AmbientProbeInGamma; }
    void SetStoredAmbientProbeInGamma(const SphericalHarmonicsL2& probe) { m_AmbientProbeInGamma = probe; }

    float GetHaloStrength() const { return m_HaloStrength; }
    void SetHaloStrength(float value) { m_HaloStrength = value; }
    float GetFlareStrength() const { return m_FlareStrength; }
    void SetFlareStrength(float value) { m_FlareStrength = value; }
    float GetFlareFadeSpeed() const { return m_FlareFadeSpeed; }
    void SetFlareFadeSpeed(float value) { m_FlareFadeSpeed = value; }

    PPtr<Texture2D> GetSpotCookie() const { return m_SpotCookie; }
    void SetSpotCookie(PPtr<Texture2D> texture) { m_SpotCookie = texture; }
    PPtr<Texture2D> GetHaloTexture() const { return m_HaloTexture; }
    void SetHaloTexture(PPtr<Texture2D> texture) { m_HaloTexture = texture; }
    Korva::Material* GetSkyboxMaterial() const { return m_SkyboxMaterial; }
    void SetSkyboxMaterial(PPtr<Korva::Material> material) { m_SkyboxMaterial = material; }

    float GetReflectionIntensity() const { return m_ReflectionIntensity; }
    void SetReflectionIntensity(float value) { m_ReflectionIntensity = value; }
    int GetDefaultReflectionMode() const { return m_DefaultReflectionMode; }
    // Zero selects the generated skybox reflection, other values the custom cubemap;
    // UpdateDefaultReflection makes the choice effective.
    void SetDefaultReflectionMode(int mode) { m_DefaultReflectionMode = mode; }
    int GetDefaultReflectionResolution() const { return m_DefaultReflectionResolution; }
    void SetDefaultReflectionResolution(int value) { m_DefaultReflectionResolution = value; }
    int GetReflectionBounces() const { return m_ReflectionBounces; }
    void SetReflectionBounces(int value) { m_ReflectionBounces = value; }
    PPtr<Cubemap> GetCustomReflection() const { return m_CustomReflection; }
    void SetCustomReflection(PPtr<Cubemap> cubemap) { m_CustomReflection = cubemap; }
    PPtr<Cubemap> GetGeneratedSkyboxReflection() const { return m_GeneratedSkyboxReflection; }
    void SetGeneratedSkyboxReflection(PPtr<Cubemap> cubemap) { m_GeneratedSkyboxReflection = cubemap; }
    const LightReference& GetSunReference() const { return m_Sun; }
    // Takes an instance ID, with 0 for no explicit sun, in which case GetSun searches for the
    // brightest directional light.
    void SetSunReference(int instanceID) { m_Sun.SetInstanceID(instanceID); }

private:
    // The three ambient colours are in gamma space, without intensity. Flat mode, and skybox mode
    // without a material, use the sky colour alone.
    ColorRGBAf m_AmbientSkyColor;
    ColorRGBAf m_AmbientEquatorColor;
    ColorRGBAf m_AmbientGroundColor;
    SphericalHarmonicsL2 m_AmbientProbe;
    SphericalHarmonicsL2 m_AmbientProbeInGamma;
    // Derived by UpdateFinalAmbientProbe and left out of Transfer, so it has to be rebuilt after
    // loading.
    SphericalHarmonicsL2 m_FinalAmbientProbe;
    float m_AmbientIntensity;
    // Kept as an int, as is the fog mode, so loaded data can hold a value without an enumerator.
    int m_AmbientMode;
    float m_HaloStrength;
    float m_FlareStrength;
    float m_FlareFadeSpeed;
    bool m_Fog;
    int m_FogMode;
    ColorRGBAf m_FogColor;
    float m_LinearFogStart;
    float m_LinearFogEnd;
    float m_FogDensity;
    PPtr<Texture2D> m_SpotCookie;
    // When this does not resolve, ApplyHaloTexture uses the built-in halo.
    PPtr<Texture2D> m_HaloTexture;
    PPtr<Korva::Material> m_SkyboxMaterial;
    float m_ReflectionIntensity;
    int m_DefaultReflectionMode;
    // At least 2 after CheckConsistency.
    int m_DefaultReflectionResolution;
    // Between 1 and 5 after CheckConsistency.
    int m_ReflectionBounces;
    PPtr<Cubemap> m_CustomReflection;
    PPtr<Cubemap> m_GeneratedSkyboxReflection;
    LightReference m_Sun;
};

// One template serves reading and writing, and the sequence of Transfer and Align calls forms the
// stored layout: a reordered or inserted field changes the format. The version checks hold for
// older data only, and the fixes at the end work on fields already read, so they must stay after
// the calls that read them.
template<class TransferFunction>
void RenderSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Raise this when the meaning of a field changes, and add an upgrade step for data up to the
    // previous version.
    transfer.SetVersion(6);
    if (transfer.IsVersionSmallerOrEqual(1))
    {
        // One ambient colour for everything: flat ambient.
        ColorRGBAf ambient = m_AmbientSkyColor;
        transfer.Transfer(ambient, "m_AmbientLight");
        // Data without the old property keeps the present colours and mode.
        if (transfer.DidReadLastProperty())
        {
            m_AmbientSkyColor = m_AmbientEquatorColor = m_AmbientGroundColor = ambient;
            m_AmbientMode = kAmbientFlat;
        }
    }
    transfer.Transfer(m_Fog, "m_Fog", kSimpleEditorMask);
    // Pads after the single-byte bool so that the colour starts on an aligned position.
    transfer.Align();
    transfer.Transfer(m_FogColor, "m_FogColor", kSimpleEditorMask);
    transfer.Transfer(m_FogMode, "m_FogMode", kSimpleEditorMask);
    transfer.Transfer(m_FogDensity, "m_FogDensity", kSimpleEditorMask);
    transfer.Transfer(m_LinearFogStart, "m_LinearFogStart", kSimpleEditorMask);
    transfer.Transfer(m_LinearFogEnd, "m_LinearFogEnd", kSimpleEditorMask);
    transfer.Transfer(m_AmbientSkyColor, "m_AmbientSkyColor");
    transfer.Transfer(m_AmbientEquatorColor, "m_AmbientEquatorColor");
    transfer.Transfer(m_AmbientGroundColor, "m_AmbientGroundColor");
    transfer.Transfer(m_AmbientIntensity, "m_AmbientIntensity");
    transfer.Transfer(m_AmbientMode, "m_AmbientMode");
    transfer.Align();
    transfer.Transfer(m_SkyboxMaterial, "m_SkyboxMaterial", kSimpleEditorMask);
    transfer.Transfer(m_HaloStrength, "m_HaloStrength");
    transfer.Transfer(m_FlareStrength, "m_FlareStrength");
    transfer.Transfer(m_FlareFadeSpeed, "m_FlareFadeSpeed");
    transfer.Transfer(m_HaloTexture, "m_HaloTexture");
    transfer.Transfer(m_SpotCookie, "m_SpotCookie");
    transfer.Transfer(m_DefaultReflectionMode, "m_DefaultReflectionMode");
    transfer.Transfer(m_DefaultReflectionResolution, "m_DefaultReflectionResolution");
    transfer.Transfer(m_ReflectionBounces, "m_ReflectionBounces");
    transfer.Transfer(m_ReflectionIntensity, "m_ReflectionIntensity");
    transfer.Transfer(m_CustomReflection, "m_CustomReflection", kSimpleEditorMask);
    transfer.Transfer(m_AmbientProbe, "m_AmbientProbe");
    transfer.Transfer(m_AmbientProbeInGamma, "m_AmbientProbeInGamma");
    transfer.Transfer(m_GeneratedSkyboxReflection, "m_GeneratedSkyboxReflection", kSimpleEditorMask);
    transfer.Transfer(m_Sun, "m_Sun");

    // Data this old gets its gamma probe from the one probe it has.
    if (transfer.IsVersionSmallerOrEqual(2))
        m_AmbientProbeInGamma = m_AmbientProbe;
    // Flat ambient is computed from the sky colour, so for old data the equator colour is moved
    // there. Data of version 1 passes through unharmed, as its three colours were set alike above.
    if (transfer.IsVersionSmallerOrEqual(4) && m_AmbientMode == kAmbientFlat)
        m_AmbientSkyColor = m_AmbientEquatorColor;
    // Old intensities are taken as linear and turned into gamma values. UpdateFinalAmbientProbe
    // converts back in linear space, so an old ambient intensity of 0.5 becomes about 0.73 here
    // and weights the probe by 0.5 again.
    if (transfer.IsVersionSmallerOrEqual(5))
    {
        // Trilight intensity, and ambient intensity in a gamma project, keep their stored number.
        if (m_AmbientMode != kAmbientTrilight && IsActiveColorSpaceLinear())
            m_AmbientIntensity = LinearToGammaSpace(m_AmbientIntensity);
        m_ReflectionIntensity = LinearToGammaSpace(m_ReflectionIntensity);
    }
}

// The manager of slot 19; null before a scene brought one.
RenderSettings* GetRenderSettingsPtr();
RenderSettings& GetRenderSettings();
// The scene settings of slot 18 are not built: there are none.
inline LevelGameManager* GetSceneSettingsPtr()
{
    return nullptr;
}

void RegisterClass_RenderSettings();
