// Meshes, mesh filters, renderers, bone weights, textures, gradients, Graphics.DrawTexture and gizmos through the
// script API, over engine objects made in the tests on the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KorvaEngine/Graphics.h"
#include "KorvaEngine/Mesh.h"
#include "KorvaEngine/Shader.h"
#include "KorvaEngine/Sprite.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "ShaderScriptTest.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Camera/DrawGUITexture.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/RenderTexture.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Gradient.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderAssetTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

namespace KE = KorvaEngine;

// The engine's gradient bindings, wrapped by the finaliser test.
void Gradient_CUSTOM_Init(ScriptingObjectWithIntPtrField<GradientNEW> self);
void Gradient_CUSTOM_Cleanup(ScriptingObjectWithIntPtrField<GradientNEW> self);

namespace
{
// The single empty pass matters to the DrawTexture test, which expects a pass count of 1 and
// exactly one recorded draw. The shader declares no _MainTex, so the texture entry found there was
// put on the material by the draw itself.
const char kShader[] = R"(Shader "Test/Plain" {
Properties {
    _Color ("Color", Color) = (1, 1, 1, 1)
}
SubShader {
    Pass { }
}
})";

// The quoted name has to match the one UnreadableTexturesRaiseExceptForLoadImage gives its
// textures, since the message is built with the texture's name.
const char kNotReadable[] = "Texture 'Pic' is not readable, the texture memory can not be accessed from scripts. You "
                            "can make the texture readable in the Texture Import Settings.";

// A new script array of the class holding the values.
template<class T>
BrannocArray* ArrayOf(BrannocClass* klass, const std::vector<T>& values)
{
    // The element stride is sizeof(T), so T must have the same size and layout as an element of
    // klass. For a class of references such as Material, T is the wrapper pointer itself.
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), klass, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        *reinterpret_cast<T*>(brannoc_array_addr_with_size(array, (int32_t)sizeof(T), i)) = values[i];
    return array;
}

// Copies a script array out into a vector, so the tests can compare contents with operator==. A
// null array gives an empty vector instead of a crash; as in ArrayOf, T must match the array's
// element layout.
template<class T>
std::vector<T> Elements(BrannocArray* array)
{
    std::vector<T> values;
    for (size_t i = 0; array != nullptr && i < brannoc_array_length(array); ++i)
        values.push_back(*reinterpret_cast<T*>(brannoc_array_addr_with_size(array, (int32_t)sizeof(T), i)));
    return values;
}

// Gives distinct, repeatable points: index 8 is (8, 1, 0.5). Because equal counts give equal
// vectors, a test can write Points(4) and later compare the mesh against a fresh Points(4). A
// count of 0 gives an empty vector.
std::vector<KE::Vector3> Points(size_t count)
{
    std::vector<KE::Vector3> points;
    for (size_t i = 0; i < count; ++i)
        points.push_back(KE::Vector3((float)i, (float)(i % 7), 0.5f));
    return points;
}

// Goes from an engine object to its script wrapper. The cast is unchecked, so the caller must name
// the script class that belongs to the object's real type.
template<class TScript>
TScript* Wrapper(Object* object)
{
    return reinterpret_cast<TScript*>(Scripting::ScriptingWrapperFor(object));
}

// The opposite way to Wrapper: reads the engine pointer that the script object keeps in
// m_CachedPtr. A null wrapper gives null, but the downcast is unchecked, so TEngine must be the
// object's real type or a base of it.
template<class TEngine>
TEngine* Native(const KE::Object* object)
{
    return object != nullptr ? static_cast<TEngine*>(reinterpret_cast<Object*>(object->m_CachedPtr)) : nullptr;
}

// Fixture that gives each test a recording device, one parsed shader and a list of engine objects
// to destroy. Objects made through its helpers are registered with Keep; copies that the engine
// makes on its own during a test have to be registered by the test, with Keep or KeepMaterials.
class MeshTextureApiTest : public ShaderScriptTest
{
protected:
    void SetUp() override
    {
        // The qualified call runs ObjectScriptTest's set-up directly and bypasses any override in
        // ShaderScriptTest. The recording device is started before the shader is parsed.
        ObjectScriptTest::SetUp();
        StartRecordingDevice();
        m_Shader = m_Shaders->FromText(kShader);
    }
    void TearDown() override
    {
        // Game objects go first, as their filters and renderers refer to the kept meshes and
        // materials. The kept objects then go newest first. They are looked up by instance ID, so
        // one that a test has already destroyed, or that is listed twice, is simply not found and
        // is skipped.
        DestroyAllGameObjects();
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroySingleObject(object);
        // The shaders are released while the object system and the device are still up; the device
        // stops last because the steps before it may still release resources through it.
        m_Shaders.reset();
        ObjectScriptTest::TearDown();
        StopRecordingDevice();
    }

    // Registers an object for destruction in TearDown and hands it back, so it can wrap a creation
    // expression. Null passes through and is not recorded.
    template<class T>
    T* Keep(T* object)
    {
        if (object != nullptr)
            m_Objects.push_back(object->GetInstanceID());
        return object;
    }
    KE::Mesh* NewMesh()
    {
        // Goes through the script constructor, so wrapper and engine mesh are made together; only
        // the engine side needs registering.
        KE::Mesh* mesh = KE::Mesh::New().Get();
        Keep(Native<::Mesh>(mesh));
        return mesh;
    }
    KE::Texture2D* NewTexture(int width, int height)
    {
        KE::Texture2D* texture = KE::Texture2D::New(width, height).Get();
        Keep(Native<::Texture2D>(texture));
        return texture;
    }
    Korva::Material* EngineMaterial()
    {
        // Each call makes a separate material from the shared test shader, so two calls never give
        // the same instance.
        return Keep(Korva::Material::CreateMaterial(*m_Shader, 0));
    }
    // A game object with a mesh filter and a mesh renderer; the renderer's script wrapper.
    KE::Renderer* MeshRendererObject(Korva::GameObject** holder = nullptr)
    {
        // The trailing nullptr ends the variable list of component class names; without it the
        // call would read past its arguments.
        Korva::GameObject& gameObject = CreateGameObject("Drawn", "Transform", "MeshFilter", "MeshRenderer", nullptr);
        if (holder != nullptr)
            *holder = &gameObject;
        return Wrapper<KE::Renderer>(gameObject.QueryComponent<::MeshRenderer>());
    }
    // Instance IDs of the materials made by renderers' copies are kept for destruction too.
    void KeepMaterials(const ::Renderer& renderer)
    {
        // Must be called after the script read that makes the copies, since it records what the
        // slots hold at that moment. Empty slots have instance ID 0 and are skipped.
        for (const PPtr<Korva::Material>& material : renderer.GetMaterials())
            if (material.GetInstanceID() != 0)
                m_Objects.push_back(material.GetInstanceID());
    }

