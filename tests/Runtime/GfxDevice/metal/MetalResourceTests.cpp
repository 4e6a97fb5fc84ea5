/*
 * Checks how the Metal device feeds the GPU: shader constants in a ring of buffers, vertex and
 * index buffers, shader programs, textures with their samplers, and pixel readbacks. Constants
 * take the longest path: a block is reserved per stage, parameter values are converted into it,
 * and the block is bound at an offset. Results are read back from the ring's memory or from the
 * Metal message log, which tests clear before the step they count. Arrays of programs, parameters
 * and values are indexed by shader type, with null for unused stages.
 */
#include "MetalFrameFixture.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramsMetal.h"
#include "Runtime/GfxDevice/metal/TexturesMetal.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Math/FloatToHalf.h"
#include "Runtime/Shaders/MaterialPropertyBlock.h"
#include "Runtime/Shaders/ShaderImpl/TexEnv.h"

using namespace metaltest;

namespace
{

Vireshold::FastPropertyName PropertyName(const char* text)
{
    Vireshold::FastPropertyName name;
    name.Init(text);
    return name;
}


// A program's parameters: one constant buffer of `size` bytes.
struct Params
{
    // The buffer starts without parameters. Tests add them by byte offset, and `size` is the limit
    // that a parameter must fit within to be written.
    explicit Params(int size)
    {
        GpuProgramParameters::ConstantBuffer cb;
        cb.m_Name = PropertyName("Globals");
        cb.m_Size = size;
        cb.m_BindIndex = 0;
        params.GetConstantBuffers().push_back(cb);
    }
    // Handed to the device by address, so a Params object has to outlive the calls that use it.
    GpuProgramParameters params;
};

// The device's constant ring and the bytes of its current block for a stage.
class MetalResources : public MetalFrame
{
protected:
    ConstantBuffersMetal& Ring() { return m_Device->GetConstantBuffers(); }
    // Adds three parts: the buffer's memory, the block's offset in it and the stage's offset in
    // the block. A block at 128 with its fragment stage at 80 gives byte 208. Fetch the pointer
    // again after a call that can start a new block, because the old one then shows outdated
    // values.
    const uint8_t* StageBytes(int type)
    {
        return Ring().GetContents() + Ring().GetBlockOffset() + Ring().GetStageOffset(type);
    }
    // Counts log lines containing the text since the log was last cleared, so a short text can
    // match more messages than intended.
    size_t CountLines(const std::string& text) const { return MTLLogLinesWith(text).size(); }
};
}

// The ring has four slots, and a frame takes slot (frame + 1) % 4: frame 3 uses slot 0, frame 4
// slot 1. A slot's buffer is reused only if the frame that last took it is not later than the safe
// frame; otherwise the GPU may still be reading it and a new buffer replaces it.
TEST_F(MetalResources, FourBusyFramesMakeFourBuffersAndAFifthReplacesTheBusySlotUntilTheGpuCatchesUp)
{
    // Device creation took slot 1 in frame 0; frames 1 to 3 fill the other slots.
    for (int frame = 1; frame <= 3; ++frame)
        Ring().NewFrame(frame);
    EXPECT_EQ(CountLines("newBufferWithLength:options: 524288 0"), 3u);
    for (int slot = 0; slot < 4; ++slot)
        ASSERT_NE(Ring().GetBuffer(slot), nullptr) << slot;
    EXPECT_EQ(Ring().GetBuffer(0)->label(), "ConstBuffer_3");
    EXPECT_EQ(Ring().GetBuffer(2)->label(), "ConstBuffer_1");

    // Frame 4 comes back to slot 1, last taken in frame 0: the GPU is past it (safe frame 0).
    MTLBuffer* slot1 = Ring().GetBuffer(1);
    // Slot 1 was last taken in frame 0 and the safe frame is 0, so 0 <= 0 permits the reuse.
    Ring().NewFrame(4);
    EXPECT_EQ(Ring().GetBuffer(1), slot1);
    // Frame 5 reaches slot 2, taken in frame 1 and not yet completed: a new buffer in its place.
    MTLBuffer* slot2 = Ring().GetBuffer(2);
    Ring().NewFrame(5);
    EXPECT_NE(Ring().GetBuffer(2), slot2);
    EXPECT_EQ(Ring().GetBuffer(2)->label(), "ConstBuffer_5");
    // Taking a slot records the frame in it. Without this, a later visit would compare an old
    // number with the safe frame and overwrite constants still in use.
    EXPECT_EQ(Ring().GetLastUsed(2), 5);

    // Once frame 2 is reported complete, slot 3 (last taken in frame 2) is reused.
    Ring().SetSafeFrame(2);
    MTLBuffer* slot3 = Ring().GetBuffer(3);
    const size_t made = CountLines("newBufferWithLength:");
    Ring().NewFrame(6);
    EXPECT_EQ(Ring().GetBuffer(3), slot3);
    EXPECT_EQ(CountLines("newBufferWithLength:"), made);

    // Clear drops the buffers but not the frame numbers.
    Ring().Clear();
    EXPECT_EQ(Ring().GetBuffer(3), nullptr);
    EXPECT_EQ(Ring().GetFrame(), 6);
    EXPECT_EQ(Ring().GetSafeFrame(), 2);
}

