/*
 * Gathers what a draw depends on into keys compared as raw bytes, and looks up or makes the
 * matching Metal objects in maps that live as long as the device. BuildPipeKey combines programs,
 * vertex declaration, channels, streams and attachments for GetPipeline; depth and stencil states
 * pair up in a DepthStencilKey for GetDepthStencil. A draw without programs first needs
 * SetupFixedFunctionPrograms, which works from the recorded fixed-function state. Texture calls
 * are forwarded to TexturesMetal, and shader values go into the ConstantBuffersMetal member that
 * the program code also writes to.
 */
#pragma once

// The Metal device: records the state the engine sets between draws and turns it into Metal objects at draw time.
// Metal classes are looked up by name in the bundle the shell loaded; everything else is a message to an object.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "PlatformDependent/iPhonePlayer/ContextGLES.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/VertexDeclaration.h"
#include "Runtime/GfxDevice/ffp/FFPState.h"
#include "Runtime/GfxDevice/metal/ConstantBuffersMetal.h"
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"
#include "Runtime/GfxDevice/metal/TexturesMetal.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Vector4.h"

// Forward declarations are enough here because the header uses these types through pointers,
// references and shared_ptr. A shared_ptr fixes its deleter when it is created, so the full type
// is needed where an object is made, not where it is stored.
class GpuProgramMetal;
class Image;
class MTLBuffer;
class MTLDepthStencilState;
class MTLDevice;
class MTLRenderPipelineState;
class NSClassObject;

// The descriptor classes of the Metal bundle, found by InitMetalSupport (null when the bundle lacks one).
extern NSClassObject* MTLDepthStencilDescriptorClass;
extern NSClassObject* MTLStencilDescriptorClass;
extern NSClassObject* MTLRenderPipelineDescriptorClass;
extern NSClassObject* MTLRenderPipelineColorAttachmentDescriptorClass;
extern NSClassObject* MTLRenderPassDescriptorClass;
extern NSClassObject* MTLRenderPassAttachmentDescriptorClass;
extern NSClassObject* MTLRenderPassColorAttachmentDescriptorClass;
extern NSClassObject* MTLRenderPassDepthAttachmentDescriptorClass;
extern NSClassObject* MTLRenderPassStencilAttachmentDescriptorClass;
extern NSClassObject* MTLSamplerDescriptorClass;
extern NSClassObject* MTLVertexDescriptorClass;
extern NSClassObject* MTLVertexAttributeDescriptorClass;
extern NSClassObject* MTLVertexBufferLayoutDescriptorClass;
extern NSClassObject* MTLTextureDescriptorClass;

// Has to run before code that creates a descriptor through one of the pointers above, since it is
// what fills them.
void InitMetalSupport();


// A copy of the mesh's channel layout.
class VertexDeclarationMetal : public VertexDeclaration
{
public:
    // Takes its own copy, so the caller's layout may go away afterwards. The object's address goes
    // into PipeKey, which means two declarations with equal channels would still lead to two
    // separate pipelines.
    explicit VertexDeclarationMetal(const VertexChannelsInfo& channels) : m_Channels(channels) {}
    const VertexChannelsInfo& GetChannels() const { return m_Channels; }

private:
    VertexChannelsInfo m_Channels;
};

// Lookup goes through the base's GetVertexDecl; what is supplied here is how a Metal declaration
// is created and destroyed, so the two overrides must stay a matching pair.
class VertexDeclarationCacheMetal : public VertexDeclarationCache
{
protected:
    VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& layout) override;
    void DestroyVertexDeclaration(VertexDeclaration* declaration) override;
};

// The fixed-function texture stages of a pass: their count and the pass's bindings.
struct TextureCombinersMetal
{
    int32_t count;
    // A borrowed pointer: the struct has no destructor and frees nothing, so the pass that owns
    // the bindings must outlive it.
    const Vireshold::TextureBinding* bindings;
};

