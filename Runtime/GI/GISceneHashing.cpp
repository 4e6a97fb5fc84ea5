/*
 * Turns lights, materials and environment settings into 128-bit hashes, so that callers can detect
 * a change by comparing two values. The small Chain helpers feed one value after another into a
 * running hash, with the previous result as the seed, so both the order and the grouping of the
 * calls shape the outcome. Matrices and directions are rounded to integers before they are hashed,
 * while colours, ranges and intensities go in with their exact float bits. The environment hash
 * picks a skybox, three-colour or flat path from the render settings, and the skybox path builds
 * on the material property hash.
 */
#include "Runtime/GI/GISceneHashing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Camera/Light.h"
#include "Runtime/Camera/LightManager.h"
#include "Runtime/Camera/RenderSettings.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/SpookyV2.h"

namespace
{
// Hashes the bytes into the running two words.
void ChainBytes(const void* data, size_t size, Hash128& running)
{
    // An empty input may come with a null pointer, so the hash function is handed a real address
    // even though it reads no bytes from it.
    static const uint8_t kNothing = 0;
    if (size == 0)
        data = &kNothing;
    // The two words are seeds on the way in and the result on the way out, which is what links one
    // call to the next.
    SpookyHash::Hash128(data, size, &running.u64[0], &running.u64[1]);
}

void ChainInt(int32_t value, Hash128& running)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &value, sizeof(bytes));
    ChainBytes(bytes, sizeof(bytes), running);
}

// Hashes the exact bit pattern, so 0.0 and -0.0 count as different values and the smallest change
// shows.
void ChainFloat(float value, Hash128& running)
{
    uint8_t bytes[4];
    std::memcpy(bytes, &value, sizeof(bytes));
    ChainBytes(bytes, sizeof(bytes), running);
}

void ChainColor(const ColorRGBAf& color, Hash128& running)
{
    const float channels[4] = { color.r, color.g, color.b, color.a };
    ChainBytes(channels, sizeof(channels), running);
}

void ChainHash(const Hash128& hash, Hash128& running)
{
    uint8_t bytes[16];
    std::memcpy(bytes, hash.u64, sizeof(bytes));
    ChainBytes(bytes, sizeof(bytes), running);
}

void ChainText(const KorvaStr& text, Hash128& running)
{
    ChainBytes(text.c_str(), text.size(), running);
}

// A null string hashes like an empty one. The terminator is not part of the hash.
void ChainText(const char* text, Hash128& running)
{
    ChainBytes(text, text != nullptr ? std::strlen(text) : 0, running);
}

ColorRGBAf Scaled4(const ColorRGBAf& color, float scale)
{
    return ColorRGBAf(color.r * scale, color.g * scale, color.b * scale, color.a * scale);
}

// Folds the colour space to 1 or 0, so any value other than 1 hashes alike.
int32_t ColorSpaceFlag()
{
    return GetActiveColorSpace() == 1 ? 1 : 0;
}

// Starts a fresh hash instead of extending a running one; callers chain the result themselves. The
// count must not exceed 16, the size of the local array.
Hash128 QuantisedHash(const float* values, int count)
{
    int32_t quantised[16];
    for (int i = 0; i < count; ++i)
        quantised[i] = QuantiseValue(values[i]);
    Hash128 result;
    ChainBytes(quantised, count * sizeof(int32_t), result);
    return result;
}
}

// Appends without clearing, so the returned count covers this call's additions and not the length
// of the list. The pointers stay owned by the scene.
int ExtractLights(dynamic_array<Light*>& lights, int filter)
{
    LightManager* manager = GetLightManagerPtr();
    if (manager == nullptr)
        return 0;
    int count = 0;
    LightManager::Lights& all = manager->GetAllLights();
    for (LightManager::Lights::iterator it = all.begin(); it != all.end(); ++it)
    {
        Light* light = it->GetData();
        if (light->IsPersistent() || !light->GetEnabled())
            continue;
        const Korva::GameObject* gameObject = light->GetGameObjectPtr();
        if (gameObject == nullptr || !gameObject->IsActive())
            continue;
        // With a filter of 3, values 1, 2 and 3 pass and 4 is skipped, because 4 & ~3 is 4. A
        // value of 0 passes whatever the filter is.
        if ((light->GetLightmappingForBake() & ~filter) != 0)
            continue;
        lights.push_back(light);
        ++count;
    }
    return count;
}