// Checks where blocks land, in three steps: two stages sharing a block, a block that no longer
// fits, and the copy of a block into the next buffer. Space is reserved between
// BeginAllocConstants and EndAllocConstants, and the stage offsets hold for the block made last.
TEST_F(MetalResources, BlocksAre64ByteAlignedMoveToTheNextBufferWhenFullAndCopyTheirPredecessor)
{
    ConstantBuffersMetal& ring = Ring();
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);

    // Two stages: the fragment constants follow the vertex ones; the block rounds up to 64.
    ring.BeginAllocConstants();
    ring.AllocConstantSpace(kShaderVertex, 36);
    ring.AllocConstantSpace(kShaderFragment, 20);
    ASSERT_TRUE(ring.EndAllocConstants());
    EXPECT_EQ(ring.GetStageOffset(kShaderFragment), 36);
    EXPECT_EQ(ring.GetBlockSize(), 64);

    // The fragment stage binds at index 0, at block offset + its stage offset.
    MTLClearLog();
    // The last number of each logged message is the buffer index, and it is 0 for both stages
    // although 7 is passed. The 7 must not turn up as the index.
    ring.BindBuffer(kShaderFragment, 7, metal::g_CurrentEncoder.get());
    ring.BindBuffer(kShaderVertex, 7, metal::g_CurrentEncoder.get());
    const std::vector<std::string> binds = MTLLogLines();
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_NE(binds[0].find("setFragmentBuffer:offset:atIndex: " + ring.GetCurrentBuffer()->objectID() + " " +
                            std::to_string(ring.GetBlockOffset() + 36) + " 0"),
              std::string::npos)
        << binds[0];
    EXPECT_NE(binds[1].find("setVertexBuffer:offset:atIndex: " + ring.GetCurrentBuffer()->objectID() + " " +
                            std::to_string(ring.GetBlockOffset()) + " 0"),
              std::string::npos)
        << binds[1];

    // A 100-byte block at 0x7FFC0 takes 128 bytes and does not fit: offset 0 of the next buffer.
    ring.NewFrame(2);
    ring.BeginAllocConstants();
    // 0x7FFC0 is 524224, so exactly one 64-byte unit of the 524288-byte buffer is left.
    ring.AllocConstantSpace(kShaderVertex, 0x7FFC0);
    ASSERT_TRUE(ring.EndAllocConstants());
    MTLBuffer* big = ring.GetCurrentBuffer();
    ring.BeginAllocConstants();
    // The start of the next block is already known after BeginAllocConstants. It can still change
    // in EndAllocConstants, once the total size shows that the block does not fit.
    EXPECT_EQ(ring.GetBlockOffset(), 0x7FFC0);
    ring.AllocConstantSpace(kShaderVertex, 100);
    ASSERT_TRUE(ring.EndAllocConstants());
    EXPECT_EQ(ring.GetBlockOffset(), 0);
    EXPECT_EQ(ring.GetBlockSize(), 128);
    EXPECT_NE(ring.GetCurrentBuffer(), big);

    // A copy of the previous block across the end of a buffer reads it from the old buffer.
    ring.NewFrame(3);
    ring.BeginAllocConstants();
    // Leaves exactly 128 bytes. The 100-byte block that follows is rounded up to 128 and ends on
    // the last byte of the buffer: a block that just fits stays where it is.
    ring.AllocConstantSpace(kShaderVertex, 0x80000 - 128);
    ring.EndAllocConstants();
    ring.BeginAllocConstants();
    ring.AllocConstantSpace(kShaderVertex, 100);
    ring.EndAllocConstants();
    ASSERT_EQ(ring.GetBlockOffset(), 0x80000 - 128);
    // Taken before the copy, because GetContents afterwards refers to the new buffer.
    uint8_t* old = ring.GetContents() + ring.GetBlockOffset();
    for (int i = 0; i < 128; ++i)
        old[i] = (uint8_t)i;
    MTLBuffer* before = ring.GetCurrentBuffer();
    // A draw that changes some constants needs its own block, since earlier draws still refer to
    // the old one. The 128 bytes do not fit behind the previous block, so the copy goes from the
    // end of the old buffer to offset 0 of the next.
    ring.CopyPreviousBlockForNewDrawCall();
    EXPECT_NE(ring.GetCurrentBuffer(), before);
    EXPECT_EQ(ring.GetBlockOffset(), 0);
    EXPECT_EQ(std::memcmp(ring.GetContents(), old, 128), 0);
}

