/*
 * Turns GLSL source into linked programs, finds out which values they need and sends those values
 * before drawing. A GlslGpuProgramGLES splits its source by stage, then CompileProgram loads a
 * cached binary or compiles, links and stores one. FillParamsBaseGLES asks GL for the uniforms,
 * blocks and samplers and records them as GpuProgramParameters. ApplyGpuProgramGLES later walks
 * those parameters in the same order over a packed value buffer, so the writer of that buffer must
 * keep to it. Attribute locations must be bound before linking, and a program must be current
 * before its uniforms are set. The disk cache works only after InitBinaryShadersSupportGLES has
 * set the shared folder path.
 */
#include "Runtime/GfxDevice/opengles/GpuProgramsGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/opengles/ApiGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/SpookyV2.h"

// Row i of this table, g_GLESVertexComponents, kAttributeChannelNames and kAttributeComponents
// describes the same attribute, so the four must be changed together. Row 3 is a placeholder with
// no location and no channel.
const char* const g_GLSLESAttributes[kGLSLESAttributeCount] = {
    "_glesVertex", "_glesColor", "_glesNormal", "_gles_unused__", "_glesMultiTexCoord0", "_glesMultiTexCoord1",
    "_glesMultiTexCoord2", "_glesMultiTexCoord3", "_glesMultiTexCoord4", "_glesMultiTexCoord5",
    "_glesMultiTexCoord6", "_glesMultiTexCoord7"
};
// The GL location of each attribute. Leaving out row 3 keeps the locations dense, so from row 4 on
// the location is one less than the component: _glesMultiTexCoord0 is component 4 at location 3.
const int g_GLESVertexComponents[kGLSLESAttributeCount] = { 0, 1, 2, -1, 3, 4, 5, 6, 7, 8, 9, 10 };

// Null means the disk cache is off. Otherwise it is an allocated folder path ending in a slash, so
// a file name can be appended directly; CleanupBinaryShadersSupportGLES frees it.
char* g_ShaderCachePathGLES = nullptr;

namespace
{
// Names looked up with GetShaderChannelFromName to find the mesh channel that feeds each
// attribute. The null entry makes BindVProgAttrbutes leave out the channel binding.
const char* const kAttributeChannelNames[kGLSLESAttributeCount] = {
    "Vertex", "Color", "Normal", nullptr, "TexCoord", "TexCoord1", "TexCoord2", "TexCoord3", "TexCoord4",
    "TexCoord5", "TexCoord6", "TexCoord7"
};
// The target component in ChannelAssigns. Unlike the GL locations it counts the placeholder row,
// which is why the tangent code subtracts one to get a location.
const int kAttributeComponents[kGLSLESAttributeCount] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };

// Pairs the name a uniform has in the GLSL text with the name under which the engine registers its
// value.
struct NameRemap
{
    const char* glslName;
    const char* builtinName;
};

// Searched from the top for an exact match of the whole name, index and member included, so the
// left side must be spelled as GL reports the uniform.
const NameRemap kglslesProperties[] = {
    { "_glesLightSource[0].diffuse", "korva_LightColor0" },
    { "_glesLightSource[1].diffuse", "korva_LightColor1" },
    { "_glesLightSource[2].diffuse", "korva_LightColor2" },
    { "_glesLightSource[3].diffuse", "korva_LightColor3" },
    { "_glesLightSource[0].position", "korva_LightPosition0" },
    { "_glesLightSource[1].position", "korva_LightPosition1" },
    { "_glesLightSource[2].position", "korva_LightPosition2" },
    { "_glesLightSource[3].position", "korva_LightPosition3" },
    { "_glesLightSource[0].spotDirection", "korva_SpotDirection0" },
    { "_glesLightSource[1].spotDirection", "korva_SpotDirection1" },
    { "_glesLightSource[2].spotDirection", "korva_SpotDirection2" },
    { "_glesLightSource[3].spotDirection", "korva_SpotDirection3" },
    { "_glesLightSource[0].atten", "korva_LightAtten0" },
    { "_glesLightSource[1].atten", "korva_LightAtten1" },
    { "_glesLightSource[2].atten", "korva_LightAtten2" },
    { "_glesLightSource[3].atten", "korva_LightAtten3" },
    { "_glesLightModel.ambient", "glstate_lightmodel_ambient" },
    // Never reached: names beginning "gl_" are skipped first.
    { "gl_ProjectionMatrix", "glstate_matrix_projection" },
    { "gl_NormalMatrix", "_glesNormalMatrix" },
    { "gl_ModelViewProjectionMatrix", "glstate_matrix_mvp" },
    { "gl_ModelViewMatrixTranspose", "glstate_matrix_transpose_modelview0" },
    { "gl_ModelViewMatrixInverseTranspose", "glstate_matrix_invtrans_modelview0" },
    { "gl_ModelViewMatrix", "glstate_matrix_modelview0" },
};

void UseProgram(uint32_t program)
{
    // With a device, the switch goes through the state shadow so that its record of the active
    // program stays right. A direct GL call is used only when there is no shadow.
    if (g_DeviceStateGLES != nullptr)
        gles::UseGLSLProgram(*g_DeviceStateGLES, program);
    else
        GL().glUseProgram(program);
}

void SetDeviceTexture(int unit, TextureID texture, TextureDimension dimension, float bias)
{
    // One number serves as texture unit and sampler unit. Without a device there is nothing to
    // bind to, and the call does nothing.
    if (IsGfxDevice())
        GetRealGfxDevice().SetTexture(kShaderFragment, unit, unit, texture, dimension, bias);
}

// Counts occurrences that do not overlap. The word must not be empty, because the search moves on
// by its length and would then stay at the same place.
int CountOccurrences(const KorvaStr& text, const char* word)
{
    int count = 0;
    const size_t length = std::strlen(word);
    for (size_t pos = text.find(word); pos != KorvaStr::npos; pos = text.find(word, pos + length))
        ++count;
    return count;
}

