// The floor, the ball, the gem effects and the speed control in a play scene built in code: floors laid out from
// the pool, scrolled and recycled, taps through the touch layer, trigger contacts, skins and floating texts over
// simulated frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Game/Kits/Pool.h"
#include "Game/Play/Effects.h"
#include "Game/Play/MoveDownCollider.h"
#include "Game/Play/ScriptList.h"
#include "Game/Play/SoundController.h"
#include "Game/Play/SphereMovement.h"
#include "GameControllerTestSupport.h"
#include "TouchGameTest.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"
#include "LogCapture.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/UIKit/UITouch.h"
#include "Platform/UIKit/UIView.h"
#include "PlatformDependent/iPhonePlayer/iPhoneInput.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/Mesh/SpriteRenderer.h"
#include "Runtime/TextRendering/TextMesh.h"
#include "Runtime/Input/InputManager.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Platform/Services/Services.h"
#include "fakes/ShellInputDouble.h"

namespace KE = KorvaEngine;
using KE::Ref;
using KE::Vector3;
using Strings = std::vector<std::string>;

namespace
{
// These tests advance simulated frames with Step and Run, and call OnTriggerEnter themselves
// instead of waiting for physics contacts, so exact frame counts can be asserted. Touches queued
// with Touch reach the game in the next InputFrame. StartScene builds the scene and runs its first
// frame, which lays out the floor from the pool; a test then starts the run through the controller
// and reads the tile list, the ball and the recorded sounds.
class GamePlayTest : public TouchGameTest
{
protected:
    Game::GameController& C() { return *m_Controller.Get(); }
    Game::SphereMovement& Ball() { return *m_Ball->GetComponent<Game::SphereMovement>().Get(); }
    Game::ScriptList& Cubes() { return *C().cubes; }

    void StartScene()
    {
        BuildScene();
        // The floor is laid out in this first frame, so random seeds and saved values must be set
        // before StartScene is called.
        Step();
        TakeJournal();
        TakeSounds();
    }

    // One platform touch event of a finger at its place (all fingers still down stay in the set).
    void Touch(int finger, UITouchPhase phase)
    {
        // This two-argument Touch hides the inherited one, so the base name has to be spelled out.
        // Fingers are placed 40 points apart: finger 0 at x = 100, finger 1 at 140.
        TouchGameTest::Touch(finger, phase, CGPointMake(100 + finger * 40, 200));
    }

