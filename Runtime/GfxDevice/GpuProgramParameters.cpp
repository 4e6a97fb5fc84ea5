/*
 * Collects the parameters a program declares while it compiles, then resolves their current values
 * into one flat buffer. The Add methods append to the lists and keep m_ValuesSize in step with the
 * bytes PrepareValues will write. MakeReady sorts the value lists and builds the name index that
 * FindParam searches; PrepareValues runs it first if needed. When patch info is passed,
 * GfxPatchInfo also records where values from outside the local properties sit, so that a replayed
 * buffer can be refreshed. Constant buffers must be in place before values are added to them.
 */
#include "Runtime/GfxDevice/GpuProgramParameters.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/LogAssert.h"

using Vireshold::FastPropertyName;
namespace shaderprops = Vireshold::shaderprops;

namespace
{
// Entries are only 4-byte aligned inside the buffer.
template<class T>
void Write(uint8_t* destination, const T& value)
{
    std::memcpy(destination, &value, sizeof(T));
}

void WriteFloats(uint8_t* destination, const float* values, int count)
{
    std::memcpy(destination, values, sizeof(float) * count);
}

// Names outside the built-in tables (the two top bits clear), and the unset name.
bool IsNonBuiltinName(FastPropertyName name)
{
    return name.index == -1 || (name.index >= 0 && name.index <= Vireshold::kFastPropertyIndexMask);
}

// Local properties are left out: their values are written once and stay as recorded. The other
// origins can hold something else by the time the buffer is replayed.
bool ShouldPatch(shaderprops::PropertyLocation location)
{
    return location == shaderprops::kGlobalProperty || location == shaderprops::kBuiltinProperty ||
           location == shaderprops::kNotFoundProperty;
}

size_t OffsetIn(const uint8_t* at, const uint8_t* bufferStart)
{
    return (size_t)(at - bufferStart);
}

// Records the address of the value, not a copy, so the source must still exist when the patch is
// used. A default gets a null source and leaves only the name to look the value up by.
template<class T>
void AddValuePatch(dynamic_array<GfxPatchInfo::ValuePatch<T> >& patches, FastPropertyName name, const T* source,
                   shaderprops::PropertyLocation location, const uint8_t* at, const uint8_t* bufferStart)
{
    GfxPatchInfo::ValuePatch<T> patch;
    patch.name = name;
    patch.source = location == shaderprops::kNotFoundProperty ? nullptr : source;
    patch.bufferOffset = OffsetIn(at, bufferStart);
    patches.push_back(patch);
}

// Reads the record before changing it, so the destination must already hold initialised bytes.
// Without an environment, the texture id and mip bias become 0 and the low four bits of texDim are
// cleared: 0x52 becomes 0x50.
void PrepareTexEnv(Vireshold::TexEnv* env, uint8_t* destination)
{
    // The high bits of the dimension byte belong to the buffer's owner: keep them.
    TexEnvData data;
    std::memcpy(&data, destination, sizeof(data));
    if (env != nullptr)
        env->PrepareData(&data);
    else
    {
        data.textureID = 0;
        data.mipBias = 0.0f;
        data.texDim = (uint8_t)(data.texDim & 0xF0);
    }
    std::memcpy(destination, &data, sizeof(data));
}
}

GpuProgramParameters::GpuProgramParameters() : m_ValuesSize(0), m_Status(kStatusEmpty)
{
}

// The returned pointer goes into m_ConstantBuffers and is good only until that list grows. On
// null, the callers drop the parameter without changing the size or the names.
GpuProgramParameters::ValueParameterArray* GpuProgramParameters::ValueListFor(int constantBufferIndex)
{
    if (constantBufferIndex < 0)
        return &m_ValueParams;
    if ((size_t)constantBufferIndex >= m_ConstantBuffers.size())
    {
        ErrorString("GPU program parameter refers to a constant buffer the program does not have");
        return nullptr;
    }
    return &m_ConstantBuffers[constantBufferIndex].m_ValueParams;
}

