#pragma once

// Stand-in until passes and render states are built: render-state values (constants or property references),
// the fixed-function texture stage record and its environment lookup; of the pass and its state only the per-stage programs and the unsupported-variant bookkeeping that choosing
// variants uses, and the traced grab-texture reset.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"
#include "Runtime/Utilities/StandInTrace.h"
#include "Runtime/Utilities/dynamic_array.h"

class Shader;

namespace Vireshold
{
class ShaderPassContext;

// A constant (name -1) or the float property `name`.
class FloatVal
{
public:
    float val = 0.0f;
    FastPropertyName name;
};

// The vector property `name`, or with name -1 each component on its own.
class VectorVal
{
public:
    VectorVal() { w.val = 1.0f; }

    FloatVal x, y, z, w;
    FastPropertyName name;
};

// One fixed-function texture stage.
class TextureBinding
{
public:
    FastPropertyName texName;          // -1: none
    uint32_t combColor = 0x01010000u;  // texture-combiner descriptors
    uint32_t combAlpha = 0x01050004u;
    VectorVal constantColor;
    bool hasConstantColor = false;
    bool usesLightmapMatrix = false;
};

class TexEnv;
class PropertySheet;
// The environment the binding's texture property reaches (any dimension).
TexEnv* GetTexEnvForBinding(const TextureBinding& binding, const PropertySheet* sheet,
                            const ShaderPassContext& context);

class ShaderState
{
public:
    ShaderState() : m_HasUnsupportedProgram(false)
    {
        for (Program*& program : m_Programs)
            program = nullptr;
    }
    ~ShaderState()
    {
        for (Program* program : m_Programs)
        {
            if (program != nullptr)
                program->Release();
        }
    }
    ShaderState(const ShaderState&) = delete;
    ShaderState& operator=(const ShaderState&) = delete;

    // Keeps a supported program for the stage with a reference of its own; an unsupported one only sets the
    // has-unsupported-program flag.
    void SetProgram(int stage, Program* program, Shader* shader);
    void RemoveUnsupportedPrograms(Shader* shader);
    // The sub-program of every stage for the context's keywords, falling back to the default shader's.
    void FindSubProgramsToUse(Shader* shader, const Pass* pass, SubProgram* subPrograms[kShaderTypeCount],
                              ShaderPassContext& context);

    Program* GetProgram(int stage) const { return stage >= 0 && stage < kShaderTypeCount ? m_Programs[stage] : nullptr; }
    const ShaderKeywordSetArray& GetUnsupportedVariants() const { return m_UnsupportedVariants; }
    bool HasUnsupportedProgram() const { return m_HasUnsupportedProgram; }

private:
    Program* m_Programs[kShaderTypeCount]; // slot 0 stays null
    ShaderKeywordSetArray m_UnsupportedVariants;
    bool m_HasUnsupportedProgram;
};

class Pass
{
public:
    // Every temporary render texture is gone: passes forget the ones they grabbed.
    static void DidClearAllTempRenderTextures() { standin::Trace("Vireshold::Pass::DidClearAllTempRenderTextures"); }

    ShaderState& GetState() { return m_State; }
    const ShaderState& GetState() const { return m_State; }

private:
    ShaderState m_State;
};
}
