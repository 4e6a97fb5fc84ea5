#pragma once

// Stand-in until OpenGL ES programs are built: the program-binary cache is never used, and a program keeps its
// text (both stages) without compiling it and reports itself supported.
#include <cstdint>

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Utilities/KorvaStr.h"

inline bool InitBinaryShadersSupportGLES()
{
    return false;
}

class GlslGpuProgramGLES : public GpuProgram
{
public:
    GlslGpuProgramGLES(const char* source, CreateGpuProgramOutput& output) : m_Source(source)
    {
        m_ImplType = kGpuProgramImplGLES;
    }

    // Programs are applied through the device.
    void ApplyGpuProgram(const GpuProgramParameters& params, const uint8_t* buffer) override {}

    const KorvaStr& GetSource() const { return m_Source; }

private:
    KorvaStr m_Source;
};
