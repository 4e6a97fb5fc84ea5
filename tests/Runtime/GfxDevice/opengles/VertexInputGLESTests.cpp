// Vertex input over recording slots (the unfiltered ones: every call the function makes is seen).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESDrawSupport.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Builds the text the recorder is expected to hold for one call, with each argument as an unsigned
// decimal: InputCall("glBindBuffer", { GL_ARRAY_BUFFER, 5 }) gives "glBindBuffer(34962, 5)".
std::string InputCall(const char* name, std::initializer_list<uintptr_t> args)
{
    std::string line = std::string(name) + "(";
    size_t i = 0;
    // The index is tested before it is incremented, so the first argument gets no separator and an
    // empty list gives "name()".
    for (uintptr_t arg : args)
        line += (i++ > 0 ? ", " : "") + std::to_string(arg);
    return line + ")";
}

typedef std::vector<std::string> Trace;

// One row feeds both inputs of the function under test: Run binds channel to component in the
// ChannelAssigns and stores info under the same channel in the layout.
struct Binding
{
    int channel;
    int component;
    ChannelInfo info; // stream, offset, format, dimension
};

class VertexInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The whole struct is kept because the tests run on altered global caps, and TearDown puts
        // it back.
        m_SavedCaps = gGraphicsCaps;
        m_Fake.InstallStateRecorders();
        // This points into gGraphicsCaps itself, so the two limits set next are also seen by code
        // that reads the caps through the pointer.
        g_GraphicsCapsGLES = &gGraphicsCaps.gles;
        // Locations 0 to 7 exist. Run therefore expects seven disables, and texture coordinate 5,
        // which would land on 3 + 5 = 8, is the first one out of range.
        gGraphicsCaps.gles.maxAttributes = 8;
        gGraphicsCaps.gles.halfFloatType = GL_HALF_FLOAT;
        InitializeRepeatingLogMessages();
        m_Device = new glestest::VertexTestDeviceGLES();
        SetGfxDevice(m_Device);
        // The contents do not matter, since only calls are compared, but the buffers must have
        // been written: a stream without data is skipped, as a later test shows.
        const uint8_t bytes[256] = {};
        m_A.Update(kGfxBufferModeImmutable, kGfxBufferLabelDefault, 256, bytes);
        m_B.Update(kGfxBufferModeImmutable, kGfxBufferLabelDefault, 256, bytes);
        // The strides differ on purpose of telling the streams apart: 32 in an expected pointer
        // call means m_A and 16 means m_B.
        m_Streams[0] = { &m_A, 32 };
        m_Streams[1] = { &m_B, 16 };
        m_Fake.calls.clear();
    }
    void TearDown() override
    {
        // The global pointer is cleared before the delete so that it does not refer to a destroyed
        // device.
        SetGfxDevice(nullptr);
        delete m_Device;
        DestroyRepeatingLogMessages();
        // m_A and m_B are members, so they are still alive here and are destroyed only after
        // TearDown returns.
        GetBufferManagerGLES()->InvalidateAll();
        gGraphicsCaps = m_SavedCaps;
    }

    // The GL name is handed out at run time, so expected traces ask for it instead of holding a
    // fixed number.
    uintptr_t Name(const VertexBufferGLES& buffer) const { return buffer.GetDataBuffer()->GetBuffer(); }

    // The calls after the disables, which are checked to be exactly 1 .. maxAttributes - 1 first.
    Trace Run(const std::vector<Binding>& bindings, int streamCount, uint32_t vertexCount)
    {
        ChannelAssigns channels;
        VertexChannelsInfo layout;
        for (const Binding& b : bindings)
        {
            channels.Bind(b.channel, b.component);
            layout[b.channel] = b.info;
        }
        // The declaration lives only for this call, so nothing may hold on to it after Run
        // returns.
        VertexDeclarationGLES declaration(layout);
        // Cleared after the declaration is built, so that the trace holds nothing but the calls of
        // SetVertexStateGLES.
        m_Fake.calls.clear();
        SetVertexStateGLES(channels, &declaration, m_Streams, streamCount, vertexCount);
        Trace trace = m_Fake.Trace();
        // Attribute 0 is left out of the disables. With maxAttributes at 8, trace[0] to trace[6]
        // must name attributes 1 to 7.
        const int disables = gGraphicsCaps.gles.maxAttributes - 1;
        // This expectation does not stop the function, so the loop and the slice below also guard
        // against a shorter trace.
        EXPECT_GE((int)trace.size(), disables);
        for (int i = 0; i < disables && i < (int)trace.size(); ++i)
            EXPECT_EQ(trace[i], InputCall("glDisableVertexAttribArray", { (uintptr_t)i + 1 }));
        // With fewer calls than disables, the minimum keeps the start iterator within the trace
        // and the result is empty.
        return Trace(trace.begin() + std::min<size_t>(disables, trace.size()), trace.end());
    }

    glestest::FakeDriver m_Fake;
    GraphicsCaps m_SavedCaps;
    glestest::VertexTestDeviceGLES* m_Device = nullptr;
    VertexBufferGLES m_A;
    VertexBufferGLES m_B;
    // There are only two entries, while one test row names stream 3. The stream index has to be
    // compared with the count before the array is read.
    VertexStreamSource m_Streams[2];
};

