// Every command of the device client: the same call on the real device whether the client runs it directly or
// through the worker (threaded, with and without a worker thread), with client records replaced by real handles;
// the items each command writes, whether it publishes, waits and marks the recording failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ClientScope.h"
#include "CommandRecordingDevice.h"
#include "LogCapture.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/threaded/ClientCommands.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/GfxDevice/VertexDeclaration.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/SpriteVertex.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Threads/ThreadedStreamBuffer.h"

namespace
{
// Both table tests give their client a ring of this size. A bare client has no reader while a row
// records, so the resources, the prelude and the row's own bytes have to fit in it together.
// EveryCommandWritesItsItems also reads the row's id straight from the buffer at the position
// where the row began.
const size_t kRing = 64 * 1024;

// What a row works on, made through the device under test before the row runs.
struct Resources
{
    // Everything is made through the device under test, so with a threaded client these members
    // point to client records and not to the real device's objects. A row that passes them on
    // therefore also tests that the records are exchanged for real handles. Only commands that
    // leave the recording unfailed are used here, which keeps the later check on recordFailed
    // meaningful.
    explicit Resources(GfxDevice& d) : device(d)
    {
        blend = d.CreateBlendState(GfxBlendState());
        depth = d.CreateDepthState(GfxDepthState());
        stencil = d.CreateStencilState(GfxStencilState());
        raster = d.CreateRasterState(GfxRasterState());
        indices = d.CreateIndexBuffer();
        vertices = d.CreateVertexBuffer();
        // Six 16-bit indices make a 12-byte buffer and refer to vertices 0 to 3. The DrawBuffers
        // and EndWriteIndices rows depend on both facts.
        const uint16_t indexData[6] = { 0, 1, 2, 2, 1, 3 };
        d.UpdateIndexBuffer(indices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, sizeof(indexData), indexData, 0);
        // 64 bytes hold exactly four vertices of the 16-byte stride that the DrawBuffers row uses.
        std::vector<uint8_t> vertexData(64, 7);
        d.UpdateVertexBuffer(vertices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, vertexData.size(),
                             vertexData.data(), 0);
        // Value initialisation leaves the other channels without a dimension. Three components go
        // with the 12-byte vertices that the dynamic VBO rows stream.
        VertexChannelsInfo layout = {};
        layout.channels[kShaderChannelVertex].dimension = 3;
        declaration = d.GetVertexDeclaration(layout);
        pose = d.CreateGPUSkinPoseBuffer();
        // Colour and depth are both 16 by 8. SetRenderTargets reports an error when the two differ
        // in size, so change them together.
        color = d.CreateRenderColorSurface(3, 16, 8, 1, 0, kTexDim2D, 0, 0);
        depthSurface = d.CreateRenderDepthSurface(0, 16, 8, 1, kTexDim2D, 2, 0);
        const uint32_t sizes[1] = { 64 };
        d.CreateComputeConstantBuffers(1, sizes, constantBuffers);
        channels.Bind(kShaderChannelVertex, 0);
    }
    // Made on first use and not in the constructor, because creating combiners through the worker
    // marks the recording failed. Done for every row, it would set failedBefore everywhere, and
    // the check that other commands leave the recording unfailed would never run. Later calls
    // return the same handle.
    TextureCombinersHandle Combiners()
    {
        if (!combiners.IsValid())
            combiners = device.CreateTextureCombiners(1, &binding, nullptr, true, false);
        return combiners;
    }
    // Lazy for the same reason as Combiners(): CreateComputeProgram carries the F flag, so only
    // rows that need a program may pay for it.
    ComputeProgramHandle Program()
    {
        if (!program.IsValid())
        {
            const uint8_t code[3] = { 'a', 'b', 'c' };
            program = device.CreateComputeProgram(code, sizeof(code));
        }
        return program;
    }

    // Gives back what is still alive.
    void Release()
    {
        // A plain method and not a destructor, because the callers must put it at a fixed point:
        // after the recorded calls are copied or the bytes measured, and before the queue is
        // drained for the last time. It also runs over members that were never created or that a
        // row already deleted, so those must be null or invalid by now.
        GfxDevice& d = device;
        // A batch a row began ends here, while its chunk's buffers are alive.
        d.EndDynamicBatching(kNoScaleTransform);
        // Index, vertex and pose buffers are passed as plain pointers, so the delete call cannot
        // clear the member. A row that deletes one has to set it to null itself.
        for (IndexBuffer* b : { indices, extraIndices })
            d.DeleteIndexBuffer(b);
        for (VertexBuffer* b : { vertices, extraVertices })
            d.DeleteVertexBuffer(b);
        for (GPUSkinPoseBuffer* b : { pose, extraPose })
            d.DeleteGPUSkinPoseBuffer(b);
        // The loop goes over addresses so that the destroy call works on the member handle and not
        // on a copy of it.
        for (RenderSurfaceHandle* h : { &color, &depthSurface, &extraSurface })
            d.DestroyRenderSurface(*h);
        d.DestroyComputeConstantBuffers(1, constantBuffers);
        d.DestroyComputeConstantBuffers(2, extraConstantBuffers);
        d.DeleteTextureCombiners(combiners);
        d.DestroyComputeProgram(program);
    }

    // Held by reference, so the device must outlive the Resources. Both users open an inner block
    // for it and delete the client after that block.
    GfxDevice& device;
    // The extra members take what the Create rows make, so that Release can give it back. They
    // start out empty, and in most rows they stay so.
    IndexBuffer* extraIndices = nullptr;
    VertexBuffer* extraVertices = nullptr;
    GPUSkinPoseBuffer* extraPose = nullptr;
    RenderSurfaceHandle extraSurface;
    ConstantBufferHandle extraConstantBuffers[2];
    DeviceBlendState* blend;
    DeviceDepthState* depth;
    DeviceStencilState* stencil;
    DeviceRasterState* raster;
    IndexBuffer* indices;
    VertexBuffer* vertices;
    VertexDeclaration* declaration;
    GPUSkinPoseBuffer* pose;
    RenderSurfaceHandle color;
    RenderSurfaceHandle depthSurface;
    ConstantBufferHandle constantBuffers[1];
    TextureCombinersHandle combiners;
    ComputeProgramHandle program;
    Vireshold::TextureBinding binding;
    // No properties are set, so the rows that pass this context run with its defaults.
    // TextureCombinersAreRefusedOrCarryTheirValues fills one of its own to check the values.
    Vireshold::ShaderPassContext context;
    ChannelAssigns channels;
};

// Single bits, combined per row: P | W is 3. EveryCommandWritesItsItems checks P,
// EveryCommandReachesTheRealDeviceAsInDirectMode checks F, and both look at W. A row without P or
// F is checked for the opposite, so a missing flag fails as well as a superfluous one.
enum Flags
{
    P = 1,         // publishes
    W = 2,         // waits for the worker
    F = 4,         // marks the recording failed
    kNoBare = 8,   // writes nothing without a real device
    kOwnCalls = 16 // reaches a different operation through the worker: covered by its own test
};

// One command and what is expected of it. The prelude runs first and is left out of the result:
// its calls are cleared and its bytes lie before the measured start. Only the operation is
// compared or measured, so it should write the row's command and no other.
struct Row
{
    int id;
    const char* name;
    // Counts everything the write position moves by after the 4-byte id, padding included, for a
    // command that starts on a 16-byte boundary. Clear has 4 bytes of flags, 16 of colour, 4 of
    // depth and 4 of stencil, which is 28, so the queue moves on by 32.
    int argBytes; // after the id, on this platform
    int flags;
    std::function<void(GfxDevice&, Resources&)> prelude;
    // Takes the base class, so the same code runs on a direct, a threaded and a bare client.
    // Assertions inside it must hold for all of these unless the row's flags exclude one.
    std::function<void(GfxDevice&, Resources&)> op;
};

// Sixteen different bytes, enough for a 2 by 2 image of four bytes per pixel. The rows read at
// most these 16, so a larger upload needs a larger array.
const uint8_t kPixels[16] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };
// Four different values that a float holds exactly, so no component can be taken for another and
// no rounding comes into play.
const float kColor[4] = { 0.25f, 0.5f, 0.75f, 1.0f };

// Puts x in row 0, column 3 of an identity matrix. Rows pass a different x each, so that the
// world, view and projection matrices cannot be mistaken for one another.
Matrix4x4f Translation(float x)
{
    Matrix4x4f m = Matrix4x4f::identity;
    m.Get(0, 3) = x;
    return m;
}

// Records travel through the queue as pointers, so the sizes are written in terms of the
// platform's pointer. SetBlendState takes kPtr + 4 bytes: 12 with 8-byte pointers, 8 with 4-byte
// ones.
const int kPtr = (int)sizeof(void*);

