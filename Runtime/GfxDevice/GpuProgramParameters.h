#pragma once

// What a compiled program reads: named values (globally or in constant buffers), textures and buffers, at which
// GPU locations. Before a draw, PrepareValues writes all of them into one flat buffer for the device, in native
// byte order without padding: every global value, then each constant buffer's values (16 bytes a value, 68 for
// a matrix or array: count 16 and 16 floats), then a 12-byte TexEnvData per texture, then a 4-byte handle per
// buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Utilities/dynamic_array.h"

struct GfxPatchInfo;
struct TexEnvData;

namespace Vireshold
{
class PropertySheet;
class ShaderPassContext;
class TexEnv;
class FloatVal;
class VectorVal;
}

enum
{
    kGpuValueSize = 16,       // a float or vector value
    kGpuMatrixValueSize = 68, // count 16, then 16 floats
    kGpuTextureValueSize = 12,
    kGpuBufferValueSize = 4
};

class GpuProgramParameters
{
public:
    enum Status
    {
        kStatusEmpty = 0,
        kStatusChanged = 1,
        kStatusReady = 2
    };

    struct ValueParameter
    {
        Vireshold::FastPropertyName m_Name;
        int32_t m_Index;     // GPU location, or byte offset inside a constant buffer
        int32_t m_ArraySize; // 1 for plain values
        ShaderParamType m_Type;
        uint8_t m_RowCount;
        uint8_t m_ColCount;
        uint8_t m_IsMatrix;
    };
    typedef dynamic_array<ValueParameter> ValueParameterArray;

    struct NameToValueIndex
    {
        int32_t m_Name;
        int16_t m_CBIndex; // -1: global
        uint16_t m_ValueIndex;
    };

    struct TextureParameter
    {
        Vireshold::FastPropertyName m_Name;
        int32_t m_Index;        // texture unit
        int32_t m_SamplerIndex; // -1: none
        int32_t m_Dim;          // TextureDimension
    };

    struct BufferParameter
    {
        Vireshold::FastPropertyName m_Name;
        int32_t m_Index;
    };

    struct ConstantBuffer
    {
        Vireshold::FastPropertyName m_Name;
        ValueParameterArray m_ValueParams;
        int32_t m_Size;
        int32_t m_BindIndex;
    };

    typedef std::vector<TextureParameter> TextureParameterList;
    typedef dynamic_array<BufferParameter> BufferParameterArray;
    typedef std::vector<ConstantBuffer> ConstantBufferList;

    GpuProgramParameters();

    // Building, while a device compiles. A negative constant-buffer index means outside any buffer. Names that
    // are not built-in go into `names` when given, adding their value size once. A vector registered as one
    // array (arraySize > 1) takes a matrix's 68 bytes.
    void AddVectorParam(int gpuIndex, ShaderParamType type, int componentCount, const char* name,
                        int constantBufferIndex, PropertyNamesSet* names, int arraySize = 1);
    void AddMatrixParam(int gpuIndex, ShaderParamType type, const char* name, int rows, int columns,
                        int constantBufferIndex, PropertyNamesSet* names);
    void AddTextureParam(int gpuIndex, int samplerIndex, const char* name, TextureDimension dimension,
                         PropertyNamesSet* names);
    void AddBufferParam(int gpuIndex, const char* name, PropertyNamesSet* names);

    // Sorts the value lists by name id and builds the name index; the tables are then ready.
    void MakeReady();
    bool IsReady() const { return m_Status == kStatusReady; }
    int GetStatus() const { return m_Status; }

    // The first value parameter of that name (linear over the name index); its buffer index (-1: global) goes
    // to constantBufferIndex when given.
    const ValueParameter* FindParam(Vireshold::FastPropertyName name, int* constantBufferIndex = nullptr) const;
    // The first texture parameter of that name with exactly that dimension.
    const TextureParameter* FindTextureParam(Vireshold::FastPropertyName name, TextureDimension dimension) const;

