/*
 * Drives draws through the Metal graphics device and checks what reaches Metal by matching text in
 * a call log, along with the device's cache counts and draw statistics. A shared fixture holds the
 * two programs, the mesh buffers and the channel bindings; a typical test opens a frame, changes
 * some state, clears the log, draws and reads the log back. The log grows until it is cleared, so
 * where lines are counted, the last clear decides what is included. Numbers in the expected
 * strings are mostly Metal enum values, buffer indices, byte offsets and counts.
 */
#include "MetalFrameFixture.h"

#include <cstring>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/GfxDevice/metal/BuffersMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramsMetal.h"
#include "Runtime/Math/Matrix3x3.h"

using namespace metaltest;

namespace
{


// A programmable pass over a mesh of position, colour and uv0 in stream 0 (stride 24) and normals in stream 1.
class MetalDraw : public MetalFrame
{
protected:
    void SetUp() override
    {
        MetalFrame::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // checked here before m_Device is used.
        if (HasFatalFailure())
            return;
        m_Vertex = CreateMetalShaderVireshold(kVertexText);
        m_Fragment = CreateMetalShaderVireshold(kFragmentText);
        // push_back copies, so one local serves both stages, with its size changed from 512 to 64
        // in between. With index 0 taken by constants, the vertex streams show up at indices 1 and
        // 2 in the logged calls.
        GpuProgramParameters::ConstantBuffer cb;
        cb.m_Size = 512;
        cb.m_BindIndex = 0;
        m_VertexParams.GetConstantBuffers().push_back(cb);
        cb.m_Size = 64;
        m_FragmentParams.GetConstantBuffers().push_back(cb);

        // Each entry reads stream, byte offset, format, component count. Position takes bytes 0 to
        // 11 as three floats, colour 12 to 15 as four bytes and uv0 16 to 23 as two floats, which
        // adds up to the stride of 24.
        m_Channels[kShaderChannelVertex] = { 0, 0, 0, 3 };
        m_Channels[kShaderChannelColor] = { 0, 12, 2, 4 };
        m_Channels[kShaderChannelTexCoord0] = { 0, 16, 0, 2 };
        m_Channels[kShaderChannelNormal] = { 1, 0, 0, 3 };
        m_Assigns.Bind(kShaderChannelVertex, kVertexCompVertex);
        m_Assigns.Bind(kShaderChannelColor, kVertexCompColor);
        m_Assigns.Bind(kShaderChannelTexCoord0, kVertexCompTexCoord0);
        for (int i = 0; i < 2; ++i)
        {
            m_Buffers[i] = m_Device->CreateVertexBuffer();
            // No initial data is passed; the checks look at logged calls and not at vertex
            // contents. 2400 bytes hold 100 vertices at stride 24 or 200 normals at stride 12.
            m_Device->UpdateVertexBuffer(m_Buffers[i], kGfxBufferModeImmutable, kGfxBufferLabelDefault, 2400,
                                         nullptr, 0);
        }
        m_Streams[0] = { m_Buffers[0], 24 };
        m_Streams[1] = { m_Buffers[1], 12 };
        m_Indices = m_Device->CreateIndexBuffer();
        m_Device->UpdateIndexBuffer(m_Indices, kGfxBufferModeImmutable, kGfxBufferLabelDefault, 600, nullptr, 0);
        // The flag is global, so this value holds until TearDown puts it back to false; the
        // depth-stencil test overrides it row by row.
        _ios81orNewer = true;
    }
    void TearDown() override
    {
        // The buffers are released through m_Device, so this has to run before the base TearDown.
        for (VertexBuffer* buffer : m_Buffers)
            m_Device->DeleteVertexBuffer(buffer);
        m_Device->DeleteIndexBuffer(m_Indices);
        delete m_Vertex;
        delete m_Fragment;
        _ios81orNewer = false;
        // A count of zero cancels a requested failure that a test did not use up, so it cannot hit
        // pipelines of the next test.
        MTLFailNextPipelines(0, "", "");
        MetalFrame::TearDown();
    }