    // Looks the collider up by its base type, so the same helper serves tiles, gems and the ball
    // whatever their shape.
    Ref<KE::Collider> ColliderOf(const Ref<KE::GameObject>& go) { return go->GetComponent<KE::Collider>(); }
    Ref<Game::MoveDownCollider> Trigger()
    {
        return KE::GameObject::FindGameObjectWithTag("MoveDownCollider")->GetComponent<Game::MoveDownCollider>();
    }
    ::Rigidbody& Body() { return *reinterpret_cast<::Rigidbody*>(m_Ball->GetComponent<KE::Rigidbody>()->m_CachedPtr); }

};

// The game overs the ad client heard of so far.
int Resumes()
{
    // The journal is read, not taken, so the count runs from the last TakeJournal and a second
    // call gives the same number.
    const Strings journal = Services::Journal();
    return static_cast<int>(std::count(journal.begin(), journal.end(), "Ads.Resume"));
}

std::string NameOf(const Ref<KE::Transform>& t)
{
    return t->gameObject()->name();
}

// ---- Floor

TEST_F(GamePlayTest, AFreshFloorFollowsTheBoundedWalkOfItsDraws)
{
    for (uint32_t seed : {3u, 11u, 2024u, 99991u})
    {
        SCOPED_TRACE(seed);
        // Seeded before the scene starts, because its first frame makes the draws that the
        // reference walk repeats below.
        SeedRandom(seed);
        StartScene();
        Game::ScriptList& cubes = Cubes();
        ASSERT_EQ(45, cubes.Count());
        // Only the first characters are compared, so a suffix on the name of a spawned copy does
        // not matter.
        EXPECT_EQ("Start", NameOf(cubes.At<KE::Transform>(0)).substr(0, 5));
        const Vector3 start = cubes.At<KE::Transform>(0)->position();
        EXPECT_EQ(Vector3(1, 0, 3).x, start.x);
        EXPECT_EQ(3.0f, start.z);
        // The start platform and the first tile have fixed places and use no draws; the random
        // walk begins at index 2.
        const Vector3 first = cubes.At<KE::Transform>(1)->position();
        EXPECT_EQ(4.0f, first.x);
        EXPECT_EQ(5.0f, first.z);

        // The reference walk: per tile r in 0..1, then g in 0..4, from the same seed.
        SeedRandom(seed);
        // Counts steps along x as +1 and steps along z as -1. The walk keeps it between -5 and 3,
        // which stops the path from drifting too far to one side.
        int32_t balance = 0;
        int run = 1, longest = 1, lastStep = -1;
        Vector3 at = first;
        for (int i = 2; i < 45; ++i)
        {
            // Both draws are made for every tile, in this order. Leaving out g, or drawing it
            // first, would shift all the numbers after it. The upper bounds are exclusive, so r is
            // 0 or 1 and g is 0 to 4.
            const int32_t r = KE::Random::Range(0, 2);
            const int32_t g = KE::Random::Range(0, 5);
            // r = 0 asks for x and r = 1 for z, but a limit overrules the draw. At balance 3 an r
            // of 0 still goes along z and gives 2; at -5 an r of 1 goes along x and gives -4.
            const bool alongX = (r == 0 && balance < 3) || (r == 1 && balance <= -5);
            balance += alongX ? 1 : -1;
            ASSERT_GE(balance, -5);
            ASSERT_LE(balance, 3);
            at = alongX ? Vector3(at.x + 1, at.y, at.z) : Vector3(at.x, at.y, at.z + 1);
            // Steps are coded 0 for x and 1 for z. lastStep starts at -1, which matches neither,
            // so the first step begins a run of length 1.
            run = (alongX ? 0 : 1) == lastStep ? run + 1 : 1;
            lastStep = alongX ? 0 : 1;
            longest = std::max(longest, run);
            Ref<KE::Transform> tile = cubes.At<KE::Transform>(i);
            EXPECT_EQ(at.x, tile->position().x) << i;
            EXPECT_EQ(at.z, tile->position().z) << i;
            EXPECT_EQ(alongX ? "TileX" : "TileZ", NameOf(tile).substr(0, 5)) << i;
            int gems = 0;
            // A tile's children are its gems, so counting them shows whether one was placed. Each
            // must sit 1.4 above its own tile.
            for (int32_t child = 0; child < tile->childCount(); ++child)
            {
                Ref<KE::Transform> gem = tile->GetChild(child);
                ++gems;
                EXPECT_EQ("Gem", NameOf(gem).substr(0, 3));
                EXPECT_FLOAT_EQ(at.y + 1.4f, gem->position().y);
                EXPECT_EQ(at.x, gem->position().x);
            }
            // Only g = 0 places a gem, one chance in five.
            EXPECT_EQ(g == 0 ? 1 : 0, gems) << i;
        }
        // The controller's own counter must end at the same balance; the next tiles continue from
        // it.
        EXPECT_EQ(balance, C().positionCounter);
        // The longest straight stretch goes from one limit to the other: from 3 down to -5 is 8
        // steps.
        EXPECT_LE(longest, 8);
        // Clears the scene so that the next seed starts with an empty one.
        DestroyAllGameObjects();
    }
}

TEST_F(GamePlayTest, AboutOneTileInFiveCarriesAGem)
{
    int tiles = 0, gems = 0;
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        // Fixed seeds make the result repeatable, so the limits below cannot fail by chance from
        // one run to the next.
        SeedRandom(seed);
        StartScene();
        // Starts at 2 because the start platform and the first tile are not part of the random
        // walk.
        for (int i = 2; i < 45; ++i)
        {
            ++tiles;
            gems += Cubes().At<KE::Transform>(i)->childCount();
        }
        DestroyAllGameObjects();
    }
    // 20 floors of 43 tiles make 860, with about 172 gems expected. In whole numbers the limits
    // are 129 and 215.
    EXPECT_GT(gems, tiles * 15 / 100);
    EXPECT_LT(gems, tiles * 25 / 100);
}

