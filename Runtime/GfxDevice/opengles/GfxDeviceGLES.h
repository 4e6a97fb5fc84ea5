/*
 * Declares the OpenGL ES implementation of the engine's device interface, built round one shadow
 * copy of the GL state. The inline getters for matrices, viewport and scissor answer from that
 * shadow. Features that need no work here are empty overrides, paired with getters that return a
 * fixed value. Fixed-function passes are drawn with generated programs, found in maps keyed by
 * ffp::State: one map for whole programs and one for each shader stage, so programs can share
 * shaders. After foreign code has used the context the shadow has to be invalidated, which
 * AfterPluginRender does.
 */
#pragma once

// The OpenGL ES device: a dispatcher over the state shadow, the buffer pool, programs, frame buffers, textures and
// vertex input. Every operation is written once here; the 2.0 and 3.0 devices differ only in how they are made.
#include <cstdint>
#include <map>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ffp/FFPState.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"

// A forward declaration is enough because the program map stores only pointers to this type.
class FfpGpuProgramGLES;

namespace ffp
{
// Orders whole states: light types, cube mask, stage count, light count, fog, alpha test, flags, then each used
// stage's colour and alpha combiner.
struct FullStateCompare
{
    // Must be a strict weak ordering, as std::map demands. Two states for which neither sorts
    // before the other share one generated program, so a field that changes the generated code but
    // is missing here would make different states draw with the same program.
    bool operator()(const State& a, const State& b) const;
};
}

namespace gles
{
// A lookup has to tell "no entry" from "entry holding null": only the first calls for generating a
// program, so compare the iterator with end() before looking at the pointer.
typedef std::map<ffp::State, FfpGpuProgramGLES*, ffp::FullStateCompare,
                 stl_allocator<std::pair<const ffp::State, FfpGpuProgramGLES*>, 16 /* GfxDevice */> >
    FixedFunctionProgramMap;
// Uses its own comparison instead of the full one, so states that sort as equal here map to a
// single GL shader name even when their programs differ. A value of 0 is a remembered failure and
// not a free slot.
typedef std::map<ffp::State, uint32_t, ffp::VertexStateCompare,
                 stl_allocator<std::pair<const ffp::State, uint32_t>, 16 /* GfxDevice */> >
    FixedFunctionVertexShaderMap;
// The fragment counterpart of the vertex map, with a comparison of its own. A generated program
// takes one entry from each of the two shader maps, and several programs may refer to the same
// entry.
typedef std::map<ffp::State, uint32_t, ffp::FragmentStateCompare,
                 stl_allocator<std::pair<const ffp::State, uint32_t>, 16 /* GfxDevice */> >
    FixedFunctionFragmentShaderMap;

// Generated programs by state (null: its shaders failed, not retried), and the shaders they share (name 0: the
// shader failed to compile).
extern FixedFunctionProgramMap g_FixedFunctionPrograms;
// The maps are globals and not device members, so destroying a GfxDeviceGLES object does not by
// itself empty them; ClearFixedFunctionPrograms does that. The names they hold mean something only
// in the GL context that created them.
extern FixedFunctionVertexShaderMap g_FixedFunctionVertexShaders;
extern FixedFunctionFragmentShaderMap g_FixedFunctionFragmentShaders;

// Deletes every generated program and empties the three maps (shader names stay with the context).
void ClearFixedFunctionPrograms();
}

// The fixed-function texture stages of a pass: their count and the pass's bindings.
struct TextureCombinersGLES
{
    int count;
    // A plain pointer: the struct has no destructor and frees nothing, so whoever provides the
    // array must keep it alive for as long as this struct refers to it.
    const Vireshold::TextureBinding* bindings;
};

// One class serves both ES versions, told apart by the renderer given to the constructor. Where an
// override has an empty body the request is accepted and dropped, so callers need no special case
// for this device.
class GfxDeviceGLES : public GfxThreadableDevice
{
public:
    using GfxThreadableDevice::PresentFrame;

    explicit GfxDeviceGLES(GfxDeviceRenderer renderer);
    ~GfxDeviceGLES() override;

