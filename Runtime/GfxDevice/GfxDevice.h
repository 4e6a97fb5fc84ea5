/*
 * Callers hold a GfxDevice reference and issue state, resource and draw calls through virtual
 * functions, so the same rendering code runs on whichever concrete device is installed. Operations
 * a device may lack have empty or null-returning defaults, which makes checking returned pointers
 * and handles part of the contract. Several groups need an order: begin, fill and end for dynamic
 * batches and mapped buffers; create an id, then sync it, for geometry jobs. The base also holds
 * live-buffer lists, statistics, shared buffers and job ids that derived devices keep up to date.
 * GfxThreadableDevice adds entry points taking resolved values, and the free functions at the end
 * track the current and the real device separately.
 */
#pragma once

// The one interface all rendering goes through. Exactly one device is current; concrete devices implement the
// pure operations, the base keeps the state every device shares and the helpers they use.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GfxBuffer.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/TransformType.h"
#include "Runtime/Utilities/CallbackArray.h"
#include "Runtime/Utilities/UniqueIDGenerator.h"

// Forward declarations are enough because these types appear here just as pointers and references.
// A signature or field that holds one by value needs the full definition included instead.
class ChannelAssigns;
class DrawImmediate;
class DynamicVBO;
class GpuProgram;
class GpuProgramParameters;
class ImageReference;
class MaterialPropertyBlock;
class RenderTexture;
class SharedMeshData;
class SharedTextureData;
class VertexDeclaration;
struct CreateGpuProgramOutput;
struct SpriteVertex;
struct TexEnvData;
struct VertexBufferData;
struct VertexChannelsInfo;

// Bone matrices kept on the device for skinning on the GPU.
struct GPUSkinPoseBuffer
{
    virtual int GetBoneCount() const = 0;
    // Virtual so that deleting a concrete pose buffer through this base runs its own destructor.
    virtual ~GPUSkinPoseBuffer() {}
};

namespace Vireshold
{
// These types carry shader values not yet resolved to numbers. They appear in the Record
// functions, the texture combiner calls and SetShadersMainThread, together with a property sheet
// or a pass context.
class FloatVal;
class VectorVal;
class TextureBinding;
class PropertySheet;
class ShaderPassContext;
class SubProgram;
}

// Choosing between a pure function and a default matters when adding an operation. A pure one
// forces concrete devices to implement it, while a default lets a device ignore it silently, so a
// default is right only where doing nothing, or returning null, is an answer callers can handle.
class GfxDevice
{
public:
    enum PresentMode
    {
        kPresentBeforeUpdate = 0, // present at the start of the next frame
        kPresentAfterDraw = 1     // present right after drawing
    };

    // Default-stream kinds (constant vertex data for channels a mesh lacks).
    enum
    {
        // The count sizes m_DefaultVertexBuffers, so a kind has to stay below it. The stride is in
        // bytes: a default stream for 100 vertices takes at least 100 * 8 = 800 bytes.
        kDefaultStreamKindCount = 2,
        kDefaultStreamStride = 8
    };

    GfxDevice();
    virtual ~GfxDevice();

    // Lifetime and whole state.
    virtual void InvalidateState();
    // Plugin code talks to the native API directly and can change state behind the device.
    // Invalidating before and after keeps remembered state from being mistaken for what is really
    // bound. An override that does not call InvalidateState itself loses this.
    virtual void BeforePluginRender() { InvalidateState(); }
    virtual void AfterPluginRender() { InvalidateState(); }
    // The value is stored as given, without clamping; a device that honours it reads
    // m_MaxBufferedFrames.
    virtual void SetMaxBufferedFrames(int frames) { m_MaxBufferedFrames = frames; }
    virtual void Clear(uint32_t clearFlags, const float color[4], float depth, uint32_t stencil) = 0;
    virtual void SetInvertProjectionMatrix(bool enable);

    // Render states.
    virtual DeviceBlendState* CreateBlendState(const GfxBlendState& state) = 0;
    virtual DeviceDepthState* CreateDepthState(const GfxDepthState& state) = 0;
    virtual DeviceStencilState* CreateStencilState(const GfxStencilState& state) = 0;
    virtual DeviceRasterState* CreateRasterState(const GfxRasterState& state) = 0;
    // The alpha reference arrives here as a FloatVal along with the sheet and context needed to
    // resolve it, whereas SetBlendState takes a finished number. The fixed-function Record calls
    // pair with their plain setters in the same way.
    virtual void RecordSetBlendState(const DeviceBlendState* state, const Vireshold::FloatVal& alphaRef,
                                     const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context);
    virtual void SetBlendState(const DeviceBlendState* state, float alphaRef) = 0;
    virtual void SetRasterState(const DeviceRasterState* state) = 0;
    virtual void SetDepthState(const DeviceDepthState* state) = 0;
    virtual void SetStencilState(const DeviceStencilState* state, int stencilRef) = 0;
    // This stores the reference value and changes no device stencil state. A device that needs it
    // later picks it up from m_StencilRefWhenSkipped.
    virtual void SetStencilRefWhenStencilWasSkipped(int stencilRef) { m_StencilRefWhenSkipped = stencilRef; }
    virtual void SetSRGBWrite(bool enable) = 0;
    virtual bool GetSRGBWrite() = 0;
    virtual void SetUserBackfaceMode(bool enable) = 0;
    virtual void SetForceCullMode(CullMode mode) = 0;
    virtual void SetWireframe(bool wire) = 0;
    virtual bool GetWireframe() const = 0;