TEST_F(GamePlayTest, TheFloorScrollsOnlyDuringARunAndCopesWithAShortList)
{
    StartScene();
    Game::ScriptList& cubes = Cubes();
    const Vector3 before = cubes.At<KE::Transform>(10)->position();
    Steps(5);
    EXPECT_EQ(before.x, cubes.At<KE::Transform>(10)->position().x) << "not while waiting";
    C().StartMoving();
    Step();
    // The direction is not normalised, so each axis moves at the full speed: -2.2 / 60, about
    // -0.037 per frame.
    const float expected = (Vector3(-1, 0, -1) * 2.2f * (1.0f / 60.0f)).x;
    EXPECT_FLOAT_EQ(before.x + expected, cubes.At<KE::Transform>(10)->position().x);
    EXPECT_FLOAT_EQ(before.z + expected, cubes.At<KE::Transform>(10)->position().z);

    // A 46th entry is not scrolled.
    Ref<KE::GameObject> extra = NewObject("Extra");
    // Lands at index 45, just past the 45 entries that scrolling covers, and has to stay at x = 0.
    cubes.Add(extra->transform().Get());
    Step();
    EXPECT_EQ(0.0f, extra->transform()->position().x);

    // Fewer than 45 entries scroll without an error.
    cubes.RemoveAt(45);
    // The extra entry at 45 is removed first. Were entry 0 taken out before it, everything would
    // move down by one and index 45 would no longer exist. 44 entries remain, so the last is at
    // 43.
    cubes.RemoveAt(0);
    LogCapture log;
    const Vector3 last = cubes.At<KE::Transform>(43)->position();
    Step();
    EXPECT_FLOAT_EQ(last.x + expected, cubes.At<KE::Transform>(43)->position().x);
    // Stricter than the other log checks: no line of any kind may appear.
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(GamePlayTest, APassedTileDropsThenMakesWayForANewOne)
{
    StartScene();
    C().StartMoving();
    Game::ScriptList& cubes = Cubes();
    Ref<KE::Transform> passed = cubes.At<KE::Transform>(1);
    Ref<KE::Transform> lastBefore = cubes.At<KE::Transform>(44);
    // Stands in for the physics contact, so the drop begins at a known frame and the count below
    // is exact.
    Trigger()->OnTriggerEnter(ColliderOf(passed->gameObject()).Get());
    // Other colliders start nothing.
    Trigger()->OnTriggerEnter(ColliderOf(m_Ball).Get());
    int frames = 0;
    while (passed->gameObject()->activeSelf() && frames < 400)
    {
        Step();
        ++frames;
        // 60 frames are 1 s, the length of the fall. The tile then waits at the bottom, still
        // active, until 2.1 s.
        if (frames == 60)
        {
            EXPECT_FLOAT_EQ(-8.0f, passed->localPosition().y) << "down after 1 s";
            EXPECT_TRUE(passed->gameObject()->activeSelf());
        }
    }
    // The coroutine step at or after 2.1 s: 126 frames of 1/60 s.
    EXPECT_EQ(126, frames);
    EXPECT_FALSE(passed->gameObject()->activeSelf());
    EXPECT_EQ(45, cubes.Count()) << "replaced in the same step";
    // Entry 1 was removed, so the former last tile moved from 44 to 43 and the new one was added
    // behind it.
    EXPECT_TRUE(cubes.At<KE::Transform>(43) == lastBefore);
    EXPECT_FALSE(cubes.At<KE::Transform>(44) == passed) << "a new tile was built";
}

TEST_F(GamePlayTest, TilesDroppingAtGameOverStayAndATileBackInThePoolIsNotTakenTwice)
{
    StartScene();
    C().StartMoving();
    Game::ScriptList& cubes = Cubes();
    // Looks for the tile by identity. Its index is no use, as removals move the later entries
    // down.
    auto listed = [&](const Ref<KE::Transform>& t) {
        for (int32_t i = 0; i < cubes.Count(); ++i)
            if (cubes.At<KE::Transform>(i) == t)
                return true;
        return false;
    };
    Ref<KE::Transform> dropping = cubes.At<KE::Transform>(2);
    Ref<KE::Transform> returned = cubes.At<KE::Transform>(3);
    Trigger()->OnTriggerEnter(ColliderOf(dropping->gameObject()).Get());
    Trigger()->OnTriggerEnter(ColliderOf(returned->gameObject()).Get());
    // Returned to the pool while its drop is still running. The tile becomes inactive but keeps
    // its place in the list.
    m_Pool->Despawn(returned);
    {
        LogCapture log;
        // 130 frames go past the 126 that a drop needs, so both drops reach the point where a tile
        // would be replaced.
        Steps(130);
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_TRUE(line.kind == LogType_Log || line.kind == LogType_Debug) << line.text;
    }
    // Only the active tile was removed and replaced. The inactive one was skipped, so it was
    // neither handed back a second time nor given a replacement.
    EXPECT_FALSE(listed(dropping));
    EXPECT_TRUE(listed(returned)) << "an inactive tile is left alone";
    EXPECT_EQ(45, cubes.Count());

    Ref<KE::Transform> late = cubes.At<KE::Transform>(5);
    Trigger()->OnTriggerEnter(ColliderOf(late->gameObject()).Get());
    // The run ends 0.1 s into the drop, in the middle of the fall.
    Steps(6);
    // Fixes the next random draw, so that any draw made at game over does not depend on those the
    // floor used.
    ForceNextRandom(0);
    C().GameOver();
    // 3 s is longer than the whole 2.1 s sequence, so a removal that was still to come would have
    // happened by now.
    Run(3.0f);
    EXPECT_FLOAT_EQ(-8.0f, late->localPosition().y) << "the fall finishes";
    EXPECT_TRUE(late->gameObject()->activeSelf());
    EXPECT_TRUE(listed(late));
    EXPECT_EQ(45, cubes.Count());
}

TEST_F(GamePlayTest, PositionChecksTakeFarTilesAwayWithoutReplacementAndTheRestScrollsOn)
{
    StartScene();
    C().StartMoving();
    Game::ScriptList& cubes = Cubes();
    Ref<KE::Transform> start = cubes.At<KE::Transform>(0);
    // The test starts the periodic check itself, by method name, after the run has begun.
    C().StartCoroutine("CheckFloorPositions");
    LogCapture log;
    // The start platform at (1, 0, 3) passes z = -4 after 7 / 2.2 s; the check looks once a second.
    Run(3.0f);
    // After 3 s the platform is at z = 3 - 6.6 = -3.6, not yet past -4. After 4 s it is at -5.8
    // and the next check removes it.
    EXPECT_EQ(45, cubes.Count());
    Run(1.0f);
    // Unlike a dropped tile, one taken away by the position check gets no successor, so the list
    // shrinks to 44.
    EXPECT_EQ(44, cubes.Count());
    EXPECT_FALSE(start->gameObject()->activeSelf());
    const Vector3 last = cubes.At<KE::Transform>(43)->position();
    Step();
    EXPECT_LT(cubes.At<KE::Transform>(43)->position().x, last.x) << "44 tiles still scroll";
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_TRUE(line.kind == LogType_Log || line.kind == LogType_Debug) << line.text;
    ForceNextRandom(0);
    C().GameOver();
    Run(2.0f);
    EXPECT_EQ(44, cubes.Count()) << "the checks end with the run";
}

TEST_F(GamePlayTest, TheBlinkingTextStartsGreyAndRestartsOnItsMessage)
{
    StartScene();
    Ref<KE::GameObject> holder = NewObject("TouchToStart");
    // The object stays inactive while its components are added, so the blinking only begins once
    // both are in place.
    holder->SetActive(false);
    Ref<KE::TextMesh> text = holder->AddComponent<KE::TextMesh>();
    holder->AddComponent<Game::FadeAlpha>();
    holder->SetActive(true);
    // Reads the colour from the native text, where channels run from 0 to 255.
    auto color = [&] { return reinterpret_cast<TextRenderingPrivate::TextMesh*>(text->m_CachedPtr)->GetColor(); };
    Step();
    EXPECT_EQ(50, color().r);
    EXPECT_EQ(50, color().g);
    EXPECT_EQ(50, color().b);
    EXPECT_EQ(255, color().a);
    Run(2.5f);
    // Red is a colour the blinking does not set by itself, so it shows whether the loop has
    // written since.
    text->set_color(KE::Color(1, 0, 0, 1));
    text->SendMessage("FadeAlphaCoroutine");
    // No frame is run in between: the message must set the grey at once, in the first stretch of
    // the coroutine.
    EXPECT_EQ(50, color().r) << "the message starts the loop again";
    holder->SetActive(false);
    // Painted red while inactive and then switched on again. A loop that had survived would
    // overwrite the red during the next 2.5 s.
    text->set_color(KE::Color(1, 0, 0, 1));
    holder->SetActive(true);
    Run(2.5f);
    EXPECT_EQ(255, color().r) << "deactivation stopped the loops";
}

// ---- Ball

TEST_F(GamePlayTest, TouchZeroBeganTurnsTheBallOncePerFrame)
{
    StartScene();
    InputFrame();
    Touch(0, UITouchPhaseBegan);
    InputFrame();
    EXPECT_EQ(0, Ball().whichDir) << "nothing while waiting";
    // The finger is lifted before the run starts, so the first touch in the table is a new press
    // and not the old one held down.
    Touch(0, UITouchPhaseEnded);
    InputFrame();

    C().StartMoving();
    TakeSounds();
    // One simulated frame: the touch events that arrive in it and the direction the ball must have
    // afterwards, 0 for +z and 1 for +x.
    struct Frame
    {
        std::vector<std::pair<int, UITouchPhase>> events;
        int32_t whichDir;
    };
    // Only a touch that begins may turn the ball; holding and lifting leave the direction alone.
    // In the fourth row two fingers begin together and still give a single turn, from 1 to 0.
    const Frame frames[] = {
        {{{0, UITouchPhaseBegan}}, 1},
        {{{0, UITouchPhaseStationary}}, 1},
        {{{0, UITouchPhaseEnded}}, 1},
        {{{0, UITouchPhaseBegan}, {1, UITouchPhaseBegan}}, 0},
        {{{1, UITouchPhaseEnded}}, 0},
        {{{0, UITouchPhaseEnded}}, 0},
        {{{0, UITouchPhaseBegan}}, 1},
        {{{0, UITouchPhaseEnded}}, 1},
    };
    int turns = 0;
    for (const Frame& frame : frames)
    {
        const int32_t before = Ball().whichDir;
        // All events of the row are queued before InputFrame, so the game sees them in the same
        // frame.
        for (const auto& event : frame.events)
            Touch(event.first, event.second);
        InputFrame();
        EXPECT_EQ(frame.whichDir, Ball().whichDir);
        turns += Ball().whichDir != before ? 1 : 0;
    }
    // The direction changes in the first, fourth and seventh rows. Each turn adds one point and
    // plays one "move".
    EXPECT_EQ(3, turns);
    EXPECT_EQ(3, C().ShownScore());
    EXPECT_EQ((Strings{"move", "move", "move"}), TakeSounds());
}

TEST_F(GamePlayTest, ATurnScoresBeforeTheBallMovesOnAtTheNewSpeed)
{
    StartScene();
    C().StartMoving();
    Game::GameController& c = C();
    // The score is stored with scoreCryptor added to it, so this makes the shown score 60.
    c.score = c.scoreCryptor + 60;
    c.cubeSpeed = 2.5f;
    Ball().speed = 2.5f;
    const Vector3 before = m_Ball->transform()->position();
    Touch(0, UITouchPhaseBegan);
    InputFrame();
    // The turn itself raises the speed from 2.5 to 2.505, before the ball moves in the same frame.
    EXPECT_EQ(2.505f, Ball().speed);
    EXPECT_EQ(1, Ball().whichDir);
    const Vector3 after = m_Ball->transform()->position();
    // The step in x is 2.505 / 60 = 0.04175. Moving before the turn was handled would have changed
    // z, and the old speed would have given 0.04167.
    EXPECT_FLOAT_EQ(before.x + 2.505f * (1.0f / 60.0f), after.x) << "along the new direction at the new speed";
    EXPECT_FLOAT_EQ(before.z, after.z);
}

TEST_F(GamePlayTest, TheBallGoesBackToItsStartBetweenRuns)
{
    StartScene();
    C().StartMoving();
    Steps(30);
    // A unit quaternion, as 0.36 + 0.64 = 1, that differs from the start rotation, so a reset of
    // the rotation would show.
    m_Ball->transform()->set_rotation(KE::Quaternion(0, 0.6f, 0, 0.8f));
    ForceNextRandom(0);
    // Hitting a wall hands the ball over to physics: it stops being kinematic, which BuildNewGame
    // has to undo.
    Ball().OnTriggerEnter(NewObject("Wall", "gameOverWall")->AddComponent<KE::BoxCollider>().Get());
    EXPECT_FALSE(Body().GetIsKinematic());
    Run(1.0f);
    C().BuildNewGame();
    const Vector3 at = m_Ball->transform()->position();
    EXPECT_FLOAT_EQ(0.0f, at.x);
    EXPECT_FLOAT_EQ(1.22f, at.y);
    EXPECT_FLOAT_EQ(2.5f, at.z);
    EXPECT_TRUE(Body().GetIsKinematic());
    EXPECT_FALSE(Body().GetUseGravity());
    EXPECT_TRUE(m_Shadow->activeSelf());
    EXPECT_FALSE(Ball().moving);
    // Only place, physics flags, shadow and movement are put back; the rotation set above survives
    // a new game.
    EXPECT_FLOAT_EQ(0.6f, m_Ball->transform()->rotation().y) << "rotation kept";
    C().StartMoving();
    EXPECT_EQ(0, Ball().whichDir);
}

TEST_F(GamePlayTest, TriggerContactsTakeGemsAndEndTheRunOnce)
{
    StartScene();
    C().StartMoving();
    Game::GameController& c = C();
    TakeSounds();
    Ref<KE::GameObject> gem = m_Pool->Spawn(m_GemPrefab, Vector3(3, 1.4f, 7), KE::Quaternion::identity())->gameObject();
    Ball().OnTriggerEnter(ColliderOf(gem).Get());
    EXPECT_EQ(Strings{"gemCollect"}, TakeSounds());
    EXPECT_EQ(2, c.ShownScore());
    EXPECT_EQ(1, c.gems);
    EXPECT_FALSE(gem->activeSelf());
    Ref<KE::GameObject> effect, text;
    for (int32_t i = 0; i < m_Pool->transform()->childCount(); ++i)
    {
        Ref<KE::GameObject> child = m_Pool->transform()->GetChild(i)->gameObject();
        // Returned copies remain children of the pool, so inactive ones are passed over to find
        // what this gem has just spawned.
        if (!child->activeSelf())
            continue;
        if (child->name().rfind("GemEffect", 0) == 0)
            effect = child;
        if (child->name().rfind("PlusFive", 0) == 0)
            text = child;
    }
    ASSERT_TRUE(effect);
    ASSERT_TRUE(text);
    EXPECT_FLOAT_EQ(1.4f, effect->transform()->position().y);
    EXPECT_FLOAT_EQ(1.9f, text->transform()->position().y);
    EXPECT_FLOAT_EQ(3.0f, text->transform()->position().x);

    // The wall: once; a gem after it no longer counts.
    Ref<KE::Collider> wall = NewObject("Edge", "gameOverWall")->AddComponent<KE::BoxCollider>();
    // Empties the journal so that Resumes counts only what the wall causes.
    TakeJournal();
    ForceNextRandom(0);
    Ball().OnTriggerEnter(wall.Get());
    EXPECT_TRUE(Ball().gameOver);
    EXPECT_TRUE(c.gameOver);
    // The ball stays in motion after the end, because its fall still carries it forward.
    EXPECT_TRUE(Ball().moving);
    EXPECT_TRUE(Body().GetUseGravity());
    EXPECT_FALSE(Body().GetIsKinematic());
    EXPECT_FALSE(m_Shadow->activeSelf());
    EXPECT_EQ(Strings{"swoosh"}, TakeSounds());
    EXPECT_EQ(1, Resumes());
    // The same wall once more: gameOver is already set, so there is no further sound and no
    // further message to the ad client.
    Ball().OnTriggerEnter(wall.Get());
    EXPECT_TRUE(TakeSounds().empty()) << "a second wall is ignored";
    EXPECT_EQ(1, Resumes());

    Ref<KE::GameObject> late = m_Pool->Spawn(m_GemPrefab, Vector3(5, 1.4f, 7), KE::Quaternion::identity())->gameObject();
    Ball().OnTriggerEnter(ColliderOf(late).Get());
    EXPECT_EQ(2, c.ShownScore());
    EXPECT_EQ(1, c.gems);
    EXPECT_TRUE(late->activeSelf()) << "not taken";
    EXPECT_TRUE(TakeSounds().empty());

    // Falling: fixed steps carry the ball on along its last direction; Update does nothing.
    const Vector3 before = m_Ball->transform()->position();
    // Runs one fixed step of the scripts without a physics step, so only the script's own movement
    // of 2.2 times the step length shows.
    GetFixedBehaviourManager().Update();
    const Vector3 after = m_Ball->transform()->position();
    EXPECT_FLOAT_EQ(before.z + 2.2f * KE::Time::fixedDeltaTime(), after.z);
    Ball().Update();
    EXPECT_FLOAT_EQ(after.z, m_Ball->transform()->position().z);
}

TEST_F(GamePlayTest, TheSavedSkinPicksTheSpriteAndTheSpin)
{
    struct Case
    {
        // The saved skin number, the skin expected on screen, and whether an error must be logged.
        int32_t saved;
        int32_t shown;
        bool error;
    };
    // 0 and 5 have sprites. -1 and 999 lie on either side of the valid range and must both fall
    // back to skin 0 with an error.
    const Case cases[] = {{0, 0, false}, {5, 5, false}, {-1, 0, true}, {999, 0, true}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.saved);
        // Saved before the scene starts, because the skin is chosen while it does.
        SaveInt("ActiveBall", k.saved);
        LogCapture log;
        StartScene();
        const ::SpriteRenderer& renderer =
            *reinterpret_cast<::SpriteRenderer*>(m_Skin->m_CachedPtr);
        EXPECT_EQ(m_Sprites[static_cast<size_t>(k.shown)]->GetInstanceID(), renderer.GetSprite().GetInstanceID());
        // Skin 0 is the plain one; the rotating ball is shown only for the others, so a fallback
        // to 0 hides it too.
        EXPECT_EQ(k.shown != 0, m_RotatingBall->activeSelf());
        // Checks both ways: a bad number must log exactly this text, and a good one must not.
        EXPECT_EQ(k.error, log.HasError("The saved ball skin " + std::to_string(k.saved) +
                                        " has no sprite; skin 0 is shown"));
        DestroyAllGameObjects();
    }
}

