#pragma once

#include "Runtime/GfxDevice/RenderSurface.h"

// A graphics device for tests: every operation a concrete device must implement is recorded with its arguments
// ("SetBackfaceMode(true)"), render states are interned by full equality, and index and vertex buffers are plain
// memory of the size asked for. The knobs of the old null device stay: valid state, restorable, present mode,
// failing capture, present count. Frame, present, finish, capture and state calls also join the test probe
// under "GfxDevice::<name>", as the engine-stage tests expect. Screenshots read the bound frame buffer of the
// current OpenGL ES context, when there is one.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/GfxDevice/VertexDeclaration.h"

// A declaration of the recording device: the layout it was made for.
class RecordedVertexDeclaration : public VertexDeclaration
{
public:
    explicit RecordedVertexDeclaration(const VertexChannelsInfo& l) : layout(l) {}
    VertexChannelsInfo layout;
};

// Counts the declarations it makes and keeps the layouts of those it destroys, in order.
class RecordingVertexDeclarationCache : public VertexDeclarationCache
{
public:
    ~RecordingVertexDeclarationCache() override { Clear(); }

    int CreatedCount() const { return m_Created; }
    const std::vector<VertexChannelsInfo>& Destroyed() const { return m_Destroyed; }

protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        ++m_Created;
        return new RecordedVertexDeclaration(layout);
    }
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override
    {
        RecordedVertexDeclaration* recorded = static_cast<RecordedVertexDeclaration*>(declaration);
        m_Destroyed.push_back(recorded->layout);
        delete recorded;
    }

private:
    int m_Created = 0;
    std::vector<VertexChannelsInfo> m_Destroyed;
};

// A program of the recording device: its source, compiled to nothing.
class RecordedGpuProgram : public GpuProgram
{
public:
    RecordedGpuProgram(const std::string& text, bool supported, int implType) : source(text)
    {
        m_NotSupported = !supported;
        m_ImplType = implType;
    }
    void ApplyGpuProgram(const GpuProgramParameters& params, const uint8_t* buffer) override {}

    std::string source;
};

class RecordingGfxDevice : public GfxThreadableDevice
{
public:
    using GfxThreadableDevice::PresentFrame;

    explicit RecordingGfxDevice(GfxDeviceRenderer renderer = kGfxRendererOpenGLES30);
    ~RecordingGfxDevice() override;

    // The recorded calls, in order.
    const std::vector<std::string>& Calls() const { return m_Calls; }
    size_t CountOf(const std::string& prefix) const;
    void ClearCalls() { m_Calls.clear(); }

    // Knobs.
    void SetValidState(bool valid) { m_ValidState = valid; }
    void SetRestorable(bool restorable) { m_Restorable = restorable; }
    // False: the device reports itself restored but stays invalid.
    void SetRestoreTakesEffect(bool takesEffect) { m_RestoreTakesEffect = takesEffect; }
    void SetPresentMode(PresentMode mode) { m_PresentMode = mode; }
    void SetCaptureFails(bool fails) { m_CaptureFails = fails; }
    int GetPresentCount() const { return m_PresentCount; }
    // Buffers: creation fails, growth is refused (sizes stay), locking gives null.
    void SetBufferCreationFails(bool fails) { m_BufferCreationFails = fails; }
    void SetBufferGrowthRefused(bool refused) { m_BufferGrowthRefused = refused; }
    void SetBufferLockFails(bool fails) { m_BufferLockFails = fails; }
    // Only vertex or only index mapping gives null.
    void SetVertexLockFails(bool fails) { m_VertexLockFails = fails; }
    void SetIndexLockFails(bool fails) { m_IndexLockFails = fails; }
    void SetRenderer(GfxDeviceRenderer renderer) { m_Renderer = renderer; }
    // Whether the device says it records a command buffer.
    void SetRecording(bool recording) { m_IsRecording = recording; }
    // The last set-up SetRenderTargets got.
    const GfxRenderTargetSetup& LastRenderTargets() const { return m_LastRenderTargets; }
    // A render surface the device made, with the arguments it was made with.
    struct Surface : RenderSurfaceBase
    {
        bool depthSurface = false;
        int number = 0; // 1, 2, ... in creation order
        TextureID createdTexture = 0;
        int depth = 0;
        TextureDimension dimension = kTexDim2D;
        int format = 0;
        uint32_t createFlags = 0;
        uint32_t surfaceFlags = 0;
        int discards = 0;
        std::string name;
    };
    // Surface creation gives null handles.
    void SetSurfaceCreationFails(bool fails) { m_SurfaceCreationFails = fails; }
    // Live surfaces, in creation order.
    std::vector<const Surface*> LiveSurfaces() const;
    int DestroyedSurfaceCount() const { return m_DestroyedSurfaces; }
    // Resolves and grabs as (source number, destination number) and (target number, depth number, x, y, w, h).
    const std::vector<std::pair<int, int>>& Resolves() const { return m_Resolves; }
    const std::vector<std::vector<int>>& Grabs() const { return m_Grabs; }
    // Every set-up SetRenderTargets got.
    const std::vector<GfxRenderTargetSetup>& RenderTargetHistory() const { return m_RenderTargetHistory; }
    // The device's render-target convention: false for devices that flip the projection into textures.
    void SetUsesOpenGLTextureCoords(bool uses) { m_UsesOpenGLTexCoords = uses; }
    // Texture combiners: created as a valid handle (default: null, as a device that cannot make them).
    void SetTextureCombinersValid(bool valid) { m_TextureCombinersValid = valid; }
    // What IsShaderActive answers for a stage (default: no stage active).
    void SetShaderActive(ShaderType type, bool active)
    {
        m_ActiveShaderStages = active ? (m_ActiveShaderStages | (1u << type)) : (m_ActiveShaderStages & ~(1u << type));
    }