// Sends N components unless the cache shows that the same bits were sent last. The cache must
// belong to the current program, since glUniform acts on that one; a null cache simply means that
// the value is sent.
template<int N>
void CachedUniform(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values)
{
    // GL gives -1 for a uniform that is not active, and it must not be used to index the cache.
    if (location < 0)
        return;
    // A location beyond the cache is still sent, only without the comparison.
    if (cache != nullptr && cache->uniforms != nullptr && (uint32_t)location < cache->count)
    {
        // Each location owns four floats whatever its size, so location 5 uses floats 20 to 23.
        float* slot = cache->uniforms + 4 * location;
        // The comparison is on the bits of the incoming floats, before any integer conversion. An
        // integer uniform set to 1.2 and then 1.7 is therefore sent twice, though both become 1.
        if (std::memcmp(slot, values, N * sizeof(float)) == 0)
            return;
        std::memcpy(slot, values, N * sizeof(float));
    }
    // Integers and booleans both take the path below, since GL accepts glUniform*iv for boolean
    // uniforms as well.
    if (type == kShaderParamFloat)
    {
        switch (N)
        {
        case 1: GL().glUniform1fv(location, 1, values); break;
        case 2: GL().glUniform2fv(location, 1, values); break;
        case 3: GL().glUniform3fv(location, 1, values); break;
        default: GL().glUniform4fv(location, 1, values); break;
        }
        return;
    }
    GLint ints[4];
    // Converts four values even when N is smaller, so callers with an integer or boolean type must
    // provide four readable floats.
    for (int i = 0; i < 4; ++i)
    {
        // Truncation; values outside the integer range are clamped rather than overflowing.
        const float v = values[i];
        // 2147483520 is the largest float below 2^31; from there up the result is the largest int,
        // because casting a float of 2^31 or more is undefined. NaN cannot be cast either and
        // becomes 0. In range, 3.9 gives 3 and -3.9 gives -3.
        ints[i] = std::isnan(v) ? 0 : v >= 2147483520.0f ? 2147483647 : v <= -2147483648.0f ? (-2147483647 - 1) : (GLint)v;
    }
    switch (N)
    {
    case 1: GL().glUniform1iv(location, 1, ints); break;
    case 2: GL().glUniform2iv(location, 1, ints); break;
    case 3: GL().glUniform3iv(location, 1, ints); break;
    default: GL().glUniform4iv(location, 1, ints); break;
    }
}

// Turns the run-time column count into the template's fixed size. Any count other than 1, 2 or 3
// is sent as four components.
void CachedUniformByColumns(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values, int columns)
{
    switch (columns)
    {
    case 1: CachedUniform1(cache, type, location, values); break;
    case 2: CachedUniform2(cache, type, location, values); break;
    case 3: CachedUniform3(cache, type, location, values); break;
    default: CachedUniform4(cache, type, location, values); break;
    }
}

// Sends a matrix straight to the current program, without the uniform cache.
void SendMatrix(int location, int rows, const float* m)
{
    if (rows == 3)
    {
        // Picks the upper-left 3x3 out of four-float columns, dropping elements 3, 7 and 11 and
        // the last column, because glUniformMatrix3fv expects nine floats without padding.
        const float m3[9] = { m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10] };
        GL().glUniformMatrix3fv(location, 1, GL_FALSE, m3);
    }
    else
    {
        GL().glUniformMatrix4fv(location, 1, GL_FALSE, m);
    }
}

// Decides how a value is stored in the packed buffer: matrices and arrays as a count followed by
// that many floats, the rest as a fixed-size slot. The readers of the buffer and the sizing of the
// cache rely on this same test.
bool IsMatrixOrArray(const GpuProgramParameters::ValueParameter& p)
{
    return p.m_IsMatrix || p.m_ArraySize > 1;
}

// Reads a counted float run from a value buffer into 16 floats; returns the cursor past it.
const uint8_t* ReadCounted(const uint8_t* cursor, float out[16])
{
    int32_t count = 0;
    // Copied bytewise because the cursor need not be aligned for an int.
    std::memcpy(&count, cursor, 4);
    if (count < 0)
        count = 0;
    // Floats that the run does not supply read as zero, so a short run still gives a defined
    // matrix.
    std::memset(out, 0, 16 * sizeof(float));
    std::memcpy(out, cursor + 4, (count < 16 ? count : 16) * sizeof(float));
    // The cursor passes the whole run even when only part of it was copied. With a count of 20, 16
    // floats are kept and the cursor moves 4 + 80 = 84 bytes, which keeps the following values in
    // step.
    return cursor + 4 + 4 * (size_t)count;
}

// Pads each half to 16 digits, so the result has 32 characters whatever the hash; the buffer has
// one more for the terminator.
KorvaStr ToHex(uint64_t a, uint64_t b)
{
    char text[33];
    std::snprintf(text, sizeof(text), "%016llx%016llx", (unsigned long long)a, (unsigned long long)b);
    return KorvaStr(text);
}

// Gives an empty string where GL gives null or has no entry point yet, so callers can search or
// append the result without a check.
const char* GLString(GLenum name)
{
    const GLubyte* s = GL().glGetString != nullptr ? GL().glGetString(name) : nullptr;
    return s != nullptr ? (const char*)s : "";
}

// An empty file counts as success with no bytes, so the caller has to check the size. After a
// failed read the vector may already have been resized and must not be used.
bool ReadCacheFile(const KorvaStr& path, std::vector<uint8_t>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok)
    {
        bytes.resize((size_t)size);
        ok = size == 0 || std::fread(bytes.data(), 1, (size_t)size, file) == (size_t)size;
    }
    std::fclose(file);
    return ok;
}

// Written under a temporary name and renamed, so a reader never sees a partial file.
void WriteCacheFile(const KorvaStr& path, const std::vector<uint8_t>& bytes)
{
    char suffix[48];
    // The process id keeps two processes that store the same program from writing to one temporary
    // file.
    std::snprintf(suffix, sizeof(suffix), ".%d.tmp", (int)getpid());
    const KorvaStr temporary = path + suffix;
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        return;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered data may reach the disk only on closing, so a full disk can show up here and not in
    // fwrite.
    const bool closed = std::fclose(file) == 0;
    // The rename comes last and only for a complete file. On failure the temporary file is
    // removed, and an entry already stored under the final name stays.
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0)
        std::remove(temporary.c_str());
}

