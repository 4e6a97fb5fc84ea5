// Skinning on the GPU through transform feedback on Mesa's OpenGL ES 3 context: the pose buffer's methods, the
// generated programs and their cache, the queue, and destination buffers read back against CPU skinning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/opengles/DeviceAccessGLES.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/DrawBufferGLES.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinning.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Graphics/Mesh/SharedMeshData.h"
#include "Runtime/Math/Quaternion.h"
#include "Tools/DataBuilder/GLESDrawSupport.h"

#include "Runtime/Graphics/Mesh/EngineClassesTestSupport.h"

namespace
{
// Channel masks for the tests: bit 0 is the position, bit 1 the normal and bit 7 the tangent, so
// each larger set contains the smaller one before it.
const uint32_t kTFTestPosition = 0x01;
const uint32_t kTFTestNormal = 0x03;
const uint32_t kTFTestTangent = 0x83;

// Bytes of one interleaved vertex: three floats of position, three more for bit 1 and four more
// for bit 7. Mask 0x01 gives 12, 0x03 gives 24 and 0x83 gives 12 + 12 + 16 = 40. Bit 0 is not
// tested, so the position is counted whatever the mask.
int TFTestStride(uint32_t mask)
{
    return 12 + ((mask & 2) ? 12 : 0) + ((mask & 0x80) ? 16 : 0);
}

// Runs each test on a device of its own. Buffers and poses should be made through NewBuffer and
// NewPose, which record them so that TearDown can delete them while the device still exists.
class TransformFeedbackSkinningTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeEngineClassesOnce(); }

    void SetUp() override
    {
        m_Device = drawtest::StartDevice(16, 16, m_SavedCaps);
        // A fatal failure leaves SetUp early, yet GoogleTest still calls TearDown, which is why
        // TearDown tests the device for null.
        ASSERT_NE(m_Device, nullptr);
        if (glestest::ProcessAPI() != 3)
            GTEST_SKIP() << "transform feedback needs OpenGL ES 3";
        m_SavedGLESCaps = CapsGLES();
        // The limits of the examples: array up to 82 bones, uniform buffer up to 341.
        Caps().maxVertexUniforms = 1024;
        // A bone takes three vec4, or 48 bytes, so 16384 / 48 gives the 341 bones a uniform buffer
        // can hold.
        Caps().maxUniformBufferSize = 16384;
        Caps().hasUniformBufferSkinning = true;
    }

    void TearDown() override
    {
        if (m_Device == nullptr)
            return;
        // Both loops have to come before StopDevice, since the deletions go through the device.
        for (VertexBuffer* buffer : m_Buffers)
            m_Device->DeleteVertexBuffer(buffer);
        for (GPUSkinPoseBuffer* pose : m_Poses)
            m_Device->DeleteGPUSkinPoseBuffer(pose);
        Caps() = m_SavedGLESCaps;
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }

    // Gives write access to the live limits. The pose buffer consults them when it picks a method,
    // so a test can force a method by changing a limit before UpdateSkinPoseBuffer.
    static GraphicsCapsGLES& Caps() { return const_cast<GraphicsCapsGLES&>(CapsGLES()); }

    // Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions only work in functions
    // returning void. The cast is unchecked and relies on the device creating the transform
    // feedback kind of pose buffer.
    TransformFeedbackSkinPoseBuffer* NewPose()
    {
        GPUSkinPoseBuffer* pose = m_Device->CreateGPUSkinPoseBuffer();
        EXPECT_NE(pose, nullptr);
        m_Poses.push_back(pose);
        return static_cast<TransformFeedbackSkinPoseBuffer*>(pose);
    }

    VertexBuffer* NewBuffer(GfxBufferMode mode, size_t size, const void* data)
    {
        VertexBuffer* buffer = m_Device->CreateVertexBuffer();
        m_Device->UpdateVertexBuffer(buffer, mode, kGfxBufferLabelDefault, size, data, 0);
        m_Buffers.push_back(buffer);
        return buffer;
    }

    // Maps the buffer's OpenGL storage and copies it out. The result starts as -12345, a value far
    // from the mesh data, so a missing buffer or failed mapping shows up as a mismatch and not as
    // plausible zeros. The size must be a multiple of 4, as the vector holds size / 4 floats while
    // the copy takes all size bytes.
    static std::vector<float> ReadBack(VertexBuffer* buffer, size_t size)
    {
        std::vector<float> out(size / 4, -12345.0f);
        DataBufferGLES* data = static_cast<VertexBufferGLES*>(buffer)->GetDataBuffer();
        if (data == nullptr)
            return out;
        // The copy-read target exists for transfers like this one, so the array and transform
        // feedback bindings stay as they were.
        GL().glBindBuffer(GL_COPY_READ_BUFFER, data->GetBuffer());
        const void* mapped = GL().glMapBufferRange(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)size, GL_MAP_READ_BIT);
        if (mapped != nullptr)
            std::memcpy(out.data(), mapped, size);
        GL().glUnmapBuffer(GL_COPY_READ_BUFFER);
        GL().glBindBuffer(GL_COPY_READ_BUFFER, 0);
        return out;
    }

    // Random bone matrices with translations within 2 per axis and scales from 0.7 to 1.7. The
    // scale differs per axis, so skinned normals and tangents change length. The order in which
    // the arguments draw their numbers is up to the compiler, so tests should compare results made
    // from one palette and not expect fixed values.
    static std::vector<Matrix4x4f> Palette(int count, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        std::vector<Matrix4x4f> palette((size_t)count);
        for (Matrix4x4f& m : palette)
            m.SetTRS(Vector3f(unit(random), unit(random), unit(random)) * 2.0f,
                     EulerToQuaternion(Vector3f(unit(random), unit(random), unit(random)) * 3.0f),
                     Vector3f(1.2f + unit(random) * 0.5f, 1.2f + unit(random) * 0.5f, 1.2f + unit(random) * 0.5f));
        return palette;
    }

    GraphicsCaps m_SavedCaps;
    // Copy of the OpenGL ES limits taken before SetUp overwrites them, put back by TearDown.
    GraphicsCapsGLES m_SavedGLESCaps;
    GfxDeviceGLES* m_Device = nullptr;
    std::vector<VertexBuffer*> m_Buffers;
    std::vector<GPUSkinPoseBuffer*> m_Poses;
};