    // Matrices.
    virtual void SetWorldMatrixAndType(const Matrix4x4f& matrix, TransformType type);
    virtual void SetWorldMatrix(const Matrix4x4f& matrix) = 0;
    virtual void SetViewMatrix(const Matrix4x4f& matrix) = 0;
    virtual void SetProjectionMatrix(const Matrix4x4f& matrix) = 0;
    virtual void GetWorldViewMatrix(Matrix4x4f& matrix) const = 0;
    // The matrix getters below return references, possibly to storage the device updates in place.
    // Code that wants to restore a matrix after setting another should take a copy first, not keep
    // the reference.
    virtual const Matrix4x4f& GetWorldMatrix() const = 0;
    virtual const Matrix4x4f& GetViewMatrix() const = 0;
    virtual const Matrix4x4f& GetProjectionMatrix() const = 0;
    // Kept apart from GetProjectionMatrix because a device may need another depth range or a
    // flipped Y, as in CalculateDeviceProjectionMatrix. Feeding this result back into
    // SetProjectionMatrix risks converting it twice.
    virtual const Matrix4x4f& GetDeviceProjectionMatrix() const = 0;
    virtual void SetLODFade(float value);
    virtual void SetFFLightmapScaleOffset(const Vector4f& scaleOffset);
    virtual void SetBackfaceMode(bool backface) = 0;

    // Fixed-function state.
    virtual void SetFFLighting(bool on, bool separateSpecular, int colorMaterial) {}
    virtual void RecordSetFFMaterial(const Vireshold::VectorVal& ambient, const Vireshold::VectorVal& diffuse,
                                     const Vireshold::VectorVal& specular, const Vireshold::VectorVal& emissive,
                                     const Vireshold::FloatVal& shininess, const Vireshold::PropertySheet* props,
                                     Vireshold::ShaderPassContext& context);
    // Empty by default, like the other plain fixed-function setters, so a device without a
    // fixed-function pipeline accepts these calls and drops them.
    virtual void SetFFMaterial(const float ambient[4], const float diffuse[4], const float specular[4],
                               const float emissive[4], float shininess) {}
    virtual void RecordSetFFColor(const Vireshold::VectorVal& color, const Vireshold::PropertySheet* props,
                                  Vireshold::ShaderPassContext& context);
    virtual void SetFFColor(const float color[4]) {}
    virtual void RecordEnableFFFog(const Vireshold::FloatVal& fogMode, const Vireshold::FloatVal& fogStart,
                                   const Vireshold::FloatVal& fogEnd, const Vireshold::FloatVal& fogDensity,
                                   const Vireshold::VectorVal& fogColor, const Vireshold::PropertySheet* props,
                                   Vireshold::ShaderPassContext& context);
    virtual void EnableFFFog(const GfxFogParams& fog) {}
    virtual void DisableFFFog() {}

    // Viewport and scissor.
    virtual void SetViewport(const RectInt& rect) = 0;
    virtual RectInt GetViewport() const = 0;
    virtual void SetScissorRect(const RectInt& rect) = 0;
    virtual void DisableScissor() = 0;
    virtual bool IsScissorEnabled() const = 0;
    virtual RectInt GetScissorRect() const = 0;