    void BeginFrame()
    {
        metal::StartFrame(m_Color, m_Depth, 1);
        m_Device->Clear(kGfxClearColor, kRed, 1.0f, 0);
        SetPrograms();
    }
    void SetPrograms()
    {
        // The three arrays are indexed by shader type: slot 0 stays null, and the vertex and
        // fragment programs take slots 1 and 2. The value pointers are all null, so no parameter
        // values come with the programs.
        GpuProgram* programs[kShaderTypeCount] = { nullptr, m_Vertex, m_Fragment };
        const GpuProgramParameters* params[kShaderTypeCount] = { nullptr, &m_VertexParams, &m_FragmentParams };
        const uint8_t* values[kShaderTypeCount] = {};
        m_Device->SetShadersThreadable(programs, params, values);
    }
    VertexDeclaration* Declaration() { return m_Device->GetVertexDeclaration(m_Channels); }
    // Passes both streams even when the bindings read only one. The declaration is looked up from
    // m_Channels on each call, so a change to m_Channels or m_Assigns applies from the next draw.
    // A null index buffer selects the non-indexed path.
    void Draw(const std::vector<DrawBuffersRange>& ranges, bool indexed = true)
    {
        m_Device->DrawBuffers(indexed ? m_Indices : nullptr, m_Streams, 2, ranges.data(), (int)ranges.size(),
                              Declaration(), m_Assigns);
    }
    static DrawBuffersRange Range(int indexCount, int baseVertex, GfxPrimitiveType topology = kPrimitiveTriangles)
    {
        DrawBuffersRange range;
        range.topology = topology;
        range.indexCount = (uint32_t)indexCount;
        range.baseVertex = (uint32_t)baseVertex;
        range.vertexCount = 4;
        // For 16-bit indices this skips three of them. Being non-zero, the offset can be
        // recognised in the logged draw.
        range.firstIndexByte = 6;
        return range;
    }
    // The last pipeline asked of the layer.
    std::string LastPipeline() const
    {
        // A draw that reuses a cached pipeline logs no creation, so this then returns an older
        // line, or an empty string if the log has none. Callers need a state combination not drawn
        // before to see their own pipeline.
        const std::vector<std::string> lines = MTLLogLinesWith("newRenderPipelineStateWithDescriptor:error:");
        return lines.empty() ? std::string() : lines.back();
    }
    void Blend(const GfxBlendState& state) { m_Device->SetBlendState(m_Device->CreateBlendState(state), 0.0f); }
    void Depth(uint8_t write, uint8_t func)
    {
        GfxDepthState state;
        state.depthWrite = write;
        state.depthFunc = func;
        m_Device->SetDepthState(m_Device->CreateDepthState(state));
    }

    // Both programs are owned by the fixture: made in SetUp, deleted in TearDown.
    GpuProgramMetal* m_Vertex = nullptr;
    GpuProgramMetal* m_Fragment = nullptr;
    GpuProgramParameters m_VertexParams;
    GpuProgramParameters m_FragmentParams;
    VertexChannelsInfo m_Channels;
    ChannelAssigns m_Assigns;
    VertexBuffer* m_Buffers[2] = {};
    IndexBuffer* m_Indices = nullptr;
    // The position in the array is the stream number that m_Channels refers to; each entry pairs a
    // buffer with its stride.
    VertexStreamSource m_Streams[2];
};
}