    // Vertex declarations, one per distinct layout.
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        return m_VertexDeclarations.GetVertexDecl(layout);
    }
    RecordingVertexDeclarationCache& VertexDeclarations() { return m_VertexDeclarations; }
    static const VertexChannelsInfo& LayoutOf(const VertexDeclaration* declaration)
    {
        return static_cast<const RecordedVertexDeclaration*>(declaration)->layout;
    }

    // One DrawBuffers call: its buffers, streams and ranges, with copies of the indices each range drew and of
    // the vertex bytes of stream 0 it covered (vertexCount vertices from baseVertex + firstVertex).
    struct Draw
    {
        const IndexBuffer* indexBuffer = nullptr;
        std::vector<VertexStreamSource> streams;
        std::vector<DrawBuffersRange> ranges;
        std::vector<std::vector<uint16_t>> indices;
        std::vector<uint8_t> vertexBytes;
        VertexDeclaration* declaration = nullptr;
    };
    const std::vector<Draw>& Draws() const { return m_Draws; }
    void ClearDraws() { m_Draws.clear(); }

    // What the last draw got.
    const std::vector<DrawBuffersRange>& LastDrawRanges() const { return m_LastDrawRanges; }
    const IndexBuffer* LastDrawIndexBuffer() const { return m_LastDrawIndexBuffer; }
    // A buffer's bytes as last written or updated.
    static const std::vector<uint8_t>& BufferBytes(const GfxBuffer* buffer);
    // The mode and label of a buffer's last update (-1 before any).
    static int BufferMode(const GfxBuffer* buffer);
    static int BufferLabel(const GfxBuffer* buffer);
    int UpdateIndexBufferCount() const { return m_UpdateIndexBufferCount; }
    int UpdateVertexBufferCount() const { return m_UpdateVertexBufferCount; }
    int DynamicVBOCreations() const { return m_DynamicVBOCreations; }
    const DynamicVBO* PeekDynamicVBO() const { return m_DynamicVBO; }

    // One texture upload (2D, cube or volume) with a copy of the bytes the device was given.
    struct TextureUpload
    {
        std::string kind; // "2D", "Cube", "3D" or "Sub2D" (a rectangle of one level at x, y)
        TextureID texture = 0;
        int width = 0;
        int height = 0;
        int depth = 1;
        int format = 0;
        int mipCount = 0;
        uint32_t flags = 0;
        int usageMode = 0;
        int colorSpace = 0;
        int faceDataSize = 0;
        int x = 0;
        int y = 0;
        int mipLevel = 0;
        std::vector<uint8_t> bytes;
    };
    const std::vector<TextureUpload>& TextureUploads() const { return m_TextureUploads; }
    void ClearTextureUploads() { m_TextureUploads.clear(); }
    // The last upload to a texture ID, or null.
    const TextureUpload* LastUploadOf(TextureID texture) const;
    // The last record SetLight sent to each light index.
    const std::map<int, GfxVertexLight>& LightSlots() const { return m_LightSlots; }
    // Keeps an upload with a copy of its bytes; the caller adds the fields of its kind.
    TextureUpload& AddUpload(const char* kind, TextureID texture, int width, int height, int depth, int format,
                             int mipCount, uint32_t flags, const uint8_t* srcData, int srcSize);

    // Base state a test reads.
    bool HasCustomIndexBuffer() const { return m_CustomIndexBuffer != nullptr; }

    // Traced base operations.
    void InvalidateState() override;
    void BeforePluginRender() override;
    void AfterPluginRender() override;
    bool HandleInvalidState() override;
    void ResetFrameStats() override;
    void EndGeometryJobFrame() override;

    // Buffers.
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
    void DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount,
                     const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl,
                     const ChannelAssigns& channels) override;

    // Frames.
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override;
    PresentMode GetPresentMode() override { return m_PresentMode; }
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    void FinishRendering() override;

    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    bool IsCombineModeSupported(unsigned int combiner) override { return true; }
    DynamicVBO* CreateDynamicVBO() override;

    void Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    // While SetRecording is on, recorded as "RecordSetBlendState(<state>, <alpha value or named>)"; otherwise the
    // base device's refusal.
    void RecordSetBlendState(const DeviceBlendState* state, const Vireshold::FloatVal& alphaRef,
                             const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    bool GetSRGBWrite() override;
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(CullMode mode) override;
    void SetWireframe(bool wire) override;
    bool GetWireframe() const override;
    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void GetWorldViewMatrix(Matrix4x4f& matrix) const override;
    const Matrix4x4f& GetWorldMatrix() const override;
    const Matrix4x4f& GetViewMatrix() const override;
    const Matrix4x4f& GetProjectionMatrix() const override;
    const Matrix4x4f& GetDeviceProjectionMatrix() const override;
    void SetBackfaceMode(bool backface) override;
    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() const override;
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    bool IsScissorEnabled() const override;
    RectInt GetScissorRect() const override;
    TextureCombinersHandle CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings, const Vireshold::PropertySheet* props, bool hasVertexColor, bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& textureCombiners) override;
    void SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim, float bias) override;
    void SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap, int anisoLevel, bool hasMipMap, int colorSpace) override;
    void SetMaterialProperties(const MaterialPropertyBlock& block) override;
    bool IsShaderActive(ShaderType type) const override;
    void DestroySubProgram(Vireshold::SubProgram* subprogram) override;
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const float ambient[4]) override;
    RenderSurfaceHandle CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth, TextureDimension dim, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples, TextureDimension dim, int depthFormat, uint32_t createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& rs) override;
    void SetRenderTargets(const GfxRenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void DiscardContents(RenderSurfaceHandle& rs) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() const override;
    int GetActiveRenderTargetCount() const override;
    void SetSurfaceFlags(RenderSurfaceHandle surf, uint32_t flags, uint32_t keepFlags) override;
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override;
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize, int width, int height, int format, int mipCount, uint32_t uploadFlags, int usageMode, int colorSpace) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width, int height, int format, int colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize, int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth, int format, int mipCount, uint32_t uploadFlags) override;
    void DeleteTexture(TextureID texture) override;
    void SetTextureName(TextureID texture, const char* name) override;
    void RegisterNativeTexture(TextureID texture, intptr_t nativeTex) override;
    void ReleaseSharedTextureData(SharedTextureData* data) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX, int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height) override;
    void BeforeDrawCall() override;
    void ReloadResources() override;
    void SetTextureCombinersThreadable(TextureCombinersHandle textureCombiners, const TexEnvData* texEnvData, const Vector4f* texScaleOffsets, const Vector4f* texColors) override;
    void SetShadersThreadable(GpuProgram* programs[kShaderTypeCount], const GpuProgramParameters* params[kShaderTypeCount], uint8_t const* const paramsBuffer[kShaderTypeCount]) override;
    void Record(const char* name, std::initializer_list<std::string> args);

    // Fixed-function state and the stencil reference of a skipped stencil state, recorded with their values
    // ("SetFFColor((1,0,0,1))").
    void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) override;
    void SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                       const float emissive[4], float shininess) override;
    void SetFFColor(const float color[4]) override;
    void EnableFFFog(const GfxFogParams& fog) override;
    void DisableFFFog() override;
    void SetTextureCombiners(TextureCombinersHandle textureCombiners, const Vireshold::PropertySheet* props,
                             Vireshold::ShaderPassContext& context) override;
    void SetStencilRefWhenStencilWasSkipped(int stencilRef) override;

    // Program creation, recorded as "CreateGpuProgram(<source>)". A scripted source gives a recorded program,
    // supported or not, with the script's implementation type and the parameters its fill adds; or null. Any
    // other source goes to the engine's prefix table.
    struct ScriptedGpuProgram
    {
        enum Outcome
        {
            kSupported,
            kUnsupported,
            kNull
        };
        Outcome outcome = kSupported;
        int implType = -1;
        std::function<void(CreateGpuProgramOutput&)> fill;
    };
    void ScriptGpuProgram(const std::string& source, const ScriptedGpuProgram& script)
    {
        m_ScriptedPrograms[source] = script;
    }
    void ScriptGpuProgram(const std::string& source, ScriptedGpuProgram::Outcome outcome)
    {
        ScriptedGpuProgram script;
        script.outcome = outcome;
        m_ScriptedPrograms[source] = script;
    }
    GpuProgram* CreateGpuProgram(const char* source, CreateGpuProgramOutput& output) override;
    // Recorded as "DestroyGpuProgram(<source>)" for recorded programs, else with "ptr"; then deleted.
    void DestroyGpuProgram(GpuProgram* program) override;
    // Recorded as "SetGpuProgramName(<source or ptr>, <name>)".
    void SetGpuProgramName(GpuProgram* program, const char* name) override;
    // The keyword sets of the sub-programs destroyed, in order (each is also recorded and deleted).
    const std::vector<ShaderKeywordSet>& DestroyedSubProgramKeywords() const { return m_DestroyedSubPrograms; }

