// Meshes written by the data builder, loaded through the persistent manager and drawn on Mesa's real OpenGL ES
// context with a shader pass read from the same file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/DataBuilderRuntime.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/ShellGraphicsDouble.h"

#include "BuiltDataTestSupport.h"
#include "GLESDrawSupport.h"

namespace
{
// Used for the device, the viewport and the read-back alike, so the three agree and the sample
// positions can be derived from it.
const int kSize = 16;
// Blue shares no channel with the green of the shader, so a draw that leaves no pixels can't pass
// for a drawn cube.
const float kClearColor[4] = {0.0f, 0.0f, 1.0f, 1.0f};
// With culling off, the result doesn't depend on triangle winding, which the identity matrices
// below could otherwise turn into a missing face.
const char kGreenShader[] = "Shader \"Test/Green\" { SubShader { Pass { Cull Off Color (0, 1, 0, 1) } } }";

// The member order is the byte order of an RGBA32 pixel, as At fills it from four consecutive
// bytes.
struct Rgba
{
    uint8_t r, g, b, a;
};

std::vector<Vector3f> Positions(const Mesh& mesh)
{
    std::vector<Vector3f> out(mesh.GetVertexCount());
    mesh.ExtractVertexArray(out.data());
    return out;
}

// Gives each test a folder, a live OpenGL ES device and a list of loaded objects to destroy. A
// test writes its file, sets m_Path, and then calls Load, which depends on that path.
class MeshDraw : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        builttest::InitializeBuilderRuntimeOnce();
    }

    void SetUp() override
    {
        char name[] = "/tmp/korva_mesh_draw_XXXXXX";
        const char* made = mkdtemp(name);
        ASSERT_NE(made, nullptr);
        m_Folder = made;

        // The capabilities saved here are handed back to StopDevice, so the same member must stay
        // untouched in between.
        m_Device = drawtest::StartDevice(kSize, kSize, m_SavedCaps);
        ASSERT_NE(m_Device, nullptr);
        // With three identity matrices, mesh coordinates are clip coordinates. The cube's -0.5 to
        // 0.5 lands on pixels 4 to 12 of 16: (-0.5 + 1) / 2 * 16 = 4.
        m_Device->SetViewMatrix(Matrix4x4f::identity);
        m_Device->SetProjectionMatrix(Matrix4x4f::identity);
        m_Device->SetWorldMatrix(Matrix4x4f::identity);
    }

    void TearDown() override
    {
        // Loaded objects go first, while their device still exists. An ID whose object is already
        // gone gives null and is skipped.
        for (int id : m_Loaded)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        if (!m_Path.empty())
            GetPersistentManager().UnloadStream(m_Path.c_str(), false);
        // Released before StopDevice, while there is still a device to release it on.
        Shader::UnloadDefaultViresholdShader();
        drawtest::StopDevice(m_Device, m_SavedCaps);
        builttest::RemoveFolder(m_Folder);
    }

    template<class T>
    T* Load(int64_t localID)
    {
        // The local ID is an object's number within the file. It is turned into an instance ID,
        // and converting the PPtr to a plain pointer then brings the object into memory. The ID is
        // recorded before that, so TearDown finds the object whatever the test does next.
        const int id = GetPersistentManager().GetInstanceIDFromPathAndFileID(m_Path.c_str(), localID);
        m_Loaded.push_back(id);
        PPtr<T> pointer;
        pointer.SetInstanceID(id);
        return pointer;
    }

    // Clears, draws the mesh's first sub-mesh with the shader's pass and reads the frame back.
    void DrawMesh(Mesh& mesh, Shader& shader, Image& image)
    {
        m_Device->BeginFrame();
        m_Device->SetViewport(RectInt(0, 0, kSize, kSize));
        m_Device->Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
        // Comes before the buffers are requested, because the returned assignment says which
        // vertex channels the pass reads and the mesh is asked for those.
        ChannelAssigns* channels = shader.SetPass(0, 0, 0, nullptr, *Vireshold::g_SharedPassContext);
        ASSERT_NE(channels, nullptr);
        MeshBuffers buffers;
        ASSERT_TRUE(mesh.GetMeshBuffers(buffers, channels->GetSourceMap()));
        const DrawBuffersRange range = mesh.GetSubMeshDrawBuffersRange(0, false);
        // Counted in indices: 6 faces * 2 triangles * 3 = 36.
        EXPECT_EQ(range.indexCount, 36u);
        m_Device->DrawBuffers(buffers.indexBuffer, buffers.vertexStreams, buffers.streamCount, &range, 1,
                              buffers.vertexDecl, *channels);
        m_Device->EndFrame();
        // The image needs its size and format before the read-back, which fills the memory
        // allocated here.
        image.SetImage(kSize, kSize, kTexFormatRGBA32, false);
        ASSERT_TRUE(m_Device->ReadbackImage(image, 0, 0, kSize, kSize, 0, 0));
    }

    static Rgba At(const Image& image, int x, int y)
    {
        // Steps by the image's row size and not by width * 4, so padded rows also work. With
        // 64-byte rows, pixel (8, 8) starts at 8 * 64 + 8 * 4 = 544.
        const uint8_t* p = image.GetImageData() + y * image.GetRowBytes() + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    std::string m_Folder;
    // Stays empty until the file has been written, which tells TearDown whether there is a stream
    // to unload.
    std::string m_Path;
    std::vector<int> m_Loaded;
    GraphicsCaps m_SavedCaps;
    GfxDeviceGLES* m_Device = nullptr;
};