// Tries to fill the program from a cached file, laid out as four bytes of binary format followed
// by the driver's data. False is not fatal: CompileProgram goes on to build from source with the
// same program object.
bool TryLoadBinary(uint32_t program, const KorvaStr& path, const KorvaStr& vertexSource, ChannelAssigns& channels)
{
    std::vector<uint8_t> bytes;
    // Fewer than five bytes would leave nothing after the format.
    if (!ReadCacheFile(path, bytes) || bytes.size() < 5)
        return false;
    // The locations are already fixed in the binary, but the source must still be scanned to fill
    // channels, which the caller needs on this path too.
    if (!gles::BindVProgAttrbutes(vertexSource, channels, program))
        return false;
    uint32_t format = 0;
    std::memcpy(&format, bytes.data(), 4);
    GL().glProgramBinary(program, format, bytes.data() + 4, (GLsizei)(bytes.size() - 4));
    GLint linked = GL_FALSE;
    // A driver may refuse a binary it once produced, for instance after an update, and reports
    // that only through the link status.
    GL().glGetProgramiv(program, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE;
}

void StoreBinary(uint32_t program, const KorvaStr& path)
{
    GLint length = 0;
    GL().glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    // No length means that the driver offers no binary for this program, and nothing is stored.
    // Problems here go unreported, because the cache only saves time.
    if (length <= 0)
        return;
    std::vector<uint8_t> bytes((size_t)length + 4);
    GLenum format = 0;
    GLsizei written = 0;
    GL().glGetProgramBinary(program, length, &written, &format, bytes.data() + 4);
    if (written <= 0)
        return;
    const uint32_t format32 = format;
    std::memcpy(bytes.data(), &format32, 4);
    // The driver may write less than it announced; trimming keeps unused bytes out of the file.
    bytes.resize((size_t)written + 4);
    WriteCacheFile(path, bytes);
}

// Registers one uniform according to its GL type. The location is a GL location when cbIndex is -1
// and a byte offset into the block otherwise. Types not listed are left out, so no value is sent
// for them.
void AddVectorOrMatrix(GpuProgramParameters& params, GLenum type, int location, const char* name, int cbIndex,
                       PropertyNamesSet* names)
{
    switch (type)
    {
    case GL_FLOAT: params.AddVectorParam(location, kShaderParamFloat, 1, name, cbIndex, names); break;
    case GL_FLOAT_VEC2: params.AddVectorParam(location, kShaderParamFloat, 2, name, cbIndex, names); break;
    case GL_FLOAT_VEC3: params.AddVectorParam(location, kShaderParamFloat, 3, name, cbIndex, names); break;
    case GL_FLOAT_VEC4: params.AddVectorParam(location, kShaderParamFloat, 4, name, cbIndex, names); break;
    case GL_INT: params.AddVectorParam(location, kShaderParamInt, 1, name, cbIndex, names); break;
    case GL_INT_VEC2: params.AddVectorParam(location, kShaderParamInt, 2, name, cbIndex, names); break;
    case GL_INT_VEC3: params.AddVectorParam(location, kShaderParamInt, 3, name, cbIndex, names); break;
    case GL_INT_VEC4: params.AddVectorParam(location, kShaderParamInt, 4, name, cbIndex, names); break;
    case GL_BOOL: params.AddVectorParam(location, kShaderParamBool, 1, name, cbIndex, names); break;
    case GL_BOOL_VEC2: params.AddVectorParam(location, kShaderParamBool, 2, name, cbIndex, names); break;
    case GL_BOOL_VEC3: params.AddVectorParam(location, kShaderParamBool, 3, name, cbIndex, names); break;
    case GL_BOOL_VEC4: params.AddVectorParam(location, kShaderParamBool, 4, name, cbIndex, names); break;
    case GL_FLOAT_MAT3: params.AddMatrixParam(location, kShaderParamFloat, name, 3, 3, cbIndex, names); break;
    case GL_FLOAT_MAT4: params.AddMatrixParam(location, kShaderParamFloat, name, 4, 4, cbIndex, names); break;
    default: break;
    }
}

// Zero means "not a sampler" to FillParamsBaseGLES. A sampler type missing from this list also
// gives zero and is then dropped by AddVectorOrMatrix, which does not know it either.
int SamplerDimension(GLenum type)
{
    switch (type)
    {
    case GL_SAMPLER_2D:
    case GL_SAMPLER_2D_SHADOW: return kTexDim2D;
    case GL_SAMPLER_3D: return kTexDim3D;
    case GL_SAMPLER_CUBE:
    case GL_SAMPLER_CUBE_SHADOW: return kTexDimCUBE;
    default: return 0;
    }
}
}

const char* GetGLSLPropertyNameRemapGLES(const char* name)
{
    for (const NameRemap& row : kglslesProperties)
    {
        if (std::strcmp(row.glslName, name) == 0)
            return row.builtinName;
    }
    // Null tells the caller to keep the uniform's own name.
    return nullptr;
}

// ---- uniform cache

void UniformCacheGLES::Create(const GpuProgramParameters* params, int minimum, int extra)
{
    // Releases an earlier cache first, so Create can be called again for a new set of parameters.
    Destroy();
    // Both arguments are highest locations that must fit, not sizes. Passing -1 for both leaves
    // the size to the parameters alone.
    int highest = minimum > extra ? minimum : extra;
    if (params != nullptr)
    {
        for (const GpuProgramParameters::ValueParameter& p : params->GetValueParams())
        {
            // Matrices and arrays are left out because they are sent without the cache.
            if (!IsMatrixOrArray(p) && p.m_Index > highest)
                highest = p.m_Index;
        }
    }
    // A highest location of 7 gives 8 slots, or 32 floats. If it is still -1 there is nothing to
    // cache, no memory is taken, and CachedUniform sends its values directly.
    count = (uint32_t)(highest + 1);
    if (count == 0)
        return;
    uniforms = (float*)KORVA_MALLOC(kMemShader, count * 4 * sizeof(float));
    // Bytes of 0xFF form NaNs, which match no ordinary number in the bitwise comparison, so the
    // first value set at each location reaches GL.
    std::memset(uniforms, 0xFF, count * 4 * sizeof(float));
}