// Steps are a thousandth of a unit: 1.2344 gives 1234.9 and so 1234, and 1.2346 gives 1235.
// Truncation makes the step around zero wider, since -0.001 gives -0.5 and so 0.
int QuantiseValue(float value)
{
    const float scaled = value * 1000.0f + 0.5f;
    // NaN has to be caught first: it fails both range tests below, and converting it to int is
    // undefined.
    if (std::isnan(scaled))
        return 0;
    // The bound is 2^31 because float cannot represent 2147483647. Anything at or above it would
    // overflow the conversion.
    if (scaled >= 2147483648.0f)
        return 2147483647;
    if (scaled <= -2147483648.0f)
        return (int)-2147483648LL;
    return (int)scaled;
}

Hash128 QuantisedMatrixHash(const Matrix4x4f& matrix)
{
    return QuantisedHash(matrix.GetPtr(), 16);
}

Hash128 QuantisedVectorHash(const Vector3f& vector)
{
    const float values[3] = { vector.x, vector.y, vector.z };
    return QuantisedHash(values, 3);
}

// Lights with equal settings and transforms get equal hashes, since no identity goes in; the
// caller stores the instance ID beside the hash. The sequence of Chain calls is part of the
// result, so reordering them changes the hash of the same light.
Hash128 ComputeHashForLight(const Light& light)
{
    Hash128 hash;
    ChainInt(light.GetType(), hash);
    Matrix4x4f matrix = light.GetWorldToLocalMatrix();
    if (light.GetType() == kLightDirectional)
    {
        // Only a directional light's rotation counts.
        matrix[12] = 0.0f;
        // Elements 12 to 14 are the translation. With them cleared, moving a directional light
        // without turning it leaves its hash unchanged.
        matrix[13] = 0.0f;
        matrix[14] = 0.0f;
        matrix[15] = 1.0f;
    }
    ChainHash(QuantisedMatrixHash(matrix), hash);
    ChainFloat(light.GetRange(), hash);
    ChainFloat(light.GetSpotAngle(), hash);
    ChainColor(light.GetColor(), hash);
    ChainFloat(light.GetIntensity(), hash);
    ChainFloat(light.GetBounceIntensity(), hash);
    ChainInt(light.GetShadows(), hash);
    // These constant zeros carry no light state, but they advance the running hash like any other
    // value. Removing one changes the results for unchanged lights.
    ChainInt(0, hash);
    ChainInt(0, hash);
    const uint8_t zeros[8] = {};
    ChainBytes(zeros, sizeof(zeros), hash);
    // Mixing in the version means that a new constant makes hashes stored under the old one stop
    // matching.
    ChainInt(kGIHashVersion, hash);
    return hash;
}

// A default hash stands for no environment lighting: no settings, an intensity that is not
// positive, or a black flat colour. Mode 0 without a skybox material falls through to the flat
// colour.
Hash128 ComputeEnvironmentLightingHash()
{
    RenderSettings* settings = GetRenderSettingsPtr();
    if (settings == nullptr)
        return Hash128();
    const float intensity = settings->GetAmbientIntensity();
    // Written as a negated comparison so that NaN also ends here.
    if (!(intensity > 0.0f))
        return Hash128();
    const int mode = settings->GetAmbientMode();
    if (mode == 0 && settings->GetSkyboxMaterial() != nullptr)
        return ComputeEnvironmentHashFromSkybox(true);
    Hash128 hash;
    if (mode == 1)
    {
        // Intensity is multiplied into the colours and not chained separately, so a colour of 0.5
        // at intensity 2 hashes like 1.0 at intensity 1, provided alpha matches after scaling too.
        ChainColor(Scaled4(settings->GetAmbientSkyColor(), intensity), hash);
        ChainColor(Scaled4(settings->GetAmbientEquatorColor(), intensity), hash);
        ChainColor(Scaled4(settings->GetAmbientGroundColor(), intensity), hash);
        ChainInt(ColorSpaceFlag(), hash);
        ChainInt(kGIHashVersion, hash);
        return hash;
    }
    const ColorRGBAf flat = Scaled4(settings->GetAmbientSkyColor(), intensity);
    // Alpha is left out of the test for black, although it does enter the hash below.
    if (flat.r == 0.0f && flat.g == 0.0f && flat.b == 0.0f)
        return Hash128();
    ChainColor(flat, hash);
    ChainInt(kGIHashVersion, hash);
    return hash;
}

// Without a skybox material the colour space and version are still chained, so the result is not
// simply the default seed. Passing false makes the hash independent of the ambient intensity.
Hash128 ComputeEnvironmentHashFromSkybox(bool withIntensity)
{
    RenderSettings* settings = GetRenderSettingsPtr();
    if (settings == nullptr)
        return Hash128();
    Hash128 hash;
    if (Korva::Material* skybox = settings->GetSkyboxMaterial())
        hash = ComputeSkyboxHash(*skybox);
    if (withIntensity)
        ChainFloat(settings->GetAmbientIntensity(), hash);
    ChainInt(ColorSpaceFlag(), hash);
    ChainInt(kGIHashVersion, hash);
    return hash;
}

