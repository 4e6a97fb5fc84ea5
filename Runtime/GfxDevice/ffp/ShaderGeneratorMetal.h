#pragma once

// Metal shading language for passes drawn without programs: the vertex and fragment programs of a
// fixed-function state, and the parameter sets that feed them from the built-in values.
#include "Runtime/GfxDevice/ffp/FFPState.h"
#include "Runtime/Utilities/KorvaStr.h"

class GpuProgramParameters;

namespace ffp
{
namespace metal
{
// Both programs in one text (one library, entries "ffpMtlVProgMain" and "ffpMtlFShaderMain").
KorvaStr BuildShaderSource(const State& state);
KorvaStr BuildVProgSource(const State& state);
KorvaStr BuildFShaderSource(const State& state);
// The 912-byte uniform blocks of the generated programs, at buffer index 0.
void FillProgramParams(GpuProgramParameters& vertexParams, GpuProgramParameters& fragmentParams);
}
}
