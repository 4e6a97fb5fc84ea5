#pragma once

// Shader uniforms owned by the engine: four tables of names at fixed indices (instance matrices, vectors,
// matrices, textures), the device's record of their current values, and per-program locations of the instance
// matrices.
#include <cstdint>

#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector4.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"

enum
{
    kShaderInstanceMatCount = 7,
    kShaderVecCount = 180,
    kShaderMatCount = 17,
    kShaderTexEnvCount = 24
};

enum ShaderBuiltinInstanceMatrixParam
{
    kShaderInstanceMatMVP = 0,
    kShaderInstanceMatMV = 1,
    kShaderInstanceMatM = 2,
    kShaderInstanceMatInvM = 3,
    kShaderInstanceMatTransMV = 4,
    kShaderInstanceMatInvTransMV = 5,
    kShaderInstanceMatNormalMatrix = 6
};

// The vectors the device base writes itself; the rest are indices into the table.
enum BuiltinShaderVectorParam
{
    kShaderVecLightColor0 = 0,
    kShaderVecLightPosition0 = 8,
    kShaderVecSpotDirection0 = 16,
    kShaderVecLightAtten0 = 24,
    kShaderVecWorldSpaceLightPos0 = 33,
    kShaderVecPixelLightColor0 = 34, // "_LightColor0", the pixel light's colour
    kShaderVecProjectionParams = 36,
    kShaderVecLightShadowBias = 48,
    kShaderVecLODFade = 58,
    kShaderVecLightmapST = 59,
    kShaderVecTime = 68,
    kShaderVec4LightPosX0 = 73,
    kShaderVec4LightPosY0 = 74,
    kShaderVec4LightPosZ0 = 75,
    kShaderVec4LightAtten0 = 76
};

enum BuiltinShaderMatrixParam
{
    kShaderMatView = 0,
    kShaderMatProj = 1,
    kShaderMatViewProj = 2,
    kShaderMatWorld2Shadow = 5,
    kShaderMatLightmapMatrix = 9,
    kShaderMatLightMatrix = 14
};

// Builds the four lookup arrays once; the first property-name interning calls it.
void InitializeBuiltinShaderParamNames();
void CleanupBuiltinShaderParamNames();

// True, with the index stored when `index` is not null, when the name (or a synonym) is in the table.
bool IsShaderInstanceMatrixParam(const char* name, int* index);
bool IsVectorBuiltinParam(const char* name, int* index);
bool IsMatrixBuiltinParam(const char* name, int* index);
bool IsTexEnvBuiltinParam(const char* name, int* index);

// The primary name of an index in range.
const char* GetShaderInstanceMatrixParamName(int index);
const char* GetBuiltinMatrixParamName(int index);
const char* GetBuiltinVectorParamName(int index);
const char* GetBuiltinTexEnvParamName(int index);

// The current value of every built-in vector, matrix and texture parameter.
class BuiltinShaderParamValues
{
public:
    BuiltinShaderParamValues();

    const Vector4f& GetVectorParam(int index) const { return m_VectorParamValues[index]; }
    Vector4f& GetWritableVectorParam(int index) { return m_VectorParamValues[index]; }
    void SetVectorParam(int index, const Vector4f& value) { m_VectorParamValues[index] = value; }

    const Matrix4x4f& GetMatrixParam(int index) const { return m_MatrixParamValues[index]; }
    Matrix4x4f& GetWritableMatrixParam(int index) { return m_MatrixParamValues[index]; }
    void SetMatrixParam(int index, const Matrix4x4f& value) { m_MatrixParamValues[index] = value; }

    const Vireshold::TexEnv& GetTexEnvParam(int index) const { return m_TexEnvParams[index]; }
    Vireshold::TexEnv& GetWritableTexEnvParam(int index) { return m_TexEnvParams[index]; }

private:
    Vector4f m_VectorParamValues[kShaderVecCount];
    Matrix4x4f m_MatrixParamValues[kShaderMatCount];
    Vireshold::TexEnv m_TexEnvParams[kShaderTexEnvCount];
};

// Where one compiled program wants each instance matrix; gpuIndex -1: not used.
struct BuiltinShaderParamIndices
{
    struct MatrixParamData
    {
        int32_t gpuIndex = -1;
        int16_t rows = 0;
        int16_t cols = 0;
        int32_t cbID = -1;
    };

    MatrixParamData mat[kShaderInstanceMatCount];

    // Records the location when `name` is an instance matrix; false (and nothing changed) otherwise.
    bool CheckMatrixParam(const char* name, int gpuIndex, int rows, int cols, int cbID);
};