// A raw, a level-2 compressed and a non-readable cube upload when the persistent manager wakes them, and each
// covers the middle of the frame.
TEST_F(MeshDraw, StoredMeshesDrawFromThePersistentManager)
{
    // Declared outside the builder's scope, because the expected positions must outlive the mesh
    // they are copied from.
    std::vector<Vector3f> cube;
    {
        DataBuilder builder;
        BuiltFile& file = builder.AddFile("meshDraw");
        const char* names[] = {"Raw", "Compressed", "Hidden"};
        for (int i = 0; i < 3; ++i)
        {
            // Objects are numbered in the order they are produced: the meshes become 1 to 3 and
            // the shader 4. The Load calls below use these numbers, so a new object belongs after
            // them.
            Mesh* mesh = static_cast<Mesh*>(file.Produce(ClassID(Mesh)));
            ASSERT_NE(mesh, nullptr);
            ASSERT_TRUE(GenerateBuiltinMesh(*mesh, "Cube.fbx"));
            mesh->SetName(names[i]);
            if (i == 0)
                cube = Positions(*mesh);
            if (i == 1)
                mesh->SetMeshCompression(2);
            if (i == 2)
                mesh->SetIsReadable(false);
        }
        static_cast<Shader*>(file.Produce(ClassID(Shader)))->SetScriptDontDirty(kGreenShader);
        ASSERT_TRUE(builder.WriteFiles(m_Folder));
        // With the sources destroyed, the loads below have to read the file.
        builder.DestroyObjects();
    }
    m_Path = m_Folder + "/meshDraw";

    Mesh* meshes[3] = {Load<Mesh>(1), Load<Mesh>(2), Load<Mesh>(3)};
    Shader* shader = Load<Shader>(4);
    ASSERT_NE(shader, nullptr);
    // Checked before drawing, so a shader this context can't run is reported here and not as a
    // wrong pixel colour.
    ASSERT_TRUE(shader->IsSupported());
    for (Mesh* mesh : meshes)
    {
        ASSERT_NE(mesh, nullptr);
        // Woken on load: uploaded and given an ID.
        EXPECT_NE(mesh->GetMeshID(), 0u) << mesh->GetName();
    }

    EXPECT_EQ(Positions(*meshes[0]), cube);
    const std::vector<Vector3f> quantized = Positions(*meshes[1]);
    // The loop below indexes both arrays with one counter, so a length mismatch has to end the
    // test first.
    ASSERT_EQ(quantized.size(), cube.size());
    // Level 2: 16 bits over the positions' range of 1.
    for (size_t i = 0; i < cube.size(); ++i)
        EXPECT_LE(Magnitude(quantized[i] - cube[i]), 1.0f / 65535.0f) << i;
    // Nothing is left in memory for this mesh, so its draw below shows that the uploaded buffers
    // suffice.
    EXPECT_EQ(meshes[2]->GetVertexData().GetDataPtr(), nullptr);
    EXPECT_TRUE(meshes[2]->GetIndexBuffer().empty());

    for (Mesh* mesh : meshes)
    {
        SCOPED_TRACE(mesh->GetName());
        Image image;
        DrawMesh(*mesh, *shader, image);
        // Pixel (8, 8) lies inside the cube's span of 4 to 12 on both axes.
        const Rgba middle = At(image, kSize / 2, kSize / 2);
        EXPECT_EQ(middle.r, 0);
        EXPECT_EQ(middle.g, 255);
        EXPECT_EQ(middle.b, 0);
        // The unit cube covers the middle half of the frame only.
        const Rgba corner = At(image, 1, 1);
        // The centre of pixel 1 is at 1.5 / 16 * 2 - 1 = -0.81 in clip space, outside the cube's
        // -0.5, so the clear colour must remain.
        EXPECT_EQ(corner.g, 0);
        EXPECT_EQ(corner.b, 255);
    }
}
}
