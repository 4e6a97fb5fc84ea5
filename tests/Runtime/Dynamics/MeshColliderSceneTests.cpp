// A scene with mesh colliders written by the data builder and loaded by a started engine: a static concave ramp
// of a triangle-list and a strip sub-mesh, convex rocks on dynamic bodies, a ball rolling down; stepped at 50 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/MeshCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/RaycastHit.h"
#include "Runtime/Geometry/IRaycast.h"
#include "Runtime/Utilities/ModuleInterfaces.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"

// The test calls this with 0.02 before each PlayerLoop, the same length as the fixed delta time it
// asserts after start, so that one frame stands for one physics step.
void SetTestFrameSeconds(double seconds);

namespace
{
// Produces the component in the file being built, attaches it to the object and returns the
// reference, so a caller can set it up in the same expression, as with SetConvex(true) on the
// rocks.
template<class T>
T& AddBuiltToObject(BuiltFile& file, Korva::GameObject& gameObject)
{
    T& component = *file.Produce<T>();
    Korva::GameObject::AddComponentInternal(gameObject, component);
    return component;
}

// Height of the ramp's surface: it falls 0.1 per unit of x.
float MeshSceneRampHeight(float x)
{
    // Gives 0.3 at x = -3, 0 in the middle and -0.3 at x = 3. The ramp's vertices and the test's
    // expected heights both come from here, so a new slope needs no second edit there, though
    // normalFactor in the test has the 0.1 written out as 0.01.
    return -0.1f * x;
}

// BuildScene runs on the data being written, Loaded on the started engine. The references made in
// BuildScene are not what the test examines, so the two halves are tied together by object names
// alone.
class MeshColliderSceneTest : public PlayerFixture
{
protected:
    void BuildScene(BuiltFile& scene)
    {
        BuildLevelManagers(scene, 0);
        // The ramp, 6 x 4: x from -3 to 0 as a triangle list, 0 to 3 as a strip ending in a degenerate triangle.
        Mesh& ramp = *scene.Produce<Mesh>();
        ramp.SetName("ramp");
        // z runs in the inner loop, so vertices come in pairs per x: 0 and 1 at x = -3, 2 and 3 at
        // x = 0, 4 and 5 at x = 3, with the even one at z = -2. Both index arrays depend on this
        // order.
        std::vector<Vector3f> p;
        for (float x : { -3.0f, 0.0f, 3.0f })
            for (float z : { -2.0f, 2.0f })
                p.push_back(Vector3f(x, MeshSceneRampHeight(x), z));
        ramp.SetVertices(p.data(), p.size());
        ramp.SetSubMeshCount(2);
        const uint16_t list[] = { 0, 1, 2, 2, 1, 3 };
        // The strip gives 2 3 4, then 3 4 5 with its winding turned, then 4 5 5, which has no
        // area. With the list's two triangles in front, the ones that remain are faces 2 and 3.
        const uint16_t strip[] = { 2, 3, 4, 5, 5 };
        ramp.SetIndices(list, 6, 0, kPrimitiveTriangles);
        ramp.SetIndices(strip, 5, 1, kPrimitiveTriangleStrip);
        Korva::GameObject& rampObject = BuildGameObject(scene, "ramp", nullptr, Vector3f(0.0f, 0.0f, 0.0f));
        // The ramp gets no Rigidbody and no SetConvex call, which keeps it static and lets it use
        // the triangle mesh shape that the test looks for.
        MeshCollider& rampCollider = AddBuiltToObject<MeshCollider>(scene, rampObject);
        rampCollider.SetSharedMesh(PPtr<Mesh>(&ramp));

        // A cube of side 0.5 for the rocks.
        Mesh& rock = *scene.Produce<Mesh>();
        rock.SetName("rock");
        // The bits of i choose the signs: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is
        // therefore (0.25, -0.25, 0.25).
        std::vector<Vector3f> c;
        for (int i = 0; i < 8; ++i)
            c.push_back(Vector3f(i & 1 ? 0.25f : -0.25f, i & 2 ? 0.25f : -0.25f, i & 4 ? 0.25f : -0.25f));
        rock.SetVertices(c.data(), c.size());
        // Six indices make one face of the cube. The winding points outward: 0 2 3 spans the z =
        // -0.25 side and its cross product points along -z.
        const uint16_t faces[] = { 0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                   2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5 };
        rock.SetIndices(faces, 36, 0, kPrimitiveTriangles);

        // Scale 2 turns the side of 0.5 into 1, the size the resting height is computed from. At z
        // = -1 the rock covers z from -1.5 to -0.5 and leaves the ball's path along z = 0 free.
        Korva::GameObject& big = BuildGameObject(scene, "big rock", nullptr, Vector3f(-1.5f, 2.0f, -1.0f),
                                                 Vector3f(0.0f, 0.0f, 0.0f), Vector3f(2.0f, 2.0f, 2.0f));
        AddBuiltToObject<MeshCollider>(scene, big).SetConvex(true);
        big.QueryComponent<MeshCollider>()->SetSharedMesh(PPtr<Mesh>(&rock));
        AddBuiltToObject<Rigidbody>(scene, big);

        // Turned under a parent stretched along y: a sheared scale the kit cannot take as a mesh scale.
        Korva::GameObject& stretch = BuildGameObject(scene, "stretch", nullptr, Vector3f(0.0f, 0.0f, 0.0f),
                                                     Vector3f(0.0f, 0.0f, 0.0f), Vector3f(1.0f, 2.0f, 1.0f));
        // The parent's y scale of 2 lifts the local height of 1 to a world height of 2, the value
        // the test later requires the rock to have fallen below.
        Korva::GameObject& odd =
            BuildGameObject(scene, "odd rock", stretch.QueryComponentTransform(), Vector3f(1.5f, 1.0f, 1.0f),
                            Vector3f(0.0f, 0.0f, 30.0f), Vector3f(1.0f, 1.0f, 1.0f));
        AddBuiltToObject<MeshCollider>(scene, odd).SetConvex(true);
        odd.QueryComponent<MeshCollider>()->SetSharedMesh(PPtr<Mesh>(&rock));
        AddBuiltToObject<Rigidbody>(scene, odd);

        // The ramp is 0.25 high at x = -2.5, so the ball starts well above it and near the upper
        // end, with room to roll towards +x.
        Korva::GameObject& ball = BuildGameObject(scene, "ball", nullptr, Vector3f(-2.5f, 1.5f, 0.0f));
        AddBuiltToObject<SphereCollider>(scene, ball).SetRadius(0.25f);
        AddBuiltToObject<Rigidbody>(scene, ball);

        // Stands far beyond the ramp's end at x = 3 and has no body; it is the target for the ray
        // that must report no triangle.
        Korva::GameObject& crate = BuildGameObject(scene, "crate", nullptr, Vector3f(10.0f, 0.0f, 0.0f));
        AddBuiltToObject<BoxCollider>(scene, crate);
    }