TEST_F(MetalDraw, BlendingFollowsTheStateAndPipelinesAreKeyedByEverythingTheyBake)
{
    BeginFrame();
    Depth(1, kFuncLess);
    // The blend text gives the colour and alpha operations, then the factors for source colour,
    // source alpha, destination colour and destination alpha, then the mask. So 4 1 5 0 is source
    // alpha and one minus source alpha for colour, one and zero for alpha. Mask 14 with One and
    // Zero still logs a blend, so a partial mask is enough to turn it on, and op 12 comes out as
    // operation 0, add.
    const struct
    {
        const char* name;
        uint8_t src, dst, op;
        uint32_t mask;
        const char* blend; // what the colour attachment logs after its format; "" for blending off
    } rows[] = {
        { "write mask 14", kBlendOne, kBlendZero, kBlendOpAdd, 14, " blend 0/0 1 1 0 0 mask 14" },
        { "opaque", kBlendOne, kBlendZero, kBlendOpAdd, 15, "" },
        { "alpha blend", kBlendSrcAlpha, kBlendOneMinusSrcAlpha, kBlendOpAdd, 15, " blend 0/0 4 1 5 0 mask 15" },
        { "logical op", kBlendDstColor, kBlendZero, 12, 15, " blend 0/0 6 1 0 0 mask 15" },
    };
    for (const auto& row : rows)
    {
        GfxBlendState state;
        state.srcBlend = row.src;
        state.dstBlend = row.dst;
        state.blendOp = row.op;
        state.renderTargetWriteMask = row.mask;
        Blend(state);
        Draw({ Range(6, 0) });
        const std::string pipeline = LastPipeline();
        // The closing semicolon matters for the opaque row: its blend text is empty, so the match
        // succeeds only if nothing follows the format.
        EXPECT_NE(pipeline.find("; color0 80" + std::string(row.blend) + ";"), std::string::npos)
            << row.name << ": " << pipeline;
    }
    // The depth state is the same for all four rows, so the four pipelines differ by blend state
    // alone.
    EXPECT_EQ(m_Device->PipelineCount(), 4u);

    // Depth write is baked into the pipeline; the depth function only into the depth-stencil state.
    Blend(GfxBlendState());
    Depth(1, kFuncLess);
    Draw({ Range(6, 0) });
    // The counts are taken after a first draw with the starting state, so the checks below see
    // only what each depth change adds.
    const size_t pipelines = m_Device->PipelineCount();
    const size_t depthStates = m_Device->DepthStencilCount();
    Depth(1, kFuncGreater);
    Draw({ Range(6, 0) });
    EXPECT_EQ(m_Device->PipelineCount(), pipelines);
    EXPECT_EQ(m_Device->DepthStencilCount(), depthStates + 1);
    Depth(0, kFuncGreater);
    Draw({ Range(6, 0) });
    EXPECT_EQ(m_Device->PipelineCount(), pipelines + 1);
    EXPECT_EQ(m_Device->DepthStencilCount(), depthStates + 2);
}

TEST_F(MetalDraw, ARefusedPipelineIsLoggedCachedAsNilAndItsDrawsAreSkipped)
{
    BeginFrame();
    // Only one failure is armed, so a second attempt would succeed and be logged. A single
    // creation line after two draws therefore shows that the nil result was reused.
    MTLFailNextPipelines(1, "Compiler failed", "bad function");
    MTLClearLog();
    {
        LogCapture log;
        Draw({ Range(6, 0) });
        ASSERT_FALSE(log.Lines().empty());
        EXPECT_EQ(log.Lines().back().text, "Metal: Error creating pipeline state: Compiler failed\nbad function\n");
    }
    Draw({ Range(6, 0) });
    EXPECT_EQ(MTLLogLinesWith("newRenderPipelineStateWithDescriptor:").size(), 1u) << "never retried";
    EXPECT_TRUE(MTLLogLinesWith("drawIndexedPrimitives").empty());
    // The nil entry is counted like any other.
    EXPECT_EQ(m_Device->PipelineCount(), 1u);
}

TEST_F(MetalDraw, VertexInputsTakeAttributesInTargetOrderAndMissingOnesReadTheDefault)
{
    BeginFrame();
    Draw({ Range(6, 0) });
    std::string pipeline = LastPipeline();
    // Metal vertex formats 30, 9 and 29 are three floats, four normalized bytes and two floats.
    // The arrow right after layout1 shows that the normals' stream, passed to the draw but read by
    // no input, gets no layout.
    EXPECT_NE(pipeline.find("; attribute0 30 @0 buffer 1; attribute1 9 @12 buffer 1; attribute2 29 @16 buffer 1; "
                            "layout1 stride 24 step 1 rate 1 -> "),
              std::string::npos)
        << pipeline;

    // Without the colour input: position and uv0 take 0 and 1.
    m_Assigns.Unbind(kVertexCompColor);
    Draw({ Range(6, 0) });
    pipeline = LastPipeline();
    EXPECT_NE(pipeline.find("; attribute0 30 @0 buffer 1; attribute1 29 @16 buffer 1; layout1"), std::string::npos)
        << pipeline;

    // Numbered inputs: target - 12. The normal comes from stream 1; a channel the mesh lacks reads buffer 5.
    ChannelAssigns numbered;
    numbered.Bind(kShaderChannelVertex, kVertexCompAttrib0);
    numbered.Bind(kShaderChannelNormal, kVertexCompAttrib0 + 3);
    // The mesh has no tangent channel, so attribute 5 falls back to the default attribute buffer.
    // Format 31 is four floats, which fills the stride of 16, and step 0 with rate 0 is Metal's
    // constant step: every vertex reads the same value.
    numbered.Bind(kShaderChannelTangent, kVertexCompAttrib0 + 5);
    m_Assigns = numbered;
    MTLClearLog();
    Draw({ Range(6, 0) });
    pipeline = LastPipeline();
    EXPECT_NE(pipeline.find("; attribute0 30 @0 buffer 1; attribute3 30 @0 buffer 2; attribute5 31 @0 buffer 5; "
                            "layout1 stride 24 step 1 rate 1; layout2 stride 12 step 1 rate 1; layout5 stride 16 "
                            "step 0 rate 0"),
              std::string::npos)
        << pipeline;
    EXPECT_EQ(MTLLogLinesWith("setVertexBuffer:offset:atIndex: " + m_Device->GetDefaultAttributeBuffer()->objectID() +
                              " 0 5")
                  .size(),
              1u);
}