// Orders records by their raw bytes.
template <typename T>
struct BytewiseLess
{
    // The order is consistent but not numeric: on a little-endian machine the uint32_t 256 (bytes
    // 00 01 00 00) sorts before 1 (01 00 00 00). Equal means equal in memory, so the floats 0.0
    // and -0.0 count as different, and a padding byte that differs makes two otherwise equal
    // records distinct. T must be plain data; a member that owns memory would be compared by its
    // pointer.
    bool operator()(const T& a, const T& b) const { return std::memcmp(&a, &b, sizeof(T)) < 0; }
};

// Holds the recorded state as plain fields, the caches as maps, and the texture and
// constant-buffer helpers as members. The pointers to current programs and states are borrowed,
// while the Metal objects in the caches are kept alive by shared_ptr.
class GfxDeviceMetal : public GfxThreadableDevice
{
public:
    using GfxThreadableDevice::PresentFrame;

    enum
    {
        // These limits size the arrays at the end of the class: m_TextureStages has 4 entries,
        // m_LightTypes 8, and m_BoundTextures 32 for each shader type. Raising one grows the
        // array, but code that loops over the entries has to agree with it.
        kMaxStages = 4,
        kMaxLights = 8,
        kMaxTextureUnits = 32
    };

    struct TextureStage
    {
        ColorRGBAf color;
        Vector4f scaleOffset;
        uint32_t colorCombiner;
        uint32_t alphaCombiner;
        uint8_t dimension;
        uint8_t useLightmapST;
    };

    // Has the same four colours and shininess that SetFFMaterial receives. The member m_Material
    // starts zeroed, so before the first call it is black with shininess 0.
    struct Material
    {
        ColorRGBAf ambient;
        ColorRGBAf diffuse;
        ColorRGBAf specular;
        ColorRGBAf emission;
        float shininess;
    };

    // Everything a pipeline state depends on; zero-filled (padding too) before it is filled, compared bytewise.
    struct PipeKey
    {
        // Programs are told apart by address, not by content. Two program objects compiled from
        // the same text therefore give two keys and two pipelines.
        const GpuProgramMetal* vertexProgram;
        const GpuProgramMetal* fragmentProgram;
        const VertexDeclarationMetal* declaration;
        // Metal bakes blending into the pipeline, which is why the blend state is part of this key
        // while depth and stencil have a key of their own. The pointer is compared by address, so
        // equal descriptors share a pipeline only if they share one state object.
        const DeviceBlendState* blendState;
        uint32_t targetMask;
        uint32_t sourceMask;
        int8_t sources[28];
        // One byte per stream, so a stride has to lie between 0 and 255 to be stored unchanged.
        // The four entries match the four slots of m_BoundVertexBuffers.
        uint8_t strides[4];
        // Metal requires a pipeline's attachment formats and sample count to match those of the
        // render pass. The same programs drawn into a target with another format or sample count
        // therefore need another pipeline, and these fields keep the two apart.
        uint32_t colorFormats[8];
        uint32_t depthFormat;
        uint32_t stencilFormat;
        int32_t sampleCount;
        uint8_t depthWrite;
        uint8_t hasStencil;
        uint8_t semanticInputs;
        uint8_t needsDefaultAttribute;
        // Named so that no byte is implicit padding: the map's copies compare equal byte for byte.
        uint8_t reserved[4];
    };

    struct DepthStencilKey
    {
        const DeviceDepthState* depthState;
        const DeviceStencilState* stencilState;
        uint8_t invertProjection;
        // Brings the fields to a whole number of 8-byte units: 8 + 8 + 1 + 7 = 24. The bytes after
        // the flag thus have a name and are zeroed with the rest of the key, instead of holding
        // leftovers that memcmp would see.
        uint8_t padding[7];
    };

    GfxDeviceMetal();
    ~GfxDeviceMetal() override;