void UniformCacheGLES::Destroy()
{
    if (uniforms != nullptr)
        KORVA_FREE(kMemShader, uniforms);
    // Cleared so that a second call does nothing and later sends bypass the freed memory.
    uniforms = nullptr;
    count = 0;
}

// The template is local to this file; these four functions are the way in from elsewhere. The
// values must hold four readable floats even for fewer components, unless the type is float.
void CachedUniform1(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values)
{
    CachedUniform<1>(cache, type, location, values);
}
void CachedUniform2(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values)
{
    CachedUniform<2>(cache, type, location, values);
}
void CachedUniform3(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values)
{
    CachedUniform<3>(cache, type, location, values);
}
void CachedUniform4(UniformCacheGLES* cache, ShaderParamType type, int location, const float* values)
{
    CachedUniform<4>(cache, type, location, values);
}

// Goes through the same cache as the program's regular values, so an override from a property
// block is remembered and the next regular value is seen to differ.
void SetValuesFunctorGLES::SetVectorVal(ShaderParamType type, int location, const float* values, int columns)
{
    CachedUniformByColumns(cache, type, location, values, columns);
}

void SetValuesFunctorGLES::SetMatrixVal(int location, const float* matrix, int count)
{
    // Matrices are not cached, so each call reaches GL and acts on the current program.
    GL().glUniformMatrix4fv(location, 1, GL_FALSE, matrix);
}

void SetValuesFunctorGLES::SetTextureVal(int stage, int unit, int sampler, int dimension, int32_t texture)
{
    // Property textures arrive here without a mip bias, so infinity is passed in place of a real
    // one.
    if (device != nullptr)
        device->SetTexture((ShaderType)stage, unit, sampler, texture, (TextureDimension)dimension, INFINITY);
}

// ---- binary cache

bool InitBinaryShadersSupportGLES()
{
    // Renderers with either text in their name are kept off the binary cache, whatever they report
    // about their support.
    const char* renderer = GLString(GL_RENDERER);
    if (std::strstr(renderer, "Immersion") != nullptr || std::strstr(renderer, "GC1000") != nullptr)
        return false;
    // The entry points can be absent on an OpenGL ES 2.0 context.
    if (GL().glGetProgramBinary == nullptr || GL().glProgramBinary == nullptr)
        return false;
    GLint formats = 0;
    GL().glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    // A driver may expose the functions and still support no format, in which case nothing could
    // be stored.
    if (formats == 0)
        return false;
    const KorvaStr base = GetTemporaryCachePathApplicationSpecific();
    if (base.empty())
        return false;
    const KorvaStr folder = base + "/KorvaShaderCache/";
    struct stat info;
    // Creates only the last folder, with access for the owner alone, so the base path must exist
    // already. A path that is already there is accepted.
    if (::stat(folder.c_str(), &info) != 0 && ::mkdir(folder.c_str(), 0700) != 0)
        return false;
    // Frees the path from an earlier call, and only now that the checks have passed: a failed call
    // leaves the previous setting as it was.
    CleanupBinaryShadersSupportGLES();
    g_ShaderCachePathGLES = (char*)KORVA_MALLOC(kMemShader, folder.size() + 1);
    std::memcpy(g_ShaderCachePathGLES, folder.c_str(), folder.size() + 1);
    return true;
}

void CleanupBinaryShadersSupportGLES()
{
    if (g_ShaderCachePathGLES != nullptr)
        KORVA_FREE(kMemShader, g_ShaderCachePathGLES);
    // Null both turns the cache off and makes a repeated cleanup harmless.
    g_ShaderCachePathGLES = nullptr;
}

namespace gles
{
// Prints the driver's log if there is one. Stage 0 reads a program's log, while 1 and 2 read a
// vertex or fragment shader's. The result says whether a log was found and not whether the build
// failed.
bool ParseGlslErrors(uint32_t object, int stage, const char* text)
{
    // One zeroed byte beyond the limit given to GL keeps the text terminated.
    std::vector<char> log(kGLSLInfoLogLength + 1, 0);
    GLsizei length = 0;
    if (stage != 0)
        GL().glGetShaderInfoLog(object, kGLSLInfoLogLength, &length, log.data());
    else
        GL().glGetProgramInfoLog(object, kGLSLInfoLogLength, &length, log.data());
    if (length <= 0 || log[0] == 0)
        return false;
    if (text != nullptr)
    {
        printf_console("-------- failed compiling %s:\n", stage == 1 ? "vertex program" : "fragment shader");
        DebugTextLineByLine(text);
    }
    printf_console("-------- GLSL error: %s\n\n", log.data());
    return true;
}

bool CompileGlslShader(uint32_t shader, int stage, const char* text)
{
    // Replaces any earlier source of the shader, which lets CompileProgram try again on the same
    // object. No length is passed, so the text must end in a null character.
    GL().glShaderSource(shader, 1, &text, nullptr);
    GL().glCompileShader(shader);
    GLint compiled = GL_FALSE;
    GL().glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE)
        return true;
    ParseGlslErrors(shader, stage, text);
    return false;
}

bool LinkGlslProgram(uint32_t program, uint32_t vertexShader, uint32_t fragmentShader)
{
    // GL returns name 0 when it cannot create an object, so such a failure is caught before
    // anything is attached.
    if (program == 0 || vertexShader == 0 || fragmentShader == 0)
        return false;
    GL().glAttachShader(program, vertexShader);
    GL().glAttachShader(program, fragmentShader);
    GL().glLinkProgram(program);
    GLint linked = GL_FALSE;
    GL().glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE)
        return true;
    ParseGlslErrors(program, 0, nullptr);
    return false;
}

