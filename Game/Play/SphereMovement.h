#pragma once

// The ball, tagged "Player": it rolls along one of two directions, each tap turns it and scores through the
// controller, its trigger contacts take gems and end the run, after which it falls under gravity. RotateBall spins
// its visual, Rotate spins any object, SpeedChanger tunes the speed from on-screen buttons.
#include <cstdint>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
struct Collider;
struct SpriteRenderer;
struct TextMesh;
}

namespace Game
{
struct GameController;
struct SoundController;

struct RotateBall : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    KorvaEngine::Vector3 rotationV;
    BrannocArray* vectors; // Vector3[2]
    bool moving;

    void SetMoving(bool isMoving);
    void ChangeRotation(int32_t vec);
    void Update();
};

struct SphereMovement : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    // Serialized fields, in declaration order.
    BrannocArray* directions; // Vector3[2]
    float speed;
    int32_t whichDir;
    KorvaEngine::GameObject* shadow;
    GameController* gameC;
    bool gameOver;
    KorvaEngine::GameObject* gemParticles;
    KorvaEngine::GameObject* plusFive;
    bool moving;
    SoundController* soundC;
    RotateBall* rotateScript;
    KorvaEngine::SpriteRenderer* thisSprite;
    BrannocArray* ballSprites; // Sprite[]
    KorvaEngine::GameObject* rotatingBall;

    void Awake();
    void Start();
    // Starts the ball at 2.2.
    void SetMoving();
    // Back at the start, (0, 1.22, 2.5); gameOver stays as it is.
    void SetGameStarted();
    void SetSphereSprite();
    void ChangeDirection();
    void Update();
    void FixedUpdate();
    void OnTriggerEnter(KorvaEngine::Collider* other);
};

struct Rotate : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    KorvaEngine::Vector3 rotation;

    void Update();
};

struct SpeedChanger : KorvaEngine::DizeVevozidez
{
    static BrannocClass* s_Class;

    GameController* gameC;
    SphereMovement* playerC;
    KorvaEngine::TextMesh* speedText;
    float speed;

    void Start();
    void SpeedUp();
    void SpeedDown();

private:
    void Apply(float value);
};

void DefineSphereMovement(BrannocImage* image);
void RegisterSphereMovementMembers();
}