TEST_F(MetalDraw, DepthStencilStatesFollowTheFacesAndTheSystemVersion)
{
    BeginFrame();
    GfxStencilState stencil;
    stencil.stencilEnable = 1;
    stencil.stencilFuncFront = kFuncEqual;
    stencil.stencilPassOpFront = kStencilOpReplace;
    // A disabled function leaves the face without a stencil descriptor, which the log shows as
    // none.
    stencil.stencilFuncBack = kFuncDisabled;
    const DeviceStencilState* stencilState = m_Device->CreateStencilState(stencil);
    GfxDepthState off;
    off.depthFunc = kFuncDisabled;
    const DeviceDepthState* depth = m_Device->CreateDepthState(off);

    // Each row has its own write mask, so each key is new.
    const struct
    {
        // The faces swap only when an older system meets an inverted projection, as in the third
        // row. The first row has the inversion on a newer system and the second an older system
        // without inversion, so neither condition is enough alone.
        bool ios81;
        uint8_t invert;
        bool swapped;
    } rows[] = { { true, 1, false }, { false, 0, false }, { false, 1, true } };
    // Labels number the states in order of creation, so the expected number starts at the count
    // already cached and rises by one per row.
    int label = (int)m_Device->DepthStencilCount();
    for (size_t i = 0; i < 3; ++i)
    {
        _ios81orNewer = rows[i].ios81;
        stencil.writeMask = (uint8_t)(250 + i);
        GfxDeviceMetal::DepthStencilKey key;
        // Clears padding bytes as well as the fields not set below, so no stack garbage ends up in
        // the key.
        std::memset(&key, 0, sizeof(key));
        key.depthState = depth;
        key.stencilState = m_Device->CreateStencilState(stencil);
        key.invertProjection = rows[i].invert;
        MTLClearLog();
        ASSERT_NE(m_Device->GetDepthStencil(key), nullptr);
        const std::vector<std::string> made = MTLLogLinesWith("newDepthStencilStateWithDescriptor:");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_NE(made[0].find("depth 7 write "), std::string::npos) << "no depth test: Always";
        // Compare 2 is Equal, the two fail operations 0 are Keep and pass 2 is Replace. The write
        // mask runs through 250, 251 and 252.
        const std::string face = "2 fail 0 zfail 0 pass 2 read 255 write " + std::to_string(250 + i);
        const std::string faces = rows[i].swapped ? "; front none; back " + face : "; front " + face + "; back none";
        EXPECT_NE(made[0].find(faces), std::string::npos) << made[0];
        EXPECT_NE(made[0].find("; label DepthState_#" + std::to_string(label++)), std::string::npos) << made[0];
        EXPECT_EQ(m_Device->GetDepthStencil(key), m_Device->GetDepthStencil(key));
    }
    (void)stencilState;
}