TEST_F(MetalResources, OversizedBlocksAndConstantsOutsideTheirStageAreRefused)
{
    ConstantBuffersMetal& ring = Ring();
    {
        LogCapture log;
        ring.BeginAllocConstants();
        // This stage alone would fill a buffer exactly. With the fragment stage the sum is 786432
        // bytes, more than any one buffer holds, so the whole block is refused.
        ring.AllocConstantSpace(kShaderVertex, 0x80000);
        ring.AllocConstantSpace(kShaderFragment, 0x40000);
        EXPECT_FALSE(ring.EndAllocConstants());
        EXPECT_TRUE(log.HasError("a constant block of more than 524288 bytes is refused"));
        // After a refusal no stage has memory to write to, and a caller that ignored the result
        // gets null instead of an address in an earlier block.
        EXPECT_EQ(ring.StageDestination(kShaderVertex, 0, 4), nullptr);
    }
    ring.BeginAllocConstants();
    ring.AllocConstantSpace(kShaderVertex, 32);
    ASSERT_TRUE(ring.EndAllocConstants());
    // Bytes 16 to 31 end exactly at the block's size and are allowed. Starting at 20, the same 16
    // bytes would end at 36 and are refused, as is a negative offset.
    EXPECT_NE(ring.StageDestination(kShaderVertex, 16, 16), nullptr);
    LogCapture log;
    EXPECT_EQ(ring.StageDestination(kShaderVertex, 20, 16), nullptr);
    EXPECT_EQ(ring.StageDestination(kShaderVertex, -4, 4), nullptr);
    EXPECT_TRUE(log.HasError("lies outside its 32-byte block"));

    // Through a program: a parameter past the stage's size is skipped, the others are written.
    Params p(32);
    p.params.AddVectorParam(0, kShaderParamFloat, 4, "_Inside", 0, nullptr);
    // Four floats from byte 28 reach byte 44 of a 32-byte buffer. This parameter is left out as a
    // whole rather than cut off at the end.
    p.params.AddVectorParam(28, kShaderParamFloat, 4, "_Outside", 0, nullptr);
    GpuProgramMetal* program = CreateMetalShaderVireshold(kVertexText);
    // The values lie in the order of the parameters, 16 bytes for each vector: the first four
    // floats belong to _Inside, the other four to _Outside.
    float values[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    GpuProgram* programs[kShaderTypeCount] = { nullptr, program };
    const GpuProgramParameters* params[kShaderTypeCount] = { nullptr, &p.params };
    const uint8_t* buffers[kShaderTypeCount] = { nullptr, reinterpret_cast<const uint8_t*>(values) };
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->SetShadersThreadable(programs, params, buffers);
    EXPECT_EQ(At<float>(StageBytes(kShaderVertex), 12), 4.0f);
    EXPECT_EQ(At<float>(StageBytes(kShaderVertex), 28), 0.0f) << "nothing written past the block";
    EXPECT_TRUE(log.HasError("a shader constant at 28 (16 bytes) lies outside its 32-byte block"));
    delete program;
}

// Source values are floats, and the parameter type decides how they are stored. The rows pair each
// type with its size in bytes: float 4, integer 4, boolean 1, half 2, short 2. The property-block
// writers at the end follow different rules for booleans and matrices.
TEST_F(MetalResources, ValuesAreStoredAsTheirParameterTypeSays)
{
    uint8_t bytes[64];
    const float values[4] = { 2.75f, -1.5f, 0.0f, 70000.0f };
    const struct
    {
        int type;
        int size;
    } rows[] = { { 0, 4 }, { 1, 4 }, { 2, 1 }, { 3, 2 }, { 4, 2 } };
    for (const auto& row : rows)
    {
        // The 0xEE fill reveals stray writes. Data starts at byte 8, so byte 7 and the byte after
        // four components must keep the fill; for type 2 those components are bytes 8 to 11 and
        // the guard is byte 12.
        std::memset(bytes, 0xEE, sizeof(bytes));
        WriteToCB(Ring(), bytes, row.type, 8, values, 4);
        EXPECT_EQ(bytes[7], 0xEE) << row.type;
        EXPECT_EQ(bytes[8 + 4 * row.size], 0xEE) << "exactly count components: " << row.type;
        switch (row.type)
        {
            case 0:
                EXPECT_EQ(At<float>(bytes, 12), -1.5f);
                break;
            case 1:
                EXPECT_EQ(At<int32_t>(bytes, 8), 2);
                EXPECT_EQ(At<int32_t>(bytes, 12), -1) << "truncated toward zero";
                EXPECT_EQ(At<int32_t>(bytes, 20), 70000);
                break;
            case 2:
                // Nonzero becomes 1 and zero stays 0: 2.75 gives 1 in byte 8, and the third value,
                // 0.0, gives 0 in byte 10.
                EXPECT_EQ(bytes[8], 1);
                EXPECT_EQ(bytes[10], 0);
                break;
            case 3:
            {
                uint16_t half;
                // The expected bits come from the engine's own converter, so this case checks the
                // type and position of the value, not the rounding.
                g_FloatToHalf.Convert(values[1], half);
                EXPECT_EQ(At<uint16_t>(bytes, 10), half);
                break;
            }
            case 4:
                EXPECT_EQ(At<int16_t>(bytes, 10), -1);
                // Byte 14 holds the fourth component, 8 + 3 * 2. 70000 does not fit into 16 bits
                // and is held at 32767 instead of wrapping round.
                EXPECT_EQ(At<int16_t>(bytes, 14), 32767) << "past the range: its end";
                break;
        }
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Converting NaN to an integer is undefined in C++, so the writer has to handle it itself; the
    // stored result is 0.
    WriteToCB(Ring(), bytes, 1, 0, &nan, 1);
    EXPECT_EQ(At<int32_t>(bytes, 0), 0);

    // Property-block writers: a boolean vector as 32-bit integers, a matrix of a non-float type as halves.
    Ring().BeginAllocConstants();
    Ring().AllocConstantSpace(kShaderVertex, 128);
    ASSERT_TRUE(Ring().EndAllocConstants());
    SetValuesFunctorMetal functor{ *m_Device, Ring() };
    const float flags[4] = { 1.0f, 0.0f, 3.0f, 0.0f };
    // Here a boolean vector takes four bytes a component and keeps its whole number: 3.0 is stored
    // as 3, where WriteToCB would store a single byte of 1.
    functor.SetVectorVal(kShaderVertex, 2, 0, flags, 4);
    EXPECT_EQ(At<int32_t>(StageBytes(kShaderVertex), 0), 1);
    EXPECT_EQ(At<int32_t>(StageBytes(kShaderVertex), 8), 3);
    Matrix4x4f m;
    for (int i = 0; i < 16; ++i)
        m.m_Data[i] = (float)i;
    // Sixteen halves fill bytes 32 to 63, so element 15 sits at 32 + 15 * 2 = 62. Byte 64 must
    // still be zero, which shows that the matrix was not written as floats.
    functor.SetMatrixVal(kShaderVertex, 3, 32, m);
    uint16_t half15;
    g_FloatToHalf.Convert(15.0f, half15);
    EXPECT_EQ(At<uint16_t>(StageBytes(kShaderVertex), 32 + 30), half15);
    EXPECT_EQ(At<uint32_t>(StageBytes(kShaderVertex), 64), 0u) << "32 bytes, not 64";
    // A float matrix takes 64 bytes and ends exactly at the block's 128th byte, with element 15 at
    // 64 + 60.
    functor.SetMatrixVal(kShaderVertex, 0, 64, m);
    EXPECT_EQ(At<float>(StageBytes(kShaderVertex), 64 + 60), 15.0f);
}

// First sets a fragment program with zero values, then applies a property block over it.
// Properties are matched to the program's parameters by name, so the order in which they were
// added does not matter.
TEST_F(MetalResources, PropertyBlocksWriteVectorsByColumnsAndBindTexturesOfTheProgram)
{
    Params p(64);
    p.params.AddVectorParam(0, kShaderParamFloat, 4, "_Scalar", 0, nullptr);
    p.params.AddVectorParam(16, kShaderParamFloat, 4, "_Tint", 0, nullptr);
    p.params.AddTextureParam(3, 2, "_MainTex", kTexDim2D, nullptr);
    p.params.MakeReady();
    GpuProgramMetal* program = CreateMetalShaderVireshold(kFragmentText);
    GpuProgram* programs[kShaderTypeCount] = { nullptr, nullptr, program };
    const GpuProgramParameters* params[kShaderTypeCount] = { nullptr, nullptr, &p.params };
    // Two vectors of 16 bytes and one texture entry of 12 bytes, laid out as SetShadersThreadable
    // reads them.
    uint8_t values[2 * 16 + 12] = {};
    const uint8_t* buffers[kShaderTypeCount] = { nullptr, nullptr, values };
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->SetShadersThreadable(programs, params, buffers);

    RenderSurfaceMetal* texture = Color(4, 4, 1, 0);
    // The property block carries only a texture id. The id must be in the table before the block
    // is applied, or there would be no texture to bind.
    TexturesMetal::AddCreatedTexture(55, texture->texture.get());
    MaterialPropertyBlock block;
    block.AddPropertyFloat(PropertyName("_Scalar"), 9.0f);
    const float tint[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
    block.AddPropertyVector(PropertyName("_Tint"), tint);
    block.AddPropertyTexture(PropertyName("_MainTex"), kTexDim2D, 55);
    // The program has no parameter of this name, so the property is skipped; the counts below
    // still find one texture and one sampler.
    block.AddPropertyTexture(PropertyName("_Missing"), kTexDim2D, 55);
    MTLClearLog();
    m_Device->SetMaterialProperties(block);
    // Fetched after the properties are applied, since applying them may move the constants to a
    // new block.
    const uint8_t* stage = StageBytes(kShaderFragment);
    EXPECT_EQ(At<float>(stage, 0), 9.0f);
    EXPECT_EQ(At<float>(stage, 4), 0.0f) << "one column: (x, 0, 0, 0)";
    EXPECT_EQ(At<float>(stage, 28), 0.4f);
    EXPECT_EQ(m_Device->GetBoundTexture(kShaderFragment, 3), 55);
    EXPECT_EQ(CountLines("setFragmentTexture:atIndex: " + texture->texture->objectID() + " 3"), 1u);
    EXPECT_EQ(CountLines("setFragmentSamplerState:atIndex:"), 1u) << "at the sampler unit, once";
    TexturesMetal::RemoveCreatedTexture(55);
    delete program;
}

TEST_F(MetalResources, BuffersKeepOrRenewTheirMetalBufferByModeAndCountUploads)
{
    const uint8_t data[32] = { 1, 2, 3 };
    VertexBuffer* vb = m_Device->CreateVertexBuffer();
    ASSERT_NE(vb, nullptr);
    // A copy, not a reference: the counters go on rising with each update, and the differences
    // below need the old values.
    const GfxDeviceStats::DrawStats before = m_Device->GetFrameStats().GetDrawStats();
    m_Device->UpdateVertexBuffer(vb, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 32, data, 0);
    MTLBuffer* dynamic = static_cast<VertexBufferMetal*>(vb)->GetMetalBuffer();
    ASSERT_NE(dynamic, nullptr);
    m_Device->UpdateVertexBuffer(vb, kGfxBufferModeDynamic, kGfxBufferLabelDefault, 32, data, 0);
    EXPECT_EQ(static_cast<VertexBufferMetal*>(vb)->GetMetalBuffer(), dynamic) << "mode 1, one size: written in place";
    // Changing the mode renews the buffer even though the size stays at 32 bytes.
    m_Device->UpdateVertexBuffer(vb, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 32, data, 0);
    MTLBuffer* immutable = static_cast<VertexBufferMetal*>(vb)->GetMetalBuffer();
    EXPECT_NE(immutable, dynamic);
    m_Device->UpdateVertexBuffer(vb, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 32, nullptr, 0);
    EXPECT_NE(static_cast<VertexBufferMetal*>(vb)->GetMetalBuffer(), immutable) << "mode 0: new each time";
    EXPECT_EQ(vb->GetBufferSize(), 32u);
    const GfxDeviceStats::DrawStats& after = m_Device->GetFrameStats().GetDrawStats();
    // Four updates were made, one of them with null data. The other three count 32 bytes each,
    // which makes 96.
    EXPECT_EQ(after.vboUploads - before.vboUploads, 3) << "only updates with data count";
    EXPECT_EQ(after.vboUploadBytes - before.vboUploadBytes, 96);

    // A wrap gives fresh storage of the same size.
    MTLBuffer* beforeWrap = static_cast<VertexBufferMetal*>(vb)->GetMetalBuffer();
    // After a wrap, writing starts again at the front while the GPU may still read the old
    // contents, so the buffer gets new storage instead of being overwritten.
    vb->NotifyCircularBufferWrap();
    EXPECT_NE(static_cast<VertexBufferMetal*>(vb)->GetMetalBuffer(), beforeWrap);
    EXPECT_EQ(static_cast<VertexBufferMetal*>(vb)->GetMetalBuffer()->length(), 32u);
    m_Device->DeleteVertexBuffer(vb);

    // Writing indices counts the whole buffer; the pointer is the buffer's memory at the offset.
    IndexBuffer* ib = m_Device->CreateIndexBuffer();
    m_Device->UpdateIndexBuffer(ib, kGfxBufferModeCircular, kGfxBufferLabelDefault, 64, nullptr, 0);
    const int uploads = m_Device->GetFrameStats().GetDrawStats().ibUploads;
    const int bytes = m_Device->GetFrameStats().GetDrawStats().ibUploadBytes;
    uint8_t* write = static_cast<uint8_t*>(m_Device->BeginWriteIndices(ib, 16, 8));
    EXPECT_EQ(write, static_cast<uint8_t*>(static_cast<IndexBufferMetal*>(ib)->GetMetalBuffer()->contents()) + 16);
    // 60 + 8 is 68, past the 64 bytes of the buffer, so no pointer is returned. The upload
    // counters include both calls at the full buffer size: 2 * 64 = 128.
    EXPECT_EQ(m_Device->BeginWriteIndices(ib, 60, 8), nullptr) << "past the end";
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().ibUploads - uploads, 2);
    EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().ibUploadBytes - bytes, 128);
    m_Device->DeleteIndexBuffer(ib);

    // The dynamic buffer: ring mode, 4 MiB of vertices, 64 KiB of indices.
    DynamicVBO* vbo = m_Device->CreateDynamicVBO();
    ASSERT_NE(dynamic_cast<GenericDynamicVBO*>(vbo), nullptr);
    EXPECT_EQ(static_cast<GenericDynamicVBO*>(vbo)->GetBufferMode(), kGfxBufferModeCircular);
    DynamicVBO* owned = vbo;
    KORVA_DELETE(owned, kMemGfxDevice);
}

// Covers both ways to make a program: from text with a stage prefix, and from plain source or a
// library with a named entry point. They report failure differently: the first returns a program
// that is not supported, the source helper returns null.
TEST_F(MetalResources, ProgramsTellTheirStageFromThePrefixAndReportCompilerFailures)
{
    const struct
    {
        const char* text;
        int type;
        const char* compiled;
    } rows[] = {
        { "metal_vsXvertex float4 xlatMtlMain()", kShaderVertex, "vertex float4 xlatMtlMain()" },
        { "metal_fs fragment half4 xlatMtlMain()", kShaderFragment, "fragment half4 xlatMtlMain()" },
        { "metal_vx fragment half4 xlatMtlMain()", kShaderFragment, "fragment half4 xlatMtlMain()" },
    };
    for (const auto& row : rows)
    {
        GpuProgramMetal* program = CreateMetalShaderVireshold(row.text);
        EXPECT_EQ(program->GetShaderType(), row.type) << row.text;
        EXPECT_EQ(program->GetImplType(), row.type) << row.text;
        ASSERT_NE(program->GetFunction(), nullptr) << row.text;
        EXPECT_EQ(program->GetFunction()->source(), row.compiled);
        EXPECT_EQ(program->GetFunction()->name(), "xlatMtlMain");
        EXPECT_TRUE(program->IsSupported());
        delete program;
    }

    // Errors and warnings: their texts (or "<unknown>"), then the source line by line.
    MTLInjectCompileOutcome(2, "Compilation failed", "line 2: unknown type");
    MTLInjectCompileOutcome(1, "", "");
    {
        LogCapture log;
        GpuProgramMetal* broken = CreateMetalShaderVireshold("metal_fs fragment half4 xlatMtlMain()\n\nline two");
        EXPECT_FALSE(broken->IsSupported());
        const std::vector<LogCapture::Line> lines = log.Lines();
        ASSERT_GE(lines.size(), 3u);
        // The two error texts are joined into one message. The source follows, one log entry for
        // each line, and its blank line gets no entry of its own: "line two" comes directly after
        // the first line.
        EXPECT_EQ(lines[0].text, "Compilation failed\nline 2: unknown type\n\n");
        EXPECT_EQ(lines[1].text, "fragment half4 xlatMtlMain()\n");
        EXPECT_EQ(lines[2].text, "line two\n");
        delete broken;
    }
    {
        LogCapture log;
        GpuProgramMetal* warned = CreateMetalShaderVireshold(kFragmentText);
        EXPECT_TRUE(warned->IsSupported()) << "a warning still gives a library";
        ASSERT_FALSE(log.Lines().empty());
        EXPECT_EQ(log.Lines()[0].text, "<unknown>\n\n\n");
        delete warned;
    }
    // A missing entry point: the message, and no program from the source helpers.
    LogCapture log;
    EXPECT_EQ(CreateMetalShaderSource(kShaderVertex, "vertex float4 other()", "ffpMtlVProgMain"), nullptr);
    EXPECT_EQ(log.Lines().back().text, "Metal: Failed to get shader entry point 'ffpMtlVProgMain'\n");
    // One library can hold several functions. The entry point is picked by its name, so "b" yields
    // the fragment function although "a" comes first in the source.
    std::shared_ptr<MTLLibrary> library = CreateMTLLibraryFromSource("vertex float4 a() fragment half4 b()");
    ASSERT_NE(library, nullptr);
    GpuProgramMetal* fromLibrary = CreateMetalShaderFromLibrary(kShaderFragment, library.get(), "b");
    ASSERT_NE(fromLibrary, nullptr);
    EXPECT_EQ(fromLibrary->GetFunction()->functionType(), MTLFunctionTypeFragment);
    delete fromLibrary;
    // A null program has to be accepted; the call passes simply by returning.
    m_Device->SetGpuProgramName(nullptr, "nothing");
}

// Follows one SetShaders call from end to end: the pass opens, one block is reserved for both
// stages, each parameter is converted and written at its offset, and the fragment texture is bound
// with a sampler built from its settings.
TEST_F(MetalResources, SetShadersWritesEachStagesConstantsAndBindsFragmentTexturesWithTheirSamplers)
{
    // Vertex: a vector at 0 and a matrix at 16 (80 bytes). Fragment: a vector at 0, an integer vector at 16 and
    // one texture.
    Params vertex(80);
    vertex.params.AddVectorParam(0, kShaderParamFloat, 4, "_Offset", 0, nullptr);
    vertex.params.AddMatrixParam(16, kShaderParamFloat, "_Transform", 4, 4, 0, nullptr);
    Params fragment(32);
    fragment.params.AddVectorParam(0, kShaderParamFloat, 3, "_Color", 0, nullptr);
    fragment.params.AddVectorParam(16, kShaderParamInt, 2, "_Counts", 0, nullptr);
    // The first number is the texture unit and the second the sampler unit. They differ on
    // purpose, so that a mix-up shows in the log.
    fragment.params.AddTextureParam(1, 4, "_MainTex", kTexDim2D, nullptr);
    GpuProgramMetal* vs = CreateMetalShaderVireshold(kVertexText);
    GpuProgramMetal* fs = CreateMetalShaderVireshold(kFragmentText);

    // The value buffers: 16 bytes a vector, 68 a matrix (count 16, then 16 floats), 12 a texture.
    uint8_t vertexValues[16 + 68] = {};
    const float offset[4] = { 1, 2, 3, 4 };
    // Values are packed as raw bytes with memcpy, because the byte arrays promise no alignment for
    // floats or integers.
    std::memcpy(vertexValues, offset, 16);
    const int32_t sixteen = 16;
    std::memcpy(vertexValues + 16, &sixteen, 4);
    // The matrix entry starts at byte 16 with its 4-byte count, so its floats begin at byte 20.
    // They run from 10 to 25.
    for (int i = 0; i < 16; ++i)
    {
        const float v = 10.0f + (float)i;
        std::memcpy(vertexValues + 20 + 4 * i, &v, 4);
    }
    uint8_t fragmentValues[16 + 16 + 12] = {};
    const float color[4] = { 0.5f, 0.25f, 0.125f, 9.0f };
    std::memcpy(fragmentValues, color, 16);
    const float counts[4] = { 3.9f, -2.5f, 0, 0 };
    std::memcpy(fragmentValues + 16, counts, 16);
    RenderSurfaceMetal* surface = Color(8, 8, 1, 0);
    TexturesMetal::AddCreatedTexture(66, surface->texture.get());
    // These settings become the sampler key. Filter 2, wrap 0 and an anisotropy of 4 turn up again
    // in the logged descriptor and in its label.
    TexturesMetal::SetTextureParams(66, kTexDim2D, 2, 0, 4, true, 0);
    TexEnvData env = {};
    env.textureID = 66;
    env.mipBias = -0.5f;
    // Bits above the texture dimension are set as well. The binding must still succeed, so they
    // have to be ignored.
    env.texDim = 0xF0 | kTexDim2D;
    // The texture entry follows the two vectors at byte 32 and has 12 bytes of room, which is the
    // size TexEnvData must keep.
    std::memcpy(fragmentValues + 32, &env, sizeof(env));

    metal::StartFrame(m_Color, m_Depth, 1);
    MTLClearLog();
    GpuProgram* programs[kShaderTypeCount] = { nullptr, vs, fs };
    const GpuProgramParameters* params[kShaderTypeCount] = { nullptr, &vertex.params, &fragment.params };
    const uint8_t* buffers[kShaderTypeCount] = { nullptr, vertexValues, fragmentValues };
    // Stages share one block in shader type order: vertex in bytes 0 to 79, fragment from 80 to
    // 111. The total of 112 is rounded up to 128.
    m_Device->SetShadersThreadable(programs, params, buffers);

    EXPECT_EQ(metal::PassState(), kMetalPassEncoding) << "the pass begins first";
    EXPECT_EQ(Ring().GetStageOffset(kShaderVertex), 0);
    EXPECT_EQ(Ring().GetStageOffset(kShaderFragment), 80);
    EXPECT_EQ(Ring().GetBlockSize(), 128);
    const uint8_t* vsBytes = StageBytes(kShaderVertex);
    EXPECT_EQ(At<float>(vsBytes, 12), 4.0f);
    EXPECT_EQ(At<float>(vsBytes, 16), 10.0f);
    EXPECT_EQ(At<float>(vsBytes, 16 + 60), 25.0f);
    const uint8_t* fsBytes = StageBytes(kShaderFragment);
    EXPECT_EQ(At<float>(fsBytes, 8), 0.125f);
    // The value buffer holds 9.0 as the fourth float, but the parameter has three columns, so that
    // float must not reach the constants.
    EXPECT_EQ(At<float>(fsBytes, 12), 0.0f) << "three columns";
    // Integer parameters drop the fraction toward zero: 3.9 becomes 3 and -2.5 becomes -2.
    EXPECT_EQ(At<int32_t>(fsBytes, 16), 3);
    EXPECT_EQ(At<int32_t>(fsBytes, 20), -2);
    EXPECT_EQ(m_Device->GetCurrentProgram(kShaderFragment), fs);
    EXPECT_TRUE(m_Device->IsShaderActive(kShaderVertex));

    // The log: the pass, the viewport and scissor, then the texture and its trilinear sampler, nothing else.
    std::vector<std::string> lines = MTLLogLines();
    // Six lines leave no room for a setVertexBuffer or setFragmentBuffer message: writing the
    // constants does not yet bind them.
    ASSERT_EQ(lines.size(), 6u) << Joined(lines);
    EXPECT_NE(lines[0].find("renderCommandEncoderWithDescriptor:"), std::string::npos);
    EXPECT_NE(lines[3].find("newSamplerStateWithDescriptor: min 1 mag 1 mip 2 aniso 4 address 2 2 2 label "
                            "Sampler_flt2_wrap0"),
              std::string::npos)
        << lines[3];
    EXPECT_NE(lines[4].find("setFragmentTexture:atIndex: " + surface->texture->objectID() + " 1"), std::string::npos);
    EXPECT_NE(lines[5].find("setFragmentSamplerState:atIndex: MTLSamplerState#"), std::string::npos);
    EXPECT_NE(lines[5].find(" 4"), std::string::npos) << "at the sampler unit: " << lines[5];
    TexturesMetal::RemoveCreatedTexture(66);
    delete vs;
    delete fs;
}

// Fixed-function programs take their constants from the device's built-in values, looked up by
// parameter name. The program writes into the current block, which is why the test reserves one
// before applying it.
TEST_F(MetalResources, FixedFunctionValuesComeFromTheBuiltIns)
{
    const int kTextureST0 = 160;
    Params p(32);
    // The name is asked for by index, so the test uses the same value slot as the SetVectorParam
    // call below and does not rely on the spelling.
    p.params.AddVectorParam(0, kShaderParamFloat, 4, GetBuiltinVectorParamName(kTextureST0), 0, nullptr);
    p.params.AddVectorParam(16, kShaderParamFloat, 4, "_NotBuiltIn", 0, nullptr);
    m_Device->GetBuiltinParamValues().SetVectorParam(kTextureST0, Vector4f(2, 3, 0.5f, 0.25f));
    GpuProgramMetal* program = CreateMetalShaderVireshold(kFragmentText);
    Ring().BeginAllocConstants();
    Ring().AllocConstantSpace(kShaderFragment, 32);
    ASSERT_TRUE(Ring().EndAllocConstants());
    program->ApplyFFPGpuProgram(p.params, m_Device->GetBuiltinParamValues());
    EXPECT_EQ(At<float>(StageBytes(kShaderFragment), 0), 2.0f);
    EXPECT_EQ(At<float>(StageBytes(kShaderFragment), 12), 0.25f);
    EXPECT_EQ(At<float>(StageBytes(kShaderFragment), 16), 0.0f) << "a name that is not built in is left";
    delete program;
}

// A texture format maps to two pixel formats, linear and sRGB, and to the format its data must
// have when handed to Metal. RGB24 shows all three: 70, 71 and an upload as RGBA32, since Metal
// has no 24-bit format. A pixel format of 0 means the texture cannot be made.
TEST(MetalPixelFormats, TextureFormatsMapToPixelAndUploadFormats)
{
    const struct
    {
        int format;
        int linear, sRGB, upload;
    } rows[] = {
        { kTexFormatAlpha8, 1, 1, kTexFormatAlpha8 },       { kTexFormatARGB4444, 42, 42, kTexFormatRGBA4444 },
        { kTexFormatRGB24, 70, 71, kTexFormatRGBA32 },      { kTexFormatARGB32, 70, 71, kTexFormatRGBA32 },
        { kTexFormatBGRA32, 80, 81, kTexFormatBGRA32 },     { kTexFormatRGBAHalf, 115, 115, kTexFormatRGBAHalf },
        { kTexFormatPVRTC_RGBA4, 166, 167, kTexFormatPVRTC_RGBA4 },
        { kTexFormatETC2_RGBA8, 178, 179, kTexFormatETC2_RGBA8 },
        { kTexFormatDXT1, 0, 0, kTexFormatDXT1 },           { kTexFormatETC_RGB4, 0, 0, kTexFormatETC_RGB4 },
    };
    for (const auto& row : rows)
    {
        int upload = -1;
        EXPECT_EQ(metal::PixelFormat(row.format, false, &upload), row.linear) << row.format;
        EXPECT_EQ(upload, row.upload) << row.format;
        // The upload format is optional: callers that want just the pixel format pass null.
        EXPECT_EQ(metal::PixelFormat(row.format, true, nullptr), row.sRGB) << row.format;
    }
    // The way back is not an exact inverse. ARGB32 maps to 70, and 70 maps to RGBA32, the layout
    // the texels really have; linear and sRGB variants give the same texture format.
    const int back[][2] = { { 70, kTexFormatRGBA32 }, { 71, kTexFormatRGBA32 }, { 115, kTexFormatRGBAHalf },
                            { 125, kTexFormatRGBAFloat }, { 80, kTexFormatBGRA32 }, { 81, kTexFormatBGRA32 } };
    for (const auto& row : back)
        EXPECT_EQ(metal::KorvaTextureFormat(row[0]), row[1]) << row[0];
}

// Uploads go through conversion, level selection and then one replaceRegion message for each level
// and slice. The test checks the logged regions and row sizes as well as the bytes that arrive,
// for 2D, compressed, cube and 3D data.
TEST_F(MetalResources, UploadsConvertWhatMetalCannotTakeAndDropLevelsBelowTheSmallestSize)
{
    // RGB24 3 x 2 is written as RGBA32: rows of 12 bytes.
    const uint8_t rgb[2][12] = { { 1, 2, 3, 4, 5, 6, 7, 8, 9 }, { 10, 11, 12, 13, 14, 15, 16, 17, 18 } };
    uint8_t packed[18];
    std::memcpy(packed, rgb[0], 9);
    std::memcpy(packed + 9, rgb[1], 9);
    m_Device->UploadTexture2D(201, kTexDim2D, packed, sizeof(packed), 3, 2, kTexFormatRGB24, 1, 0, 0, 0);
    MTLTexture* texture = TexturesMetal::GetNativeTexture(201);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->pixelFormat(), 70);
    EXPECT_EQ(CountLines("replaceRegion:mipmapLevel:slice:withBytes:bytesPerRow:bytesPerImage: 0 0 0 3x2x1 level 0 "
                         "slice 0 rows 12 image 24"),
              1u);
    const std::vector<uint8_t>& stored = texture->levelBytes(0, 0);
    ASSERT_EQ(stored.size(), 24u);
    // The source has three bytes a pixel and the texture four. The second pixel's red therefore
    // moves from byte 3 to byte 4, and the second row starts at byte 12 instead of 9.
    EXPECT_EQ(stored[4], 4);
    EXPECT_EQ(stored[7], 255) << "opaque alpha added";
    EXPECT_EQ(stored[12], 10);
    // Replaces the single pixel at column 1, row 1. In a 3-pixel row that is byte (1 * 3 + 1) * 4
    // = 16, which now holds the first source byte, 1.
    m_Device->UploadTextureSubData2D(201, packed, sizeof(packed), 0, 1, 1, 1, 1, kTexFormatRGBA32, 0);
    EXPECT_EQ(texture->levelBytes(0, 0)[(1 * 3 + 1) * 4], 1);
    m_Device->DeleteTexture(201);

    // PVRTC rows go with zero row and image sizes.
    std::vector<uint8_t> pvrtc(64 * 64, 0);
    m_Device->UploadTexture2D(202, kTexDim2D, pvrtc.data(), (int)pvrtc.size(), 32, 32, kTexFormatPVRTC_RGBA4, 1, 0,
                              0, 1);
    EXPECT_EQ(TexturesMetal::GetNativeTexture(202)->pixelFormat(), 167);
    EXPECT_EQ(CountLines("32x32x1 level 0 slice 0 rows 0 image 0"), 1u);
    m_Device->DeleteTexture(202);

    // Cubes: a PVRTC_RGBA4 cube of 10 levels keeps 6 (down to 16 x 16), an RGBA32 one all 10.
    const struct
    {
        int format;
        int levels;
    } cubes[] = { { kTexFormatPVRTC_RGBA4, 6 }, { kTexFormatRGBA32, 10 } };
    for (const auto& cube : cubes)
    {
        MTLClearLog();
        // The size of a full mip chain for one face. It is also the distance between faces in the
        // data, so it counts the small levels even where they are not uploaded.
        const int64_t face = CalculateImageMipMapSize(512, 512, (TextureFormat)cube.format);
        std::vector<uint8_t> faces((size_t)face * 6, 0);
        m_Device->UploadTextureCube(203, faces.data(), (int)faces.size(), (int)face, 512, cube.format, 10, 0, 0);
        MTLTexture* cubeTexture = TexturesMetal::GetNativeTexture(203);
        ASSERT_NE(cubeTexture, nullptr);
        EXPECT_EQ(cubeTexture->textureType(), MTLTextureTypeCube);
        // 512, 256, 128, 64, 32 and 16 are the 6 levels kept for PVRTC. The texture has to be
        // created with the reduced count, or it would contain levels that never receive data.
        EXPECT_EQ(cubeTexture->mipmapLevelCount(), cube.levels);
        // Six faces times the kept levels: 36 messages for PVRTC and 60 for RGBA32. The count for
        // slice 5 confirms that the last face got its full share.
        EXPECT_EQ(CountLines("replaceRegion:"), (size_t)(6 * cube.levels)) << cube.format;
        EXPECT_EQ(CountLines("slice 5"), (size_t)cube.levels);
        m_Device->DeleteTexture(203);
    }

    // 3D: every depth slice of every level.
    std::vector<uint8_t> volume((size_t)CalculateImageSize(4, 4, kTexFormatRGBA32) * 4 * 2, 7);
    MTLClearLog();
    m_Device->UploadTexture3D(204, volume.data(), (int)volume.size(), 4, 4, 4, kTexFormatRGBA32, 2, 0);
    // Depth halves with each level like width and height: four slices of 4 x 4 at level 0, then
    // two slices of 2 x 2 at level 1.
    EXPECT_EQ(CountLines("replaceRegion:"), 4u + 2u);
    EXPECT_EQ(CountLines("0 0 3 4x4x1 level 0"), 1u);
    EXPECT_EQ(CountLines("0 0 1 2x2x1 level 1"), 1u);
    EXPECT_EQ(MTLViolationCount(), 0);
    m_Device->DeleteTexture(204);

    // No pixel format: no texture, an error.
    LogCapture log;
    // The id stays without a texture, so later lookups give null instead of a texture with a wrong
    // format.
    m_Device->UploadTexture2D(205, kTexDim2D, packed, sizeof(packed), 4, 4, kTexFormatDXT5, 1, 0, 0, 0);
    EXPECT_EQ(TexturesMetal::GetNativeTexture(205), nullptr);
    EXPECT_TRUE(log.HasError("texture format 12 has no Metal pixel format"));
}

