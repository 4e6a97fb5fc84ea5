/*
 * Turns Metal shader text or a library entry into a program object, and feeds that program its
 * values and textures for a draw. Values come from one of two sources: a packed buffer read front
 * to back, or the built-in parameters when fixed-function programs are applied. The packed buffer
 * is purely positional, so ApplyValueParams must step over even the values it does not write and
 * return the place where ApplyGpuProgram starts reading textures.
 */
#include "Runtime/GfxDevice/metal/GpuProgramsMetal.h"

#include <algorithm>
#include <cstring>

#include "Platform/Metal/Metal.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/metal/ConstantBuffersMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
const char* const kViresholdEntry = "xlatMtlMain";
// Used both to compare the "metal_vs" tag and to skip it, so a tag of another length would need
// changes in both places.
const size_t kPrefixLength = 8;

// Null when there is no device or the current one is not Metal; callers then leave the draw state
// untouched.
GfxDeviceMetal* CurrentMetalDevice()
{
    if (!IsGfxDevice() || GetGfxDevice().GetRenderer() != kGfxRendererMetal)
        return nullptr;
    return dynamic_cast<GfxDeviceMetal*>(&GetGfxDevice());
}

// A value-buffer entry: 16 bytes for a value, 4 + 4 x count for a matrix or array (count 16).
bool IsMatrixEntry(const GpuProgramParameters::ValueParameter& param)
{
    return param.m_IsMatrix != 0 || param.m_ArraySize > 1;
}

// Must advance exactly as far as the reading loop does. With the sizes above, two vectors and one
// matrix move the cursor 16 + 16 + 68 = 100 bytes.
const uint8_t* SkipEntries(const GpuProgramParameters::ValueParameterArray& params, const uint8_t* cursor)
{
    for (const GpuProgramParameters::ValueParameter& param : params)
        cursor += IsMatrixEntry(param) ? kGpuMatrixValueSize : kGpuValueSize;
    return cursor;
}
}

GpuProgramMetal::GpuProgramMetal(int shaderType) : m_ShaderType(shaderType)
{
    m_ImplType = shaderType == kShaderVertex ? 1 : 2;
    m_GpuProgramLevel = 2;
}

GpuProgramMetal::~GpuProgramMetal() = default;

void GpuProgramMetal::SetName(const char* name)
{
    m_Name = NSString::stringWithUTF8String(name);
}

std::shared_ptr<MTLLibrary> CreateMTLLibraryFromSource(const char* text)
{
    if (metal::g_Device == nullptr || text == nullptr)
    {
        ErrorString("Metal: no device to compile a shader with");
        return nullptr;
    }
    std::shared_ptr<NSError> error;
    std::shared_ptr<MTLLibrary> library = metal::g_Device->newLibraryWithSource(text, nullptr, &error);
    // An error object does not have to mean failure: Metal also reports warnings this way
    // alongside a usable library. So the text is logged and the library is returned whatever it
    // is, and callers test the library itself.
    if (error != nullptr)
    {
        const std::string& description = error->localizedDescription();
        printf_console("%s\n%s\n\n", description.empty() ? "<unknown>" : description.c_str(),
                       error->localizedFailureReason().c_str());
        DebugTextLineByLine(text, -1);
    }
    return library;
}

// Replaces m_Function even on failure, so a failed load leaves the program without a function.
bool GpuProgramMetal::LoadBinary(MTLLibrary* library, const char* entry)
{
    m_Function = library != nullptr ? library->newFunctionWithName(entry) : nullptr;
    if (m_Function == nullptr)
        printf_console("Metal: Failed to get shader entry point '%s'\n", entry);
    return m_Function != nullptr;
}

bool GpuProgramMetal::CompileSource(const char* text, const char* entry)
{
    std::shared_ptr<MTLLibrary> library = CreateMTLLibraryFromSource(text);
    // The short circuit keeps the missing-entry message out of the log when the text did not
    // compile at all.
    return library != nullptr && LoadBinary(library.get(), entry);
}

// For "metal_vs" plus a newline and code, compilation starts at character 9. Failure marks the
// program unsupported instead of reporting it to the caller.
void GpuProgramMetal::CreateFromViresholdSource(const char* text)
{
    // The prefix and one separator are skipped; a text too short for them compiles as empty.
    const char* body = std::strlen(text) > kPrefixLength ? text + kPrefixLength + 1 : "";
    if (!CompileSource(body, kViresholdEntry))
        m_NotSupported = true;
}

GpuProgramMetal* CreateMetalShaderVireshold(const char* text)
{
    if (text == nullptr)
        text = "";
    // Anything but the vertex tag becomes a fragment program, including the empty text used for
    // null. The result is non-null even then, and the caller owns it.
    const bool vertex = std::strncmp(text, "metal_vs", kPrefixLength) == 0;
    GpuProgramMetal* program = new GpuProgramMetal(vertex ? kShaderVertex : kShaderFragment);
    program->CreateFromViresholdSource(text);
    return program;
}

// Unlike the function above, a failure here deletes the program and returns null, so callers must
// check the result.
GpuProgramMetal* CreateMetalShaderSource(int shaderType, const char* text, const char* entry)
{
    GpuProgramMetal* program = new GpuProgramMetal(shaderType);
    if (!program->CompileSource(text, entry))
    {
        delete program;
        return nullptr;
    }
    return program;
}