// The bone count is first rounded up to a multiple of 8, and the rounded count decides the method.
// 81 bones would fit the array's 82, but they become 88 slots and so need the uniform buffer. 400
// is past the uniform buffer's 341 and goes to the texture, as does 96 when uniform buffers are
// off.
TEST_F(TransformFeedbackSkinningTest, PoseBufferPicksItsMethodByBoneCount)
{
    const std::vector<Matrix4x4f> palette = Palette(400, 1);
    struct Case
    {
        int bones;
        bool uniformBuffers;
        // Expected results: the rounded slot count that GetBoneCount returns, and the TFMethod
        // kind.
        int slots, kind;
    };
    const Case cases[] = {{20, true, 24, TFMethod::kUniformArray}, {96, true, 96, TFMethod::kUniformBuffer},
                          {400, true, 400, TFMethod::kTexture},    {96, false, 96, TFMethod::kTexture},
                          {81, true, 88, TFMethod::kUniformBuffer}, {1, true, 8, TFMethod::kUniformArray}};
    for (const Case& c : cases)
    {
        // Set before the update, because the method is chosen there; a new pose has none, as the
        // checks below show.
        Caps().hasUniformBufferSkinning = c.uniformBuffers;
        TransformFeedbackSkinPoseBuffer* pose = NewPose();
        EXPECT_EQ(pose->GetBoneCount(), 0);
        EXPECT_EQ(pose->GetMethod(), nullptr);
        m_Device->UpdateSkinPoseBuffer(pose, palette.data(), c.bones);
        EXPECT_EQ(pose->GetBoneCount(), c.slots) << c.bones;
        ASSERT_NE(pose->GetMethod(), nullptr);
        EXPECT_EQ(pose->GetMethod()->GetKind(), c.kind) << c.bones;
    }
    // A method is kept while it holds the new count, replaced when not.
    Caps().hasUniformBufferSkinning = true;
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    m_Device->UpdateSkinPoseBuffer(pose, palette.data(), 96);
    // Kept as a pointer so that the next check proves the same object survived, not just another
    // one of the same kind.
    const TFMethod* buffer = pose->GetMethod();
    // 10 bones become 16 slots, which a fresh pose would put in a uniform array. Here the existing
    // uniform buffer is large enough and stays.
    m_Device->UpdateSkinPoseBuffer(pose, palette.data(), 10);
    EXPECT_EQ(pose->GetMethod(), buffer) << "a uniform buffer still holds 16 bones";
    m_Device->UpdateSkinPoseBuffer(pose, palette.data(), 400);
    EXPECT_EQ(pose->GetMethod()->GetKind(), TFMethod::kTexture);
}

// 9 bones round up to 16 slots, so the second update keeps the method of the first and overwrites
// only bones 0 to 8. Bones 9 to 15 must still hold the first palette.
TEST_F(TransformFeedbackSkinningTest, BonesAreThreeRowsWithTheTranslationLastAndSlotsPastTheCountKeepTheirValues)
{
    const std::vector<Matrix4x4f> first = Palette(16, 2), second = Palette(9, 3);
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    m_Device->UpdateSkinPoseBuffer(pose, first.data(), 16);
    m_Device->UpdateSkinPoseBuffer(pose, second.data(), 9);
    EXPECT_EQ(pose->GetBoneCount(), 16);
    // Guards the cast below, which is valid only for the uniform array method.
    ASSERT_EQ(pose->GetMethod()->GetKind(), TFMethod::kUniformArray);
    const dynamic_array<float>& floats = static_cast<UniformTFMethod*>(pose->GetMethod())->GetFloats();
    // Each bone stores 12 floats, the matrix's fourth row being left out. The float for bone b,
    // row r, column c is at 12b + 4r + c, so the y translation of bone 9 is at 108 + 4 + 3 = 115.
    ASSERT_EQ(floats.size(), 16u * 12u);
    for (int b = 0; b < 16; ++b)
    {
        const Matrix4x4f& m = b < 9 ? second[(size_t)b] : first[(size_t)b];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(floats[(size_t)(12 * b + 4 * r + c)], m.Get(r, c)) << "bone " << b;
    }
}

