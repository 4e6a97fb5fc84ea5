// A skinned strip deformed by the skinned mesh renderer's pipeline on worker threads and drawn from its vertex
// buffer on Mesa's OpenGL ES device, against vertices computed here from the skinning formulas and drawn as a
// plain mesh; the same vertices handed to a cloth. Both pictures stay in the test's output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Dynamics/Cloth.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshBlendShape.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Misc/PlayerSettings.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Tools/DataBuilder/GLESDrawSupport.h"
#include "fakes/NullPhysics.h"

#include "EngineClassesTestSupport.h"

namespace
{

// A cloth component made in code without a game object: the renderer only reads its bounds.
struct SkinDrawTestCloth
{
    // Owned by this holder, which makes it with an instance id and destroys it at the end of the
    // scope.
    Korva::Cloth* cloth;
    SkinDrawTestCloth() : cloth(KORVA_NEW(Korva::Cloth, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault))
    {
        Object::AllocateAndAssignInstanceID(cloth);
    }
    ~SkinDrawTestCloth() { DestroySingleObject(cloth); }
    // A copy would destroy the same cloth twice.
    SkinDrawTestCloth(const SkinDrawTestCloth&) = delete;
    SkinDrawTestCloth& operator=(const SkinDrawTestCloth&) = delete;
};
const int kSkinDrawSize = 128;
// In eight bits 0.1 becomes 25.5, read back as 26; the test for clear pixels relies on that
// number.
const float kSkinDrawClear[4] = {0.1f, 0.1f, 0.1f, 1.0f};
const int kSkinStripSegments = 8;
const float kSkinStripHalfWidth = 0.15f;

// Unlit: the colour is the normalised normal, so the picture shows normals turned with the bones but not their
// lengths.
std::string SkinDrawShader()
{
    // The same program is given for both OpenGL ES versions, so either one can run the tests. Only
    // the position and the normal are read; the tangent is checked through the CPU vertices of the
    // cloth test.
    const char* es3 = "!!GLES3#ifdef VERTEX\n"
                      "#version 300 es\n"
                      "uniform highp mat4 glstate_matrix_mvp;\n"
                      "in highp vec4 _glesVertex;\n"
                      "in highp vec3 _glesNormal;\n"
                      "out mediump vec3 normal;\n"
                      "void main() { normal = _glesNormal; gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                      "#endif\n"
                      "#ifdef FRAGMENT\n"
                      "#version 300 es\n"
                      "in mediump vec3 normal;\n"
                      "out lowp vec4 fragColor;\n"
                      "void main() { fragColor = vec4(normalize(normal) * 0.5 + 0.5, 1.0); }\n"
                      "#endif\n";
    const char* es2 = "!!GLES#ifdef VERTEX\n"
                      "uniform highp mat4 glstate_matrix_mvp;\n"
                      "attribute highp vec4 _glesVertex;\n"
                      "attribute highp vec3 _glesNormal;\n"
                      "varying mediump vec3 normal;\n"
                      "void main() { normal = _glesNormal; gl_Position = glstate_matrix_mvp * _glesVertex; }\n"
                      "#endif\n"
                      "#ifdef FRAGMENT\n"
                      "varying mediump vec3 normal;\n"
                      "void main() { gl_FragColor = vec4(normalize(normal) * 0.5 + 0.5, 1.0); }\n"
                      "#endif\n";
    // With culling and depth testing off, each triangle reaches the picture whichever way it
    // faces, and later triangles overwrite earlier ones. Equal vertices in equal order then give
    // equal pictures.
    return std::string("Shader \"Test/SkinNormals\" {\n"
                       "SubShader { Pass {\n"
                       "    Cull Off ZTest Always ZWrite Off\n"
                       "    Program \"vp\" {\n"
                       "        SubProgram \"gles3 \" { \"") +
           es3 + "\" }\n        SubProgram \"gles \" { \"" + es2 +
           "\" }\n"
           "    }\n"
           "} }\n"
           "}\n";
}

// Must match the renderer's output byte for byte: position at 0, normal at 12, tangent at 24, 40
// bytes in all. The cloth test compares both as plain floats, ten to a vertex.
struct SkinDrawVertex
{
    float p[3], n[3], t[4];
};

// The strip's rest pose: a vertical ribbon from y = -0.8 to 0.8, normals tilted out of the screen.
struct SkinStrip
{
    // The per-vertex arrays run in parallel, two vertices to a row, left then right, with rows
    // from bottom to top.
    std::vector<Vector3f> positions, normals;
    std::vector<Vector4f> tangents;
    std::vector<BoneInfluence> skin;
    std::vector<uint32_t> triangles;
    BlendShapeData shapes;
    // Not filled by MakeSkinStrip; the scene takes these from the bones while they are at rest.
    Matrix4x4f bindPose[2];
};

SkinStrip MakeSkinStrip()
{
    SkinStrip strip;
    // The bound is inclusive: eight segments have nine rows, so there are 18 vertices.
    for (int row = 0; row <= kSkinStripSegments; ++row)
    {
        // Row 0 is at -0.8, row 4 at 0 and row 8 at 0.8. Row 3, at y = -0.2, gets an upper share
        // of (-0.2 + 0.4) / 0.8 = 0.25.
        const float y = -0.8f + 1.6f * row / kSkinStripSegments;
        // Bone 0 holds the lower half, bone 1 the upper, blended over the middle.
        const float upper = std::min(1.0f, std::max(0.0f, (y + 0.4f) / 0.8f));
        for (int side = 0; side < 2; ++side)
        {
            const float x = side == 0 ? -kSkinStripHalfWidth : kSkinStripHalfWidth;
            strip.positions.push_back(Vector3f(x, y, 0.0f));
            strip.normals.push_back(Normalize(Vector3f(side == 0 ? -0.6f : 0.6f, 0.3f, -1.0f)));
            // The fourth component is 1 on the left and -1 on the right. Skinning must pass it
            // through unchanged.
            strip.tangents.push_back(Vector4f(0.0f, 1.0f, 0.0f, side == 0 ? 1.0f : -1.0f));
            // Each bone fills two of the four slots, split 0.7 to 0.3. With an upper share of 0.25
            // the weights are 0.525, 0.175, 0.225 and 0.075, which add up to 1. Skinning that
            // reads fewer than four slots loses part of the sum and shows up as a difference.
            BoneInfluence influence = {{(1 - upper) * 0.7f, upper * 0.7f, (1 - upper) * 0.3f, upper * 0.3f},
                                       {0, 1, 0, 1}};
            strip.skin.push_back(influence);
        }
    }
    for (int row = 0; row < kSkinStripSegments; ++row)
    {
        // Corners of one segment: a and b are the lower left and right, c and d the upper ones.
        // Both triangles wind counterclockwise in x and y, and the eight segments give 48 indices.
        const uint32_t a = row * 2, b = a + 1, c = a + 2, d = a + 3;
        strip.triangles.insert(strip.triangles.end(), {a, b, d, a, d, c});
    }
    // Channel "bend": frame 0 (full weight 50) pushes the top row right, frame 1 (100) pushes the top two rows
    // right further and turns their normals.
    const uint32_t count = (uint32_t)strip.positions.size();
    auto entry = [](Vector3f v, Vector3f n, Vector3f t, uint32_t index) {
        BlendShapeVertex e;
        e.vertex = v;
        e.normal = n;
        e.tangent = t;
        e.index = index;
        return e;
    };
    // With 18 vertices the top row is 16 and 17. These two entries form frame 0.
    strip.shapes.vertices.push_back(entry(Vector3f(0.2f, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), count - 2));
    strip.shapes.vertices.push_back(entry(Vector3f(0.2f, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 0, 0), count - 1));
    // Vertices 14 to 17, the top two rows, form frame 1 and are stored as entries 2 to 5.
    for (uint32_t v = count - 4; v < count; ++v)
        strip.shapes.vertices.push_back(entry(Vector3f(0.3f, 0.05f, 0), Vector3f(0.8f, 0, 0), Vector3f(0.1f, 0, 0), v));
    // The first two numbers are the frame's first entry and its entry count. Frame 0 has neither
    // normals nor tangents, frame 1 has both.
    strip.shapes.shapes.push_back({0, 2, false, false});
    strip.shapes.shapes.push_back({2, 4, true, true});
    BlendShapeChannel channel;
    channel.name.assign("bend", kMemString);
    channel.frameIndex = 0;
    channel.frameCount = 2;
    strip.shapes.channels.push_back(channel);
    // One full weight per frame, in the same order as the shapes and in rising order.
    strip.shapes.fullWeights.push_back(50.0f);
    strip.shapes.fullWeights.push_back(100.0f);
    return strip;
}

Quaternionf SkinDrawTurnZ(float radians)
{
    // A quaternion holds the sine and cosine of half the angle. For the 45 degree turn used here,
    // z is about 0.383 and w about 0.924.
    return Quaternionf(0.0f, 0.0f, std::sin(radians / 2), std::cos(radians / 2));
}

// Multiplies into a copy, since the operator changes its left side. The right matrix acts first on
// a vertex, so world times bind pose goes from the rest pose to bone space and then to the posed
// world.
Matrix4x4f SkinDrawMultiply(const Matrix4x4f& a, const Matrix4x4f& b)
{
    Matrix4x4f out = a;
    out *= b;
    return out;
}

// The renderer's output computed from the formulas: blend shapes (75 between frames at 50 and 100: half of each),
// then each vertex by the weighted sum of rootWorldToLocal * pose * bindPose (the root is the renderer's own
// transform at the origin).
std::vector<SkinDrawVertex> SkinStripReference(const SkinStrip& strip, const Matrix4x4f world[2], bool blended = true)
{
    // Starts from the rest pose; the copies of 12, 12 and 16 bytes fill the vertex's three arrays.
    std::vector<SkinDrawVertex> v(strip.positions.size());
    for (size_t i = 0; i < v.size(); ++i)
    {
        std::memcpy(v[i].p, &strip.positions[i], 12);
        std::memcpy(v[i].n, &strip.normals[i], 12);
        std::memcpy(v[i].t, &strip.tangents[i], 16);
    }
    // A weight of 75 is (75 - 50) / (100 - 50) = 0.5 of the way between the frames. The top row
    // then moves right by 0.5 * 0.2 + 0.5 * 0.3 = 0.25. Zero weights leave the rest pose, for
    // tests that set no blend shape weight.
    const float frameWeights[2] = {blended ? 0.5f : 0.0f, blended ? 0.5f : 0.0f};
    for (int f = 0; f < 2; ++f)
    {
        const BlendShape& shape = strip.shapes.shapes[(size_t)f];
        for (uint32_t e = 0; e < shape.vertexCount; ++e)
        {
            const BlendShapeVertex& entry = strip.shapes.vertices[shape.firstVertex + e];
            // An entry names the vertex it changes, so a frame stores only the vertices it moves,
            // and frames add up on the same vertex.
            SkinDrawVertex& target = v[entry.index];
            for (int k = 0; k < 3; ++k)
            {
                target.p[k] += frameWeights[f] * (&entry.vertex.x)[k];
                if (shape.hasNormals)
                    target.n[k] += frameWeights[f] * (&entry.normal.x)[k];
                // Only three tangent components receive offsets; the fourth is a sign and stays as
                // it was.
                if (shape.hasNormals && shape.hasTangents)
                    target.t[k] += frameWeights[f] * (&entry.tangent.x)[k];
            }
        }
    }
    // Bone 0 has not moved since its bind pose was taken, so its entry is the identity. Bone 1
    // sits at the origin and turned 45 degrees, so its entry is that turn about the origin. The
    // root matrix is left out because it is the identity.
    const Matrix4x4f palette[2] = {SkinDrawMultiply(world[0], strip.bindPose[0]),
                                   SkinDrawMultiply(world[1], strip.bindPose[1])};
    for (size_t i = 0; i < v.size(); ++i)
    {
        // Blends the matrices first and transforms once, which equals the weighted sum of the
        // separately transformed vertices.
        float m[16] = {};
        for (int b = 0; b < 4; ++b)
            for (int k = 0; k < 16; ++k)
                m[k] += strip.skin[i].weight[b] * palette[strip.skin[i].boneIndex[b]][k];
        // The components are overwritten one by one while the later rows still need the old
        // values, so the input is copied.
        SkinDrawVertex in = v[i];
        for (int r = 0; r < 3; ++r)
        {
            // Matrices are stored by columns, with the translation at 12 to 14. It is added to
            // positions only, since normals and tangents are directions. Neither is normalised
            // again, and the renderer's output is compared in that same form.
            v[i].p[r] = m[r] * in.p[0] + m[4 + r] * in.p[1] + m[8 + r] * in.p[2] + m[12 + r];
            v[i].n[r] = m[r] * in.n[0] + m[4 + r] * in.n[1] + m[8 + r] * in.n[2];
            v[i].t[r] = m[r] * in.t[0] + m[4 + r] * in.t[1] + m[8 + r] * in.t[2];
        }
    }
    return v;
}

// Records the cloth read-back.
class SkinDrawRecordingPhysics : public NullPhysics
{
public:
    void SetUpSkinnedBuffersOnSkinnedCloth(Korva::Cloth& cloth, void* vertices, void* normals, void* tangents,
                                           size_t stride, bool readBack) override
    {
        // The raw pointers are kept so that a test can compare them with addresses inside the
        // renderer's own vertex array.
        calls.push_back({&cloth, vertices, normals, tangents, stride, readBack});
        if (vertices != nullptr)
            copied.assign(static_cast<uint8_t*>(vertices), static_cast<uint8_t*>(vertices) + stride * vertexCount);
    }
    struct Call
    {
        Korva::Cloth* cloth;
        void *vertices, *normals, *tangents;
        size_t stride;
        bool readBack;
    };
    std::vector<Call> calls;
    std::vector<uint8_t> copied;
    // Set by the test before the update: the call passes a stride but no vertex count. At zero,
    // nothing is copied.
    size_t vertexCount = 0;
};

// Owns the device, the job queue, the shader and one skinned renderer with two bones, rebuilt for
// each test. A test updates the renderer, draws the vertex buffer it produced, draws the computed
// vertices through the same function, and compares the two images.
class SkinnedMeshDraw : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeEngineClassesOnce();
        // The result is ignored, since the folder may exist from an earlier run.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
    }

    void SetUp() override
    {
        // Also fills in the saved graphics caps, which TearDown hands back when it stops the
        // device.
        m_Device = drawtest::StartDevice(kSkinDrawSize, kSkinDrawSize, m_SavedCaps);
        // A fatal failure ends SetUp early but TearDown still runs, which is why the object
        // pointers start null and are checked there.
        ASSERT_NE(m_Device, nullptr);
        // The skinning updates schedule jobs, so the queue has to exist before any test body runs.
        CreateJobQueue(2);
        // With identity view, projection and world matrices, vertex positions are clip
        // coordinates. An x of -1 to 1 spans the 128 columns, 64 pixels to a unit.
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Shader = static_cast<Shader*>(Object::Produce(ClassID(Shader), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(m_Shader, nullptr);
        ASSERT_TRUE(m_Shader->SetScript(KorvaStr(SkinDrawShader().c_str())));
        BuildScene();
    }

    void TearDown() override
    {
        // The owner takes the renderer with it; bone 0 takes bone 1.
        for (Korva::GameObject* gameObject : {m_Owner, m_Bones[0]})
            if (gameObject != nullptr)
                DestroyObjectHighLevel(gameObject);
        // The mesh goes after the renderer that refers to it. The job queue and the device follow
        // once the objects that use them are gone.
        if (m_Mesh != nullptr)
            DestroySingleObject(m_Mesh);
        if (m_Shader != nullptr)
            DestroySingleObject(m_Shader);
        Shader::UnloadDefaultViresholdShader();
        DestroyJobQueue();
        drawtest::StopDevice(m_Device, m_SavedCaps);
    }

    void BuildScene()
    {
        m_Strip = MakeSkinStrip();
        // Bones made at rest give the bind poses, then bone 1 turns.
        m_Bones[0] = &CreateGameObject("Bone0", "Transform", nullptr);
        m_Bones[1] = &CreateGameObject("Bone1", "Transform", nullptr);
        Transform* bone0 = m_Bones[0]->QueryComponentTransform();
        Transform* bone1 = m_Bones[1]->QueryComponentTransform();
        // Parented before the local positions are set, so that bone 1's position is measured from
        // bone 0.
        bone1->SetParent(bone0);
        bone0->SetLocalPosition(Vector3f(0, -0.8f, 0));
        // Bone 0 is at y = -0.8, so bone 1 ends up at the world origin, the middle of the strip,
        // and the upper half turns about that point.
        bone1->SetLocalPosition(Vector3f(0, 0.8f, 0));
        // A bind pose is the inverse of the bone's rest matrix, so it must be read before the turn
        // below. Read afterwards it would cancel the turn and the strip would stay straight.
        m_Strip.bindPose[0] = bone0->GetWorldToLocalMatrix();
        m_Strip.bindPose[1] = bone1->GetWorldToLocalMatrix();
        bone1->SetLocalRotation(SkinDrawTurnZ(3.14159265f / 4));
        // Read after the turn: these are the poses the reference uses, matching what the renderer
        // sees.
        m_BoneWorlds[0] = bone0->GetLocalToWorldMatrix();
        m_BoneWorlds[1] = bone1->GetLocalToWorldMatrix();

        m_Mesh = CreateObjectFromCode<Mesh>();
        m_Mesh->SetVertices(m_Strip.positions.data(), m_Strip.positions.size());
        m_Mesh->SetNormals(m_Strip.normals.data(), m_Strip.normals.size());
        m_Mesh->SetTangents(m_Strip.tangents.data(), m_Strip.tangents.size());
        m_Mesh->SetSubMeshCount(1);
        ASSERT_TRUE(m_Mesh->SetIndices(m_Strip.triangles.data(), (uint32_t)m_Strip.triangles.size(), 0,
                                       kPrimitiveTriangles));
        // One influence per vertex, in vertex order. Its bone indices refer to the bind poses set
        // next and to the renderer's bone list.
        m_Mesh->GetSkinForWriting().assign(m_Strip.skin.data(), m_Strip.skin.data() + m_Strip.skin.size());
        m_Mesh->GetBindPoseForWriting().assign(m_Strip.bindPose, m_Strip.bindPose + 2);
        m_Mesh->GetBlendShapeData() = m_Strip.shapes;

        // Without a parent or a position of its own the owner stays at the origin, so its
        // world-to-local matrix is the identity the reference assumes.
        m_Owner = &CreateGameObject("Skinned", "Transform", nullptr);
        m_Renderer = KORVA_NEW(SkinnedMeshRenderer, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(m_Renderer);
        m_Renderer->Reset();
        m_Owner->AddComponentInternal(m_Renderer);
        m_Renderer->SetMesh(PPtr<Mesh>(m_Mesh));
        dynamic_array<PPtr<Transform> > bones(kMemTempAlloc);
        // The order has to match the bind poses: bone 0 first, then bone 1.
        bones.push_back(PPtr<Transform>(bone0));
        bones.push_back(PPtr<Transform>(bone1));
        m_Renderer->SetBones(bones);
        // The strip spreads its weights over four slots, so all four must take part for the result
        // to match the reference.
        m_Renderer->SetQuality(4);
    }

    // Clears, draws the 40-byte vertices in the buffer with the strip's indices and keeps the frame as name.png.
    void DrawVertices(const char* name, VertexBuffer* vertexBuffer, Image& image)
    {
        // The highest index is 17, so the 32-bit list fits into 16 bits.
        std::vector<uint16_t> indices(m_Strip.triangles.begin(), m_Strip.triangles.end());
        IndexBuffer* indexBuffer = m_Device->CreateIndexBuffer();
        m_Device->UpdateIndexBuffer(indexBuffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault,
                                    indices.size() * sizeof(uint16_t), indices.data(), 0);
        m_Device->BeginFrame();
        m_Device->SetViewport(RectInt(0, 0, kSkinDrawSize, kSkinDrawSize));
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, kSkinDrawClear, 1.0f, 0);
        const ChannelAssigns* channels = m_Shader->SetPass(0, 0, 0, nullptr, *Vireshold::g_SharedPassContext);
        EXPECT_NE(channels, nullptr);
        // Without channels the draw is skipped, but the frame is still ended and the buffers
        // released. The failed expectation has already marked the test.
        if (channels != nullptr)
        {
            // Offsets 0, 12 and 24 and the stride describe SkinDrawVertex, and the renderer's
            // buffer is read with this same layout.
            VertexChannelsInfo layout;
            layout[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
            layout[kShaderChannelNormal] = {0, 12, kChannelFormatFloat, 3};
            layout[kShaderChannelTangent] = {0, 24, kChannelFormatFloat, 4};
            const VertexStreamSource stream = {vertexBuffer, sizeof(SkinDrawVertex)};
            DrawBuffersRange range;
            range.topology = kPrimitiveTriangles;
            range.indexCount = (uint32_t)indices.size();
            range.vertexCount = (uint32_t)m_Strip.positions.size();
            m_Device->DrawBuffers(indexBuffer, &stream, 1, &range, 1, m_Device->GetVertexDeclaration(layout),
                                  *channels);
        }
        m_Device->EndFrame();
        // Four bytes per pixel; the pixel loops below step by that size.
        image.SetImage(kSkinDrawSize, kSkinDrawSize, kTexFormatRGBA32, false);
        EXPECT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSkinDrawSize, kSkinDrawSize, 0, 0));
        // Only the index buffer belongs to this function. The vertex buffer stays with the caller.
        m_Device->DeleteIndexBuffer(indexBuffer);
        const std::string path = std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name + ".png";
        EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr(path.c_str())));
    }

    // Uploads the computed vertices to a temporary buffer and draws it like the renderer's, so the
    // vertex data is the only thing that can make the pictures differ.
    void DrawReference(const char* name, const std::vector<SkinDrawVertex>& vertices, Image& image)
    {
        VertexBuffer* buffer = m_Device->CreateVertexBuffer();
        m_Device->UpdateVertexBuffer(buffer, kGfxBufferModeImmutable, kGfxBufferLabelDefault,
                                     vertices.size() * sizeof(SkinDrawVertex), vertices.data(), 0);
        DrawVertices(name, buffer, image);
        m_Device->DeleteVertexBuffer(buffer);
    }

    // A strip pixel cannot have this colour. It would need a normal of about -0.8 in all three
    // components, which is longer than the unit length the shader gives it.
    static bool SkinDrawIsClear(const uint8_t* p) { return p[0] == 26 && p[1] == 26 && p[2] == 26; }

    static int Covered(const Image& image)
    {
        // Rows are located through the image's row size, not the width times four, so padding at
        // the end of a row would do no harm.
        int covered = 0;
        for (int y = 0; y < kSkinDrawSize; ++y)
            for (int x = 0; x < kSkinDrawSize; ++x)
                covered += !SkinDrawIsClear(image.GetImageData() + y * image.GetRowBytes() + x * 4);
        return covered;
    }

    // Pixels whose colour differs by more than one step in a channel.
    static int Differing(const Image& a, const Image& b)
    {
        int differing = 0;
        for (int y = 0; y < kSkinDrawSize; ++y)
            for (int x = 0; x < kSkinDrawSize; ++x)
            {
                const uint8_t* p = a.GetImageData() + y * a.GetRowBytes() + x * 4;
                const uint8_t* q = b.GetImageData() + y * b.GetRowBytes() + x * 4;
                // The first channel that is off counts the pixel and ends the loop, so a pixel
                // counts at most once. One step of difference is accepted as rounding.
                for (int k = 0; k < 4; ++k)
                    if (std::abs((int)p[k] - (int)q[k]) > 1)
                    {
                        ++differing;
                        break;
                    }
            }
        return differing;
    }

    // A pixel of the upper half right of the strip's rest position: covered only when the bone turned.
    static bool CoversLeftOfTop(const Image& image)
    {
        int covered = 0;
        // Rows 96 to 111, counted from the bottom, are y from 0.5 to 0.75, and columns 0 to 31 are
        // x from -1 to -0.5. At rest the strip spans x from -0.15 to 0.15, about columns 54 to 73,
        // so coverage here comes from the turn to the left.
        for (int y = kSkinDrawSize * 3 / 4; y < kSkinDrawSize * 7 / 8; ++y)
            for (int x = 0; x < kSkinDrawSize / 4; ++x)
                covered += !SkinDrawIsClear(image.GetImageData() + y * image.GetRowBytes() + x * 4);
        return covered > 0;
    }

    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
    Shader* m_Shader = nullptr;
    Mesh* m_Mesh = nullptr;
    Korva::GameObject* m_Bones[2] = {nullptr, nullptr};
    Korva::GameObject* m_Owner = nullptr;
    // Belongs to m_Owner as a component, so it is not destroyed separately.
    SkinnedMeshRenderer* m_Renderer = nullptr;
    SkinStrip m_Strip;
    // World matrices of the turned bones, passed to the reference computation.
    Matrix4x4f m_BoneWorlds[2];
};

