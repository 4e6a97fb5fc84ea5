/*
 * Tests level-of-detail selection from two sides. The manager tests hand a three-level group of
 * world size 10 to the global LODGroupManager, which turns relative heights into distance
 * thresholds, and then read back the level mask and fade it picks for a camera. The group tests
 * build game objects with box renderers to check the group's renderer lists, level limit, scale
 * and bounds. Bias, maximum level and forced masks are state of the global manager, so the manager
 * fixture initialises one before adding a group and cleans it up after the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LogCapture.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Camera/Culling/CullingParameters.h"
#include "Runtime/Camera/Scene.h"
#include "Runtime/Graphics/LOD/LODGroupManager.h"
#include "Runtime/Graphics/Renderer.h"

const int kLODBoxRendererClassID = 291;

// A renderer whose local bounds are a box it is given.
class LODBoxRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS_WITH_ID(LODBoxRenderer, Renderer, kLODBoxRendererClassID)
public:
    LODBoxRenderer(MemLabelId label, ObjectCreationMode mode) : Renderer(label, mode) {}
    void Render(int, const ChannelAssigns&) override {}
    // The box is copied at the moment the bounds are computed, so a new box has no effect until
    // the bounds are computed again; NewRenderer therefore sets it before calling BoundsChanged.
    void UpdateLocalAABB() override { m_TransformInfo.localAABB = box; }

    // AABB takes a centre and half extents, so this default is a unit cube around the origin.
    AABB box = AABB(Vector3f::zero, Vector3f(0.5f, 0.5f, 0.5f));
};
IMPLEMENT_CLASS_FULL(LODBoxRenderer, LODBoxRenderer, false, nullptr, nullptr, nullptr)

namespace
{
// A 60 degree perspective camera at the origin.
CullingParameters Perspective(float fieldOfView = 60.0f)
{
    CullingParameters parameters;
    // Degrees, for the full angle: PerspectiveCrossFades halves it before taking the tangent. The
    // other parameters keep their defaults.
    parameters.lodFieldOfView = fieldOfView;
    return parameters;
}

CullingParameters Orthographic(float size)
{
    CullingParameters parameters;
    parameters.isOrthographic = true;
    // Half the height of the view: the level choice compares twice this value with the thresholds.
    parameters.orthoSize = size;
    return parameters;
}

// Holds a group with relative heights 0.6, 0.3 and 0.1. At world size 10 these become the
// thresholds 16.67, 33.33 and 100 that the expected values below are worked out from. Changes a
// test makes to m_Group reach the manager with the next Select, which passes the group in again.
class LODGroupManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeLODGroupManager();
        m_Group.SetSize(10.0f);
        m_Group.AddLOD(0.6f);
        m_Group.AddLOD(0.3f);
        m_Group.AddLOD(0.1f);
    }
    void TearDown() override { CleanupLODGroupManager(); }

    // The group's mask and fade for the camera, with the group at the distance along -z.
    std::pair<int, float> Select(const CullingParameters& parameters, float distance, float startFade = 0.0f)
    {
        // The first call adds the group and later calls update the same entry, so modes changed
        // between calls are picked up and the entry count stays at two. Index 0 is the manager's
        // reserved entry, which lets m_Index use 0 for "not added yet".
        LODGroupManager& manager = GetLODGroupManager();
        if (m_Index == 0)
            m_Index = manager.AddLODGroup(m_Group, Vector3f(0, 0, -distance), 10.0f);
        else
            manager.UpdateLODGroupParameters(m_Index, m_Group, Vector3f(0, 0, -distance), 10.0f);
        // 0xEE is a mask that no test expects, so an entry the manager fails to write shows up as
        // a mismatch.
        std::vector<uint8_t> masks((size_t)manager.GetLODGroupCount(), 0xEE);
        // The caller picks the starting fade so that it can tell a fade that was written from one
        // left alone, as with a forced mask.
        std::vector<float> fades((size_t)manager.GetLODGroupCount(), startFade);
        manager.CalculateLODMasks(parameters, masks.data(), fades.data());
        // The reserved entry must come out with no levels and a zero fade, even when startFade is
        // not zero.
        EXPECT_EQ(masks[0], 0);
        EXPECT_EQ(fades[0], 0.0f);
        return {masks[(size_t)m_Index], fades[(size_t)m_Index]};
    }

    LODGroup m_Group;
    int m_Index = 0;
};
}

TEST_F(LODGroupManagerTest, StartsWithTheReservedEntryAndDefaults)
{
    LODGroupManager& manager = GetLODGroupManager();
    EXPECT_EQ(GetLODGroupManagerPtr(), &manager);
    EXPECT_EQ(manager.GetLODGroupCount(), 1);
    EXPECT_EQ(manager.GetLODBias(), 1.0f);
    EXPECT_EQ(manager.GetMaximumLODLevel(), 0);
    const LODSelectionData& reserved = manager.GetLODSelectionData(0);
    EXPECT_EQ(reserved.lodCount, 0);
    EXPECT_EQ(reserved.maxDistanceSqr, 0.0f);
    EXPECT_EQ(reserved.lodGroup, nullptr);
    EXPECT_GE(LODGroupManager::GetIDPoolSize(), 1);
    EXPECT_LT(manager.GetManagerID(), LODGroupManager::GetIDPoolSize());

    // Indices are handed out in order after the reserved entry. The same group is added twice
    // here: it gets two entries and remembers the later index, 2.
    EXPECT_EQ(manager.AddLODGroup(m_Group, Vector3f(0, 0, 0), 10.0f), 1);
    EXPECT_EQ(manager.AddLODGroup(m_Group, Vector3f(0, 0, 0), 10.0f), 2);
    EXPECT_EQ(m_Group.GetLODGroupIndex(), 2);
    // Clearing drops both groups but keeps the reserved entry, so the count returns to 1 and not
    // 0.
    manager.ClearInternalArray();
    EXPECT_EQ(manager.GetLODGroupCount(), 1);
    CleanupLODGroupManager();
    EXPECT_EQ(GetLODGroupManagerPtr(), nullptr);
    // The test has just removed the manager itself, so it makes a new one for TearDown to clean
    // up.
    InitializeLODGroupManager();
}

// Thresholds are world size over relative height; fades follow the level's mode.
TEST_F(LODGroupManagerTest, ThresholdsAndFadesOfALevelSet)
{
    LODGroupManager& manager = GetLODGroupManager();
    const int index = manager.AddLODGroup(m_Group, Vector3f(1, 2, 3), 10.0f);
    const LODSelectionData& data = manager.GetLODSelectionData(index);
    EXPECT_EQ(data.lodCount, 3);
    EXPECT_EQ(data.lodGroup, &m_Group);
    EXPECT_EQ(data.worldReferencePoint, Vector3f(1, 2, 3));
    EXPECT_EQ(data.forceLODLevelMask, 0);
    // World size 10 over heights 0.6, 0.3 and 0.1 gives 16.67, 33.33 and 100. The square of the
    // last one is kept as maxDistanceSqr, 10000.
    EXPECT_NEAR(data.distances[0], 16.6667f, 1e-3f);
    EXPECT_NEAR(data.distances[1], 33.3333f, 1e-3f);
    EXPECT_NEAR(data.distances[2], 100.0f, 1e-3f);
    EXPECT_NEAR(data.maxDistanceSqr, 10000.0f, 1e-1f);

    struct Case
    {
        int level;
        int mode;
        float width;
        float fade;
    };
    // The stored fade encodes the mode: 0 for none, -1 for a cross-fade over the whole level, and
    // a positive number for the length of a band at the level's end. The width 0.00001 on level 2
    // would give a band of about 100 - 10 / 0.100002 = 0.002, more than the 1e-3 tolerance, so
    // that row shows that a tiny width counts as no band. A negative width does too.
    const Case cases[] = {
        {0, kLODFadeNone, 0.5f, 0.0f},
        {1, kLODFadeCrossFade, 0.0f, -1.0f},
        // 33.33 - 10 / (0.3 + 0.5 * (0.6 - 0.3))
        {1, kLODFadeTransition, 0.5f, 33.3333f - 22.2222f},
        // level 0 measures its band against a height of 1: 16.67 - 10 / (0.6 + 0.2 * 0.4)
        {0, kLODFadeTransition, 0.2f, 16.6667f - 14.7059f},
        {2, kLODFadeTransition, 0.00001f, 0.0f},
        {2, kLODFadeTransition, -1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " mode " << c.mode << " width " << c.width);
        m_Group.GetLOD(c.level).fadeMode = c.mode;
        m_Group.GetLOD(c.level).fadeTransitionWidth = c.width;
        // The manager keeps computed values, so a changed mode or width has to be passed in again
        // before the stored fade follows.
        manager.UpdateLODGroupParameters(index, m_Group, Vector3f(1, 2, 3), 10.0f);
        EXPECT_NEAR(manager.GetLODSelectionData(index).fades[c.level], c.fade, 1e-3f);
        // Puts the level back to no fade, so that a row's mode does not carry over into the rows
        // after it.
        m_Group.GetLOD(c.level).fadeMode = kLODFadeNone;
    }
}

// Levels 16.67, 33.33, 100 seen by a 60 degree camera: the effective distance is 2 tan 30 = 1.1547 times the real
// one, over the bias.
TEST_F(LODGroupManagerTest, PerspectiveLevelChoice)
{
    struct Case
    {
        const char* name;
        float distance;
        float bias;
        int maximumLevel;
        int mask;
    };
    // The mask has one bit per level: 1, 2 and 4 stand for levels 0, 1 and 2. At 90 units the
    // effective distance is 103.9, past the last threshold of 100, so no bit is set. With bias 0.5
    // the 23.1 of the first row becomes 46.2 and falls in level 2.
    const Case cases[] = {
        {"20 units: 23.1 lies in level 1", 20.0f, 1.0f, 0, 2},
        {"10 units: level 0", 10.0f, 1.0f, 0, 1},
        {"50 units: level 2", 50.0f, 1.0f, 0, 4},
        {"beyond the largest threshold: nothing", 90.0f, 1.0f, 0, 0},
        {"bias 2 halves the distance", 20.0f, 2.0f, 0, 1},
        {"bias 0.5 doubles it", 20.0f, 0.5f, 0, 4},
        {"maximum level 1 skips level 0", 5.0f, 1.0f, 1, 2},
        {"maximum level 2 at level 1's distance", 20.0f, 1.0f, 2, 4},
    };
    LODGroupManager& manager = GetLODGroupManager();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Bias and maximum level belong to the manager and last from row to row, so both are set
        // for every row.
        manager.SetLODBias(c.bias);
        manager.SetMaximumLODLevel(c.maximumLevel);
        const std::pair<int, float> chosen = Select(Perspective(), c.distance);
        EXPECT_EQ(chosen.first, c.mask);
        EXPECT_EQ(chosen.second, 0.0f);
    }
}

// A forced mask shows its levels at any distance and leaves the fade as it was.
TEST_F(LODGroupManagerTest, ForcedMaskWinsAtAnyDistance)
{
    // 5000 units, and an orthographic size of 500 that compares as 1000, are both far past the
    // last threshold of 100, where nothing would show without the forced mask.
    for (float distance : {1.0f, 20.0f, 5000.0f})
    {
        // This first call makes sure the group has an index before a mask is forced on it. The
        // Selects that follow update the group's parameters again, so they also show that the
        // forced mask outlives an update.
        Select(Perspective(), distance);
        GetLODGroupManager().SetForceLODMask(m_Index, 4);
        EXPECT_EQ(Select(Perspective(), distance, 0.7f), std::make_pair(4, 0.7f));
        EXPECT_EQ(Select(Orthographic(500.0f), distance, 0.3f), std::make_pair(4, 0.3f));
        // A mask of 0 ends the forcing and returns the group to selection by distance.
        GetLODGroupManager().SetForceLODMask(m_Index, 0);
    }
}

// Cross-fades: over the whole level from the previous threshold (the group's world size for level 0), or over
// a band at the level's end that also shows the next level.
TEST_F(LODGroupManagerTest, PerspectiveCrossFades)
{
    const float k = 2.0f * std::tan(30.0f * 3.14159265f / 180.0f);
    m_Group.GetLOD(1).fadeMode = kLODFadeCrossFade;
    std::pair<int, float> chosen = Select(Perspective(), 20.0f);
    EXPECT_EQ(chosen.first, 2);
    // 20 units are an effective 23.09, so the fade is (23.09 - 16.67) / 16.67 = 0.386. It grows
    // from 0 at the level's start towards 1 at its end.
    EXPECT_NEAR(chosen.second, (20.0f * k - 16.6667f) / (33.3333f - 16.6667f), 1e-4f);

    m_Group.GetLOD(1).fadeMode = kLODFadeNone;
    m_Group.GetLOD(0).fadeMode = kLODFadeCrossFade;
    chosen = Select(Perspective(), 12.0f);
    EXPECT_EQ(chosen.first, 1);
    // Level 0 has no previous threshold, so the world size of 10 takes that place: 12 units are an
    // effective 13.86 and the fade is 3.86 / 6.67 = 0.578.
    EXPECT_NEAR(chosen.second, (12.0f * k - 10.0f) / (16.6667f - 10.0f), 1e-4f);

    // Band of level 1 with width 0.5: 11.11 units wide, starting at 22.22.
    m_Group.GetLOD(0).fadeMode = kLODFadeNone;
    m_Group.GetLOD(1).fadeMode = kLODFadeTransition;
    m_Group.GetLOD(1).fadeTransitionWidth = 0.5f;
    chosen = Select(Perspective(), 25.0f);
    EXPECT_EQ(chosen.first, 2 | 4);
    // 25 units are an effective 28.87, inside the band. Here the fade runs the other way, from 1
    // at the band's start down to 0 at the threshold: (33.33 - 28.87) / 11.11 = 0.40.
    EXPECT_NEAR(chosen.second, (33.3333f - 25.0f * k) / 11.1111f, 1e-4f);
    // 18 units are an effective 20.78, before the band starts at 22.22, so level 1 shows alone and
    // without a fade.
    chosen = Select(Perspective(), 18.0f);
    EXPECT_EQ(chosen.first, 2);
    EXPECT_EQ(chosen.second, 0.0f);
}

// The orthographic form compares 2 * size / bias with the thresholds, whatever the distance.
TEST_F(LODGroupManagerTest, OrthographicLevelChoice)
{
    struct Case
    {
        float size;
        float distance;
        int mask;
    };
    // Sizes 5, 10, 30 and 60 compare as 10, 20, 60 and 120. The first row puts the group 500 units
    // away and still gets level 0.
    for (const Case& c : {Case{5.0f, 500.0f, 1}, Case{10.0f, 1.0f, 2}, Case{30.0f, 1.0f, 4}, Case{60.0f, 1.0f, 0}})
    {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        EXPECT_EQ(Select(Orthographic(c.size), c.distance).first, c.mask);
    }
    m_Group.GetLOD(0).fadeMode = kLODFadeCrossFade;
    const std::pair<int, float> chosen = Select(Orthographic(5.0f), 1.0f);
    EXPECT_EQ(chosen.first, 1);
    // Level 0 fades from 0 here, 10 / 16.67 = 0.6. Measured from the world size, as in the
    // perspective form, the same value would give a fade of 0.
    EXPECT_NEAR(chosen.second, 10.0f / 16.6667f, 1e-4f);
}

TEST(LODFade, ValueForTheRendererShader)
{
    struct Case
    {
        const char* name;
        unsigned rendererMask;
        uint8_t selected;
        float fade;
        float expected;
    };
    // A positive result belongs to a pair of shown levels: the lower level gets v and the upper
    // one 1 - v. With a single shown level the result is negative: -v for a renderer in it, -(1 -
    // v) for one outside it. Values are held between 0 and 0.999, and an exact 0.5 becomes 0.499.
    // A renderer in no level, or in both shown levels, gets 0.
    const Case cases[] = {
        {"not in a group", 0, 1, 0.3f, 0.0f},
        {"in both shown levels", 3, 3, 0.3f, 0.0f},
        {"in the one shown level", 2, 2, 0.3f, -0.3f},
        {"one level, fade 0.5", 1, 1, 0.5f, -0.499f},
        {"one level, negative fade", 1, 1, -0.1f, 0.0f},
        {"one level, fade above 1", 1, 1, 1.2f, -0.999f},
        {"lower of two levels", 1, 3, 0.3f, 0.3f},
        {"upper of two levels: 1 - v", 2, 3, 0.3f, 0.7f},
        {"upper of two levels, v 0.5", 4, 6, 0.5f, 0.499f},
        {"upper of two levels, v above 1", 4, 6, 1.2f, 0.0f},
        {"not in the single shown level", 2, 1, 0.25f, -0.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Entry 0 is the reserved one, so the group under test sits at index 1.
        const uint8_t masks[2] = {0, c.selected};
        const float fades[2] = {0.0f, c.fade};
        EXPECT_NEAR(LODGroupManager::CalculateLODFade(1, c.rendererMask, masks, fades), c.expected, 1e-6f);
    }
}

namespace
{
class LODGroupTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The flag lasts for the whole process, so the class is registered once even if the suite
        // is set up again, as a repeated run does.
        static bool registered = false;
        if (!registered)
            RegisterClass_LODBoxRenderer();
        registered = true;
        InitializeGameObjectTestClasses();
    }
    void TearDown() override
    {
        for (Korva::GameObject* gameObject : m_GameObjects)
            DestroyHierarchy(gameObject);
        Renderer::UpdateAllRenderersInternal();
        Korva::Scene::CleanupClass();
    }
    Korva::GameObject& NewObject(const char* name, Korva::GameObject* parent = nullptr)
    {
        Korva::GameObject* gameObject = NewGameObjectWithTransform(name, parent);
        // Only roots are listed, because TearDown destroys whole hierarchies; a child listed as
        // well would be destroyed twice.
        if (parent == nullptr)
            m_GameObjects.push_back(gameObject);
        gameObject->Activate();
        return *gameObject;
    }
    LODBoxRenderer& NewRenderer(Korva::GameObject& gameObject, const AABB& box)
    {
        LODBoxRenderer* renderer = AddTestComponent<LODBoxRenderer>(gameObject);
        renderer->SmartReset();
        renderer->box = box;
        renderer->BoundsChanged();
        return *renderer;
    }
    static Transform& TransformOf(Korva::GameObject& gameObject) { return *gameObject.QueryComponentTransform(); }

    std::vector<Korva::GameObject*> m_GameObjects;
};
}

TEST_F(LODGroupTest, RendererIndexMaskAndCachedList)
{
    Korva::GameObject& root = NewObject("Group");
    LODBoxRenderer& a = NewRenderer(NewObject("A", &root), AABB(Vector3f::zero, Vector3f(1, 1, 1)));
    LODBoxRenderer& b = NewRenderer(NewObject("B", &root), AABB(Vector3f::zero, Vector3f(1, 1, 1)));
    LODBoxRenderer& c = NewRenderer(NewObject("C", &root), AABB(Vector3f::zero, Vector3f(1, 1, 1)));
    LODGroup group(&root);
    group.AddLOD(0.5f);
    group.AddLOD(0.2f);
    group.AddLOD(0.05f);
    group.GetLOD(0).renderers.push_back(PPtr<Renderer>(&a));
    group.GetLOD(1).renderers.push_back(PPtr<Renderer>(&a));
    group.GetLOD(2).renderers.push_back(PPtr<Renderer>(&b));
    group.SetLODGroupIndex(5);
    struct Case
    {
        Renderer* renderer;
        unsigned mask;
    };
    // The mask has a bit for each level that lists the renderer: a is in levels 0 and 1 (1 | 2 =
    // 3), b in level 2 (4), c in none. The group index is reported even for c.
    for (const Case& k : {Case{&a, 3u}, Case{&b, 4u}, Case{&c, 0u}})
    {
        // The mask starts at 99 so that the 0 expected for c has to be written by the call.
        unsigned index = 0, mask = 99;
        group.GetLODGroupIndexAndMask(k.renderer, &index, &mask);
        EXPECT_EQ(index, 5u);
        EXPECT_EQ(mask, k.mask);
    }

    dynamic_array<Renderer*>& cached = group.GetCachedRenderers();
    cached.push_back(&a);
    cached.push_back(&b);
    cached.push_back(&c);
    group.RemoveFromCachedRenderers(&a);
    ASSERT_EQ(cached.size(), 2u);
    // Removal moves the last element into the gap, so a, b, c becomes c, b: the order of the
    // cached list is not kept. Removing a renderer that is no longer listed changes nothing.
    EXPECT_EQ(cached[0], &c);
    EXPECT_EQ(cached[1], &b);
    group.RemoveFromCachedRenderers(&a);
    EXPECT_EQ(cached.size(), 2u);

    // Fills the group up to the limit. AddLOD returns the new level's index, and several levels
    // may share one height.
    for (int i = 3; i < kMaximumLODLevels; ++i)
        EXPECT_EQ(group.AddLOD(0.01f), i);
    LogCapture log;
    EXPECT_EQ(group.AddLOD(0.001f), -1);
    EXPECT_TRUE(log.HasError("at most 8 levels"));
    EXPECT_EQ(group.GetLODCount(), kMaximumLODLevels);
}

TEST_F(LODGroupTest, WorldSpaceScaleAndBounds)
{
    Korva::GameObject& root = NewObject("Group");
    LODGroup group(&root);
    group.SetSize(4.0f);
    MinMaxAABB bounds;
    GetLODGroupAABB(bounds, group);
    // With no renderers the bounds stay inverted, the minimum at plus infinity and the maximum at
    // minus infinity, so callers must expect a box that encloses nothing.
    EXPECT_EQ(bounds.GetMin(), Vector3f::infinityVec);
    EXPECT_EQ(bounds.GetMax(), -Vector3f::infinityVec);

    TransformOf(root).SetLocalScale(Vector3f(-3, 2, 1));
    // The scale is the largest axis scale by absolute value, here |-3|, and it multiplies the
    // local size: 4 * 3 = 12.
    EXPECT_FLOAT_EQ(group.GetWorldSpaceScale(), 3.0f);
    EXPECT_FLOAT_EQ(group.GetWorldSpaceSize(), 12.0f);
    TransformOf(root).SetLocalScale(Vector3f(1, 1, 1));
    TransformOf(root).SetLocalPosition(Vector3f(10, 0, 0));

    // Two renderers elsewhere in the world, measured in the group's space.
    Korva::GameObject& near = NewObject("Near");
    TransformOf(near).SetLocalPosition(Vector3f(12, 0, 0));
    LODBoxRenderer& nearRenderer = NewRenderer(near, AABB(Vector3f::zero, Vector3f(1, 1, 1)));
    Korva::GameObject& far = NewObject("Far");
    TransformOf(far).SetLocalPosition(Vector3f(10, 5, 0));
    TransformOf(far).SetLocalScale(Vector3f(2, 2, 2));
    LODBoxRenderer& farRenderer = NewRenderer(far, AABB(Vector3f(0, 1, 0), Vector3f(0.5f, 0.5f, 0.5f)));
    group.AddLOD(0.5f);
    group.AddLOD(0.1f);
    group.GetLOD(0).renderers.push_back(PPtr<Renderer>(&nearRenderer));
    group.GetLOD(1).renderers.push_back(PPtr<Renderer>(&farRenderer));
    // A null reference in a level adds nothing to the bounds.
    group.GetLOD(1).renderers.push_back(PPtr<Renderer>());
    GetLODGroupAABB(bounds, group);
    // Relative to the group at x = 10, the near box covers x 1 to 3 and y -1 to 1. The far box
    // doubles its offset and extents, so its centre is at y 5 + 2 * 1 = 7 and it covers y 6 to 8
    // and x -1 to 1. The union of the two is the expected box.
    EXPECT_EQ(bounds.GetMin(), Vector3f(-1, -1, -1));
    EXPECT_EQ(bounds.GetMax(), Vector3f(3, 8, 1));
}