void GpuProgramParameters::AddName(FastPropertyName name, uint32_t size, PropertyNamesSet* names)
{
    if (names != nullptr && IsNonBuiltinName(name))
        names->Insert(name.index, size);
}

// The buffer size depends on whether this is an array, not on its length: arraySize 0 is stored as
// 1 and takes 16 bytes, while 2 and 50 both take 68. PrepareValues makes the same choice from
// m_ArraySize, so the two must change together.
void GpuProgramParameters::AddVectorParam(int gpuIndex, ShaderParamType type, int componentCount,
                                          const char* name, int constantBufferIndex, PropertyNamesSet* names,
                                          int arraySize)
{
    ValueParameterArray* list = ValueListFor(constantBufferIndex);
    if (list == nullptr)
        return;
    ValueParameter param;
    param.m_Name.Init(name);
    param.m_Index = gpuIndex;
    param.m_ArraySize = arraySize < 1 ? 1 : arraySize;
    param.m_Type = type;
    param.m_RowCount = 1;
    param.m_ColCount = (uint8_t)componentCount;
    param.m_IsMatrix = 0;
    list->push_back(param);
    const int size = param.m_ArraySize > 1 ? kGpuMatrixValueSize : kGpuValueSize;
    m_ValuesSize += size;
    m_Status = kStatusChanged;
    AddName(param.m_Name, size, names);
}

void GpuProgramParameters::AddMatrixParam(int gpuIndex, ShaderParamType type, const char* name, int rows,
                                          int columns, int constantBufferIndex, PropertyNamesSet* names)
{
    ValueParameterArray* list = ValueListFor(constantBufferIndex);
    if (list == nullptr)
        return;
    // Instance matrices in a constant buffer are found again by the key the device's buffers use: name id |
    // size << 16, never 0 (a buffer holding a matrix has a size); 0 outside buffers.
    int bufferKey = 0;
    if (constantBufferIndex >= 0)
    {
        const ConstantBuffer& cb = m_ConstantBuffers[constantBufferIndex];
        // A buffer with name id 5 and size 64 gets the key 0x00400005. Its name and size must
        // therefore be set before its matrices are added.
        bufferKey = (int)((uint32_t)cb.m_Name.index | ((uint32_t)cb.m_Size << 16));
    }
    // A matrix taken as a built-in is kept in m_BuiltinParams only: it joins no value list, adds
    // nothing to m_ValuesSize and is not written by PrepareValues.
    if (m_BuiltinParams.CheckMatrixParam(name, gpuIndex, rows, columns, bufferKey))
        return;

    ValueParameter param;
    param.m_Name.Init(name);
    param.m_Index = gpuIndex;
    param.m_ArraySize = 1;
    param.m_Type = type;
    param.m_RowCount = (uint8_t)rows;
    param.m_ColCount = (uint8_t)columns;
    param.m_IsMatrix = 1;
    list->push_back(param);
    m_ValuesSize += kGpuMatrixValueSize;
    m_Status = kStatusChanged;
    AddName(param.m_Name, kGpuMatrixValueSize, names);
}

void GpuProgramParameters::AddTextureParam(int gpuIndex, int samplerIndex, const char* name,
                                           TextureDimension dimension, PropertyNamesSet* names)
{
    TextureParameter param;
    param.m_Name.Init(name);
    param.m_Index = gpuIndex;
    param.m_SamplerIndex = samplerIndex;
    param.m_Dim = dimension;
    m_TextureParams.push_back(param);
    m_ValuesSize += kGpuTextureValueSize;
    m_Status = kStatusChanged;
    AddName(param.m_Name, kGpuTextureValueSize, names);
}