TEST_F(MetalResources, SamplersAreSharedByKeyAndTheDummyIsBilinearAndClamped)
{
    RenderSurfaceMetal* a = Color(4, 4, 1, 0);
    TexturesMetal::AddCreatedTexture(301, a->texture.get());
    TexturesMetal::AddCreatedTexture(302, a->texture.get());
    TexturesMetal& textures = m_Device->GetTextures();
    // The device may already hold samplers, so the test counts from here.
    const size_t start = textures.SamplerCount();
    // An anisotropy of 32 is above Metal's limit of 16 and is reduced to it in the descriptor
    // below.
    TexturesMetal::SetTextureParams(301, kTexDim2D, 1, 1, 32, false, 0);
    TexturesMetal::SetTextureParams(302, kTexDim2D, 1, 1, 32, false, 0);
    MTLSamplerState* first = textures.GetSampler(TexturesMetal::GetRecord(301)->sampler);
    // Two ids with equal settings give one sampler object: samplers are looked up by key, not by
    // texture.
    EXPECT_EQ(textures.GetSampler(TexturesMetal::GetRecord(302)->sampler), first);
    EXPECT_EQ(first->descriptor().maxAnisotropy, 16);
    EXPECT_EQ(first->descriptor().label, "Sampler_flt1_wrap1");
    EXPECT_EQ(first->descriptor().sAddressMode, MTLSamplerAddressModeClampToEdge);
    TexturesMetal::SetTextureParams(302, kTexDim2D, 1, 1, 32, true, 0);
    MTLSamplerState* mipmapped = textures.GetSampler(TexturesMetal::GetRecord(302)->sampler);
    EXPECT_NE(mipmapped, first) << "the mipmap flag alone makes a second";
    EXPECT_EQ(mipmapped->descriptor().minFilter, first->descriptor().minFilter);
    // Three lookups made two samplers, one for each distinct key.
    EXPECT_EQ(textures.SamplerCount(), start + 2);

    // An id without a record binds nothing.
    metal::StartFrame(m_Color, m_Depth, 1);
    // Opens a pass first, so that an encoder exists. The empty log below then comes from the
    // unknown id and not from a missing encoder.
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    MTLClearLog();
    EXPECT_FALSE(textures.SetTexture(kShaderFragment, 0, 0, 999, kTexDim2D, 0.0f));
    EXPECT_TRUE(MTLLogLines().empty());

    TexturesMetal::RegisterDummyTexture2D(303);
    MTLTexture* dummy = TexturesMetal::GetNativeTexture(303);
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy->width(), 4);
    EXPECT_EQ(dummy->pixelFormat(), 80);
    EXPECT_EQ(dummy->mipmapLevelCount(), 1);
    const TexturesMetal::MetalSampler& key = TexturesMetal::GetRecord(303)->sampler;
    EXPECT_EQ(key.filter, 1);
    EXPECT_EQ(key.wrap, 1);
    EXPECT_EQ(key.flags & 1, 0);
    TexturesMetal::RegisterDummyTexture2D(304);
    EXPECT_EQ(TexturesMetal::GetNativeTexture(304), dummy) << "one placeholder for all";
    // The records of both placeholder ids go first; the shared placeholder itself is released
    // after them.
    for (TextureID id : { 301, 302, 303, 304 })
        TexturesMetal::RemoveCreatedTexture(id);
    TexturesMetal::ReleaseDummyTexture2D();
}