// Each row must match the full trace, order included. The expected calls place position at
// location 0, colour at 1, normal at 2 and texture coordinate n at 3 + n. In the interleaved row
// the offsets follow from four-byte floats: 3 * 4 = 12, 6 * 4 = 24, and 24 + 2 * 4 = 32 is the
// stride. Neighbouring channels of one stream share a single bind.
TEST_F(VertexInput, LocationsTypesAndStreams)
{
    const uintptr_t a = Name(m_A);
    const uintptr_t b = Name(m_B);
    const uintptr_t kFloat = GL_FLOAT;
    const struct
    {
        const char* name;
        std::vector<Binding> bindings;
        int streamCount;
        Trace expected;
        // Null means the console must stay empty; otherwise this text must be counted exactly
        // once.
        const char* console;
    } cases[] = {
        { "interleaved position, normal, uv",
          { { kShaderChannelVertex, kVertexCompVertex, { 0, 0, 0, 3 } },
            { kShaderChannelNormal, kVertexCompNormal, { 0, 12, 0, 3 } },
            { kShaderChannelTexCoord0, kVertexCompTexCoord0, { 0, 24, 0, 2 } } },
          1,
          { InputCall("glBindBuffer", { GL_ARRAY_BUFFER, a }), InputCall("glEnableVertexAttribArray", { 0 }),
            InputCall("glVertexAttribPointer", { 0, 3, kFloat, 0, 32, 0 }), InputCall("glEnableVertexAttribArray", { 2 }),
            InputCall("glVertexAttribPointer", { 2, 3, kFloat, 0, 32, 12 }), InputCall("glEnableVertexAttribArray", { 3 }),
            InputCall("glVertexAttribPointer", { 3, 2, kFloat, 0, 32, 24 }) },
          nullptr },
        { "colour of dimension 3 as four normalised bytes",
          { { kShaderChannelColor, kVertexCompColor, { 1, 4, kChannelFormatColor, 3 } } },
          2,
          { InputCall("glBindBuffer", { GL_ARRAY_BUFFER, b }), InputCall("glEnableVertexAttribArray", { 1 }),
            InputCall("glVertexAttribPointer", { 1, 4, GL_UNSIGNED_BYTE, 1, 16, 4 }) },
          nullptr },
        { "two streams bind in turn; half and byte formats",
          { { kShaderChannelVertex, kVertexCompVertex, { 1, 0, kChannelFormatFloat16, 4 } },
            { kShaderChannelNormal, kVertexCompNormal, { 0, 8, kChannelFormatByte, 3 } } },
          2,
          { InputCall("glBindBuffer", { GL_ARRAY_BUFFER, b }), InputCall("glEnableVertexAttribArray", { 0 }),
            InputCall("glVertexAttribPointer", { 0, 4, GL_HALF_FLOAT, 0, 16, 0 }), InputCall("glBindBuffer", { GL_ARRAY_BUFFER, a }),
            InputCall("glEnableVertexAttribArray", { 2 }), InputCall("glVertexAttribPointer", { 2, 3, GL_BYTE, 0, 32, 8 }) },
          nullptr },
        { "generic attribute 2 is normalised",
          { { kShaderChannelTangent, kVertexCompAttrib0 + 2, { 0, 16, 0, 4 } } },
          1,
          { InputCall("glBindBuffer", { GL_ARRAY_BUFFER, a }), InputCall("glEnableVertexAttribArray", { 2 }),
            InputCall("glVertexAttribPointer", { 2, 4, kFloat, 1, 32, 16 }) },
          nullptr },
        { "integer format",
          { { kShaderChannelTexCoord1, kVertexCompTexCoord1, { 0, 20, kChannelFormatUInt32GLES, 1 } } },
          1,
          { InputCall("glBindBuffer", { GL_ARRAY_BUFFER, a }), InputCall("glEnableVertexAttribArray", { 4 }),
            InputCall("glVertexAttribIPointer", { 4, 1, GL_UNSIGNED_INT, 32, 20 }) },
          nullptr },
        { "texture coordinate 5 past eight attributes",
          { { kShaderChannelTexCoord2, kVertexCompTexCoord5, { 0, 0, 0, 2 } } },
          1,
          { InputCall("glBindBuffer", { GL_ARRAY_BUFFER, a }) },
          "Warning: Exceeds maximum vertex attributes.\n" },
        { "all-units texture coordinate",
          { { kShaderChannelTexCoord0, kVertexCompTexCoord, { 0, 0, 0, 2 } } },
          1,
          { InputCall("glBindBuffer", { GL_ARRAY_BUFFER, a }) },
          "Warning: unspecified texcoord bound\n" },
        { "unknown format",
          { { kShaderChannelVertex, kVertexCompVertex, { 0, 0, 9, 3 } } },
          1,
          { InputCall("glBindBuffer", { GL_ARRAY_BUFFER, a }), InputCall("glEnableVertexAttribArray", { 0 }),
            InputCall("glVertexAttribPointer", { 0, 3, 0, 0, 32, 0 }) },
          "Unknown channel format!" },
        { "stream above the count, absent channel",
          { { kShaderChannelVertex, kVertexCompVertex, { 3, 0, 0, 3 } },
            { kShaderChannelNormal, kVertexCompNormal, { 0, 0, 0, 0 } } },
          1,
          {},
          nullptr },
        { "empty map", {}, 1, {}, nullptr },
    };
    for (const auto& c : cases)
    {
        // A new capture for each row keeps the messages of one row out of the count of the next.
        glestest::ConsoleCapture console;
        // The vertex count is 3 even in the row whose position names stream 3 of 1, and no call is
        // expected there: a missing position is dropped, not read from a default stream.
        EXPECT_EQ(Run(c.bindings, c.streamCount, 3), c.expected) << c.name;
        if (c.console != nullptr)
            EXPECT_EQ(console.Count(c.console), 1) << c.name;
        else
            EXPECT_TRUE(console.Lines().empty()) << c.name;
    }
}