// Compares exact fragments of the generated text, so a change of spacing in the generator also
// fails here. The three generated shaders cover one, two and four influences and the three bone
// methods between them.
TEST_F(TransformFeedbackSkinningTest, ShaderTextsAndKeys)
{
    EXPECT_EQ(std::strlen(TransformFeedbackSkinning::kFragmentShaderText), 111u);
    // The key packs the channel mask from bit 0, the influence count from bit 16, the method kind
    // from bit 19 and the slot count from bit 25. It needs 64 bits: 400 << 25 is 13421772800,
    // already past the 32-bit range.
    EXPECT_EQ(TransformFeedbackSkinning::MakeShaderKey(0x83, 4, 2, 400),
              0x83ull + (4ull << 16) + (2ull << 19) + (400ull << 25));
    const std::string one = TransformFeedbackSkinning::GenerateVertexShaderText(kTFTestPosition, 1, 0, 24);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(one.rfind("#version 300 es\n\nconst int max_bone_count = 24;\n", 0), 0u);
    // With one influence the skin stream is a bare int per vertex, the layout of skin1 below.
    EXPECT_NE(one.find("layout(location=4) in int in_boneIndices;\n"), std::string::npos);
    EXPECT_NE(one.find("uniform vec4 bones[max_bone_count*3];\n"), std::string::npos);
    EXPECT_EQ(one.find("out_normal"), std::string::npos);
    const std::string two = TransformFeedbackSkinning::GenerateVertexShaderText(kTFTestNormal, 2, 1, 96);
    EXPECT_NE(two.find("layout(location=5) in vec2  in_boneWeights;\n"), std::string::npos);
    EXPECT_NE(two.find("uniform MtxBlock { vec4 bones[max_bone_count*3]; } Matrices;\n"), std::string::npos);
    // The w of 0 keeps the bone's translation out of the normal. The vector stands left of the
    // matrix because the stored bone rows serve as its columns, so each output component is a dot
    // product with one row.
    EXPECT_NE(two.find("\tout_normal = normalize( ( vec4(in_normal.xyz, 0.0) * localToWorldMatrix)).xyz;\n"),
              std::string::npos);
    const std::string four = TransformFeedbackSkinning::GenerateVertexShaderText(kTFTestTangent, 4, 2, 400);
    // The bone index selects the texture row and the three matrix rows lie side by side. 0.833 is
    // the centre of the third texel, (2 + 0.5) / 3. The constant vector supplies the fourth row
    // that is not stored.
    EXPECT_NE(four.find("textureLod(bones, vec2(0.833, (float(idx) * max_bone_count_inv) + half_texel), 0.0) , "
                        "vec4(0.0, 0.0, 0.0, 1.0))\n"),
              std::string::npos);
    // The fourth influence is fetched only when its weight is above zero, and the position is
    // transformed after the whole weighted sum is built.
    EXPECT_NE(four.find("\tif(in_boneWeights[3] > 0.0)\n\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.w) * "
                        "in_boneWeights[3] ;\n \tout_pos = (inpos * localToWorldMatrix).xyz;\n"),
              std::string::npos);
    EXPECT_NE(four.find("uniform highp sampler2D bones;\n"), std::string::npos);
    // Only xyz is transformed and normalized; w passes through unchanged.
    EXPECT_NE(four.find("\tout_tangent = vec4( normalize( ( vec4(in_tangent.xyz, 0.0) * localToWorldMatrix)).xyz, "
                        "in_tangent.w);\n}\n"),
              std::string::npos);
}