// A readback needs finished GPU work, so it ends the pass, commits, waits and copies, then starts
// a new command buffer for the rest of the frame. The surface must load afterwards, or the next
// pass would lose what was drawn before the readback.
TEST_F(MetalResources, ReadbacksWaitForTheGpuAndTheNextPassLoads)
{
    // The back buffer: 2 x 2 BGRA with a distinct top row (Metal's row 0).
    MTLTextureDescriptor desc;
    desc.width = 2;
    desc.height = 2;
    desc.pixelFormat = 80;
    std::shared_ptr<MTLTexture> screen = metal::g_Device->newTextureWithDescriptor(desc);
    const RenderSurfaceDesc size = { 2, 2, 1, 1 };
    RenderSurfaceBase* color = metal::CreateUpdateRenderSurface(nullptr, true, kTexDim2D, 0, 0, size);
    metal::SetSurfaceTextures(color, screen.get(), nullptr);
    // Every pixel differs, so swapped channels, columns or rows would each give a different
    // result.
    const uint8_t bgra[16] = { 10, 20, 30, 255, 11, 21, 31, 255, 40, 50, 60, 255, 41, 51, 61, 255 };
    screen->replaceRegion(MTLRegionMake2D(0, 0, 2, 2), 0, bgra, 8);
    metal::StartFrame(color, m_Depth, 1);
    // Opens the pass that the readback has to end. In this setup the clear is only logged: the
    // pixels read later are still those written above.
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    // Keeps the first command buffer alive and comparable after the readback has replaced it.
    std::shared_ptr<MTLCommandBuffer> frame = metal::g_CurrentCommandBuffer;
    MTLClearLog();

    uint8_t rgba[16] = {};
    ASSERT_TRUE(m_Device->CaptureScreenshot(0, 0, 2, 2, rgba));
    const std::vector<std::string> lines = MTLLogLines();
    ASSERT_GE(lines.size(), 5u) << Joined(lines);
    // The order is the point of this check: the encoder must end before the commit, and the bytes
    // may be read only after the wait, or the copy could see unfinished contents.
    EXPECT_NE(lines[0].find(" endEncoding"), std::string::npos);
    EXPECT_EQ(lines[1], frame->objectID() + " commit");
    EXPECT_EQ(lines[2], frame->objectID() + " waitUntilCompleted");
    EXPECT_NE(lines[3].find("getBytes:bytesPerRow:fromRegion:mipmapLevel: 0 0 0 2x2x1 level 0 rows 8"),
              std::string::npos);
    EXPECT_NE(lines[4].find(" commandBuffer -> "), std::string::npos) << "a new command buffer";
    EXPECT_NE(metal::g_CurrentCommandBuffer, frame);
    // RGBA, flipped into the engine's bottom-first order: Metal's bottom row (row 1) comes first.
    const uint8_t expected[16] = { 60, 50, 40, 255, 61, 51, 41, 255, 30, 20, 10, 255, 31, 21, 11, 255 };
    EXPECT_EQ(std::memcmp(rgba, expected, 16), 0);
    // The target is still set but no pass is open, so the next draw opens one on the new command
    // buffer.
    EXPECT_EQ(metal::PassState(), kMetalPassTargetSet);
    EXPECT_EQ(static_cast<RenderSurfaceMetal*>(color)->loadAction, 0);

    // The next draw's pass loads what was there.
    metal::PrepareRenderTargetIfNeeded();
    EXPECT_NE(LastPass().find("color0 " + screen->objectID() + " level 0 slice 0 Load/Store"), std::string::npos)
        << LastPass();

    // Into an image at a destination offset.
    Image image(4, 3, kTexFormatRGBA32);
    image.ClearImage(ColorRGBA32(0, 0, 0, 0));
    // Reads two pixels from x 0, y 1 into column 1 of image row 2. Counted from the bottom, y 1 is
    // the top row of the 2-pixel-high screen, so the first red value is 30.
    ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 1, 2, 1, 1, 2));
    EXPECT_EQ(image.GetRowPtr(2)[4], 30) << "column 1 of row 2: the top row's first pixel";
    // Column 0 lies outside the destination rectangle and keeps its cleared value.
    EXPECT_EQ(image.GetRowPtr(2)[0], 0);

    // A pixel format the readback map does not name, of 8-byte texels, is refused.
    desc.pixelFormat = 105;
    std::shared_ptr<MTLTexture> wide = metal::g_Device->newTextureWithDescriptor(desc);
    metal::SetSurfaceTextures(color, wide.get(), nullptr);
    metal::SetAsDefaultFBO(color, m_Depth);
    LogCapture log;
    EXPECT_FALSE(m_Device->CaptureScreenshot(0, 0, 2, 2, rgba));
    EXPECT_TRUE(log.HasError("pixels of pixel format 105 cannot be read back"));
    EXPECT_EQ(MTLViolationCount(), 0);
    // The surface is still the current target, so rendering to it is finished before it is
    // destroyed.
    metal::FinishCurrentRenderTarget();
    metal::DestroyRenderSurface(color);
}