TEST_F(MetalDraw, RangesBindBuffersOnlyWhenTheBaseVertexChangesAndCountPrimitives)
{
    BeginFrame();
    MTLClearLog();
    // Taken by value because the counters move on with the draws below; a reference would make
    // each difference zero.
    const GfxDeviceStats::DrawStats before = m_Device->GetFrameStats().GetDrawStats();
    Draw({ Range(6, 0), Range(12, 0), Range(3, 10) });
    // The streams' binds (the constant block goes to index 0).
    std::vector<std::string> binds;
    for (const std::string& line : MTLLogLinesWith("setVertexBuffer:offset:atIndex:"))
        if (line.substr(line.size() - 2) != " 0")
            binds.push_back(line);
    // The first two ranges share base vertex 0, so the two streams are bound once for them and
    // once more for base vertex 10: 2 x 2 = 4. The base vertex reaches Metal as a buffer offset,
    // 10 x 24 = 240 and 10 x 12 = 120.
    ASSERT_EQ(binds.size(), 4u);
    const std::string b0 = static_cast<VertexBufferMetal*>(m_Buffers[0])->GetMetalBuffer()->objectID();
    const std::string b1 = static_cast<VertexBufferMetal*>(m_Buffers[1])->GetMetalBuffer()->objectID();
    EXPECT_NE(binds[0].find(b0 + " 0 1"), std::string::npos);
    EXPECT_NE(binds[1].find(b1 + " 0 2"), std::string::npos);
    EXPECT_NE(binds[2].find(b0 + " 240 1"), std::string::npos) << "stride x base vertex: " << binds[2];
    EXPECT_NE(binds[3].find(b1 + " 120 2"), std::string::npos);
    const std::vector<std::string> draws = MTLLogLinesWith("drawIndexedPrimitives:");
    ASSERT_EQ(draws.size(), 3u);
    const std::string indices = static_cast<IndexBufferMetal*>(m_Indices)->GetMetalBuffer()->objectID();
    // Topology 3 is triangles, followed by 12 indices, index type 0 (16-bit), the buffer and the
    // byte offset set in Range.
    EXPECT_NE(draws[1].find(" 3 12 0 " + indices + " 6"), std::string::npos) << draws[1];
    const GfxDeviceStats::DrawStats& after = m_Device->GetFrameStats().GetDrawStats();
    // Three ranges make three calls but one batch, as they arrive in one DrawBuffers call. Their
    // primitives are 6/3 + 12/3 + 3/3 = 7.
    EXPECT_EQ(after.calls - before.calls, 3);
    EXPECT_EQ(after.rangeCalls[GfxDeviceStats::kRangeBatches] - before.rangeCalls[GfxDeviceStats::kRangeBatches], 1);
    EXPECT_EQ(after.rangeCalls[GfxDeviceStats::kRangePrimitives] - before.rangeCalls[GfxDeviceStats::kRangePrimitives],
              2 + 4 + 1);

    // Primitive counts and Metal topologies, non-indexed.
    const struct
    {
        // A triangle strip of n vertices counts n - 2 primitives (7 gives 5) and a line strip n -
        // 1 (6 gives 5). Four quad vertices count as two, so 8 give 4.
        GfxPrimitiveType topology;
        int vertices;
        int primitives;
        int metal;
    } rows[] = { { kPrimitiveTriangles, 9, 3, 3 }, { kPrimitiveTriangleStrip, 7, 5, 4 }, { kPrimitiveQuads, 8, 4, 3 },
                 { kPrimitiveLines, 6, 3, 1 },     { kPrimitiveLineStrip, 6, 5, 2 },     { kPrimitivePoints, 5, 5, 0 } };
    for (const auto& row : rows)
    {
        DrawBuffersRange range;
        range.topology = row.topology;
        range.firstVertex = 2;
        range.vertexCount = (uint32_t)row.vertices;
        // The statistics accumulate over the draws, so each row is measured against the value just
        // before its own draw.
        const int primitives = m_Device->GetFrameStats().GetDrawStats().rangeCalls[GfxDeviceStats::kRangeTriangles];
        MTLClearLog();
        Draw({ range }, false);
        EXPECT_EQ(m_Device->GetFrameStats().GetDrawStats().rangeCalls[GfxDeviceStats::kRangeTriangles] - primitives,
                  row.primitives)
            << row.topology;
        EXPECT_EQ(MTLLogLinesWith("drawPrimitives:vertexStart:vertexCount: " + std::to_string(row.metal) + " 2 " +
                                  std::to_string(row.vertices))
                      .size(),
                  1u)
            << row.topology;
    }

    // Without a declaration nothing is drawn.
    MTLClearLog();
    const DrawBuffersRange one = Range(3, 0);
    m_Device->DrawBuffers(m_Indices, m_Streams, 2, &one, 1, nullptr, m_Assigns);
    EXPECT_TRUE(MTLLogLinesWith("draw").empty());
}