    // Cached for the device's life; a refused pipeline is cached as nil and never made again.
    MTLRenderPipelineState* GetPipeline(const PipeKey& key);
    // Metal keeps depth and stencil settings in one object, so the pair forms the key. Three depth
    // states used with two stencil states can give 6 objects, or 12 when both values of the
    // projection flag occur.
    MTLDepthStencilState* GetDepthStencil(const DepthStencilKey& key);
    // The key of a draw with the current programs, attachments and states.
    void BuildPipeKey(PipeKey& key, const VertexDeclarationMetal* declaration, const ChannelAssigns& channels,
                      const VertexStreamSource* streams, int streamCount) const;
    // Counts cache entries, including refused pipelines that are stored as nil, so it can be
    // larger than the number of usable pipelines.
    size_t PipelineCount() const { return m_Pipelines.size(); }
    // The fixed-function state of a draw without programs.
    void FillFFPState(ffp::State& state, const ChannelAssigns& channels) const;
    // The generated programs, shared by every state with an equal vertex or fragment part; freed with the device.
    static void ClearFixedFunctionPrograms();
    // Static like the clear above, because the generated programs are not held in a member of this
    // class. The number covers the whole process rather than one device object.
    static size_t FixedFunctionProgramCount();
    // Finds or generates the programs of the current fixed-function state and writes their values.
    void SetupFixedFunctionPrograms(const ChannelAssigns& channels);
    // Grows with each new combination of depth state, stencil state and projection flag, not with
    // the number of states created.
    size_t DepthStencilCount() const { return m_DepthStencils.size(); }

    // The four queries answer false whatever the unit, so a caller that asks them gets no request
    // for positions or normals on behalf of texture generation.
    virtual bool IsPositionRequiredForTexGen(int unit) const { return false; }
    virtual bool IsNormalRequiredForTexGen(int unit) const { return false; }
    virtual bool IsPositionRequiredForTexGen() const { return false; }
    virtual bool IsNormalRequiredForTexGen() const { return false; }