    // Textures, combiners and programs.
    virtual TextureCombinersHandle CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings,
                                                          const Vireshold::PropertySheet* props, bool hasVertexColor,
                                                          bool usesAddSpecular) = 0;
    // The handle is passed by reference so that a device can reset the caller's copy. Other copies
    // of the same handle are not updated and must not be used after this call.
    virtual void DeleteTextureCombiners(TextureCombinersHandle& textureCombiners) = 0;
    virtual void SetTextureCombiners(TextureCombinersHandle textureCombiners, const Vireshold::PropertySheet* props,
                                     Vireshold::ShaderPassContext& context) {}
    virtual void SetTexture(ShaderType shaderType, int unit, int samplerUnit, TextureID texture, TextureDimension dim,
                            float bias) = 0;
    virtual void SetTextureParams(TextureID texture, TextureDimension texDim, int filter, int wrap, int anisoLevel,
                                  bool hasMipMap, int colorSpace) = 0;
    virtual void SetMaterialProperties(const MaterialPropertyBlock& block) = 0;
    virtual GpuProgram* CreateGpuProgram(const char* source, CreateGpuProgramOutput& output);
    // The array bound is documentation: the parameter is really a pointer, and the compiler does
    // not check its length. The caller must supply kShaderTypeCount slots, indexed by shader type.
    virtual void SetShadersMainThread(Vireshold::SubProgram* programs[kShaderTypeCount],
                                      const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context) = 0;
    virtual bool IsShaderActive(ShaderType type) const = 0;
    virtual void DestroySubProgram(Vireshold::SubProgram* subprogram) = 0;
    virtual void DestroyGpuProgram(GpuProgram* program);
    virtual void SetConstantBufferInfo(int id, int size) {}

    // Vertex lights.
    virtual void DisableLights(int startLight) = 0;
    virtual void SetLight(int light, const GfxVertexLight& data) = 0;
    virtual void SetAmbient(const float ambient[4]) = 0;

    // Buffers and drawing.
    virtual IndexBuffer* CreateIndexBuffer() { return nullptr; }
    virtual void UpdateIndexBuffer(IndexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                   const void* data, uint32_t flags) {}
    // Maps a range for writing. The default returns null, so test the pointer before writing
    // through it.
    virtual void* BeginWriteIndices(IndexBuffer* buffer, size_t offset, size_t size) { return nullptr; }
    // Closes the write opened by BeginWriteIndices. The byte count is passed separately because a
    // caller may fill less than it mapped: with 600 bytes mapped and 100 16-bit indices written,
    // it is 200.
    virtual void EndWriteIndices(IndexBuffer* buffer, size_t bytesWritten) {}
    virtual void DeleteIndexBuffer(IndexBuffer* buffer) {}
    // The default null tells the caller that no buffer exists; the default update and write calls
    // then ignore the data. BeginWriteVertices and EndWriteVertices pair up as the index versions
    // do.
    virtual VertexBuffer* CreateVertexBuffer() { return nullptr; }
    virtual void UpdateVertexBuffer(VertexBuffer* buffer, GfxBufferMode mode, GfxBufferLabel label, size_t size,
                                    const void* data, uint32_t flags) {}
    virtual void* BeginWriteVertices(VertexBuffer* buffer, size_t offset, size_t size) { return nullptr; }
    virtual void EndWriteVertices(VertexBuffer* buffer, size_t bytesWritten) {}
    virtual void DeleteVertexBuffer(VertexBuffer* buffer) {}
    virtual VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) { return nullptr; }
    // Both arrays travel as pointer and count, so streamCount and drawRangeCount must match the
    // arrays passed. One call can draw several ranges from the same buffers.
    virtual void DrawBuffers(IndexBuffer* indexBuffer, const VertexStreamSource* vertexStreams, int streamCount,
                             const DrawBuffersRange* drawRanges, int drawRangeCount,
                             VertexDeclaration* vertexDecl, const ChannelAssigns& channels) {}
    // Draws with indices from client memory instead of an IndexBuffer. They are 16 bits wide, so
    // 300 indices need 600 bytes, the unit AcquireCustomIndexBuffer expects. The count given here
    // is in indices, not bytes.
    virtual void DrawBuffersCustomIndices(const uint16_t* indices, uint32_t indexCount, GfxPrimitiveType topology,
                                          const VertexStreamSource* vertexStreams, int streamCount,
                                          uint32_t firstVertex, uint32_t vertexCount, VertexDeclaration* vertexDecl,
                                          const ChannelAssigns& channels);

    // Geometry jobs.
    virtual void ScheduleGeometryJobsInternal(GeometryJobFunc function, GeometryJobInstruction* instructions,
                                              uint32_t count);
    // Waits for a live job and unmaps its buffer; an unknown or already synced id does nothing.
    virtual void SyncGeometryJob(UniqueSmallID jobID);
    // Closes the lifetime of this frame's geometry job ids. An id stored past this point should
    // not be expected to be live, and syncing one that is not live has no effect.
    virtual void EndGeometryJobFrame();

    // Batching and statistics.
    virtual void AddStaticBatchStats(uint32_t primitives, uint32_t vertices, uint32_t objects);
    // A dynamic batch: Begin maps one chunk of the dynamic buffer big enough for the summed counts; each Batch
    // call transforms its vertices to world space into it and rebases its indices; End draws the chunk once with
    // an identity world matrix. Without a chunk the batch is inactive: nothing is written or drawn.
    virtual void BeginDynamicBatching(const ChannelAssigns& shaderChannels, uint32_t channelMask, uint32_t stride,
                                      VertexDeclaration* vertexDecl, size_t maxVertices, size_t maxIndices,
                                      GfxPrimitiveType topology);
    // Call between Begin and End, keeping the running totals within the counts given to Begin,
    // since there is one chunk for the whole batch. For three triangle-list meshes of 24 vertices
    // and 36 indices, Begin needs 72 and 108. With firstVertex 0, index 5 of the second mesh
    // becomes 24 + 5 = 29, as the first mesh occupies vertices 0 to 23.
    virtual void DynamicBatchMesh(const Matrix4x4f& matrix, const VertexBufferData& vertexData, uint32_t firstVertex,
                                  uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount,
                                  uint32_t transformFlags);
    // Nothing from the batch reaches the screen before this call. Because the draw uses an
    // identity world matrix, set the world matrix again before drawing something that relies on
    // it.
    virtual void EndDynamicBatching(TransformType transformType);
    // Eight floats an instance; `billboards` is a table of `count` Billboard pointers indexed by slot.
    virtual void DynamicBatchBillboards(const void* billboards, uint32_t count, const float* instanceFloats,
                                        uint32_t floatCount);
    virtual void DynamicBatchSprite(const Matrix4x4f* matrix, const SpriteVertex* vertices, uint32_t vertexCount,
                                    const uint16_t* indices, uint32_t indexCount, uint32_t color);
    virtual void AddBatchingStats(int primitives, int vertices, int objects);
    virtual void AddSetPassStat();

    // Drops the reference a mesh upload handed over.
    virtual void ReleaseSharedMeshData(SharedMeshData* data);
    // Drops the reference an upload handed over.
    virtual void ReleaseSharedTextureData(SharedTextureData* data);

    // GPU skinning.
    virtual GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() { return nullptr; }
    // Counterpart of CreateGPUSkinPoseBuffer, whose default result is null. That null is the sign
    // that a device does not skin on the GPU.
    virtual void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* buffer) {}
    virtual void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* buffer, const Matrix4x4f* boneMatrices, int boneCount) {}
    // The empty default leaves the destination buffer unwritten. A caller should therefore have
    // obtained a pose buffer first, or fall back to skinning on the CPU, before drawing from the
    // destination.
    virtual void SkinOnGPU(const VertexStreamSource& source, VertexBuffer* sourceSkin, GPUSkinPoseBuffer* poseBuffer,
                           VertexBuffer* destination, int vertexCount, int bonesPerVertex, uint32_t channelMask,
                           bool lastThisFrame) {}

    // Render surfaces and targets.
    virtual RenderSurfaceHandle CreateRenderColorSurface(TextureID textureID, int width, int height, int samples,
                                                         int depth, TextureDimension dim, int format,
                                                         uint32_t createFlags) = 0;
    virtual RenderSurfaceHandle CreateRenderDepthSurface(TextureID textureID, int width, int height, int samples,
                                                         TextureDimension dim, int depthFormat,
                                                         uint32_t createFlags) = 0;
    // Taken by reference so that the device can clear the caller's handle. Copies held elsewhere,
    // for instance in a render target setup, have to be dropped by their holders.
    virtual void DestroyRenderSurface(RenderSurfaceHandle& rs) = 0;
    virtual void SetRenderTargets(const GfxRenderTargetSetup& setup) = 0;
    virtual void ResolveColorSurface(RenderSurfaceHandle source, RenderSurfaceHandle destination) = 0;
    virtual void DiscardContents(RenderSurfaceHandle& rs) = 0;
    virtual void IgnoreNextUnresolveOnCurrentRenderTarget() {}
    virtual void IgnoreNextUnresolveOnRS(RenderSurfaceHandle rs) {}
    virtual void ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle) {}
    virtual RenderSurfaceHandle GetActiveRenderColorSurface(int index) const = 0;
    virtual RenderSurfaceHandle GetActiveRenderDepthSurface() const = 0;
    virtual int GetActiveRenderTargetCount() const = 0;
    virtual RenderSurfaceBase* GetBackBufferColorSurface() { return m_BackBufferColor; }
    virtual RenderSurfaceBase* GetBackBufferDepthSurface() { return m_BackBufferDepth; }
    // Both back buffer setters just replace the stored pointer. The previous surface is not freed,
    // so whoever replaces it remains responsible for it.
    virtual void SetBackBufferColorSurface(RenderSurfaceBase* surface) { m_BackBufferColor = surface; }
    virtual void SetBackBufferDepthSurface(RenderSurfaceBase* surface) { m_BackBufferDepth = surface; }
    virtual bool IsRenderTargetConfigValid(uint32_t width, uint32_t height, int format, int depthFormat);
    virtual void SetSurfaceFlags(RenderSurfaceHandle surf, uint32_t flags, uint32_t keepFlags) = 0;

    // Textures.
    virtual TextureID CreateTextureID();
    // Does nothing by default, so an id is not handed back for reuse unless a device overrides
    // this.
    virtual void FreeTextureID(TextureID texture) {}
    // The native texture map: inserts or overwrites; erases (nothing when absent).
    virtual void RegisterNativeTexture(TextureID texture, intptr_t nativeTex);
    virtual void UnregisterNativeTexture(TextureID texture);
    // The texture id is made beforehand with CreateTextureID; this call gives it contents. srcSize
    // is the byte size of the source block, which covers mipCount levels.
    virtual void UploadTexture2D(TextureID texture, TextureDimension dimension, const uint8_t* srcData, int srcSize,
                                 int width, int height, int format, int mipCount, uint32_t uploadFlags,
                                 int usageMode, int colorSpace) = 0;
    // Replaces a rectangle within one mip level. The position and size are in that level's pixels:
    // the whole of level 1 of a 256 by 256 texture is 128 by 128, not 256 by 256.
    virtual void UploadTextureSubData2D(TextureID texture, const uint8_t* srcData, int srcSize, int mipLevel, int x,
                                        int y, int width, int height, int format, int colorSpace) = 0;
    virtual void UploadTextureCube(TextureID texture, const uint8_t* srcData, int srcSize, int faceDataSize,
                                   int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace) = 0;
    virtual void UploadTexture3D(TextureID texture, const uint8_t* srcData, int srcSize, int width, int height,
                                 int depth, int format, int mipCount, uint32_t uploadFlags) = 0;
    virtual void DeleteTexture(TextureID texture) = 0;
    struct SparseTileSize
    {
        int width;
        int height;
    };
    // The default creates nothing and reports a 1 by 1 tile. The nonzero size keeps a caller's
    // division by the tile dimensions defined, but it does not show that sparse textures are
    // supported.
    virtual SparseTileSize CreateSparseTexture(TextureID texture, int width, int height, int format, int mipCount,
                                               int colorSpace) { return SparseTileSize{ 1, 1 }; }
    virtual void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const uint8_t* srcData,
                                         int srcSize, int srcPitch) {}

    // Frames.
    virtual PresentMode GetPresentMode() = 0;
    virtual void BeginFrame() = 0;
    virtual void EndFrame() = 0;
    virtual void PresentFrame() = 0;
    // Drops the channels and forwards to the plain overload, so a device that does not need them
    // overrides just that one. Overriding one overload hides the other for calls made through the
    // derived type; calls through GfxDevice still find both.
    virtual void PresentFrame(const ChannelAssigns* channels) { PresentFrame(); }
    virtual bool IsValidState() = 0;
    // The default reports success without doing any work. A device that has to recover after
    // IsValidState returns false must do that in an override.
    virtual bool HandleInvalidState() { return true; }
    virtual void ResetDynamicResources() {}
    virtual void FinishRendering() = 0;
    // The three fence defaults fit together: inserting yields 0 and waiting returns at once. Code
    // that inserts a fence and then waits on it therefore runs without blocking on a device that
    // keeps them.
    virtual uint32_t InsertCPUFence() { return 0; }
    virtual uint32_t GetNextCPUFence() { return 0; }
    virtual void WaitOnCPUFence(uint32_t fence) {}
    virtual void AcquireThreadOwnership() {}
    virtual void ReleaseThreadOwnership() {}

    // Immediate mode.
    virtual void ImmediateShape(float x, float y, float z, float size, int shape);
    // Belongs between ImmediateBegin and ImmediateEnd. In the usual immediate-mode pattern a
    // vertex picks up the normal, colour and texture coordinates set so far, so those calls come
    // before it.
    virtual void ImmediateVertex(float x, float y, float z);
    virtual void ImmediateNormal(float x, float y, float z);
    virtual void ImmediateColor(float r, float g, float b, float a);
    virtual void ImmediateTexCoordAll(float x, float y, float z);
    virtual void ImmediateTexCoord(int unit, float x, float y, float z);
    virtual void ImmediateBegin(GfxPrimitiveType type, const ChannelAssigns* channels);
    virtual void ImmediateEnd();

    // Readback.
    virtual bool CaptureScreenshot(int left, int bottom, int width, int height, uint8_t* rgba32) = 0;
    // The first four numbers choose the source rectangle, measured from the left and bottom, and
    // the last two place it in the image. The result must be checked, since a false return means
    // the image cannot be relied on.
    virtual bool ReadbackImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                               int destY) = 0;
    virtual void GrabIntoRenderTexture(RenderSurfaceHandle rs, RenderSurfaceHandle rd, int x, int y, int width,
                                       int height) = 0;

    // Draw-call hooks.
    virtual void BeforeDrawCall() = 0;
    virtual void AfterDrawCall() {}
    virtual void SetActiveContext(void* context) {}

    // Statistics.
    virtual void ResetFrameStats();
    virtual void BeginFrameStats();
    virtual void EndFrameStats();
    // Pairs with RestoreDrawStats. m_SavedStats holds one set of figures, not a stack, so nested
    // pairs cannot each keep their own.
    virtual void SaveDrawStats();
    virtual void RestoreDrawStats();
    virtual void SynchronizeStats() {}

    // Miscellaneous.
    virtual void SetGlobalDepthBias(float bias, float slopeBias)
    {
        // The two bias values are stored together and nothing is sent to the graphics API here. A
        // device that supports a global bias has to combine them with its raster state itself.
        m_GlobalDepthBias = bias;
        m_GlobalSlopeDepthBias = slopeBias;
    }
    virtual void SetTextureName(TextureID texture, const char* name) {}
    virtual void SetRenderSurfaceName(RenderSurfaceBase* surface, const char* name) {}
    virtual void SetVertexBufferName(VertexBuffer* buffer, const char* name) {}
    virtual void SetIndexBufferName(IndexBuffer* buffer, const char* name) {}
    virtual void SetGpuProgramName(GpuProgram* program, const char* name) {}
    // The defaults of 0 mean the size is not tracked. Guard against zero before dividing by either
    // dimension, for example to get an aspect ratio.
    virtual int GetCurrentTargetWidth() const { return 0; }
    virtual int GetCurrentTargetHeight() const { return 0; }
    virtual void SetCurrentTargetSize(int width, int height) {}
    virtual void SetCurrentWindowSize(int width, int height) {}
    // Changes the matrix in place, so pass a copy when the original is still needed and do not run
    // it twice on the same one. OpenGL clip depth runs from -1 to 1, while Direct3D uses 0 to 1;
    // z' = (z + w) / 2 maps between them, taking -1 to 0 and 1 to 1 when w is 1.
    virtual void CalculateDeviceProjectionMatrix(Matrix4x4f& m, bool usesOpenGLDepthRange, bool invertY) const;
    virtual void ReloadResources() = 0;
    // A device overriding either format should keep memory estimates in mind: a 1024 by 1024
    // target takes 4 MB in this default format and 8 MB in the HDR one.
    virtual int GetDefaultRTFormat() const { return 0; }     // 4 bytes a pixel
    virtual int GetDefaultHDRRTFormat() const { return 2; }  // 8 bytes a pixel
    // Null means there is no native object to expose, so plugin-facing code has to test for it.
    virtual void* GetNativeGfxDevice() { return nullptr; }
    virtual void* GetNativeTexturePointer(TextureID texture) { return nullptr; }
    // The handle registered for the texture, or 0.
    virtual intptr_t GetNativeTextureID(TextureID texture);
    virtual void InsertCustomMarker(int marker);

    // Compute and procedural drawing: not supported by this program's devices.
    virtual ComputeBufferID CreateComputeBufferID();
    // An id says nothing about support: one can be created and freed while the buffer calls below
    // stay empty.
    virtual void FreeComputeBufferID(ComputeBufferID id) {}
    virtual void SetComputeBufferData(ComputeBufferID buffer, const void* data, size_t size) {}
    // The default leaves dest untouched. A caller that reads it afterwards must have initialised
    // it, or it will see whatever was there before.
    virtual void GetComputeBufferData(ComputeBufferID buffer, void* dest, size_t destSize) {}
    virtual void CopyComputeBufferCount(ComputeBufferID source, ComputeBufferID destination, uint32_t offset) {}
    virtual void SetRandomWriteTargetTexture(int index, TextureID texture) {}
    virtual void SetRandomWriteTargetBuffer(int index, ComputeBufferID buffer) {}
    virtual void ClearRandomWriteTargets() {}
    virtual ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t codeSize)
    {
        // A default-constructed handle stands for no program; the code passed in is not looked at.
        return ComputeProgramHandle();
    }
    virtual void DestroyComputeProgram(ComputeProgramHandle& program) {}
    // The default does not write to outCBs, so the caller's handles keep their earlier values and
    // need initialising first.
    virtual void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* outCBs) {}
    virtual void DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs) {}
    virtual void CreateComputeBuffer(ComputeBufferID id, size_t count, size_t stride, uint32_t flags) {}
    virtual void DestroyComputeBuffer(ComputeBufferID handle) {}
    virtual void UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t cbDirty,
                                              size_t dataSize, const uint8_t* data, const uint32_t* cbSizes,
                                              const uint32_t* cbOffsets, const int* bindPoints) {}
    virtual void UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBindPoints,
                                        unsigned samplerCount, const unsigned* samplers, unsigned inBufferCount,
                                        const ComputeBufferID* inBuffers, const int* inBufferBindPoints,
                                        unsigned outBufferCount, const ComputeBufferID* outBuffers,
                                        const TextureID* outTextures, const uint32_t* outBufferBindPoints) {}
    virtual void SetComputeProgram(ComputeProgramHandle program) {}
    virtual void DispatchComputeProgram(unsigned threadsX, unsigned threadsY, unsigned threadsZ) {}
    virtual void DrawNullGeometry(GfxPrimitiveType topology, int vertexCount, int instanceCount) {}
    virtual void DrawNullGeometryIndirect(GfxPrimitiveType topology, ComputeBufferID bufferHandle,
                                          uint32_t bufferOffset) {}

    // Stereo and displays.
    virtual void SetStereoTarget(int eye) {}
    // The defaults describe a single GPU: a count of 1 and a current index of 0. An override
    // should keep the index below the count.
    virtual int GetMultiGPUCount() const { return 1; }
    virtual int GetCurrentGPU() const { return 0; }
    virtual bool ActivateDisplay(uint32_t displayId) { return false; }
    virtual bool SetDisplayTarget(uint32_t displayId) { return false; }

    virtual DynamicVBO* CreateDynamicVBO() = 0;

    // Base helpers.
    DynamicVBO& GetDynamicVBO();
    // A reference obtained from GetDynamicVBO must not be used after this call.
    void DeleteDynamicVBO();
    // A count of indices, not bytes: 0xC000 is 49152, which makes 16384 whole triangles, or 98304
    // bytes with 16-bit indices.
    static uint32_t GetMaxStaticBatchIndices() { return 0xC000; }
    // Reloads textures (bit 2), shaders (bit 1), releases render textures (bit 0), in that order.
    void CommonReloadResources(uint32_t flags);
    // Takes the same light index and data as SetLight, but is not virtual, so devices share one
    // way of filling in the shader parameters for vertex lights.
    void SetupVertexLightParams(int light, const GfxVertexLight& data);
    // The grow-only index buffer for client indices; null when it cannot be had.
    IndexBuffer* AcquireCustomIndexBuffer(size_t bytes);
    // A constant stream of max(vertexCount, 1) or more 8-byte vertices of a kind (0 or 1).
    VertexStreamSource GetDefaultVertexBuffer(int kind, uint32_t vertexCount);
    // Afterwards, do not use an index buffer or default vertex stream acquired earlier from the
    // shared helpers; ask for it again.
    void CleanupSharedBuffers();

    // Concrete devices call these hooks from their own buffer creation, because the default create
    // functions return null and link nothing. A buffer that is not linked cannot be found by
    // walking the live lists.
    void OnCreateIndexBuffer(IndexBuffer* buffer) { LinkBuffer(m_LiveIndexBuffers, buffer); }
    void OnCreateVertexBuffer(VertexBuffer* buffer) { LinkBuffer(m_LiveVertexBuffers, buffer); }
    // Must run before the buffer's memory is released. Otherwise its neighbours in the list keep
    // pointing at a destroyed node.
    void OnDeleteIndexBuffer(IndexBuffer* buffer) { UnlinkBuffer(buffer); }
    void OnDeleteVertexBuffer(VertexBuffer* buffer) { UnlinkBuffer(buffer); }
    GfxBufferListNode* GetLiveIndexBuffers() const { return m_LiveIndexBuffers; }
    GfxBufferListNode* GetLiveVertexBuffers() const { return m_LiveVertexBuffers; }

    BuiltinShaderParamValues& GetBuiltinParamValues() { return m_BuiltinParamValues; }
    const BuiltinShaderParamValues& GetBuiltinParamValues() const { return m_BuiltinParamValues; }
    // Returned as a mutable reference so that callers can add to the counters directly. The saved
    // set is exposed as const and can be changed only from inside the device.
    GfxDeviceStats& GetFrameStats() { return m_Stats; }
    const GfxDeviceStats& GetSavedStats() const { return m_SavedStats; }
    const GfxFogParams& GetFogParams() const { return m_FogParams; }
    bool GetInsideFrame() const { return m_InsideFrame; }
    // Sets the flag and nothing else; it does not begin or end a frame. Code driving BeginFrame
    // and EndFrame has to keep it in step.
    void SetInsideFrame(bool inside) { m_InsideFrame = inside; }
    bool IsRecording() const { return m_IsRecording; }
    bool IsThreadable() const { return m_IsThreadable; }
    RenderTexture* GetActiveRenderTexture() const { return m_ActiveRenderTexture; }
    void SetActiveRenderTexture(RenderTexture* rt) { m_ActiveRenderTexture = rt; }
    // Bytes of the render textures created on the device.
    int64_t GetRenderTextureBytes() const { return m_RenderTextureBytes; }
    // Pass a positive delta on creation and the same amount negated on destruction: +4194304, then
    // -4194304, returns the total to where it was. There is no clamping, so unbalanced calls make
    // the total drift for good.
    void ChangeRenderTextureBytes(int64_t delta) { m_RenderTextureBytes += delta; }
    // Grabs of the current target into render textures.
    int GetGrabCount() const { return m_GrabCount; }
    void AddGrabStat() { ++m_GrabCount; }
    int GetActiveCubemapFace() const { return m_ActiveCubemapFace; }
    void SetActiveCubemapFace(int face) { m_ActiveCubemapFace = face; }
    bool GetInvertProjectionMatrix() const { return m_InvertProjectionMatrix; }
    bool GetUserBackfaceMode() const { return m_UserBackfaceMode; }
    CullMode GetForceCullMode() const { return m_ForceCullMode; }
    GfxDeviceRenderer GetRenderer() const { return m_Renderer; }
    bool UsesOpenGLTextureCoords() const { return m_UsesOpenGLTexCoords; }
    bool UsesHalfTexelOffset() const { return m_UsesHalfTexelOffset; }
    int GetMaxBufferedFrames() const { return m_MaxBufferedFrames; }
    int GetStencilRefWhenSkipped() const { return m_StencilRefWhenSkipped; }
    float GetGlobalDepthBias() const { return m_GlobalDepthBias; }
    float GetGlobalSlopeDepthBias() const { return m_GlobalSlopeDepthBias; }
    DrawImmediate* GetImmediate() const { return m_Immediate; }
    // A geometry job's id, live until SyncGeometryJob or the end of the frame.
    UniqueSmallID CreateGeometryJobID() { return m_GeometryJobIDs.CreateID(); }
    // Live means not yet forgotten, not still running: a job may have finished its work while its
    // id remains live until the sync.
    bool IsGeometryJobLive(UniqueSmallID jobID) const { return m_GeometryJobIDs.Exists(jobID); }
    const GeometryJobTasks& GetGeometryJobTasks() const { return m_GeometryJobs; }
    GeometryJobTasks& GetGeometryJobTasks() { return m_GeometryJobs; }
    // Forgets every live geometry job id.
    void ForgetGeometryJobIDs() { m_GeometryJobIDs.DestroyAllIndices(); }
    // Forgets a live id; false when it is not live.
    bool ForgetGeometryJobID(UniqueSmallID jobID)
    {
        // Tested first so that an id is not destroyed twice. For a freshly created id the first
        // call returns true and the second false, which lets a caller act on a job exactly once.
        if (!m_GeometryJobIDs.Exists(jobID))
            return false;
        // This removes the id without waiting for the job or unmapping its buffer. Once it is
        // gone, SyncGeometryJob ignores the id, so the waiting has to be arranged by whoever
        // forgets it.
        m_GeometryJobIDs.DestroyID(jobID);
        return true;
    }

    // Resource creation and clean-up hooks of other modules.
    static CallbackArray<> InitializeGfxDeviceResourcesCallbacks;
    // Static, like the creation list above, so modules can register without a device existing and
    // stay registered when the device is replaced.
    static CallbackArray<> CleanupGfxDeviceResourcesCallbacks;

    // The counters are static so that ids do not clash between two devices alive at the same time,
    // such as the current and the real one. Being atomic, they let several threads draw ids
    // without a lock.
    static std::atomic<int32_t> ms_TextureIDGenerator;
    static std::atomic<int32_t> ms_ComputeBufferIDGenerator;

