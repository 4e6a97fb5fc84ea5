/*
 * Runs the ball from start to fall, together with its spin and a speed tuner. Two flags steer it:
 * with moving set and gameOver clear, Update reads taps and moves the ball; with both set,
 * FixedUpdate carries it on while gravity pulls it down. SetMoving begins a run, a wall contact
 * ends it, and SetGameStarted undoes the fall and puts the ball back. Start must have found the
 * controller and the sound player before the first turn or trigger contact needs them.
 */
#include "Game/Play/SphereMovement.h"

#include <string>

#include "Game/CryptoPlayerPrefs/CryptoPlayerPrefs.h"
#include "Game/Kits/Pool.h"
#include "Game/Play/GameController.h"
#include "Game/Play/ScriptList.h"
#include "Game/Play/SoundController.h"
#include "Game/Play/MethodThunks.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/Input.h"
#include "KorvaEngine/Mathf.h"
#include "KorvaEngine/Physics.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/TextMesh.h"
#include "KorvaEngine/Time.h"
#include "KorvaEngine/Transform.h"

namespace Game
{
using namespace KorvaEngine;

BrannocClass* RotateBall::s_Class = nullptr;
BrannocClass* SphereMovement::s_Class = nullptr;
BrannocClass* Rotate::s_Class = nullptr;
BrannocClass* SpeedChanger::s_Class = nullptr;

// ---- RotateBall

void RotateBall::SetMoving(bool isMoving)
{
    // Starting also returns the spin to entry 0, in step with SphereMovement::SetMoving, which
    // sets whichDir to 0. Stopping leaves rotationV as it was.
    moving = isMoving;
    if (isMoving)
        rotationV = ArrayValue<Vector3>(vectors, 0);
}

// The ball passes its whichDir here, so vectors needs an entry for both 0 and 1, in the same order
// as directions.
void RotateBall::ChangeRotation(int32_t vec)
{
    rotationV = ArrayValue<Vector3>(vectors, vec);
}

void RotateBall::Update()
{
    // Scaling by the frame time makes rotationV a rate per second. The turn is about the world
    // axes, so the ball's current orientation does not tilt the spin.
    if (moving)
        transform()->Rotate(rotationV * Time::deltaTime(), Space::World);
}

// ---- SphereMovement

void SphereMovement::Awake()
{
    SetSphereSprite();
}

void SphereMovement::Start()
{
    // The tag lookups replace whatever references these two fields held before.
    gameC = GameObject::FindGameObjectWithTag("GameController")->GetComponent<GameController>().Get();
    soundC = GameObject::FindGameObjectWithTag("SoundController")->GetComponent<SoundController>().Get();
}

void SphereMovement::SetMoving()
{
    // Clearing gameOver together with setting moving is what lets Update and ChangeDirection
    // through; either flag alone would keep them blocked.
    speed = 2.2f;
    moving = true;
    gameOver = false;
    whichDir = 0;
    Ref<RotateBall>(rotateScript)->SetMoving(true);
}

void SphereMovement::SetGameStarted()
{
    Ref<RotateBall>(rotateScript)->moving = false;
    moving = false;
    // Reverses what the game-over contact did: gravity off, kinematic again, shadow visible.
    // Without this the ball would go on falling from its start position.
    Ref<Rigidbody> body = GetComponent<Rigidbody>();
    body->set_useGravity(false);
    body->set_isKinematic(true);
    Ref<GameObject>(shadow)->SetActive(true);
    transform()->set_position(Vector3(0.0f, 1.22f, 2.5f));
}

void SphereMovement::SetSphereSprite()
{
    // With no saved choice the default is skin 0.
    int32_t skin = CryptoPlayerPrefs::GetInt(brannoc::NewString("ActiveBall"), 0);
    // With five sprites, skins 0 to 4 pass, while -1 and 5 fall back to 0.
    if (skin < 0 || skin >= ArrayLength(ballSprites))
    {
        // A saved skin the ball has no sprite for: the first skin rather than a stale one.
        Debug::LogError(brannoc::NewString(
            ("The saved ball skin " + std::to_string(skin) + " has no sprite; skin 0 is shown").c_str()));
        skin = 0;
    }
    Ref<SpriteRenderer>(thisSprite)->set_sprite(static_cast<Sprite*>(ArrayElement(ballSprites, skin)));
    // The rotating object is shown for skins other than 0; skin 0 uses the sprite alone.
    Ref<GameObject>(rotatingBall)->SetActive(skin != 0);
}

// Taps before the run starts or after it ends neither score, make a sound nor turn the ball.
void SphereMovement::ChangeDirection()
{
    if (!moving || gameOver)
        return;
    Ref<GameController>(gameC)->MadeTurn();
    Ref<SoundController>(soundC)->PlaySound("move");
    // Flips between the two directions: 0 becomes 1, and 1 becomes 0. The spin then follows the
    // new value.
    whichDir = whichDir == 1 ? 0 : 1;
    Ref<RotateBall>(rotateScript)->ChangeRotation(whichDir);
}

void SphereMovement::Update()
{
    if (!moving || gameOver)
        return;
    // Looks at the first touch alone, and just in the frame it begins, so a finger held down gives
    // one turn.
    if (Input::touchCount() > 0 && Input::GetTouch(0).phase() == TouchPhase::Began)
        ChangeDirection();
    // The turn comes before the move, so a tap already steers this frame's step. At speed 2.2, a
    // direction of length 1 and a frame of 0.02 seconds, the step is 0.044 units.
    transform()->Translate(ArrayValue<Vector3>(directions, whichDir) * speed * Time::deltaTime());
}

// Takes over once gameOver is set, when Update returns early. The ball keeps its last direction
// and speed at the physics step while the rigidbody falls; moving stays true until SetGameStarted
// clears it.
void SphereMovement::FixedUpdate()
{
    if (moving && gameOver)
        transform()->Translate(ArrayValue<Vector3>(directions, whichDir) * speed * Time::fixedDeltaTime());
}

void SphereMovement::OnTriggerEnter(Collider* other)
{
    Ref<Transform> target = Ref<Collider>(other)->transform();
    const std::string tag = brannoc::ToUTF8(target->tag());
    // A gem touched after the game-over contact no longer counts: the score is already on the game-over screen.
    if (tag == "gem" && !gameOver)
    {
        Ref<SoundController>(soundC)->PlaySound("gemCollect");
        Ref<GameController>(gameC)->GemCollected();
        Ref<SpawnPool> pool = PoolManager::Pools["MainPool"];
        // The position is read before the gem is despawned, because both effects are placed by it.
        // For a gem at height 1, the plusFive object appears at 1.5.
        const Vector3 at = target->position();
        pool->Spawn(Ref<GameObject>(gemParticles), at, Quaternion::identity());
        pool->Spawn(Ref<GameObject>(plusFive), Vector3(at.x, at.y + 0.5f, at.z), Quaternion::identity());
        pool->Despawn(target);
    }
    // The flag check makes a second wall contact in the same run do nothing, so GameOver is called
    // once from here.
    if (tag == "gameOverWall" && !gameOver)
    {
        Ref<GameController>(gameC)->GameOver();
        // From here on, movement passes from Update to FixedUpdate, and later gems and taps are
        // ignored.
        gameOver = true;
        Ref<Rigidbody> body = GetComponent<Rigidbody>();
        body->set_useGravity(true);
        // Gravity does not act on a kinematic body, so the fall needs both settings.
        body->set_isKinematic(false);
        Ref<GameObject>(shadow)->SetActive(false);
        Ref<SoundController>(soundC)->PlaySound("swoosh");
    }
}

// ---- Rotate

void Rotate::Update()
{
    // The rotation field is a rate per second, and no space argument is passed, unlike in
    // RotateBall.
    transform()->Rotate(rotation * Time::deltaTime());
}

// ---- SpeedChanger

void SpeedChanger::Start()
{
    // Also serves as the label refresh: Apply calls it after each change.
    Ref<TextMesh>(speedText)->set_text(("SPEED: " + brannoc::FormatSingle(speed, "")).c_str());
}

void SpeedChanger::SpeedUp()
{
    Apply(speed + 0.05f);
}

void SpeedChanger::SpeedDown()
{
    Apply(speed - 0.05f);
}

void SpeedChanger::Apply(float value)
{
    // Rounding to two decimals keeps float error from building up over repeated steps: 2.2 plus
    // 0.05 becomes about 225 after scaling, then 2.25.
    speed = Mathf::Round(value * 100.0f) / 100.0f;
    // Three copies of the speed exist, here, in the controller and in the ball, and Apply writes
    // them together. SphereMovement::SetMoving later sets the ball's copy back to 2.2 by itself.
    Ref<GameController>(gameC)->cubeSpeed = speed;
    Ref<SphereMovement>(playerC)->speed = speed;
    Start();
}

namespace
{
// Gives a new ball gameOver set, so Update does nothing before a run begins; SetMoving then
// replaces both values.
BrannocObject* Ctor(BrannocObject* self, void**)
{
    SphereMovement* ball = static_cast<SphereMovement*>(self);
    ball->speed = 1.0f;
    ball->gameOver = true;
    return nullptr;
}
BrannocObject* SphereOnTriggerEnterThunk(BrannocObject* self, void** args)
{
    static_cast<SphereMovement*>(self)->OnTriggerEnter(static_cast<Collider*>(args[0]));
    return nullptr;
}
BrannocObject* RotateBallSetMovingThunk(BrannocObject* self, void** args)
{
    // Value arguments arrive as pointers to their data, a byte for a Boolean and an int32_t in
    // ChangeRotationThunk, so they are dereferenced. The Collider reference above is cast
    // directly.
    static_cast<RotateBall*>(self)->SetMoving(*static_cast<uint8_t*>(args[0]) != 0);
    return nullptr;
}
BrannocObject* ChangeRotationThunk(BrannocObject* self, void** args)
{
    static_cast<RotateBall*>(self)->ChangeRotation(*static_cast<int32_t*>(args[0]));
    return nullptr;
}

// Takes the offset from the member pointer, so reordering the struct needs no change here. The
// compiler does not check the script type against the member's C++ type, so the caller must match
// them.
template<class T, class M>
void Field(BrannocClass* klass, const char* name, BrannocClass* type, M T::*member)
{
    brannoc::AddField(klass, {.name = name, .type = brannoc_class_get_type(type), .offset = brannoc::FieldOffset(member)});
}
}

// Fills in all four class pointers before member registration, which uses RotateBall and
// SphereMovement as field types as well as owners.
void DefineSphereMovement(BrannocImage* image)
{
    RotateBall::s_Class = brannoc::DefineClass(
        image, {.name = "RotateBall", .parent = DizeVevozidez::s_Class, .size = sizeof(RotateBall)});
    SphereMovement::s_Class = brannoc::DefineClass(
        image, {.name = "SphereMovement", .parent = DizeVevozidez::s_Class, .size = sizeof(SphereMovement)});
    Rotate::s_Class =
        brannoc::DefineClass(image, {.name = "Rotate", .parent = DizeVevozidez::s_Class, .size = sizeof(Rotate)});
    SpeedChanger::s_Class = brannoc::DefineClass(
        image, {.name = "SpeedChanger", .parent = DizeVevozidez::s_Class, .size = sizeof(SpeedChanger)});
}

void RegisterSphereMovementMembers()
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // The script type Vector3[], shared by the ball's directions and the spin's vectors.
    BrannocClass* vectors = brannoc_array_class_get(Vector3::s_Class, 1);
    BrannocClass* go = GameObject::s_Class;