// Chooses attribute locations by searching the source text and records which mesh channel feeds
// each one. It must run before linking, because glBindAttribLocation takes effect only at the next
// link.
bool BindVProgAttrbutes(const KorvaStr& vertexSource, ChannelAssigns& channels, uint32_t program)
{
    const uint32_t maxAttributes = (uint32_t)CapsGLES().maxAttributes;
    for (int i = 0; i < kGLSLESAttributeCount; ++i)
    {
        if (vertexSource.find(g_GLSLESAttributes[i]) == KorvaStr::npos)
            continue;
        const int location = g_GLESVertexComponents[i];
        // With a limit of 8 attributes, _glesMultiTexCoord4 at location 7 still fits and
        // _glesMultiTexCoord5 at location 8 is refused. The cast turns the placeholder's -1 into a
        // huge number, so it is refused as well.
        if ((uint32_t)location >= maxAttributes)
        {
            ErrorString("Shader uses too many vertex attributes for this platform");
            return false;
        }
        GL().glBindAttribLocation(program, location, g_GLSLESAttributes[i]);
        if (kAttributeChannelNames[i] != nullptr)
        {
            const int channel = GetShaderChannelFromName(kAttributeChannelNames[i]);
            // An attribute whose name has no known channel keeps its location but gets no mesh
            // data assigned.
            if (channel != kShaderChannelNone)
                channels.Bind(channel, kAttributeComponents[i]);
        }
    }
    // A single mention can be a mere declaration, so the tangent takes up a slot only when the
    // word appears at least twice.
    if (CountOccurrences(vertexSource, "TANGENT") >= 2)
    {
        // The tangent has no component of its own and borrows the first free one among 6 to 9,
        // those of TexCoord2 to TexCoord5. This has to follow the loop above, which marks the
        // components the shader really uses.
        for (int component = 6; component <= 9; ++component)
        {
            if (channels.GetSourceForTarget(component) != kShaderChannelNone)
                continue;
            channels.Bind(kShaderChannelTangent, component);
            // The location is one less than the component. If TexCoord2 is in use, component 6 is
            // taken and the tangent gets component 7 at location 6.
            GL().glBindAttribLocation(program, component - 1, "_glesTANGENT");
            break;
        }
    }
    return true;
}

