/*
 * Lets the engine issue device calls whose execution may happen later and on another thread. A
 * simple call can go through Forward, which tests the mode and either writes a command with its
 * record or calls the real device. The client keeps its own copies of matrices, viewport, scissor,
 * render targets and state descriptions, so several getters answer without waiting for the replay.
 * Commands are written through a current context, and recording a display list means working in a
 * second context between BeginRecording and EndRecording. The stream carries raw bytes, so the
 * writer and the reader must agree on the order, size and padding of what is written.
 */
#pragma once

// The device client: a device that stands between the engine and a real device. Each operation either runs on
// the real device at once (direct mode) or is written as a command into a byte stream that a GfxDeviceWorker
// replays on the real device (serialising mode). Threaded: commands go into an 8 MiB ring read by the worker's
// thread. Non-threaded: calls go straight to the real device. Bare: no worker and no real device.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <type_traits>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/threaded/ClientCommands.h"
#include "Runtime/GfxDevice/threaded/ThreadedResources.h"

// Forward declarations are enough because this header handles these types through pointers alone.
// A source file that calls into them or deletes them needs their full definitions.
class GfxDeviceWorker;
class GfxDisplayList;
class ThreadedStreamBuffer;

// Separate bits, so that several can be joined in the one flags argument of CreateClientGfxDevice:
// threaded plus create-real is 1 | 4 = 5. A new flag has to take an unused bit, the next being 1
// << 5.
enum
{
    kClientDeviceThreaded = 1 << 0,
    kClientDeviceForceRef = 1 << 1,
    kClientDeviceCreateReal = 1 << 2,
    kClientDeviceBare = 1 << 3,
    kClientDeviceNoWorkerThread = 1 << 4
};

// The main ring of a threaded client.
const size_t kGfxClientRingSize = 8 * 1024 * 1024;

// The client, the real device (bit 2) or null. ringSize is for tests; the program keeps the default.
GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags);
// ringSize has no default value here on purpose of overload resolution: a call with two arguments
// matches the declaration above alone, while a default would make such a call ambiguous.
GfxDevice* CreateClientGfxDevice(GfxDeviceRenderer renderer, uint32_t flags, size_t ringSize);

// One level of command writing: the main queue (entry 0) or the recording queue (entry 1).
struct DisplayListContext
{
    // Starts null, so a context has to be given a queue before a command is written through it.
    ThreadedStreamBuffer* commandQueue = nullptr;
    GfxPatchInfo patchInfo;
    // An offset of 0 can be a real position, the first byte of a queue, so -1 marks that there is
    // none. Test for a negative value, not for zero.
    int fogParamsOffset = -1;
    int stencilRefWhenSkipped = 0;
    // Kept with the context so that a failure in the middle of a recording is remembered until
    // EndRecording, which then reports false. Reset has to clear it, or the next recording would
    // start out as failed.
    bool recordFailed = false;
    bool shadersSet = false;
    // Indexed by ShaderType. The empty braces set every entry to false, so a fresh context reports
    // no active shader.
    bool shadersActive[kShaderTypeCount] = {};
    // Lists called while recording: the new list holds their references.
    std::vector<GfxDisplayList*> heldLists;

    // Ready for the next recording: flags cleared, the queue emptied, the patches forgotten.
    void Reset();
};

// The public overrides mirror GfxDevice, so engine code needs no knowledge of the mode in use.
// When adding an operation, decide which mode test it needs, SerializeS or SerializeT, and keep
// any cached copy that a getter returns in step with the command.
class GfxDeviceClient : public GfxDevice
{
public:
    using GfxDevice::PresentFrame;

    // The real device is no parameter: it arrives through SetRealGfxDevice. A client can therefore
    // exist without one, and Forward allows for that by testing the pointer before a direct call.
    GfxDeviceClient(bool threaded, bool noWorker, size_t ringSize = kGfxClientRingSize);
    ~GfxDeviceClient() override;

    void SetRealGfxDevice(GfxThreadableDevice* device);
    void WriteBufferData(const void* data, int size, bool byReference);