TEST_F(SkinnedMeshDraw, PipelineOnWorkerThreadsDrawsTheReferencePicture)
{
    m_Renderer->SetBlendShapeWeight(0, 75.0f);
    dynamic_array<SkinnedMeshRenderer*> processed(kMemTempAlloc);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRendering, &processed);
    // Fatal because the first entry is read next.
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(processed[0], m_Renderer);
    // A job number other than zero shows that the vertices were handed to the job queue.
    EXPECT_NE(m_Renderer->GetCurrentSkinningJob(), 0u);
    m_Renderer->EndCurrentSkinningInstance(); // waits for the job and unmaps the buffer
    ASSERT_NE(m_Renderer->GetVertexBuffer(), nullptr);

    Image skinned, reference;
    DrawVertices("skinned", m_Renderer->GetVertexBuffer(), skinned);
    DrawReference("reference", SkinStripReference(m_Strip, m_BoneWorlds), reference);
    // Guards against two empty pictures passing as equal. At rest the strip covers about 0.3 * 64
    // by 1.6 * 64, or 1966 pixels, so 600 leaves room for the bend.
    EXPECT_GT(Covered(reference), 600);
    EXPECT_EQ(Covered(skinned), Covered(reference));
    EXPECT_EQ(Differing(skinned, reference), 0);
    EXPECT_TRUE(CoversLeftOfTop(reference)) << "the upper half turned left";
}