    const ValueParameterArray& GetValueParams();
    const ValueParameterArray& GetValueParams() const { return m_ValueParams; }
    const dynamic_array<NameToValueIndex>& GetNamedParams() const { return m_NamedParams; }
    const TextureParameterList& GetTextureParams() const { return m_TextureParams; }
    const BufferParameterArray& GetBufferParams() const { return m_BufferParams; }
    // Devices append the buffers a program declares before adding their values.
    ConstantBufferList& GetConstantBuffers() { return m_ConstantBuffers; }
    const ConstantBufferList& GetConstantBuffers() const { return m_ConstantBuffers; }
    BuiltinShaderParamIndices& GetBuiltinParams() { return m_BuiltinParams; }
    const BuiltinShaderParamIndices& GetBuiltinParams() const { return m_BuiltinParams; }
    int GetValuesSize() const { return m_ValuesSize; }
    bool HasParams() const;

    // Writes the value buffer at `destination` and returns the end. With patch info, values that may change
    // later are recorded relative to `bufferStart`, and a texture that cannot be patched sets notPatchable.
    uint8_t* PrepareValues(const Vireshold::PropertySheet* sheet, const Vireshold::ShaderPassContext& context,
                           uint8_t* destination, const uint8_t* bufferStart = nullptr,
                           GfxPatchInfo* patchInfo = nullptr, bool* notPatchable = nullptr);

private:
    ValueParameterArray* ValueListFor(int constantBufferIndex);
    void AddName(Vireshold::FastPropertyName name, uint32_t size, PropertyNamesSet* names);

    ValueParameterArray m_ValueParams;
    dynamic_array<NameToValueIndex> m_NamedParams;
    TextureParameterList m_TextureParams;
    BufferParameterArray m_BufferParams;
    ConstantBufferList m_ConstantBuffers;
    BuiltinShaderParamIndices m_BuiltinParams;
    int32_t m_ValuesSize;
    uint8_t m_Status;
};

// Where values that can change after a buffer was prepared sit in it, for a device that replays buffers.
struct GfxPatchInfo
{
    template<class T>
    struct ValuePatch
    {
        Vireshold::FastPropertyName name;
        const T* source; // null: the value came from a default
        size_t bufferOffset;
    };
    struct TexturePatch
    {
        Vireshold::TexEnv* texEnv;
        TextureDimension dimension;
        size_t bufferOffset; // of the TexEnvData
    };

    dynamic_array<ValuePatch<float> > floats;
    dynamic_array<ValuePatch<Vector4f> > vectors;
    dynamic_array<ValuePatch<Matrix4x4f> > matrices;
    dynamic_array<ValuePatch<ComputeBufferID> > buffers;
    dynamic_array<TexturePatch> textures;

    void Reset();

    // Resolve a render-state value into `destination`, recording a patch when its origin is the global
    // properties, the built-ins or a default. A constant writes no patch; a vector without a whole-vector name
    // is four floats.
    void AddPatchableFloat(const Vireshold::FloatVal& value, uint8_t* destination, const uint8_t* bufferStart,
                           const Vireshold::PropertySheet* sheet, const Vireshold::ShaderPassContext& context);
    void AddPatchableVector(const Vireshold::VectorVal& value, uint8_t* destination, const uint8_t* bufferStart,
                            const Vireshold::PropertySheet* sheet, const Vireshold::ShaderPassContext& context);
    // Writes the environment's TexEnvData (and its scale-offset vector when vectorOut is given). False, with
    // no patch, when the texture was found nowhere.
    bool AddPatchableTexEnv(Vireshold::FastPropertyName name, TextureDimension dimension, TexEnvData* envData,
                            Vector4f* vectorOut, const uint8_t* bufferStart, const Vireshold::PropertySheet* sheet,
                            const Vireshold::ShaderPassContext& context);
};