    ::Shader* m_Shader = nullptr;
    // Instance IDs rather than pointers, so an entry may outlive its object.
    std::vector<int> m_Objects;
};

// ---------------------------------------------------------------------------------------------------------------
// Meshes

TEST_F(MeshTextureApiTest, AScriptMeshDrawnThroughAFilterHasItsBoundsInTheWorld)
{
    KE::Mesh* mesh = NewMesh();
    EXPECT_EQ(0u, brannoc_array_length(mesh->vertices())) << "a new mesh has no vertices";
    EXPECT_LT(Native<::Mesh>(mesh)->GetInstanceID(), 0) << "made at run time";

    const std::vector<KE::Vector3> points = {{0, 0, 0}, {2, 0, 0}, {0, 4, -2}};
    mesh->set_vertices(ArrayOf(KE::Vector3::s_Class, points));
    mesh->set_triangles(ArrayOf<int32_t>(brannoc::Core().Int32, {0, 1, 2}));
    EXPECT_EQ(1u, Native<::Mesh>(mesh)->GetSubMeshCount());
    // No call to RecalculateBounds is needed after the arrays are set. The points span (0, 0, -2)
    // to (2, 4, 0), which gives the centre (1, 2, -1) and, as extents are half the size, (1, 2,
    // 1).
    const KE::Bounds local = mesh->bounds();
    EXPECT_EQ(KE::Vector3(1, 2, -1), local.m_Center);
    EXPECT_EQ(KE::Vector3(1, 2, 1), local.m_Extents);
    const std::vector<KE::Vector3> readBack = Elements<KE::Vector3>(mesh->vertices());
    ASSERT_EQ(3u, readBack.size());
    EXPECT_EQ(points[2], readBack[2]);

    Korva::GameObject* holder = nullptr;
    KE::Renderer* renderer = MeshRendererObject(&holder);
    holder->QueryComponentTransform()->SetPosition(Vector3f(10, 0, 0));
    KE::MeshFilter* filter = Wrapper<KE::MeshFilter>(holder->QueryComponent<::MeshFilter>());
    filter->set_sharedMesh(mesh);
    renderer->set_sharedMaterial(Wrapper<KE::Material>(EngineMaterial()));
    EXPECT_TRUE(filter->sharedMesh() == KE::Ref<KE::Mesh>(mesh));

    // The transform only moves the object by 10 along x, so the local centre x of 1 becomes 11 and
    // the extents stay as they were.
    const KE::Bounds world = renderer->bounds();
    EXPECT_EQ(KE::Vector3(11, 2, -1), world.m_Center);
    EXPECT_EQ(KE::Vector3(1, 2, 1), world.m_Extents);

    // The filter's own copy is made once and replaces the shared mesh.
    KE::Ref<KE::Mesh> own = filter->mesh();
    // The copy was made by the engine during the read, not by NewMesh, so it has to be registered
    // here.
    Keep(Native<::Mesh>(own.Get()));
    EXPECT_FALSE(own == KE::Ref<KE::Mesh>(mesh));
    EXPECT_TRUE(filter->mesh() == own);
    EXPECT_TRUE(filter->sharedMesh() == own);
}

TEST_F(MeshTextureApiTest, ChannelArraysFollowTheMeshRules)
{
    const char kOutOfBounds[] = "Mesh.normals is out of bounds. The supplied array needs to be the same size as the "
                                "Mesh.vertices array.";
    const char kTooLarge[] = "Mesh.vertices is too large. A mesh may not have more than 65000 vertices.";
    const char kNegative[] = "subMeshCount can't be set to negative value";
    // One row of the table: act changes a prepared mesh through the script API, then check looks
    // at the result from the script side, the engine side or both.
    struct Case
    {
        const char* name;
        std::function<void(KE::Mesh*)> act;
        const char* error; // null: nothing logged
        std::function<void(KE::Mesh*, ::Mesh&)> check;
    };
    // Four normals, the same number as the vertices each case starts with, so the set-up itself
    // passes the size rule.
    const std::vector<KE::Vector3> normals(4, KE::Vector3(0, 1, 0));
    // The rows show three outcomes: a wrong-sized array is refused with an error and the old
    // channel stays, a null or empty array removes the channel silently, and a vertex array over
    // the 65000 limit leaves the four old vertices in place.
    const Case cases[] = {
        {"normals one short", [&](KE::Mesh* m) { m->set_normals(ArrayOf(KE::Vector3::s_Class, Points(3))); },
         kOutOfBounds, [](KE::Mesh*, ::Mesh& n) { EXPECT_TRUE(n.IsAvailable(kShaderChannelNormal)); }},
        {"normals null", [](KE::Mesh* m) { m->set_normals(nullptr); }, nullptr,
         [](KE::Mesh*, ::Mesh& n) { EXPECT_FALSE(n.IsAvailable(kShaderChannelNormal)); }},
        {"normals empty", [](KE::Mesh* m) { m->set_normals(ArrayOf(KE::Vector3::s_Class, Points(0))); }, nullptr,
         [](KE::Mesh*, ::Mesh& n) { EXPECT_FALSE(n.IsAvailable(kShaderChannelNormal)); }},
        {"65536 vertices", [](KE::Mesh* m) { m->set_vertices(ArrayOf(KE::Vector3::s_Class, Points(65536))); },
         kTooLarge, [](KE::Mesh* m, ::Mesh&) { EXPECT_EQ(Points(4), Elements<KE::Vector3>(m->vertices())); }},
        {"triangles over three submeshes",
         [](KE::Mesh* m) {
             // Assigning triangles as a whole drops the mesh back to one submesh, even when three
             // were set just before.
             m->set_subMeshCount(3);
             m->set_triangles(ArrayOf<int32_t>(brannoc::Core().Int32, {0, 1, 2}));
         },
         nullptr, [](KE::Mesh*, ::Mesh& n) { EXPECT_EQ(1u, n.GetSubMeshCount()); }},
        {"SetTriangles keeps the count",
         [](KE::Mesh* m) {
             // SetTriangles writes only the submesh it is given, so the count of 2 survives. The
             // indices 1 to 3 are in range for the four vertices.
             m->set_subMeshCount(2);
             m->SetTriangles(ArrayOf<int32_t>(brannoc::Core().Int32, {1, 2, 3}), 1);
         },
         nullptr,
         [](KE::Mesh*, ::Mesh& n) {
             ASSERT_EQ(2u, n.GetSubMeshCount());
             EXPECT_EQ(3u, n.GetSubMesh(1).indexCount);
         }},
        {"negative submesh count", [](KE::Mesh* m) { m->set_subMeshCount(-1); }, kNegative,
         [](KE::Mesh*, ::Mesh& n) { EXPECT_EQ(1u, n.GetSubMeshCount()); }},
        {"colors32 round trip",
         [](KE::Mesh* m) {
             m->set_colors32(ArrayOf(KE::Color32::s_Class,
                                     std::vector<KE::Color32>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {0, 0, 0, 255}}));
         },
         nullptr,
         [](KE::Mesh* m, ::Mesh&) {
             const std::vector<KE::Color32> colors = Elements<KE::Color32>(m->colors32());
             ASSERT_EQ(4u, colors.size());
             EXPECT_EQ(6, colors[1].g);
             EXPECT_EQ(255, colors[3].a);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh mesh with four vertices, four normals and one triangle, so no
        // case depends on the one before it. The log capture starts after this set-up and sees
        // only what act logs.
        KE::Mesh* mesh = NewMesh();
        mesh->set_vertices(ArrayOf(KE::Vector3::s_Class, Points(4)));
        mesh->set_normals(ArrayOf(KE::Vector3::s_Class, normals));
        mesh->set_triangles(ArrayOf<int32_t>(brannoc::Core().Int32, {0, 1, 2}));
        LogCapture log;
        c.act(mesh);
        if (c.error != nullptr)
            EXPECT_TRUE(log.HasError(c.error));
        else
            EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0].text;
        c.check(mesh, *Native<::Mesh>(mesh));
    }
}