    GfxDeviceWorker* GetGfxDeviceWorker() const { return m_Worker; }
    GfxThreadableDevice* GetRealDevice() const { return m_RealDevice; }
    bool IsThreaded() const { return m_Threaded; }
    bool IsSerializing() const { return m_Serialize; }
    // Returns m_CommandQueue, which is a separate pointer from the commandQueue held in the
    // current context. Code that switches contexts has to keep both in mind.
    ThreadedStreamBuffer* GetCommandQueue() const { return m_CommandQueue; }
    int GetThreadOwnershipCount() const { return m_ThreadOwnershipCount; }
    bool IsPresentPending() const { return m_PresentPending; }
    // Gives a reference into the client, not a snapshot. Its contents change as commands are
    // written, and a reference kept across a switch of contexts goes on naming the earlier
    // context.
    const DisplayListContext& GetCurrentContext() const { return *m_CurrentContext; }
    // Counts distinct descriptions, since a map holds one record per key. Two equal blend states
    // add 1, not 2; with 3 blend, 2 depth, 1 stencil and 2 raster records the result is 8.
    size_t GetStateRecordCount() const
    {
        return m_BlendStates.size() + m_DepthStates.size() + m_StencilStates.size() + m_RasterStates.size();
    }

    // Carried by the command stream.
    void InvalidateState() override;
    void Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil) override;
    void SetWireframe(bool wire) override;
    // Answers from the client's copy, so it costs no wait for the worker. While commands are
    // queued, the real device may not have reached this value yet; the same holds for the other
    // getters that return a member.
    bool GetWireframe() const override { return m_Wireframe; }
    bool GetSRGBWrite() override { return m_SRGBWrite; }
    void SetWorldMatrix(const Matrix4x4f& matrix) override;
    void SetViewMatrix(const Matrix4x4f& matrix) override;
    void SetProjectionMatrix(const Matrix4x4f& matrix) override;
    void GetWorldViewMatrix(Matrix4x4f& matrix) const override;
    const Matrix4x4f& GetWorldMatrix() const override { return m_WorldMatrix; }
    // The class has no view matrix member of its own, unlike the world and projection matrices, so
    // this getter can't be a plain inline return like its neighbours.
    const Matrix4x4f& GetViewMatrix() const override;
    const Matrix4x4f& GetProjectionMatrix() const override { return m_ProjectionMatrix; }
    const Matrix4x4f& GetDeviceProjectionMatrix() const override;
    void SetBackfaceMode(bool backface) override;
    void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) override;
    void SetFFColor(const float color[4]) override;
    void SetViewport(const RectInt& rect) override;
    RectInt GetViewport() const override { return m_Viewport; }
    void SetScissorRect(const RectInt& rect) override;
    void DisableScissor() override;
    // Just the value 1 counts as enabled. The member is an int, so 0, -1 or anything else reads as
    // off.
    bool IsScissorEnabled() const override { return m_ScissorEnabled == 1; }
    RectInt GetScissorRect() const override { return m_ScissorRect; }
    void SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                    float bias) override;
    void SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap, int anisoLevel,
                          bool hasMipMap, int colorSpace) override;
    GpuProgram* CreateGpuProgram(const char* source, CreateGpuProgramOutput& output) override;
    // Hands the program to the base class; the override itself neither tests the mode nor writes a
    // command.
    void DestroyGpuProgram(GpuProgram* program) override { GfxDevice::DestroyGpuProgram(program); }
    void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize,
                         int width, int height, int format, int mipCount, uint32_t uploadFlags, int usageMode,
                         int colorSpace) override;
    void DeleteTexture(TextureID texture) override;
    PresentMode GetPresentMode() override;
    void BeginFrame() override;
    void EndFrame() override;
    // Presenting without channels is the same path as the overload below with a null pointer, so
    // that overload has to accept null. The using-declaration at the top of the class keeps the
    // base overloads visible, which the overrides here would otherwise hide.
    void PresentFrame() override { PresentFrame(nullptr); }
    void PresentFrame(const ChannelAssigns* channels) override;
    bool IsValidState() override;
    bool HandleInvalidState() override;
    void ResetDynamicResources() override;
    void FinishRendering() override;
    uint32_t InsertCPUFence() override;
    uint32_t GetNextCPUFence() override;
    void WaitOnCPUFence(uint32_t fence) override;
    // Ownership is counted, not a flag, so acquires and releases must balance. A missing release
    // would leave the count above zero and keep SerializeT false from then on.
    void AcquireThreadOwnership() override;
    void ReleaseThreadOwnership() override;
    void ImmediateVertex(float x, float y, float z) override;
    void ImmediateNormal(float x, float y, float z) override;
    void ImmediateColor(float r, float g, float b, float a) override;
    void ImmediateTexCoordAll(float x, float y, float z) override;
    void ImmediateTexCoord(int unit, float x, float y, float z) override;
    void ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels) override;
    void ImmediateEnd() override;
    // The caller provides the memory: at four bytes a pixel, a 640 by 480 capture needs 640 * 480
    // * 4 = 1228800 bytes in rgba32.
    bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) override;
    bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                       int destY) override;
    // Surface contents: drawn into (2) on the active surfaces.
    void BeforeDrawCall() override;
    // This and the next two overrides have empty bodies: the call ends at the client, with no
    // command written and no call made on the real device.
    void BeforePluginRender() override {}
    void AfterPluginRender() override {}
    void ReloadResources() override {}
    bool IsRenderTargetConfigValid(uint32_t width, uint32_t height, int format, int depthFormat) override;
    int GetMultiGPUCount() const override;
    int GetCurrentGPU() const override { return m_CurrentGPU; }
    int GetDefaultRTFormat() const override;
    int GetDefaultHDRRTFormat() const override;
    void* GetNativeGfxDevice() override;
    void* GetNativeTexturePointer(TextureID texture) override;
    intptr_t GetNativeTextureID(TextureID texture) override;
    DynamicVBO* CreateDynamicVBO() override;

    void SetMaxBufferedFrames(int frames) override;
    void SetInvertProjectionMatrix(bool enable) override;
    DeviceBlendState* CreateBlendState(const GfxBlendState& state) override;
    DeviceDepthState* CreateDepthState(const GfxDepthState& state) override;
    DeviceStencilState* CreateStencilState(const GfxStencilState& state) override;
    DeviceRasterState* CreateRasterState(const GfxRasterState& state) override;
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override;
    void SetRasterState(const DeviceRasterState* state) override;
    void SetDepthState(const DeviceDepthState* state) override;
    void SetStencilState(const DeviceStencilState* state, int stencilRef) override;
    void SetStencilRefWhenStencilWasSkipped(int stencilRef) override;
    void SetSRGBWrite(bool enable) override;
    void SetUserBackfaceMode(bool enable) override;
    void SetForceCullMode(CullMode mode) override;
    void SetLODFade(float value) override;
    void SetFFLightmapScaleOffset(const Vector4f& scaleOffset) override;
    void SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4], const float emissive[4], float shininess) override;
    void EnableFFFog(const GfxFogParams& fog) override;
    void DisableFFFog() override;
    TextureCombinersHandle CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings, const Vireshold::PropertySheet* props, bool hasVertexColor, bool usesAddSpecular) override;
    void DeleteTextureCombiners(TextureCombinersHandle& textureCombiners) override;
    void SetTextureCombiners(TextureCombinersHandle textureCombiners, const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context) override;
    void SetMaterialProperties(const MaterialPropertyBlock& block) override;
    void SetShadersMainThread(Vireshold::SubProgram* programs[kShaderTypeCount], const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context) override;
    bool IsShaderActive(ShaderType type) const override;
    void DestroySubProgram(Vireshold::SubProgram* subprogram) override;
    void SetConstantBufferInfo(int id, int size) override;
    void DisableLights(int startLight) override;
    void SetLight(int light, const GfxVertexLight& data) override;
    void SetAmbient(const float ambient[4]) override;
    IndexBuffer* CreateIndexBuffer() override;
    void UpdateIndexBuffer(IndexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size, const void* data, uint32_t flags) override;
    // Opens a write that EndWriteIndices must close for the same buffer. The pointer is for
    // filling at most size bytes, and the number really written is told to the closing call, so it
    // may be smaller than what was asked for here.
    void* BeginWriteIndices(IndexBuffer* buffer, size_t offset, size_t size) override;
    void EndWriteIndices(IndexBuffer* buffer, size_t bytesWritten) override;
    void DeleteIndexBuffer(IndexBuffer* buffer) override;
    VertexBuffer* CreateVertexBuffer() override;
    void UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size, const void* data, uint32_t flags) override;
    void* BeginWriteVertices(VertexBuffer* buffer, size_t offset, size_t size) override;
    void EndWriteVertices(VertexBuffer* buffer, size_t bytesWritten) override;
    void DeleteVertexBuffer(VertexBuffer* buffer) override;
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override;
    void DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount, const DrawBuffersRange* drawRanges, int drawRangeCount, VertexDeclaration* vertexDecl, const ChannelAssigns& channels) override;
    void ScheduleGeometryJobsInternal(GeometryJobFunc function, GeometryJobInstruction* instructions, uint32_t count) override;
    void SyncGeometryJob(UniqueSmallID jobID) override;
    void EndGeometryJobFrame() override;
    void AddStaticBatchStats(uint32_t primitives, uint32_t vertices, uint32_t objects) override;
    // Opens a batch. Layout, topology and the upper bounds for vertices and indices are given once
    // here; the DynamicBatch calls that follow bring just their own geometry, and
    // EndDynamicBatching closes the batch. The bounds must cover the sum of what those calls add.
    void BeginDynamicBatching(const ChannelAssigns& shaderChannels, uint32_t channelMask, uint32_t stride, VertexDeclaration* vertexDecl, size_t maxVertices, size_t maxIndices, GfxPrimitiveType topology) override;
    // Indices are 16 bits wide, so one mesh can address index values from 0 to 65535 and no
    // further.
    void DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertexData, uint32_t firstVertex, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount, uint32_t transformFlags) override;
    void EndDynamicBatching(TransformType transformType) override;
    void DynamicBatchBillboards(const void* billboards, uint32_t count, const float* instanceFloats, uint32_t floatCount) override;
    void DynamicBatchSprite(const Matrix4x4f* matrix, const SpriteVertex* vertices, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount, uint32_t color) override;
    void AddBatchingStats(int primitives, int vertices, int objects) override;
    void AddSetPassStat() override;
    void ReleaseSharedMeshData(SharedMeshData* data) override;
    void ReleaseSharedTextureData(SharedTextureData* data) override;
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override;
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) override;
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* boneMatrices, int boneCount) override;
    void SkinOnGPU(const VertexStreamSource& source, VertexBuffer* sourceSkin, GPUSkinPoseBuffer* poseBuffer, VertexBuffer* destination, int vertexCount, int bonesPerVertex, uint32_t channelMask, bool lastThisFrame) override;
    RenderSurfaceHandle CreateRenderColorSurface(TextureID textureID, int width, int height, int samples, int depth, TextureDimension dim, int format, uint32_t createFlags) override;
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples, TextureDimension dim, int depthFormat, uint32_t createFlags) override;
    // Takes the handle by non-const reference, so the call can change the caller's variable. Other
    // copies of the handle are not reached by that and must not be used after the surface is gone.
    void DestroyRenderSurface(RenderSurfaceHandle& rs) override;
    void SetRenderTargets(const GfxRenderTargetSetup& setup) override;
    void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) override;
    void DiscardContents(RenderSurfaceHandle& rs) override;
    void IgnoreNextUnresolveOnCurrentRenderTarget() override;
    void IgnoreNextUnresolveOnRS(RenderSurfaceHandle rs) override;
    void ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle) override;
    RenderSurfaceHandle GetActiveRenderColorSurface(int index) const override;
    RenderSurfaceHandle GetActiveRenderDepthSurface() const override;
    int GetActiveRenderTargetCount() const override;
    void SetSurfaceFlags(RenderSurfaceHandle surf, uint32_t flags, uint32_t keepFlags) override;
    void RegisterNativeTexture(TextureID texture, intptr_t nativeTex) override;
    void UnregisterNativeTexture(TextureID texture) override;
    void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x, int y, int width, int height, int format, int colorSpace) override;
    void UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize, int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace) override;
    void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height, int depth, int format, int mipCount, uint32_t uploadFlags) override;
    SparseTileSize CreateSparseTexture(TextureID texture, int width, int height, int format, int mipCount, int colorSpace) override;
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const uint8_t* srcData, int srcSize, int srcPitch) override;
    void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width, int height) override;
    void SetActiveContext(void* context) override;
    void ResetFrameStats() override;
    void BeginFrameStats() override;
    void EndFrameStats() override;
    void SaveDrawStats() override;
    void RestoreDrawStats() override;
    void SynchronizeStats() override;
    void SetGlobalDepthBias(float bias, float slopeBias) override;
    void SetTextureName(TextureID texture, const char* name) override;
    void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) override;
    void SetVertexBufferName(VertexBuffer* buffer, const char* name) override;
    void SetIndexBufferName(IndexBuffer* buffer, const char* name) override;
    void SetGpuProgramName(GpuProgram* program, const char* name) override;
    void InsertCustomMarker(int marker) override;
    void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size) override;
    void GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t destSize) override;
    void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset) override;
    void SetRandomWriteTargetTexture(int index, TextureID texture) override;
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer) override;
    void ClearRandomWriteTargets() override;
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t codeSize) override;
    void DestroyComputeProgram(ComputeProgramHandle& program) override;
    // outCBs must have room for count handles, and sizes must hold count entries; the arrays
    // arrive as bare pointers, so their lengths can't be checked.
    void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs) override;
    void DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs) override;
    void CreateComputeBuffer(ComputeBufferID id, size_t count, size_t stride, uint32_t flags) override;
    void DestroyComputeBuffer(ComputeBufferID handle) override;
    void UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty, size_t dataSize, const uint8_t* data, const uint32_t* cbSizes, const uint32_t* cbOffsets, const int* bindPoints) override;
    // Each count governs parallel arrays. With texCount 2, textures and texBindPoints both need
    // two entries; outBufferCount covers three arrays at once, outBuffers, outTextures and
    // outBufferBindPoints, where the same index describes one output.
    void UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints, unsigned samplerCount, const unsigned* samplers, unsigned inBufferCount, const ComputeBufferID* inBuffers, const int* inBufferBindPoints, unsigned outBufferCount, const ComputeBufferID* outBuffers, const TextureID* outTextures, const uint32_t* outBufferBindPoints) override;
    void SetComputeProgram(ComputeProgramHandle program) override;
    void DispatchComputeProgram(unsigned threadsX, unsigned threadsY, unsigned threadsZ) override;
    void DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount) override;
    void DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID bufferHandle, uint32_t bufferOffset) override;
    void SetStereoTarget(int eye) override;
    bool SetDisplayTarget(uint32_t displayId) override;

    // Recording a pass setup into a display list, one level deep. EndRecording gives the list (one reference)
    // and replays it once; false with a null list when the recording failed or none was begun.
    virtual void BeginRecording();
    // outList is written on failure too, so it has to be a valid address in both cases. On success
    // the reference belongs to the caller, who must give it back once done with the list.
    virtual bool EndRecording(GfxDisplayList** outList, const Vireshold::ShaderPassContext& context);
    // Takes the alpha reference as a FloatVal with a property sheet, where SetBlendState takes a
    // finished float. The value can thus depend on properties, and a recorded list can have it
    // filled in again through the context's patchInfo. The other Record methods follow the same
    // pattern.
    void RecordSetBlendState(const DeviceBlendState* state, const Vireshold::FloatVal& alphaRef,
                             const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context) override;
    void RecordSetFFMaterial(const Vireshold::VectorVal& ambient, const Vireshold::VectorVal& diffuse,
                             const Vireshold::VectorVal& specular, const Vireshold::VectorVal& emissive,
                             const Vireshold::FloatVal& shininess, const Vireshold::PropertySheet* props,
                             Vireshold::ShaderPassContext& context) override;
    void RecordSetFFColor(const Vireshold::VectorVal& color, const Vireshold::PropertySheet* props,
                          Vireshold::ShaderPassContext& context) override;
    void RecordEnableFFFog(const Vireshold::FloatVal& fogMode, const Vireshold::FloatVal& fogStart,
                           const Vireshold::FloatVal& fogEnd, const Vireshold::FloatVal& fogDensity,
                           const Vireshold::VectorVal& fogColor, const Vireshold::PropertySheet* props,
                           Vireshold::ShaderPassContext& context) override;
    // The client's caches after a replay; no command.
    void UpdateFogEnabled(const GfxFogParams& fog) { m_FogParams = fog; }
    // Clears just the mode. The remaining fields keep the values of the last enabled fog, so read
    // them only after checking that fogMode is not 0.
    void UpdateFogDisabled() { m_FogParams.fogMode = 0; }
    // The array parameter is really a pointer, so the compiler doesn't check its length. The
    // caller must pass kShaderTypeCount flags in the order of ShaderType.
    void UpdateShadersActive(const bool active[kShaderTypeCount]);
    int GetRecordDepth() const { return m_RecordDepth; }
    // A list called into the recording: its reference goes with the recorded list.
    void HoldInRecording(GfxDisplayList* list) { m_CurrentContext->heldLists.push_back(list); }

    // Writing helpers shared with the client's dynamic vertex buffer.
    template<class T> void Write(const T& value)
    {
        // Copies the object's bytes as they lie in memory, so T should be trivially copyable, and
        // a pointer inside it must stay valid until the replay. Items take multiples of 4: a
        // 1-byte bool uses 4 bytes, a 6-byte struct 8. The alignment is 4 even for a type that
        // wants 8, which the reader has to allow for.
        WriteBlock(&value, sizeof(T), 4);
    }
    // Reserves one item of size bytes (padded to 4) at the alignment and copies data into it (zeroes without).
    void WriteBlock(const void* data, size_t size, size_t alignment);
    // The command comes before its data, because it tells the reader which record to expect next.
    // Writing anything between the two, or a record of another type, would throw off the reading
    // of everything after it.
    void WriteCommand(ClientCommand command);
    // A device call: the command and its record when serializing, else the call on the real device with args.
    template<class Record, class Device, class... Params, class... Args>
    void Forward(ClientCommand command, const Record& record, void (Device::*call)(Params...), Args&&... args)
    {
        // Asks m_Serialize alone, so holding thread ownership doesn't turn this into a direct
        // call. When not serializing, a missing real device makes the call a silent no-op. Record
        // and args describe the same call in two forms, and both have to be kept equal, or the
        // modes would behave differently. Device must be GfxThreadableDevice or one of its bases
        // for the member pointer to apply.
        if (SerializeS())
        {
            // Command first, then its record: the replay reads them back in this order.
            WriteCommand(command);
            Write(record);
        }
        else if (m_RealDevice != nullptr)
            (m_RealDevice->*call)(std::forward<Args>(args)...);
    }
    // One of one value, written as Wire.
    template<class Wire, class Device, class Value>
    void ForwardValue(ClientCommand command, std::type_identity_t<Value> value, void (Device::*call)(Value))
    {
        // type_identity_t keeps the value out of template deduction, so Value comes from the
        // member pointer alone: passing the int 1 to a method taking uint32_t converts instead of
        // failing to deduce. Wire is named by the caller and fixes the size in the stream. The
        // direct call gets the unconverted value, so Wire must be able to hold every value passed,
        // or the two modes would differ.
        Forward(command, static_cast<Wire>(value), call, value);
    }
    void Submit();
    // A block always streamed in 4096-byte pieces.
    void WriteStreamed(const void* data, size_t size);
    // Contents states of the surfaces left and the size check of the new ones.
    void BeforeRenderTargetChange(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth);
    // Second half of a pair. BeforeRenderTargetChange gets the new surfaces as arguments and must
    // run while the active surface members still name the old ones; this one takes no arguments
    // and so works from what is stored once the change is made.
    void AfterRenderTargetChange();