namespace
{
// One random mesh with its influences in the three stream layouts: 32 bytes per vertex for four
// bones, 16 for two and 4 for one. The smaller layouts repeat the first entries of skin4.
struct TFTestMesh
{
    int vertexCount = 0;
    std::vector<float> vertices;
    std::vector<BoneInfluence> skin4;
    std::vector<BoneInfluence2> skin2;
    std::vector<int> skin1;
};

// Builds interleaved vertices in the layout of TFTestStride. The bone count must be above zero
// because it is the divisor for the random indices.
TFTestMesh TFTestMakeMesh(uint32_t mask, int bones, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    TFTestMesh mesh;
    mesh.vertexCount = 61;
    const int floats = TFTestStride(mask) / 4;
    for (int v = 0; v < mesh.vertexCount; ++v)
    {
        for (int k = 0; k < floats; ++k)
            mesh.vertices.push_back(unit(random));
        // The last float pushed is the tangent's w. It alternates between -1 and 1 so that a lost
        // or wrong sign is noticed.
        if (mask & 0x80)
            mesh.vertices.back() = (v & 1) ? 1.0f : -1.0f;
        BoneInfluence in;
        for (int k = 0; k < 4; ++k)
        {
            // Weights lie between 0.05 and 0.65 and are not normalized, so four of them may sum to
            // anything from 0.2 to 2.6. CPU and GPU must both use them as given to agree.
            in.weight[k] = 0.05f + 0.3f * (unit(random) + 1.0f);
            in.boneIndex[k] = (int)(random() % (unsigned)bones);
        }
        mesh.skin4.push_back(in);
        mesh.skin2.push_back({{in.weight[0], in.weight[1]}, {in.boneIndex[0], in.boneIndex[1]}});
        mesh.skin1.push_back(in.boneIndex[0]);
    }
    return mesh;
}

// Length of the first three floats, used to normalize CPU normals and tangents before comparing.
float TFTestLength(const float* v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
}

// Skins the same mesh both ways for 3 methods, 3 influence counts and 3 channel sets, 27
// combinations in all. The shader normalizes normals and tangents, so the CPU vectors are divided
// by their length before the comparison.
TEST_F(TransformFeedbackSkinningTest, DestinationEqualsCPUSkinningForEveryMethodInfluenceAndChannelSet)
{
    // Indexed by method kind: 20 bones give the uniform array, 96 the uniform buffer and 400 the
    // texture. The assertion on GetKind below confirms that pairing.
    const int boneCounts[3] = {20, 96, 400};
    for (int kind = 0; kind < 3; ++kind)
        for (int influences : {1, 2, 4})
            for (uint32_t mask : {kTFTestPosition, kTFTestNormal, kTFTestTangent})
            {
                SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << influences << " bones, mask " << mask);
                const int bones = boneCounts[kind];
                const std::vector<Matrix4x4f> palette = Palette(bones, 10 + kind);
                const TFTestMesh mesh = TFTestMakeMesh(mask, bones, 20 + influences);
                const int stride = TFTestStride(mask);
                const size_t bytes = (size_t)stride * mesh.vertexCount;

                // The casts to const void* give the branches one common type, which the
                // conditional operator requires.
                const void* skin = influences == 4   ? (const void*)mesh.skin4.data()
                                   : influences == 2 ? (const void*)mesh.skin2.data()
                                                     : (const void*)mesh.skin1.data();
                const size_t skinBytes = (size_t)mesh.vertexCount * (influences == 4 ? 32 : influences == 2 ? 16 : 4);
                VertexBuffer* source = NewBuffer(kGfxBufferModeImmutable, bytes, mesh.vertices.data());
                VertexBuffer* skinStream = NewBuffer(kGfxBufferModeImmutable, skinBytes, skin);
                VertexBuffer* destination = NewBuffer(kGfxBufferModeStreamOut, bytes, nullptr);
                TransformFeedbackSkinPoseBuffer* pose = NewPose();
                m_Device->UpdateSkinPoseBuffer(pose, palette.data(), bones);
                ASSERT_EQ(pose->GetMethod()->GetKind(), kind);
                // The final true marks the last request, so the queue runs now and the destination
                // can be read straight after.
                m_Device->SkinOnGPU({source, (uint32_t)stride}, skinStream, pose, destination, mesh.vertexCount,
                                    influences, mask, true);
                const std::vector<float> gpu = ReadBack(destination, bytes);

                std::vector<float> cpu(mesh.vertices.size(), 0.0f);
                SkinMeshInfo info;
                // Zeroes the fields that are not set below. The fence is then assigned anew, as
                // the memset wrote over it too.
                std::memset(static_cast<void*>(&info), 0, sizeof(info));
                info.fence = JobFence();
                info.inVertices = mesh.vertices.data();
                info.outVertices = cpu.data();
                info.inStride = info.outStride = stride;
                info.vertexCount = mesh.vertexCount;
                info.skinNormals = (mask & 2) != 0;
                info.skinTangents = (mask & 0x80) != 0;
                info.normalOffset = 12;
                // Holds because the only mask with a tangent also has a normal: 12 bytes of
                // position plus 12 of normal.
                info.tangentOffset = 24;
                info.bonesPerVertex = influences;
                info.compactSkin = skin;
                info.boneCount = bones;
                info.cachedPose = const_cast<Matrix4x4f*>(palette.data());
                SkinMesh(info);

                int bad = 0;
                // Stops at the first vertex that starts with five or more mismatches, so a broken
                // shader does not flood the log. One vertex may still push the count past five.
                for (int v = 0; v < mesh.vertexCount && bad < 5; ++v)
                {
                    // The product is formed before the division, turning a byte offset into
                    // floats: vertex 2 at stride 40 starts at float 20.
                    const float* c = cpu.data() + (size_t)v * stride / 4;
                    const float* g = gpu.data() + (size_t)v * stride / 4;
                    auto check = [&](float expected, float actual, const char* what) {
                        // Written as a negated <= so that a NaN counts as a mismatch. The
                        // tolerance is absolute near zero and grows with the value: an expected 3
                        // allows 4e-5.
                        if (!(std::fabs(expected - actual) <= 1e-5f * (1.0f + std::fabs(expected))))
                        {
                            ADD_FAILURE() << "vertex " << v << " " << what << ": " << actual << ", CPU " << expected;
                            ++bad;
                        }
                    };
                    for (int k = 0; k < 3; ++k)
                        check(c[k], g[k], "position");
                    if (mask & 2)
                    {
                        const float length = TFTestLength(c + 3);
                        for (int k = 0; k < 3; ++k)
                            check(c[3 + k] / length, g[3 + k], "normal");
                    }
                    if (mask & 0x80)
                    {
                        const float length = TFTestLength(c + 6);
                        for (int k = 0; k < 3; ++k)
                            check(c[6 + k] / length, g[6 + k], "tangent");
                        // Compared exactly, since the shader copies w without arithmetic.
                        EXPECT_EQ(c[9], g[9]) << "tangent w";
                    }
                }
            }
}