// GLSL ES gives floats no default precision in fragment shaders, so one is declared here. It must
// come after #version and #extension lines, which have to precede other code.
KorvaStr AddFragmentPrecision(const KorvaStr& fragmentSource, bool highp)
{
    size_t pos = 0;
    const size_t length = fragmentSource.size();
    while (pos < length)
    {
        const char c = fragmentSource[pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f')
        {
            ++pos;
            continue;
        }
        // The first character that is neither white space nor the start of a directive ends the
        // search. A comment ends it too, so directives below a comment stay below the precision
        // line.
        if (c != '#')
            break;
        const size_t end = fragmentSource.find('\n', pos);
        pos = end == KorvaStr::npos ? length : end + 1;
    }
    KorvaStr result = fragmentSource.substr(0, pos);
    result += highp ? "precision highp float;\n" : "precision mediump float;\n";
    result += fragmentSource.substr(pos);
    return result;
}

KorvaStr BinaryCacheFilePath(const KorvaStr& vertexSource, const KorvaStr& fragmentSource)
{
    KorvaStr key = vertexSource;
    // The separators keep the parts apart: without them, sources "ab" and "c" would give the same
    // key as "a" and "bc".
    key.push_back('\0');
    key += fragmentSource;
    key.push_back('\0');
    // Renderer and version are part of the key because a binary fits only the driver that made it.
    // After a driver change the name differs and the program is built anew.
    key += GLString(GL_RENDERER);
    key.push_back('\0');
    key += GLString(GL_VERSION);
    // These are seeds going in and the hash coming out. Other seeds would change the file names,
    // so existing cache files would no longer be found.
    uint64_t a = 0x4B6F72766153ull, b = 0x5368616465ull;
    SpookyHash::Hash128(key.data(), key.size(), &a, &b);
    return KorvaStr(g_ShaderCachePathGLES != nullptr ? g_ShaderCachePathGLES : "") + ToHex(a, b);
}

// Builds the program from the cache or from source. Shader names are handed out as soon as they
// exist, so the caller can delete them after a failure too. On a cache hit neither is written, so
// both must be initialised beforehand.
bool CompileProgram(uint32_t program, const KorvaStr& vertexSource, const KorvaStr& fragmentSource,
                    ChannelAssigns& channels, uint32_t* vertexShader, uint32_t* fragmentShader)
{
    const GraphicsCapsGLES& caps = CapsGLES();
    // Driver support alone is not enough: the folder must also have been set up by
    // InitBinaryShadersSupportGLES.
    const bool useCache = caps.hasBinaryShaders && g_ShaderCachePathGLES != nullptr;
    KorvaStr cachePath;
    if (useCache)
    {
        cachePath = BinaryCacheFilePath(vertexSource, fragmentSource);
        if (TryLoadBinary(program, cachePath, vertexSource, channels))
            return true;
    }

    // A plain text search, so a mention that is never executed counts too. It runs only when no
    // cached binary could be loaded.
    if (caps.maxVertexTextureUnits == 0 &&
        (vertexSource.find("texture2D") != KorvaStr::npos || vertexSource.find("tex2D") != KorvaStr::npos))
    {
        ErrorString("GLES20: vprog textures are used, but not supported.\n");
        return false;
    }

    const GLuint vs = GL().glCreateShader(GL_VERTEX_SHADER);
    *vertexShader = vs;
    // Done before the shader is even compiled: GL keeps the name-to-location pairs in the program
    // until it links.
    if (!BindVProgAttrbutes(vertexSource, channels, program))
        return false;
    if (!CompileGlslShader(vs, 1, vertexSource.c_str()))
        return false;

    const GLuint fs = GL().glCreateShader(GL_FRAGMENT_SHADER);
    *fragmentShader = fs;
    KorvaStr fragment = AddFragmentPrecision(fragmentSource, caps.useHighpInFragment);
    if (!CompileGlslShader(fs, 2, fragment.c_str()))
    {
        // Only drivers flagged with this problem get a second attempt; elsewhere the first error
        // is final.
        if (!caps.fixTextureCubeLod)
            return false;
        if (fragment.find("textureCubeLodEXT") != KorvaStr::npos || fragment.find("textureCubeGradEXT") != KorvaStr::npos)
        {
            printf_console("textureCubeLodEXT or textureCubeGradEXT usage detected.\n");
            printf_console("GL_EXT_shader_texture_lod extension is buggy on PowerVR drivers.\n");
            printf_console("replacing textureCubeLodEXT->textureCubeLod and textureCubeGradEXT->textureCubeGradARB as a workaround.\n");
            // The replacement is padded to the 17 characters of the original, so the positions of
            // the following text do not move. It no longer contains the searched name, which is
            // what ends the loop.
            for (size_t p = fragment.find("textureCubeLodEXT"); p != KorvaStr::npos; p = fragment.find("textureCubeLodEXT", p))
                fragment.replace(p, 17, "textureCubeLod   ");
            for (size_t p = fragment.find("textureCubeGradEXT"); p != KorvaStr::npos; p = fragment.find("textureCubeGradEXT", p))
                fragment.replace(p, 18, "textureCubeGradARB");
        }
        if (!CompileGlslShader(fs, 2, fragment.c_str()))
            return false;
    }

    if (!LinkGlslProgram(program, vs, fs))
        return false;
    // Comes after linking, since only a linked program has a binary to fetch.
    if (useCache)
        StoreBinary(program, cachePath);
    return true;
}

// Records a linked program's uniforms in params. When fillTextures is set the program must already
// be current, because sampler units are assigned here with glUniform1i.
void FillParamsBaseGLES(uint32_t program, GpuProgramParameters& params, PropertyNamesSet* names, bool fillTextures)
{
    // Instance matrices are recognised by name before anything is interned.
    InitializeBuiltinShaderParamNames();
    const bool uniformBuffers = CapsGLES().hasUniformBuffers;
    char name[kGLSLNameLength + 1];
    if (uniformBuffers)
    {
        // Emptied first so that filling the same object again does not append the blocks a second
        // time. Block indices returned by GL are used as positions in this list, so its order must
        // stay that of GL.
        params.GetConstantBuffers().clear();
        GLint blockCount = 0;
        GL().glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blockCount);
        for (GLint i = 0; i < blockCount; ++i)
        {
            GLsizei length = 0;
            name[0] = 0;
            GL().glGetActiveUniformBlockName(program, i, kGLSLNameLength, &length, name);
            GLint size = 0;
            GL().glGetActiveUniformBlockiv(program, i, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
            GpuProgramParameters::ConstantBuffer cb;
            cb.m_Name.Init(name);
            cb.m_Size = size;
            cb.m_BindIndex = i;
            params.GetConstantBuffers().push_back(cb);
            // The binding point is made equal to the block index, the same number stored in
            // m_BindIndex and later passed to FindAndBindCB.
            GL().glUniformBlockBinding(program, i, i);
        }
    }

    GLint uniformCount = 0;
    GL().glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniformCount);
    for (GLint j = 0; j < uniformCount; ++j)
    {
        GLsizei length = 0;
        GLint arraySize = 0;
        GLenum type = 0;
        name[0] = 0;
        GL().glGetActiveUniform(program, j, kGLSLNameLength, &length, &arraySize, &type, name);
        // A length outside the buffer cannot be used to build the string, so it is measured
        // instead.
        if (length < 0 || length > kGLSLNameLength)
            length = (GLsizei)std::strlen(name);
        // Names beginning "gl_" are reserved for the language's built-ins and cannot be set by
        // location. The two fog uniforms are skipped as well, so values sent through params do not
        // reach them.
        if (std::strcmp(name, "_korva_FogParams") == 0 || std::strcmp(name, "_korva_FogColor") == 0 ||
            std::strncmp(name, "gl_", 3) == 0)
            continue;

        const char* remapped = GetGLSLPropertyNameRemapGLES(name);
        // Two names are kept: this one is what GL knows and serves for location queries, while the
        // other is what the engine looks values up by.
        KorvaStr uniformName(name, length);
        KorvaStr registered(remapped != nullptr ? remapped : name);

        int location = GL().glGetUniformLocation(program, name);
        int cbIndex = -1;
        GLint arrayStride = 0;
        // Members of a uniform block have no location. Their byte offset takes its place, and
        // cbIndex records which block the offset belongs to.
        if (location == -1 && uniformBuffers)
        {
            const GLuint index = (GLuint)j;
            GLint offset = -1, block = -1;
            GL().glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
            GL().glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
            GL().glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_ARRAY_STRIDE, &arrayStride);
            location = offset;
            cbIndex = block;
        }
        // With neither a location nor an offset there is nowhere to send a value.
        if (location == -1)
            continue;

        const int dimension = SamplerDimension(type);
        bool endsWithIndex = false;
        const bool isArray = IsShaderParameterArray(uniformName.c_str(), uniformName.size(), arraySize, &endsWithIndex);
        if (isArray && arraySize > kGLSLMaxArraySize)
        {
            ErrorString("GLSL: array sizes larger than 99 not supported");
            arraySize = kGLSLMaxArraySize;
        }
        if (endsWithIndex)
        {
            // GL reports an array as "weights[0]"; cutting three characters leaves "weights". The
            // registered name is tested separately, because a remapped name need not end in "[0]".
            uniformName.resize(uniformName.size() - 3);
            if (registered.size() >= 3 && registered.compare(registered.size() - 3, 3, "[0]") == 0)
                registered.resize(registered.size() - 3);
        }
        const int elements = isArray ? (arraySize > 0 ? arraySize : 1) : 1;

        // Each array element becomes a parameter of its own. A three-element "weights" is
        // registered as "weights0", "weights1" and "weights2", while an array of one element keeps
        // its plain name.
        for (int k = 0; k < elements; ++k)
        {
            int elementLocation = location;
            KorvaStr elementName = registered;
            if (isArray && elements > 1)
            {
                char suffix[16];
                std::snprintf(suffix, sizeof(suffix), "%d", k);
                elementName += suffix;
                if (cbIndex >= 0)
                {
                    // Elements of a block array lie one stride apart: with an offset of 32 and a
                    // stride of 16, element 2 is at byte 64.
                    elementLocation = location + k * arrayStride;
                }
                else
                {
                    std::snprintf(suffix, sizeof(suffix), "[%d]", k);
                    // OpenGL ES 2.0 does not promise consecutive locations for array elements, so
                    // each one is asked for by its GL name.
                    elementLocation = GL().glGetUniformLocation(program, (uniformName + suffix).c_str());
                }
            }
            if (dimension != 0)
            {
                if (!fillTextures)
                    continue;
                // Units are handed out in order of discovery: the first sampler gets 0, the next
                // 1, and elements of a sampler array get one each.
                const int unit = (int)params.GetTextureParams().size();
                // The sampler keeps this unit from now on. When drawing, ApplyGpuProgramGLES only
                // has to bind the texture to the same unit.
                GL().glUniform1i(elementLocation, unit);
                params.AddTextureParam(unit, -1, elementName.c_str(), (TextureDimension)dimension, names);
            }
            else
            {
                AddVectorOrMatrix(params, type, elementLocation, elementName.c_str(), cbIndex, names);
            }
        }
    }
}