// The table behind the first three tests. Each row runs with its own client and its own Resources,
// so the order of rows carries no meaning and no row may count on another. A new command needs one
// row here; EveryUsedIdHasARow fails on a missing or repeated id.
std::vector<Row> Rows()
{
    auto none = [](GfxDevice&, Resources&) {};
    // EndFrame writes nothing outside a frame, so its row has to open one first.
    auto inFrame = [](GfxDevice& d, Resources&) { d.BeginFrame(); };
    // A dispatch is ignored while no compute program is set. Creating the program here also marks
    // the recording failed before the row begins, which is the case failedBefore exists for.
    auto withProgram = [](GfxDevice& d, Resources& r) { d.SetComputeProgram(r.Program()); };
    // Creates the combiners ahead of the row, so that only the set or delete command is measured
    // and compared.
    auto withCombiners = [](GfxDevice&, Resources& r) { r.Combiners(); };
    // Gives the ReleaseThreadOwnership row something to release, while the acquire itself stays
    // out of the comparison.
    auto owned = [](GfxDevice& d, Resources&) { d.AcquireThreadOwnership(); };
    return {
        // State, matrices and fixed-function state.
        { kClientCmd_InvalidateState, "InvalidateState", 0, 0, none, [](GfxDevice& d, Resources&) { d.InvalidateState(); } },
        { kClientCmd_SetMaxBufferedFrames, "SetMaxBufferedFrames", 4, 0, none, [](GfxDevice& d, Resources&) { d.SetMaxBufferedFrames(3); } },
        { kClientCmd_Clear, "Clear", 28, P, none, [](GfxDevice& d, Resources&) { d.Clear(3, kColor, 0.5f, 2); } },
        { kClientCmd_SetUserBackfaceMode, "SetUserBackfaceMode", 4, 0, none, [](GfxDevice& d, Resources&) { d.SetUserBackfaceMode(true); } },
        { kClientCmd_SetForceCullMode, "SetForceCullMode", 4, 0, none, [](GfxDevice& d, Resources&) { d.SetForceCullMode(kCullFront); } },
        { kClientCmd_SetInvertProjectionMatrix, "SetInvertProjectionMatrix", 4, 0, none, [](GfxDevice& d, Resources&) { d.SetInvertProjectionMatrix(true); } },
        { kClientCmd_SetWireframe, "SetWireframe", 4, 0, none, [](GfxDevice& d, Resources&) { d.SetWireframe(true); } },
        { kClientCmd_SetSRGBWrite, "SetSRGBWrite", 4, 0, none, [](GfxDevice& d, Resources&) { d.SetSRGBWrite(true); } },
        { kClientCmd_SetWorldMatrix, "SetWorldMatrix", 64, 0, none, [](GfxDevice& d, Resources&) { d.SetWorldMatrix(Translation(1)); } },
        { kClientCmd_SetViewMatrix, "SetViewMatrix", 64, 0, none, [](GfxDevice& d, Resources&) { d.SetViewMatrix(Translation(2)); } },
        { kClientCmd_SetProjectionMatrix, "SetProjectionMatrix", 64, 0, none, [](GfxDevice& d, Resources&) { d.SetProjectionMatrix(Translation(3)); } },
        { kClientCmd_SetLODFade, "SetLODFade", 4, 0, none, [](GfxDevice& d, Resources&) { d.SetLODFade(0.5f); } },
        { kClientCmd_SetFFLightmapScaleOffset, "SetFFLightmapScaleOffset", 16, 0, none, [](GfxDevice& d, Resources&) { d.SetFFLightmapScaleOffset(Vector4f(1, 2, 3, 4)); } },
        { kClientCmd_SetBackfaceMode, "SetBackfaceMode", 4, 0, none, [](GfxDevice& d, Resources&) { d.SetBackfaceMode(true); } },
        { kClientCmd_SetFFLighting, "SetFFLighting", 8, 0, none, [](GfxDevice& d, Resources&) { d.SetFFLighting(true, true, 1); } },
        { kClientCmd_SetFFMaterial, "SetFFMaterial", 68, 0, none, [](GfxDevice& d, Resources&) { d.SetFFMaterial(kColor, kColor, kColor, kColor, 0.5f); } },
        { kClientCmd_SetFFColor, "SetFFColor", 16, 0, none, [](GfxDevice& d, Resources&) { d.SetFFColor(kColor); } },
        { kClientCmd_EnableFFFog, "EnableFFFog", 32, 0, none, [](GfxDevice& d, Resources&) {
              GfxFogParams fog;
              fog.fogMode = 2;
              fog.start = 1.0f;
              fog.end = 9.0f;
              d.EnableFFFog(fog);
          } },
        { kClientCmd_DisableFFFog, "DisableFFFog", 0, 0, none, [](GfxDevice& d, Resources&) { d.DisableFFFog(); } },
        { kClientCmd_DisableLights, "DisableLights", 4, 0, none, [](GfxDevice& d, Resources&) { d.DisableLights(2); } },
        { kClientCmd_SetLight, "SetLight", 4 + 64, 0, none, [](GfxDevice& d, Resources&) {
              // Index 3 is within the eight lights the client accepts; from 8 on SetLight writes
              // nothing and the row would find no command. The count is the 4-byte index and 64
              // bytes of light.
              GfxVertexLight light;
              light.range = 4.0f;
              d.SetLight(3, light);
          } },
        { kClientCmd_SetAmbient, "SetAmbient", 16, 0, none, [](GfxDevice& d, Resources&) { d.SetAmbient(kColor); } },
        { kClientCmd_SetViewport, "SetViewport", 16, 0, none, [](GfxDevice& d, Resources&) { d.SetViewport(RectInt(1, 2, 3, 4)); } },
        { kClientCmd_SetScissorRect, "SetScissorRect", 16, 0, none, [](GfxDevice& d, Resources&) { d.SetScissorRect(RectInt(1, 2, 3, 4)); } },
        { kClientCmd_DisableScissor, "DisableScissor", 0, 0, none, [](GfxDevice& d, Resources&) { d.DisableScissor(); } },
        { kClientCmd_SetGlobalDepthBias, "SetGlobalDepthBias", 8, 0, none, [](GfxDevice& d, Resources&) { d.SetGlobalDepthBias(1.0f, 2.0f); } },
        { kClientCmd_SetStereoTarget, "SetStereoTarget", 4, 0, none, [](GfxDevice& d, Resources&) { d.SetStereoTarget(1); } },
        { kClientCmd_InsertCustomMarker, "InsertCustomMarker", 4, 0, none, [](GfxDevice& d, Resources&) { d.InsertCustomMarker(5); } },

        // State objects.
        { kClientCmd_CreateBlendState, "CreateBlendState", kPtr, P, none, [](GfxDevice& d, Resources&) {
              // The description must differ from the default one that Resources already
              // registered. An equal description returns the existing record and writes nothing,
              // so the row would find no command. The depth, stencil and raster rows below change
              // one field too.
              GfxBlendState s;
              s.srcBlend = kBlendSrcAlpha;
              d.CreateBlendState(s);
          } },
        { kClientCmd_CreateDepthState, "CreateDepthState", kPtr, P, none, [](GfxDevice& d, Resources&) {
              GfxDepthState s;
              s.depthWrite = 0;
              d.CreateDepthState(s);
          } },
        { kClientCmd_CreateStencilState, "CreateStencilState", kPtr, P, none, [](GfxDevice& d, Resources&) {
              GfxStencilState s;
              s.stencilEnable = 1;
              d.CreateStencilState(s);
          } },
        { kClientCmd_CreateRasterState, "CreateRasterState", kPtr, P, none, [](GfxDevice& d, Resources&) {
              GfxRasterState s;
              s.cullMode = kCullOff;
              d.CreateRasterState(s);
          } },
        { kClientCmd_SetBlendState, "SetBlendState", kPtr + 4, 0, none, [](GfxDevice& d, Resources& r) { d.SetBlendState(r.blend, 0.5f); } },
        { kClientCmd_SetDepthState, "SetDepthState", kPtr, 0, none, [](GfxDevice& d, Resources& r) { d.SetDepthState(r.depth); } },
        { kClientCmd_SetStencilState, "SetStencilState", kPtr + 4, 0, none, [](GfxDevice& d, Resources& r) { d.SetStencilState(r.stencil, 7); } },
        { kClientCmd_SetRasterState, "SetRasterState", kPtr, 0, none, [](GfxDevice& d, Resources& r) { d.SetRasterState(r.raster); } },

        // Textures, combiners and material values.
        { kClientCmd_CreateTextureCombiners, "CreateTextureCombiners", kPtr + 8, F, none, [](GfxDevice&, Resources& r) { r.Combiners(); } },
        { kClientCmd_DeleteTextureCombiners, "DeleteTextureCombiners", kPtr, 0, withCombiners, [](GfxDevice& d, Resources& r) { d.DeleteTextureCombiners(r.combiners); } },
        // Pointer, padding to 16, one environment and its vector rounded to 32, one colour.
        { kClientCmd_SetTextureCombiners, "SetTextureCombiners", kPtr + 4 + 32 + 16, P | kOwnCalls, withCombiners,
          [](GfxDevice& d, Resources& r) { d.SetTextureCombiners(r.combiners, nullptr, r.context); } },
        { kClientCmd_SetTexture, "SetTexture", 24, 0, none, [](GfxDevice& d, Resources&) { d.SetTexture(kShaderFragment, 1, 2, 9, kTexDim2D, 0.5f); } },
        { kClientCmd_SetTextureParams, "SetTextureParams", 28, P, none, [](GfxDevice& d, Resources&) { d.SetTextureParams(9, kTexDim2D, 1, 2, 3, true, 1); } },
        { kClientCmd_SetMaterialProperties, "SetMaterialProperties", 8 + 16 + 16, 0, none, [](GfxDevice& d, Resources&) {
              // The block is gone when the operation returns, and this command does not publish,
              // so the worker reads it later. What the worker needs must therefore be copied into
              // the queue, and the row counts it: 8 bytes, 16 for the property and 16 for its four
              // floats.
              MaterialPropertyBlock block;
              Vireshold::FastPropertyName name;
              name.index = 4;
              block.AddPropertyVector(name, kColor);
              d.SetMaterialProperties(block);
          } },
        { kClientCmd_UploadTexture2D, "UploadTexture2D", 40 + 16, F, none, [](GfxDevice& d, Resources&) { d.UploadTexture2D(11, kTexDim2D, kPixels, 16, 2, 2, 4, 1, 0, 0, 0); } },
        { kClientCmd_UploadTextureSubData2D, "UploadTextureSubData2D", 36 + 16, F, none, [](GfxDevice& d, Resources&) { d.UploadTextureSubData2D(11, kPixels, 16, 0, 1, 1, 2, 2, 4, 0); } },
        { kClientCmd_UploadTextureCube, "UploadTextureCube", 32 + 16, F, none, [](GfxDevice& d, Resources&) { d.UploadTextureCube(12, kPixels, 16, 4, 1, 4, 1, 0, 0); } },
        { kClientCmd_UploadTexture3D, "UploadTexture3D", 32 + 16, F, none, [](GfxDevice& d, Resources&) { d.UploadTexture3D(13, kPixels, 16, 1, 2, 2, 4, 1, 0); } },
        { kClientCmd_DeleteTexture, "DeleteTexture", 4, 0, none, [](GfxDevice& d, Resources&) { d.DeleteTexture(11); } },
        { kClientCmd_CreateSparseTexture, "CreateSparseTexture", 24 + kPtr, P | W | F, none, [](GfxDevice& d, Resources&) {
              GfxDevice::SparseTileSize tile = d.CreateSparseTexture(14, 256, 256, 4, 1, 0);
              // Packs the tile size into one number so that a single comparison covers both sides.
              // With a real device the tile is 128 by 64, giving 128 * 1000 + 64 = 128064. A bare
              // client has nobody to ask and returns 1 by 1, giving 1001. The dynamic_cast stands
              // first so that the static_cast runs only on a client.
              EXPECT_EQ(tile.width * 1000 + tile.height,
                        dynamic_cast<GfxDeviceClient*>(&d) != nullptr &&
                                static_cast<GfxDeviceClient&>(d).GetRealDevice() == nullptr
                            ? 1001
                            : 128064);
          } },
        { kClientCmd_UploadSparseTextureTile, "UploadSparseTextureTile", 24 + 8, F, none, [](GfxDevice& d, Resources&) { d.UploadSparseTextureTile(14, 1, 2, 0, kPixels, 8, 4); } },
        { kClientCmd_RegisterNativeTexture, "RegisterNativeTexture", 16, P, none, [](GfxDevice& d, Resources&) { d.RegisterNativeTexture(15, 99); } },
        { kClientCmd_UnregisterNativeTexture, "UnregisterNativeTexture", 4, P, none, [](GfxDevice& d, Resources&) { d.UnregisterNativeTexture(15); } },
        { kClientCmd_SetTextureName, "SetTextureName", 4 + 4 + 4, 0, none, [](GfxDevice& d, Resources&) { d.SetTextureName(15, "tex"); } },

        // Programs.
        { kClientCmd_CreateGpuProgram, "CreateGpuProgram", 3 * kPtr, P | W | kNoBare, none, [](GfxDevice& d, Resources&) {
              // The output is a local that the worker fills through a pointer in the command,
              // which is why the call has to wait. The returned program belongs to the caller,
              // hence the delete.
              CreateGpuProgramOutput output;
              delete d.CreateGpuProgram("program text", output);
          } },
        { kClientCmd_SetShadersMainThread, "SetShadersMainThread", 12 * kPtr + 24, 0, none, [](GfxDevice& d, Resources& r) {
              Vireshold::SubProgram* programs[kShaderTypeCount] = {};
              d.SetShadersMainThread(programs, nullptr, r.context);
          } },
        { kClientCmd_DestroySubProgram, "DestroySubProgram", kPtr, F, none, [](GfxDevice& d, Resources&) { d.DestroySubProgram(nullptr); } },
        { kClientCmd_SetConstantBufferInfo, "SetConstantBufferInfo", 8, 0, none, [](GfxDevice& d, Resources&) { d.SetConstantBufferInfo(2, 64); } },
        { kClientCmd_SetGpuProgramName, "SetGpuProgramName", kPtr + 4 + 8, 0, none, [](GfxDevice& d, Resources&) { d.SetGpuProgramName(nullptr, "prog"); } },

        // Buffers, declarations and draws.
        { kClientCmd_CreateIndexBuffer, "CreateIndexBuffer", kPtr, P, none, [](GfxDevice& d, Resources& r) { r.extraIndices = d.CreateIndexBuffer(); } },
        { kClientCmd_UpdateIndexBuffer, "UpdateIndexBuffer", kPtr + 20 + 4 + 8, P, none, [](GfxDevice& d, Resources& r) {
              // Four 16-bit indices are the 8 data bytes at the end of the row's count. The array
              // is a local of the operation, so the bytes must be in the queue by the time the
              // call returns.
              const uint16_t data[4] = { 3, 2, 1, 0 };
              d.UpdateIndexBuffer(r.indices, kGfxBufferModeDynamic, kGfxBufferLabelInternal, sizeof(data), data, 0);
          } },
        { kClientCmd_DeleteIndexBuffer, "DeleteIndexBuffer", kPtr, P, none, [](GfxDevice& d, Resources& r) {
              d.DeleteIndexBuffer(r.indices);
              // Release deletes whatever this member still holds, so it is cleared to avoid a
              // second delete. The vertex buffer and pose buffer rows do the same.
              r.indices = nullptr;
          } },
        { kClientCmd_CreateVertexBuffer, "CreateVertexBuffer", kPtr, P, none, [](GfxDevice& d, Resources& r) { r.extraVertices = d.CreateVertexBuffer(); } },
        { kClientCmd_UpdateVertexBuffer, "UpdateVertexBuffer", kPtr + 20 + 4 + 8, P, none, [](GfxDevice& d, Resources& r) {
              d.UpdateVertexBuffer(r.vertices, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 8, kPixels, 0);
          } },
        { kClientCmd_DeleteVertexBuffer, "DeleteVertexBuffer", kPtr, P, none, [](GfxDevice& d, Resources& r) {
              d.DeleteVertexBuffer(r.vertices);
              r.vertices = nullptr;
          } },
        { kClientCmd_GetVertexDeclaration, "GetVertexDeclaration", kPtr + 32, P, none, [](GfxDevice& d, Resources&) {
              VertexChannelsInfo layout = {};
              // Two components where the constructor asked for three, so the row requests a layout
              // this device has not been given before.
              layout.channels[kShaderChannelVertex].dimension = 2;
              d.GetVertexDeclaration(layout);
          } },
        // The record, then the stream list on an 8-byte boundary, then the ranges.
        { kClientCmd_DrawBuffers, "DrawBuffers", 2 * kPtr + 8 + 36 + 4 + 4 + 16 + 24, P, none, [](GfxDevice& d, Resources& r) {
              // With 8-byte pointers the id and the record end at byte 68. Four bytes of padding
              // put the 16-byte stream entry at 72, and the 24-byte range follows, for 112 bytes
              // in all. A stride of 16 and four vertices cover the 64-byte buffer exactly.
              VertexStreamSource stream = { r.vertices, 16 };
              DrawBuffersRange range;
              // Six indices are all the shared index buffer holds, and the highest of them is 3,
              // so four vertices suffice.
              range.indexCount = 6;
              range.vertexCount = 4;
              d.DrawBuffers(r.indices, &stream, 1, &range, 1, r.declaration, r.channels);
          } },
        { kClientCmd_EndWriteIndices, "EndWriteIndices", 16 + 8, P, none, [](GfxDevice& d, Resources& r) {
              // Offset 4 and size 8 end exactly at byte 12, the end of the real buffer; one byte
              // further and the worker would refuse the write. The row finds EndWriteIndices as
              // the first id after its start, so beginning a write must put nothing into the
              // queue.
              void* staging = d.BeginWriteIndices(r.indices, 4, 8);
              // A fatal assertion leaves only this lambda. The test goes on with the same row and
              // still releases its resources.
              ASSERT_NE(staging, nullptr);
              std::memcpy(staging, kPixels, 8);
              d.EndWriteIndices(r.indices, 8);
          } },
        { kClientCmd_EndWriteVertices, "EndWriteVertices", 16 + 16, P, none, [](GfxDevice& d, Resources& r) {
              void* staging = d.BeginWriteVertices(r.vertices, 0, 16);
              ASSERT_NE(staging, nullptr);
              std::memcpy(staging, kPixels, 16);
              d.EndWriteVertices(r.vertices, 16);
          } },
        // The header, then the three 12-byte vertices streamed: length, one piece, marker.
        { kClientCmd_DynamicVBOChunk, "DynamicVBOChunk", 16 + 4 + 36 + 4, P, none, [](GfxDevice& d, Resources&) {
              // Getting a chunk only stages memory on the client; the command is written by
              // ReleaseChunk. The 36 bytes cleared are three vertices of 12, and with the id the
              // whole command takes 4 + 16 + 4 + 36 + 4 = 64 bytes.
              void* vertices = nullptr;
              ASSERT_TRUE(d.GetDynamicVBO().GetChunk(12, 3, 0, kPrimitiveTriangles, &vertices, nullptr));
              std::memset(vertices, 0, 36);
              d.GetDynamicVBO().ReleaseChunk(3, 0);
          } },
        { kClientCmd_DynamicVBODrawChunk, "DynamicVBODrawChunk", 36 + kPtr, P,
          [](GfxDevice& d, Resources&) {
              // DrawChunk writes nothing without a valid chunk, so the prelude fills and releases
              // one. Its streamed bytes stay out of the row's count.
              void* vertices = nullptr;
              ASSERT_TRUE(d.GetDynamicVBO().GetChunk(12, 3, 0, kPrimitiveTriangles, &vertices, nullptr));
              std::memset(vertices, 0, 36);
              d.GetDynamicVBO().ReleaseChunk(3, 0);
          },
          [](GfxDevice& d, Resources& r) { d.GetDynamicVBO().DrawChunk(r.channels, r.declaration); } },
        { kClientCmd_SetVertexBufferName, "SetVertexBufferName", kPtr + 4 + 8, 0, none, [](GfxDevice& d, Resources& r) { d.SetVertexBufferName(r.vertices, "vbuf"); } },
        { kClientCmd_SetIndexBufferName, "SetIndexBufferName", kPtr + 4 + 8, 0, none, [](GfxDevice& d, Resources& r) { d.SetIndexBufferName(r.indices, "ibuf"); } },

        // Geometry jobs, dynamic batching, statistics and shared data.
        { kClientCmd_EndGeometryJobFrame, "EndGeometryJobFrame", 0, P, none, [](GfxDevice& d, Resources&) { d.EndGeometryJobFrame(); } },
        { kClientCmd_SyncGeometryJob, "SyncGeometryJob", 4, 0, none, [](GfxDevice& d, Resources&) { d.SyncGeometryJob(d.CreateGeometryJobID()); } },
        { kClientCmd_ScheduleGeometryJobsInternal, "ScheduleGeometryJobsInternal", kPtr + 4, P, none, [](GfxDevice& d, Resources&) { d.ScheduleGeometryJobsInternal(nullptr, nullptr, 0); } },
        { kClientCmd_BeginDynamicBatching, "BeginDynamicBatching", (int)sizeof(GfxCmdBeginDynamicBatching), kOwnCalls, none, [](GfxDevice& d, Resources& r) {
              // The batch is left open on purpose, and Resources::Release ends it. The row is
              // kOwnCalls because in direct mode the client does the batching itself, whereas
              // through the worker the real device is told to begin a batch.
              d.BeginDynamicBatching(r.channels, 1, 12, r.declaration, 4, 6, kPrimitiveTriangles);
          } },
        { kClientCmd_DynamicBatchMesh, "DynamicBatchMesh", (int)sizeof(GfxCmdDynamicBatchMesh), P, none, [](GfxDevice& d, Resources&) {
              VertexBufferData data;
              data.vertexCount = 3;
              d.DynamicBatchMesh(Translation(4), data, 1, 2, nullptr, 0, 16);
          } },
        { kClientCmd_DynamicBatchBillboards, "DynamicBatchBillboards", 4 + kPtr + 4 + 8, 0, none, [](GfxDevice& d, Resources&) {
              // A count and one pointer, then a count and two floats: 4 + 8 + 4 + 8 = 24 argument
              // bytes with 8-byte pointers. Both arrays are locals and the command is not
              // published here, so the contents have to be copied into the queue.
              const void* table[1] = { nullptr };
              const float floats[2] = { 1.0f, 2.0f };
              d.DynamicBatchBillboards(table, 1, floats, 2);
          } },
        { kClientCmd_DynamicBatchSprite, "DynamicBatchSprite", (int)sizeof(GfxCmdDynamicBatchSprite), P, none, [](GfxDevice& d, Resources&) {
              const Matrix4x4f m = Translation(5);
              d.DynamicBatchSprite(&m, nullptr, 4, nullptr, 6, 0xFF00FF00u);
          } },
        { kClientCmd_EndDynamicBatching, "EndDynamicBatching", 4, P, none, [](GfxDevice& d, Resources&) { d.EndDynamicBatching(kNoScaleTransform); } },
        { kClientCmd_AddStaticBatchStats, "AddStaticBatchStats", 12, 0, none, [](GfxDevice& d, Resources&) { d.AddStaticBatchStats(1, 2, 3); } },
        { kClientCmd_AddBatchingStats, "AddBatchingStats", 12, 0, none, [](GfxDevice& d, Resources&) { d.AddBatchingStats(4, 5, 6); } },
        { kClientCmd_AddSetPassStat, "AddSetPassStat", 0, 0, none, [](GfxDevice& d, Resources&) { d.AddSetPassStat(); } },
        { kClientCmd_ReleaseSharedMeshData, "ReleaseSharedMeshData", kPtr, 0, none, [](GfxDevice& d, Resources&) { d.ReleaseSharedMeshData(nullptr); } },
        { kClientCmd_ReleaseSharedTextureData, "ReleaseSharedTextureData", kPtr, 0, none, [](GfxDevice& d, Resources&) { d.ReleaseSharedTextureData(nullptr); } },
        { kClientCmd_ResetFrameStats, "ResetFrameStats", 0, 0, none, [](GfxDevice& d, Resources&) { d.ResetFrameStats(); } },
        { kClientCmd_BeginFrameStats, "BeginFrameStats", 0, 0, none, [](GfxDevice& d, Resources&) { d.BeginFrameStats(); } },
        { kClientCmd_EndFrameStats, "EndFrameStats", 0, 0, none, [](GfxDevice& d, Resources&) { d.EndFrameStats(); } },
        { kClientCmd_SaveDrawStats, "SaveDrawStats", 0, 0, none, [](GfxDevice& d, Resources&) { d.SaveDrawStats(); } },
        { kClientCmd_RestoreDrawStats, "RestoreDrawStats", 0, 0, none, [](GfxDevice& d, Resources&) { d.RestoreDrawStats(); } },
        { kClientCmd_SynchronizeStats, "SynchronizeStats", 0, 0, none, [](GfxDevice& d, Resources&) { d.SynchronizeStats(); } },

        // GPU skinning.
        { kClientCmd_CreateGPUSkinPoseBuffer, "CreateGPUSkinPoseBuffer", kPtr, P, none, [](GfxDevice& d, Resources& r) { r.extraPose = d.CreateGPUSkinPoseBuffer(); } },
        { kClientCmd_DeleteGPUSkinPoseBuffer, "DeleteGPUSkinPoseBuffer", kPtr, P, none, [](GfxDevice& d, Resources& r) {
              d.DeleteGPUSkinPoseBuffer(r.pose);
              r.pose = nullptr;
          } },
        { kClientCmd_UpdateSkinPoseBuffer, "UpdateSkinPoseBuffer", kPtr + 4 + 2 * 64, P, none, [](GfxDevice& d, Resources& r) {
              // Two matrices of 64 bytes follow the record pointer and the count. They are locals,
              // so the call cannot leave their address for the worker to read later.
              const Matrix4x4f bones[2] = { Translation(6), Translation(7) };
              d.UpdateSkinPoseBuffer(r.pose, bones, 2);
          } },
        { kClientCmd_SkinOnGPU, "SkinOnGPU", 4 * kPtr + 8 + 16, P, none, [](GfxDevice& d, Resources& r) {
              // One vertex buffer fills three roles, since the row only compares the recorded
              // calls. All four record pointers still have to be exchanged for real ones.
              d.SkinOnGPU({ r.vertices, 12 }, r.vertices, r.pose, r.vertices, 4, 2, 3, true);
          } },

        // Render surfaces and targets.
        { kClientCmd_CreateRenderColorSurface, "CreateRenderColorSurface", kPtr + 32, 0, none, [](GfxDevice& d, Resources& r) { r.extraSurface = d.CreateRenderColorSurface(4, 32, 16, 1, 0, kTexDim2D, 0, 0); } },
        { kClientCmd_CreateRenderDepthSurface, "CreateRenderDepthSurface", kPtr + 28, 0, none, [](GfxDevice& d, Resources& r) { r.extraSurface = d.CreateRenderDepthSurface(0, 32, 16, 1, kTexDim2D, 2, 0); } },
        { kClientCmd_DestroyRenderSurface, "DestroyRenderSurface", kPtr, 0, none, [](GfxDevice& d, Resources& r) { d.DestroyRenderSurface(r.color); } },
        { kClientCmd_DiscardContents, "DiscardContents", kPtr, 0, none, [](GfxDevice& d, Resources& r) { d.DiscardContents(r.color); } },
        { kClientCmd_SetRenderTargets, "SetRenderTargets", (int)sizeof(GfxRenderTargetSetup), P, none, [](GfxDevice& d, Resources& r) {
              // The setup names surfaces by their raw object pointers, which are client records
              // here. The worker must swap them for real surfaces inside the copied structure.
              GfxRenderTargetSetup setup;
              setup.color[0] = r.color.object;
              setup.depth = r.depthSurface.object;
              setup.colorCount = 1;
              d.SetRenderTargets(setup);
          } },
        { kClientCmd_ResolveColorSurface, "ResolveColorSurface", 2 * kPtr, 0, none, [](GfxDevice& d, Resources& r) { d.ResolveColorSurface(r.color, r.color); } },
        { kClientCmd_ResolveDepthIntoTexture, "ResolveDepthIntoTexture", 2 * kPtr, 0, none, [](GfxDevice& d, Resources& r) { d.ResolveDepthIntoTexture(RenderSurfaceHandle(), r.depthSurface); } },
        { kClientCmd_SetSurfaceFlags, "SetSurfaceFlags", kPtr + 8, 0, none, [](GfxDevice& d, Resources& r) { d.SetSurfaceFlags(r.color, 4, 2); } },
        { kClientCmd_GrabIntoRenderTexture, "GrabIntoRenderTexture", 2 * kPtr + 16, P, none, [](GfxDevice& d, Resources& r) { d.GrabIntoRenderTexture(r.color, RenderSurfaceHandle(), 1, 2, 3, 4); } },
        { kClientCmd_SetRenderSurfaceName, "SetRenderSurfaceName", kPtr + 4 + 8, 0, none, [](GfxDevice& d, Resources& r) { d.SetRenderSurfaceName(r.color.object, "rtex"); } },

        // Frames, immediate drawing, readback and control.
        { kClientCmd_BeginFrame, "BeginFrame", 0, 0, none, [](GfxDevice& d, Resources&) { d.BeginFrame(); } },
        { kClientCmd_EndFrame, "EndFrame", 0, 0, inFrame, [](GfxDevice& d, Resources&) { d.EndFrame(); } },
        { kClientCmd_PresentFrame, "PresentFrame", 8 + 36, P | kOwnCalls, none, [](GfxDevice& d, Resources& r) { d.PresentFrame(&r.channels); } },
        { kClientCmd_FinishRendering, "FinishRendering", 0, P | W, none, [](GfxDevice& d, Resources&) { d.FinishRendering(); } },
        { kClientCmd_InsertCPUFence, "InsertCPUFence", 0, P, none, [](GfxDevice& d, Resources&) { d.InsertCPUFence(); } },
        { kClientCmd_SetActiveContext, "SetActiveContext", kPtr, P | W, none, [](GfxDevice& d, Resources&) { d.SetActiveContext(nullptr); } },
        { kClientCmd_SetDisplayTarget, "SetDisplayTarget", 4, P, none, [](GfxDevice& d, Resources&) { EXPECT_TRUE(d.SetDisplayTarget(1)); } },
        { kClientCmd_ImmediateBegin, "ImmediateBegin", 8 + 36, P, none, [](GfxDevice& d, Resources& r) { d.ImmediateBegin(kPrimitiveTriangles, &r.channels); } },
        { kClientCmd_ImmediateVertex, "ImmediateVertex", 12, P, none, [](GfxDevice& d, Resources&) { d.ImmediateVertex(1, 2, 3); } },
        { kClientCmd_ImmediateNormal, "ImmediateNormal", 12, 0, none, [](GfxDevice& d, Resources&) { d.ImmediateNormal(0, 0, 1); } },
        { kClientCmd_ImmediateColor, "ImmediateColor", 16, 0, none, [](GfxDevice& d, Resources&) { d.ImmediateColor(1, 0, 0, 1); } },
        { kClientCmd_ImmediateTexCoordAll, "ImmediateTexCoordAll", 12, 0, none, [](GfxDevice& d, Resources&) { d.ImmediateTexCoordAll(0.5f, 0.5f, 0); } },
        { kClientCmd_ImmediateTexCoord, "ImmediateTexCoord", 16, 0, none, [](GfxDevice& d, Resources&) { d.ImmediateTexCoord(1, 0.25f, 0.75f, 0); } },
        { kClientCmd_ImmediateEnd, "ImmediateEnd", 0, P, none, [](GfxDevice& d, Resources&) { d.ImmediateEnd(); } },
        { kClientCmd_CaptureScreenshot, "CaptureScreenshot", 16 + 2 * kPtr, P | W, none, [](GfxDevice& d, Resources&) {
              // Room for 2 by 2 pixels of four bytes. The command carries a pointer to this stack
              // array, so the call must not return before the worker has written to it. For the
              // same reason the bare test leaves the command unread.
              uint8_t pixels[16];
              d.CaptureScreenshot(0, 0, 2, 2, pixels);
          } },
        { kClientCmd_ReadbackImage, "ReadbackImage", 24 + 2 * kPtr, P | W, none, [](GfxDevice& d, Resources&) {
              Image image(2, 2, kTexFormatRGBA32);
              d.ReadbackImage(image, 0, 0, 2, 2, 0, 0);
          } },
        { kClientCmd_AcquireThreadOwnership, "AcquireThreadOwnership", 0, P | W | kNoBare, none, [](GfxDevice& d, Resources&) {
              // Taken and given back within one row, so that the client is back at an ownership
              // count of 0 when CallsThrough goes on to record and drain further commands.
              d.AcquireThreadOwnership();
              d.ReleaseThreadOwnership();
          } },
        { kClientCmd_ReleaseThreadOwnership, "ReleaseThreadOwnership", 0, P | W | kNoBare, owned, [](GfxDevice& d, Resources&) { d.ReleaseThreadOwnership(); } },

        // Compute.
        { kClientCmd_SetComputeBufferData, "SetComputeBufferData", 8 + 4 + 8 + 4, F, none, [](GfxDevice& d, Resources&) { d.SetComputeBufferData(3, kPixels, 8); } },
        { kClientCmd_GetComputeBufferData, "GetComputeBufferData", 8 + kPtr, P | W, none, [](GfxDevice& d, Resources&) {
              // The worker copies into this local through the pointer in the command, so the call
              // waits.
              uint8_t out[4] = {};
              d.GetComputeBufferData(3, out, sizeof(out));
          } },
        { kClientCmd_CopyComputeBufferCount, "CopyComputeBufferCount", 12, 0, none, [](GfxDevice& d, Resources&) { d.CopyComputeBufferCount(1, 2, 3); } },
        { kClientCmd_SetRandomWriteTargetTexture, "SetRandomWriteTargetTexture", 8, 0, none, [](GfxDevice& d, Resources&) { d.SetRandomWriteTargetTexture(1, 9); } },
        { kClientCmd_SetRandomWriteTargetBuffer, "SetRandomWriteTargetBuffer", 8, 0, none, [](GfxDevice& d, Resources&) { d.SetRandomWriteTargetBuffer(1, 3); } },
        { kClientCmd_ClearRandomWriteTargets, "ClearRandomWriteTargets", 0, 0, none, [](GfxDevice& d, Resources&) { d.ClearRandomWriteTargets(); } },
        { kClientCmd_CreateComputeProgram, "CreateComputeProgram", kPtr + 4 + 4 + 4 + 4, F, none, [](GfxDevice&, Resources& r) { r.Program(); } },
        { kClientCmd_DestroyComputeProgram, "DestroyComputeProgram", kPtr, 0, [](GfxDevice&, Resources& r) { r.Program(); },
          [](GfxDevice& d, Resources& r) { d.DestroyComputeProgram(r.program); } },
        { kClientCmd_CreateComputeConstantBuffers, "CreateComputeConstantBuffers", 4 + 2 * kPtr, P, none, [](GfxDevice& d, Resources& r) {
              // The two handles go into the Resources and not into locals, so that Release can
              // destroy them.
              const uint32_t sizes[2] = { 16, 32 };
              d.CreateComputeConstantBuffers(2, sizes, r.extraConstantBuffers);
          } },
        { kClientCmd_DestroyComputeConstantBuffers, "DestroyComputeConstantBuffers", 4 + kPtr, P, none, [](GfxDevice& d, Resources& r) { d.DestroyComputeConstantBuffers(1, r.constantBuffers); } },
        { kClientCmd_CreateComputeBuffer, "CreateComputeBuffer", 16, 0, none, [](GfxDevice& d, Resources&) { d.CreateComputeBuffer(3, 10, 16, 1); } },
        { kClientCmd_DestroyComputeBuffer, "DestroyComputeBuffer", 4, 0, none, [](GfxDevice& d, Resources&) { d.DestroyComputeBuffer(3); } },
        { kClientCmd_UpdateComputeConstantBuffers, "UpdateComputeConstantBuffers", 8 + (int)sizeof(GfxCmdConstantBufferUpdate) + 4 + 4 + 8 + 4, P, none, [](GfxDevice& d, Resources& r) {
              // One update: 8 bytes from offset 0 of the shared data, for bind point 2. The buffer
              // was created with 64 bytes, so the size is within range.
              const uint32_t sizes[1] = { 8 };
              const uint32_t offsets[1] = { 0 };
              const int bindPoints[1] = { 2 };
              d.UpdateComputeConstantBuffers(1, r.constantBuffers, 1, 8, kPixels, sizes, offsets, bindPoints);
          } },
        { kClientCmd_SetComputeProgram, "SetComputeProgram", kPtr, 0, [](GfxDevice&, Resources& r) { r.Program(); },
          [](GfxDevice& d, Resources& r) { d.SetComputeProgram(r.program); } },
        { kClientCmd_UpdateComputeResources, "UpdateComputeResources", 4 + 8 + 4 + 4 + 4 + 8 + 4 + 12, P, none, [](GfxDevice& d, Resources&) {
              // Each list has one entry, and the bind points 1, 2 and 6 differ, so exchanged lists
              // would give different calls.
              const TextureID textures[1] = { 9 };
              const int texBind[1] = { 1 };
              const unsigned samplers[1] = { 5 };
              const ComputeBufferID in[1] = { 3 };
              const int inBind[1] = { 2 };
              const ComputeBufferID out[1] = { 4 };
              const TextureID outTextures[1] = { 0 };
              const uint32_t outBind[1] = { 6 };
              d.UpdateComputeResources(1, textures, texBind, 1, samplers, 1, in, inBind, 1, out, outTextures, outBind);
          } },
        { kClientCmd_DispatchComputeProgram, "DispatchComputeProgram", kPtr + 12, 0, withProgram, [](GfxDevice& d, Resources&) { d.DispatchComputeProgram(1, 2, 3); } },
        { kClientCmd_DrawNullGeometry, "DrawNullGeometry", 12, 0, none, [](GfxDevice& d, Resources&) { d.DrawNullGeometry(kPrimitivePoints, 3, 2); } },
        { kClientCmd_DrawNullGeometryIndirect, "DrawNullGeometryIndirect", 12, 0, none, [](GfxDevice& d, Resources&) { d.DrawNullGeometryIndirect(kPrimitiveLines, 3, 16); } },
    };
}