    void InvalidateState() override;
    void BeforePluginRender() override;
    // A plugin makes GL calls that bypass m_State, so afterwards the shadow may no longer match
    // the context. Without the invalidation, a later setter could compare with a stale value and
    // leave out a GL call that is needed.
    void AfterPluginRender() override { InvalidateState(); }
    void Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil) override;
    // Does nothing: the projection stays as it was set, in line with GetDeviceProjectionMatrix,
    // which returns it unchanged.
    void SetInvertProjectionMatrix(bool enable) override {}

    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    // The pointer itself is remembered in m_RequestedRasterState, so the state object has to stay
    // alive while the device may still refer to it.
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool enable) override {}
    // Since the setter ignores its argument, code that saves this flag, changes it and restores it
    // gets false throughout.
    bool GetSRGBWrite() override { return false; }
    void SetUserBackfaceMode(bool enable) override;
    // Forced culling is added on top of the raster state the caller asked for. That state is kept
    // separately, so the combination can be worked out again when the forced mode changes.
    void SetForceCullMode(CullMode mode) override;
    // OpenGL ES has no polygon mode to switch to lines, so the request is dropped and GetWireframe
    // reports false.
    void SetWireframe(bool wire) override {}
    bool GetWireframe() const override { return false; }

    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void GetWorldViewMatrix(Matrix4x4f& matrix) const override;
    // Returns a reference into the live shadow. A caller that needs the old matrix after setting a
    // new one, for example to restore it, must take a copy first.
    const Matrix4x4f& GetWorldMatrix() const override { return m_State.worldMatrix; }
    const Matrix4x4f& GetViewMatrix() const override;
    const Matrix4x4f& GetProjectionMatrix() const override { return m_State.projectionMatrix; }
    // No conversion takes place between the engine's projection and the one for the device: both
    // getters return the same object.
    const Matrix4x4f& GetDeviceProjectionMatrix() const override { return GetProjectionMatrix(); }
    void SetBackfaceMode(bool backface) override;

    void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) override;
    void SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                       const float emissive[4], float shininess) override;
    void SetFFColor(const float color[4]) override;
    void EnableFFFog(const GfxFogParams& fog) override;
    void DisableFFFog() override;

    void SetViewport(const RectInt& rect) override;
    // Answered from the shadow, which avoids a glGet call that could stall the driver. It is right
    // only while viewport changes go through SetViewport or the shadow is updated along with GL.
    RectInt GetViewport() const override { return m_State.viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override { return m_State.scissorEnabled; }
    // Returns the stored rectangle whether or not the scissor test is on, so check
    // IsScissorEnabled before treating it as a limit on drawing.
    RectInt GetScissorRect() const override { return m_State.scissorRect; }

    TextureCombinersHandle CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings,
                                                  const Vireshold::PropertySheet* props, bool hasVertexColor,
                                                  bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& textureCombiners) override;
    void SetTextureCombiners(TextureCombinersHandle textureCombiners, const Vireshold::PropertySheet* props,
                             Vireshold::ShaderPassContext& context) override;
    // GLSL programs call this for the fragment stage with the same number as unit and samplerUnit.
    // Material property blocks come through SetTextureVal, which passes an infinite bias, so the
    // value must not be assumed to be finite.
    void SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float bias) override;
    void SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;
    void SetMaterialProperties(const MaterialPropertyBlock& block) override;
    // The stage is ignored: a GLSL program links its vertex and fragment shaders together, so
    // either both are active or neither is.
    bool IsShaderActive(ShaderType type) const override { return m_State.glslProgram != nullptr; }
    // Takes ownership: the object is gone after the call and the caller's pointer dangles. Null is
    // accepted, since deleting a null pointer does nothing.
    void DestroySubProgram(Vireshold::SubProgram* subprogram) override { delete subprogram; }
    // GlslGpuProgramGLES::FillParams calls this for each uniform block of a program it has just
    // examined, with the block's name index as id and its data size in bytes.
    void SetConstantBufferInfo(int id, int size) override;

    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const float ambient[4]) override;

    IndexBuffer* CreateIndexBuffer() override;
    void UpdateIndexBuffer(IndexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                           const void* data, uint32_t flags) override;
    void* BeginWriteIndices(IndexBuffer* buffer, size_t offset, size_t size) override;
    void EndWriteIndices(IndexBuffer* buffer, size_t bytesWritten) override;
    void DeleteIndexBuffer(IndexBuffer* buffer) override;
    VertexBuffer* CreateVertexBuffer() override;
    void UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                            const void* data, uint32_t flags) override;
    void* BeginWriteVertices(VertexBuffer* buffer, size_t offset, size_t size) override;
    void EndWriteVertices(VertexBuffer* buffer, size_t bytesWritten) override;
    void DeleteVertexBuffer(VertexBuffer* buffer) override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        return m_VertexDeclCache.GetVertexDecl(layout);
    }
    void DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount,
                     const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl,
                     const ChannelAssigns& channels) override;

    // Skinning on the GPU through transform feedback (OpenGL ES 3.0 only).
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override;
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) override;
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* boneMatrices, int boneCount) override;
    void SkinOnGPU(const VertexStreamSource& source, VertexBuffer* sourceSkin, GPUSkinPoseBuffer* poseBuffer,
                   VertexBuffer* destination, int vertexCount, int bonesPerVertex, uint32_t channelMask,
                   bool lastThisFrame) override;

    RenderSurfaceHandle CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat,
                                                 uint32_t createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& rs) override;
    void SetRenderTargets(const GfxRenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void DiscardContents(RenderSurfaceHandle& rs) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() const override;
    int GetActiveRenderTargetCount() const override;
    // Both masks are ignored, so flags set here have no effect on a surface.
    void SetSurfaceFlags(RenderSurfaceHandle surf, uint32_t flags, uint32_t keepFlags) override {}

    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize,
                         int width, int height, int format, int mipCount, uint32_t uploadFlags, int usageMode,
                         int colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override;
    void DeleteTexture(TextureID texture) override;

    PresentMode GetPresentMode() override { return kPresentAfterDraw; }
    void BeginFrame() override;
    void EndFrame() override;
    // An override hides the base class's functions of the same name. The using-declaration at the
    // top of the class keeps those reachable through this type.
    void PresentFrame() override;
    bool IsValidState() override;
    bool HandleInvalidState() override;
    void FinishRendering() override;
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;

    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                       int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width,
                               int height) override;

    void BeforeDrawCall() override;

    void SetTextureName(TextureID texture, const char* name) override;
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override;
    void SetVertexBufferName(VertexBuffer* buffer, const char* name) override;
    void SetIndexBufferName(IndexBuffer* buffer, const char* name) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;
    void* GetNativeTexturePointer(TextureID texture) override;
    void ReloadResources() override;
    int GetDefaultRTFormat() const override;
    int GetDefaultHDRRTFormat() const override;
    DynamicVBO* CreateDynamicVBO() override;

    // Accepts any combiner without looking at it. Texture stages are turned into generated shader
    // code, so no fixed set of hardware combine modes limits them.
    bool IsCombineModeSupported(unsigned int combiner) override { return true; }
    void SetTextureCombinersThreadable(TextureCombinersHandle textureCombiners, const TexEnvData* texEnvData,
                                       const Vector4f* texScaleOffsets, const Vector4f* texColors) override;
    void SetShadersThreadable(GpuProgram* programs[kShaderTypeCount],
                              const GpuProgramParameters* params[kShaderTypeCount],
                              uint8_t const* const paramsBuffer[kShaderTypeCount]) override;

    // Sends an instance matrix to the current program: a plain uniform, or into its block when the parameter
    // lives in one of the program's constant buffers (nothing without a buffer list).
    void UploadUniformMatrix4(const BuiltinShaderParamIndices::MatrixParamData& param, const void* constantBufferList,
                              const float* matrix, ConstantBuffersGLES& constantBuffers);

    // Writing through this reference changes the shadow but sends nothing to GL. Whoever does so
    // must make the matching GL call too, or a later setter may wrongly find the state already in
    // place.
    DeviceStateGLES& GetState() { return m_State; }
    const DeviceStateGLES& GetState() const { return m_State; }

private:
    void InitCommonState();
    void ApplyFrontFace();
    void UpdateBuiltinMatrices(uint32_t dirty);
    void SetupFixedFunctionProgram();

    // The device's picture of the GL context. The matrix, viewport, scissor and active-shader
    // getters above read it, so each change to the context has to be mirrored here.
    DeviceStateGLES m_State;
    VertexDeclarationCacheGLES m_VertexDeclCache;
    // The instance-matrix locations of the current program (null: none).
    const BuiltinShaderParamIndices* m_BuiltinParamIndices = nullptr;
    // The raster state last asked for, before depth bias and forced culling were added.
    const DeviceRasterState* m_RequestedRasterState = nullptr;
    // One flag for the whole device and not one per buffer.
    bool m_LoggedUnwrittenIndexBuffer = false;
};