// The status is left as it is because the name index covers value parameters only, and buffers are
// never sorted.
void GpuProgramParameters::AddBufferParam(int gpuIndex, const char* name, PropertyNamesSet* names)
{
    BufferParameter param;
    param.m_Name.Init(name);
    param.m_Index = gpuIndex;
    m_BufferParams.push_back(param);
    m_ValuesSize += kGpuBufferValueSize;
    AddName(param.m_Name, kGpuBufferValueSize, names);
}

// Does the sorting only after a change; an empty table just becomes ready. Sorting moves entries
// inside the value lists, so pointers from an earlier FindParam may then refer to a different
// parameter. The sorted order is also the order in which PrepareValues writes.
void GpuProgramParameters::MakeReady()
{
    if (m_Status == kStatusChanged)
    {
        m_NamedParams.clear();
        const auto byName = [](const ValueParameter& a, const ValueParameter& b) {
            return a.m_Name.index < b.m_Name.index;
        };
        const auto index = [this, &byName](ValueParameterArray& list, int cbIndex) {
            std::stable_sort(list.begin(), list.end(), byName);
            for (size_t i = 0; i < list.size(); ++i)
            {
                NameToValueIndex entry;
                entry.m_Name = list[i].m_Name.index;
                entry.m_CBIndex = (int16_t)cbIndex;
                entry.m_ValueIndex = (uint16_t)i;
                m_NamedParams.push_back(entry);
            }
        };
        index(m_ValueParams, -1);
        for (size_t b = 0; b < m_ConstantBuffers.size(); ++b)
            index(m_ConstantBuffers[b].m_ValueParams, (int)b);
        // Stability puts a global entry before constant-buffer entries of the same name, and lower
        // buffers before higher ones. With globals 7 and 3 and a 3 in buffer 0, the index reads 3
        // global, 3 in buffer 0, 7 global, so FindParam returns the global 3.
        std::stable_sort(m_NamedParams.begin(), m_NamedParams.end(),
                         [](const NameToValueIndex& a, const NameToValueIndex& b) { return a.m_Name < b.m_Name; });
    }
    m_Status = kStatusReady;
}

// Sorts first, so the caller sees the order PrepareValues uses. The const overload cannot do this
// and returns the list as it stands.
const GpuProgramParameters::ValueParameterArray& GpuProgramParameters::GetValueParams()
{
    if (m_Status != kStatusReady)
        MakeReady();
    return m_ValueParams;
}

// A declared constant buffer counts even with no values in it, while built-in matrices do not
// count.
bool GpuProgramParameters::HasParams() const
{
    return !m_ValueParams.empty() || !m_TextureParams.empty() || !m_BufferParams.empty() ||
           !m_ConstantBuffers.empty();
}

// Depends on the index from MakeReady: parameters added since then are not found by name. When
// nothing is found, constantBufferIndex keeps its old value.
const GpuProgramParameters::ValueParameter* GpuProgramParameters::FindParam(FastPropertyName name,
                                                                            int* constantBufferIndex) const
{
    for (const NameToValueIndex& entry : m_NamedParams)
    {
        if (entry.m_Name != name.index)
            continue;
        const ValueParameterArray* list = nullptr;
        if (entry.m_CBIndex < 0)
            list = &m_ValueParams;
        else if ((size_t)entry.m_CBIndex < m_ConstantBuffers.size())
            list = &m_ConstantBuffers[entry.m_CBIndex].m_ValueParams;
        if (list == nullptr || entry.m_ValueIndex >= list->size())
            return nullptr;
        if (constantBufferIndex != nullptr)
            *constantBufferIndex = entry.m_CBIndex;
        return &(*list)[entry.m_ValueIndex];
    }
    return nullptr;
}

// Searches the texture list itself, so it also works before MakeReady.
const GpuProgramParameters::TextureParameter* GpuProgramParameters::FindTextureParam(FastPropertyName name,
                                                                                    TextureDimension dimension) const
{
    for (const TextureParameter& param : m_TextureParams)
    {
        if (param.m_Name == name && param.m_Dim == dimension)
            return &param;
    }
    return nullptr;
}