// The calls the real device got from the row's operation, run through a client of the configuration.
std::vector<std::string> CallsThrough(uint32_t flags, const Row& row, bool& failedBefore, bool& failed)
{
    GfxDeviceClient* client = static_cast<GfxDeviceClient*>(CreateClientGfxDevice(kGfxRendererOpenGLES30, flags, kRing));
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. The early return below takes its place.
    EXPECT_NE(client, nullptr);
    if (client == nullptr)
        return {};
    // The client becomes the current device for the whole run and has to be unset again before it
    // is deleted.
    SetGfxDevice(client);
    std::vector<std::string> calls;
    {
        // The recorder belongs to the worker while commands are pending. Its list is therefore
        // cleared and copied only right after FinishRendering, when the worker has caught up.
        CommandRecordingDevice& real = *static_cast<CommandRecordingDevice*>(client->GetRealDevice());
        Resources resources(*client);
        row.prelude(*client, resources);
        // Drains what the constructor and the prelude wrote. Without the wait, the worker could
        // still append those calls after ClearCalls and they would show up as the row's own.
        client->FinishRendering();
        real.ClearCalls();
        // A prelude that makes combiners or a compute program has already marked the recording, so
        // the value after the row says something only in comparison with this one.
        failedBefore = client->GetCurrentContext().recordFailed;
        row.op(*client, resources);
        // A waiting command has run when the call returns.
        if ((row.flags & W) && client->IsThreaded() && client->GetThreadOwnershipCount() == 0)
            EXPECT_FALSE(real.Calls().empty() && row.id != kClientCmd_AcquireThreadOwnership &&
                         row.id != kClientCmd_ReleaseThreadOwnership)
                << "no call before the wait returned";
        // Taken right after the operation, before the closing FinishRendering and the clean-up
        // write further commands.
        failed = client->GetCurrentContext().recordFailed;
        client->FinishRendering();
        calls = real.Calls();
        // The drain just above leaves its own entry at the end, and one entry is removed. In the
        // FinishRendering row there are two, so the row's own call remains in the result.
        if (!calls.empty() && calls.back() == "FinishRendering()")
            calls.pop_back();
        // The BeginFrame row leaves its frame open. It is closed after the calls were copied, so
        // the extra EndFrame does not count.
        if (client->GetInsideFrame())
            client->EndFrame();
        resources.Release();
        // The worker has to process the releases while client and real device still exist.
        client->FinishRendering();
    }
    SetGfxDevice(nullptr);
    KORVA_DELETE(client, kMemGfxDevice);
    // The threading mode is global and outlives the client, so it is put back for whatever runs
    // next.
    SetGfxThreadingMode(kGfxThreadingModeDirect);
    return calls;
}

