// Terrain trees in a whole player frame on Mesa's OpenGL ES context, drawn with the data builder's tree shaders:
// two mesh-tree prototypes of 1,000 instances each over a flat terrain, seen from near one edge. Near trees are
// meshes, far ones billboards from the imposter texture. The PNG stays in the test's output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Runtime/Camera/Camera.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeRenderer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/TreeShaders.h"
#include "../../Tools/DataBuilder/PlayerFrameSupport.h"
#include "TreeRendererTestSupport.h"

namespace
{
// Together with the 60 degree field of view set in SetUp, 320 by 192 gives an aspect of 5:3. If
// that angle is the vertical one, the view spans about 88 degrees across.
const int kFrameWidth = 320;
const int kFrameHeight = 192;
const float kSize = 128.0f; // the terrain is 128 × 128
// Distances from the eye in the x-z plane. The test expects meshes below 30 + 10 = 40 and
// billboards from there up to 100.
const float kTreeDistance = 100.0f, kBillboardDistance = 30.0f, kCrossFade = 10.0f;

// One tree prototype's box size and material colour. TreeInstance::index picks the entry, so
// kShapes and the database's prototypes must keep the same order.
struct Shape
{
    float width, height;
    ColorRGBAf color;
};
const Shape kShapes[2] = {{1.0f, 4.0f, ColorRGBAf(0.8f, 0.1f, 0.1f, 1)}, {3.0f, 2.0f, ColorRGBAf(0.1f, 0.8f, 0.1f, 1)}};

// Owns what the test body hands to the tree code through raw pointers and references, so that a
// failed assertion partway through still leaves TearDown able to release it.
class TreeFrame : public PlayerFrameFixture
{
protected:
    void SetUp() override
    {
        PlayerFrameFixture::SetUp();
        StartPlayerOverScene(kFrameWidth, kFrameHeight, [](DataBuilder&, BuiltFile& scene) {
            Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, Vector3f::zero);
            Camera& camera = *scene.Produce<Camera>();
            camera.SetClearFlags(Camera::kSolidColor);
            camera.SetBackgroundColor(ColorRGBAf(0.2f, 0.4f, 0.9f, 1));
            camera.SetFov(60.0f);
            camera.SetNear(0.5f);
            camera.SetFar(500.0f);
            Korva::GameObject::AddComponentInternal(cameraObject, camera);
        });
        // A fatal assertion inside a called function returns from that function only, so without
        // this check SetUp would carry on to look for a camera in a player that did not start.
        ASSERT_FALSE(HasFatalFailure());
        // The result is ignored because the folder may be there from an earlier test.
        mkdir(KORVA_TEST_OUTPUT_DIR, 0755);
        m_Camera = playerframe::FindNamed<Camera>(ClassID(Camera), "Main Camera");
        ASSERT_NE(m_Camera, nullptr);
    }
    void TearDown() override
    {
        // The order matters here: the global pointer is cleared before its manager goes, the
        // manager holds a reference to the renderer, and the renderer was given a pointer to the
        // database inside m_Data.
        SetITerrainManager(nullptr);
        m_Manager.reset();
        m_Renderer.reset();
        // The camera is null when SetUp stopped early, since TearDown runs even after a fatal
        // failure there.
        if (m_Camera != nullptr)
            m_Camera->GetIntermediateRenderers().Clear();
        if (m_Data != nullptr)
        {
            m_Data->GetTreeDatabase().MainThreadCleanup();
            DestroySingleObject(m_Data);
        }
        // The meshes and source materials go last of the test's own objects, after the tree
        // database whose prototypes were built from them.
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        PlayerFrameFixture::TearDown();
    }

    Camera* m_Camera = nullptr;
    TerrainData* m_Data = nullptr;
    std::vector<Object*> m_Objects;
    std::unique_ptr<TreeRenderer> m_Renderer;
    std::unique_ptr<OneTreeRendererManager> m_Manager;
};

bool IsBackground(const std::array<int, 4>& p)
{
    // The clear colour (0.2, 0.4, 0.9) in bytes is 51, 102 and 229.5; the margin of 3 takes up
    // rounding. Both tree colours lie far outside it.
    return std::abs(p[0] - 51) <= 3 && std::abs(p[1] - 102) <= 3 && std::abs(p[2] - 230) <= 3;
}
}