TEST_F(VertexInput, ChannelsWithoutAStreamReadTheDefaultStreams)
{
    // Colour and normal name stream 1, but both runs pass a count of 1. They count as having no
    // stream although m_Streams[1] is filled in.
    const std::vector<Binding> bindings = {
        { kShaderChannelVertex, kVertexCompVertex, { 0, 0, 0, 3 } },
        { kShaderChannelColor, kVertexCompColor, { 1, 0, kChannelFormatColor, 4 } },
        { kShaderChannelNormal, kVertexCompNormal, { 1, 4, kChannelFormatColor, 4 } },
    };
    // No vertex count: the channels without a stream are skipped.
    EXPECT_EQ(Run(bindings, 1, 0).size(), 3u);

    // Index 0 is the colour default and index 1 the normal default. The vertex count of 3 is the
    // same as in the run below, whose binds are expected to use these buffers.
    const VertexStreamSource colour = m_Device->GetDefaultVertexBuffer(0, 3);
    const VertexStreamSource normal = m_Device->GetDefaultVertexBuffer(1, 3);
    ASSERT_NE(colour.buffer, nullptr);
    ASSERT_NE(normal.buffer, nullptr);
    const uintptr_t colourName = static_cast<VertexBufferGLES*>(colour.buffer)->GetDataBuffer()->GetBuffer();
    const uintptr_t normalName = static_cast<VertexBufferGLES*>(normal.buffer)->GetDataBuffer()->GetBuffer();
    EXPECT_NE(colourName, normalName);
    // The offsets 0 and 4 equal those in the bindings, while stride 8 belongs to neither entry of
    // m_Streams and so shows the default stream in use. Both channels have the colour format, yet
    // only the colour attribute is normalised.
    EXPECT_EQ(Run(bindings, 1, 3), (Trace{ InputCall("glBindBuffer", { GL_ARRAY_BUFFER, Name(m_A) }), InputCall("glEnableVertexAttribArray", { 0 }),
                             InputCall("glVertexAttribPointer", { 0, 3, GL_FLOAT, 0, 32, 0 }),
                             InputCall("glBindBuffer", { GL_ARRAY_BUFFER, colourName }), InputCall("glEnableVertexAttribArray", { 1 }),
                             InputCall("glVertexAttribPointer", { 1, 4, GL_UNSIGNED_BYTE, 1, 8, 0 }),
                             InputCall("glBindBuffer", { GL_ARRAY_BUFFER, normalName }), InputCall("glEnableVertexAttribArray", { 2 }),
                             InputCall("glVertexAttribPointer", { 2, 4, GL_UNSIGNED_BYTE, 0, 8, 4 }) }));
}

