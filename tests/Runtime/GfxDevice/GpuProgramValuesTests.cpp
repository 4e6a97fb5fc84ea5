/*
 * Checks how GpuProgramParameters packs shader values into one byte buffer, and how GfxPatchInfo
 * records the places in it that may have to be rewritten later. The tests fill a local
 * PropertySheet and the sheet of the shared pass context, let the code under test write into a
 * buffer, and compare the bytes, the patch lists or both. A value can come from the local sheet,
 * the shared sheet or the device's built-in parameters, and that origin decides whether a patch is
 * recorded. The shared context outlives a test, so tests that write to it end by clearing values
 * there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "fakes/RecordingGfxDevice.h"

using Vireshold::FastPropertyName;
using Vireshold::PropertySheet;

namespace
{
// Registered as the 2D default in SetUpTestSuite, so an entry holding 77 shows that neither sheet
// had the texture. It must stay different from the ids the tests assign themselves, such as 42, 43
// and 60.
const TextureID kDefault2DTexture = 77;
// A nonzero pattern, so that a byte left alone can be told from a zero that was really written, as
// for a missing vector.
const uint8_t kFill = 0xAB;

// Equal texts give equal names, so a test can intern its names first and look them up again later.
// The first call for a text also fixes where that name sorts in the value buffer.
FastPropertyName NameInGpuProgramValues(const char* text)
{
    FastPropertyName name;
    name.Init(text);
    return name;
}

// The expected value buffer, written the way a reader of the layout would.
class Bytes
{
public:
    // A vector slot takes 16 bytes even when the parameter has one component; the rest is then
    // expected to be zero, as in 2.5, 0, 0, 0.
    Bytes& Floats(float a, float b, float c, float d)
    {
        const float values[4] = { a, b, c, d };
        return Raw(values, sizeof(values));
    }
    // A matrix slot is the number of floats followed by the floats themselves, so 4 + 64 = 68
    // bytes.
    Bytes& Matrix(const Matrix4x4f& m)
    {
        Int(16);
        return Raw(m.GetPtr(), 64);
    }
    Bytes& Int(int32_t value) { return Raw(&value, 4); }
    // The high nibble of the dimension byte and the padding are the buffer's own.
    Bytes& TexEnv(TextureID id, float bias, int dimension)
    {
        Int(id);
        Raw(&bias, 4);
        // With kFill at 0xAB the first tail byte is 0xA0 with the dimension in its low four bits,
        // followed by three untouched 0xAB bytes. Id, bias and tail make 12 bytes.
        const uint8_t tail[4] = { (uint8_t)((kFill & 0xF0) | dimension), kFill, kFill, kFill };
        return Raw(tail, 4);
    }
    const std::vector<uint8_t>& Get() const { return m_Bytes; }

private:
    // Copies the bytes at once, so callers may pass the address of a parameter or local, and
    // returns the object so that the calls can be chained in buffer order.
    Bytes& Raw(const void* data, size_t size)
    {
        const uint8_t* bytes = (const uint8_t*)data;
        m_Bytes.insert(m_Bytes.end(), bytes, bytes + size);
        return *this;
    }
    std::vector<uint8_t> m_Bytes;
};

// Gives the sixteen elements different values, 100 to 115 for a start of 100, so a shifted or
// reordered copy shows up as a mismatch.
Matrix4x4f CountingMatrix(float start)
{
    Matrix4x4f m;
    for (int i = 0; i < 16; ++i)
        m[i] = start + (float)i;
    return m;
}

// Gives each test a fresh recording device, while the pass context is the process-wide one and
// keeps its properties from test to test.
class GpuProgramValuesTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        Vireshold::InitVireshold();
        // Textures found nowhere are expected to fall back to this id, so it has to be set before
        // a test prepares values.
        builtintex::SetDefaultTexture(kTexDim2D, kDefault2DTexture);
    }
    void SetUp() override
    {
        m_Device = new RecordingGfxDevice();
        // The tests put the built-in _Time value into this device, and the code under test must
        // read it from the same object.
        SetGfxDevice(m_Device);
        m_Context = Vireshold::g_SharedPassContext;
        ASSERT_NE(m_Context, nullptr);
    }
    void TearDown() override
    {
        // Unhooked before the delete, so the current device pointer does not refer to freed
        // memory.
        SetGfxDevice(nullptr);
        delete m_Device;
    }

    // Values set through this reference go into the shared context itself, which is what makes
    // them global rather than local to a test's sheet.
    PropertySheet& Globals() { return m_Context->m_Properties; }

    // Prepares into a buffer filled with kFill (plus room to see overruns) and checks the end pointer.
    std::vector<uint8_t> Prepare(GpuProgramParameters& params, const PropertySheet* sheet,
                                 GfxPatchInfo* patches = nullptr, bool* notPatchable = nullptr)
    {
        // The 32 extra bytes catch writes past the end without leaving the vector's own memory.
        std::vector<uint8_t> buffer(params.GetValuesSize() + 32, kFill);
        // Both pointers are the start of the buffer, so patch offsets count from its first byte.
        uint8_t* end = params.PrepareValues(sheet, *m_Context, buffer.data(), buffer.data(), patches, notPatchable);
        EXPECT_EQ(end, buffer.data() + params.GetValuesSize());
        for (size_t i = params.GetValuesSize(); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], kFill) << "written past the end at " << i;
        // Drops the guard bytes, so that the caller compares exactly GetValuesSize() bytes.
        buffer.resize(params.GetValuesSize());
        return buffer;
    }

    RecordingGfxDevice* m_Device = nullptr;
    Vireshold::ShaderPassContext* m_Context = nullptr;
};

// Covers a value from each origin and of each kind in one buffer: local, global, built-in,
// missing, and inside a constant block.
TEST_F(GpuProgramValuesTest, ValueBufferMatchesTheLayout)
{
    // Interned in this order, so MakeReady keeps this order (built-in vectors sort after ordinary names).
    for (const char* name : { "_PvFloat", "_PvVector", "_PvMatrix", "_PvArray", "_PvGlobal", "_PvMissing",
                              "_PvInBlockB", "_PvInBlockA", "_PvTex", "_PvGlobalTex", "_PvNoTex", "_PvBuffer",
                              "_PvNoBuffer" })
        NameInGpuProgramValues(name);

    GpuProgramParameters params;
    GpuProgramParameters::ConstantBuffer block;
    block.m_Name = NameInGpuProgramValues("PvBlock");
    // Room for two vectors, at offsets 0 and 16. Parameters given block index 0 belong to it,
    // while -1 marks those outside a block.
    block.m_Size = 32;
    block.m_BindIndex = 0;
    params.GetConstantBuffers().push_back(block);

    // Added out of order: the buffer follows the sorted order.
    params.AddBufferParam(0, "_PvBuffer", nullptr);
    params.AddTextureParam(0, -1, "_PvTex", kTexDim2D, nullptr);
    params.AddVectorParam(16, kShaderParamFloat, 4, "_PvInBlockA", 0, nullptr);
    params.AddVectorParam(0, kShaderParamFloat, 4, "_Time", -1, nullptr);
    params.AddVectorParam(1, kShaderParamFloat, 4, "_PvMissing", -1, nullptr);
    params.AddVectorParam(2, kShaderParamFloat, 4, "_PvGlobal", -1, nullptr);
    // Declared with three vectors, but its value is set below as a matrix. The slot then has the
    // matrix form, a count of 16 and sixteen floats, not 3 * 16 bytes.
    params.AddVectorParam(3, kShaderParamFloat, 4, "_PvArray", -1, nullptr, 3);
    params.AddMatrixParam(4, kShaderParamFloat, "_PvMatrix", 4, 4, -1, nullptr);
    params.AddVectorParam(5, kShaderParamFloat, 4, "_PvVector", -1, nullptr);
    params.AddVectorParam(6, kShaderParamFloat, 1, "_PvFloat", -1, nullptr);
    params.AddVectorParam(0, kShaderParamFloat, 4, "_PvInBlockB", 0, nullptr);
    params.AddTextureParam(1, -1, "_PvGlobalTex", kTexDim2D, nullptr);
    params.AddTextureParam(2, -1, "_PvNoTex", kTexDim2D, nullptr);
    params.AddBufferParam(1, "_PvNoBuffer", nullptr);
    // Seven vector slots, two matrix slots, three texture entries and two buffer ids: 112 + 136 +
    // 36 + 8 = 292 bytes.
    EXPECT_EQ(params.GetValuesSize(), 16 * 7 + 68 * 2 + 12 * 3 + 4 * 2);

    PropertySheet sheet;
    sheet.SetFloat(NameInGpuProgramValues("_PvFloat"), 2.5f);
    sheet.SetVector(NameInGpuProgramValues("_PvVector"), Vector4f(1.0f, 2.0f, 3.0f, 4.0f));
    sheet.SetMatrix(NameInGpuProgramValues("_PvMatrix"), CountingMatrix(100.0f));
    sheet.SetMatrix(NameInGpuProgramValues("_PvArray"), CountingMatrix(200.0f));
    sheet.SetVector(NameInGpuProgramValues("_PvInBlockA"), Vector4f(5.0f, 6.0f, 7.0f, 8.0f));
    sheet.SetVector(NameInGpuProgramValues("_PvInBlockB"), Vector4f(9.0f, 10.0f, 11.0f, 12.0f));
    sheet.SetRectTextureID(NameInGpuProgramValues("_PvTex"), 42, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);
    sheet.SetComputeBuffer(NameInGpuProgramValues("_PvBuffer"), 5);
    Globals().SetVector(NameInGpuProgramValues("_PvGlobal"), Vector4f(-1.0f, -2.0f, -3.0f, -4.0f));
    Globals().SetRectTextureID(NameInGpuProgramValues("_PvGlobalTex"), 43, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);
    m_Device->GetBuiltinParamValues().SetVectorParam(kShaderVecTime, Vector4f(0.5f, 1.0f, 2.0f, 3.0f));

    // The slots start at 0, 16, 32, 100, 168, 184 and 200 for the values outside the block, 216
    // and 232 for the block's two vectors, 248, 260 and 272 for the textures, and 284 and 288 for
    // the buffers. The missing vector and the missing buffer are expected as zeros, the missing
    // texture as the default one.
    Bytes expected;
    expected.Floats(2.5f, 0.0f, 0.0f, 0.0f)
        .Floats(1.0f, 2.0f, 3.0f, 4.0f)
        .Matrix(CountingMatrix(100.0f))
        .Matrix(CountingMatrix(200.0f))
        .Floats(-1.0f, -2.0f, -3.0f, -4.0f)
        .Floats(0.0f, 0.0f, 0.0f, 0.0f)
        .Floats(0.5f, 1.0f, 2.0f, 3.0f)
        .Floats(9.0f, 10.0f, 11.0f, 12.0f)
        .Floats(5.0f, 6.0f, 7.0f, 8.0f)
        .TexEnv(42, 0.0f, kTexDim2D)
        .TexEnv(43, 0.0f, kTexDim2D)
        .TexEnv(kDefault2DTexture, 0.0f, kTexDim2D)
        .Int(5)
        .Int(0);
    const std::vector<uint8_t> written = Prepare(params, &sheet);
    // Stops the test on a size mismatch, because the loop below indexes both vectors with one
    // counter.
    ASSERT_EQ(written.size(), expected.Get().size());
    for (size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(written[i], expected.Get()[i]) << "byte " << i;

    // Puts zero values back into the shared sheet, which the next test will see as well.
    Globals().SetVector(NameInGpuProgramValues("_PvGlobal"), Vector4f());
    Globals().SetRectTextureID(NameInGpuProgramValues("_PvGlobalTex"), 0, 1, 1, 1.0f, 1.0f, 1.0f, 1.0f);
}

// A value from the local sheet is final once written. One from the shared sheet or the built-in
// values gets a patch with the address it came from, and a float found nowhere gets a patch
// without a source.
TEST_F(GpuProgramValuesTest, PatchesRecordValuesThatCanChange)
{
    for (const char* name : { "_PpLocal", "_PpGlobal", "_PpMissing", "_PpMatrix", "_PpGlobalBuffer", "_PpLocalTex",
                              "_PpGlobalTex", "_PpNoTex" })
        NameInGpuProgramValues(name);
    GpuProgramParameters params;
    params.AddVectorParam(0, kShaderParamFloat, 1, "_PpLocal", -1, nullptr);
    params.AddVectorParam(1, kShaderParamFloat, 4, "_PpGlobal", -1, nullptr);
    params.AddVectorParam(2, kShaderParamFloat, 1, "_PpMissing", -1, nullptr);
    params.AddMatrixParam(3, kShaderParamFloat, "_PpMatrix", 4, 4, -1, nullptr);
    params.AddVectorParam(4, kShaderParamFloat, 4, "_Time", -1, nullptr);
    params.AddTextureParam(0, -1, "_PpLocalTex", kTexDim2D, nullptr);
    params.AddTextureParam(1, -1, "_PpGlobalTex", kTexDim2D, nullptr);
    params.AddBufferParam(0, "_PpGlobalBuffer", nullptr);

    PropertySheet sheet;
    sheet.SetFloat(NameInGpuProgramValues("_PpLocal"), 1.0f);
    sheet.SetRectTextureID(NameInGpuProgramValues("_PpLocalTex"), 50, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);
    Globals().SetVector(NameInGpuProgramValues("_PpGlobal"), Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
    Globals().SetMatrix(NameInGpuProgramValues("_PpMatrix"), CountingMatrix(1.0f));
    Globals().SetComputeBuffer(NameInGpuProgramValues("_PpGlobalBuffer"), 9);
    Globals().SetRectTextureID(NameInGpuProgramValues("_PpGlobalTex"), 51, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);

    // Collects the patches in one list per kind, with offsets into the prepared buffer.
    GfxPatchInfo patches;
    bool notPatchable = false;
    Prepare(params, &sheet, &patches, &notPatchable);
    EXPECT_FALSE(notPatchable);

    // Buffer order: _PpLocal 0, _PpGlobal 16, _PpMissing 32, _PpMatrix 48, _Time 116, textures 132 and 144,
    // the buffer 156.
    ASSERT_EQ(patches.floats.size(), 1u);
    // _PpLocal has no entry, since its value came from the local sheet, so the missing float is
    // the first in the list.
    EXPECT_EQ(patches.floats[0].name, NameInGpuProgramValues("_PpMissing"));
    EXPECT_EQ(patches.floats[0].source, nullptr);
    EXPECT_EQ(patches.floats[0].bufferOffset, 32u);
    ASSERT_EQ(patches.vectors.size(), 2u);
    EXPECT_EQ(patches.vectors[0].name, NameInGpuProgramValues("_PpGlobal"));
    // The source must be the address of the stored value inside the shared sheet's map, not of a
    // copy, so that a later change can be read through it.
    EXPECT_EQ(patches.vectors[0].source, &Globals().GetVectorsMap().find(NameInGpuProgramValues("_PpGlobal"))->second);
    EXPECT_EQ(patches.vectors[0].bufferOffset, 16u);
    EXPECT_EQ(patches.vectors[1].source, &m_Device->GetBuiltinParamValues().GetVectorParam(kShaderVecTime));
    EXPECT_EQ(patches.vectors[1].bufferOffset, 116u);
    ASSERT_EQ(patches.matrices.size(), 1u);
    // The matrix slot starts at 48 and its count takes four bytes, so the floats to patch start at
    // 52.
    EXPECT_EQ(patches.matrices[0].bufferOffset, 52u); // past the count
    EXPECT_NE(patches.matrices[0].source, nullptr);
    ASSERT_EQ(patches.textures.size(), 1u);
    // The local texture at 132 is left out; the global one follows 12 bytes later.
    EXPECT_EQ(patches.textures[0].bufferOffset, 144u);
    EXPECT_EQ(patches.textures[0].dimension, kTexDim2D);
    ASSERT_EQ(patches.buffers.size(), 1u);
    EXPECT_EQ(patches.buffers[0].bufferOffset, 156u);

    // A texture found nowhere cannot be patched.
    params.AddTextureParam(2, -1, "_PpNoTex", kTexDim2D, nullptr);
    // Empties the five lists, so the counts after the second Prepare belong to that run alone.
    patches.Reset();
    EXPECT_TRUE(patches.floats.empty() && patches.vectors.empty() && patches.matrices.empty() &&
                patches.textures.empty() && patches.buffers.empty());
    Prepare(params, &sheet, &patches, &notPatchable);
    EXPECT_TRUE(notPatchable);
    // The missing texture sets the flag and adds no patch; the one entry is still the global
    // texture.
    EXPECT_EQ(patches.textures.size(), 1u);

    Globals().SetVector(NameInGpuProgramValues("_PpGlobal"), Vector4f());
    Globals().SetComputeBuffer(NameInGpuProgramValues("_PpGlobalBuffer"), 0);
    Globals().SetRectTextureID(NameInGpuProgramValues("_PpGlobalTex"), 0, 1, 1, 1.0f, 1.0f, 1.0f, 1.0f);
}

// The single-value calls follow the same origin rule as a whole buffer, with constants as a
// further case that needs no patch.
TEST_F(GpuProgramValuesTest, PatchableStateValuesWriteAndRecordByOrigin)
{
    PropertySheet sheet;
    sheet.SetFloat(NameInGpuProgramValues("_PsLocal"), 3.0f);
    Globals().SetFloat(NameInGpuProgramValues("_PsGlobal"), 4.0f);
    Globals().SetVector(NameInGpuProgramValues("_PsGlobalVector"), Vector4f(1.0f, 2.0f, 3.0f, 4.0f));

    GfxPatchInfo patches;
    uint8_t buffer[64] = {};
    float value = 0.0f;
    const struct
    {
        const char* name; // null: a constant
        float written;
        size_t patchCount;
        bool nullSource;
    } floats[] = {
        { nullptr, 7.0f, 0, false },
        { "_PsLocal", 3.0f, 0, false },
        { "_PsGlobal", 4.0f, 1, false },
        { "_PsNowhere", 0.0f, 1, true },
    };
    for (const auto& c : floats)
    {
        patches.Reset();
        Vireshold::FloatVal v;
        v.val = 7.0f;
        if (c.name != nullptr)
            v.name = NameInGpuProgramValues(c.name);
        // Written at buffer + 8 with buffer as the base, hence the recorded offset of 8.
        patches.AddPatchableFloat(v, buffer + 8, buffer, &sheet, *m_Context);
        std::memcpy(&value, buffer + 8, 4);
        EXPECT_EQ(value, c.written) << (c.name ? c.name : "constant");
        ASSERT_EQ(patches.floats.size(), c.patchCount) << (c.name ? c.name : "constant");
        if (c.patchCount != 0)
        {
            EXPECT_EQ(patches.floats[0].bufferOffset, 8u);
            EXPECT_EQ(patches.floats[0].source == nullptr, c.nullSource);
        }
    }

    // Component by component: a float patch per component that needs one.
    patches.Reset();
    // Without a name of its own, the vector is resolved per component: x is a constant, y global,
    // z local, and w keeps its default of 1. Only y needs a patch, at byte 4.
    Vireshold::VectorVal components;
    components.x.val = 9.0f;
    components.y.name = NameInGpuProgramValues("_PsGlobal");
    components.z.name = NameInGpuProgramValues("_PsLocal");
    patches.AddPatchableVector(components, buffer, buffer, &sheet, *m_Context);
    float written[4];
    std::memcpy(written, buffer, 16);
    EXPECT_EQ(written[0], 9.0f);
    EXPECT_EQ(written[1], 4.0f);
    EXPECT_EQ(written[2], 3.0f);
    EXPECT_EQ(written[3], 1.0f);
    ASSERT_EQ(patches.floats.size(), 1u);
    EXPECT_EQ(patches.floats[0].bufferOffset, 4u);
    EXPECT_TRUE(patches.vectors.empty());

    // A whole vector.
    patches.Reset();
    Vireshold::VectorVal whole;
    // A name on the vector itself makes it one lookup, recorded as one vector patch rather than
    // four float patches.
    whole.name = NameInGpuProgramValues("_PsGlobalVector");
    patches.AddPatchableVector(whole, buffer + 16, buffer, &sheet, *m_Context);
    std::memcpy(written, buffer + 16, 16);
    EXPECT_EQ(written[3], 4.0f);
    ASSERT_EQ(patches.vectors.size(), 1u);
    EXPECT_EQ(patches.vectors[0].bufferOffset, 16u);
    EXPECT_TRUE(patches.floats.empty());

    // Textures: not found fails without a patch; a vector output gets the scale and offset.
    patches.Reset();
    TexEnvData data = {};
    // Starts with values that differ from the expected scale of 1 and offset of 0, so the checks
    // below prove that the call wrote them.
    Vector4f scaleOffset(0.0f, 0.0f, 9.0f, 9.0f);
    EXPECT_FALSE(patches.AddPatchableTexEnv(NameInGpuProgramValues("_PsNoTex"), kTexDim2D, &data, &scaleOffset, (const uint8_t*)&data,
                                            &sheet, *m_Context));
    EXPECT_TRUE(patches.textures.empty());
    EXPECT_EQ(data.textureID, kDefault2DTexture);
    EXPECT_EQ(scaleOffset.x, 1.0f);
    EXPECT_EQ(scaleOffset.z, 0.0f);
    sheet.SetRectTextureID(NameInGpuProgramValues("_PsTex"), 60, 4, 4, 0.25f, 0.25f, 1.0f, 1.0f);
    // A null scale and offset output is accepted, and a local texture succeeds without a patch.
    EXPECT_TRUE(patches.AddPatchableTexEnv(NameInGpuProgramValues("_PsTex"), kTexDim2D, &data, nullptr, (const uint8_t*)&data, &sheet,
                                           *m_Context));
    EXPECT_TRUE(patches.textures.empty());
    EXPECT_EQ(data.textureID, 60);

    Globals().SetFloat(NameInGpuProgramValues("_PsGlobal"), 0.0f);
    Globals().SetVector(NameInGpuProgramValues("_PsGlobalVector"), Vector4f());
}
}
