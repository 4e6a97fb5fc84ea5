#pragma once

// Device programs made from a variant's program text. The text's prefix names the renderer it was written for;
// a usable text becomes a device program object, which fills a parameter table while it compiles.
#include <cstddef>
#include <cstdint>

#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/sorted_vector.h"

class ChannelAssigns;
class GpuProgramParameters;

enum ShaderParamType
{
    kShaderParamFloat = 0,
    kShaderParamInt = 1,
    kShaderParamBool = 2
};

// The implementation type OpenGL ES programs record in their base.
enum { kGpuProgramImplGLES = 6 };

class GpuProgram
{
public:
    GpuProgram() : m_ImplType(-1), m_NotSupported(false), m_GpuProgramLevel(0) {}
    virtual ~GpuProgram() {}

    // Applies the program with values that GpuProgramParameters::PrepareValues wrote.
    virtual void ApplyGpuProgram(const GpuProgramParameters& params, const uint8_t* buffer) = 0;
    virtual bool IsSupported() const { return !m_NotSupported; }

    int GetImplType() const { return m_ImplType; }
    int GetGpuProgramLevel() const { return m_GpuProgramLevel; }
    void SetNotSupported(bool notSupported) { m_NotSupported = notSupported; }

protected:
    int32_t m_ImplType;        // device-defined
    bool m_NotSupported;       // set while compiling, cleared on success
    int32_t m_GpuProgramLevel; // device-defined

private:
    GpuProgram(const GpuProgram&) = delete;
    GpuProgram& operator=(const GpuProgram&) = delete;
};

// The property names a pass's programs read (built-ins excluded by the callers), with the byte size of their
// values; a name adds its size once, when first inserted.
struct PropertyNamesSet
{
    sorted_vector<int> names;
    uint32_t valueSize = 0;

    // True when the name was new.
    bool Insert(int nameIndex, uint32_t size)
    {
        if (!names.insert_one(nameIndex).second)
            return false;
        valueSize += size;
        return true;
    }
};

// What creating a program hands back (parameters, channel bindings: made on demand and owned) and takes in (the
// caller's name set, the shader name for messages).
struct CreateGpuProgramOutput
{
    CreateGpuProgramOutput() = default;
    ~CreateGpuProgramOutput();
    CreateGpuProgramOutput(const CreateGpuProgramOutput&) = delete;
    CreateGpuProgramOutput& operator=(const CreateGpuProgramOutput&) = delete;

    GpuProgramParameters& CreateParams();
    ChannelAssigns& CreateChannelAssigns();

    GpuProgramParameters* GetParams() const { return m_Params; }
    ChannelAssigns* GetChannelAssigns() const { return m_ChannelAssigns; }
    PropertyNamesSet* GetPropertyNames() const { return m_PropertyNames; }
    void SetPropertyNames(PropertyNamesSet* names) { m_PropertyNames = names; }
    const char* GetShaderName() const { return m_ShaderName != nullptr ? m_ShaderName : ""; }
    void SetShaderName(const char* name) { m_ShaderName = name; }

private:
    GpuProgramParameters* m_Params = nullptr;
    ChannelAssigns* m_ChannelAssigns = nullptr;
    PropertyNamesSet* m_PropertyNames = nullptr;
    const char* m_ShaderName = nullptr;
};

// 0 when the program text may be used on the current device; 1 when it belongs to another renderer.
int CheckGpuProgramUsable(const char* text);
// The device program for a usable text, or null (unknown, outdated or failed texts are reported).
GpuProgram* CreateGpuProgram(const char* source, CreateGpuProgramOutput& output);

// True when arraySize > 1 or the name (length at least 4) ends in "[0]"; endsWithIndex tells the latter.
bool IsShaderParameterArray(const char* name, size_t length, int arraySize, bool* endsWithIndex);

namespace glsl
{
// The text of every block guarded by "#ifdef <defineName>" (nested conditionals kept inside); the remainder
// receives the source outside those blocks. An unterminated block runs to the end of the source.
KorvaStr ExtractDefineBlock(const KorvaStr& defineName, const KorvaStr& source, KorvaStr* remainder);
}
