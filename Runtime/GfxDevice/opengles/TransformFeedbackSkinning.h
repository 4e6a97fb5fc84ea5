#pragma once

// Skinning on the GPU through transform feedback (OpenGL ES 3.0): a generated vertex shader moves each vertex by
// its weighted bone matrices and captures position, normal and tangent into the destination buffer with
// rasterisation off. Bones live in a pose buffer as a uniform array, a uniform buffer or a float texture; requests
// are queued and drawn together when one arrives marked last.
#include <cstdint>
#include <string>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Utilities/dynamic_array.h"

class DataBufferGLES;

// How a pose buffer keeps its bones.
class TFMethod
{
public:
    enum Kind
    {
        kUniformArray = 0,
        kUniformBuffer = 1,
        kTexture = 2
    };

    explicit TFMethod(int kind) : m_Kind(kind) {}
    virtual ~TFMethod() {}
    // Room for count floats.
    virtual float* MapBoneBuffer(int count) = 0;
    virtual void UnmapBoneBuffer() = 0;
    virtual void BindForRendering(int location) = 0;
    virtual void DoneRendering() = 0;
    virtual bool IsBoneCountSupported(int boneCount) = 0;

    int GetKind() const { return m_Kind; }

private:
    int m_Kind;
};

class UniformTFMethod : public TFMethod
{
public:
    UniformTFMethod() : TFMethod(kUniformArray), m_Floats(kMemGfxDevice) {}
    float* MapBoneBuffer(int count) override;
    void UnmapBoneBuffer() override {}
    void BindForRendering(int location) override;
    void DoneRendering() override {}
    bool IsBoneCountSupported(int boneCount) override;

    const dynamic_array<float>& GetFloats() const { return m_Floats; }

private:
    dynamic_array<float> m_Floats;
};

class UniformBufferTFMethod : public TFMethod
{
public:
    UniformBufferTFMethod() : TFMethod(kUniformBuffer), m_Buffer(nullptr) {}
    ~UniformBufferTFMethod() override;
    float* MapBoneBuffer(int count) override;
    void UnmapBoneBuffer() override;
    void BindForRendering(int location) override;
    void DoneRendering() override;
    bool IsBoneCountSupported(int boneCount) override;

    DataBufferGLES* GetBuffer() const { return m_Buffer; }

private:
    DataBufferGLES* m_Buffer;
};

class TextureTFMethod : public TFMethod
{
public:
    TextureTFMethod();
    ~TextureTFMethod() override;
    float* MapBoneBuffer(int count) override;
    void UnmapBoneBuffer() override;
    void BindForRendering(int location) override;
    void DoneRendering() override;
    bool IsBoneCountSupported(int boneCount) override;

    int GetCurrentTexture() const { return m_CurrentTexture; }
    uint32_t GetTextureName(int index) const { return m_Textures[index]; }
    int GetDefinedRows(int index) const { return m_DefinedRows[index]; }

private:
    dynamic_array<float> m_Floats;
    int m_BoneCount;
    int m_CurrentTexture;
    uint32_t m_Textures[3];
    int m_DefinedRows[3];
};

class TransformFeedbackSkinPoseBuffer : public GPUSkinPoseBuffer
{
public:
    TransformFeedbackSkinPoseBuffer() : m_BoneCount(0), m_Method(nullptr) {}
    int GetBoneCount() const override { return m_BoneCount; }
    ~TransformFeedbackSkinPoseBuffer() override;

    // Bone count rounded up to a multiple of 8; the method replaced when it cannot hold the new count.
    void Update(const Matrix4x4f* matrices, int count);
    TFMethod* GetMethod() const { return m_Method; }

private:
    int m_BoneCount;
    TFMethod* m_Method;
};

struct TFShader
{
    uint32_t program;
    uint32_t vertexShader;
    int boneBinding; // uniform location of "bones", or the block index of "MtxBlock"
};

namespace TransformFeedbackSkinning
{
// The shared fragment shader's text (111 characters).
extern const char kFragmentShaderText[];
const int kFragmentShaderLength = 111;

uint64_t MakeShaderKey(uint32_t channelMask, int influences, int methodKind, int boneCount);
std::string GenerateVertexShaderText(uint32_t channelMask, int influences, int methodKind, int boneCount);

void SkinMesh(const VertexStreamSource& source, VertexBuffer* skinStream, TransformFeedbackSkinPoseBuffer* pose,
              VertexBuffer* destination, int vertexCount, int influences, uint32_t channelMask, bool last);
void CleanupTransformFeedbackShaders();

// What the cache and the queue hold.
size_t GetCachedShaderCount();
const TFShader* FindCachedShader(uint64_t key);
size_t GetPendingOperationCount();
}