// Follows two equal requests through the queue: the first only waits, and the second, flagged as
// last, makes both run with one shared program.
TEST_F(TransformFeedbackSkinningTest, RequestsShareProgramsAndWaitForTheLast)
{
    const std::vector<Matrix4x4f> palette = Palette(20, 4);
    const TFTestMesh mesh = TFTestMakeMesh(kTFTestNormal, 20, 5);
    const size_t bytes = (size_t)24 * mesh.vertexCount;
    VertexBuffer* source = NewBuffer(kGfxBufferModeImmutable, bytes, mesh.vertices.data());
    VertexBuffer* skinStream = NewBuffer(kGfxBufferModeImmutable, (size_t)mesh.vertexCount * 4, mesh.skin1.data());
    VertexBuffer* first = NewBuffer(kGfxBufferModeStreamOut, bytes, nullptr);
    VertexBuffer* second = NewBuffer(kGfxBufferModeStreamOut, bytes, nullptr);
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    m_Device->UpdateSkinPoseBuffer(pose, palette.data(), 20);

    // The program cache is static and outlives a test's device objects, so it is emptied first to
    // make the counts below start from zero.
    TransformFeedbackSkinning::CleanupTransformFeedbackShaders();
    m_Device->SkinOnGPU({source, 24}, skinStream, pose, first, mesh.vertexCount, 1, kTFTestNormal, false);
    EXPECT_EQ(TransformFeedbackSkinning::GetPendingOperationCount(), 1u);
    // Read while the request is still pending, to be compared with the contents after the queue
    // has run.
    const std::vector<float> before = ReadBack(first, bytes);
    m_Device->SkinOnGPU({source, 24}, skinStream, pose, second, mesh.vertexCount, 1, kTFTestNormal, true);
    EXPECT_EQ(TransformFeedbackSkinning::GetCachedShaderCount(), 1u) << "equal requests share one program";
    EXPECT_EQ(TransformFeedbackSkinning::GetPendingOperationCount(), 0u);
    const std::vector<float> a = ReadBack(first, bytes), b = ReadBack(second, bytes);
    EXPECT_NE(before, a) << "nothing was drawn before the last request";
    // Exact equality is fair here: both destinations come from the same inputs and the same
    // program.
    EXPECT_EQ(a, b);
    // Looked up with 24, not 20, because the key holds the rounded slot count.
    const TFShader* shader =
        TransformFeedbackSkinning::FindCachedShader(TransformFeedbackSkinning::MakeShaderKey(kTFTestNormal, 1, 0, 24));
    ASSERT_NE(shader, nullptr);
    GLint varyings = 0;
    GL().glGetProgramiv(shader->program, GL_TRANSFORM_FEEDBACK_VARYINGS, &varyings);
    EXPECT_EQ(varyings, 2) << "out_pos and out_normal";
    EXPECT_EQ(shader->boneBinding, GL().glGetUniformLocation(shader->program, "bones"));

    // Clean-up deletes the programs; the next request builds again.
    const GLuint program = shader->program;
    // The program name was copied out first, as the shader entry belongs to the cache that is
    // emptied here.
    TransformFeedbackSkinning::CleanupTransformFeedbackShaders();
    EXPECT_EQ(TransformFeedbackSkinning::GetCachedShaderCount(), 0u);
    // Drains older errors so that the check below sees only what its own query raises.
    while (GL().glGetError() != GL_NO_ERROR)
    {
    }
    GLint deleted = 0;
    // Querying a deleted name raises an error. A program still current would merely be marked for
    // deletion, and the query would succeed.
    GL().glGetProgramiv(program, GL_DELETE_STATUS, &deleted);
    EXPECT_NE(GL().glGetError(), (GLenum)GL_NO_ERROR) << "the name is gone (it was not left current)";
    m_Device->SkinOnGPU({source, 24}, skinStream, pose, first, mesh.vertexCount, 1, kTFTestNormal, true);
    EXPECT_EQ(TransformFeedbackSkinning::GetCachedShaderCount(), 1u);
}