TEST(GfxDeviceClientCommandSet, EveryCommandReachesTheRealDeviceAsInDirectMode)
{
    const std::vector<Row> rows = Rows();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        bool failedBefore = false;
        bool failed = false;
        // The direct run is the reference: the expected calls are not written out but taken from
        // the same operation on the same kind of real device. Each row gets a fresh client per
        // configuration, so nothing carries over.
        const std::vector<std::string> direct = CallsThrough(0, row, failedBefore, failed);
        EXPECT_FALSE(failed) << "direct mode marks nothing";
        // One check of the direct list covers the other modes too, as the threaded lists below
        // must equal it entry by entry.
        for (const std::string& call : direct)
            EXPECT_EQ(call.find("foreign"), std::string::npos) << call;
        // Skipped only now, so rows with differing calls still get the checks on their direct run.
        if (row.flags & kOwnCalls)
            continue;
        // Both values have the threaded bit; 17 is 1 + 16 and selects the other of the two worker
        // configurations. Running both shows that the calls do not depend on where the worker
        // runs.
        for (uint32_t flags : { 1u, 17u })
        {
            SCOPED_TRACE(flags);
            // The run also overwrites failedBefore and failed, so the checks below belong to this
            // configuration and not to the direct run. Where the prelude had already failed the
            // recording, a row without F proves nothing and is passed over.
            EXPECT_EQ(CallsThrough(flags, row, failedBefore, failed), direct);
            if (row.flags & F)
                EXPECT_TRUE(failed);
            else if (!failedBefore)
                EXPECT_FALSE(failed);
        }
    }
}

