#pragma once

// Fixture classes for cloning, queries, primitives, rect transforms and bounds: test classes on free IDs, and small
// stand-ins of later subsystems' classes under their engine IDs and names (mesh, colliders, light, sprite renderer);
// cameras are the engine's own.
#include <string>
#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "fakes/NullPhysics.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"

enum
{
    kCloneProbeClassID = 286,    // Component with a reference, a byte array and a value; records its awakes
    kCloneAssetClassID = 287,    // NamedObject with a value; counts its awakes
    kBoundsRendererClassID = 288, // Renderer whose world matrix is the transform's times an offset
    kRectListenerClassID = 289   // Component recording the rect-transform messages
};

// What fixture objects saw, in order.
struct FixtureEvent
{
    std::string what;   // "awake", "reset", "smart reset", "dimensions", "removed", "reapply"
    int instanceID;
    int value;          // awake mode
    std::string name;   // the game object's name, when there is one
};
std::vector<FixtureEvent>& FixtureEvents();
std::vector<FixtureEvent> FixtureEventsOf(const std::string& what);

class CloneProbe : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(CloneProbe, Korva::Component, kCloneProbeClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    CloneProbe(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode), m_Data(label) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    PPtr<Object> m_Target;
    dynamic_array<uint8_t> m_Data;
    int m_Value = 0;

    // What the last awake saw of the owner's transform.
    Vector3f m_AwakePosition;
    Quaternionf m_AwakeRotation;
    bool m_AwakeSawTransform = false;
};

class CloneAsset : public NamedObject
{
    REGISTER_DERIVED_CLASS_WITH_ID(CloneAsset, NamedObject, kCloneAssetClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    CloneAsset(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode), m_Bytes(label) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    int m_Value = 0;
    dynamic_array<uint8_t> m_Bytes;
    int m_AwakeCount = 0;
};

class BoundsRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS_WITH_ID(BoundsRenderer, Renderer, kBoundsRendererClassID)
public:
    BoundsRenderer(MemLabelId label, ObjectCreationMode mode) : Renderer(label, mode) {}
    void Render(int, const ChannelAssigns&) override {}
    void UpdateTransformInfo() override;

    Vector3f m_Offset;
    int m_UpdateCount = 0;
};

class RectListener : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(RectListener, Korva::Component, kRectListenerClassID)
public:
    RectListener(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();
};

// Stand-ins under engine IDs.
class Collider : public Korva::Component
{
    REGISTER_DERIVED_CLASS_WITH_ID(Collider, Korva::Component, ClassID(Collider))
public:
    Collider(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    void Reset() override;
    void SmartReset() override;
};

#define KORVA_COLLIDER_FIXTURE(NAME) \
    class NAME : public Collider \
    { \
        REGISTER_DERIVED_CLASS_WITH_ID(NAME, Collider, ClassID(NAME)) \
    public: \
        NAME(MemLabelId label, ObjectCreationMode mode) : Collider(label, mode) {} \
    };
KORVA_COLLIDER_FIXTURE(BoxCollider)
KORVA_COLLIDER_FIXTURE(SphereCollider)
KORVA_COLLIDER_FIXTURE(CapsuleCollider)
KORVA_COLLIDER_FIXTURE(MeshCollider)
#undef KORVA_COLLIDER_FIXTURE

class FixtureBehaviour : public Behaviour
{
public:
    FixtureBehaviour(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    void AddToManager() override {}
    void RemoveFromManager() override {}
};

class TestSpriteRenderer : public Renderer
{
    REGISTER_DERIVED_CLASS_WITH_ID(SpriteRenderer, Renderer, ClassID(SpriteRenderer))
public:
    TestSpriteRenderer(MemLabelId label, ObjectCreationMode mode) : Renderer(label, mode) {}
    void Render(int, const ChannelAssigns&) override {}

    bool m_HasSprite = false;
    UI::RectTransform::SpriteInfo m_Sprite = {};
};

// Records the capsule heights it is asked to set; the other operations do nothing.
class RecordingPhysics : public NullPhysics
{
public:
    void CapsuleColliderSetHeight(CapsuleCollider& collider, float height) override;
    std::vector<std::pair<CapsuleCollider*, float> > m_Heights;
};

// Script classes of the test runtime.
struct CloningScriptClasses
{
    ScriptingClass* behaviour;   // KorvaEngine.DizeVevozidez
    ScriptingClass* base;        // Game.Base : DizeVevozidez
    ScriptingClass* derived;     // Game.Derived : Game.Base
    ScriptingClass* other;       // Game.Other : DizeVevozidez
};
const CloningScriptClasses& GetCloningScriptClasses();
// The rect transforms passed to KorvaEngine.RectTransform.SendReapplyDrivenProperties, with their world position
// at the call.
struct ReapplyCall
{
    int instanceID;
    Vector3f position;
};
std::vector<ReapplyCall>& ReapplyCalls();
int CountReapplyCalls(int instanceID);

// Registers the engine's classes and the fixtures, starts the script runtime with the managers the tests use (tag
// manager with the default tags, script manager), once per process.
void InitializeCloningTestClasses();

// Game objects, components and assets made by a test, destroyed at its end.
class FixtureWorld
{
public:
    ~FixtureWorld();

    // An active game object with a transform (or a rect transform) under parent.
    Korva::GameObject* Make(const char* name, Korva::GameObject* parent = nullptr, bool rect = false);
    template<class T>
    T* Add(Korva::GameObject& gameObject)
    {
        return static_cast<T*>(AddComponentOfClass(gameObject, T::GetClassIDStatic()));
    }
    Korva::Component* AddComponentOfClass(Korva::GameObject& gameObject, int classID);
    // Keeps an object (or the root of a hierarchy) for destruction.
    void Track(Object* object);
    template<class T>
    T* NewAsset()
    {
        T* asset = static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
        asset->Reset();
        Track(asset);
        return asset;
    }
    // A script asset of the class, registered with the script manager.
    class BrannocScript* NewScript(ScriptingClass* klass);

private:
    std::vector<int> m_Objects;
};