GpuProgramMetal* CreateMetalShaderFromLibrary(int shaderType, MTLLibrary* library, const char* entry)
{
    GpuProgramMetal* program = new GpuProgramMetal(shaderType);
    if (!program->LoadBinary(library, entry))
    {
        delete program;
        return nullptr;
    }
    return program;
}

// A non-null cursor selects the packed buffer; builtins is read only when cursor is null and must
// then be valid. Only the first constant buffer is written.
const uint8_t* GpuProgramMetal::ApplyValueParams(const GpuProgramParameters& params,
                                                 const BuiltinShaderParamValues* builtins, const uint8_t* cursor)
{
    GfxDeviceMetal* device = CurrentMetalDevice();
    const GpuProgramParameters::ConstantBufferList& buffers = params.GetConstantBuffers();
    // Returns the cursor unmoved, which ApplyGpuProgram makes up for by testing the same buffer
    // condition.
    if (device == nullptr || buffers.empty() || buffers[0].m_ValueParams.size() == 0)
        return cursor;
    ConstantBuffersMetal& constants = device->GetConstantBuffers();
    // Values outside the buffer come first in the value buffer.
    if (cursor != nullptr)
        cursor = SkipEntries(params.GetValueParams(), cursor);
    for (const GpuProgramParameters::ValueParameter& param : buffers[0].m_ValueParams)
    {
        const float* source = nullptr;
        int count = 16;
        if (!IsMatrixEntry(param) && param.m_RowCount == 1)
        {
            // Limits how much is copied, not how far the cursor moves: a three-column vector
            // copies 3 components but still steps over its full 16-byte entry.
            count = std::clamp<int>(param.m_ColCount, 0, 4);
            if (cursor != nullptr)
            {
                source = reinterpret_cast<const float*>(cursor);
                cursor += kGpuValueSize;
            }
            else if (param.m_Name.IsBuiltinVector() && param.m_Name.BuiltinIndex() < kShaderVecCount)
                source = builtins->GetVectorParam(param.m_Name.BuiltinIndex()).GetPtr();
        }
        else if (cursor != nullptr)
        {
            int32_t entries = 0;
            std::memcpy(&entries, cursor, sizeof(entries));
            source = reinterpret_cast<const float*>(cursor + 4);
            // A stored count of 16 moves the cursor 4 + 4 x 16 = 68 bytes.
            cursor += 4 + 4 * std::clamp(entries, 0, 16);
        }
        else if (param.m_Name.IsBuiltinMatrix() && param.m_Name.BuiltinIndex() < kShaderMatCount)
            source = builtins->GetMatrixParam(param.m_Name.BuiltinIndex()).GetPtr();
        // Reached without a buffer when the name is no known built-in; the constant then keeps
        // what it had.
        if (source == nullptr)
            continue;
        const int bytes = count * ConstantComponentSize(param.m_Type);
        // A null destination drops this value, but the cursor has already moved, so the next entry
        // is still read from the right place.
        if (uint8_t* base = constants.StageDestination(m_ShaderType, param.m_Index, bytes))
            WriteToCB(constants, base, param.m_Type, param.m_Index, source, count);
    }
    // Any further buffer's values are in the value buffer too.
    if (cursor != nullptr)
        for (size_t i = 1; i < buffers.size(); ++i)
            cursor = SkipEntries(buffers[i].m_ValueParams, cursor);
    return cursor;
}

void GpuProgramMetal::ApplyGpuProgram(const GpuProgramParameters& params, const uint8_t* buffer)
{
    const uint8_t* cursor = ApplyValueParams(params, nullptr, buffer);
    GfxDeviceMetal* device = CurrentMetalDevice();
    if (device == nullptr || cursor == nullptr)
        return;
    if (params.GetConstantBuffers().empty() || params.GetConstantBuffers()[0].m_ValueParams.size() == 0)
    {
        // Nothing was read: step over every value entry to the textures.
        cursor = SkipEntries(params.GetValueParams(), cursor);
        for (const GpuProgramParameters::ConstantBuffer& cb : params.GetConstantBuffers())
            cursor = SkipEntries(cb.m_ValueParams, cursor);
    }
    for (const GpuProgramParameters::TextureParameter& param : params.GetTextureParams())
    {
        TexEnvData data;
        // Copied out because the packed buffer does not promise the alignment TexEnvData needs.
        std::memcpy(&data, cursor, sizeof(data));
        cursor += sizeof(data);
        const float bias = m_ShaderType == kShaderFragment ? data.mipBias : 0.0f;
        // The low four bits of texDim hold the dimension, so 0x12 gives 2.
        device->SetTexture((ShaderType)m_ShaderType, param.m_Index, param.m_SamplerIndex, data.textureID,
                           (TextureDimension)(data.texDim & 0x0F), bias);
    }
}

// Passing no cursor selects the built-in values, and no textures are bound on this path.
void GpuProgramMetal::ApplyFFPGpuProgram(const GpuProgramParameters& params, const BuiltinShaderParamValues& builtins)
{
    ApplyValueParams(params, &builtins, nullptr);
}
