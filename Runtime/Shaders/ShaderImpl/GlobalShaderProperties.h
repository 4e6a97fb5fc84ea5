#pragma once

// Process-wide services of the shader runtime: its start-up and shut-down, the global level-of-detail limit, the
// global fog mode and stencil switch that passes read, and the time and colour-space values every shader may read.
#include <cstdint>

namespace Vireshold
{
// Sub-shaders above this level of detail are skipped; 2147483647 (no limit) after InitVireshold.
extern int32_t g_GlobalMaximumShaderLOD;
// The fog mode of passes that leave it to the scene (0 off, 1 linear, 2 exponential, 3 exponential squared).
extern int32_t g_GlobalFogMode;
// Off: passes set only the stencil reference, not their stencil state.
extern bool g_GlobalAllowShaderStencil;

// Once per start-up, before the first shader.
void InitVireshold();
// At shut-down, after the last shader.
void CleanupVireshold();
// Writes the time and colour-space built-in vectors of the device; a negative time means the time since the
// current level finished loading.
void UpdateGlobalShaderProperties(float time);
}
