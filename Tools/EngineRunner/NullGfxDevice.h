/*
 * Takes the engine's rendering calls and drops nearly all of them, so that frames can run without
 * a GPU. The matrices, viewport and scissor are kept, because callers read them back. Creation
 * calls answer with null, a default handle or a shared marker, and the calls that later receive
 * these do nothing with them beyond clearing the marker. Two operations have a real effect on
 * memory: a subprogram handed over for destruction is deleted, and a dynamic vertex buffer is
 * allocated.
 */
#pragma once

// The runner's graphics device: there is no GPU here, so it draws nothing, is always valid and presents right
// after drawing.
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"

class NullGfxDevice : public GfxThreadableDevice
{
public:
    using GfxThreadableDevice::PresentFrame;

    NullGfxDevice() { m_IsThreadable = true; }
    // The clean-up belongs in this destructor: once the base destructor runs, virtual calls no
    // longer reach the overrides below.
    ~NullGfxDevice() override { CleanupSharedBuffers(); }

    void BeginFrame() override { m_InsideFrame = true; }
    void EndFrame() override { m_InsideFrame = false; }
    PresentMode GetPresentMode() override { return kPresentAfterDraw; }
    bool IsValidState() override { return true; }
    void Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil) override {}
    // Null is the normal result for all four kinds of state. The matching Set calls ignore their
    // argument, so this class never dereferences it.
    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override { return nullptr; }
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override { return nullptr; }
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override { return nullptr; }
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override { return nullptr; }
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override {}
    void SetRasterState(const DeviceRasterState* state) override {}
    void SetDepthState(const DeviceDepthState* state) override {}
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override {}
    void SetSRGBWrite(bool enable) override {}
    // Stays false even after SetSRGBWrite(true), since the setter records nothing; the wireframe
    // pair behaves the same way.
    bool GetSRGBWrite() override { return false; }
    void SetUserBackfaceMode(bool enable) override {}
    void SetForceCullMode(CullMode mode) override {}
    void SetWireframe(bool wire) override {}
    bool GetWireframe() const override { return false; }
    void SetWorldMatrix(const Matrix4x4f& matrix) override { m_World = matrix; }
    void SetViewMatrix(const Matrix4x4f& matrix) override { m_View = matrix; }
    void SetProjectionMatrix(const Matrix4x4f& matrix) override { m_Projection = matrix; }
    // Computed on each call from the current matrices, so there is no cached product to refresh
    // when either changes. The view matrix has to be the left operand, as matrix multiplication
    // depends on order.
    void GetWorldViewMatrix(Matrix4x4f& matrix) const override
    {
        matrix = m_View;
        matrix *= m_World;
    }
    // This getter and the next three return references to members: a later Set call changes the
    // matrix a caller still holds, so a value that must last has to be copied.
    const Matrix4x4f& GetWorldMatrix() const override { return m_World; }
    const Matrix4x4f& GetViewMatrix() const override { return m_View; }
    const Matrix4x4f& GetProjectionMatrix() const override { return m_Projection; }
    // The projection comes back exactly as it was set, with no conversion for a graphics API.
    const Matrix4x4f& GetDeviceProjectionMatrix() const override { return m_Projection; }
    void SetBackfaceMode(bool backface) override {}
    void SetViewport(const RectInt& rect) override { m_Viewport = rect; }
    RectInt GetViewport() const override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override
    {
        m_Scissor = rect;
        m_ScissorEnabled = true;
    }
    // Clears the flag but keeps the rectangle, so GetScissorRect still returns the last one set.
    // Callers need IsScissorEnabled to know whether it applies.
    void DisableScissor() override { m_ScissorEnabled = false; }
    bool IsScissorEnabled() const override { return m_ScissorEnabled; }
    RectInt GetScissorRect() const override { return m_Scissor; }
    // Every stage setup is accepted; the handle only marks it valid.
    TextureCombinersHandle CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings, const Vireshold::PropertySheet* props, bool hasVertexColor, bool usesAddSpecular) override
    {
        // Only the address matters: it is non-null and lasts as long as the process. All handles
        // share it, so they cannot be told apart.
        static int s_Accepted;
        TextureCombinersHandle handle;
        handle.object = &s_Accepted;
        return handle;
    }
    // Nothing is freed, as the marker is static; other handles with the same address stay valid.
    void DeleteTextureCombiners(TextureCombinersHandle& textureCombiners) override { textureCombiners.object = nullptr; }
    void SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim, float bias) override {}
    void SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap, int anisoLevel, bool hasMipMap, int colorSpace) override {}
    void SetMaterialProperties(const MaterialPropertyBlock& block) override {}
    bool IsShaderActive(ShaderType type) const override { return false; }
    // The device takes ownership here: the subprogram is gone afterwards, and the caller must not
    // use the pointer again. Null is harmless to delete.
    void DestroySubProgram(Vireshold::SubProgram* subprogram) override { delete subprogram; }
    void DisableLights(int startLight) override {}
    void SetLight(int light, const GfxVertexLight& data) override {}
    void SetAmbient(const float ambient[4]) override {}
    // Surfaces are default handles, the same value the active-surface getters return, so a caller
    // cannot recognise its own surface by comparing the two.
    RenderSurfaceHandle CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth, TextureDimension dim, int format, uint32_t createFlags) override
    {
        return RenderSurfaceHandle();
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples, TextureDimension dim, int depthFormat, uint32_t createFlags) override
    {
        return RenderSurfaceHandle();
    }
    void DestroyRenderSurface(RenderSurfaceHandle& rs) override {}
    void SetRenderTargets(const GfxRenderTargetSetup& setup) override {}
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override {}
    void DiscardContents(RenderSurfaceHandle& rs) override {}
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) const override { return RenderSurfaceHandle(); }
    RenderSurfaceHandle GetActiveRenderDepthSurface() const override { return RenderSurfaceHandle(); }
    int GetActiveRenderTargetCount() const override { return 0; }
    void SetSurfaceFlags(RenderSurfaceHandle surf, uint32_t flags, uint32_t keepFlags) override {}
    // Neither this nor the other uploads read or keep the source pointer, so the pixel memory
    // stays entirely with the caller and DeleteTexture has nothing to free.
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height, int format, int mipCount, uint32_t uploadFlags, int usageMode, int colorSpace) override {}
    void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width, int height, int format, int colorSpace) override {}
    void UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize, int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace) override {}
    void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth, int format, int mipCount, uint32_t uploadFlags) override {}
    void DeleteTexture(TextureID texture) override {}
    void PresentFrame() override {}
    void FinishRendering() override {}
    // False means that no pixel was written: the buffer keeps its earlier content, so callers must
    // check the result before using it. ReadbackImage does the same with its image.
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override
    {
        return false;
    }
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY) override
    {
        return false;
    }
    void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height) override {}
    void BeforeDrawCall() override {}
    void ReloadResources() override {}
    // Exact-size buffers over the base device's (empty) buffer operations: drawing reaches nothing, but callers of
    // GetDynamicVBO always get a buffer.
    DynamicVBO* CreateDynamicVBO() override
    {
        // Each call allocates a new buffer under the kMemGfxDevice label and hands it this device
        // by reference, so the device has to exist first.
        return KORVA_NEW(GenericDynamicVBO, kMemGfxDevice)(*this, kGfxBufferModeDynamic, 0, 0);
    }
    // Says no to every combiner, although CreateTextureCombiners accepts any setup; the two
    // answers are independent.
    bool IsCombineModeSupported(unsigned int combiner) override { return false; }
    void SetTextureCombinersThreadable(TextureCombinersHandle textureCombiners, const TexEnvData* texEnvData, const Vector4f* texScaleOffsets, const Vector4f* texColors) override {}
    void SetShadersThreadable(GpuProgram* programs[kShaderTypeCount], const GpuProgramParameters* params[kShaderTypeCount], uint8_t const* const paramsBuffer[kShaderTypeCount]) override {}
private:
    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
    RectInt m_Viewport;
    RectInt m_Scissor;
    bool m_ScissorEnabled = false;
};
