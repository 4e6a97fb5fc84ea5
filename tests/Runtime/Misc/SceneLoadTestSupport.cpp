/*
 * Implements the test classes and helpers behind the scene-loading tests. Destroyed objects and
 * received level messages are turned into strings, the first in the shared trace log and the
 * second in a static list, so tests can compare order and content as text. Class registration is
 * handed to the player fixture as a function pointer in SetUp, so it has to be set before a test
 * starts the player.
 */
#include "SceneLoadTestSupport.h"

#include <algorithm>

#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

// The level manager needs no class set-up, whereas SceneProbe passes InitializeClass so that its
// message handler gets registered.
IMPLEMENT_CLASS_FULL(SceneLevelManager, SceneLevelManager, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(SceneProbe, SceneProbe, false, &SceneProbe::InitializeClass, nullptr, nullptr)

std::vector<std::string> SceneProbe::s_LevelsLoaded;

// One template serves each transfer direction, so the base data followed by m_Ref is the stored
// order for reading and writing alike.
template<class TransferFunction>
void SceneProbe::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Ref, "m_Ref");
}

IMPLEMENT_OBJECT_SERIALIZE(SceneProbe)

namespace
{
// A probe on "Ball" that hears of level 1 adds "Ball:1"; one without a game object adds "?:1".
void RecordLevelWasLoaded(void* receiver, int, MessageData& data)
{
    SceneProbe* probe = static_cast<SceneProbe*>(receiver);
    const char* owner = probe->GetGameObjectPtr() != nullptr ? probe->GetGameObject().GetName() : "?";
    SceneProbe::s_LevelsLoaded.push_back(std::string(owner) + ":" + std::to_string((int)data.data));
}

void TraceDestroyed(void* userData, void*, int)
{
    testprobe::Trace(std::string("destroyed:") + static_cast<const char*>(userData));
}

void RegisterSceneTestClasses()
{
    RegisterClass_SceneLevelManager();
    RegisterClass_SceneProbe();
}
}

void SceneProbe::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(GetClassIDStatic(), kLevelWasLoaded, RecordLevelWasLoaded,
                                              kMessageInt);
}

// The level list is static and would otherwise carry entries from one test into the next.
void SceneLoadTest::SetUp()
{
    PlayerFixture::SetUp();
    s_RegisterTestClasses = &RegisterSceneTestClasses;
    SceneProbe::s_LevelsLoaded.clear();
}

void SceneLoadTest::TearDown()
{
    PlayerFixture::TearDown();
}

// Clearing first makes positions count from the traced step. Stopping leaves the entries in place,
// so they can be examined afterwards.
void SceneLoadTest::StartTracing()
{
    testprobe::TraceLog().clear();
    testprobe::TraceEnabled() = true;
}

void SceneLoadTest::StopTracing()
{
    testprobe::TraceEnabled() = false;
}

void SceneLoadTest::Watch(Object* object, const char* name)
{
    // A fatal assertion leaves just this helper: the test is marked failed, but the caller carries
    // on.
    ASSERT_NE(nullptr, object);
    object->AddEvent(&TraceDestroyed, const_cast<char*>(name));
}

// The parent takes effect through the transforms, so it is ignored when withTransform is false.
Korva::GameObject* SceneLoadTest::NewGameObject(const char* name, Korva::GameObject* parent, int hideFlags,
                                                bool withTransform)
{
    Korva::GameObject* gameObject = static_cast<Korva::GameObject*>(
        Object::Produce(ClassID(GameObject), 0, kMemBaseObject, kCreateObjectDefault));
    gameObject->Reset();
    gameObject->SetName(name);
    if (withTransform)
    {
        Transform* transform =
            static_cast<Transform*>(Object::Produce(ClassID(Transform), 0, kMemBaseObject, kCreateObjectDefault));
        transform->Reset();
        gameObject->AddComponentInternal(transform);
        if (parent != nullptr)
            transform->SetParentInternal(parent->QueryComponentTransform());
    }
    gameObject->Activate();
    gameObject->SetHideFlags(hideFlags);
    Watch(gameObject, name);
    return gameObject;
}

Object* SceneLoadTest::NewAsset(const char* name, int hideFlags)
{
    Object* object = Object::Produce(TracingBehaviour::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault);
    object->Reset();
    object->SetHideFlags(hideFlags);
    Watch(object, name);
    return object;
}

// A missing entry sorts behind each present one. Position(a) < Position(b) therefore proves that a
// was traced, but says nothing of b.
size_t SceneLoadTest::Position(const std::string& entry)
{
    const std::vector<std::string>& trace = testprobe::TraceLog();
    return std::find(trace.begin(), trace.end(), entry) - trace.begin();
}

std::vector<std::string> LiveGameObjectNames()
{
    std::vector<Object*> found;
    Object::FindObjectsOfType(ClassID(GameObject), &found, false);
    std::vector<std::string> names;
    for (Object* object : found)
        if ((object->GetHideFlags() & 1) == 0) // hidden from the hierarchy: the engine's own objects
            names.push_back(static_cast<Korva::GameObject*>(object)->GetName());
    // Sorting allows comparison with a literal list. Duplicates stay, so an object loaded twice
    // shows up as two names.
    std::sort(names.begin(), names.end());
    return names;
}