private:
    std::map<std::string, ScriptedGpuProgram> m_ScriptedPrograms;
    bool m_TextureCombinersValid = false;
    uint32_t m_ActiveShaderStages = 0;
    int m_CombinersToken = 0;
    std::vector<ShaderKeywordSet> m_DestroyedSubPrograms;

    std::vector<std::string> m_Calls;
    std::map<int, GfxVertexLight> m_LightSlots;
    bool m_ValidState = true;
    bool m_Restorable = true;
    bool m_RestoreTakesEffect = true;
    PresentMode m_PresentMode = kPresentAfterDraw;
    bool m_CaptureFails = false;
    int m_PresentCount = 0;
    bool m_BufferCreationFails = false;
    bool m_BufferGrowthRefused = false;
    bool m_BufferLockFails = false;
    bool m_VertexLockFails = false;
    bool m_IndexLockFails = false;
    std::vector<Draw> m_Draws;
    std::vector<TextureUpload> m_TextureUploads;
    int m_UpdateIndexBufferCount = 0;
    int m_UpdateVertexBufferCount = 0;
    int m_DynamicVBOCreations = 0;
    std::vector<DrawBuffersRange> m_LastDrawRanges;
    RecordingVertexDeclarationCache m_VertexDeclarations;
    const IndexBuffer* m_LastDrawIndexBuffer = nullptr;

    std::vector<std::unique_ptr<DeviceBlendState>> m_BlendStates;
    std::vector<std::unique_ptr<DeviceDepthState>> m_DepthStates;
    std::vector<std::unique_ptr<DeviceStencilState>> m_StencilStates;
    std::vector<std::unique_ptr<DeviceRasterState>> m_RasterStates;

    Matrix4x4f m_World;
    Matrix4x4f m_View;
    Matrix4x4f m_Projection;
    RectInt m_Viewport;
    RectInt m_Scissor;
    GfxRenderTargetSetup m_LastRenderTargets;
    std::vector<GfxRenderTargetSetup> m_RenderTargetHistory;
    std::vector<std::unique_ptr<Surface>> m_Surfaces;
    int m_SurfaceNumber = 0;
    int m_DestroyedSurfaces = 0;
    bool m_SurfaceCreationFails = false;
    std::vector<std::pair<int, int>> m_Resolves;
    std::vector<std::vector<int>> m_Grabs;
    bool m_SRGBWrite = false;
    bool m_Wireframe = false;
    bool m_ScissorEnabled = false;
};

namespace recordinggfx
{
// Makes a fresh recording device current and returns it. Earlier ones stay alive until Uninstall.
RecordingGfxDevice& Install();
// Frees every device Install made; none of them stays current. An engine test calls it before the runtime's
// clean-up stops the memory manager the devices were made under.
void Uninstall();
// The current device, which Install made.
RecordingGfxDevice& Current();
}