TEST(GfxDeviceClientCommandSet, EveryCommandWritesItsItems)
{
    const std::vector<Row> rows = Rows();
    for (const Row& row : rows)
    {
        // These commands need an answer from a real device before anything is written, and a bare
        // client has none.
        if (row.flags & kNoBare)
            continue;
        SCOPED_TRACE(row.name);
        GfxDeviceClient* client = static_cast<GfxDeviceClient*>(
            CreateClientGfxDevice(kGfxRendererOpenGLES30, kClientDeviceBare | kClientDeviceThreaded, kRing));
        ASSERT_NE(client, nullptr);
        {
            ThreadedStreamBuffer& queue = *client->GetCommandQueue();
            Resources resources(*client);
            row.prelude(*client, resources);
            // The command starts on a 16-byte boundary, with everything before it published.
            while (queue.GetWritePosition() & 15)
                client->DisableScissor();
            // Each DisableScissor above writes just its 4-byte id, so from position 36 three of
            // them reach 48. Publishing here makes the writer count equal to the write position.
            // If they are still equal after the operation has moved the position on, the operation
            // itself published.
            queue.WriteSubmitData();
            const size_t start = queue.GetWritePosition();
            row.op(*client, resources);
            int32_t id = 0;
            // A command begins with its id. Copying the four bytes out avoids reading an int
            // through a pointer of another type.
            std::memcpy(&id, queue.GetBuffer() + start, 4);
            EXPECT_EQ(id, row.id);
            // Catches a changed record, changed padding or a second command in one row. Clear must
            // move the position by exactly 4 + 28 = 32.
            EXPECT_EQ((int)(queue.GetWritePosition() - start), 4 + row.argBytes);
            // The writer count runs over the whole stream while the write position is relative to
            // the current base, so the two compare only once the base is added.
            const bool published = queue.GetWriterCount() == queue.GetWriteBase() + queue.GetWritePosition();
            // Commands with a data block publish around it.
            const bool hasData = row.id == kClientCmd_UpdateIndexBuffer || row.id == kClientCmd_UpdateVertexBuffer ||
                                 (row.id >= kClientCmd_UploadTexture2D && row.id <= kClientCmd_UploadTexture3D) ||
                                 row.id == kClientCmd_UploadSparseTextureTile || row.id == kClientCmd_SetComputeBufferData ||
                                 row.id == kClientCmd_CreateComputeProgram || row.id == kClientCmd_EndWriteIndices ||
                                 row.id == kClientCmd_EndWriteVertices;
            // A row whose data block publishes passes with or without P. A row with neither must
            // leave its bytes unpublished for a later command to submit.
            EXPECT_EQ(published, (row.flags & P) != 0 || hasData);
            if (client->GetInsideFrame())
                client->EndFrame();
            // The delete commands go into the queue before it is read, so the worker below also
            // frees the client records they name.
            resources.Release();
            // A waiting command holds pointers to the caller's results, which a bare client left when it returned
            // unanswered: its worker side is checked with a real worker thread in the test above.
            if (!(row.flags & W))
            {
                // A worker reads back everything written, item by item, and frees the records it is told to.
                queue.WriteSubmitData();
                // The worker is driven by hand on this thread and not started as one. It consumes
                // the queue command by command until it reaches the published end. If a command
                // read more or fewer bytes than were written, the next id would come from the
                // wrong place, which is what this replay is meant to bring out.
                GfxDeviceWorker* worker = CreateGfxDeviceWorker(4, &queue);
                ASSERT_NE(worker->Startup(kGfxRendererOpenGLES30, false, false), nullptr);
                // Opened after Startup, so that only messages from running the commands count.
                LogCapture log;
                while (queue.GetReadBase() + queue.GetReadPosition() < queue.GetWriterCount())
                    worker->RunCommand(queue);
                EXPECT_FALSE(log.HasError(""));
                // Deleted before the client, whose queue it reads from.
                KORVA_DELETE(worker, kMemGfxThread);
            }
        }
        KORVA_DELETE(client, kMemGfxDevice);
        SetGfxThreadingMode(kGfxThreadingModeDirect);
    }
}