TEST_F(SkinnedMeshDraw, ClothGetsTheSkinnedVerticesAndUploadsThem)
{
    SkinDrawRecordingPhysics physics;
    // Eighteen vertices, set before the update because the recorder cannot learn the count from
    // the call.
    physics.vertexCount = m_Strip.positions.size();
    IPhysics* saved = GetIPhysics();
    // The recorder is on the stack, so the previous interface has to be put back before the test
    // ends.
    SetIPhysics(&physics);
    SkinDrawTestCloth clothHolder;
    Korva::Cloth& cloth = *clothHolder.cloth;
    cloth.SetWorldBoundingBox(AABB(Vector3f(1, 2, 3), Vector3f(0.5f, 0.5f, 0.5f)));
    m_Renderer->SetCloth(&cloth);
    m_Renderer->SetBlendShapeWeight(0, 75.0f);

    // The rendering update leaves cloth renderers alone.
    dynamic_array<SkinnedMeshRenderer*> processed(kMemTempAlloc);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRendering, &processed);
    EXPECT_TRUE(processed.empty());

    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateCloth, &processed);
    ASSERT_EQ(processed.size(), 1u);
    const std::vector<SkinDrawVertex> expected = SkinStripReference(m_Strip, m_BoneWorlds);
    const dynamic_array<uint8_t>& cpu = m_Renderer->GetSkinnedVertices();
    // Eighteen vertices of 40 bytes make 720. A fatal check, since the loop below reads that many
    // bytes as floats.
    ASSERT_EQ(cpu.size(), expected.size() * sizeof(SkinDrawVertex));
    const float* actual = reinterpret_cast<const float*>(cpu.data());
    const float* wanted = reinterpret_cast<const float*>(expected.data());
    for (size_t i = 0; i < expected.size() * 10; ++i)
        EXPECT_NEAR(actual[i], wanted[i], 1e-6f) << "float " << i;

    ASSERT_EQ(physics.calls.size(), 1u);
    uint8_t* output = const_cast<uint8_t*>(cpu.data());
    EXPECT_EQ(physics.calls[0].cloth, &cloth);
    // The cloth is given pointers into the renderer's own array, at the attribute offsets 0, 12
    // and 24, not into a separate copy.
    EXPECT_EQ(physics.calls[0].vertices, output);
    EXPECT_EQ(physics.calls[0].normals, output + 12);
    EXPECT_EQ(physics.calls[0].tangents, output + 24);
    EXPECT_EQ(physics.calls[0].stride, sizeof(SkinDrawVertex));
    EXPECT_FALSE(physics.calls[0].readBack);

    // The upload puts the same vertices in the vertex buffer and the cloth's box, in the root's space, in the
    // bounds (the root is the renderer's transform, moved here).
    m_Owner->QueryComponentTransform()->SetPosition(Vector3f(1, 0, 0));
    SkinnedMeshRenderer::UploadCloths(processed);
    EXPECT_FALSE(m_Renderer->IsSkinnedAABBDirty());
    EXPECT_TRUE(CompareApproximately(m_Renderer->GetSkinnedLocalAABB().GetCenter(), Vector3f(0, 2, 3), 1e-5f));
    EXPECT_TRUE(CompareApproximately(m_Renderer->GetSkinnedLocalAABB().GetExtent(), Vector3f(0.5f, 0.5f, 0.5f), 1e-5f));
    Image uploaded, reference;
    DrawVertices("cloth_uploaded", m_Renderer->GetVertexBuffer(), uploaded);
    DrawReference("cloth_reference", expected, reference);
    EXPECT_EQ(Differing(uploaded, reference), 0);

    // The holder destroys the cloth when the test returns, while the renderer lives until
    // TearDown, so the link is cut first.
    m_Renderer->SetCloth(nullptr);
    SetIPhysics(saved);
}