TEST_F(GamePlayTest, TheSpinFollowsTheRunAndTheDirection)
{
    StartScene();
    Ref<KE::Transform> visual = m_Ball->transform()->GetChild(0);
    const KE::Quaternion still = visual->rotation();
    Steps(10);
    EXPECT_EQ(still.z, visual->rotation().z) << "no spin while waiting";
    C().StartMoving();
    Step();
    EXPECT_NE(still.z, visual->rotation().z);
    Ref<Game::RotateBall> spin = visual->GetComponent<Game::RotateBall>();
    // Heading along +z the spin is about the z axis with -360. After the turn it is about x with
    // +360, and ChangeDirection updates it without waiting for a frame.
    EXPECT_FLOAT_EQ(-360.0f, spin->rotationV.z);
    Ball().ChangeDirection();
    EXPECT_FLOAT_EQ(360.0f, spin->rotationV.x);
    ForceNextRandom(0);
    Ball().OnTriggerEnter(NewObject("Edge", "gameOverWall")->AddComponent<KE::BoxCollider>().Get());
    EXPECT_TRUE(spin->moving) << "spins on while falling";
    Run(1.0f);
    C().BuildNewGame();
    EXPECT_FALSE(spin->moving);
}

// ---- Effects

TEST_F(GamePlayTest, FloatingTextsAndEffectsGoBackToThePoolOnTime)
{
    StartScene();
    Ref<KE::Transform> first = m_Pool->Spawn(m_TextPrefab, Vector3(0, 2, 0), KE::Quaternion::identity());
    // The second text is spawned 30 frames after the first, so both are in the air together and
    // must keep separate times.
    Steps(30);
    Ref<KE::Transform> second = m_Pool->Spawn(m_TextPrefab, Vector3(3, 2, 0), KE::Quaternion::identity());
    ASSERT_FALSE(first == second);
    Steps(29);
    EXPECT_TRUE(first->gameObject()->activeSelf());
    // After 59 of 60 frames the text has risen from 2 to about 2.98.
    EXPECT_NEAR(2.97f, first->localPosition().y, 0.05f) << "risen nearly one unit";
    Step();
    EXPECT_FALSE(first->gameObject()->activeSelf()) << "returned 1.0 s after its spawn";
    EXPECT_TRUE(second->gameObject()->activeSelf());
    // The second text has now had its own 60 frames: 30 alongside the first and 30 after it.
    Steps(30);
    EXPECT_FALSE(second->gameObject()->activeSelf());

    // Reused: the whole sequence again.
    Ref<KE::Transform> again = m_Pool->Spawn(m_TextPrefab, Vector3(0, 5, 0), KE::Quaternion::identity());
    // Either copy may be handed out, but not a third one, since both are back in the pool.
    EXPECT_TRUE(again == first || again == second);
    // A reused text must last the full 60 frames again, so its timing has to restart with every
    // spawn.
    Steps(59);
    EXPECT_TRUE(again->gameObject()->activeSelf());
    Step();
    EXPECT_FALSE(again->gameObject()->activeSelf());

    // The second round checks that the timing starts afresh on a later spawn: still there after 29
    // frames, gone on the 30th, which is 0.5 s.
    for (int use = 0; use < 2; ++use)
    {
        SCOPED_TRACE(use);
        Ref<KE::Transform> effect = m_Pool->Spawn(m_EffectPrefab, Vector3(1, 1, 1), KE::Quaternion::identity());
        Steps(29);
        EXPECT_TRUE(effect->gameObject()->activeSelf());
        Step();
        EXPECT_FALSE(effect->gameObject()->activeSelf()) << "after waitTime 0.5 s";
    }
}