const uint8_t* ApplyValuesBaseGLES(UniformCacheGLES& cache, const GpuProgramParameters& params,
                                   const BuiltinShaderParamValues* builtins, const uint8_t* cursor)
{
    // With a buffer, values are taken strictly in parameter order and the cursor moves past each
    // one. Without a buffer, only parameters named as built-ins get a value, and the rest keep
    // what the program already holds.
    for (const GpuProgramParameters::ValueParameter& p : params.GetValueParams())
    {
        if (IsMatrixOrArray(p))
        {
            float m[16];
            if (cursor != nullptr)
            {
                cursor = ReadCounted(cursor, m);
            }
            else if (builtins != nullptr && p.m_Name.IsBuiltinMatrix())
            {
                std::memcpy(m, builtins->GetMatrixParam(p.m_Name.BuiltinIndex()).GetPtr(), sizeof(m));
            }
            else
            {
                continue;
            }
            // Only a true 3x3 is sent as three rows; any other shape, arrays included, goes out as
            // a 4x4 matrix.
            SendMatrix(p.m_Index, p.m_RowCount == 3 && p.m_ColCount == 3 ? 3 : 4, m);
            continue;
        }
        float v[4];
        if (cursor != nullptr)
        {
            // A slot is read as four floats whatever the column count, which also meets the
            // integer path's need for four.
            std::memcpy(v, cursor, sizeof(v));
            cursor += kGpuValueSize;
        }
        else if (builtins != nullptr && p.m_Name.IsBuiltinVector())
        {
            std::memcpy(v, builtins->GetVectorParam(p.m_Name.BuiltinIndex()).GetPtr(), sizeof(v));
        }
        else
        {
            continue;
        }
        CachedUniformByColumns(&cache, p.m_Type, p.m_Index, v, p.m_ColCount);
    }
    // Points at whatever follows the global values, or is null if no buffer was given.
    return cursor;
}
}

// ---- programs

GlslGpuProgramGLES::GlslGpuProgramGLES(const char* source, CreateGpuProgramOutput& output)
{
    m_ImplType = kGpuProgramImplGLES;
    if (source == nullptr || *source == 0)
        return;
    // Set before the work starts, so each early return below leaves the program marked as
    // unsupported. Only reaching the end clears it.
    m_NotSupported = true;
    // Without entry points (no context) nothing can compile: the program stays unsupported.
    if (gCoreFuncGLES == nullptr || gCoreFuncGLES->glCreateProgram == nullptr)
        return;
    if (!Create(source, output.CreateChannelAssigns()))
    {
        printf_console("Note: Creation of internal variant of shader '%s' failed.\n", output.GetShaderName());
        return;
    }
    GpuProgramParameters& params = output.CreateParams();
    FillParams(params, output.GetPropertyNames());
    // With -1 for both limits, the cache is sized by the parameters just found, so this has to
    // follow FillParams.
    m_UniformCache.Create(&params, -1, -1);
    // Counts units and not uniforms, because each element of a sampler array was registered
    // separately. A program over the limit stays linked but is not to be used.
    if ((int)params.GetTextureParams().size() > gGraphicsCaps.maxTextureImageUnits)
    {
        printf_console("Warning: Shader '%s' exceeds the number of texture image units, marking as unsupported.\n",
                       output.GetShaderName());
        return;
    }
    m_NotSupported = false;
}

GlslGpuProgramGLES::~GlslGpuProgramGLES()
{
    // Without loaded entry points GL cannot be called, so only the cache memory is released.
    if (gCoreFuncGLES != nullptr)
    {
        // Zero if the program came from the binary cache. A shader still attached is only marked
        // by this call, and GL frees it along with the program.
        if (m_VertexShader != 0)
            GL().glDeleteShader(m_VertexShader);
        if (m_FragmentShader != 0)
            GL().glDeleteShader(m_FragmentShader);
        if (m_Program != 0)
        {
            // GL may give the deleted name to a new program. If the shadow still held it, the new
            // program could be taken for the active one and never be switched to.
            if (g_DeviceStateGLES != nullptr && g_DeviceStateGLES->activeProgram == m_Program)
                g_DeviceStateGLES->activeProgram = 0xFFFFFFFFu;
            GL().glDeleteProgram(m_Program);
        }
    }
    m_UniformCache.Destroy();
}

bool GlslGpuProgramGLES::Create(const char* source, ChannelAssigns& channels)
{
    m_Program = GL().glCreateProgram();
    KorvaStr rest, common;
    // The vertex block is taken out first and the fragment block from what remains. The text left
    // over goes in front of both stages, so declarations shared by them are written once.
    const KorvaStr vertex = glsl::ExtractDefineBlock("VERTEX", KorvaStr(source), &rest);
    const KorvaStr fragment = glsl::ExtractDefineBlock("FRAGMENT", rest, &common);
    if (!gles::CompileProgram(m_Program, common + vertex, common + fragment, channels, &m_VertexShader,
                              &m_FragmentShader))
    {
        // On failure the names created so far stay in the members, and the destructor deletes
        // them.
        gles::ParseGlslErrors(m_Program, 0, nullptr);
        return false;
    }
    return true;
}

void GlslGpuProgramGLES::FillParams(GpuProgramParameters& params, PropertyNamesSet* names)
{
    if (m_Program == 0)
        return;
    // Needed before the uniforms are examined, since assigning sampler units works on the current
    // program.
    UseProgram(m_Program);
    gles::FillParamsBaseGLES(m_Program, params, names, true);
    if (IsGfxDevice())
    {
        for (const GpuProgramParameters::ConstantBuffer& cb : params.GetConstantBuffers())
            GetRealGfxDevice().SetConstantBufferInfo(cb.m_Name.index, cb.m_Size);
    }
    // Called last, once the parameters and blocks have all been added.
    params.MakeReady();
}