    BrannocClass* k = RotateBall::s_Class;
    Field(k, "rotationV", Vector3::s_Class, &RotateBall::rotationV);
    Field(k, "vectors", vectors, &RotateBall::vectors);
    Field(k, "moving", core.Boolean, &RotateBall::moving);
    brannoc::AddMethod(k, {.name = "SetMoving",
                           .thunk = &RotateBallSetMovingThunk,
                           .parameters = {brannoc_class_get_type(core.Boolean)}});
    brannoc::AddMethod(k, {.name = "ChangeRotation",
                           .thunk = &ChangeRotationThunk,
                           .parameters = {brannoc_class_get_type(core.Int32)}});
    brannoc::AddMethod(k, {.name = "Update", .thunk = &Thunk<&RotateBall::Update>});

    using S = SphereMovement;
    // The variable k is reused, so the lines below belong to SphereMovement until it is assigned
    // again.
    k = SphereMovement::s_Class;
    Field(k, "directions", vectors, &S::directions);
    Field(k, "speed", core.Single, &S::speed);
    Field(k, "whichDir", core.Int32, &S::whichDir);
    Field(k, "shadow", go, &S::shadow);
    Field(k, "gameC", GameController::s_Class, &S::gameC);
    Field(k, "gameOver", core.Boolean, &S::gameOver);
    Field(k, "gemParticles", go, &S::gemParticles);
    Field(k, "plusFive", go, &S::plusFive);
    Field(k, "moving", core.Boolean, &S::moving);
    Field(k, "soundC", SoundController::s_Class, &S::soundC);
    Field(k, "rotateScript", RotateBall::s_Class, &S::rotateScript);
    Field(k, "thisSprite", SpriteRenderer::s_Class, &S::thisSprite);
    Field(k, "ballSprites", brannoc_array_class_get(Sprite::s_Class, 1), &S::ballSprites);
    Field(k, "rotatingBall", go, &S::rotatingBall);
    brannoc::AddMethod(k, {.name = ".ctor", .thunk = &Ctor});
    brannoc::AddMethod(k, {.name = "Awake", .thunk = &Thunk<&S::Awake>});
    brannoc::AddMethod(k, {.name = "Start", .thunk = &Thunk<&S::Start>});
    brannoc::AddMethod(k, {.name = "SetMoving", .thunk = &Thunk<&S::SetMoving>});
    brannoc::AddMethod(k, {.name = "SetGameStarted", .thunk = &Thunk<&S::SetGameStarted>});
    brannoc::AddMethod(k, {.name = "SetSphereSprite", .thunk = &Thunk<&S::SetSphereSprite>});
    brannoc::AddMethod(k, {.name = "ChangeDirection", .thunk = &Thunk<&S::ChangeDirection>});
    brannoc::AddMethod(k, {.name = "Update", .thunk = &Thunk<&S::Update>});
    brannoc::AddMethod(k, {.name = "FixedUpdate", .thunk = &Thunk<&S::FixedUpdate>});
    brannoc::AddMethod(k, {.name = "OnTriggerEnter",
                           .thunk = &SphereOnTriggerEnterThunk,
                           .parameters = {brannoc_class_get_type(Collider::s_Class)}});

    Field(Rotate::s_Class, "rotation", Vector3::s_Class, &Rotate::rotation);
    brannoc::AddMethod(Rotate::s_Class, {.name = "Update", .thunk = &Thunk<&Rotate::Update>});

    k = SpeedChanger::s_Class;
    Field(k, "gameC", GameController::s_Class, &SpeedChanger::gameC);
    Field(k, "playerC", SphereMovement::s_Class, &SpeedChanger::playerC);
    Field(k, "speedText", TextMesh::s_Class, &SpeedChanger::speedText);
    Field(k, "speed", core.Single, &SpeedChanger::speed);
    // Apply is not registered: scripts reach it through SpeedUp and SpeedDown.
    brannoc::AddMethod(k, {.name = "Start", .thunk = &Thunk<&SpeedChanger::Start>});
    brannoc::AddMethod(k, {.name = "SpeedUp", .thunk = &Thunk<&SpeedChanger::SpeedUp>});
    brannoc::AddMethod(k, {.name = "SpeedDown", .thunk = &Thunk<&SpeedChanger::SpeedDown>});
}
}
