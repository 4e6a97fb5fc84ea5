#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "DynamicsWorld.h"
#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Dynamics/Dynamics3/SphereCollider.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
class BallRoadTest : public DynamicsWorld
{
};
}

// The game's road: a kinematic ball without gravity carried along a path of tiles by its transform, then, off the
// path, a dynamic ball falling from rest onto a box below. 50 steps a second.
TEST_F(BallRoadTest, KinematicRunThenAFallThatComesToRest)
{
    const float dt = GetTimeManager().GetFixedDeltaTime();
    ASSERT_FLOAT_EQ(0.02f, dt);
    LogRecorder log;

    Korva::GameObject& floor = NewObject("Floor");
    for (int i = 0; i < 6; ++i)
    {
        Korva::GameObject& tile = NewObject("Tile", &floor);
        TransformOf(tile).SetLocalPosition(Vector3f(i < 3 ? 0.0f : (float)(i - 2), 0.0f, i < 3 ? (float)i : 2.0f));
        Add<BoxCollider>(tile);
    }
    Korva::GameObject& bottom = NewObject("Bottom");
    TransformOf(bottom).SetPosition(Vector3f(0.0f, -20.0f, 0.0f));
    BoxCollider& bottomBox = Add<BoxCollider>(bottom);
    bottomBox.SetSize(Vector3f(50.0f, 1.0f, 50.0f));

    Korva::GameObject& ball = NewObject("Ball");
    const float y0 = 1.0f;
    TransformOf(ball).SetPosition(Vector3f(0.0f, y0, 0.0f));
    Rigidbody& body = Add<Rigidbody>(ball);
    body.SetIsKinematic(true);
    body.SetUseGravity(false);
    Add<SphereCollider>(ball);

    // Along +z, then a tap turns it to +x; the write-back leaves the transform where it was put.
    Vector3f place(0.0f, y0, 0.0f);
    const float speed = 3.0f;
    for (int step = 0; step < 110; ++step)
    {
        place += (step < 40 ? Vector3f(0.0f, 0.0f, 1.0f) : Vector3f(1.0f, 0.0f, 0.0f)) * (speed * dt);
        TransformOf(ball).SetPosition(place);
        m_Manager->FixedUpdate();
        ASSERT_EQ(place, TransformOf(ball).GetPosition()) << step;
        ASSERT_TRUE(CompareApproximately(place, body.GetPosition(), 1e-5f)) << step;
    }

    // Game over: dynamic with gravity, from rest.
    body.SetIsKinematic(false);
    body.SetUseGravity(true);
    body.SetVelocity(Vector3f::zero);
    const float start = TransformOf(ball).GetPosition().y;
    std::vector<float> heights;
    const float contactHeight = -19.5f + 0.5f;
    for (int n = 1; n <= 400; ++n)
    {
        m_Manager->FixedUpdate();
        const float y = TransformOf(ball).GetPosition().y;
        heights.push_back(y);
        const float expected = start - 9.81f * dt * dt * (float)(n * (n + 1)) / 2.0f;
        // Free fall until the ball is about to touch the box.
        if (expected > contactHeight + 1.0f)
            ASSERT_NEAR(expected, y, 1e-4f) << n;
    }
    EXPECT_NEAR(contactHeight, heights.back(), 0.02f);
    EXPECT_NEAR(0.0f, body.GetVelocity().y, 1e-3f);
    EXPECT_NEAR(place.x, TransformOf(ball).GetPosition().x, 1e-3f);

    const std::filesystem::path folder = std::filesystem::current_path() / "rigidbody_output";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / "ball_road_heights.txt");
    out << "# step height (fixed step " << dt << " s, from rest at " << start << ")\n";
    for (size_t i = 0; i < heights.size(); ++i)
        out << (i + 1) << ' ' << heights[i] << '\n';
    out.close();
    EXPECT_TRUE(out.good());
    EXPECT_TRUE(log.Entries().empty()) << log.Entries()[0].text;
}
