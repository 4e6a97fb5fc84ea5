/*
 * Starts the engine once per process for the cloning tests and supplies the objects they work on:
 * probes and assets that record their awakes, fixture renderers and colliders, and script classes
 * in a test assembly. Awakes, resets and rect messages go through Record into one event list, and
 * calls to the script method go into a second; both lists live as long as the process and are
 * emptied by the world's destructor. Start-up depends on its order: native classes, script
 * classes, class initialisation, then the managers.
 */
#include "CloningTestSupport.h"

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/BatchDelete.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/BaseClasses/TestScriptRuntime.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Matrix4x4Simd.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

// RectListener is the only class in this list with an initialise callback, since it has message
// handlers to register.
IMPLEMENT_CLASS_FULL(CloneProbe, CloneProbe, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CloneProbe)
IMPLEMENT_CLASS_FULL(CloneAsset, CloneAsset, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(CloneAsset)
IMPLEMENT_CLASS_FULL(BoundsRenderer, BoundsRenderer, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(RectListener, RectListener, false, &RectListener::InitializeClass, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(Collider, Collider, true, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(BoxCollider, BoxCollider, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(SphereCollider, SphereCollider, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(CapsuleCollider, CapsuleCollider, false, nullptr, nullptr, nullptr)
IMPLEMENT_CLASS_FULL(MeshCollider, MeshCollider, false, nullptr, nullptr, nullptr)

// Registered as "SpriteRenderer" under the engine ID, in place of the engine's sprite renderer.
void TestSpriteRenderer::RegisterClass()
{
    // The base has to be registered before a class that names it as parent; the lookup keeps it
    // from being registered a second time.
    if (Object::ClassIDToRTTI(Super::GetClassIDStatic()) == nullptr)
        Super::RegisterClass();
    Object::RegisterClass(GetClassIDStatic(), Super::GetClassIDStatic(), "SpriteRenderer",
                          (int)sizeof(TestSpriteRenderer), ObjectFactoryFor<TestSpriteRenderer, false>(), false);
}

static void RegisterClass_TestSpriteRenderer()
{
    // TestSpriteRenderer has no macro line above, so its registration callback is passed by hand.
    RegisterInitializeClassCallback(TestSpriteRenderer::GetClassIDStatic(), &TestSpriteRenderer::RegisterClass, nullptr,
                                    nullptr, nullptr);
}

template<class TransferFunction>
void CloneProbe::Transfer(TransferFunction& transfer)
{
    // The base data goes first, and the order of the calls is the order in the stream. The awake
    // fields are left out, so what a clone holds in them comes from its own awake.
    Super::Transfer(transfer);
    transfer.Transfer(m_Target, "m_Target");
    transfer.Transfer(m_Data, "m_Data");
    transfer.Transfer(m_Value, "m_Value");
}

template<class TransferFunction>
void CloneAsset::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Value, "m_Value");
    transfer.Transfer(m_Bytes, "m_Bytes");
}

namespace
{
CloningScriptClasses gScriptClasses;

void Record(const char* what, Object* object, int value = 0)
{
    // Stays empty for assets and for components without a game object, so such events can be told
    // apart only by instance ID.
    std::string name;
    if (Korva::Component* component = ObjectCast<Korva::Component>(object))
        if (component->GetGameObjectPtr() != nullptr)
            name = component->GetGameObject().GetName();
    FixtureEvents().push_back({what, object->GetInstanceID(), value, name});
}

void RectMessage(void* receiver, int messageID, MessageData&)
{
    Object* object = static_cast<Object*>(receiver);
    // One handler serves both messages. Anything but the removal counts as "dimensions", which
    // holds because InitializeClass registers it for just these two.
    Record(messageID == kOnRectTransformRemoved.messageID ? "removed" : "dimensions", object);
}

// static void SendReapplyDrivenProperties(RectTransform)
BrannocObject* ReapplyThunk(BrannocObject*, void** args)
{
    // The argument is the script wrapper; the native object is found through the pointer cached in
    // it.
    Object* object = static_cast<Object*>(
        Scripting::GetCachedPtrFromScriptingWrapper(static_cast<ScriptingObject*>(static_cast<BrannocObject*>(args[0]))));
    Transform* transform = ObjectCast<Transform>(object);
    // A wrapper without a native object is still recorded, with ID 0 and position zero, so the
    // number of calls stays right.
    ReapplyCalls().push_back({object != nullptr ? object->GetInstanceID() : 0,
                              transform != nullptr ? transform->GetPosition() : Vector3f::zero});
    return nullptr;
}

void RegisterEngineClasses(BrannocImage* image, BrannocClass* objectClass)
{
    // A wrapper needs room for the cached native pointer at its fixed offset, so its size is that
    // offset plus one pointer.
    const size_t wrapperSize = kScriptWrapperCachedPtrOffset + sizeof(void*);
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "KorvaException", .parent = brannoc::Core().Exception});
    // Parents are defined before their children, because each definition takes the parent class as
    // a pointer.
    BrannocClass* component = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Component", .parent = objectClass, .size = wrapperSize});
    BrannocClass* transform = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Transform", .parent = component, .size = wrapperSize});
    BrannocClass* rect = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "RectTransform", .parent = transform, .size = wrapperSize});
    brannoc::AddMethod(rect, {.name = "SendReapplyDrivenProperties", .thunk = &ReapplyThunk,
                              .parameters = {brannoc_class_get_type(rect)}, .flags = brannoc::kMethodStatic});
    BrannocClass* behaviour = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "DizeVevozidez", .parent = component, .size = wrapperSize});
    // Kept for RegisterGameClasses, which derives the game classes from it; this function
    // therefore has to run first.
    gScriptClasses.behaviour = reinterpret_cast<ScriptingClass*>(behaviour);
}