// The destination needs GetValuesSize() bytes. If a float sorts before a matrix and a texture and
// a buffer follow, the float is at 0, the matrix count at 16, its floats at 20, the texture at 84,
// the buffer at 96, and the returned end is at 100. Pass bufferStart whenever patchInfo is given,
// since the patch offsets are measured from it.
uint8_t* GpuProgramParameters::PrepareValues(const Vireshold::PropertySheet* sheet,
                                             const Vireshold::ShaderPassContext& context, uint8_t* destination,
                                             const uint8_t* bufferStart, GfxPatchInfo* patchInfo,
                                             bool* notPatchable)
{
    if (m_Status != kStatusReady)
        MakeReady();

    uint8_t* out = destination;
    const auto writeValues = [&](const ValueParameterArray& list) {
        for (const ValueParameter& param : list)
        {
            shaderprops::PropertyLocation location = shaderprops::kLocalProperty;
            // Arrays are looked up as matrices, so an array always fills 16 floats whatever its
            // declared length.
            if (param.m_IsMatrix || param.m_ArraySize > 1)
            {
                const Matrix4x4f* matrix = shaderprops::GetMatrix(sheet, context, param.m_Name, location);
                Write<int32_t>(out, 16);
                WriteFloats(out + 4, matrix->GetPtr(), 16);
                // The patch points past the count, which is 16 for any matrix and never needs
                // refreshing.
                if (patchInfo != nullptr && ShouldPatch(location))
                    AddValuePatch(patchInfo->matrices, param.m_Name, matrix, location, out + 4, bufferStart);
                out += kGpuMatrixValueSize;
            }
            else if (param.m_ColCount == 1)
            {
                const float* value = shaderprops::GetFloat(sheet, context, param.m_Name, location);
                // The lookup yields a single float, so the other three of the 16 bytes are filled
                // with zeros.
                const float padded[4] = { *value, 0.0f, 0.0f, 0.0f };
                WriteFloats(out, padded, 4);
                if (patchInfo != nullptr && ShouldPatch(location))
                    AddValuePatch(patchInfo->floats, param.m_Name, value, location, out, bufferStart);
                out += kGpuValueSize;
            }
            else
            {
                const Vector4f* value = shaderprops::GetVector(sheet, context, param.m_Name, location);
                const float components[4] = { value->x, value->y, value->z, value->w };
                WriteFloats(out, components, 4);
                if (patchInfo != nullptr && ShouldPatch(location))
                    AddValuePatch(patchInfo->vectors, param.m_Name, value, location, out, bufferStart);
                out += kGpuValueSize;
            }
        }
    };
    writeValues(m_ValueParams);
    for (const ConstantBuffer& cb : m_ConstantBuffers)
        writeValues(cb.m_ValueParams);

    for (const TextureParameter& param : m_TextureParams)
    {
        if (patchInfo == nullptr)
        {
            shaderprops::PropertyLocation location = shaderprops::kLocalProperty;
            PrepareTexEnv(shaderprops::GetTexEnv(sheet, context, param.m_Name, param.m_Dim, location), out);
        }
        else
        {
            // Only copied through memcpy: the pointer need not be aligned for the record.
            const bool patchable = patchInfo->AddPatchableTexEnv(param.m_Name, (TextureDimension)param.m_Dim,
                                                                 (TexEnvData*)out, nullptr, bufferStart, sheet,
                                                                 context);
            // The flag is only ever raised, so the caller must set it to false beforehand. The
            // texture's record has been written all the same.
            if (!patchable && notPatchable != nullptr)
                *notPatchable = true;
        }
        out += kGpuTextureValueSize;
    }

    for (const BufferParameter& param : m_BufferParams)
    {
        shaderprops::PropertyLocation location = shaderprops::kLocalProperty;
        const ComputeBufferID* buffer = shaderprops::GetComputeBuffer(sheet, context, param.m_Name, location);
        if (patchInfo != nullptr && ShouldPatch(location))
            AddValuePatch(patchInfo->buffers, param.m_Name, buffer, location, out, bufferStart);
        Write<ComputeBufferID>(out, *buffer);
        out += kGpuBufferValueSize;
    }
    return out;
}

