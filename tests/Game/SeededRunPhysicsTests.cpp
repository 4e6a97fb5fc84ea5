// The built game in this process over the real physics module (the recording device, no drawing): the seeded run
// with taps at the path's turns up to the first gem, then none. Every fixed step the probe records the ball and the
// trigger boxes as the step's physics sees them; the contacts' effects are checked against the steps in which the
// boxes first overlap, computed from the geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Game/GameAssembly.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/Transform.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/ScreenManager.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/Argv.h"
#include "SeededRunSupport.h"
#include "fakes/RecordingGfxDevice.h"
#include "fakes/ShellInputDouble.h"

void RegisterClass_TracingBehaviour();

namespace
{
const unsigned kSeed = 7;
const int kFramesPerSecond = 60;
const double kStartTap = 1.5; // seconds from the first frame
const double kTapLength = 0.05;
// The start area, in points of the 320 x 568 point view over the 640 x 1136 pixel screen.
const CGPoint kTapPoint = CGPointMake(160.0, 300.0);

// A box collider in the world: turned about the vertical only, as every box of the scene is (the slab runs
// diagonally). Its centre, the half-extent vectors of its local x and z axes, and its height range.
struct Box
{
    Vector3f centre, halfX, halfZ;
    float minY, maxY;

    // The box's half width along a horizontal direction.
    float Radius(const Vector3f& axis) const
    {
        return std::fabs(Dot(halfX, axis)) + std::fabs(Dot(halfZ, axis));
    }
    // Separating axes: the four side normals of the two boxes, and the vertical.
    bool Overlaps(const Box& other) const
    {
        if (!(minY < other.maxY && other.minY < maxY))
            return false;
        for (const Vector3f& side : {halfX, halfZ, other.halfX, other.halfZ})
        {
            const float length = Magnitude(side);
            if (length < 1e-6f)
                continue;
            const Vector3f axis = side / length;
            const float gap = std::fabs(Dot(other.centre - centre, axis));
            if (gap >= Radius(axis) + other.Radius(axis))
                return false;
        }
        return true;
    }
};

Box WorldBox(const BoxCollider& collider)
{
    const Matrix4x4f matrix = collider.GetGameObject().QueryComponentTransform()->GetLocalToWorldMatrix();
    const Vector3f half = collider.GetSize() * 0.5f;
    Box box;
    box.centre = matrix.MultiplyPoint3(collider.GetCenter());
    box.halfX = matrix.MultiplyVector3(Vector3f(half.x, 0.0f, 0.0f));
    box.halfZ = matrix.MultiplyVector3(Vector3f(0.0f, 0.0f, half.z));
    const float halfY = std::fabs(matrix.MultiplyVector3(Vector3f(0.0f, half.y, 0.0f)).y);
    box.minY = box.centre.y - halfY;
    box.maxY = box.centre.y + halfY;
    return box;
}

// One tagged box collider as a fixed step found it, before the step's physics.
struct Seen
{
    int object; // the game object's instance ID
    bool active;
    float y;    // the game object's world height
    Box box;
};

struct StepRecord
{
    Vector3f ball;
    bool kinematic;
    Box ballBox;
    std::map<unsigned, std::vector<Seen> > byTag;
    // Where the active text meshes that show "+2" stand.
    std::vector<Vector3f> plusTwo;
};

class SeededRunPhysics : public PlayerFixture
{
protected:
    void TearDown() override
    {
        m_Fingers.clear();
        if (IsRuntimeInitialized())
            InputShutdown();
        shellinput::Reset();
        m_View.reset();
        PlayerFixture::TearDown();
    }