TEST_F(MeshTextureApiTest, AMeshScriptsMayNotAccessRefusesEveryCheckedMember)
{
    // A null message marks a call that must log nothing at all.
    struct Case
    {
        const char* message;
        std::function<void(KE::Mesh*)> act;
    };
    BrannocClass* int32 = brannoc::Core().Int32;
    // The arrays for normals, tangents, uv, uv2 and colours have three elements, matching the
    // vertex count, so a size error cannot take the place of the access error. The vertex array
    // has four elements and the triangle arrays one index, so a write that got through would
    // change the counts checked after act.
    const Case cases[] = {
        {"Not allowed to access vertices on mesh 'Locked'",
         [](KE::Mesh* m) { EXPECT_EQ(0u, brannoc_array_length(m->vertices())); }},
        {"Not allowed to access vertices on mesh 'Locked'",
         [](KE::Mesh* m) { m->set_vertices(ArrayOf(KE::Vector3::s_Class, Points(4))); }},
        {"Not allowed to access normals on mesh 'Locked'",
         [](KE::Mesh* m) { m->set_normals(ArrayOf(KE::Vector3::s_Class, Points(3))); }},
        {"Not allowed to access tangents on mesh 'Locked'",
         [](KE::Mesh* m) { m->set_tangents(ArrayOf(KE::Vector4::s_Class, std::vector<KE::Vector4>(3))); }},
        {"Not allowed to access uv on mesh 'Locked'",
         [](KE::Mesh* m) { m->set_uv(ArrayOf(KE::Vector2::s_Class, std::vector<KE::Vector2>(3))); }},
        {"Not allowed to access uv2 on mesh 'Locked'",
         [](KE::Mesh* m) { m->set_uv2(ArrayOf(KE::Vector2::s_Class, std::vector<KE::Vector2>(3))); }},
        {"Not allowed to access colors on mesh 'Locked'",
         [](KE::Mesh* m) { m->set_colors(ArrayOf(KE::Color::s_Class, std::vector<KE::Color>(3))); }},
        {"Not allowed to access colors on mesh 'Locked'",
         [](KE::Mesh* m) { m->set_colors32(ArrayOf(KE::Color32::s_Class, std::vector<KE::Color32>(3))); }},
        {"Not allowed to access colors on mesh 'Locked'",
         [](KE::Mesh* m) { EXPECT_EQ(0u, brannoc_array_length(m->colors32())); }},
        {"Not allowed to call RecalculateBounds() on mesh 'Locked'", [](KE::Mesh* m) { m->RecalculateBounds(); }},
        {"Not allowed to call RecalculateNormals() on mesh 'Locked'", [](KE::Mesh* m) { m->RecalculateNormals(); }},
        {"Not allowed to access triangles on mesh 'Locked'",
         [&](KE::Mesh* m) { m->set_triangles(ArrayOf<int32_t>(int32, {0})); }},
        {"Not allowed to call SetTriangles() on mesh 'Locked'",
         [&](KE::Mesh* m) { m->SetTriangles(ArrayOf<int32_t>(int32, {0}), 0); }},
        {nullptr, [](KE::Mesh* m) { m->MarkDynamic(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message != nullptr ? c.message : "MarkDynamic");
        KE::Mesh* mesh = NewMesh();
        // The mesh is filled while it is still readable; once SetIsReadable(false) has run, these
        // same setters would be refused.
        mesh->set_vertices(ArrayOf(KE::Vector3::s_Class, Points(3)));
        mesh->set_colors32(ArrayOf(KE::Color32::s_Class, std::vector<KE::Color32>(3)));
        mesh->set_triangles(ArrayOf<int32_t>(int32, {0, 1, 2}));
        ::Mesh& native = *Native<::Mesh>(mesh);
        native.SetName("Locked");
        native.SetIsReadable(false);
        // Taken just before act, so the comparison afterwards shows that the refused call added or
        // removed no channel and left the buffer mode alone.
        const uint32_t channels = native.GetAvailableChannels();
        const int bufferMode = native.GetBufferMode();
        LogCapture log;
        c.act(mesh);
        const std::vector<LogCapture::Line> lines = log.Lines();
        if (c.message == nullptr)
            EXPECT_TRUE(lines.empty());
        else
        {
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(LogType_Error, lines[0].kind);
            EXPECT_NE(std::string::npos, lines[0].text.find(c.message));
        }
        EXPECT_EQ(3u, native.GetVertexCount());
        EXPECT_EQ(channels, native.GetAvailableChannels());
        EXPECT_EQ(3u, native.GetSubMesh(0).indexCount);
        // This holds for the MarkDynamic case too: on a mesh scripts may not access, the call is
        // ignored without a message and the buffer mode does not change.
        EXPECT_EQ(bufferMode, native.GetBufferMode());
    }

    // Unchecked members still work on such a mesh.
    KE::Mesh* mesh = NewMesh();
    mesh->set_vertices(ArrayOf(KE::Vector3::s_Class, Points(3)));
    Native<::Mesh>(mesh)->SetIsReadable(false);
    LogCapture log;
    // The second argument of the Bounds constructor is the full size, so (2, 2, 2) reads back as
    // extents of (1, 1, 1).
    mesh->set_bounds(KE::Bounds(KE::Vector3(1, 1, 1), KE::Vector3(2, 2, 2)));
    EXPECT_EQ(KE::Vector3(1, 1, 1), mesh->bounds().m_Extents);
    mesh->set_subMeshCount(2);
    EXPECT_EQ(2u, Native<::Mesh>(mesh)->GetSubMeshCount());
    mesh->Clear();
    EXPECT_EQ(0u, Native<::Mesh>(mesh)->GetVertexCount());
    EXPECT_TRUE(log.Lines().empty());
}

// ---------------------------------------------------------------------------------------------------------------
// Renderers

TEST_F(MeshTextureApiTest, RendererMaterialsCopiesAndSlots)
{
    Korva::GameObject* holder = nullptr;
    KE::Renderer* renderer = MeshRendererObject(&holder);
    ::Renderer& native = *holder->QueryComponent<::MeshRenderer>();
    KE::Material* shared = Wrapper<KE::Material>(EngineMaterial());
    renderer->set_sharedMaterial(shared);

    // The copy is made on the first read only, and becomes the shared one.
    KE::Ref<KE::Material> copy = renderer->material();
    // Registered straight after the first read, as that read is what makes the copy.
    KeepMaterials(native);
    EXPECT_FALSE(copy == KE::Ref<KE::Material>(shared));
    EXPECT_TRUE(renderer->material() == copy);
    EXPECT_TRUE(renderer->sharedMaterial() == copy);

    // No slot: null without raising; material = m makes one slot holding m.
    renderer->set_materials(ArrayOf<KE::Material*>(KE::Material::s_Class, {}));
    EXPECT_EQ(0, native.GetMaterialCount());
    EXPECT_TRUE(renderer->sharedMaterial().IsNull());
    renderer->set_material(shared);
    ASSERT_EQ(1, native.GetMaterialCount());
    EXPECT_TRUE(renderer->sharedMaterial() == KE::Ref<KE::Material>(shared));

    // A destroyed material leaves its slot empty; the others are set.
    Korva::Material* doomed = EngineMaterial();
    // The wrapper is fetched while the material is alive. After DestroySingleObject the script
    // object still exists but no longer stands for a live material, which is what the second array
    // element needs.
    KE::Material* doomedWrapper = Wrapper<KE::Material>(doomed);
    DestroySingleObject(doomed);
    renderer->set_sharedMaterials(ArrayOf<KE::Material*>(KE::Material::s_Class, {shared, doomedWrapper, nullptr}));
    // The array length sets the slot count, so the destroyed and the null element each keep a
    // slot, with instance ID 0, and do not shift the others.
    ASSERT_EQ(3, native.GetMaterialCount());
    EXPECT_EQ(Native<Korva::Material>(shared)->GetInstanceID(), native.GetMaterial(0).GetInstanceID());
    EXPECT_EQ(0, native.GetMaterial(1).GetInstanceID());
    EXPECT_EQ(0, native.GetMaterial(2).GetInstanceID());

    // materials reads the renderer's own copy of each slot.
    renderer->set_materials(ArrayOf<KE::Material*>(KE::Material::s_Class, {shared, shared}));
    // Both slots start with the same shared material. Reading materials replaces the slots'
    // contents with the copies it returns, so array element 1 and slot 1 must name the same
    // instance afterwards.
    BrannocArray* own = renderer->materials();
    KeepMaterials(native);
    const std::vector<KE::Material*> copies = Elements<KE::Material*>(own);
    ASSERT_EQ(2u, copies.size());
    EXPECT_FALSE(KE::Ref<KE::Material>(copies[0]) == KE::Ref<KE::Material>(shared));
    EXPECT_EQ(Native<Korva::Material>(copies[1])->GetInstanceID(), native.GetMaterial(1).GetInstanceID());

    // Null and empty differ: an empty array removes all slots, as above, while null raises and
    // leaves the two slots from the previous step.
    ExpectRaises([&] { renderer->set_materials(nullptr); }, "System.NullReferenceException", "material array is null");
    ExpectRaises([&] { renderer->set_sharedMaterials(nullptr); }, "System.NullReferenceException",
                 "material array is null");
    EXPECT_EQ(2, native.GetMaterialCount()) << "a null array changes nothing";
}

TEST_F(MeshTextureApiTest, RendererStateSortingAndEmptyBounds)
{
    Korva::GameObject* holder = nullptr;
    KE::Renderer* renderer = MeshRendererObject(&holder);
    ::Renderer& native = *holder->QueryComponent<::MeshRenderer>();

    renderer->set_enabled(false);
    EXPECT_FALSE(native.GetEnabled());
    renderer->set_enabled(true);
    EXPECT_TRUE(native.GetEnabled());

    // Each pair is the value written and the value read back. The order is kept in 16 signed bits
    // and wraps rather than clamps: 40000 - 65536 = -25536 and -32769 + 65536 = 32767. Values in
    // range come back unchanged.
    const std::pair<int32_t, int32_t> orders[] = {{40000, -25536}, {-32769, 32767}, {123, 123}, {-5, -5}};
    for (const auto& [written, read] : orders)
    {
        renderer->set_sortingOrder(written);
        EXPECT_EQ(read, renderer->sortingOrder()) << written;
    }

    LogCapture log;
    renderer->set_sortingLayerName("No Such Layer");
    // An unknown layer name raises nothing and the renderer reads as layer 0. The log is captured
    // but not checked here.
    EXPECT_EQ(0, renderer->sortingLayerID());

    // No mesh: the renderer's box has zero extents and reads as the all-zero box.
    holder->QueryComponentTransform()->SetPosition(Vector3f(3, 4, 5));
    // The object stands at (3, 4, 5), so a centre of zero shows that the empty box is not reported
    // at the object's position.
    const KE::Bounds bounds = renderer->bounds();
    EXPECT_EQ(KE::Vector3(0, 0, 0), bounds.m_Center);
    EXPECT_EQ(KE::Vector3(0, 0, 0), bounds.m_Extents);

    // The script reference outlives the engine renderer. A call through it must raise a script
    // exception instead of touching the destroyed object.
    KE::Ref<KE::Renderer> gone(renderer);
    DestroyAllGameObjects();
    ExpectRaises([&] { gone->set_sortingOrder(1); }, "System.NullReferenceException", "");
}

// ---------------------------------------------------------------------------------------------------------------
// Bone weights

TEST(BoneWeightApi, EqualityHashAndLayout)
{
    // Four float weights take bytes 0 to 15 and four 32-bit bone indices take bytes 16 to 31. The
    // checks run at compile time, so a reordered or added field stops the build.
    static_assert(sizeof(KE::BoneWeight) == 32);
    static_assert(offsetof(KE::BoneWeight, m_Weight3) == 12 && offsetof(KE::BoneWeight, m_BoneIndex0) == 16);
    // This test uses no fixture, so it has to start the script object model itself before it
    // touches s_Class or boxes a value.
    InitializeObjectModelTests();

    KE::BoneWeight a = {0.5f, 0.25f, 0.125f, 0.125f, 1, 2, 3, 4};
    KE::BoneWeight b = a;
    // Operator == compares the weights by squared distance: a difference of 1e-6 gives about
    // 1e-12, which is within the tolerance, while the 1e-5 used further down gives 1e-10, which is
    // not.
    b.set_weight1(0.25f + 1e-6f);
    EXPECT_TRUE(a == b) << "within the tolerance";
    EXPECT_FALSE(a.Equals(brannoc::Box(KE::BoneWeight::s_Class, b))) << "Equals is exact, as Vector4.Equals";
    EXPECT_TRUE(a.Equals(brannoc::Box(KE::BoneWeight::s_Class, a)));
    // The boxed Vector4 holds the same four weights, so only the difference in type makes this
    // unequal.
    EXPECT_FALSE(a.Equals(brannoc::Box(KE::Vector4::s_Class, KE::Vector4(0.5f, 0.25f, 0.125f, 0.125f))));
    EXPECT_FALSE(a.Equals(nullptr));
    KE::BoneWeight otherBone = a;
    // Bone indices get no tolerance: one differing index makes the values unequal although all
    // weights match.
    otherBone.set_boneIndex3(5);
    EXPECT_FALSE(a == otherBone);
    EXPECT_TRUE(a != otherBone);
    KE::BoneWeight far = a;
    far.m_Weight0 += 1e-5f; // squared distance 1e-10 is above the tolerance
    EXPECT_FALSE(a == far);

    // Right shifts keep the sign: negative indices and weights spread their sign bits.
    const KE::BoneWeight c = {-1.0f, 2.0f, -3.0f, 0.5f, -7, 9, -64, 100};
    // Yields the float's raw bit pattern as a signed integer, so that the right shifts below are
    // arithmetic.
    auto bits = [](float f) { return std::bit_cast<int32_t>(f); };
    // Left shifts go through uint32_t so that bits pushed past the top are just dropped. For this
    // value the four index terms combine to 0x1F. The weight terms are 0xF0000000, 0, 0xFC040000
    // and 0x07E00000, which combine to 0x0BE40000, and together they give 0x0BE4001F.
    const int32_t expected = -7 ^ (int32_t)((uint32_t)9 << 2) ^ (-64 >> 2) ^ (100 >> 1) ^
                             (int32_t)((uint32_t)bits(-1.0f) << 5) ^ (int32_t)((uint32_t)bits(2.0f) << 4) ^
                             (bits(-3.0f) >> 4) ^ (bits(0.5f) >> 3);
    EXPECT_EQ(expected, c.GetHashCode());
    EXPECT_EQ(0x0BE4001F, c.GetHashCode()) << "the formula's value for this example";

    // Through the script runtime's virtual members.
    BrannocObject* boxed = brannoc::Box(KE::BoneWeight::s_Class, c);
    // The 0 is the parameter count used to pick the overload. The boxed value is passed as the
    // instance, and an exception would come back through raised rather than be thrown here.
    BrannocMethod* hash = brannoc_class_get_method_from_name(KE::BoneWeight::s_Class, "GetHashCode", 0);
    ASSERT_NE(nullptr, hash);
    BrannocObject* raised = nullptr;
    BrannocObject* result = brannoc_runtime_invoke(hash, boxed, nullptr, &raised);
    ASSERT_EQ(nullptr, raised);
    EXPECT_EQ(expected, brannoc::Unbox<int32_t>(result));
}

// ---------------------------------------------------------------------------------------------------------------
// Textures

TEST_F(MeshTextureApiTest, TextureCreationDefaultsAndRefusal)
{
    // Only the size is given, so format, mip maps, colour space and readability are all the
    // constructor's defaults.
    KE::Texture2D* texture = NewTexture(64, 32);
    ::Texture2D& native = *Native<::Texture2D>(texture);
    EXPECT_EQ(kTexFormatARGB32, native.GetTextureFormat());
    EXPECT_TRUE(native.HasMipMap());
    EXPECT_EQ(kTexColorSpaceSRGB, native.GetStoredColorSpace());
    EXPECT_EQ(64, texture->width());
    EXPECT_EQ(32, texture->height());
    EXPECT_TRUE(native.GetIsReadable());

    KE::Texture2D* plain = KE::Texture2D::New(8, 4, KE::TextureFormat::RGB24, false).Get();
    Keep(Native<::Texture2D>(plain));
    EXPECT_EQ(kTexFormatRGB24, Native<::Texture2D>(plain)->GetTextureFormat());
    EXPECT_FALSE(Native<::Texture2D>(plain)->HasMipMap());

    // The script enumerators reach the engine as plain numbers: Point is 0 and Trilinear is 2.
    texture->set_filterMode(KE::FilterMode::Point);
    EXPECT_EQ(0, native.GetFilterMode());
    texture->set_filterMode(KE::FilterMode::Trilinear);
    EXPECT_EQ(2, native.GetFilterMode());

    // The count of live textures is taken before the refused calls. A constructor that raised
    // after making its engine texture would leave the later count one higher.
    std::vector<Object*> before;
    Object::FindObjectsOfType(ClassID(Texture2D), &before, false);
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{-1, 4}, {4, 16385}})
    {
        LogCapture log;
        ExpectRaises([&] { KE::Texture2D::New(width, height); }, "KorvaEngine.KorvaException",
                     "Failed to create texture because of invalid parameters.");
        std::vector<Object*> after;
        Object::FindObjectsOfType(ClassID(Texture2D), &after, false);
        EXPECT_EQ(before.size(), after.size()) << "no engine texture is left behind";
    }

    // Accepts either result: no white texture at all, or one with a real width.
    EXPECT_TRUE(KE::Texture2D::whiteTexture().IsNull() || KE::Texture2D::whiteTexture()->width() > 0);
}