protected:
    // Work that relies on a concrete device's overrides cannot run in the base constructor or
    // destructor, where virtual calls resolve to the base versions. These protected steps give
    // derived classes a point to run shared setup and teardown while they are fully alive.
    void OnCreate();
    void OnDelete();

    BuiltinShaderParamValues m_BuiltinParamValues;
    GfxFogParams m_FogParams;
    GfxDeviceStats m_Stats;
    GfxDeviceStats m_SavedStats;
    // Plain fields declared without an initialiser hold indeterminate values until the constructor
    // sets them. Give a new field either an initialiser here or a line in the constructor.
    bool m_InsideFrame;
    bool m_IsRecording;
    bool m_IsThreadable;
    RenderTexture* m_ActiveRenderTexture;
    int m_ActiveCubemapFace;
    int64_t m_RenderTextureBytes = 0;
    int m_GrabCount = 0;
    // One buffer shared by successive AcquireCustomIndexBuffer calls. After a request for 1000
    // bytes, one for 600 can reuse it, so indices from an earlier request may be overwritten and
    // should be drawn first.
    IndexBuffer* m_CustomIndexBuffer;
    // One slot for each default stream kind, indexed by the kind passed to GetDefaultVertexBuffer.
    VertexBuffer* m_DefaultVertexBuffers[kDefaultStreamKindCount];
    float m_GlobalDepthBias;
    float m_GlobalSlopeDepthBias;
    int m_StencilRefWhenSkipped;
    bool m_InvertProjectionMatrix;
    bool m_UserBackfaceMode;
    CullMode m_ForceCullMode;
    GfxDeviceRenderer m_Renderer;
    bool m_UsesOpenGLTexCoords;
    bool m_UsesHalfTexelOffset;
    int m_MaxBufferedFrames;
    // Raw pointers that the setters replace without releasing anything; they may be null, so test
    // them before use.
    RenderSurfaceBase* m_BackBufferColor;
    RenderSurfaceBase* m_BackBufferDepth;
    DrawImmediate* m_Immediate;
    GeometryJobTasks m_GeometryJobs;
    // Decides which job ids are live. It is separate from m_GeometryJobs, so forgetting an id here
    // does not touch the tasks there.
    UniqueIDGenerator m_GeometryJobIDs;
    DynamicVBO* m_DynamicVBO;
    // Head nodes of the two live-buffer lists. They must exist before the first buffer is linked,
    // because LinkBuffer receives the head by value and cannot set this pointer itself.
    GfxBufferListNode* m_LiveIndexBuffers;
    GfxBufferListNode* m_LiveVertexBuffers;

