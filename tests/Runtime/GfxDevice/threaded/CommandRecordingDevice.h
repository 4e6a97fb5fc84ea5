/*
 * Acts as the real device behind a client and turns the operations it receives into text entries
 * that a test can compare. Pointers the overrides make or obtain from the base go through Keep
 * into one set, and Own looks them up there when an operation receives one, so a handle has to
 * come from the same object to be recognised. Some overrides only record, while others go on to
 * RecordingGfxDevice. Array arguments are sampled, mostly at the first or last element, to show
 * that the data arrived without listing it. Operations that must return something use members of
 * this class or fixed values where the base does not supply the result.
 */
#pragma once

// The recording device with every operation the device client forwards recorded, and the handles it is given
// told apart: "own" for what this device made, "foreign" for anything else (a client record that was not
// replaced by its real handle), "null".
#include <set>
#include <string>

#include "Runtime/GfxDevice/GfxBuffer.h"
#include "fakes/RecordingGfxDevice.h"

// The override of PresentFrame that takes channels would hide the base overloads, so they are
// brought back with a using declaration. The constructors are inherited too, so this is built with
// the same arguments as RecordingGfxDevice.
class CommandRecordingDevice : public RecordingGfxDevice
{
public:
    using RecordingGfxDevice::PresentFrame;
    using RecordingGfxDevice::RecordingGfxDevice;

    // Only the address is looked up and nothing is dereferenced, so this also works for a pointer
    // whose object has been deleted.
    std::string Own(const void* p) const { return p == nullptr ? "null" : m_Own.count(p) ? "own" : "foreign"; }
    // Remembers an address and hands the pointer straight back, so it can wrap a create call. The
    // set compares plain addresses, so the pointer kept must be the same one, base subobject
    // included, that later operations receive.
    template<class T> const T* Keep(const T* p)
    {
        // Null is not stored, since a failed creation is no handle; Own reports null before it
        // looks in the set.
        if (p != nullptr)
            m_Own.insert(p);
        return p;
    }
    // Integers go through double too, so each number has six decimals: N(3) is "3.000000" and
    // expected strings must be written that way. Values smaller than half a millionth print as
    // zero, and integers are exact up to 2 to the power 53.
    static std::string N(double v) { return std::to_string(v); }