    // The process start of the game program over the build's data folder, with the seed switch.
    void StartGame()
    {
        static const char* argv[] = {"seeded_run_physics_tests", "-random-seed", "7"};
        SetupArgv(3, argv);
        SetTestFrameSeconds(1.0 / kFramesPerSecond);
        RuntimeInitialize();
        RegisterClass_TracingBehaviour();
        RegisterKorvaEngineAssembly();
        RegisterGameAssembly();
        InitializeScriptingBackend();
        recordinggfx::Install();
        m_DataFolder = KORVA_BUILD_DIR "/Data";
        m_View = std::make_shared<UIView>(CGRectMake(0, 0, 320, 568));
        shellinput::Reset();
        shellinput::SetGLView(m_View.get());
        ASSERT_TRUE(PlayerInitEngineNoGraphics(m_DataFolder.c_str(), m_ApplicationFolder.c_str()));
        ASSERT_TRUE(PlayerInitEngineGraphics(false));
        InputInit();
        GetScreenManager().SetScreen(640, 1136, 60);
        GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, 640.0f, 1136.0f));
        PlayerLoadFirstLevel();
    }

    void Touch(UITouchPhase phase)
    {
        std::shared_ptr<UITouch>& touch = m_Fingers[0];
        if (touch == nullptr)
            touch = std::make_shared<UITouch>(nullptr, m_View.get());
        touch->update(phase, kTapPoint, 1, m_Frame / (double)kFramesPerSecond);
        auto changed = std::make_shared<NSSet>();
        changed->addObject(touch);
        auto all = std::make_shared<NSSet>();
        if (phase != UITouchPhaseEnded)
            all->addObject(touch);
        iphone::OnProcessTouchEvents(changed.get(), all.get());
        if (phase == UITouchPhaseEnded)
            m_Fingers.erase(0);
    }

    // Frames up to `seconds`, with the touches that fall into them, as the shell runs them.
    void RunUntil(double seconds, const std::vector<std::pair<double, UITouchPhase> >& touches)
    {
        for (; m_Frame < (int)(seconds * kFramesPerSecond); ++m_Frame)
        {
            for (const auto& touch : touches)
                if ((int)std::lround(touch.first * kFramesPerSecond) == m_Frame)
                    Touch(touch.second);
            InputProcess();
            PlayerLoop(false, true, nullptr);
            if (m_Probe == nullptr && FindBall() != nullptr)
                AddProbe();
        }
    }

    static Korva::GameObject* FindBall()
    {
        const unsigned player = GetTagManager()->StringToTag("Player");
        std::vector<Object*> objects;
        Object::FindObjectsOfType(ClassID(GameObject), &objects, false);
        for (Object* object : objects)
            if (static_cast<Korva::GameObject*>(object)->GetTag() == player)
                return static_cast<Korva::GameObject*>(object);
        return nullptr;
    }

    // Records the fixed steps from the game scene on.
    void AddProbe()
    {
        m_Probe = AddBehaviour("Probe");
        m_Probe->m_OnFixedUpdate = [this] { Record(); };
    }

    void Record()
    {
        Korva::GameObject* ball = FindBall();
        ASSERT_NE(nullptr, ball);
        StepRecord record;
        record.ball = ball->QueryComponentTransform()->GetPosition();
        record.kinematic = ball->QueryComponent<Rigidbody>()->GetIsKinematic();
        record.ballBox = WorldBox(*ball->QueryComponent<BoxCollider>());
        std::vector<Object*> colliders;
        Object::FindObjectsOfType(ClassID(BoxCollider), &colliders, true);
        for (Object* object : colliders)
        {
            const BoxCollider& collider = *static_cast<BoxCollider*>(object);
            const Korva::GameObject& owner = collider.GetGameObject();
            record.byTag[owner.GetTag()].push_back({owner.GetInstanceID(), owner.IsActive(),
                                                    owner.QueryComponentTransform()->GetPosition().y,
                                                    WorldBox(collider)});
        }
        std::vector<Object*> texts;
        Object::FindObjectsOfType(ClassID(TextMesh), &texts, false);
        for (Object* object : texts)
        {
            const auto& text = *static_cast<TextRenderingPrivate::TextMesh*>(object);
            if (text.GetGameObject().IsActive() && text.GetText() == "+2")
                record.plusTwo.push_back(text.GetGameObject().QueryComponentTransform()->GetPosition());
        }
        m_Steps.push_back(record);
    }

    const Seen* Find(size_t step, unsigned tag, int object) const
    {
        const auto it = m_Steps[step].byTag.find(tag);
        if (it == m_Steps[step].byTag.end())
            return nullptr;
        for (const Seen& seen : it->second)
            if (seen.object == object)
                return &seen;
        return nullptr;
    }

    std::shared_ptr<UIView> m_View;
    std::map<int, std::shared_ptr<UITouch> > m_Fingers;
    int m_Frame = 0;
    TracingBehaviour* m_Probe = nullptr;
    std::vector<StepRecord> m_Steps;
};
}