void RegisterGameClasses(BrannocImage* image)
{
    BrannocClass* behaviour = reinterpret_cast<BrannocClass*>(gScriptClasses.behaviour);
    const size_t size = kScriptWrapperCachedPtrOffset + sizeof(void*);
    // Derived sits two levels below the engine's behaviour class and Other is a sibling of Base,
    // so tests can tell a derived match from an unrelated class.
    BrannocClass* base =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Base", .parent = behaviour, .size = size});
    BrannocClass* derived =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Derived", .parent = base, .size = size});
    BrannocClass* other =
        brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Other", .parent = behaviour, .size = size});
    gScriptClasses.base = reinterpret_cast<ScriptingClass*>(base);
    gScriptClasses.derived = reinterpret_cast<ScriptingClass*>(derived);
    gScriptClasses.other = reinterpret_cast<ScriptingClass*>(other);
}

bool SpriteOf(Korva::Component& spriteRenderer, UI::RectTransform::SpriteInfo& info)
{
    // The cast relies on the fixture being registered under the engine's sprite renderer ID.
    // Without a sprite the function returns false and leaves info untouched.
    TestSpriteRenderer& renderer = static_cast<TestSpriteRenderer&>(spriteRenderer);
    if (!renderer.m_HasSprite)
        return false;
    info = renderer.m_Sprite;
    return true;
}
}

std::vector<FixtureEvent>& FixtureEvents()
{
    static std::vector<FixtureEvent> events;
    return events;
}

std::vector<FixtureEvent> FixtureEventsOf(const std::string& what)
{
    std::vector<FixtureEvent> result;
    // Copies the matches in the order they were recorded, so the result stays valid when the
    // shared list is cleared.
    for (const FixtureEvent& event : FixtureEvents())
        if (event.what == what)
            result.push_back(event);
    return result;
}

std::vector<ReapplyCall>& ReapplyCalls()
{
    static std::vector<ReapplyCall> calls;
    return calls;
}

int CountReapplyCalls(int instanceID)
{
    int count = 0;
    for (const ReapplyCall& call : ReapplyCalls())
        count += call.instanceID == instanceID ? 1 : 0;
    return count;
}

const CloningScriptClasses& GetCloningScriptClasses()
{
    return gScriptClasses;
}

void CloneProbe::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    Record("awake", this, (int)mode);
    // A probe without a game object has no transform to read: the flag turns false and the stored
    // pose keeps its earlier value.
    Transform* transform = GetGameObjectPtr() != nullptr ? GetGameObject().QueryComponentTransform() : nullptr;
    m_AwakeSawTransform = transform != nullptr;
    if (transform != nullptr)
        transform->GetPositionAndRotation(m_AwakePosition, m_AwakeRotation);
}

void CloneAsset::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Counted on the object as well as in the event list, so the count survives when a test clears
    // the events.
    ++m_AwakeCount;
    Record("awake", this, (int)mode);
}

void BoundsRenderer::UpdateTransformInfo()
{
    ++m_UpdateCount;
    Matrix4x4f transformMatrix;
    GetGameObject().QueryComponentTransform()->CalculateTransformMatrix(transformMatrix);
    Matrix4x4f offset;
    offset.SetTranslate(m_Offset);
    MultiplyMatrices4x4(&transformMatrix, &offset, &m_TransformInfo.worldMatrix);
    // The world box is computed from the world matrix, so the matrix has to be filled first; the
    // local box is only read.
    TransformAABB(m_TransformInfo.localAABB, m_TransformInfo.worldMatrix, m_TransformInfo.worldAABB);
}

void RectListener::InitializeClass()
{
    // Handlers are registered by class ID. Start-up reaches this through CallInitializeClass,
    // after the message identifiers are set up and before the handlers are initialised.
    Korva::GameObject::RegisterMessageHandler(kRectListenerClassID, kOnRectTransformDimensionsChange, &RectMessage, 0);
    Korva::GameObject::RegisterMessageHandler(kRectListenerClassID, kOnRectTransformRemoved, &RectMessage, 0);
}

void Collider::Reset()
{
    Super::Reset();
    Record("reset", this);
}

void Collider::SmartReset()
{
    Super::SmartReset();
    // Recorded under a different text from Reset, so a test can see which of the two a code path
    // took.
    Record("smart reset", this);
}