TEST_F(TreeFrame, NearMeshesAndFarBillboards)
{
    Shader* treeShader = GetScriptMapper().FindShader(KorvaStr(kBuiltMeshTreeShaderName));
    ASSERT_NE(treeShader, nullptr) << "the builder maps the tree shaders";
    ASSERT_NE(GetScriptMapper().FindShader(KorvaStr("Hidden/TerrainEngine/BillboardTree")), nullptr);
    Vireshold::FastPropertyName color;
    color.Init("_Color");

    m_Data = static_cast<TerrainData*>(Object::Produce(ClassID(TerrainData), 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<int16_t> heights(17 * 17, 0);
    std::vector<float> errors(1, 0.0f), minMax(2, 0.0f);
    // Seventeen samples a side make 16 cells of 8 units, which gives the 128 of kSize. All heights
    // are zero, so trees stand at y = 0.
    m_Data->GetHeightmap().SetData(17, 17, 0, Vector3f(8, 1, 8), heights.data(), errors.data(), minMax.data());
    TreeDatabase& database = m_Data->GetTreeDatabase();
    database.GetPrototypes().resize(2);
    for (int i = 0; i < 2; ++i)
    {
        const Shape& shape = kShapes[i];
        TreeDatabase::Prototype& prototype = database.GetPrototypes()[(size_t)i];
        prototype.m_Type = kTreeMesh;
        Mesh* mesh = MakeBoxMesh(shape.width, shape.height);
        // Each object is recorded as soon as it is made, so the assertion further down can leave
        // the test without leaking it.
        m_Objects.push_back(mesh);
        prototype.m_Mesh = PPtr<Mesh>(mesh);
        // The per-material arrays get their one slot before SetMaterial is called with index 0.
        prototype.m_Materials.resize_initialized(1, nullptr);
        prototype.m_BillboardMaterials.resize_initialized(1, nullptr);
        prototype.m_BaseColors.resize_initialized(1, ColorRGBAf());
        prototype.m_HalfOverCutoff.resize_initialized(1, 0.0f);
        Korva::Material* source = Korva::Material::CreateMaterial(*treeShader, 0);
        m_Objects.push_back(source);
        source->SetColor(color, shape.color);
        ASSERT_TRUE(prototype.SetMaterial(0, source)) << "the tree shader names its billboard shader";
        prototype.m_TreeWidth = shape.width;
        prototype.m_TreeHeight = shape.height;
        prototype.m_TreeTop = shape.height;
        prototype.m_TreeAspect = shape.width / shape.height;
        // Centre and half sizes, so the box stands on the ground: the first shape has its centre
        // at y = 2 and reaches from 0 to 4.
        prototype.m_Bounds = AABB(Vector3f(0, shape.height / 2, 0), Vector3f(shape.width / 2, shape.height / 2,
                                                                             shape.width / 2));
    }
    std::mt19937 random(20261228);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 2000; ++i)
    {
        TreeInstance instance;
        // Positions are fractions of the terrain size. The checks below work from the stored
        // instances, so they depend on no particular layout.
        instance.position = Vector3f(unit(random), 0.0f, unit(random));
        instance.index = i % 2;
        database.GetInstances().push_back(instance);
    }

    // Near the terrain's south edge, looking north over it.
    const Vector3f eye(64, 3, -10);
    Transform& transform = *m_Camera->GetGameObject().QueryComponentTransform();
    // The eye is 10 units outside the terrain, so no tree is closer than that. At that distance a
    // tree 4 high rises 1 above the eye, about 17 pixels over the middle of the picture, which
    // leaves the top rows to the sky.
    transform.SetPosition(eye);
    transform.SetRotation(Quaternionf::identity());
    // With the renderer at the origin, an instance's position times kSize is its world position,
    // as the checks below assume.
    m_Renderer = std::make_unique<TreeRenderer>(&database, Vector3f::zero);
    m_Manager = std::make_unique<OneTreeRendererManager>(*m_Renderer, *m_Camera, kTreeDistance, kBillboardDistance,
                                                         kCrossFade);
    SetITerrainManager(m_Manager.get());
    playerframe::Picture picture;
    const std::string path =
        std::string(KORVA_TEST_OUTPUT_DIR) + "/es" + std::to_string(glestest::ProcessAPI()) + "_trees.png";
    ASSERT_TRUE(RunFramesAndCapture(1, path, picture));
    ASSERT_EQ(picture.width, kFrameWidth);
    EXPECT_EQ(m_Manager->masks.size(), 1u) << "one cull";

    // Mesh trees: exactly the trees nearer than B + F in the x-z plane.
    const float n = (kBillboardDistance + kCrossFade) * (kBillboardDistance + kCrossFade);
    // Squared distances are compared with 1600 and 10000. Straight ahead of the eye, a tree at z =
    // 20 is 30 away and near, one at z = 60 is 70 away and in the band, and one at z = 100 is 110
    // away and in neither set.
    std::set<unsigned long> near, band;
    for (size_t i = 0; i < database.GetInstances().size(); ++i)
    {
        const Vector3f p = database.GetInstances()[i].position * kSize;
        const float d = (p.x - eye.x) * (p.x - eye.x) + (p.z - eye.z) * (p.z - eye.z);
        if (d < n)
            near.insert((unsigned long)i);
        else if (d < kTreeDistance * kTreeDistance)
            band.insert((unsigned long)i);
    }
    const dynamic_array<unsigned long>& meshTrees = m_Renderer->GetMeshTrees();
    // The near set takes no account of the view: a tree at x = 99, z = 0 is about 36 away and
    // belongs in the list although it lies far to the side.
    EXPECT_EQ(std::set<unsigned long>(meshTrees.begin(), meshTrees.end()), near);
    ASSERT_FALSE(near.empty());
    // Billboards: single ones are in the band; far leaves lie within the tree distance and beyond B + F.
    size_t quads = 0;
    for (unsigned long i : m_Renderer->GetSingleBillboards())
    {
        EXPECT_EQ(band.count(i), 1u) << i;
        ++quads;
    }
    for (TreeBinaryTree* leaf : m_Renderer->GetRenderedBatches())
    {
        // Distance along one axis from the eye to the leaf's box, zero when the eye is within its
        // span. For a box from x = 80 to 96 and the eye at 64, the terms are 16, 0 and -32, giving
        // 16. The nearest point decides, so a leaf's far side may pass the tree distance.
        const float dx = std::max({leaf->bounds.GetMin().x - eye.x, 0.0f, eye.x - leaf->bounds.GetMax().x});
        const float dz = std::max({leaf->bounds.GetMin().z - eye.z, 0.0f, eye.z - leaf->bounds.GetMax().z});
        EXPECT_GT(dx * dx + dz * dz, n);
        EXPECT_LE(dx * dx + dz * dz, kTreeDistance * kTreeDistance);
        ASSERT_NE(leaf->mesh, nullptr);
        // A batch holds one quad of four vertices for each instance, so 10 trees make 40 vertices.
        EXPECT_EQ(leaf->mesh->GetVertexCount(), 4 * leaf->instances.size());
        quads += leaf->instances.size();
    }
    EXPECT_GT(m_Renderer->GetRenderedBatches().size(), 0u);
    EXPECT_GE(quads, band.size() / 2) << "most of the band is in view";

    // The picture: sky above the trees, a tree's colour at each near tree's middle and at billboard trees.
    for (int x = 0; x < kFrameWidth; x += 7)
        EXPECT_TRUE(IsBackground(picture.At(x, kFrameHeight - 2))) << "sky at the top, x " << x;
    int nearSeen = 0, nearChecked = 0, farSeen = 0, farChecked = 0;
    auto covered = [&](unsigned long i, int& seen, int& checked) {
        const TreeInstance& tree = database.GetInstances()[i];
        const Vector3f p = tree.position * kSize + Vector3f(0, kShapes[tree.index].height / 2, 0);
        const Vector3f screen = m_Camera->WorldToScreenPoint(p);
        // Points behind the camera are skipped, and the one pixel margin keeps the 3 × 3 block
        // inside the picture: x = 1 reads columns 0 to 2.
        if (screen.z <= 0.0f || screen.x < 1 || screen.y < 1 || screen.x >= kFrameWidth - 1 ||
            screen.y >= kFrameHeight - 1)
            return;
        ++checked;
        // Thin far trees cover a pixel or two: any tree colour in the 3 × 3 block around the point.
        bool drawn = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                drawn = drawn || !IsBackground(picture.At((int)screen.x + dx, (int)screen.y + dy));
        // Anything but background counts, so a tree hidden behind another one passes as well.
        seen += drawn ? 1 : 0;
    };
    for (unsigned long i : near)
        covered(i, nearSeen, nearChecked);
    for (unsigned long i : m_Renderer->GetSingleBillboards())
        covered(i, farSeen, farChecked);
    // Without a tree checked, the comparison after this would hold for 0 and 0.
    ASSERT_GT(nearChecked, 0);
    EXPECT_EQ(nearSeen, nearChecked) << "every near tree in view is drawn";
    ASSERT_GT(farChecked, 0);
    // Integer arithmetic rounds the limit down: of 25 trees checked, 22 must show.
    EXPECT_GE(farSeen, farChecked * 9 / 10) << "single billboards show the imposter images";
}