TEST(GfxDeviceClientCommandSet, EveryUsedIdHasARow)
{
    std::set<int> covered;
    for (const Row& row : Rows())
        EXPECT_TRUE(covered.insert(row.id).second) << row.name;
    // Written by other parts of the client: quit by the destructor and display lists.
    for (int id : { 10105, 10118, 10119 })
        covered.insert(id);
    // Ids inside the range that have neither a row nor one of the three writers listed above. A
    // command that comes into use must leave this list when it gets its row.
    const std::set<int> unused = { 10002, 10008, 10082, 10103, 10120, 10121, 10122, 10123, 10124, 10125,
                                   10128, 10129, 10130, 10131, 10132, 10133, 10134, 10135, 10136, 10156, 10157 };
    // The two counts are 0 or 1, so they differ only when an id is in exactly one of the sets. An
    // id in neither gives 0 and 0, one in both gives 1 and 1, and both cases fail. Ids added past
    // 10164 need a higher bound here.
    for (int id = 10001; id <= 10164; ++id)
        EXPECT_NE(covered.count(id), unused.count(id)) << id;
}

TEST(GfxDeviceClientCommandSet, StateDescriptionsMakeOneRecordEach)
{
    ClientScope scope(kClientDeviceBare | kClientDeviceThreaded);
    GfxBlendState a;
    const size_t before = scope.Written();
    DeviceBlendState* first = scope.client->CreateBlendState(a);
    // The size of one create command becomes the unit for the rest: asking for the same
    // description again must leave the total at one, and a changed one must bring it to two.
    const size_t one = scope.Written() - before;
    EXPECT_EQ(scope.client->CreateBlendState(a), first);
    EXPECT_EQ(scope.Written() - before, one);
    GfxBlendState b = a;
    b.alphaToMask = 1;
    DeviceBlendState* second = scope.client->CreateBlendState(b);
    EXPECT_NE(second, first);
    EXPECT_EQ(scope.Written() - before, 2 * one);
    // Two for three calls, since the repeated description shares the first record. It also shows
    // that the client registered no state of its own beforehand.
    EXPECT_EQ(scope.client->GetStateRecordCount(), 2u);
    // The record starts with its description.
    EXPECT_EQ(second->sourceState, b);
}

TEST(GfxDeviceClientCommandSet, BookkeepingOnTheCallingThread)
{
    ClientScope scope(kClientDeviceBare | kClientDeviceThreaded);
    GfxDeviceClient& d = *scope.client;
    size_t mark = scope.Written();
    // Returns the bytes written since the last call and moves the mark, so each expectation covers
    // only the calls just before it. Calls that ignore the result merely reset the mark.
    auto wrote = [&]() {
        const size_t now = scope.Written();
        const size_t bytes = now - mark;
        mark = now;
        return bytes;
    };
    // The current value writes nothing; a change writes the command.
    d.SetInvertProjectionMatrix(false);
    EXPECT_EQ(wrote(), 0u);
    d.SetInvertProjectionMatrix(true);
    // The id and one 4-byte value.
    EXPECT_EQ(wrote(), 8u);
    // Lights past 7 do nothing; DisableLights clears from the first light on.
    GfxVertexLight light;
    // A colour of ones tells a light that was set from one that was cleared to zero.
    light.color = ColorRGBAf(1, 1, 1, 1);
    for (int i = 0; i < 8; ++i)
        d.SetLight(i, light);
    wrote();
    d.SetLight(8, light);
    EXPECT_EQ(wrote(), 0u);
    d.DisableLights(5);
    // Read from the client's own shader values, with no worker involved: lights 0 to 4 keep their
    // 1, lights 5 to 7 are back at 0.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(d.GetBuiltinParamValues().GetVectorParam(kShaderVecLightColor0 + i).x, i < 5 ? 1.0f : 0.0f) << i;
    // Scissor: not set, then on, then off.
    EXPECT_FALSE(d.IsScissorEnabled());
    d.SetScissorRect(RectInt(1, 1, 2, 2));
    EXPECT_TRUE(d.IsScissorEnabled());
    d.DisableScissor();
    EXPECT_FALSE(d.IsScissorEnabled());
    // EndFrame outside a frame writes nothing.
    wrote();
    d.EndFrame();
    EXPECT_EQ(wrote(), 0u);
    // Unknown geometry job ids write nothing; a known one its slot.
    d.SyncGeometryJob(12345);
    EXPECT_EQ(wrote(), 0u);
    // The first id is thrown away so that the tested job is not the first one created, and a slot
    // that was simply left at its start value would not pass.
    d.CreateGeometryJobID();
    const UniqueSmallID job = d.CreateGeometryJobID();
    d.SyncGeometryJob(job);
    EXPECT_EQ(wrote(), 8u);
    uint32_t slot = 0;
    // The command has just ended at the write position and its only argument is 4 bytes long, so
    // the slot is found in the last four bytes.
    std::memcpy(&slot, d.GetCommandQueue()->GetBuffer() + d.GetCommandQueue()->GetWritePosition() - 4, 4);
    // The client sends only the low 24 bits of the job id.
    EXPECT_EQ(slot, job & 0xFFFFFFu);
    // Null compute records and buffer 0 are ignored.
    d.SetComputeProgram(ComputeProgramHandle());
    // Ignored because the call above left no current compute program.
    d.DispatchComputeProgram(1, 1, 1);
    ComputeProgramHandle none;
    d.DestroyComputeProgram(none);
    d.DestroyComputeBuffer(0);
    TextureCombinersHandle noCombiners;
    Vireshold::ShaderPassContext context;
    d.SetTextureCombiners(noCombiners, nullptr, context);
    d.DeleteTextureCombiners(noCombiners);
    RenderSurfaceHandle noSurface;
    d.DestroyRenderSurface(noSurface);
    d.DiscardContents(noSurface);
    // One check serves the whole group, as the mark has not moved since the job command and any
    // write by any of these calls would show.
    EXPECT_EQ(wrote(), 0u);
    // Lists of more than 16 entries are refused.
    LogCapture log;
    uint32_t sizes[17] = {};
    ConstantBufferHandle handles[17];
    d.CreateComputeConstantBuffers(17, sizes, handles);
    EXPECT_EQ(wrote(), 0u);
    EXPECT_FALSE(handles[0].IsValid());
    // The refusal comes on the calling thread, before a record is made or a byte written: the
    // first handle is still invalid.
    EXPECT_TRUE(log.HasError("CreateComputeConstantBuffers: 17 entries, at most 16"));
}

TEST(GfxDeviceClientCommandSet, MatricesFollowTheRealDevicesConvention)
{
    for (uint32_t flags : { 0u, 1u })
    {
        SCOPED_TRACE(flags);
        ClientScope scope(flags);
        GfxDeviceClient& d = *scope.client;
        Matrix4x4f projection = Matrix4x4f::identity;
        // Values other than identity in the depth row, so that a device which remaps clip-space
        // depth gives a result different from its input.
        projection.Get(2, 2) = 0.5f;
        projection.Get(2, 3) = 0.25f;
        d.SetProjectionMatrix(projection);
        Matrix4x4f expected = projection;
        // The real device converts the expected matrix in place, so the test makes no assumption
        // about the convention and only demands that the client uses the same one.
        scope.real->CalculateDeviceProjectionMatrix(expected, d.UsesOpenGLTextureCoords(), false);
        EXPECT_EQ(std::memcmp(&d.GetDeviceProjectionMatrix(), &expected, sizeof(expected)), 0);
        // The matrix the caller passed is kept beside the converted one and must come back
        // unchanged.
        EXPECT_EQ(std::memcmp(&d.GetProjectionMatrix(), &projection, sizeof(projection)), 0);
        const Matrix4x4f view = Translation(3);
        d.SetViewMatrix(view);
        // The view-projection is built from the converted projection, projection on the left. The
        // comparison is byte for byte, so the client has to multiply in this order.
        Matrix4x4f viewProjection = expected;
        viewProjection *= view;
        EXPECT_EQ(std::memcmp(&d.GetBuiltinParamValues().GetMatrixParam(kShaderMatViewProj), &viewProjection,
                              sizeof(viewProjection)), 0);
    }
}