// When source and destination have the same pixel format, the grab is a GPU copy recorded in the
// frame's own command buffer. This spares the commit and wait that a readback needs.
TEST_F(MetalResources, GrabbingCopiesOnABlitEncoderWhenTheFormatsMatch)
{
    RenderSurfaceMetal* destination = Color(320, 480, 1, 0);
    metal::StartFrame(m_Color, m_Depth, 1);
    m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
    MTLClearLog();
    RenderSurfaceHandle handle;
    handle.object = destination;
    // The source handle is left empty and the copy is taken from the current colour target: a 16 x
    // 8 region at 2, 3 that lands at 0, 0 of the destination.
    m_Device->GrabIntoRenderTexture(handle, RenderSurfaceHandle(), 2, 3, 16, 8);
    EXPECT_EQ(CountLines("copyFromTexture:"), 1u);
    EXPECT_EQ(CountLines(m_ColorTexture->objectID() + " 0 0 2 3 0 16x8x1 " + destination->texture->objectID() +
                         " 0 0 0 0"),
              1u);
    EXPECT_EQ(CountLines(" commit"), 0u) << "no wait for the GPU";
    // A command buffer can have just one open encoder, so the render pass must end before the blit
    // encoder begins. The target stays set for the next draw.
    EXPECT_EQ(metal::PassState(), kMetalPassTargetSet);

    // Without an encoder nothing happens.
    MTLClearLog();
    // The first grab closed the render encoder, and this one finds none open, so it records no
    // copy.
    m_Device->GrabIntoRenderTexture(handle, RenderSurfaceHandle(), 0, 0, 4, 4);
    EXPECT_TRUE(MTLLogLines().empty());
}