// Raising the reported limit makes the pose choose the uniform array for 2000 bones, which then
// asks for 6000 vec4 in the shader. The build is expected to fail without leaving a cache entry or
// a queued request.
TEST_F(TransformFeedbackSkinningTest, AProgramThatFailsToBuildIsReportedAndNeverQueued)
{
    // The uniform array chosen for more bones than the context's uniforms hold.
    Caps().maxVertexUniforms = 1 << 20;
    const std::vector<Matrix4x4f> palette = Palette(2000, 6);
    const TFTestMesh mesh = TFTestMakeMesh(kTFTestPosition, 2000, 7);
    const size_t bytes = (size_t)12 * mesh.vertexCount;
    VertexBuffer* source = NewBuffer(kGfxBufferModeImmutable, bytes, mesh.vertices.data());
    VertexBuffer* skinStream = NewBuffer(kGfxBufferModeImmutable, (size_t)mesh.vertexCount * 4, mesh.skin1.data());
    VertexBuffer* destination = NewBuffer(kGfxBufferModeStreamOut, bytes, nullptr);
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    m_Device->UpdateSkinPoseBuffer(pose, palette.data(), 2000);
    ASSERT_EQ(pose->GetMethod()->GetKind(), TFMethod::kUniformArray);

    TransformFeedbackSkinning::CleanupTransformFeedbackShaders();
    // The second attempt shows that a failure is not remembered: the build is tried again and
    // reported again.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        glestest::ConsoleCapture console;
        m_Device->SkinOnGPU({source, 12}, skinStream, pose, destination, mesh.vertexCount, 1, kTFTestPosition, false);
        // Either message will do, because a GLSL implementation may reject too many uniforms at
        // compile time or only at link time.
        EXPECT_TRUE(console.Contains("ERROR: Unable to compile Transform Feedback vertex shader!") ||
                    console.Contains("ERROR: Unable to link Transform Feedback shader!"))
            << "attempt " << attempt;
        EXPECT_EQ(TransformFeedbackSkinning::GetCachedShaderCount(), 0u);
        EXPECT_EQ(TransformFeedbackSkinning::GetPendingOperationCount(), 0u);
    }
    // The last flag still runs (an empty) queue.
    m_Device->SkinOnGPU({source, 12}, skinStream, nullptr, destination, mesh.vertexCount, 1, kTFTestPosition, true);
    EXPECT_EQ(TransformFeedbackSkinning::GetPendingOperationCount(), 0u);
}

// Skinning binds its uniform buffer or bone texture directly in OpenGL, past the state shadow. If
// the shadow kept its old entries, a later bind of the same object would be skipped as redundant
// and the draw would use the wrong one.
TEST_F(TransformFeedbackSkinningTest, RawBindsOfTheBoneMethodsDoNotFoolTheStateShadow)
{
    DeviceStateGLES& state = m_Device->GetState();
    // A texture the next draw binds on unit 0 through the shadow.
    GLuint name = 0;
    GL().glGenTextures(1, &name);
    const TextureID texture = m_Device->CreateTextureID();
    m_Device->RegisterNativeTexture(texture, (intptr_t)name);
    // Puts the texture on unit 0 and into the shadow, so the repeated call after skinning is one
    // that a stale shadow would drop.
    gles::SetTexture(state, texture, kTexDim2D, 0);

    // 96 bones exercise the uniform buffer and 400 the texture.
    for (int bones : {96, 400})
    {
        SCOPED_TRACE(testing::Message() << bones << " bones");
        const std::vector<Matrix4x4f> palette = Palette(bones, 8);
        const TFTestMesh mesh = TFTestMakeMesh(kTFTestPosition, bones, 9);
        const size_t bytes = (size_t)12 * mesh.vertexCount;
        VertexBuffer* source = NewBuffer(kGfxBufferModeImmutable, bytes, mesh.vertices.data());
        VertexBuffer* skinStream = NewBuffer(kGfxBufferModeImmutable, (size_t)mesh.vertexCount * 4, mesh.skin1.data());
        VertexBuffer* destination = NewBuffer(kGfxBufferModeStreamOut, bytes, nullptr);
        TransformFeedbackSkinPoseBuffer* pose = NewPose();
        m_Device->UpdateSkinPoseBuffer(pose, palette.data(), bones);
        m_Device->SkinOnGPU({source, 12}, skinStream, pose, destination, mesh.vertexCount, 1, kTFTestPosition, true);

        // The uniform-block slot the skinning bound and unbound is unknown, so the next program's block binds.
        EXPECT_EQ(state.constantBuffers.GetBoundBuffer(0), ConstantBuffersGLES::kUnknownBoundBuffer);
        // The same texture set again reaches OpenGL on unit 0.
        gles::SetTexture(state, texture, kTexDim2D, 0);
        GLint active = 0, bound = 0;
        // Asks OpenGL itself, not the shadow. The texture query reports the active unit only, so
        // the active unit is checked along with it.
        GL().glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        GL().glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(active, GL_TEXTURE0);
        EXPECT_EQ((GLuint)bound, name);
    }
    // The test generated the texture name itself, so it removes the registration and then deletes
    // the name.
    m_Device->UnregisterNativeTexture(texture);
    GL().glDeleteTextures(1, &name);
}