TEST_F(MetalDraw, RasterStateIsResentWhenDirtyAndWindingFollowsTheBackfaceModes)
{
    BeginFrame();
    GfxRasterState raster;
    raster.cullMode = kCullBack;
    raster.depthBias = 2;
    raster.slopeScaledDepthBias = 1.5f;
    m_Device->SetRasterState(m_Device->CreateRasterState(raster));
    // The global bias is added to that of the raster state: 2 + 1 = 3 for the constant part and
    // 1.5 + 0.5 = 2 for the slope.
    m_Device->SetGlobalDepthBias(1.0f, 0.5f);
    MTLClearLog();
    Draw({ Range(3, 0) });
    EXPECT_EQ(MTLLogLinesWith("setCullMode: 2").size(), 1u);
    EXPECT_EQ(MTLLogLinesWith("setFrontFacingWinding: 0").size(), 1u) << "modes equal, projection not inverted";
    EXPECT_EQ(MTLLogLinesWith("setDepthBias:slopeScale:clamp: 3 2 0").size(), 1u);
    EXPECT_EQ(MTLLogLinesWith("setTriangleFillMode: 0").size(), 1u);

    // Nothing changed: nothing re-sent. Wireframe alone: all four again.
    MTLClearLog();
    Draw({ Range(3, 0) });
    EXPECT_TRUE(MTLLogLinesWith("setCullMode:").empty());
    EXPECT_TRUE(MTLLogLinesWith("setRenderPipelineState:").empty()) << "the same pipeline";
    m_Device->SetWireframe(true);
    MTLClearLog();
    Draw({ Range(3, 0) });
    EXPECT_EQ(MTLLogLinesWith("setCullMode: 2").size(), 1u);
    EXPECT_EQ(MTLLogLinesWith("setFrontFacingWinding:").size(), 1u);
    EXPECT_EQ(MTLLogLinesWith("setDepthBias:").size(), 1u);
    EXPECT_EQ(MTLLogLinesWith("setTriangleFillMode: 1").size(), 1u);

    // Winding: counter-clockwise when (backface mode == user backface mode) == inverted projection; cull off: clockwise.
    const struct
    {
        // Row one: the modes match and the projection is inverted, true == true, so winding 1. Row
        // two: the modes differ, false == true fails, so 0. Row three: false == false holds, so 1.
        // Row four repeats row one with culling off and gets 0.
        bool backface, user, invert;
        int cull;
        int winding;
    } rows[] = { { false, false, true, kCullBack, 1 }, { true, false, true, kCullBack, 0 },
                 { true, false, false, kCullBack, 1 }, { false, false, true, kCullOff, 0 } };
    for (const auto& row : rows)
    {
        m_Device->SetBackfaceMode(row.backface);
        m_Device->SetUserBackfaceMode(row.user);
        m_Device->SetInvertProjectionMatrix(row.invert);
        raster.cullMode = row.cull;
        m_Device->SetRasterState(m_Device->CreateRasterState(raster));
        MTLClearLog();
        Draw({ Range(3, 0) });
        EXPECT_EQ(MTLLogLinesWith("setFrontFacingWinding: " + std::to_string(row.winding)).size(), 1u)
            << row.backface << row.user << row.invert << row.cull;
    }
}

