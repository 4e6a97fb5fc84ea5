#pragma once

// Keeping a GI system's albedo and emissive images in step with its renderers' materials.
#include "Platform/GIKit/GeoBase.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector4.h"

struct SystemCoreData;

// A terrain chunk's scale and offset c applied inside the terrain's lightmap scale and offset l.
Vector4f ApplyTerrainChunkST(const Vector4f& l, const Vector4f& c);

// Re-renders the system's albedo (and emission, else zeros); false when the runtime manager, the system's data or
// its images are missing, or rendering fails.
bool UpdateAlbedo(const Geo::GeoGuid& system, bool withEmissive, bool emissiveRenderFlag);
// Changes only the emissive image, to the colour (sRGB) made linear; false without data, albedo size, emissive
// image or material data.
bool FastUpdateEmissive(const Geo::GeoGuid& system, SystemCoreData* data, const ColorRGBAf& colour);