TEST(GfxDeviceClientCommandSet, TextureCombinersAreRefusedOrCarryTheirValues)
{
    ClientScope scope(1);
    GfxDeviceClient& d = *scope.client;
    Vireshold::ShaderPassContext context;
    // One more binding than the device has texture units, which is the smallest count to be
    // refused.
    std::vector<Vireshold::TextureBinding> bindings(gGraphicsCaps.maxTextureImageUnits + 1);
    scope.Calls();
    const size_t before = scope.Written();
    EXPECT_FALSE(d.CreateTextureCombiners((int)bindings.size(), bindings.data(), nullptr, false, false).IsValid());
    // Makes the real device turn down a combine mode that the bindings use, so the second refusal
    // has a different cause from the first.
    scope.real->refusedCombineModes.insert(bindings[0].m_CombAlpha);
    EXPECT_FALSE(d.CreateTextureCombiners(1, bindings.data(), nullptr, false, false).IsValid());
    scope.real->refusedCombineModes.clear();
    // Both refusals are settled before anything is recorded, so the worker never hears of them.
    EXPECT_EQ(scope.Written(), before);

    // The colour: constants, a component replaced by the float property it names, or a whole vector property.
    Vireshold::FastPropertyName floatName;
    floatName.index = 9001;
    Vireshold::FastPropertyName vectorName;
    vectorName.index = 9002;
    context.m_Properties.SetFloat(floatName, 0.75f);
    context.m_Properties.SetVector(vectorName, Vector4f(0.5f, 0.25f, 0.125f, 1.0f));
    // The constant colour has x, z and w as plain numbers and y naming a float property of the
    // context. The worker should therefore receive 0.1, 0.75, 0.3, 0.4.
    Vireshold::TextureBinding constant;
    constant.m_ConstantColorValue.x.val = 0.1f;
    constant.m_ConstantColorValue.y.name = floatName;
    constant.m_ConstantColorValue.z.val = 0.3f;
    constant.m_ConstantColorValue.w.val = 0.4f;
    Vireshold::TextureBinding named;
    // The name on the colour as a whole replaces all four components by the vector property: 0.5,
    // 0.25, 0.125, 1.
    named.m_ConstantColorValue.name = vectorName;
    const struct
    {
        const Vireshold::TextureBinding* binding;
        const char* call;
    } cases[] = {
        { &constant, "SetTextureCombinersThreadable(own, 0.000000, 1.000000, 1.000000, 0.000000, 0.000000, 0.100000, "
                     "0.750000, 0.300000, 0.400000)" },
        { &named, "SetTextureCombinersThreadable(own, 0.000000, 1.000000, 1.000000, 0.000000, 0.000000, 0.500000, "
                  "0.250000, 0.125000, 1.000000)" },
    };
    for (const auto& c : cases)
    {
        TextureCombinersHandle handle = d.CreateTextureCombiners(1, c.binding, nullptr, true, false);
        ASSERT_TRUE(handle.IsValid());
        d.SetTextureCombiners(handle, nullptr, context);
        // Deleted without waiting for the set command to run. The caller's handle is cleared at
        // once, while the record has to live until the worker reaches the delete, which the queue
        // keeps behind the set.
        d.DeleteTextureCombiners(handle);
        EXPECT_FALSE(handle.IsValid());
        // Through the worker the real device gets resolved colour values and not the property
        // context, which belongs to the calling thread. The direct case below passes the context
        // itself, and that difference is why the table marks this row kOwnCalls.
        const std::vector<std::string> expected = { "CreateTextureCombiners(1.000000, true, false)", c.call,
                                                    "DeleteTextureCombiners(own)" };
        EXPECT_EQ(scope.Calls(), expected);
    }
    // Direct mode hands the real device its own handle and nulls the caller's.
    ClientScope direct(0);
    TextureCombinersHandle handle = direct.client->CreateTextureCombiners(1, &constant, nullptr, false, true);
    direct.client->SetTextureCombiners(handle, nullptr, context);
    direct.client->DeleteTextureCombiners(handle);
    EXPECT_FALSE(handle.IsValid());
    const std::vector<std::string> expected = { "CreateTextureCombiners(1.000000, false, true)",
                                                "SetTextureCombiners(ptr, null)", "DeleteTextureCombiners(own)" };
    EXPECT_EQ(direct.Calls(), expected);
}

TEST(GfxDeviceClientCommandSet, AbsentDataArrivesAsNullAndChannelsOnlyThroughTheWorker)
{
    for (uint32_t flags : { 0u, 1u })
    {
        SCOPED_TRACE(flags);
        ClientScope scope(flags);
        GfxDeviceClient& d = *scope.client;
        IndexBuffer* buffer = d.CreateIndexBuffer();
        scope.Calls();
        // Twelve bytes without contents: the size must arrive, along with a null pointer and no
        // data block.
        d.UpdateIndexBuffer(buffer, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 12, nullptr, 0);
        // The opposite case, a pointer to zero bytes. There is nothing to stream, so the worker
        // has no block to point the real device at.
        d.UploadSparseTextureTile(3, 0, 0, 0, kPixels, 0, 4);
        ChannelAssigns channels;
        // The threaded client forwards the channels in a call of their own before the plain
        // present, so the PresentFrame row cannot be compared with direct mode.
        d.PresentFrame(&channels);
        d.DeleteIndexBuffer(buffer);
        // Through the worker an empty tile comes without a pointer; direct mode passes the caller's.
        std::vector<std::string> expected = { "Handle(own)", "UpdateIndexBuffer(ptr, 1, 0, 12, null, 0)",
                                              std::string("UploadSparseTextureTile(3.000000, 0.000000, 0.000000, "
                                                          "0.000000, ") +
                                                  (flags != 0 ? "null" : "ptr") + ", 0.000000, 4.000000)" };
        // Direct mode presents without the channels.
        if (flags != 0)
            expected.push_back("PresentFrame(channels)");
        expected.push_back("PresentFrame()");
        expected.push_back("Handle(own)");
        expected.push_back("DeleteIndexBuffer(ptr)");
        EXPECT_EQ(scope.Calls(), expected);
    }
}

TEST(GfxDeviceClientCommandSet, ThreadedStatisticsComeFromTheWorkersSnapshot)
{
    ClientScope scope(1);
    GfxDeviceClient& d = *scope.client;
    d.AddBatchingStats(10, 20, 3);
    d.SynchronizeStats();
    // The worker must have run the first synchronise before the second call copies the snapshot;
    // without the wait the copy could still be the old one.
    d.FinishRendering();
    // The first call copied the snapshot before its command; the second sees what the worker synchronised.
    d.SynchronizeStats();
    // The third argument, 3, is the number of batched objects, and the single call counts as one
    // batch.
    EXPECT_EQ(d.GetFrameStats().GetDrawStats().dynamicBatchedObjects, 3);
    EXPECT_EQ(d.GetFrameStats().GetDrawStats().dynamicBatches, 1);
}

TEST(GfxDeviceClientStaging, StagedWritesLandByteForByteOrAreRefused)
{
    ClientScope scope(1);
    GfxDeviceClient& d = *scope.client;
    std::vector<uint8_t> zeros(64, 0);
    IndexBuffer* indices = d.CreateIndexBuffer();
    d.UpdateIndexBuffer(indices, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 64, zeros.data(), 0);
    VertexBuffer* vertices = d.CreateVertexBuffer();
    d.UpdateVertexBuffer(vertices, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 64, zeros.data(), 0);
    // The real buffers come into being on the worker, so it has to catch up before the test looks
    // through the client records at them.
    d.FinishRendering();
    ThreadedIndexBuffer* proxy = static_cast<ThreadedIndexBuffer*>(indices);
    // Reads memory that the worker writes, so call it only after FinishRendering.
    auto realBytes = [&]() { return RecordingGfxDevice::BufferBytes(RealOf(indices)); };

    // Offset and size 0: the whole buffer is staged.
    uint8_t* staging = (uint8_t*)d.BeginWriteIndices(indices, 0, 0);
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(proxy->stagingSize, 64u);
    // The values 1 to 64 contain no zero, so a byte that never arrived would stand out against the
    // zeros uploaded before.
    for (int i = 0; i < 64; ++i)
        staging[i] = (uint8_t)(i + 1);
    d.EndWriteIndices(indices, 64);
    // Ending a write gives up the staging block at once. The caller must not use the pointer
    // afterwards.
    EXPECT_EQ(proxy->stagingData, nullptr);
    d.FinishRendering();
    std::vector<uint8_t> expected(64);
    for (int i = 0; i < 64; ++i)
        expected[i] = (uint8_t)(i + 1);
    EXPECT_EQ(realBytes(), expected);

    // Nothing written: nothing sent, the staging freed.
    ASSERT_NE(d.BeginWriteIndices(indices, 8, 8), nullptr);
    const size_t before = scope.Written();
    d.EndWriteIndices(indices, 0);
    EXPECT_EQ(scope.Written(), before);
    EXPECT_EQ(proxy->stagingData, nullptr);

    // Past the real buffer's end: refused on the worker, the bytes unchanged.
    const struct
    {
        bool indexBuffer;
        size_t offset;
        const char* message;
    } refusals[] = {
        { true, 60, "Illegal offset/size in BeginWriteIndices()" },
        { false, 100, "Illegal offset/size in BeginWriteVertices()" },
    };
    for (const auto& c : refusals)
    {
        SCOPED_TRACE(c.message);
        LogCapture log;
        void* block = c.indexBuffer ? d.BeginWriteIndices(indices, c.offset, 8) : d.BeginWriteVertices(vertices, c.offset, 8);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0xEE, 8);
        if (c.indexBuffer)
            d.EndWriteIndices(indices, 8);
        else
            d.EndWriteVertices(vertices, 8);
        // The range is checked when the worker applies the command, so the message can be relied
        // on only after this wait. 60 + 8 = 68 runs past the 64 bytes, and offset 100 starts
        // beyond them.
        d.FinishRendering();
        EXPECT_TRUE(log.HasError(c.message));
    }
    // No 0xEE byte may have reached either buffer, not even the four index bytes at 60 to 63 that
    // would have been in range.
    EXPECT_EQ(realBytes(), expected);
    EXPECT_EQ(RecordingGfxDevice::BufferBytes(RealOf(vertices)), zeros);

    // More reported than begun: an error, and only the begun bytes are sent.
    {
        LogCapture log;
        uint8_t* block = (uint8_t*)d.BeginWriteVertices(vertices, 0, 64);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5A, 64);
        const size_t start = scope.Written();
        d.EndWriteVertices(vertices, 80);
        EXPECT_TRUE(log.HasError("EndWriteVertices: 80 bytes written into a staging block of 64"));
        // The id, a 16-byte header and the 64 bytes that were begun, not the 80 reported. The
        // worker therefore never reads past the staging block.
        EXPECT_EQ(scope.Written() - start, 4 + 16 + 64u);
        d.FinishRendering();
        EXPECT_EQ(RecordingGfxDevice::BufferBytes(RealOf(vertices)), std::vector<uint8_t>(64, 0x5A));
    }
    d.DeleteIndexBuffer(indices);
    d.DeleteVertexBuffer(vertices);
}

