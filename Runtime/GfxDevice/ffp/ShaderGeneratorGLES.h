#pragma once

// GLSL for OpenGL ES contexts that draw passes without programs: a vertex and a fragment shader generated from
// the fixed-function state, and the linked program the device caches by that state.
#include <cstdint>

#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/ffp/FFPState.h"
#include "Runtime/GfxDevice/opengles/GpuProgramsGLES.h"
#include "Runtime/Utilities/KorvaStr.h"

class BuiltinShaderParamValues;
class ConstantBuffersGLES;

namespace ffp
{
namespace gles
{
// `version` is the device's feature level, 200 or 300.
KorvaStr BuildVProgSource(const State& state, int version);
KorvaStr BuildFShaderSource(const State& state, int version);
}
}

class FfpGpuProgramGLES
{
public:
    // Links the two shaders (which stay owned by the device's caches).
    FfpGpuProgramGLES(uint32_t vertexShader, uint32_t fragmentShader);
    ~FfpGpuProgramGLES();

    // The program name, or 0 when linking failed (the log is printed).
    uint32_t Create(uint32_t vertexShader, uint32_t fragmentShader);
    // Makes the program current and sends every value from the built-ins.
    void ApplyGpuProgramGLES(const BuiltinShaderParamValues& builtins, ConstantBuffersGLES& constantBuffers);

    uint32_t GetGLName() const { return m_Program; }
    const GpuProgramParameters& GetParams() const { return m_Params; }
    UniformCacheGLES& GetUniformCache() { return m_UniformCache; }

private:
    FfpGpuProgramGLES(const FfpGpuProgramGLES&) = delete;
    FfpGpuProgramGLES& operator=(const FfpGpuProgramGLES&) = delete;

    UniformCacheGLES m_UniformCache;
    uint32_t m_Program = 0;
    uint32_t m_VertexShader = 0;
    uint32_t m_FragmentShader = 0;
    GpuProgramParameters m_Params;
};
