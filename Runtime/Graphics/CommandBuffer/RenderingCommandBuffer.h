#pragma once

// A list of rendering commands in a byte stream, run by a camera at one of its rendering events. Nothing in the
// program records commands; the stream layout is fixed (each command a 32-bit code at a 4-byte-aligned offset,
// then its payload).
#include <atomic>
#include <cstdint>
#include <string>

#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Utilities/dynamic_array.h"

class RenderTexture;
namespace Vireshold
{
class ShaderPassContext;
}

enum RenderCommandCode
{
    kRenderCommandDrawRenderer = 0,
    kRenderCommandDrawMesh = 1,
    kRenderCommandSetRenderTarget = 2,
    kRenderCommandSetMultipleRenderTargets = 3,
    kRenderCommandBlit = 4,
    kRenderCommandClearRenderTarget = 5,
    kRenderCommandGetTemporaryRT = 6,
    kRenderCommandReleaseTemporaryRT = 7,
    kRenderCommandSetGlobalFloat = 8,
    kRenderCommandSetGlobalVector = 9,
    kRenderCommandSetGlobalMatrix = 10,
    kRenderCommandSetGlobalTexture = 11
};

// Payload sizes in bytes after the code (draw mesh: without its property block).
enum
{
    kRenderCommandDrawRendererSize = 12,
    kRenderCommandDrawMeshSize = 84,
    kRenderTextureIdentifierSize = 12,
    kRenderCommandSetMultipleRenderTargetsSize = 112,
    kRenderCommandBlitSize = 32,
    kRenderCommandClearSize = 28,
    kRenderCommandGetTemporaryRTSize = 32,
    kRenderCommandReleaseTemporaryRTSize = 4,
    kRenderCommandSetGlobalFloatSize = 8,
    kRenderCommandSetGlobalVectorSize = 20,
    kRenderCommandSetGlobalMatrixSize = 68,
    kRenderCommandSetGlobalTextureSize = 16,
    kMaxCommandBufferColorTargets = 8
};

class RenderingCommandBuffer
{
public:
    struct TemporaryRT
    {
        int32_t nameID;
        RenderTexture* texture;
    };

    explicit RenderingCommandBuffer(const std::string& name = std::string());
    RenderingCommandBuffer(const RenderingCommandBuffer&) = delete;
    RenderingCommandBuffer& operator=(const RenderingCommandBuffer&) = delete;

    // The stream (copied). Starts with one reference.
    void SetStream(const void* data, size_t size);
    const dynamic_array<uint8_t>& GetStream() const { return m_Stream; }
    const std::string& GetName() const { return m_Name; }
    const dynamic_array<TemporaryRT>& GetTemporaryRTs() const { return m_TempRTs; }

    void ExecuteCommandBuffer(Vireshold::ShaderPassContext& context);
    void ReleaseTempRTs();

    void Retain() { m_RefCount.fetch_add(1); }
    // Drops one reference; deletes the buffer at zero.
    void Release();
    int GetRefCount() const { return m_RefCount.load(); }

    // Resolves a built-in type (1..13), a temporary texture by name id, or keeps the referenced one; false
    // (warned once per text) when it cannot.
    bool GetAndCheckRT(int builtinType, int nameID, const char* what, RenderTexture*& texture);

private:
    ~RenderingCommandBuffer();

    dynamic_array<uint8_t> m_Stream;
    dynamic_array<TemporaryRT> m_TempRTs;
    // DrawMesh property blocks copied out of the stream, their room kept between executions.
    dynamic_array<MaterialPropertyBlock::Property> m_DrawMeshProperties;
    dynamic_array<float> m_DrawMeshValues;
    std::string m_Name;
    std::atomic<int32_t> m_RefCount;
};