// Makes the program current and sends its values. The buffer holds the global values, then the
// members of each block, then the textures, each part in the order of params.
void GlslGpuProgramGLES::ApplyGpuProgramGLES(const GpuProgramParameters& params, const uint8_t* values)
{
    if (m_Program == 0)
        return;
    UseProgram(m_Program);
    const uint8_t* cursor = gles::ApplyValuesBaseGLES(m_UniformCache, params, nullptr, values);
    // Null means that the caller passed no values: the program is now current, but no uniform,
    // block or texture has been touched.
    if (cursor == nullptr)
        return;

    // Block members follow the global values: each goes into its block at its byte offset.
    for (const GpuProgramParameters::ConstantBuffer& cb : params.GetConstantBuffers())
    {
        ConstantBuffersGLES* buffers = g_DeviceStateGLES != nullptr ? &g_DeviceStateGLES->constantBuffers : nullptr;
        // Gives -1 if there is no state shadow to hold the blocks. The values are still read below
        // and only the writing is skipped, because the cursor must reach the textures correctly.
        const int index = buffers != nullptr ? buffers->FindAndBindCB(cb.m_Name.index, cb.m_BindIndex, cb.m_Size) : -1;
        for (const GpuProgramParameters::ValueParameter& p : cb.m_ValueParams)
        {
            if (IsMatrixOrArray(p))
            {
                float m[16];
                cursor = ReadCounted(cursor, m);
                if (index < 0)
                    continue;
                // In a block, each column of a 3x3 matrix is padded to 16 bytes, so it takes 3 *
                // 16 = 48 bytes, while a 4x4 takes 64.
                if (p.m_RowCount == 3 && p.m_ColCount == 3)
                    buffers->SetCBConstant(index, p.m_Index, m, 48);
                else
                    buffers->SetCBConstant(index, p.m_Index, m, 64);
                continue;
            }
            float v[4];
            std::memcpy(v, cursor, sizeof(v));
            cursor += kGpuValueSize;
            if (index < 0)
                continue;
            // Only the bytes of the real columns are written, 12 for three, so a neighbour packed
            // behind them is not overwritten. An unexpected count is treated as four.
            const int size = 4 * (p.m_ColCount >= 1 && p.m_ColCount <= 4 ? p.m_ColCount : 4);
            if (p.m_Type == kShaderParamFloat)
            {
                buffers->SetCBConstant(index, p.m_Index, v, size);
            }
            else
            {
                int32_t ints[4];
                // Unlike plain uniforms, values too large for an int become 0 here and are not
                // clamped: 3e9 gives 0. The cast itself truncates toward zero.
                for (int i = 0; i < 4; ++i)
                    ints[i] = std::isnan(v[i]) || std::fabs(v[i]) >= 2147483520.0f ? 0 : (int32_t)v[i];
                // Any nonzero integer is stored as 1. Truncation comes first, so 0.5 counts as
                // false and 2.0 as true.
                if (p.m_Type == kShaderParamBool)
                    for (int32_t& b : ints)
                        b = b != 0 ? 1 : 0;
                buffers->SetCBConstant(index, p.m_Index, ints, size);
            }
        }
    }

    for (const GpuProgramParameters::TextureParameter& t : params.GetTextureParams())
    {
        TexEnvData data;
        std::memcpy(&data, cursor, sizeof(data));
        cursor += kGpuTextureValueSize;
        // The low four bits of texDim hold the dimension, and m_Index is the unit the sampler was
        // given when the program was examined.
        SetDeviceTexture(t.m_Index, data.textureID, (TextureDimension)(data.texDim & 0xF), data.mipBias);
    }
}

// Lays a material's overrides over the values already sent. The program must be current, since the
// functor's uniform calls act on the current one; properties the program does not have are
// ignored.
void ApplyMaterialPropertyBlockValuesES(const MaterialPropertyBlock& block, uint32_t program,
                                        const GpuProgramParameters& params, SetValuesFunctorGLES& functor)
{
    if (program == 0 || block.IsEmpty())
        return;
    const auto texture = [&](const MaterialPropertyBlock::Property& prop, TextureID id) {
        // Matches on dimension as well as name, so a cube map is not bound to a 2D sampler of the
        // same name.
        const GpuProgramParameters::TextureParameter* param =
            params.FindTextureParam(prop.nameIndex, (TextureDimension)prop.texDim);
        if (param != nullptr)
            functor.SetTextureVal(kShaderFragment, param->m_Index, param->m_SamplerIndex, prop.texDim, id);
    };
    const auto value = [&](const MaterialPropertyBlock::Property& prop, const float* padded) {
        int cbIndex = -1;
        const GpuProgramParameters::ValueParameter* param = params.FindParam(prop.nameIndex, &cbIndex);
        // The row count must agree, which keeps a vector property from being written to a matrix
        // of the same name and the reverse.
        if (param == nullptr || param->m_RowCount != prop.rows)
            return;
        if (cbIndex >= 0)
        {
            // A block member's index is its byte offset: the value goes into its block.
            ConstantBuffersGLES* buffers = g_DeviceStateGLES != nullptr ? &g_DeviceStateGLES->constantBuffers : nullptr;
            const GpuProgramParameters::ConstantBuffer& cb = params.GetConstantBuffers()[cbIndex];
            const int index = buffers != nullptr ? buffers->FindAndBindCB(cb.m_Name.index, cb.m_BindIndex, cb.m_Size) : -1;
            // A matrix writes 64 bytes and a vector only its own columns, so a three-component
            // member gets 12 bytes and what follows it is kept.
            if (index >= 0)
                buffers->SetCBConstant(index, param->m_Index, padded, prop.rows == 4 ? 64 : 4 * param->m_ColCount);
            return;
        }
        // Outside a block the index is a GL location. A vector goes through the uniform cache, a
        // matrix straight to GL.
        if (prop.rows == 4)
            functor.SetMatrixVal(param->m_Index, padded, 1);
        else if (prop.rows == 1)
            functor.SetVectorVal(param->m_Type, param->m_Index, padded, param->m_ColCount);
    };
    block.ForEachProperty(texture, value);
}