namespace
{
// Records the queue's calls on the way to the real entry points.
struct TFTestRecorder
{
    // OpenGL entry points are plain functions with no user pointer, so the log has to be static.
    // It is shared by the wrappers and must be cleared before a recording.
    static std::vector<std::string>& Log()
    {
        static std::vector<std::string> log;
        return log;
    }
    // Copy of the function table from before the redirection. The wrappers forward to it, since a
    // call through the redirected table would come back to the wrapper and recurse.
    static CoreFuncGLES& Real()
    {
        static CoreFuncGLES real;
        return real;
    }
    static void GL_APIENTRY Enable(GLenum cap)
    {
        Log().push_back("glEnable " + std::to_string(cap));
        Real().glEnable(cap);
    }
    static void GL_APIENTRY Disable(GLenum cap)
    {
        Log().push_back("glDisable " + std::to_string(cap));
        Real().glDisable(cap);
    }
    static void GL_APIENTRY UseProgram(GLuint program)
    {
        Log().push_back("glUseProgram " + std::to_string(program));
        Real().glUseProgram(program);
    }
    static void GL_APIENTRY DrawArrays(GLenum mode, GLint first, GLsizei count)
    {
        Log().push_back("glDrawArrays " + std::to_string(mode) + " " + std::to_string(count));
        Real().glDrawArrays(mode, first, count);
    }
    static void GL_APIENTRY BindBufferBase(GLenum target, GLuint index, GLuint buffer)
    {
        // Buffer names vary from run to run, so only a bind of some buffer or of 0 is logged.
        Log().push_back("glBindBufferBase " + std::to_string(target) + " " + std::to_string(index) +
                        (buffer == 0 ? " 0" : " buffer"));
        Real().glBindBufferBase(target, index, buffer);
    }
    static void GL_APIENTRY BindVertexArray(GLuint array)
    {
        Log().push_back("glBindVertexArray " + std::to_string(array));
        Real().glBindVertexArray(array);
    }
    static void GL_APIENTRY BindTransformFeedback(GLenum target, GLuint id)
    {
        Log().push_back("glBindTransformFeedback " + std::to_string(target) + " " + std::to_string(id));
        Real().glBindTransformFeedback(target, id);
    }
    static void GL_APIENTRY BeginTransformFeedback(GLenum mode)
    {
        Log().push_back("glBeginTransformFeedback " + std::to_string(mode));
        Real().glBeginTransformFeedback(mode);
    }
    static void GL_APIENTRY EndTransformFeedback()
    {
        Log().push_back("glEndTransformFeedback");
        Real().glEndTransformFeedback();
    }
};
}