TEST(GfxDeviceClientDynamicVBO, ChunksStreamToTheRealBuffer)
{
    ClientScope scope(1);
    GfxDeviceClient& d = *scope.client;
    DynamicVBO& vbo = d.GetDynamicVBO();
    // The cast gives access to IsChunkValid, which the common interface does not offer.
    ThreadedDynamicVBO& threaded = static_cast<ThreadedDynamicVBO&>(vbo);
    ChannelAssigns channels;
    channels.Bind(kShaderChannelVertex, 0);
    VertexChannelsInfo layout = {};
    layout.channels[kShaderChannelVertex].dimension = 3;
    VertexDeclaration* declaration = d.GetVertexDeclaration(layout);
    d.FinishRendering();

    // Indices asked for, none released: nothing sent and nothing drawn.
    void* vertices = nullptr;
    void* indices = nullptr;
    ASSERT_TRUE(vbo.GetChunk(12, 4, 6, kPrimitiveTriangles, &vertices, &indices));
    ASSERT_NE(indices, nullptr);
    size_t start = scope.Written();
    // Four vertices but no indices, in a chunk that asked for six, leave nothing to draw as an
    // indexed chunk. It is invalidated, so the DrawChunk that follows writes nothing either.
    vbo.ReleaseChunk(4, 0);
    vbo.DrawChunk(channels, declaration);
    EXPECT_EQ(scope.Written(), start);
    EXPECT_FALSE(threaded.IsChunkValid());

    // No indices and five vertices: the header and the streamed vertices, then drawn.
    scope.Calls();
    ASSERT_TRUE(vbo.GetChunk(12, 5, 0, kPrimitiveTriangles, &vertices, nullptr));
    for (int i = 0; i < 60; ++i)
        ((uint8_t*)vertices)[i] = (uint8_t)(i * 3);
    start = scope.Written();
    vbo.ReleaseChunk(5, 0);
    // Id, header, length, five vertices of 12 bytes and the closing marker: 88 bytes.
    EXPECT_EQ(scope.Written() - start, 4 + 16 + 4 + 60 + 4u);
    vbo.DrawChunk(channels, declaration);
    const std::vector<std::string> calls = scope.Calls();
    ASSERT_FALSE(calls.empty());
    // No index buffer, one stream and one range: the chunk was made without indices.
    EXPECT_EQ(calls.back(), "DrawBuffers(null, 1, 1)");
    ASSERT_FALSE(scope.real->Draws().empty());
    std::vector<uint8_t> streamed(60);
    for (int i = 0; i < 60; ++i)
        streamed[i] = (uint8_t)(i * 3);
    EXPECT_EQ(scope.real->Draws().back().vertexBytes, streamed);

    // The real buffer refuses: the streamed bytes are read and dropped, nothing is released or drawn after.
    scope.real->SetBufferLockFails(true);
    ASSERT_TRUE(vbo.GetChunk(12, 3, 0, kPrimitiveTriangles, &vertices, nullptr));
    vbo.ReleaseChunk(3, 0);
    scope.real->SetBufferLockFails(false);
    // A probe for the position in the queue. Had the refused chunk left bytes unread, the worker
    // would take vertex data for the next id and this viewport call would not come out exactly
    // once.
    d.SetViewport(RectInt(0, 0, 4, 4));
    const std::vector<std::string> refused = scope.Calls();
    EXPECT_EQ(std::count(refused.begin(), refused.end(), "SetViewport({})"), 1) << "the stream stays in step";

    // Released past the chunk: an error, clamped to what was staged.
    LogCapture log;
    ASSERT_TRUE(vbo.GetChunk(12, 4, 0, kPrimitiveTriangles, &vertices, nullptr));
    start = scope.Written();
    vbo.ReleaseChunk(10, 0);
    EXPECT_TRUE(log.HasError("DynamicVBO: released 10 vertices and 0 indices of a chunk of 4 and 0"));
    // Ten vertices are cut to the four staged, so 4 * 12 = 48 bytes are streamed and the command
    // takes 76 bytes.
    EXPECT_EQ(scope.Written() - start, 4 + 16 + 4 + 48 + 4u);
    d.FinishRendering();
}

TEST(GfxDeviceClientSurfaces, ContentsFollowClearsDrawsAndTargetChanges)
{
    // The contents state is kept on the calling thread, so a bare client without any device is
    // enough to follow it.
    ClientScope scope(kClientDeviceBare | kClientDeviceThreaded);
    GfxDeviceClient& d = *scope.client;
    RenderSurfaceHandle a = d.CreateRenderColorSurface(1, 8, 8, 1, 0, kTexDim2D, 0, 0);
    RenderSurfaceHandle b = d.CreateRenderColorSurface(2, 8, 8, 1, 0, kTexDim2D, 0, 0);
    RenderSurfaceHandle depth = d.CreateRenderDepthSurface(0, 8, 8, 1, kTexDim2D, 2, 0);
    // As the steps below show, the state is 1 after a clear, 2 after a draw, 3 once a drawn
    // surface stops being the target, and 0 when its contents need not be kept.
    auto state = [](RenderSurfaceHandle h) { return static_cast<ClientDeviceRenderSurface*>(h.object)->contentsState; };
    // The depth surface stays the same in each setup, so a change of target here only ever swaps
    // the colour surface.
    auto target = [&](RenderSurfaceHandle color) {
        GfxRenderTargetSetup setup;
        setup.color[0] = color.object;
        setup.depth = depth.object;
        setup.colorCount = 1;
        d.SetRenderTargets(setup);
    };
    const float black[4] = {};
    target(a);
    // The steps build on each other and must run in this order. After the draw both surfaces are
    // at 2. Binding b moves a to 3, while depth stays bound and keeps its 2. Ignoring a brings it
    // to 0, and ignoring the current target then clears depth, which is bound together with b.
    const struct
    {
        const char* step;
        std::function<void()> run;
        int a, depth;
    } steps[] = {
        { "colour clear", [&] { d.Clear(kGfxClearColor, black, 1.0f, 0); }, 1, 0 },
        { "depth clear", [&] { d.Clear(kGfxClearDepth, black, 1.0f, 0); }, 1, 1 },
        { "draw", [&] { d.BeforeDrawCall(); }, 2, 2 },
        { "other colour target, same depth", [&] { target(b); }, 3, 2 },
        { "ignore on the surface", [&] { d.IgnoreNextUnresolveOnRS(a); }, 0, 2 },
        { "ignore on the current target", [&] { d.IgnoreNextUnresolveOnCurrentRenderTarget(); }, 0, 0 },
        { "back to a, draw", [&] { target(a); d.BeforeDrawCall(); }, 2, 2 },
        { "discard", [&] { d.DiscardContents(a); }, 0, 2 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.step);
        s.run();
        EXPECT_EQ(state(a), s.a);
        EXPECT_EQ(state(depth), s.depth);
    }
    // Presenting and starting frame statistics clear the back buffer's.
    GfxRenderTargetSetup back;
    back.color[0] = d.GetBackBufferColorSurface();
    back.depth = d.GetBackBufferDepthSurface();
    back.colorCount = 1;
    d.SetRenderTargets(back);
    // Brings the back buffer to 2, so that the 0 after presenting is a change and not the starting
    // value. The draw before BeginFrameStats does the same for that check.
    d.BeforeDrawCall();
    EXPECT_EQ(static_cast<ClientDeviceRenderSurface*>(back.color[0])->contentsState, 2);
    d.PresentFrame();
    EXPECT_EQ(static_cast<ClientDeviceRenderSurface*>(back.color[0])->contentsState, 0);
    d.BeforeDrawCall();
    d.BeginFrameStats();
    EXPECT_EQ(static_cast<ClientDeviceRenderSurface*>(back.depth)->contentsState, 0);

    // Colour and depth of different sizes: an error, the targets set anyway.
    RenderSurfaceHandle small = d.CreateRenderDepthSurface(0, 4, 4, 1, kTexDim2D, 2, 0);
    LogCapture log;
    GfxRenderTargetSetup mismatched;
    mismatched.color[0] = a.object;
    mismatched.depth = small.object;
    mismatched.colorCount = 1;
    d.SetRenderTargets(mismatched);
    EXPECT_TRUE(log.HasError("Dimensions of color surface does not match dimensions of depth surface"));
    EXPECT_EQ(d.GetActiveRenderDepthSurface().object, small.object);
    // The bare client's records are its own to free: nothing reads its queue.
    for (RenderSurfaceHandle* h : { &a, &b, &depth, &small })
        delete static_cast<ClientDeviceRenderSurface*>(h->object);
}

TEST(GfxDeviceClientDynamicVBO, DynamicBatchingDrawsThroughTheRealBuffer)
{
    for (uint32_t flags : { 0u, 1u })
    {
        SCOPED_TRACE(flags);
        ClientScope scope(flags);
        GfxDeviceClient& d = *scope.client;
        ChannelAssigns channels;
        channels.Bind(kShaderChannelVertex, 0);
        VertexChannelsInfo layout = {};
        layout.channels[kShaderChannelVertex].dimension = 3;
        VertexDeclaration* declaration = d.GetVertexDeclaration(layout);
        // The vertex values do not matter, only the counts and the handles do.
        const SpriteVertex quad[4] = {};
        const uint16_t indices[6] = { 0, 1, 2, 2, 1, 3 };
        const Matrix4x4f matrix = Translation(1);
        // Drops the call for the declaration, so that the first entry of the next list belongs to
        // the batch.
        scope.Calls();
        // Direct: the base's batching on the client, its chunk from the real buffer, drawn with the real declaration.
        // Sprite vertices go out as position, colour and UV: 24 bytes.
        const uint32_t mask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
        // Room for exactly one quad: four vertices and six indices. The 24-byte stride has to
        // match the mask: 12 for position, 4 for colour and 8 for UV.
        d.BeginDynamicBatching(channels, mask, 24, declaration, 4, 6, kPrimitiveTriangles);
        d.DynamicBatchSprite(&matrix, quad, 4, indices, 6, 0xFFFFFFFFu);
        d.EndDynamicBatching(kNoScaleTransform);
        const std::vector<std::string> calls = scope.Calls();
        // The draw is looked up and not compared as a whole list, since the calls around it differ
        // between the modes. All three handles must be the real device's own, and the index count
        // must be 6.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "Handle(own, own, own, 6.000000)"), calls.end())
            << ::testing::PrintToString(calls);
        // Through the worker the real device begins the batch; directly the client does.
        ASSERT_FALSE(calls.empty());
        // rfind from position 0 finds the text only at the very start, so this tests for a prefix.
        // It must be there exactly when the client is threaded.
        EXPECT_EQ(calls.front().rfind("BeginDynamicBatching(", 0) == 0, flags != 0);
        ASSERT_FALSE(scope.real->Draws().empty());
        EXPECT_EQ(scope.real->Draws().back().ranges[0].indexCount, 6u);
    }
}
}