TEST_F(MeshTextureApiTest, UnreadableTexturesRaiseExceptForLoadImage)
{
    struct Case
    {
        const char* name;
        std::function<void(KE::Texture2D*)> act;
    };
    const Case cases[] = {
        {"GetPixelBilinear", [](KE::Texture2D* t) { t->GetPixelBilinear(0.5f, 0.5f); }},
        {"SetPixels", [](KE::Texture2D* t) { t->SetPixels(ArrayOf(KE::Color::s_Class, std::vector<KE::Color>(4))); }},
        {"Apply", [](KE::Texture2D* t) { t->Apply(); }},
        {"ReadPixels", [](KE::Texture2D* t) { t->ReadPixels(KE::Rect(0, 0, 2, 2), 0, 0); }},
        {"EncodeToPNG", [](KE::Texture2D* t) { t->EncodeToPNG(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KE::Texture2D* texture = NewTexture(2, 2);
        Native<::Texture2D>(texture)->SetName("Pic");
        Native<::Texture2D>(texture)->SetIsReadable(false);
        // Making the texture may already use the device, so the record is cleared after that; only
        // calls caused by act would show up.
        m_Device->ClearCalls();
        ExpectRaises([&] { c.act(texture); }, "KorvaEngine.KorvaException", kNotReadable);
        EXPECT_TRUE(m_Device->Calls().empty()) << "nothing reaches the engine";
    }

    // Garbage bytes give the 8 x 8 RGB24 placeholder, also in a texture scripts may not read (whose pixels go
    // with the upload).
    BrannocArray* garbage = ArrayOf<uint8_t>(brannoc::Core().Byte, {1, 2, 3, 4, 5});
    // LoadImage is the exception to the readability rule: it works in both rounds, resizes the 2 x
    // 2 texture to 8 x 8 and uploads it without a separate Apply.
    for (bool readable : {true, false})
    {
        SCOPED_TRACE(readable);
        KE::Texture2D* texture = NewTexture(2, 2);
        Native<::Texture2D>(texture)->SetIsReadable(readable);
        EXPECT_TRUE(texture->LoadImage(garbage));
        EXPECT_EQ(8, texture->width());
        EXPECT_EQ(8, texture->height());
        EXPECT_TRUE(Native<::Texture2D>(texture)->IsUploaded());
        // The format is checked only in the readable round, because the other texture no longer
        // holds its pixel data after the upload.
        if (readable)
            EXPECT_EQ(kTexFormatRGB24, Native<::Texture2D>(texture)->GetTextureFormat());
    }
}

TEST_F(MeshTextureApiTest, SetPixelsOfAMipLevelWritesItsWholeBlock)
{
    KE::Texture2D* texture = NewTexture(64, 32);
    ::Texture2D& native = *Native<::Texture2D>(texture);
    struct Case
    {
        int mip;
        int width;
        int height;
    };
    // Each level halves both sides, but never below 1. Level 3 is 64 >> 3 = 8 by 32 >> 3 = 4. At
    // level 6 the height would be 32 >> 6 = 0 and is raised to 1, making it the last level.
    const Case cases[] = {{0, 64, 32}, {3, 8, 4}, {5, 2, 1}, {6, 1, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mip);
        std::vector<KE::Color> colors((size_t)(c.width * c.height), KE::Color(1, 0, 0, 1));
        // One colour short of the block is refused by the texture: the block is exactly the level.
        {
            // For level 6 the block is a single colour, so the short array is empty and must be
            // refused with the same error. The inner scope ends this capture before the one for
            // the full array starts.
            LogCapture log;
            texture->SetPixels(ArrayOf(KE::Color::s_Class, std::vector<KE::Color>(colors.size() - 1)), c.mip);
            EXPECT_TRUE(log.HasError("Array size must be at least width*height"));
        }
        LogCapture log;
        texture->SetPixels(ArrayOf(KE::Color::s_Class, colors), c.mip);
        EXPECT_TRUE(log.Lines().empty());
        const int levelWidth = std::max(1, 64 >> c.mip), levelHeight = std::max(1, 32 >> c.mip);
        EXPECT_EQ(c.width, levelWidth);
        EXPECT_EQ(c.height, levelHeight);
        const uint8_t* level = native.GetTextureData()->GetImageData(0, c.mip);
        // Checks the last pixel, so a write that stops early is noticed. With 4 bytes per pixel,
        // level 3 has its last pixel at (8 * 4 - 1) * 4 = byte 124. Opaque red in alpha-first
        // order reads 255, 255, 0, 0.
        const uint8_t* last = level + (size_t)(levelWidth * levelHeight - 1) * 4;
        EXPECT_EQ(255, last[0]) << "ARGB32: alpha first";
        EXPECT_EQ(255, last[1]);
        EXPECT_EQ(0, last[2]);
    }
    LogCapture log;
    // Level 6 is the last level of a 64 x 32 texture, so 7 is the first index out of range.
    texture->SetPixels(ArrayOf(KE::Color::s_Class, std::vector<KE::Color>(1)), 7);
    EXPECT_TRUE(log.HasError("Invalid mip level"));

    // Apply keeps the texture readable and uploads; Apply(true, true) ends readability.
    m_Device->ClearCalls();
    texture->Apply();
    EXPECT_TRUE(native.GetIsReadable());
    EXPECT_TRUE(native.IsUploaded());
    // The second argument gives up the script-readable copy, so this has to be the last use of the
    // texture's pixels in the test.
    texture->Apply(true, true);
    EXPECT_FALSE(native.GetIsReadable());
}

TEST_F(MeshTextureApiTest, ReadPixelsTruncatesTheSourceAndHonoursTheScreenReadFlag)
{
    KE::Texture2D* texture = NewTexture(64, 32);
    m_Device->ClearCalls();
    {
        LogCapture outsideFrame;
        // The fractions are cut off, not rounded: 0.9 becomes 0 and 10.7 becomes 10, where
        // rounding would give 1 and 11. Any log output from the call is captured and not checked.
        texture->ReadPixels(KE::Rect(0.9f, 0.9f, 10.7f, 10.7f), 0, 0);
    }
    // Without this flag the loop would pass even if no readback had been recorded at all.
    bool read = false;
    for (const std::string& call : m_Device->Calls())
        if (call.rfind("ReadbackImage(", 0) == 0)
        {
            read = true;
            EXPECT_NE(std::string::npos, call.find(", 0, 0, 10, 10, 0, 0)")) << call;
        }
    EXPECT_TRUE(read);

    // The flag is static and shared by every test in the process, so it is switched back on
    // directly after the refused call. The empty call record then shows that the exception came
    // before any device work.
    Texture2D::s_ScreenReadAllowed = false;
    m_Device->ClearCalls();
    ExpectRaises([&] { texture->ReadPixels(KE::Rect(0, 0, 4, 4), 0, 0); }, "System.Security.SecurityException",
                 "Reading from the screen is not allowed when you have used a downloaded texture without proper "
                 "crossdomain.xml authorization");
    Texture2D::s_ScreenReadAllowed = true;
    EXPECT_TRUE(m_Device->Calls().empty());

    {
        LogCapture log;
        // Neither rectangle may raise. The width of -3 is reported as a logged error, and HasError
        // searches the output of both calls.
        texture->ReadPixels(KE::Rect(std::nanf(""), 0, 4, 4), 0, 0);
        texture->ReadPixels(KE::Rect(0, 0, -3, 4), 0, 0);
        EXPECT_TRUE(log.HasError("Negative read pixels rectangle width|height"));
    }
}

TEST_F(MeshTextureApiTest, RenderTextureReportsItsConfiguredSize)
{
    // Made from engine code rather than by a script constructor, so the wrapper is fetched
    // afterwards. The size is only configured, and the script properties must report it as set.
    RenderTexture* native = Keep(CreateObjectFromCode<RenderTexture>());
    native->SetWidth(300);
    native->SetHeight(200);
    KE::RenderTexture* texture = Wrapper<KE::RenderTexture>(native);
    EXPECT_EQ(300, texture->width());
    EXPECT_EQ(200, static_cast<KE::Texture*>(texture)->height()) << "through the base class as well";
}

// ---------------------------------------------------------------------------------------------------------------
// Graphics, gradients, gizmos

// The script call reaches the GUI texture drawing: the rectangle, borders, source rectangle and colour shape the
// vertices, the material draws them and holds the texture.
TEST_F(MeshTextureApiTest, DrawTextureHandsEveryArgumentOn)
{
    KE::Texture2D* texture = NewTexture(4, 4);
    Korva::Material* engineMaterial = EngineMaterial();
    KE::Material* material = Wrapper<KE::Material>(engineMaterial);
    // Zero-initialised so that any member not assigned below has a fixed value.
    KE::InternalDrawTextureArguments arguments = {};
    arguments.screenRect = KE::Rect(1, 2, 3, 4);
    arguments.texture = texture;
    arguments.sourceRect = KE::Rect(0.25f, 0.5f, 0.5f, 0.25f);
    arguments.leftBorder = 1;
    arguments.rightBorder = 2;
    arguments.topBorder = 1;
    arguments.bottomBorder = 2;
    arguments.color = KE::Color32(10, 20, 30, 40);
    arguments.mat = material;

    m_Device->ClearDraws();
    KE::Graphics::DrawTexture(&arguments);
    ASSERT_EQ(engineMaterial->GetPassCount(), 1);
    ASSERT_EQ(m_Device->Draws().size(), 1u);
    const RecordingGfxDevice::Draw& draw = m_Device->Draws()[0];
    // The draw is a grid of 4 x 4 vertices, since the borders cut the rectangle into three strips
    // each way. Each vertex takes 24 bytes: 12 for the position, 4 for the colour and 8 for the
    // texture coordinates.
    ASSERT_EQ(draw.vertexBytes.size(), 16u * 24u);
    // Mirrors the recorded vertex byte for byte; the members must keep this order and stay without
    // padding, as they are filled by memcpy.
    struct Vertex
    {
        float x, y, z;
        ColorRGBA32 color;
        float u, v;
    } first, second;
    std::memcpy(&first, draw.vertexBytes.data(), sizeof(Vertex));
    std::memcpy(&second, draw.vertexBytes.data() + 24 * 5, sizeof(Vertex));
    // Row 0 is the rectangle's bottom (y 6) with the source's bottom; vertex 5 is one border in from it.
    EXPECT_EQ(first.x, 1.0f);
    // Screen y grows downwards, so the bottom edge is y 2 plus height 4.
    EXPECT_EQ(first.y, 6.0f);
    EXPECT_EQ(first.u, 0.25f);
    EXPECT_EQ(first.v, 0.5f);
    EXPECT_EQ(first.color, ColorRGBA32(10, 20, 30, 40));
    // Vertex 5 is row 1, column 1. Its x is 1 plus the left border of 1, and its y is 6 minus the
    // bottom border of 2. Borders count texels of the 4-wide texture, so u is 0.25 + 1/4 = 0.5 and
    // v is 0.5 + 2/4 = 1.
    EXPECT_EQ(second.x, 2.0f);
    EXPECT_EQ(second.y, 4.0f);
    EXPECT_EQ(second.u, 0.5f);
    EXPECT_EQ(second.v, 1.0f);
    Vireshold::FastPropertyName mainTex;
    mainTex.Init("_MainTex");
    // The draw stores the texture in the material's own property sheet, so it can still be found
    // there after the call. The ASSERT guards the dereference of the iterator on the next line.
    const auto& envs = engineMaterial->GetProperties()->GetTexEnvsMap();
    ASSERT_TRUE(envs.find(mainTex) != envs.end());
    EXPECT_EQ(envs.find(mainTex)->second.texEnv->GetTexture(), Native<::Texture2D>(texture));

    // With no texture the call logs an error and returns before drawing. The material is cleared
    // as well, so it plays no part in the refusal.
    arguments.texture = nullptr;
    arguments.mat = nullptr;
    m_Device->ClearDraws();
    {
        LogCapture log;
        KE::Graphics::DrawTexture(&arguments);
        EXPECT_TRUE(log.HasError("DrawGUITexture: texture is null"));
    }
    EXPECT_TRUE(m_Device->Draws().empty());
}

TEST_F(MeshTextureApiTest, GizmosChangeNothing)
{
    // Gizmo calls from scripts must leave no trace: neither the drawing calls nor the colour and
    // matrix setters may reach the device or write to the log.
    m_Device->ClearCalls();
    LogCapture log;
    KE::Gizmos::DrawLine(KE::Vector3(0, 0, 0), KE::Vector3(1, 1, 1));
    KE::Gizmos::DrawCube(KE::Vector3(0, 0, 0), KE::Vector3(1, 1, 1));
    KE::Gizmos::DrawWireCube(KE::Vector3(0, 0, 0), KE::Vector3(1, 1, 1));
    KE::Gizmos::set_color(KE::Color(1, 0, 0, 1));
    KE::Gizmos::set_matrix(KE::Matrix4x4::identity());
    EXPECT_TRUE(m_Device->Calls().empty());
    EXPECT_TRUE(log.Lines().empty());
}

// Init and Cleanup as the engine does them, recording the engine gradients made and freed.
std::map<GradientNEW*, int>& Frees()
{
    // Counts cleanups per engine gradient, keyed by address. It is a function-local static because
    // the counting functions are plain callbacks with no object to carry state.
    static std::map<GradientNEW*, int> frees;
    return frees;
}
std::vector<GradientNEW*>& Made()
{
    static std::vector<GradientNEW*> made;
    // Every engine gradient made through CountingInit, in order. Entries stay after the gradient
    // is freed and serve only for comparing addresses.
    return made;
}
void CountingInit(ScriptingObjectWithIntPtrField<GradientNEW> self)
{
    // The engine's Init has to run first, as it is what fills in the pointer recorded on the next
    // line.
    Gradient_CUSTOM_Init(self);
    Made().push_back(self.GetPtr());
}
void CountingCleanup(ScriptingObjectWithIntPtrField<GradientNEW> self)
{
    // The pointer is read before the engine's Cleanup, which resets it to null. A gradient that is
    // already cleaned up has a null pointer and is not counted, so a later finaliser run on it
    // adds nothing.
    if (GradientNEW* gradient = self.GetPtr())
        Frees()[gradient]++;
    Gradient_CUSTOM_Cleanup(self);
}

TEST_F(MeshTextureApiTest, GradientsAreFreedOnceWhenFinalised)
{
    // The script members resolve their calls on first use: the counting bindings go in before any gradient call.
    scripting_add_internal_call("KorvaEngine.Gradient::Init", (const void*)&CountingInit);
    scripting_add_internal_call("KorvaEngine.Gradient::Cleanup", (const void*)&CountingCleanup);

    // A gradient whose m_Ptr is zero is left alone.
    KE::Gradient* empty = brannoc::New<KE::Gradient>(KE::Gradient::s_Class);
    empty->Cleanup();
    EXPECT_EQ(nullptr, empty->m_Ptr);
    EXPECT_TRUE(Frees().empty());

    KE::Gradient* kept = KE::Gradient::New();
    ASSERT_NE(nullptr, kept->m_Ptr);
    const GradientNEW& defaults = *static_cast<GradientNEW*>(kept->m_Ptr);
    EXPECT_EQ(2, defaults.m_NumColorKeys) << "the engine gradient's default keys";
    // An explicit Cleanup zeroes m_Ptr, so when this object is finalised later it does not free
    // the engine gradient a second time.
    kept->Cleanup();
    EXPECT_EQ(nullptr, kept->m_Ptr);
    // Drops the count from the explicit Cleanup, leaving only what the finalisers do from here on.
    Frees().clear();

    // The results are dropped at once, so nothing in the test keeps these 200 gradients reachable.
    // Frees are counted by address, so no gradient may be made after the forced collections start:
    // a reused address would look like a double free.
    for (int i = 0; i < 200; ++i)
        KE::Gradient::New();
    for (int round = 0; round < 5; ++round)
    {
        // A collection only finds the dead objects; their finalisers run in the second call.
        // Repeating the pair picks up objects that an earlier round did not finish.
        brannoc_gc_collect(brannoc_gc_max_generation());
        brannoc_gc_invoke_finalizers();
    }

    // Asks for more than half of the 200 rather than all, as a collector need not reclaim every
    // dropped object in a given run.
    EXPECT_GT(Frees().size(), 100u) << "most dropped gradients were finalised";
    for (const auto& [gradient, count] : Frees())
    {
        EXPECT_EQ(1, count) << "freed once";
        // Each freed address must be one that CountingInit recorded, so a cleanup of a stray
        // pointer fails here.
        EXPECT_NE(Made().end(), std::find(Made().begin(), Made().end(), gradient));
    }
}
}