// Queues requests for two programs in mixed order and compares the exact OpenGL calls. Requests
// are grouped by ascending program name, and those with the same program keep the order in which
// they were queued.
TEST_F(TransformFeedbackSkinningTest, QueueDrawsEachRequestInProgramOrderBetweenDiscards)
{
    const std::vector<Matrix4x4f> palette = Palette(20, 11);
    const TFTestMesh mesh = TFTestMakeMesh(kTFTestTangent, 20, 12);
    const size_t bytes = (size_t)40 * mesh.vertexCount;
    VertexBuffer* source = NewBuffer(kGfxBufferModeImmutable, bytes, mesh.vertices.data());
    VertexBuffer* skin1 = NewBuffer(kGfxBufferModeImmutable, (size_t)mesh.vertexCount * 4, mesh.skin1.data());
    VertexBuffer* skin4 = NewBuffer(kGfxBufferModeImmutable, (size_t)mesh.vertexCount * 32, mesh.skin4.data());
    VertexBuffer* destinations[3] = {NewBuffer(kGfxBufferModeStreamOut, bytes, nullptr),
                                     NewBuffer(kGfxBufferModeStreamOut, bytes, nullptr),
                                     NewBuffer(kGfxBufferModeStreamOut, bytes, nullptr)};
    TransformFeedbackSkinPoseBuffer* pose = NewPose();
    m_Device->UpdateSkinPoseBuffer(pose, palette.data(), 20);
    TransformFeedbackSkinning::CleanupTransformFeedbackShaders();
    // Build the 4-influence program first so that it has the lower name, then queue it last.
    m_Device->SkinOnGPU({source, 40}, skin4, pose, destinations[0], 5, 4, kTFTestTangent, true);
    // Both programs now exist, so their names are known and no build happens during the recording.
    m_Device->SkinOnGPU({source, 40}, skin1, pose, destinations[0], 5, 1, kTFTestTangent, true);
    const GLuint four = TransformFeedbackSkinning::FindCachedShader(
                            TransformFeedbackSkinning::MakeShaderKey(kTFTestTangent, 4, 0, 24))->program;
    const GLuint one = TransformFeedbackSkinning::FindCachedShader(
                           TransformFeedbackSkinning::MakeShaderKey(kTFTestTangent, 1, 0, 24))->program;
    // The expected log depends on this order. OpenGL does not promise ascending names, so the
    // assumption is checked before going on.
    ASSERT_LT(four, one);

    TFTestRecorder::Real() = *gCoreFuncGLES;
    // Starts as a full copy, so functions that are not replaced below still go straight to the
    // real ones.
    CoreFuncGLES recording = *gCoreFuncGLES;
    recording.glEnable = TFTestRecorder::Enable;
    recording.glDisable = TFTestRecorder::Disable;
    recording.glUseProgram = TFTestRecorder::UseProgram;
    recording.glDrawArrays = TFTestRecorder::DrawArrays;
    recording.glBindBufferBase = TFTestRecorder::BindBufferBase;
    recording.glBindVertexArray = TFTestRecorder::BindVertexArray;
    recording.glBindTransformFeedback = TFTestRecorder::BindTransformFeedback;
    recording.glBeginTransformFeedback = TFTestRecorder::BeginTransformFeedback;
    recording.glEndTransformFeedback = TFTestRecorder::EndTransformFeedback;
    CoreFuncGLES* saved = gCoreFuncGLES;
    // The table is a local, so the saved pointer must be restored before this test returns. Hence
    // no fatal assertion may be placed in between.
    gCoreFuncGLES = &recording;
    TFTestRecorder::Log().clear();
    // Makes program 0 current so that the first glUseProgram of the queue cannot be skipped as
    // redundant. The log is then cleared again to leave out this call.
    gles::UseGLSLProgram(m_Device->GetState(), 0);
    TFTestRecorder::Log().clear();

    // The vertex counts 7, 9 and 5 differ so that each draw in the log can be traced to its
    // request.
    m_Device->SkinOnGPU({source, 40}, skin1, pose, destinations[1], 7, 1, kTFTestTangent, false);
    m_Device->SkinOnGPU({source, 40}, skin4, pose, destinations[2], 9, 4, kTFTestTangent, false);
    EXPECT_TRUE(TFTestRecorder::Log().empty()) << "nothing before the last request";
    m_Device->SkinOnGPU({source, 40}, skin1, pose, destinations[0], 5, 1, kTFTestTangent, true);
    gCoreFuncGLES = saved;

    const std::string tfb = std::to_string(GL_TRANSFORM_FEEDBACK_BUFFER);
    // The draw of 9 comes first although it was queued second, because its program has the lower
    // name. 7 and 5 follow in queue order, and the last has no glUseProgram as its program is
    // already current. GL_POINTS is 0, so both spellings of the begin call match. One discard
    // region encloses all three draws, and the bindings are reset after it.
    const std::vector<std::string> expected = {
        "glEnable " + std::to_string(GL_RASTERIZER_DISCARD),
        "glBindBufferBase " + tfb + " 0 buffer", "glUseProgram " + std::to_string(four),
        "glBeginTransformFeedback " + std::to_string(GL_POINTS), "glDrawArrays 0 9", "glEndTransformFeedback",
        "glBindBufferBase " + tfb + " 0 buffer", "glUseProgram " + std::to_string(one),
        "glBeginTransformFeedback 0", "glDrawArrays 0 7", "glEndTransformFeedback",
        "glBindBufferBase " + tfb + " 0 buffer",
        "glBeginTransformFeedback 0", "glDrawArrays 0 5", "glEndTransformFeedback",
        "glDisable " + std::to_string(GL_RASTERIZER_DISCARD),
        "glBindBufferBase " + std::to_string(GL_UNIFORM_BUFFER) + " 0 0", "glBindVertexArray 0",
        "glBindBufferBase " + tfb + " 0 0",
        "glBindTransformFeedback " + std::to_string(GL_TRANSFORM_FEEDBACK) + " 0"};
    EXPECT_EQ(TFTestRecorder::Log(), expected);
}
}