    void InvalidateState() override;
    void Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil) override;
    void SetInvertProjectionMatrix(bool enable) override;

    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    // The reference value comes as a separate argument and is absent from DepthStencilKey. Draws
    // that differ in nothing but the reference, say 1 and 2, can use the same Metal object.
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetSRGBWrite(bool enable) override {}
    // Agrees with the empty setter above: the request is not recorded, so the answer stays false
    // even after SetSRGBWrite(true).
    bool GetSRGBWrite() override { return false; }
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(CullMode mode) override;
    void SetWireframe(bool wire) override;
    bool GetWireframe() const override { return m_Wireframe; }
    void SetGlobalDepthBias(float bias, float slopeBias) override;

    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void GetWorldViewMatrix(Matrix4x4f& matrix) const override;
    const Matrix4x4f& GetWorldMatrix() const override { return m_WorldMatrix; }
    const Matrix4x4f& GetViewMatrix() const override;
    // Returns the projection as kept in m_UnadjustedProjectionMatrix. The matrix meant for the
    // device comes from GetDeviceProjectionMatrix, so the two results must not be swapped when one
    // is fed back into SetProjectionMatrix.
    const Matrix4x4f& GetProjectionMatrix() const override { return m_UnadjustedProjectionMatrix; }
    const Matrix4x4f& GetDeviceProjectionMatrix() const override;
    void SetBackfaceMode(bool backface) override;

    void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) override;
    void SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                       const float emissive[4], float shininess) override;
    void SetFFColor(const float color[4]) override;
    void EnableFFFog(const GfxFogParams& fog) override;
    void DisableFFFog() override;

    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() const override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override;
    // Goes straight to the shell and leaves m_ScissorRect as it was, so GetScissorRect still
    // returns the recorded rectangle after scissoring is turned off.
    void DisableScissor() override { metal::DisableScissor(); }
    bool IsScissorEnabled() const override { return false; }
    RectInt GetScissorRect() const override { return m_ScissorRect; }

    TextureCombinersHandle CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings,
                                                  const Vireshold::PropertySheet* props, bool hasVertexColor,
                                                  bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& textureCombiners) override;
    void SetTextureCombiners(TextureCombinersHandle textureCombiners, const Vireshold::PropertySheet* props,
                             Vireshold::ShaderPassContext& context) override;
    void SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float bias) override;
    void SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;
    void SetMaterialProperties(const MaterialPropertyBlock& block) override;
    bool IsShaderActive(ShaderType type) const override;
    void DestroySubProgram(Vireshold::SubProgram* subprogram) override;
    // Nothing is recorded here; the size and id are dropped.
    void SetConstantBufferInfo(int id, int size) override {}

    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const float ambient[4]) override;

    // The cache destroys what it creates, so callers must not delete the result. Its address is
    // part of PipeKey, so asking the cache for a layout, rather than building a declaration by
    // hand, is what lets draws share pipelines.
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        return m_VertexDeclCache.GetVertexDecl(layout);
    }
    IndexBuffer* CreateIndexBuffer() override;
    void UpdateIndexBuffer(IndexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                           const void* data, uint32_t flags) override;
    void* BeginWriteIndices(IndexBuffer* buffer, size_t offset, size_t size) override;
    // Nothing happens at the end of a write and bytesWritten is ignored. Whatever makes the
    // written indices count must therefore be arranged by BeginWriteIndices, before the caller
    // fills the memory.
    void EndWriteIndices(IndexBuffer* buffer, size_t bytesWritten) override {}
    void DeleteIndexBuffer(IndexBuffer* buffer) override;
    VertexBuffer* CreateVertexBuffer() override;
    void UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                            const void* data, uint32_t flags) override;
    void* BeginWriteVertices(VertexBuffer* buffer, size_t offset, size_t size) override;
    // Same contract as for indices: the pointer from BeginWriteVertices has to be the final
    // destination, since no copy follows here.
    void EndWriteVertices(VertexBuffer* buffer, size_t bytesWritten) override {}
    void DeleteVertexBuffer(VertexBuffer* buffer) override;

    void DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount,
                     const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl,
                     const ChannelAssigns& channels) override;

    // Render surfaces and passes: RenderSurfaceMetal.cpp.
    RenderSurfaceHandle CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat, uint32_t createFlags) override;
    void DestroyRenderSurface(RenderSurfaceHandle& rs) override;
    void SetRenderTargets(const GfxRenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    // Does nothing, so the destination keeps its contents; a caller cannot rely on depth arriving
    // there.
    void ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle) override {}
    void DiscardContents(RenderSurfaceHandle& rs) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() const override;
    int GetActiveRenderTargetCount() const override;
    void SetSurfaceFlags(RenderSurfaceHandle surf, uint32_t flags, uint32_t keepFlags) override {}
    int GetCurrentTargetWidth() const override;
    int GetCurrentTargetHeight() const override;

    // srcSize, uploadFlags and usageMode are not passed on. The amount of data follows from width,
    // height, format and mipCount, so srcData must hold the complete chain they describe.
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize,
                         int width, int height, int format, int mipCount, uint32_t uploadFlags, int usageMode,
                         int colorSpace) override
    {
        TexturesMetal::UploadTexture2D(texture, dimension, srcData, width, height, format, mipCount, colorSpace);
    }
    // Writes a rectangle inside one mip level. As srcSize is dropped, srcData must cover the full
    // width and height in the given format.
    void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y,
                                int width, int height, int format, int colorSpace) override
    {
        TexturesMetal::UploadTextureSubData2D(texture, srcData, mipLevel, x, y, width, height, format, colorSpace);
    }
    // Of the two sizes only faceDataSize, the size of one face, is handed on. The source must hold
    // the data of six faces, each with its mips.
    void UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize, int size,
                           int format, int mipCount, uint32_t uploadFlags, int colorSpace) override
    {
        TexturesMetal::UploadTextureCube(texture, srcData, faceDataSize, size, format, mipCount, colorSpace);
    }
    // Takes no colour space, unlike the 2D and cube uploads, so the texture code has to choose one
    // for volumes by itself.
    void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth,
                         int format, int mipCount, uint32_t uploadFlags) override
    {
        TexturesMetal::UploadTexture3D(texture, srcData, width, height, depth, format, mipCount);
    }
    void DeleteTexture(TextureID texture) override { TexturesMetal::DeleteTexture(texture); }
    void* GetNativeTexturePointer(TextureID texture) override { return TexturesMetal::GetNativeTexture(texture); }
    // The integer is reinterpreted as an MTLTexture pointer with no check, so it must be the
    // address of a live Metal texture in this process. It is the same kind of value that
    // GetNativeTexturePointer returns.
    void RegisterNativeTexture(TextureID texture, intptr_t nativeTex) override
    {
        TexturesMetal::AddCreatedTexture(texture, reinterpret_cast<MTLTexture*>(nativeTex));
    }
    void UnregisterNativeTexture(TextureID texture) override { TexturesMetal::RemoveCreatedTexture(texture); }

    PresentMode GetPresentMode() override { return kPresentAfterDraw; }
    void BeginFrame() override;
    void EndFrame() override;
    void PresentFrame() override;
    bool IsValidState() override { return true; }
    void FinishRendering() override {}
    void StartFrameRendering(int frame);
    void FrameFinishedRendering(int frame);

    // Readbacks end the pass, commit the frame's command buffer and wait for it; a new one follows.
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                       int destY) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width,
                               int height) override;
    // The surface's pixels (its resolve texture when it has one), top row first; false for a format or region
    // that cannot be read.
    bool ReadPixelsToImage(RenderSurfaceMetal* surface, int x, int y, int width, int height, Image& out);

    // Per-object matrices into the constant block, which is then bound; the pass begins when none is open.
    void BeforeDrawCall() override;

    void SetTextureName(TextureID texture, const char* name) override;
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override;
    void SetVertexBufferName(VertexBuffer* buffer, const char* name) override;
    void SetIndexBufferName(IndexBuffer* buffer, const char* name) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;
    void* GetNativeGfxDevice() override;
    void ReloadResources() override {}
    // Both display calls refuse whatever id they get, so rendering stays on the display the shell
    // set up.
    bool ActivateDisplay(uint32_t displayId) override { return false; }
    bool SetDisplayTarget(uint32_t displayId) override { return false; }
    DynamicVBO* CreateDynamicVBO() override;

    // Accepts any combiner value, so an unsupported one is not filtered out at this point.
    bool IsCombineModeSupported(unsigned int combiner) override { return true; }
    void SetTextureCombinersThreadable(TextureCombinersHandle textureCombiners, const TexEnvData* texEnvData,
                                       const Vector4f* texScaleOffsets, const Vector4f* texColors) override;
    // The three arrays are indexed by shader type, and entry i of each belongs to the same
    // program. A values buffer has to follow the entry order that GpuProgramMetal::ApplyGpuProgram
    // walks, because it carries no names or offsets.
    void SetShadersThreadable(GpuProgram* programs[kShaderTypeCount],
                              const GpuProgramParameters* params[kShaderTypeCount],
                              uint8_t const* const paramsBuffer[kShaderTypeCount]) override;

    // Read by the draw code and tests.
    const DeviceBlendState* GetCurrentBlendState() const { return m_CurrentBlendState; }
    const DeviceRasterState* GetCurrentRasterState() const { return m_CurrentRasterState; }
    const DeviceDepthState* GetCurrentDepthState() const { return m_CurrentDepthState; }
    const DeviceStencilState* GetCurrentStencilState() const { return m_CurrentStencilState; }
    bool IsRasterDirty() const { return m_RasterDirty; }
    bool IsDepthStencilDirty() const { return m_DepthStencilDirty; }
    // Resets the raster and depth-stencil flags together but leaves m_TexturesDirty set, so code
    // that has handled the textures must deal with that flag separately.
    void ClearDirtyFlags() { m_RasterDirty = m_DepthStencilDirty = false; }
    bool AreTexturesDirty() const { return m_TexturesDirty; }
    int32_t GetStencilRef() const { return m_StencilRef; }
    // Neither index is checked: shaderType must be below kShaderTypeCount and unit between 0 and
    // 31.
    TextureID GetBoundTexture(int shaderType, int unit) const { return m_BoundTextures[shaderType][unit]; }
    // Valid for 0 to 3. The offset with the same index belongs to this buffer, so the two getters
    // are read as a pair.
    MTLBuffer* GetBoundVertexBuffer(int index) const { return m_BoundVertexBuffers[index]; }
    int32_t GetBoundVertexOffset(int index) const { return m_BoundVertexOffsets[index]; }
    const TextureStage& GetTextureStage(int i) const { return m_TextureStages[i]; }
    int32_t GetTextureStageCount() const { return m_TextureStageCount; }
    const Material& GetMaterial() const { return m_Material; }
    int32_t GetLightType(int i) const { return m_LightTypes[i]; }
    int32_t GetLightCount() const { return m_LightCount; }
    uint8_t GetColorMaterialMode() const { return m_ColorMaterial; }
    bool GetLighting() const { return m_Lighting; }
    bool GetSpecular() const { return m_Specular; }
    bool GetBackfaceMode() const { return m_BackfaceMode; }
    MTLBuffer* GetDefaultAttributeBuffer() const { return m_DefaultAttributeBuffer.get(); }
    const ChannelInfo& GetDefaultChannel() const { return m_DefaultChannel; }
    int32_t GetFrameIndex() const { return m_FrameIndex; }
    int32_t GetFrameIndexSeen() const { return m_FrameIndexSeen; }
    // Hands out the live object, not a copy: GpuProgramMetal::ApplyValueParams writes shader
    // values through this reference.
    ConstantBuffersMetal& GetConstantBuffers() { return m_ConstantBuffers; }
    TexturesMetal& GetTextures() { return m_Textures; }
    GpuProgram* GetCurrentProgram(int type) const { return m_CurrentPrograms[type]; }
    // The 32-bit value the base keeps after the buffered-frame count.
    int32_t GetBufferedFrameWord() const { return m_BufferedFrameWord; }

