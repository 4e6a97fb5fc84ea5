#pragma once

// Small assemblies registered by the script runtime tests: an engine-like "KorvaEngine.dll" and a game-like
// "Assembly-Game.dll", with their C++ structs and thunks.

#include <gtest/gtest.h>

#include "Platform/ScriptRuntime/GCContainers.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace testscripts
{

// KorvaEngine.dll
struct EngineObject : BrannocObject
{
    int32_t m_InstanceID;
    void* m_CachedPtr;
};

struct NativeHolder : BrannocObject // KorvaEngine.GUIStyle
{
    void* m_Ptr;
};

struct Vector3
{
    float x, y, z;
};

struct KorvaExceptionObject : BrannocException
{
    BrannocString* korvaStackTrace;
};

// Assembly-Game.dll
struct Hit // value type with a reference
{
    BrannocString* label;
    float distance;
};

struct Player : EngineObject // Player : Actor : KorvaEngine.DizeVevozidez : Component : Object
{
    int32_t score;
    float speed;
    BrannocString* playerName;
    Vector3 position;
    Hit lastHit;
    BrannocArray* items; // EngineObject[]
    BrannocObject* scores; // List<int>
    EngineObject* target;
    int32_t flags; // HideFlags
};

struct Bag : BrannocObject // keeps references in a collected container
{
    brannoc::GCVector<BrannocObject*> contents;
};

struct TestClasses
{
    BrannocImage* engine;
    BrannocImage* game;
    BrannocClass *Object, *Component, *Behaviour, *GUIStyle, *Vector3, *HideFlags, *KorvaException, *SerializeField;
    BrannocClass *IScorer, *Actor, *Player, *Hit, *Bag, *Enemy;
    BrannocMethod *IScorer_Score, *Actor_Describe, *Player_Describe, *Player_Score;
    BrannocClassField *Player_s_Instance;
};

extern Player* gStaticPlayer; // the static field Player.s_Instance
extern int gPositionBindingCalls;

// Registers the test internal calls and assemblies and starts the runtime (once per process).
const TestClasses& StartRuntime();

// Looks a method up by name and parameter count, failing the test when it is missing.
BrannocMethod* MethodOf(BrannocClass* klass, const char* name, int paramCount = -1);

// Fixture that starts the runtime.
class ScriptRuntimeTest : public ::testing::Test
{
protected:
    void SetUp() override { classes = &StartRuntime(); }
    const TestClasses* classes = nullptr;
};

} // namespace testscripts