private:
    static void LinkBuffer(GfxBufferListNode* head, GfxBuffer* buffer);
    // Takes no head because the node's own links are enough to remove it, which is why one
    // function serves both index and vertex buffers.
    static void UnlinkBuffer(GfxBuffer* buffer);

    // A copy would share the raw buffer, list and helper pointers with the original, and both
    // would then try to release them.
    GfxDevice(const GfxDevice&) = delete;
    GfxDevice& operator=(const GfxDevice&) = delete;
};

// A device whose state can be set from resolved values, without property sheets.
class GfxThreadableDevice : public GfxDevice
{
public:
    // Implemented at this level, so a derived device takes its programs through
    // SetShadersThreadable and need not handle property sheets itself.
    void SetShadersMainThread(Vireshold::SubProgram* programs[kShaderTypeCount],
                              const Vireshold::PropertySheet* props, Vireshold::ShaderPassContext& context) override;

    virtual void OnDeviceCreated(bool callingFromRenderThread) {}
    virtual bool IsCombineModeSupported(unsigned int combiner) = 0;
    // No array lengths are passed. The environment data, scale-offsets and colours must each have
    // as many entries as the combiners were created with.
    virtual void SetTextureCombinersThreadable(TextureCombinersHandle textureCombiners, const TexEnvData* texEnvData,
                                               const Vector4f* texScaleOffsets, const Vector4f* texColors) = 0;
    // The three arrays run in parallel: slot i of each belongs to the same shader type. The values
    // are already laid out in paramsBuffer, with params describing them, so no sheet is needed
    // when this runs.
    virtual void SetShadersThreadable(GpuProgram* programs[kShaderTypeCount],
                                      const GpuProgramParameters* params[kShaderTypeCount],
                                      uint8_t const* const paramsBuffer[kShaderTypeCount]) = 0;
};