private:
    // Keeps one state per distinct descriptor, stored by value. A std::map does not move its
    // elements when others are inserted, so a pointer to a stored state stays good; switching to a
    // container that relocates elements would break the state pointers held in the keys and in the
    // current-state fields.
    template <typename Descriptor, typename State>
    using InternMap = std::map<Descriptor, State, BytewiseLess<Descriptor>>;

    ConstantBuffersMetal m_ConstantBuffers;
    // A null pointer is a valid entry here and means the pipeline was refused. A lookup must test
    // whether the key is present, not whether the pointer is set, or the refused pipeline would be
    // built again on each draw.
    std::map<PipeKey, std::shared_ptr<MTLRenderPipelineState>, BytewiseLess<PipeKey>> m_Pipelines;
    std::map<DepthStencilKey, std::shared_ptr<MTLDepthStencilState>, BytewiseLess<DepthStencilKey>> m_DepthStencils;
    // Borrowed from m_Pipelines, whose entries stay for the device's life, so no reference is held
    // here.
    MTLRenderPipelineState* m_CurrentPipeline = nullptr;
    // Borrowed and indexed by shader type. A program that is destroyed must not remain in this
    // array, and its parameters in the next one must go with it.
    GpuProgram* m_CurrentPrograms[kShaderTypeCount] = {};
    const GpuProgramParameters* m_CurrentProgramParams[kShaderTypeCount] = {};
    const DeviceBlendState* m_CurrentBlendState = nullptr;
    const DeviceRasterState* m_CurrentRasterState = nullptr;
    const DeviceDepthState* m_CurrentDepthState = nullptr;
    const DeviceStencilState* m_CurrentStencilState = nullptr;
    bool m_RasterDirty = false;
    bool m_DepthStencilDirty = false;
    // Starts outside the 0 to 255 range of an 8-bit stencil reference, so no real reference equals
    // the initial value.
    int32_t m_StencilRef = -1;
    // Slot i goes with slot i of m_BoundVertexOffsets; a buffer compared without its offset could
    // pass for already bound while the draw starts at another place in it.
    MTLBuffer* m_BoundVertexBuffers[4] = {};
    TextureID m_BoundTextures[kShaderTypeCount][kMaxTextureUnits] = {};
    bool m_TexturesDirty = false;
    int32_t m_BoundVertexOffsets[4] = {};
    // The four maps below own the states that the current-state pointers and the pipeline and
    // depth-stencil keys refer to, so an entry must not be erased while a key still holds its
    // address.
    InternMap<GfxBlendState, DeviceBlendState> m_BlendStates;
    InternMap<GfxDepthState, DeviceDepthState> m_DepthStates;
    InternMap<GfxStencilState, DeviceStencilState> m_StencilStates;
    InternMap<GfxRasterState, DeviceRasterState> m_RasterStates;
    VertexDeclarationCacheMetal m_VertexDeclCache;
    RectInt m_Viewport;
    RectInt m_ScissorRect;
    TexturesMetal m_Textures;
    // The device keeps the owning reference, and GetDefaultAttributeBuffer returns the bare
    // pointer, which is good only while this member holds the buffer.
    std::shared_ptr<MTLBuffer> m_DefaultAttributeBuffer;
    ChannelInfo m_DefaultChannel;
    int32_t m_FrameIndex = 0;
    int32_t m_FrameIndexSeen = 0;
    bool m_BackfaceMode = false;
    bool m_Wireframe = false;
    // Fixed-function state from here to m_VertexColorsPresent starts zeroed, which leaves no
    // stages, no lights and lighting off until the engine sets them.
    TextureStage m_TextureStages[kMaxStages] = {};
    int32_t m_TextureStageCount = 0;
    Material m_Material = {};
    int32_t m_LightTypes[kMaxLights] = {};
    int32_t m_LightCount = 0;
    uint8_t m_ColorMaterial = 0;
    bool m_Lighting = false;
    bool m_Specular = false;
    bool m_VertexColorsPresent = false;

    Matrix4x4f m_WorldMatrix;
    Matrix4x4f m_UnadjustedProjectionMatrix;
    // Mutable together with the flags below, so that const getters such as GetWorldViewMatrix can
    // refresh the product when it is asked for instead of at each matrix change.
    mutable Matrix4x4f m_WorldViewMatrix;
    // The bits add up: a new world and a new view matrix together give 1 + 2 = 3. The world-view
    // product depends on those two bits alone, so a changed projection (4) does not make it stale.
    mutable uint32_t m_TransformDirty = 0; // 1 world, 2 view, 4 projection
    int32_t m_BufferedFrameWord = 0;
    // Handed to the shell with each present.
    ContextGLES::PresentStatistics m_PresentStatistics = {};
};