TEST_F(MetalDraw, PerObjectMatricesAreWrittenAtTheirOffsetsAndTheBlockIsBound)
{
    // Seven 4 x 4 float matrices of 64 bytes each, back to back. The last one ends at byte 448,
    // inside the 512 declared for the vertex constant buffer.
    const int offsets[kShaderInstanceMatCount] = { 0, 64, 128, 192, 256, 320, 384 };
    for (int i = 0; i < kShaderInstanceMatCount; ++i)
        m_VertexParams.GetBuiltinParams().mat[i].gpuIndex = offsets[i];
    BeginFrame();
    Matrix4x4f world = Matrix4x4f::identity;
    // Matrices are column-major, with the translation in elements 12 to 14. The world scales x by
    // 2 and moves it by 5, and the view moves y by -3, so world-view holds 5 and -3 in elements 12
    // and 13.
    world.m_Data[0] = 2.0f;
    world.m_Data[12] = 5.0f;
    Matrix4x4f view = Matrix4x4f::identity;
    view.m_Data[13] = -3.0f;
    m_Device->SetViewMatrix(view);
    m_Device->SetWorldMatrix(world);
    Matrix4x4f projection = Matrix4x4f::identity;
    projection.m_Data[5] = 0.5f;
    m_Device->SetProjectionMatrix(projection);
    ConstantBuffersMetal& ring = m_Device->GetConstantBuffers();
    // Clearing after the matrices are set makes the bind counts at the end cover BeforeDrawCall
    // alone, which is called here without a draw.
    MTLClearLog();
    m_Device->BeforeDrawCall();
    // The block was copied for the next draw: this draw's block is the previous one.
    const uint8_t* block = ring.GetContents() + ring.GetBlockOffset() - ring.GetBlockSize();
    Matrix4x4f worldView;
    m_Device->GetWorldViewMatrix(worldView);
    // The expected product starts from the projection the device holds, so any adjustment it makes
    // to the matrix set above is included.
    Matrix4x4f mvp = m_Device->GetDeviceProjectionMatrix();
    mvp *= worldView;
    Matrix4x4f inverseWorld;
    InvertMatrix4x4_General3D(world.GetPtr(), inverseWorld.GetPtr());
    // In the order of the instance matrices: MVP, MV, M, inverse M, transposed MV, inverse transposed MV, normal.
    EXPECT_EQ(At<float>(block, 0 + 4 * 13), mvp.m_Data[13]);
    EXPECT_EQ(At<float>(block, 64 + 4 * 12), 5.0f) << "world-view";
    EXPECT_EQ(At<float>(block, 64 + 4 * 13), -3.0f);
    EXPECT_EQ(At<float>(block, 128 + 4 * 12), 5.0f) << "world";
    EXPECT_EQ(At<float>(block, 192 + 4 * 12), inverseWorld.m_Data[12]) << "inverse world";
    // The inverse maps x to (x - 5) / 2, which puts 0.5 in element 0 and -2.5 in element 12.
    // Transposing moves that -2.5 to element 3, as checked below.
    EXPECT_EQ(At<float>(block, 192 + 4 * 0), 0.5f);
    EXPECT_EQ(At<float>(block, 256 + 4 * 3), 5.0f) << "transposed world-view";
    EXPECT_EQ(At<float>(block, 320 + 4 * 0), 0.5f) << "inverse transpose";
    EXPECT_EQ(At<float>(block, 320 + 4 * 3), -2.5f);
    EXPECT_EQ(At<float>(block, 384 + 4 * 0), 0.5f) << "normal matrix";
    EXPECT_EQ(At<float>(block, 384 + 4 * 12), 0.0f) << "3 x 3 in a 4 x 4";
    EXPECT_EQ(At<float>(block, 384 + 4 * 15), 1.0f);
    EXPECT_EQ(MTLLogLinesWith("setVertexBuffer:offset:atIndex:").size(), 1u);
    EXPECT_EQ(MTLLogLinesWith("setFragmentBuffer:offset:atIndex:").size(), 1u);
}

TEST_F(MetalDraw, ASecondIdenticalFrameCreatesAndCompilesNothing)
{
    // The first pass fills the caches and the second must add nothing to them. The shaders are
    // already created in SetUp, so the library count has to hold in both passes.
    for (int frame = 0; frame < 2; ++frame)
    {
        metal::PrepareEndFrame();
        MTLClearLog();
        const int libraries = MTLLibrariesCompiled();
        const int pipelines = MTLPipelinesCreated();
        const int depthStates = MTLDepthStencilStatesCreated();
        BeginFrame();
        Draw({ Range(6, 0), Range(6, 0) });
        m_Device->PresentFrame();
        EXPECT_EQ(MTLLogLinesWith("drawIndexedPrimitives:").size(), 2u) << frame;
        EXPECT_EQ(MTLLibrariesCompiled(), libraries);
        if (frame == 1)
        {
            EXPECT_EQ(MTLPipelinesCreated(), pipelines);
            EXPECT_EQ(MTLDepthStencilStatesCreated(), depthStates);
        }
        // Both ranges use the same pipeline, so it is set once per frame. The second frame sets it
        // again even though no new pipeline is created.
        EXPECT_EQ(MTLLogLinesWith("setRenderPipelineState:").size(), 1u) << "after the present: set again";
    }
}