TEST_F(VertexInput, AStreamNeverWrittenIsSkippedAndLoggedOnce)
{
    // Update is not called on this buffer, which is what makes the stream count as never written.
    VertexBufferGLES fresh;
    // The run passes two streams, so this one is within the count and the channel is skipped
    // instead of falling back to a default stream.
    m_Streams[1] = { &fresh, 12 };
    const std::vector<Binding> bindings = {
        { kShaderChannelVertex, kVertexCompVertex, { 0, 0, 0, 3 } },
        { kShaderChannelNormal, kVertexCompNormal, { 1, 0, 0, 3 } },
        { kShaderChannelTexCoord0, kVertexCompTexCoord0, { 0, 12, 0, 2 } },
    };
    // Declared outside the loop so that the final count covers both draws.
    glestest::ConsoleCapture console;
    for (int draw = 0; draw < 2; ++draw)
    {
        // The skipped normal must not disturb its neighbours: the texture coordinate follows
        // without a second bind because m_A is still the bound buffer.
        EXPECT_EQ(Run(bindings, 2, 3),
                  (Trace{ InputCall("glBindBuffer", { GL_ARRAY_BUFFER, Name(m_A) }), InputCall("glEnableVertexAttribArray", { 0 }),
                          InputCall("glVertexAttribPointer", { 0, 3, GL_FLOAT, 0, 32, 0 }),
                          InputCall("glEnableVertexAttribArray", { 3 }),
                          InputCall("glVertexAttribPointer", { 3, 2, GL_FLOAT, 0, 32, 12 }) }));
    }
    EXPECT_EQ(console.Count("never written"), 1);
}

TEST_F(VertexInput, TheCacheMakesOneDeclarationPerLayout)
{
    VertexDeclarationCacheGLES cache;
    VertexChannelsInfo layout;
    layout[kShaderChannelVertex] = { 0, 0, 0, 3 };
    layout[kShaderChannelColor] = { 0, 12, kChannelFormatColor, 4 };
    VertexDeclaration* first = cache.GetVertexDecl(layout);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cache.GetVertexDecl(layout), first);
    EXPECT_EQ(static_cast<VertexDeclarationGLES*>(first)->GetChannels(), layout);
    // One changed offset, 12 to 16, is enough to make a different layout and so a second
    // declaration.
    layout[kShaderChannelColor].offset = 16;
    EXPECT_NE(cache.GetVertexDecl(layout), first);
    // Three lookups were made with two distinct layouts; the repeated one must not add an entry.
    EXPECT_EQ(cache.GetDeclarationCount(), 2u);
    // The pointer in first is not used after this.
    cache.Clear();

    // The device asks its own cache; the device's destruction clears it.
    VertexDeclaration* viaDevice = m_Device->GetVertexDeclaration(layout);
    ASSERT_NE(viaDevice, nullptr);
    EXPECT_EQ(m_Device->GetVertexDeclaration(layout), viaDevice);

    const VertexDeclarationGLES empty;
    // The comparison goes over raw bytes, so a default declaration must be zero throughout the
    // struct, including any padding, and not just in its named fields.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&empty.GetChannels());
    for (size_t i = 0; i < sizeof(VertexChannelsInfo); ++i)
        EXPECT_EQ(bytes[i], 0) << i;
}
}
