#pragma once

// GLSL programs for OpenGL ES: one text holding both stages, split, compiled (or loaded from the program-binary
// cache), linked with the fixed vertex-attribute locations, reflected into GpuProgramParameters, and applied
// through a per-program uniform cache that drops uploads equal to the last one.
#include <cstdint>

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Utilities/KorvaStr.h"

class BuiltinShaderParamValues;
class ChannelAssigns;
class GfxDevice;
class GpuProgramParameters;
class MaterialPropertyBlock;

enum
{
    kGLSLESAttributeCount = 12,
    kGLSLInfoLogLength = 4096,
    kGLSLNameLength = 1024,
    kGLSLMaxArraySize = 99
};

// The fixed attribute names and their locations (-1: none).
extern const char* const g_GLSLESAttributes[kGLSLESAttributeCount];
extern const int g_GLESVertexComponents[kGLSLESAttributeCount];

// The built-in name a fixed-function-style uniform is registered under, or null.
const char* GetGLSLPropertyNameRemapGLES(const char* name);

// One 4-float slot per uniform location; a slot holds the last value sent there.
struct UniformCacheGLES
{
    float* uniforms = nullptr;
    uint32_t count = 0;

    // Slot count = max(largest location of a non-array global vector, minimum, extra) + 1; every byte 0xFF.
    void Create(const GpuProgramParameters* params, int minimum, int extra);
    void Destroy();
};

void CachedUniform1(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values);
void CachedUniform2(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values);
void CachedUniform3(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values);
void CachedUniform4(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values);

// Applies material-property-block values to the current program.
struct SetValuesFunctorGLES
{
    GfxDevice* device;
    UniformCacheGLES* cache;

    void SetVectorVal(ShaderParamType type, int location, const float* values, int columns);
    void SetMatrixVal(int location, const float* matrix, int count);
    void SetTextureVal(int stage, int unit, int sampler, int dimension, int32_t texture);
};

// The program-binary cache folder ("<temporary cache>/KorvaShaderCache/"), or null when the cache is off.
extern char* g_ShaderCachePathGLES;
// Turns the cache on when the context can use it; the folder is made (mode 0700) when missing.
bool InitBinaryShadersSupportGLES();
// Frees the folder path (device shut-down).
void CleanupBinaryShadersSupportGLES();

class GlslGpuProgramGLES : public GpuProgram
{
public:
    GlslGpuProgramGLES(const char* source, CreateGpuProgramOutput& output);
    ~GlslGpuProgramGLES() override;

    // Programs are applied through ApplyGpuProgramGLES.
    void ApplyGpuProgram(const GpuProgramParameters& params, const uint8_t* buffer) override {}

    // Makes the program current and sends the values PrepareValues wrote, in their order: global values with
    // glUniform*, each constant buffer's values into its block, then the textures.
    void ApplyGpuProgramGLES(const GpuProgramParameters& params, const uint8_t* values);

    uint32_t GetGLName() const { return m_Program; }
    UniformCacheGLES& GetUniformCache() { return m_UniformCache; }

private:
    bool Create(const char* source, ChannelAssigns& channels);
    void FillParams(GpuProgramParameters& params, PropertyNamesSet* names);

    uint32_t m_Program = 0;
    UniformCacheGLES m_UniformCache;
    uint32_t m_VertexShader = 0;
    uint32_t m_FragmentShader = 0;
};

// Sends a material property block's values and textures to the program's parameters.
void ApplyMaterialPropertyBlockValuesES(const MaterialPropertyBlock& block, uint32_t program,
                                        const GpuProgramParameters& params, SetValuesFunctorGLES& functor);

namespace gles
{
// Stage 1 vertex, 2 fragment.
bool CompileGlslShader(uint32_t shader, int stage, const char* text);
// Prints the object's log (stage 0: a program) after the source when given; false when the log is empty.
bool ParseGlslErrors(uint32_t object, int stage, const char* text);
bool LinkGlslProgram(uint32_t program, uint32_t vertexShader, uint32_t fragmentShader);
bool BindVProgAttrbutes(const KorvaStr& vertexSource, ChannelAssigns& channels, uint32_t program);
// Compiles and links (or loads the cached binary); the shaders made are handed back for deletion.
bool CompileProgram(uint32_t program, const KorvaStr& vertexSource, const KorvaStr& fragmentSource,
                    ChannelAssigns& channels, uint32_t* vertexShader, uint32_t* fragmentShader);
// The fragment text with the precision line after its leading directive lines.
KorvaStr AddFragmentPrecision(const KorvaStr& fragmentSource, bool highp);
// The cache file of a program: the folder and the hex of a 128-bit hash of both texts and the driver strings.
KorvaStr BinaryCacheFilePath(const KorvaStr& vertexSource, const KorvaStr& fragmentSource);
void FillParamsBaseGLES(uint32_t program, GpuProgramParameters& params, PropertyNamesSet* names, bool fillTextures);
// Sends every global value parameter, from the cursor (returned advanced) or, without one, from the built-ins.
const uint8_t* ApplyValuesBaseGLES(UniformCacheGLES& cache, const GpuProgramParameters& params,
                                   const BuiltinShaderParamValues* builtins, const uint8_t* cursor);
}