private:
    // The mode tests of the commands: S, T and S|T.
    bool SerializeS() const { return m_Serialize; }
    // True for a threaded client with an ownership count of 0. At a count of 2, one release leaves
    // 1 and the result is still false. During that time an operation using this test goes direct,
    // so it would overtake any command still waiting in the queue unless the queue was drained
    // before.
    bool SerializeT() const { return m_Threaded && m_ThreadOwnershipCount == 0; }
    void WaitForSignal();
    void WriteName(const char* name);
    // A slot of size bytes in the recording queue, zeroed.
    uint8_t* ReserveSlot(size_t size);
    static void SetContentsState(RenderSurfaceBase* surface, int state);
    // data, stagingOffset and stagingSize are references to variables of the caller, which carry
    // the state from here to EndStaging. Both calls must be given the same three, and a second
    // begin before the end would overwrite them.
    void* BeginStaging(void*& data, uint32_t& stagingOffset, uint32_t& stagingSize, size_t bufferSize, size_t offset,
                       size_t size);
    void EndStaging(ClientCommand command, void* proxy, void*& data, uint32_t& stagingOffset, uint32_t& stagingSize,
                    size_t bytesWritten);
    // Marks the recording in progress as failed.
    void MarkRecordFailed();
    // The map type spells out the function-pointer comparator, so it matches the state maps below
    // exactly. Create is left open, letting each kind of state supply its own way of making the
    // real one.
    template<class Desc, class Record, class Create>
    Record* CreateState(std::map<Desc, Record, bool (*)(const Desc&, const Desc&)>& map, const Desc& desc,
                        ClientCommand command, Create createReal);
    // These five templates take the buffer type as a parameter, so that index and vertex buffers
    // can share one logic. A change here has to suit both types.
    template<class Buffer> Buffer* CreateBufferProxy();
    template<class Buffer>
    void UpdateBufferProxy(Buffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size, const void* data,
                           uint32_t flags);
    template<class Buffer> void* BeginWriteProxy(Buffer* buffer, size_t offset, size_t size);
    template<class Buffer> void EndWriteProxy(Buffer* buffer, size_t bytesWritten);
    template<class Buffer> void DeleteBufferProxy(Buffer* buffer);
    // isNew tells the caller whether the description was met for the first time, so that work
    // needed once per distinct state is not repeated for an equal one.
    template<class Desc, class Record>
    Record* InternState(std::map<Desc, Record, bool (*)(const Desc&, const Desc&)>& map, const Desc& desc,
                        bool& isNew);
    void SetDefaultProperties();

    // The plain members from here on have no initialisers, unlike those of DisplayListContext, so
    // the constructor must set them. They are initialised in the order of declaration, whatever
    // the order in its initialiser list.
    GfxDeviceWorker* m_Worker;
    GfxThreadableDevice* m_RealDevice;
    bool m_Threaded;
    // Separate from m_Threaded because a client that normally calls the real device directly still
    // has to write commands while it records a list, and Forward looks at this flag alone.
    bool m_Serialize;
    int m_RecordDepth;
    ThreadedStreamBuffer* m_CommandQueue;
    DisplayListContext m_DisplayListStack[2];
    // Points into m_DisplayListStack of the same object, so a memberwise copy of the client would
    // go on writing into the original's contexts. HoldInRecording pushes onto this context without
    // a test, so call it only while a recording is open; otherwise the list would be held by the
    // main entry.
    DisplayListContext* m_CurrentContext;
    Matrix4x4f m_WorldMatrix;
    Matrix4x4f m_ProjectionMatrix;
    // Mutable, as is the dirty marker below, so that the const GetWorldViewMatrix can bring the
    // product up to date when asked. Code that changes the world or view matrix must mark it
    // dirty, or a stale product would be returned. Being written under const, it must not be read
    // from two threads at once.
    mutable Matrix4x4f m_WorldViewMatrix;
    mutable int m_TransformDirty;
    RectInt m_Viewport;
    RectInt m_ScissorRect;
    int m_ScissorEnabled;
    // Eight colour slots, so a valid index runs from 0 to 7; a larger target count would write
    // past the array into the members behind it.
    RenderSurfaceHandle m_ActiveRenderColorSurfaces[8];
    RenderSurfaceHandle m_ActiveRenderDepthSurface;
    int m_ActiveRenderTargetCount;
    int m_ThreadOwnershipCount;
    // Signed, while the fence methods pass uint32_t. Convert before comparing, so that both sides
    // have the same signedness.
    int m_CurrentCPUFence;
    int m_CurrentGPU;
    int m_PresentFrameID;
    bool m_PresentPending;
    bool m_Wireframe;
    bool m_SRGBWrite;
    ClientDeviceRenderSurface* m_BackBufferSurfaces[2];
    ThreadedVertexDeclarationCache m_VertexDeclCache;
    // Nodes of a std::map don't move, so a pointer to a record stays valid while further states
    // are added. The comparator is a function pointer and has to be passed when the map is
    // constructed, since a default one would be null. It must order by every field that matters:
    // two descriptions that compare as equivalent share one record.
    std::map<GfxBlendState, ClientDeviceBlendState, bool (*)(const GfxBlendState&, const GfxBlendState&)> m_BlendStates;
    std::map<GfxDepthState, ClientDeviceDepthState, bool (*)(const GfxDepthState&, const GfxDepthState&)> m_DepthStates;
    std::map<GfxStencilState, ClientDeviceStencilState, bool (*)(const GfxStencilState&, const GfxStencilState&)>
        m_StencilStates;
    std::map<GfxRasterState, ClientDeviceRasterState, bool (*)(const GfxRasterState&, const GfxRasterState&)>
        m_RasterStates;
    ComputeProgramHandle m_ComputeProgram;
    double m_WriterWaitAtFrameStart;
};