void RecordingPhysics::CapsuleColliderSetHeight(CapsuleCollider& collider, float height)
{
    // Only notes the collider and the height in call order; the collider itself is not changed
    // here.
    m_Heights.push_back(std::make_pair(&collider, height));
}

void InitializeCloningTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;

    LogRecorder recorder;
    RegisterAllClasses();
    // The fixtures take the place of the placeholders under the engine IDs.
    RegisterClass_Collider();
    RegisterClass_BoxCollider();
    RegisterClass_SphereCollider();
    RegisterClass_CapsuleCollider();
    RegisterClass_MeshCollider();
    RegisterClass_TestSpriteRenderer();
    RegisterClass_CloneProbe();
    RegisterClass_CloneAsset();
    RegisterClass_BoundsRenderer();
    RegisterClass_RectListener();
    Object::InitializeAllClasses();
    // The engine's script classes come first, because the game classes registered next derive from
    // one of them.
    StartTestScriptRuntime(&RegisterEngineClasses);
    brannoc::RegisterAssembly("Game.dll", &RegisterGameClasses);
    BrannocManager& manager = GetBrannocManager();
    // The assembly must be both registered and on the name list before LoadAssemblies runs.
    manager.GetAssemblyNames().push_back("Game.dll");
    manager.LoadAssemblies();

    // Identifiers come before class initialisation, where RectListener registers its handlers by
    // message, and InitializeMessageHandlers follows once those registrations are in.
    Korva::GameObject::InitializeMessageIdentifiers();
    Object::CallInitializeClass();
    Object::CallPostInitializeClass();
    Korva::GameObject::InitializeMessageHandlers();
    ManagerContextInitializeClasses();
    SetManagerPtrInContext(ManagerContext::kTimeManager,
                           Object::Produce(ClassID(TimeManager), 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerPtrInContext(ManagerContext::kDelayedCallManager,
                           Object::Produce(ClassID(DelayedCallManager), 0, kMemBaseObject, kCreateObjectDefault));
    TagManager* tags = static_cast<TagManager*>(Object::Produce(ClassID(TagManager), 0, kMemBaseObject,
                                                                kCreateObjectDefault));
    // The default tags and layers are filled in before the manager goes into its slot, so nothing
    // finds it there empty.
    tags->RegisterDefaultTagsAndLayerMasks();
    SetManagerPtrInContext(ManagerContext::kTagManager, tags);
    UI::RectTransform::SetSpriteQuery(&SpriteOf);
}

FixtureWorld::~FixtureWorld()
{
    // Newest first: children and components made later go before what holds them.
    for (size_t i = m_Objects.size(); i-- > 0;)
    {
        // Destroying a game object takes its whole hierarchy along, so a later entry may already
        // be gone; its ID then gives null and is skipped.
        Object* object = Object::IDToPointer(m_Objects[i]);
        if (object == nullptr)
            continue;
        // A tracked component matches neither branch and is left alone, because it goes with its
        // game object.
        if (Korva::GameObject* gameObject = ObjectCast<Korva::GameObject>(object))
            DestroyGameObjectHierarchy(*gameObject);
        else if (ObjectCast<Korva::Component>(object) == nullptr)
            DestroySingleObject(object);
    }
    // Cleared last, so that events recorded during the destruction above go as well.
    FixtureEvents().clear();
    ReapplyCalls().clear();
}

void FixtureWorld::Track(Object* object)
{
    // Null is ignored, so a failed result can be passed straight in. An object tracked twice is
    // destroyed once, since the second lookup finds nothing.
    if (object != nullptr)
        m_Objects.push_back(object->GetInstanceID());
}

Korva::GameObject* FixtureWorld::Make(const char* name, Korva::GameObject* parent, bool rect)
{
    Korva::GameObject* gameObject = &CreateGameObject(name, rect ? "RectTransform" : "Transform", nullptr);
    // The local pose is kept, so a new child takes its place relative to the parent. Without a
    // parent the object stays a root.
    if (parent != nullptr)
        gameObject->QueryComponentTransform()->SetParent(parent->QueryComponentTransform(),
                                                         Transform::kParentKeepLocalPose);
    Track(gameObject);
    return gameObject;
}

Korva::Component* FixtureWorld::AddComponentOfClass(Korva::GameObject& gameObject, int classID)
{
    KorvaStr error;
    // No script class is passed, so this serves native components only.
    return AddComponent(gameObject, classID, nullptr, &error);
}

BrannocScript* FixtureWorld::NewScript(ScriptingClass* klass)
{
    BrannocScript* script = static_cast<BrannocScript*>(
        Object::Produce(ClassID(BrannocScript), 0, kMemBaseObject, kCreateObjectDefault));
    script->Reset();
    // Name and namespace are read from the class itself, but the assembly is fixed, so klass has
    // to be one of the classes in Game.dll: base, derived or other.
    script->InitializeAndRegisterScript("", scripting_class_get_name(klass), scripting_class_get_namespace(klass),
                                        "Game.dll", false);
    // Awoken only after the class names are set, so the awake works on a script that already knows
    // its class.
    script->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    Track(script);
    return script;
}