    // Finds objects through their Transforms and keys them by name. Two objects of the same name
    // would leave one entry, so names in BuildScene must stay distinct.
    static std::map<std::string, Korva::GameObject*> Loaded()
    {
        std::vector<Object*> objects;
        Object::FindObjectsOfType(ClassID(Transform), &objects, false);
        std::map<std::string, Korva::GameObject*> found;
        for (Object* object : objects)
        {
            Korva::GameObject& gameObject = static_cast<Transform*>(object)->GetGameObject();
            found[gameObject.GetName()] = &gameObject;
        }
        return found;
    }
};
} // namespace

TEST_F(MeshColliderSceneTest, RocksRestAndTheBallRollsDownTheRamp)
{
    PrepareBuiltRuntime([this](BuiltFile& mainData) { BuildScene(mainData); });
    ASSERT_TRUE(StartPlayer());
    ASSERT_FLOAT_EQ(0.02f, GetTimeManager().GetFixedDeltaTime());
    // The count check below must come before the lookups: operator[] on a missing name would
    // insert a null pointer, which the following lines would dereference.
    std::map<std::string, Korva::GameObject*> objects = Loaded();
    for (const char* name : { "ramp", "big rock", "odd rock", "ball", "crate" })
        ASSERT_EQ(1u, objects.count(name)) << name;

    MeshCollider& ramp = *objects["ramp"]->QueryComponent<MeshCollider>();
    ASSERT_NE(nullptr, ramp.GetShape());
    EXPECT_EQ(rbk::GeometryType::eTRIANGLEMESH, ramp.GetShape()->getGeometryType());
    MeshCollider& big = *objects["big rock"]->QueryComponent<MeshCollider>();
    ASSERT_NE(nullptr, big.GetShape());
    // A uniform scale can stay on the geometry, so the rock uses the mesh's shared hull with a
    // scale of 2.
    EXPECT_TRUE(big.IsSharedMesh());
    EXPECT_EQ(Vector3f(2.0f, 2.0f, 2.0f), big.GetShape()->getGeometry().convexMesh().scale.scale);
    MeshCollider& odd = *objects["odd rock"]->QueryComponent<MeshCollider>();
    ASSERT_NE(nullptr, odd.GetShape());
    // Shear cannot be expressed that way. It is baked into the points of a hull of the collider's
    // own, which leaves the geometry's scale at 1.
    EXPECT_FALSE(odd.IsSharedMesh());
    EXPECT_EQ(Vector3f(1.0f, 1.0f, 1.0f), odd.GetShape()->getGeometry().convexMesh().scale.scale);

    // Rays through the raycast interface the scripts' Physics.Raycast uses: the ramp's triangle under the ray
    // (strip triangles after the list's two), its UV; a box -1.
    ASSERT_NE(nullptr, GetRaycastInterface());
    IRaycast& raycast = *GetRaycastInterface();
    struct RayCase
    {
        float x, z;
        int face;
    };
    // Each point lies near the corner that only its triangle has: (-2.5, -1.5) by vertex 0, (2.5,
    // 1.5) by vertex 5. All four are also clear of the rocks and the ball, which would otherwise
    // stop the ray first.
    for (const RayCase& c : { RayCase{ -2.5f, -1.5f, 0 }, RayCase{ -0.5f, 1.5f, 1 }, RayCase{ 0.5f, -1.5f, 2 },
                              RayCase{ 2.5f, 1.5f, 3 } })
    {
        RaycastHit hit{};
        ASSERT_TRUE(raycast.Raycast(Ray(Vector3f(c.x, 5.0f, c.z), Vector3f(0.0f, -1.0f, 0.0f)), 20.0f, 1 << 0, hit))
            << c.x;
        EXPECT_EQ(c.face, hit.m_FaceID) << c.x;
        // The ray starts at y = 5 and points straight down, so the distance is 5 minus the surface
        // height: 4.75 at x = -2.5.
        EXPECT_NEAR(5.0f - MeshSceneRampHeight(c.x), hit.m_Distance, 1e-4f);
        EXPECT_GE(hit.m_UV.x, 0.0f);
        EXPECT_GE(hit.m_UV.y, 0.0f);
        EXPECT_LE(hit.m_UV.x + hit.m_UV.y, 1.0001f);
    }
    RaycastHit boxHit{};
    ASSERT_TRUE(raycast.Raycast(Ray(Vector3f(10.0f, 5.0f, 0.0f), Vector3f(0.0f, -1.0f, 0.0f)), 20.0f, -1, boxHit));
    EXPECT_EQ(-1, boxHit.m_FaceID);

    // The samples are for a person to read, one row per ten steps; no expectation depends on them.
    const char* output = KORVA_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(output);
    std::ofstream samples(std::string(output) + "/heights.txt");
    samples << "step ball.x ball.y big.y odd.y\n";
    Transform& ball = *objects["ball"]->QueryComponentTransform();
    Transform& bigRock = *objects["big rock"]->QueryComponentTransform();
    Transform& oddRock = *objects["odd rock"]->QueryComponentTransform();
    const float startX = ball.GetPosition().x;
    // 150 steps of 0.02 make three seconds of simulated time.
    for (int step = 1; step <= 150; ++step)
    {
        SetTestFrameSeconds(0.02);
        PlayerLoop(false, false, nullptr);
        if (step % 10 == 0)
            samples << step << " " << ball.GetPosition().x << " " << ball.GetPosition().y << " "
                    << bigRock.GetPosition().y << " " << oddRock.GetPosition().y << "\n";
        // The ball never sinks into the ramp.
        const Vector3f b = ball.GetPosition();
        // The height formula holds only over the ramp, hence the range check. A ball of radius
        // 0.25 touching this slope has its centre about 0.251 above the surface, so the limit of
        // 0.2 allows about 0.05 of penetration.
        if (b.x > -3.0f && b.x < 3.0f)
            EXPECT_GT(b.y - MeshSceneRampHeight(b.x), 0.2f) << "step " << step;
    }
    EXPECT_GT(ball.GetPosition().x, startX + 0.5f);
    // The rocks came down and rest on the ramp: a side of 1 sits 0.5 above the surface along its normal.
    const float normalFactor = 1.0f / std::sqrt(1.0f + 0.01f);
    const Vector3f bigPosition = bigRock.GetPosition();
    EXPECT_NEAR(0.5f / normalFactor, bigPosition.y - MeshSceneRampHeight(bigPosition.x), 0.1f);
    const Vector3f oddPosition = oddRock.GetPosition();
    EXPECT_LT(oddPosition.y, 2.0f);
    EXPECT_GT(oddPosition.x, -3.0f);
    EXPECT_LT(oddPosition.x, 3.0f);
    // Which face the sheared rock lands on is left open. Its smallest distance from centre to face
    // is 0.25, along z, so 0.2 holds for each of them.
    EXPECT_GT(oddPosition.y - MeshSceneRampHeight(oddPosition.x), 0.2f);
    // Position alone could catch a rock in passing; the low speeds show that both have settled.
    Rigidbody& oddBody = *objects["odd rock"]->QueryComponent<Rigidbody>();
    EXPECT_LT(Magnitude(oddBody.GetVelocity()), 0.1f);
    Rigidbody& bigBody = *objects["big rock"]->QueryComponent<Rigidbody>();
    EXPECT_LT(Magnitude(bigBody.GetVelocity()), 0.1f);
}
