#pragma once

// Engine lights as the GI kit's input lights, with one shared falloff table.
#include "Platform/GIKit/EnlightenLights.h"
#include "Runtime/Math/Vector4.h"

class Light;

// False for a light type the kit has no type for (the type word then has all bits set) and for a light without
// bounce intensity (only the type is written).
bool ConvertToDynamicLight(const Light& light, Enlighten::InputLight& out);
// (0, 0, 0, 0) for a point light, else the light's forward axis with w 0.
Vector4f GetEnlightenLightDirection(const Light& light);
// Made on first use, kept for the process.
Enlighten::InputLightFalloffTable* GetFalloffTable();