// With "gpuSkinning" on, OpenGL ES 3 skins the strip on the GPU (counted in the statistics) and OpenGL ES 2 on the
// CPU; both draw the reference picture. No blend shapes here: they keep a renderer on the CPU.
class SkinnedMeshDrawGpu : public SkinnedMeshDraw
{
protected:
    void TearDown() override
    {
        if (m_Settings != nullptr)
        {
            // The manager slot is cleared before the settings object is destroyed, so it is not
            // left pointing at a dead object. The base class then stops the device.
            SetManagerPtrInContext(ManagerContext::kPlayerSettings, nullptr);
            DestroySingleObject(m_Settings);
        }
        SkinnedMeshDraw::TearDown();
    }
    PlayerSettings* m_Settings = nullptr;
};

TEST_F(SkinnedMeshDrawGpu, SkinnedOnTheGPUWhereAllowedWithTheSamePicture)
{
    m_Settings = static_cast<PlayerSettings*>(
        Object::Produce(ClassID(PlayerSettings), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(m_Settings, nullptr);
    SetManagerPtrInContext(ManagerContext::kPlayerSettings, m_Settings);
    // Set before the update, which is where the choice between the GPU and the CPU path shows.
    m_Settings->gpuSkinning = true;
    // The mesh's buffers: the GPU path reads its vertex stream and its influence buffer.
    m_Mesh->CreateMesh();

    const bool es3 = glestest::ProcessAPI() == 3;
    // A reference to the live counters, so the values before the update are copied out and the
    // checks below use differences.
    const GfxDeviceStats::DrawStats& stats = m_Device->GetFrameStats().GetDrawStats();
    const int meshesBefore = stats.skinnedMeshes, verticesBefore = stats.skinnedVertices;
    // The list of processed renderers is optional; null leaves it out.
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateRendering, nullptr);
    // The pose buffer exists only if the GPU path was taken, so it tells the two paths apart even
    // though their pictures are equal.
    EXPECT_EQ(m_Renderer->GetGPUSkinPoseBuffer() != nullptr, es3);
    EXPECT_EQ(stats.skinnedMeshes - meshesBefore, es3 ? 1 : 0);
    EXPECT_EQ(stats.skinnedVertices - verticesBefore, es3 ? (int)m_Strip.positions.size() : 0);
    EXPECT_EQ(m_Renderer->GetCurrentSkinningJob() != 0u, !es3) << "a geometry job only on the CPU path";
    m_Renderer->EndCurrentSkinningInstance();

    Image skinned, reference;
    // Runs on the two API versions write to different files and do not overwrite each other's
    // pictures.
    const std::string suffix = es3 ? "_es3" : "_es2";
    DrawVertices(("gpu_path_skinned" + suffix).c_str(), m_Renderer->GetVertexBuffer(), skinned);
    // No blend shape weight was set, so the reference is computed without the shapes.
    DrawReference(("gpu_path_reference" + suffix).c_str(), SkinStripReference(m_Strip, m_BoneWorlds, false),
                  reference);
    EXPECT_GT(Covered(reference), 600);
    EXPECT_EQ(Covered(skinned), Covered(reference));
    EXPECT_EQ(Differing(skinned, reference), 0);
}
}