TEST_F(SeededRunPhysics, ContactsFallAndSinkingTilesFollowTheGeometry)
{
    StartGame();
    std::vector<std::pair<double, UITouchPhase> > touches = {{kStartTap, UITouchPhaseBegan},
                                                             {kStartTap + kTapLength, UITouchPhaseEnded}};
    double lastTap = 0;
    for (double distance : seededrun::TurnsUpToFirstGem(seededrun::SeededPath(kSeed)))
    {
        lastTap = kStartTap + kTapLength + distance / seededrun::kSpeed;
        touches.push_back({lastTap, UITouchPhaseBegan});
        touches.push_back({lastTap + kTapLength, UITouchPhaseEnded});
    }
    RunUntil(lastTap + 6.0, touches);
    // A new game from the game-over screen: the floor goes back to the pool and comes out again.
    KorvaEngine::GameObject::FindGameObjectWithTag("GameController")->transform()->SendMessage("BuildNewGame");
    RunUntil(lastTap + 8.0, {});
    ASSERT_NE(nullptr, m_Probe);
    ASSERT_GT(m_Steps.size(), 100u);

    const unsigned gemTag = GetTagManager()->StringToTag("gem");
    const unsigned wallTag = GetTagManager()->StringToTag("gameOverWall");
    const unsigned floorTag = GetTagManager()->StringToTag("floorCube");
    const unsigned slabTag = GetTagManager()->StringToTag("MoveDownCollider");

    // The first step whose own state shows an active trigger of the tag overlapping the ball's box (while the ball
    // is still kinematic, that is before the run ended), and the trigger.
    auto firstOverlap = [&](unsigned tag, int& object) {
        for (size_t step = 0; step < m_Steps.size() && m_Steps[step].kinematic; ++step)
            for (const Seen& seen : m_Steps[step].byTag[tag])
                if (seen.active && seen.box.Overlaps(m_Steps[step].ballBox))
                {
                    object = seen.object;
                    return (int)step;
                }
        return -1;
    };

    // The gem: its contact despawns it in the step of the first overlap, so the next step finds it inactive.
    int gem = 0;
    const int gemStep = firstOverlap(gemTag, gem);
    ASSERT_GE(gemStep, 0) << "the ball never reached a gem";
    ASSERT_LT(gemStep + 1, (int)m_Steps.size());
    EXPECT_FALSE(Find(gemStep + 1, gemTag, gem)->active);

    // The floating "+2" comes out of the pool in the same step, half a unit above the gem.
    EXPECT_TRUE(m_Steps[gemStep].plusTwo.empty());
    ASSERT_EQ(1u, m_Steps[gemStep + 1].plusTwo.size());
    const Vector3f gemAt = Find(gemStep, gemTag, gem)->box.centre;
    EXPECT_NEAR(gemAt.x, m_Steps[gemStep + 1].plusTwo[0].x, 1e-3f);
    EXPECT_NEAR(gemAt.z, m_Steps[gemStep + 1].plusTwo[0].z, 1e-3f);
    EXPECT_GE(m_Steps[gemStep + 1].plusTwo[0].y, Find(gemStep, gemTag, gem)->y + 0.5f - 1e-3f);

    // The wall: its contact ends the run in the step of the first overlap, after the gem; the ball's body turns
    // dynamic then and not before.
    int wall = 0;
    const int wallStep = firstOverlap(wallTag, wall);
    ASSERT_GT(wallStep, gemStep) << "the ball never reached a wall after the gem";
    for (int step = 0; step <= wallStep; ++step)
        ASSERT_TRUE(m_Steps[step].kinematic) << "step " << step;
    ASSERT_LT(wallStep + 25, (int)m_Steps.size());
    EXPECT_FALSE(m_Steps[wallStep + 1].kinematic);

    // The fall: the ball's height drops by more at every step.
    float lastDrop = 0.0f;
    for (int step = wallStep + 2; step < wallStep + 25; ++step)
    {
        const float drop = m_Steps[step - 1].ball.y - m_Steps[step].ball.y;
        EXPECT_GT(drop, lastDrop) << "step " << step;
        lastDrop = drop;
    }

    // Tiles: a tile sinks right after its box meets the slab and not otherwise; the new game's floor takes the sunk
    // tiles back out of the pool, at floor height to stay.
    const std::vector<Seen>& slabs = m_Steps[0].byTag[slabTag];
    ASSERT_EQ(1u, slabs.size());
    const int slab = slabs[0].object;
    std::map<int, int> metSlab, sank, recycled;
    for (size_t step = 0; step < m_Steps.size(); ++step)
    {
        const Seen* slabSeen = Find(step, slabTag, slab);
        ASSERT_NE(nullptr, slabSeen);
        for (const Seen& tile : m_Steps[step].byTag[floorTag])
        {
            if (tile.active && tile.box.Overlaps(slabSeen->box) && !metSlab.count(tile.object))
                metSlab[tile.object] = (int)step;
            if (tile.active && tile.y < -1e-4f && !sank.count(tile.object))
                sank[tile.object] = (int)step;
            if (tile.active && sank.count(tile.object) && std::fabs(tile.y) < 1e-4f && !recycled.count(tile.object))
                recycled[tile.object] = (int)step;
            // Once back from the pool, a tile stays at floor height.
            if (tile.active && recycled.count(tile.object))
                EXPECT_NEAR(0.0f, tile.y, 1e-4f) << "tile " << tile.object << " step " << step;
        }
    }
    ASSERT_FALSE(sank.empty());
    // Tiles that met the slab while the floor still moved.
    for (const auto& [tile, step] : metSlab)
        if (step < wallStep)
        {
            ASSERT_TRUE(sank.count(tile)) << "tile " << tile << " met the slab at step " << step;
            // The contact starts the tween, whose first move comes in the frame's update before the next step.
            EXPECT_EQ(step + 1, sank[tile]) << "tile " << tile;
        }
    for (const auto& [tile, step] : sank)
        EXPECT_TRUE(metSlab.count(tile)) << "tile " << tile << " sank at step " << step << " without meeting the slab";
    EXPECT_EQ(sank.size(), recycled.size());
}
