#pragma once

// Stand-in until Metal programs are built: a program keeps its text without compiling it and reports itself
// supported; vertex programs are told apart by their prefix.
#include <cstdint>
#include <cstring>

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Utilities/KorvaStr.h"

class GpuProgramMetal : public GpuProgram
{
public:
    explicit GpuProgramMetal(const char* text) : m_Source(text)
    {
        m_ShaderType = std::strncmp(text, "metal_vs", 8) == 0 ? 1 : 2;
        m_ImplType = m_ShaderType;
        m_GpuProgramLevel = 2;
    }

    void ApplyGpuProgram(const GpuProgramParameters& params, const uint8_t* buffer) override {}

    int GetShaderType() const { return m_ShaderType; }
    const KorvaStr& GetSource() const { return m_Source; }

private:
    KorvaStr m_Source;
    int32_t m_ShaderType;
};

// Never null.
inline GpuProgramMetal* CreateMetalShaderVireshold(const char* text)
{
    return new GpuProgramMetal(text);
}