Hash128 ComputeSkyboxHash(Korva::Material& material)
{
    // The fallback when there is no sun or it has no transform. It equals the direction of an
    // unrotated sun, so those cases hash alike.
    Vector3f sunDirection(0.0f, 0.0f, -1.0f);
    RenderSettings* settings = GetRenderSettingsPtr();
    if (Light* sun = settings != nullptr ? settings->GetSun() : nullptr)
    {
        const Korva::GameObject* gameObject = sun->GetGameObjectPtr();
        if (Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr)
            sunDirection = transform->TransformDirection(sunDirection);
    }
    Hash128 result = gi::ComputeAllPropsHash(&material);
    ChainHash(QuantisedVectorHash(sunDirection), result);
    return result;
}

namespace gi
{
// Gives each saved property its own hash of name and value, sorts these and hashes them as one
// block, then chains the lightmap flags and shader keywords. A null material yields the default
// hash.
Hash128 ComputeAllPropsHash(Korva::Material* material)
{
    if (material == nullptr)
        return Hash128();
    const KorvaPropertySheet& properties = material->GetSavedProperties();
    dynamic_array<Hash128> hashes(kMemTempAlloc);
    hashes.reserve(properties.m_TexEnvs.size() + properties.m_Floats.size() + properties.m_Colors.size());
    // A texture property contributes its name, scale and offset. The texture assigned to it is not
    // hashed, so swapping it alone leaves the result unchanged.
    for (const auto& entry : properties.m_TexEnvs)
    {
        Hash128 hash;
        ChainText(entry.first.GetName(), hash);
        const float scale[2] = { entry.second.m_Scale.x, entry.second.m_Scale.y };
        const float offset[2] = { entry.second.m_Offset.x, entry.second.m_Offset.y };
        ChainBytes(scale, sizeof(scale), hash);
        ChainBytes(offset, sizeof(offset), hash);
        hashes.push_back(hash);
    }
    for (const auto& entry : properties.m_Floats)
    {
        Hash128 hash;
        ChainText(entry.first.GetName(), hash);
        ChainFloat(entry.second, hash);
        hashes.push_back(hash);
    }
    for (const auto& entry : properties.m_Colors)
    {
        Hash128 hash;
        ChainText(entry.first.GetName(), hash);
        ChainColor(entry.second, hash);
        hashes.push_back(hash);
    }
    // Sorting makes the result independent of the order in which the property containers are
    // walked.
    std::sort(hashes.begin(), hashes.end());

    dynamic_array<uint8_t> buffer(kMemTempAlloc);
    // Packs 16 bytes per property, so four properties fill 64 bytes. With no properties the buffer
    // is empty, a case ChainBytes accepts.
    buffer.resize_uninitialized(hashes.size() * 16);
    for (size_t i = 0; i < hashes.size(); ++i)
        std::memcpy(buffer.data() + i * 16, hashes[i].u64, 16);
    Hash128 result;
    ChainBytes(buffer.data(), buffer.size(), result);
    uint32_t flags = material->GetLightmapFlags();
    ChainBytes(&flags, sizeof(flags), result);
    ChainText(material->GetShaderKeywords(), result);
    return result;
}

// Bit 4 overrides the other two: flags of 2 or 3 give true here, while 6 gives false.
bool HasBakedEmissive(Korva::Material& material)
{
    const uint32_t flags = material.GetLightmapFlags();
    return (flags & 4) == 0 && (flags & 2) != 0;
}

bool HasRealtimeEmissive(Korva::Material& material)
{
    const uint32_t flags = material.GetLightmapFlags();
    return (flags & 4) == 0 && (flags & 1) != 0;
}
}

namespace
{
// Takes the getter as a member pointer so that the three colour functions below share the null
// check and the scaling. Missing settings give zero in all four channels, and alpha is scaled like
// the rest.
ColorRGBAf AmbientTimesIntensity(const ColorRGBAf& (RenderSettings::*getter)() const)
{
    RenderSettings* settings = GetRenderSettingsPtr();
    if (settings == nullptr)
        return ColorRGBAf(0.0f, 0.0f, 0.0f, 0.0f);
    return Scaled4((settings->*getter)(), settings->GetAmbientIntensity());
}
}

ColorRGBAf GetEnvironmentColorFromGui()
{
    return AmbientTimesIntensity(&RenderSettings::GetAmbientSkyColor);
}

ColorRGBAf GetEnvironmentEquatorColorFromGui()
{
    return AmbientTimesIntensity(&RenderSettings::GetAmbientEquatorColor);
}

ColorRGBAf GetEnvironmentGroundColorFromGui()
{
    return AmbientTimesIntensity(&RenderSettings::GetAmbientGroundColor);
}
