/*
 * Runs the complete player loop with chosen frame lengths and checks how 2D rigid bodies show up
 * in their transforms: falling, smoothing between fixed steps, and falling asleep. The fixture
 * starts a player, builds objects by hand from produced components and advances one frame at a
 * time. A frame may run no fixed step, one or several, so the tests take the count that Frame
 * returns or leave room in their limits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include <box2d/box2d.h>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/SaveAndLoadHelper.h"
#include "Runtime/Physics2D/ConstantForce2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

namespace
{
class Rigidbody2DPlayerTest : public PlayerFixture
{
protected:
    // The base fixture comes first, then the runtime, then the player; the frame length is set
    // last, to one fixed step of 0.02 s.
    void SetUp() override
    {
        PlayerFixture::SetUp();
        PrepareBuiltRuntime();
        StartPlayerOrFail();
        SetTestFrameSeconds(0.02);
    }

    // The flag keeps the player from being cleaned up twice when a test has already done it. The
    // base fixture is torn down last, after the player and the runtime.
    void TearDown() override
    {
        if (!m_CleanedUp)
        {
            PlayerCleanup(true);
            m_CleanedUp = true;
            RuntimeCleanup();
        }
        PlayerFixture::TearDown();
    }

    // Builds an object with a transform and activates it after it has been placed, so components
    // added later find an active object at its final position.
    static Korva::GameObject& NewPlayerObject(const char* name, const Vector3f& position)
    {
        Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(
            Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->Reset();
        gameObject->SetName(name);
        Transform* transform =
            static_cast<Transform*>(Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
        transform->Reset();
        gameObject->AddComponentInternal(transform);
        transform->SetPosition(position);
        gameObject->Activate();
        return *gameObject;
    }

    // The object is already active when the component arrives, so a Rigidbody2D has its body as
    // soon as this returns.
    template<class T>
    static T& AddPlayerComponent(Korva::GameObject& gameObject)
    {
        T* component = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        component->Reset();
        gameObject.AddComponentInternal(component);
        return *component;
    }

    // One frame; the number of fixed steps it ran.
    static int Frame(double seconds)
    {
        SetTestFrameSeconds(seconds);
        PlayerLoop(false, false, nullptr);
        return GetFrameStats().fixedUpdateCount;
    }
};
}

// Dropped from rest at 50 Hz, a body and its transform fall by g·dt²·n(n+1)/2; made kinematic it stops at once.
TEST_F(Rigidbody2DPlayerTest, ABodyFallsWithItsTransformAndStopsWhenMadeKinematic)
{
    const float y0 = 20.0f;
    // The non-zero x and z show that the write-back leaves alone what a vertical fall does not
    // change.
    Korva::GameObject& ball = NewPlayerObject("ball", Vector3f(1.0f, y0, 2.0f));
    Rigidbody2D& rigidbody = AddPlayerComponent<Rigidbody2D>(ball);
    ASSERT_NE(nullptr, rigidbody.GetBody());
    const double dt = GetTimeManager().GetFixedDeltaTime();
    // The expected heights are computed for this step length.
    ASSERT_NEAR(0.02, dt, 1e-9);
    Transform& transform = *ball.QueryComponentTransform();

    std::ofstream heights(std::string(KORVA_TEST_OUTPUT_DIR) + "/fall.txt");
    heights << "step height\n";
    int steps = 0;
    // Counts fixed steps and not frames, because the formula depends on the steps that really ran.
    while (steps < 50)
    {
        steps += Frame(0.02);
        const double n = steps;
        // The step updates the velocity first and then moves the body with the new velocity, so
        // step k falls k·g·dt² and the sum is g·dt²·n(n+1)/2. After 50 steps that is 9.81 · 0.0004
        // · 1275, about 5.0 units.
        const double expected = y0 - 9.81 * dt * dt * n * (n + 1.0) / 2.0;
        heights << steps << " " << transform.GetPosition().y << "\n";
        ASSERT_NEAR(expected, transform.GetPosition().y, 1e-4) << "after " << steps << " steps";
        ASSERT_NEAR(expected, rigidbody.GetBody()->GetPosition().y, 1e-4);
        EXPECT_FLOAT_EQ(1.0f, transform.GetPosition().x);
        EXPECT_FLOAT_EQ(2.0f, transform.GetPosition().z);
    }

    rigidbody.SetIsKinematic(true);
    // Read after the switch and compared exactly below: five more frames must not move the
    // transform at all.
    const float stopped = transform.GetPosition().y;
    for (int i = 0; i < 5; ++i)
        Frame(0.02);
    EXPECT_EQ(stopped, transform.GetPosition().y);
    EXPECT_EQ(b2Vec2(0.0f, 0.0f), rigidbody.GetBody()->GetLinearVelocity());
}

// With frames of 5 ms the transform lies between the last two step poses (interpolation), or ahead of the last one
// by v·elapsed (extrapolation).
TEST_F(Rigidbody2DPlayerTest, FramesBetweenStepsInterpolateOrExtrapolate)
{
    Korva::GameObject& interpolated = NewPlayerObject("interpolated", Vector3f(0.0f, 10.0f, 0.0f));
    Rigidbody2D& interpolating = AddPlayerComponent<Rigidbody2D>(interpolated);
    interpolating.SetInterpolation(kInterpolate2D);
    Korva::GameObject& extrapolated = NewPlayerObject("extrapolated", Vector3f(5.0f, 10.0f, 0.0f));
    Rigidbody2D& extrapolating = AddPlayerComponent<Rigidbody2D>(extrapolated);
    extrapolating.SetInterpolation(kExtrapolate2D);
    TimeManager& time = GetTimeManager();
    const float dt = time.GetFixedDeltaTime();

    // These follow the poses of the last two fixed steps, read from the body itself, because the
    // transform shows a blend of them.
    float previousY = 10.0f;
    float currentY = 10.0f;
    int steps = 0;
    int checkedInterpolations = 0;
    for (int frame = 0; frame < 60; ++frame)
    {
        // A fixed step is 20 ms long, so about one frame in four runs one.
        const int ran = Frame(0.005);
        if (ran > 0)
        {
            previousY = ran == 1 ? currentY : previousY;
            currentY = interpolating.GetBody()->GetPosition().y;
            steps += ran;
        }
        // Blending needs two step poses, and after several steps in one frame the pose in between
        // was not seen here.
        if (steps < 2 || ran > 1)
            continue;
        // Time since the last fixed step. At 5 ms t is 0.25, and the transform shows a quarter of
        // the current pose and three quarters of the previous one.
        const float elapsed = (float)time.GetCurTime() - (float)time.GetFixedStepClockTime();
        float t = elapsed / dt;
        t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        const float expected = t * currentY + (1.0f - t) * previousY;
        EXPECT_NEAR(expected, interpolated.QueryComponentTransform()->GetPosition().y, 1e-4f) << "frame " << frame;
        // Right on a step the interpolated transform shows the older pose: it runs one step behind
        // the body.
        if (elapsed == 0.0f)
            EXPECT_NEAR(previousY, interpolated.QueryComponentTransform()->GetPosition().y, 1e-5f);
        const b2Body& body = *extrapolating.GetBody();
        const float ahead = body.GetPosition().y + body.GetLinearVelocity().y * elapsed;
        EXPECT_NEAR(ahead, extrapolated.QueryComponentTransform()->GetPosition().y, 1e-4f) << "frame " << frame;
        ++checkedInterpolations;
    }
    // Without this the test would pass even if the loop had skipped its checks.
    EXPECT_GT(checkedInterpolations, 30);
}

// A constant force of zeros still wakes its body every step; the twin without one sleeps after about half a second.
TEST_F(Rigidbody2DPlayerTest, AConstantForceKeepsItsBodyAwake)
{
    Korva::GameObject& pushed = NewPlayerObject("pushed", Vector3f(0.0f, 0.0f, 0.0f));
    Rigidbody2D& pushedBody = AddPlayerComponent<Rigidbody2D>(pushed);
    // With gravity the body would keep moving and could not fall asleep in either case.
    pushedBody.SetGravityScale(0.0f);
    AddPlayerComponent<ConstantForce2D>(pushed);
    Korva::GameObject& twin = NewPlayerObject("twin", Vector3f(10.0f, 0.0f, 0.0f));
    Rigidbody2D& twinBody = AddPlayerComponent<Rigidbody2D>(twin);
    twinBody.SetGravityScale(0.0f);

    double elapsed = 0.0;
    // Negative means not asleep yet; the first moment of sleep is kept.
    double fellAsleep = -1.0;
    while (elapsed < 5.0)
    {
        Frame(0.02);
        elapsed += 0.02;
        ASSERT_FALSE(pushedBody.IsSleeping()) << "at " << elapsed << " s";
        if (fellAsleep < 0.0 && twinBody.IsSleeping())
            fellAsleep = elapsed;
    }
    // Box2D puts a body to sleep after half a second at rest; the limits leave room for whole
    // frames. If the twin stayed awake, the -1 would fail here.
    EXPECT_GT(fellAsleep, 0.4);
    EXPECT_LT(fellAsleep, 0.7);
    EXPECT_TRUE(twinBody.IsSleeping());
    EXPECT_EQ(b2Vec2(0.0f, 0.0f), pushedBody.GetBody()->GetPosition());
}
