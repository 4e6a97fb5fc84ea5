#pragma once

// Metal programs: shading-language text compiled at run time into a library, and the entry function taken from
// it. Values are written into the draw's constant block; textures are bound through the device.
#include <cstdint>
#include <memory>

#include "Runtime/GfxDevice/GpuProgram.h"

class BuiltinShaderParamValues;
class MTLFunction;
class MTLLibrary;
class NSString;

class GpuProgramMetal : public GpuProgram
{
public:
    explicit GpuProgramMetal(int shaderType);
    ~GpuProgramMetal() override;

    void ApplyGpuProgram(const GpuProgramParameters& params, const uint8_t* buffer) override;
    void ApplyFFPGpuProgram(const GpuProgramParameters& params, const BuiltinShaderParamValues& builtins);
    // From the cursor (advanced past what it read) or, without one, from the built-ins; returns the cursor.
    const uint8_t* ApplyValueParams(const GpuProgramParameters& params, const BuiltinShaderParamValues* builtins,
                                    const uint8_t* cursor);

    bool CompileSource(const char* text, const char* entry);
    bool LoadBinary(MTLLibrary* library, const char* entry);
    void CreateFromViresholdSource(const char* text);

    int GetShaderType() const { return m_ShaderType; }
    MTLFunction* GetFunction() const { return m_Function.get(); }
    const std::shared_ptr<MTLFunction>& GetFunctionRef() const { return m_Function; }
    const NSString* GetName() const { return m_Name.get(); }
    void SetName(const char* name);

private:
    std::shared_ptr<NSString> m_Name;
    std::shared_ptr<MTLFunction> m_Function;
    int32_t m_ShaderType;
};

// Never null; unsupported when the text does not compile.
GpuProgramMetal* CreateMetalShaderVireshold(const char* text);
// Null when compiling or the entry fails.
GpuProgramMetal* CreateMetalShaderSource(int shaderType, const char* text, const char* entry);
GpuProgramMetal* CreateMetalShaderFromLibrary(int shaderType, MTLLibrary* library, const char* entry);
// Nil when it does not compile; compiler messages and the text are logged.
std::shared_ptr<MTLLibrary> CreateMTLLibraryFromSource(const char* text);