    // Handles this device makes.
    DeviceBlendState* CreateBlendState(const GfxBlendState& s) override
    {
        // Keep returns a pointer to const whatever it was given, so the cast restores the return
        // type. The other create methods do the same.
        return const_cast<DeviceBlendState*>(Keep(RecordingGfxDevice::CreateBlendState(s)));
    }
    DeviceDepthState* CreateDepthState(const GfxDepthState& s) override
    {
        return const_cast<DeviceDepthState*>(Keep(RecordingGfxDevice::CreateDepthState(s)));
    }
    DeviceStencilState* CreateStencilState(const GfxStencilState& s) override
    {
        return const_cast<DeviceStencilState*>(Keep(RecordingGfxDevice::CreateStencilState(s)));
    }
    DeviceRasterState* CreateRasterState(const GfxRasterState& s) override
    {
        return const_cast<DeviceRasterState*>(Keep(RecordingGfxDevice::CreateRasterState(s)));
    }
    IndexBuffer* CreateIndexBuffer() override
    {
        return const_cast<IndexBuffer*>(Keep(RecordingGfxDevice::CreateIndexBuffer()));
    }
    VertexBuffer* CreateVertexBuffer() override
    {
        return const_cast<VertexBuffer*>(Keep(RecordingGfxDevice::CreateVertexBuffer()));
    }
    VertexDeclaration* GetVertexDeclaration(const VertexChannelsInfo& layout) override
    {
        // Recorded on every request, even when the base returns a declaration it gave before;
        // keeping the same address twice has no effect.
        Record("GetVertexDeclaration", {});
        return const_cast<VertexDeclaration*>(Keep(RecordingGfxDevice::GetVertexDeclaration(layout)));
    }
    RenderSurfaceHandle CreateRenderColorSurface(TextureID t, int w, int h, int s, int d, TextureDimension dim, int f,
                                                 uint32_t c) override
    {
        RenderSurfaceHandle handle = RecordingGfxDevice::CreateRenderColorSurface(t, w, h, s, d, dim, f, c);
        // The object inside is kept and not the handle, because handles are passed by value and
        // their copies share only this pointer.
        Keep(handle.object);
        return handle;
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID t, int w, int h, int s, TextureDimension dim, int f,
                                                 uint32_t c) override
    {
        RenderSurfaceHandle handle = RecordingGfxDevice::CreateRenderDepthSurface(t, w, h, s, dim, f, c);
        Keep(handle.object);
        return handle;
    }
    GPUSkinPoseBuffer* CreateGPUSkinPoseBuffer() override
    {
        Record("CreateGPUSkinPoseBuffer", {});
        // Every call returns the one member, so two pose buffers cannot be told apart in the
        // entries. The cast comes before Keep so that the stored address is that of the
        // GPUSkinPoseBuffer part, which later calls pass in.
        return const_cast<GPUSkinPoseBuffer*>(Keep(static_cast<GPUSkinPoseBuffer*>(&m_PoseBuffer)));
    }
    ComputeProgramHandle CreateComputeProgram(const uint8_t* code, size_t codeSize) override
    {
        // The code is taken by length, so it needs no terminator and zero bytes inside it are
        // kept.
        Record("CreateComputeProgram", { std::string((const char*)code, codeSize) });
        ComputeProgramHandle handle;
        // The address of a plain int serves as the handle; its value is not used, and each program
        // created shares it.
        handle.object = &m_ComputeProgram;
        Keep(handle.object);
        return handle;
    }
    void CreateComputeConstantBuffers(unsigned count, const uint32_t* sizes, ConstantBufferHandle* out) override
    {
        // Only the first size is recorded, and sizes is not read when the count is 0.
        Record("CreateComputeConstantBuffers", { N(count), N(count > 0 ? sizes[0] : 0) });
        for (unsigned i = 0; i < count; ++i)
        {
            // The slots repeat after four: with a count of 5, out[4] gets the same object as
            // out[0]. All of them still count as own.
            out[i].object = &m_ConstantBuffers[i % 4];
            Keep(out[i].object);
        }
    }
    TextureCombinersHandle CreateTextureCombiners(int count, const Vireshold::TextureBinding* bindings,
                                                  const Vireshold::PropertySheet* props, bool a, bool b) override
    {
        // The bindings and the property sheet are not part of the entry, so a test cannot check
        // them here.
        Record("CreateTextureCombiners", { N(count), a ? "true" : "false", b ? "true" : "false" });
        TextureCombinersHandle handle;
        handle.object = &m_Combiners;
        Keep(handle.object);
        return handle;
    }

