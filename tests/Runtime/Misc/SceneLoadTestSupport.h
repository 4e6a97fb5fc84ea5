#pragma once

// The scene-loading tests' classes and fixture: a level manager and a probe component of their own, and helpers
// that make scene objects in code and watch them go.
#include <string>
#include <vector>

#include "PlayerTestSupport.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/PPtr.h"

// A level manager for the scene tests, under a class ID of its own.
class SceneLevelManager : public LevelGameManager
{
    REGISTER_DERIVED_CLASS_WITH_ID(SceneLevelManager, LevelGameManager, 293)
public:
    SceneLevelManager(MemLabelId label, ObjectCreationMode mode) : LevelGameManager(label, mode) {}
};

// A component holding one stored reference; records "<game object>:<level>" for every "OnLevelWasLoaded".
class SceneProbe : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(SceneProbe, Korva::Component, 295)
    DECLARE_OBJECT_SERIALIZE()
public:
    SceneProbe(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();

    PPtr<Object> m_Ref;
    static std::vector<std::string> s_LevelsLoaded;
};

class SceneLoadTest : public PlayerFixture
{
protected:
    void SetUp() override;
    void TearDown() override;

    static void StartTracing();
    static void StopTracing();

    // Records "destroyed:<name>" in the trace when the object goes; the name must outlive the object.
    static void Watch(Object* object, const char* name);
    static Korva::GameObject* NewGameObject(const char* name, Korva::GameObject* parent, int hideFlags,
                                            bool withTransform = true);
    // An object that is neither a game object nor a manager.
    static Object* NewAsset(const char* name, int hideFlags);
    // The position of the first such entry of the trace; the trace's size when there is none.
    static size_t Position(const std::string& entry);
    static bool Alive(int instanceID) { return Object::IDToPointer(instanceID) != nullptr; }
};

// The names of the live game objects, sorted.
std::vector<std::string> LiveGameObjectNames();