enum GfxThreadingMode
{
    kGfxThreadingModeDirect = 0,
    kGfxThreadingModeThreaded = 1,
    kGfxThreadingModeNonThreaded = 2
};

// Returns a reference, so a device must already be set. Start-up and shutdown code, where there
// may be none, should test IsGfxDevice or use the unchecked pointer.
GfxDevice& GetGfxDevice();
GfxDevice* GetUncheckedGfxDevice();
bool IsGfxDevice();
void SetGfxDevice(GfxDevice* device);
// The real device is stored separately from the current one, and the two may be different objects.
// Setting one through its own function should not be taken to set the other.
GfxDevice& GetRealGfxDevice();
GfxDevice* GetUncheckedRealGfxDevice();
void SetRealGfxDevice(GfxDevice* device);
// Takes no thread argument, so it concerns the calling thread; run it on the thread that is to own
// the real device. IsRealGfxDeviceThreadOwner then answers for whichever thread asks.
void SetRealGfxDeviceThreadOwnership();
bool IsRealGfxDeviceThreadOwner();
// References and pointers to the real device obtained earlier are invalid after this, including a
// current device pointer that refers to the same object.
void DestroyRealGfxDevice();
void SetGfxThreadingMode(GfxThreadingMode mode);
GfxThreadingMode GetGfxThreadingMode();

// A new device for renderer 8, 11 or 16; null for any other (or a device this platform cannot make).
GfxDevice* CreateRealGfxDevice(GfxDeviceRenderer renderer, bool forceRef);