    // Operations taking handles.
    void SetBlendState(const DeviceBlendState* s, float alphaRef) override
    {
        // The state is not applied or passed to the base; the entry is the only effect. The same
        // holds for the depth, stencil and raster states.
        Record("SetBlendState", { Own(s), N(alphaRef) });
    }
    void SetDepthState(const DeviceDepthState* s) override { Record("SetDepthState", { Own(s) }); }
    void SetStencilState(const DeviceStencilState* s, int ref) override
    {
        Record("SetStencilState", { Own(s), N(ref) });
    }
    void SetRasterState(const DeviceRasterState* s) override { Record("SetRasterState", { Own(s) }); }
    void DeleteTextureCombiners(TextureCombinersHandle& h) override
    {
        // Recorded before the handle is cleared, or the entry would say "null". The handle is a
        // reference, so the caller's copy is cleared as well.
        Record("DeleteTextureCombiners", { Own(h.object) });
        h.object = nullptr;
    }
    void UpdateIndexBuffer(IndexBuffer* b, GfxBufferMode m, GfxBufferLabel l, size_t size, const void* data,
                           uint32_t flags) override
    {
        // The identity of the buffer goes into an entry of its own, ahead of the base call. Tests
        // that compare full lists must allow for this additional line.
        Record("Handle", { Own(b) });
        RecordingGfxDevice::UpdateIndexBuffer(b, m, l, size, data, flags);
    }
    void UpdateVertexBuffer(VertexBuffer* b, GfxBufferMode m, GfxBufferLabel l, size_t size, const void* data,
                            uint32_t flags) override
    {
        Record("Handle", { Own(b) });
        RecordingGfxDevice::UpdateVertexBuffer(b, m, l, size, data, flags);
    }
    void DeleteIndexBuffer(IndexBuffer* b) override
    {
        // Identity is taken first, while the buffer still exists. Its address stays in the set
        // afterwards.
        Record("Handle", { Own(b) });
        RecordingGfxDevice::DeleteIndexBuffer(b);
    }
    void DeleteVertexBuffer(VertexBuffer* b) override
    {
        Record("Handle", { Own(b) });
        RecordingGfxDevice::DeleteVertexBuffer(b);
    }
    void SetIndexBufferName(IndexBuffer* b, const char* name) override
    {
        Record("SetIndexBufferName", { Own(b), name });
    }
    void SetVertexBufferName(VertexBuffer* b, const char* name) override
    {
        Record("SetVertexBufferName", { Own(b), name });
    }
    void DrawBuffers(IndexBuffer* ib, const VertexStreamSource* streams, int streamCount,
                     const DrawBuffersRange* ranges, int rangeCount, VertexDeclaration* decl,
                     const ChannelAssigns& channels) override
    {
        // Only the first stream and the first range are sampled. A count of 0 gives an empty
        // string in that place, so the number of fields stays at four and the arrays are not read.
        Record("Handle", { Own(ib), streamCount > 0 ? Own(streams[0].buffer) : "", Own(decl),
                           rangeCount > 0 ? N(ranges[0].indexCount) : "" });
        RecordingGfxDevice::DrawBuffers(ib, streams, streamCount, ranges, rangeCount, decl, channels);
    }
    void DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* b) override { Record("DeleteGPUSkinPoseBuffer", { Own(b) }); }
    void UpdateSkinPoseBuffer(GPUSkinPoseBuffer* b, const Matrix4x4f* bones, int count) override
    {
        // Samples element (0, 3) of the last matrix: with three bones it reads bones[2], which is
        // right only if the whole array came across. A count of 0 reads nothing.
        Record("UpdateSkinPoseBuffer", { Own(b), N(count), count > 0 ? N(bones[count - 1].Get(0, 3)) : "" });
    }
    void SkinOnGPU(const VertexStreamSource& source, VertexBuffer* skin, GPUSkinPoseBuffer* pose,
                   VertexBuffer* destination, int vertexCount, int bones, uint32_t mask, bool last) override
    {
        // Four handles are checked in one entry. Of the source stream, the buffer and the stride
        // are recorded.
        Record("SkinOnGPU", { Own(source.buffer), N(source.stride), Own(skin), Own(pose), Own(destination),
                              N(vertexCount), N(bones), N(mask), last ? "true" : "false" });
    }
    void DestroyRenderSurface(RenderSurfaceHandle& rs) override
    {
        // The base receives the handle by reference and may change it, so the object is recorded
        // first.
        Record("Handle", { Own(rs.object) });
        RecordingGfxDevice::DestroyRenderSurface(rs);
    }
    void SetRenderTargets(const GfxRenderTargetSetup& setup) override
    {
        // The first colour surface is read whatever colorCount says, so that slot must hold a
        // valid value or null even for a setup without colour.
        Record("Handle", { Own(setup.color[0]), Own(setup.depth), N(setup.colorCount) });
        RecordingGfxDevice::SetRenderTargets(setup);
    }
    void ResolveColorSurface(RenderSurfaceHandle s, RenderSurfaceHandle d) override
    {
        Record("ResolveColorSurface", { Own(s.object), Own(d.object) });
    }
    void ResolveDepthIntoTexture(RenderSurfaceHandle c, RenderSurfaceHandle d) override
    {
        Record("ResolveDepthIntoTexture", { Own(c.object), Own(d.object) });
    }
    // Takes the handle by reference but leaves it unchanged, unlike the delete and destroy
    // operations that clear theirs.
    void DiscardContents(RenderSurfaceHandle& rs) override { Record("DiscardContents", { Own(rs.object) }); }
    void SetSurfaceFlags(RenderSurfaceHandle s, uint32_t flags, uint32_t keep) override
    {
        Record("SetSurfaceFlags", { Own(s.object), N(flags), N(keep) });
    }
    void GrabIntoRenderTexture(RenderSurfaceHandle s, RenderSurfaceHandle d, int x, int y, int w, int h) override
    {
        Record("GrabIntoRenderTexture", { Own(s.object), Own(d.object), N(x), N(y), N(w), N(h) });
    }
    void SetRenderSurfaceName(RenderSurfaceBase* s, const char* name) override
    {
        Record("SetRenderSurfaceName", { Own(s), name });
    }
    void BeginDynamicBatching(const ChannelAssigns& channels, uint32_t mask, uint32_t stride,
                              VertexDeclaration* decl, size_t maxVertices, size_t maxIndices,
                              GfxPrimitiveType topology) override
    {
        // The channel assignments are left out of the entry but do reach the base, which gets all
        // arguments unchanged.
        Record("BeginDynamicBatching", { N(mask), N(stride), Own(decl), N(maxVertices), N(maxIndices), N(topology) });
        RecordingGfxDevice::BeginDynamicBatching(channels, mask, stride, decl, maxVertices, maxIndices, topology);
    }
    void DynamicBatchMesh(const Matrix4x4f& m, const VertexBufferData& data, uint32_t first, uint32_t count,
                          const uint16_t* indices, uint32_t indexCount, uint32_t flags) override
    {
        // The matrix is represented by its element (0, 3) and the mesh by its vertex count; the
        // indices themselves are only handed on.
        Record("DynamicBatchMesh", { N(m.Get(0, 3)), N(data.vertexCount), N(first), N(count), N(indexCount), N(flags) });
        RecordingGfxDevice::DynamicBatchMesh(m, data, first, count, indices, indexCount, flags);
    }
    void EndDynamicBatching(TransformType type) override
    {
        Record("EndDynamicBatching", { N(type) });
        RecordingGfxDevice::EndDynamicBatching(type);
    }
    void DynamicBatchBillboards(const void* billboards, uint32_t count, const float* floats, uint32_t floatCount) override
    {
        // The last float stands for the whole array. The billboard data is not read, so only its
        // count can be checked.
        Record("DynamicBatchBillboards", { N(count), N(floatCount), floatCount > 0 ? N(floats[floatCount - 1]) : "" });
    }
    void DynamicBatchSprite(const Matrix4x4f* m, const SpriteVertex* v, uint32_t count, const uint16_t* indices,
                            uint32_t indexCount, uint32_t color) override
    {
        // A null matrix is shown as -1.0. A test that needs to tell the two apart must not use a
        // matrix with -1 in element (0, 3).
        Record("DynamicBatchSprite", { N(m != nullptr ? m->Get(0, 3) : -1.0), N(count), N(indexCount), N(color) });
        RecordingGfxDevice::DynamicBatchSprite(m, v, count, indices, indexCount, color);
    }
    void DestroyComputeProgram(ComputeProgramHandle& p) override
    {
        Record("DestroyComputeProgram", { Own(p.object) });
        p.object = nullptr;
    }
    void SetComputeProgram(ComputeProgramHandle p) override { Record("SetComputeProgram", { Own(p.object) }); }
    void DestroyComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs) override
    {
        // The caller's handles are left as they were, and only the first is identified, so the
        // other buffers of a longer list do not show up.
        Record("DestroyComputeConstantBuffers", { N(count), count > 0 ? Own(cbs[0].object) : "" });
    }
    void UpdateComputeConstantBuffers(unsigned count, ConstantBufferHandle* cbs, uint32_t dirty, size_t dataSize,
                                      const uint8_t* data, const uint32_t* sizes, const uint32_t* offsets,
                                      const int* bindPoints) override
    {
        // Takes the last data byte and the first entry of each array: with 16 bytes it reads
        // data[15]. The data and the arrays are guarded separately, since either may be empty
        // without the other.
        Record("UpdateComputeConstantBuffers",
               { N(count), count > 0 ? Own(cbs[0].object) : "", N(dirty), N(dataSize),
                 dataSize > 0 ? N(data[dataSize - 1]) : "", count > 0 ? N(sizes[0]) : "",
                 count > 0 ? N(offsets[0]) : "", count > 0 ? N(bindPoints[0]) : "" });
    }

    // Combine modes the device refuses.
    std::set<unsigned> refusedCombineModes;
    // With an empty set each mode is supported; a test adds the refused ones beforehand. The
    // question itself leaves no entry.
    bool IsCombineModeSupported(unsigned int combiner) override { return refusedCombineModes.count(combiner) == 0; }
    void SetTextureCombinersThreadable(TextureCombinersHandle h, const TexEnvData* env, const Vector4f* scaleOffsets,
                                       const Vector4f* colors) override
    {
        // No count is passed, so the first element of all three arrays is read unconditionally and
        // each must hold at least one.
        Record("SetTextureCombinersThreadable",
               { Own(h.object), N(env[0].textureID), N(scaleOffsets[0].x), N(scaleOffsets[0].y), N(scaleOffsets[0].z),
                 N(scaleOffsets[0].w), N(colors[0].x), N(colors[0].y), N(colors[0].z), N(colors[0].w) });
    }
    void PresentFrame(const ChannelAssigns* channels) override
    {
        // The extra entry appears only when channels are given. In both cases the overload without
        // arguments then runs in the base, and the channels go no further.
        if (channels != nullptr)
            Record("PresentFrame", { "channels" });
        RecordingGfxDevice::PresentFrame();
    }

    // Values.
    void SetMaxBufferedFrames(int frames) override { Record("SetMaxBufferedFrames", { N(frames) }); }
    void SetInvertProjectionMatrix(bool enable) override
    {
        Record("SetInvertProjectionMatrix", { enable ? "true" : "false" });
        // Calls GfxDevice directly, passing over RecordingGfxDevice, so the flag is handled by the
        // common base after this class has written its own entry.
        GfxDevice::SetInvertProjectionMatrix(enable);
    }
    void SetLODFade(float value) override { Record("SetLODFade", { N(value) }); }
    void SetFFLightmapScaleOffset(const Vector4f& v) override
    {
        Record("SetFFLightmapScaleOffset", { N(v.x), N(v.y), N(v.z), N(v.w) });
    }
    void SetConstantBufferInfo(int id, int size) override { Record("SetConstantBufferInfo", { N(id), N(size) }); }
    void SetGlobalDepthBias(float bias, float slope) override { Record("SetGlobalDepthBias", { N(bias), N(slope) }); }
    void SetStereoTarget(int eye) override { Record("SetStereoTarget", { N(eye) }); }
    void InsertCustomMarker(int marker) override { Record("InsertCustomMarker", { N(marker) }); }
    void UnregisterNativeTexture(TextureID t) override { Record("UnregisterNativeTexture", { N(t) }); }
    void RegisterNativeTexture(TextureID t, intptr_t native) override
    {
        // The native value is recorded as a number and not looked up as a handle, so small made-up
        // values are easy to check: 7 gives "7.000000".
        Record("RegisterNativeTexture", { N(t), N((double)native) });
    }
    SparseTileSize CreateSparseTexture(TextureID t, int w, int h, int f, int mips, int cs) override
    {
        Record("CreateSparseTexture", { N(t), N(w), N(h), N(f), N(mips), N(cs) });
        // The answer is the same whatever size or format was asked for, so a caller can check that
        // the result travelled back from this device.
        return SparseTileSize{ 128, 64 };
    }
    void UploadSparseTextureTile(TextureID t, int x, int y, int mip, const uint8_t* data, int size, int pitch) override
    {
        // The data field has three forms: "null" for no pointer, the last byte when there is a
        // size, and "ptr" for a pointer with size 0, which is not read.
        Record("UploadSparseTextureTile",
               { N(t), N(x), N(y), N(mip), data == nullptr ? "null" : size > 0 ? N(data[size - 1]) : "ptr", N(size),
                 N(pitch) });
    }
    void AddStaticBatchStats(uint32_t p, uint32_t v, uint32_t o) override
    {
        // The batching and pass statistics are recorded and also counted by the base, whereas
        // resetting, saving and restoring the statistics further down is only recorded.
        Record("AddStaticBatchStats", { N(p), N(v), N(o) });
        RecordingGfxDevice::AddStaticBatchStats(p, v, o);
    }
    void AddBatchingStats(int p, int v, int o) override
    {
        Record("AddBatchingStats", { N(p), N(v), N(o) });
        RecordingGfxDevice::AddBatchingStats(p, v, o);
    }
    void AddSetPassStat() override
    {
        Record("AddSetPassStat", {});
        RecordingGfxDevice::AddSetPassStat();
    }
    // Nothing in this class passes mesh data to Keep, so a pointer that is not null is normally
    // reported as "foreign" here.
    void ReleaseSharedMeshData(SharedMeshData* data) override { Record("ReleaseSharedMeshData", { Own(data) }); }
    // The pointer is turned into a number and not followed, so a test may pass any small integer
    // as the context.
    void SetActiveContext(void* context) override { Record("SetActiveContext", { N((double)(intptr_t)context) }); }
    bool SetDisplayTarget(uint32_t display) override
    {
        Record("SetDisplayTarget", { N(display) });
        // Always refuses, so callers see the failing result whichever display they name.
        return false;
    }
    void ResetFrameStats() override { Record("ResetFrameStats", {}); }
    void SaveDrawStats() override { Record("SaveDrawStats", {}); }
    void RestoreDrawStats() override { Record("RestoreDrawStats", {}); }
    void SetComputeBufferData(ComputeBufferID b, const void* data, size_t size) override
    {
        // The last byte is read through data, so with a size of 0 data may be null.
        Record("SetComputeBufferData", { N(b), N(size), size > 0 ? N(((const uint8_t*)data)[size - 1]) : "" });
    }
    void GetComputeBufferData(ComputeBufferID b, void* dest, size_t size) override
    {
        Record("GetComputeBufferData", { N(b), N(size) });
        // Only the first byte is written, as a mark that the read reached this device and came
        // back; the rest of the destination keeps what the caller had there. With size 0 the
        // destination is not touched.
        if (size > 0)
            ((uint8_t*)dest)[0] = 42;
    }
    void CopyComputeBufferCount(ComputeBufferID s, ComputeBufferID d, uint32_t offset) override
    {
        Record("CopyComputeBufferCount", { N(s), N(d), N(offset) });
    }
    void SetRandomWriteTargetTexture(int index, TextureID t) override { Record("SetRandomWriteTargetTexture", { N(index), N(t) }); }
    void SetRandomWriteTargetBuffer(int index, ComputeBufferID b) override { Record("SetRandomWriteTargetBuffer", { N(index), N(b) }); }
    void ClearRandomWriteTargets() override { Record("ClearRandomWriteTargets", {}); }
    void CreateComputeBuffer(ComputeBufferID id, size_t count, size_t stride, uint32_t flags) override
    {
        Record("CreateComputeBuffer", { N(id), N(count), N(stride), N(flags) });
    }
    void DestroyComputeBuffer(ComputeBufferID id) override { Record("DestroyComputeBuffer", { N(id) }); }
    void UpdateComputeResources(unsigned texCount, const TextureID* textures, const int* texBind, unsigned samplerCount,
                                const unsigned* samplers, unsigned inCount, const ComputeBufferID* inBuffers,
                                const int* inBind, unsigned outCount, const ComputeBufferID* outBuffers,
                                const TextureID* outTextures, const uint32_t* outBind) override
    {
        Record("UpdateComputeResources",
               { N(texCount), texCount ? N(textures[texCount - 1]) + "@" + N(texBind[texCount - 1]) : "",
                 N(samplerCount), samplerCount ? N(samplers[samplerCount - 1]) : "", N(inCount),
                 inCount ? N(inBuffers[inCount - 1]) + "@" + N(inBind[inCount - 1]) : "", N(outCount),
                 outCount ? N(outBuffers[0]) + "/" + N(outTextures[0]) + "@" + N(outBind[0]) : "" });
    }
    void DispatchComputeProgram(unsigned x, unsigned y, unsigned z) override
    {
        Record("DispatchComputeProgram", { N(x), N(y), N(z) });
    }
    void DrawNullGeometry(GfxPrimitiveType t, int v, int i) override { Record("DrawNullGeometry", { N(t), N(v), N(i) }); }
    void DrawNullGeometryIndirect(GfxPrimitiveType t, ComputeBufferID b, uint32_t o) override
    {
        Record("DrawNullGeometryIndirect", { N(t), N(b), N(o) });
    }

private:
    // Gives the interface a concrete type so that a member can be handed out as a pose buffer; the
    // bone count of 0 is fixed and does not follow UpdateSkinPoseBuffer.
    struct PoseBuffer : GPUSkinPoseBuffer
    {
        int GetBoneCount() const override { return 0; }
    };
    // Grows for the life of the device, since no delete removes an address. A deleted handle
    // therefore still reads as "own", and so would a new object placed at the same address.
    std::set<const void*> m_Own;
    PoseBuffer m_PoseBuffer;
    int m_ComputeProgram = 0;
    // These ints exist for their distinct addresses alone. As members they live as long as the
    // device, so handles to them must not be used after it is gone.
    int m_ConstantBuffers[4] = {};
    int m_Combiners = 0;
};