// ---- Sounds

TEST_F(GamePlayTest, EachSoundNamePlaysItsClipAtItsScale)
{
    StartScene();
    Ref<Game::SoundController> player =
        KE::GameObject::FindGameObjectWithTag("SoundController")->GetComponent<Game::SoundController>();
    // Every one-shot sound with the volume scale it must be played at. The gem sound is missing
    // here because it has a source of its own.
    const struct
    {
        const char* name;
        float scale;
    } oneShots[] = {{"move", 1.0f},        {"swoosh", 1.0f}, {"menuClick", 0.6f}, {"changeColor", 0.18f},
                    {"purchase", 0.4f},    {"equip", 0.4f},  {"error", 0.6f}};
    for (const auto& sound : oneShots)
    {
        SCOPED_TRACE(sound.name);
        player->PlaySound(sound.name);
        const auto shots = OneShots();
        ASSERT_EQ(1u, shots.size());
        EXPECT_EQ(sound.name, shots[0].first);
        EXPECT_FLOAT_EQ(sound.scale, shots[0].second);
        EXPECT_FALSE(GemSourcePlaying());
        // Clears the recorded shots so that the next name again finds exactly one.
        StopSounds();
    }

    // The gem sound restarts the second source; it plays no one-shot.
    player->PlaySound("gemCollect");
    // The second call starts the same source again instead of adding a sound, which is why no
    // one-shot is recorded.
    player->PlaySound("gemCollect");
    EXPECT_TRUE(GemSourcePlaying());
    EXPECT_TRUE(OneShots().empty());
    StopSounds();

    // Names are exact; unknown names and null play nothing; two calls in a frame overlap.
    player->PlaySound("Move");
    player->PlaySound("beep");
    // The cast passes a null string object, not a null character pointer.
    player->PlaySound(static_cast<BrannocString*>(nullptr));
    EXPECT_TRUE(OneShots().empty());
    EXPECT_FALSE(GemSourcePlaying());
    player->PlaySound("move");
    player->PlaySound("move");
    EXPECT_EQ((Strings{"move", "move"}), TakeSounds());
}