// Writes property-block values into the current constant block.
struct SetValuesFunctorMetal
{
    // Both members are references, so the device and its constant buffers must outlive the
    // functor, and a functor cannot be reassigned to another device.
    GfxDevice& device;
    ConstantBuffersMetal& constants;
    void SetVectorVal(ShaderType shaderType, int paramType, int offset, const float* values, int columns);
    void SetMatrixVal(ShaderType shaderType, int paramType, int offset, const Matrix4x4f& matrix);
};

// Texture properties bind with bias +infinity; vectors go as (x, 0, 0, 0) or, with four columns, whole.
void ApplyMaterialPropertyBlockValuesMetal(const MaterialPropertyBlock& block, const GpuProgram* program,
                                           const GpuProgramParameters& params, ShaderType shaderType,
                                           SetValuesFunctorMetal& functor);

static_assert(sizeof(GfxDeviceMetal::PipeKey) == 128, "no implicit padding in pipeline keys");
// Holds with 8-byte pointers: 8 + 8 + 1 + 7 = 24. A build with 4-byte pointers would get 16 and
// stop here, as would a new field that does not take its room from the padding.
static_assert(sizeof(GfxDeviceMetal::DepthStencilKey) == 24, "no implicit padding in depth-stencil keys");

// Null (after the screen size is logged and the window rectangle set) when the shell has no Metal device.
GfxDevice* CreateMetalGfxDevice();
