#pragma once

// Scene state reduced to content hashes for GI: which lights take part and what they look like, the environment
// lighting, and material properties. Positions and directions are quantised first so tiny moves do not count.
#include "Runtime/Math/Color.h"
#include "Runtime/Utilities/Hash128.h"
#include "Runtime/Utilities/dynamic_array.h"

class Light;
class Matrix4x4f;
struct Vector3f;
namespace Korva
{
class Material;
}

enum { kGIHashVersion = 201502261 };

// Appends the scene's GI lights whose bake lightmapping value has no bit outside `filter`; returns their number.
int ExtractLights(dynamic_array<Light*>& lights, int filter);

Hash128 ComputeHashForLight(const Light& light);

// v × 1000 + 0.5 truncated toward zero, clamped to the int32 range; NaN gives 0.
int QuantiseValue(float value);
Hash128 QuantisedMatrixHash(const Matrix4x4f& matrix);
Hash128 QuantisedVectorHash(const Vector3f& vector);

Hash128 ComputeEnvironmentLightingHash();
Hash128 ComputeEnvironmentHashFromSkybox(bool withIntensity);
Hash128 ComputeSkyboxHash(Korva::Material& material);

namespace gi
{
Hash128 ComputeAllPropsHash(Korva::Material* material);
bool HasBakedEmissive(Korva::Material& material);
bool HasRealtimeEmissive(Korva::Material& material);
}

ColorRGBAf GetEnvironmentColorFromGui();
ColorRGBAf GetEnvironmentEquatorColorFromGui();
ColorRGBAf GetEnvironmentGroundColorFromGui();