TEST_F(GamePlayTest, SpeedButtonsStepByFiveHundredthsWithoutBounds)
{
    StartScene();
    Ref<KE::TextMesh> text = NewText("SpeedText");
    Ref<KE::GameObject> holder = NewObject("Speed");
    // Kept inactive until its references and speed are set, since it shows the speed as soon as it
    // runs.
    holder->SetActive(false);
    Ref<Game::SpeedChanger> changer = holder->AddComponent<Game::SpeedChanger>();
    changer->gameC = m_Controller.Get();
    changer->playerC = &Ball();
    changer->speedText = text.Get();
    changer->speed = 2.2f;
    holder->SetActive(true);
    Step();
    EXPECT_EQ("SPEED: 2.2", Text(text));
    changer->SpeedUp();
    // Each press writes the new value to three places: the changer itself, the floor's speed and
    // the ball's. They have to stay equal, or ball and floor would drift apart.
    EXPECT_EQ(2.25f, changer->speed);
    EXPECT_EQ(2.25f, C().cubeSpeed);
    EXPECT_EQ(2.25f, Ball().speed);
    EXPECT_EQ("SPEED: 2.25", Text(text));
    for (int i = 0; i < 46; ++i)
        changer->SpeedDown();
    // 2.25 - 46 * 0.05 = -0.05. The exact comparison holds only if each press rounds to
    // hundredths; otherwise small float errors would add up over 46 steps.
    EXPECT_EQ(-0.05f, changer->speed) << "no lower bound";
    EXPECT_EQ("SPEED: -0.05", Text(text));
    // 0.125 + 0.05 = 0.175 lies halfway between two hundredths, so it shows which way the rounding
    // goes.
    changer->speed = 0.125f;
    changer->SpeedUp();
    EXPECT_EQ(0.18f, changer->speed) << "0.175 rounds away from zero";
}
}