void GfxPatchInfo::Reset()
{
    floats.clear();
    vectors.clear();
    matrices.clear();
    buffers.clear();
    textures.clear();
}

// Writes 4 bytes in either case. Without a valid name the value is a constant, so there is nothing
// to look up or patch.
void GfxPatchInfo::AddPatchableFloat(const Vireshold::FloatVal& value, uint8_t* destination,
                                     const uint8_t* bufferStart, const Vireshold::PropertySheet* sheet,
                                     const Vireshold::ShaderPassContext& context)
{
    if (!value.name.IsValid())
    {
        Write<float>(destination, value.val);
        return;
    }
    shaderprops::PropertyLocation location = shaderprops::kLocalProperty;
    const float* resolved = shaderprops::GetFloat(sheet, context, value.name, location);
    Write<float>(destination, *resolved);
    if (ShouldPatch(location))
        AddValuePatch(floats, value.name, resolved, location, destination, bufferStart);
}

// Writes 16 bytes in either case. Without a whole-vector name, components are resolved one by one
// and may have names of their own: at buffer offset 32, a w taken from the global properties gives
// one float patch at 44.
void GfxPatchInfo::AddPatchableVector(const Vireshold::VectorVal& value, uint8_t* destination,
                                      const uint8_t* bufferStart, const Vireshold::PropertySheet* sheet,
                                      const Vireshold::ShaderPassContext& context)
{
    if (!value.name.IsValid())
    {
        AddPatchableFloat(value.x, destination, bufferStart, sheet, context);
        AddPatchableFloat(value.y, destination + 4, bufferStart, sheet, context);
        AddPatchableFloat(value.z, destination + 8, bufferStart, sheet, context);
        AddPatchableFloat(value.w, destination + 12, bufferStart, sheet, context);
        return;
    }
    shaderprops::PropertyLocation location = shaderprops::kLocalProperty;
    const Vector4f* resolved = shaderprops::GetVector(sheet, context, value.name, location);
    const float components[4] = { resolved->x, resolved->y, resolved->z, resolved->w };
    WriteFloats(destination, components, 4);
    if (ShouldPatch(location))
        AddValuePatch(vectors, value.name, resolved, location, destination, bufferStart);
}

// The record is written before the origin is checked, so even a missing texture leaves defined
// contents. A local texture returns true without a patch.
bool GfxPatchInfo::AddPatchableTexEnv(FastPropertyName name, TextureDimension dimension, TexEnvData* envData,
                                      Vector4f* vectorOut, const uint8_t* bufferStart,
                                      const Vireshold::PropertySheet* sheet,
                                      const Vireshold::ShaderPassContext& context)
{
    shaderprops::PropertyLocation location = shaderprops::kLocalProperty;
    Vireshold::TexEnv* env = shaderprops::GetTexEnv(sheet, context, name, dimension, location);
    PrepareTexEnv(env, (uint8_t*)envData);
    // Without an environment the vector gets scale 1 and offset 0. The patch holds no position for
    // this vector, only for the TexEnvData.
    if (vectorOut != nullptr)
        *vectorOut = env != nullptr ? env->GetScaleOffsetValue() : Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    if (location == shaderprops::kNotFoundProperty)
        return false;
    if (location == shaderprops::kGlobalProperty || location == shaderprops::kBuiltinProperty)
    {
        TexturePatch patch;
        // Keeps the pointer itself, so the environment must outlive the patch.
        patch.texEnv = env;
        patch.dimension = dimension;
        patch.bufferOffset = OffsetIn((const uint8_t*)envData, bufferStart);
        textures.push_back(patch);
    }
    return true;
}
