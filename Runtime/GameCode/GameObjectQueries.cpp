/*
 * Looks up game objects by tag and components by class or script, describes objects as text, and
 * builds the primitive objects. Tag searches walk the manager's list of tagged objects, while
 * component searches scan an object's component list and go up or down the hierarchy through its
 * transform. Searches that fill an array append to it without clearing it, so a caller can gather
 * several results in one array. CreatePrimitive picks its parts from a table indexed by the
 * primitive type.
 */
#include "Runtime/GameCode/GameObjectQueries.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Dynamics/IPhysics.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Utilities/TextUtilities.h"

using Korva::GameObjectManager;
using Korva::GetGameObjectManagerPtr;

namespace
{
// Used for the capsule and the cylinder alike, as both carry a CapsuleCollider.
const float kPrimitiveCapsuleHeight = 2.0f;

struct PrimitiveDescription
{
    const char* name;
    const char* colliderName;
    const char* meshName;
};
// The row number is the primitive type, so the rows must stay in the order of the type constants.
// Type 3, for example, gives "Cube" with a BoxCollider.
const PrimitiveDescription kPrimitives[] = {
    {"Sphere", "SphereCollider", "New-Sphere.fbx"},
    {"Capsule", "CapsuleCollider", "New-Capsule.fbx"},
    {"Cylinder", "CapsuleCollider", "New-Cylinder.fbx"},
    {"Cube", "BoxCollider", "Cube.fbx"},
    {"Plane", "MeshCollider", "New-Plane.fbx"},
    {"Quad", "MeshCollider", "Quad.fbx"},
};
// Follows the table's size, so the range checks stay right when a row is added.
const int kPrimitiveCount = (int)(sizeof(kPrimitives) / sizeof(kPrimitives[0]));

// The class itself counts as a match, as does a class derived from it; a null class does not.
bool IsScriptClassOrDerived(ScriptingClass* klass, ScriptingClass* base)
{
    return klass != nullptr && (klass == base || scripting_class_is_subclass_of(klass, base));
}

// Lists an object's components before those of its children. With includeInactive false, an
// inactive object loses only its own components; its children are still visited and judged by
// themselves.
void CollectInChildren(const Korva::GameObject& gameObject, bool includeInactive, int classID,
                       dynamic_array<Korva::Component*>& result)
{
    if (includeInactive || gameObject.IsActive())
    {
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            if (Object::IsDerivedFromClassID(gameObject.GetComponentClassIDAtIndex(i), classID))
                if (Korva::Component* component = gameObject.GetComponentPtrAtIndex(i))
                    result.push_back(component);
    }
    Transform* transform = gameObject.QueryComponentTransform();
    if (transform == nullptr)
        return;
    for (size_t i = 0; i < transform->GetChildrenCount(); ++i)
    {
        Transform* child = transform->GetChildPtr(i);
        if (child != nullptr && child->GetGameObjectPtr() != nullptr)
            CollectInChildren(child->GetGameObject(), includeInactive, classID, result);
    }
}

// Recurses to the root before appending anything, so names come out from the top down. For Hand
// under Arm under Root it appends "Root", "/", "Arm", "/", "Hand"; the root gets no leading slash.
void AppendNamePath(Transform& transform, KorvaStr& path)
{
    if (Transform* parent = transform.GetParent())
    {
        AppendNamePath(*parent, path);
        path += '/';
    }
    path += transform.GetName();
}
}

// Returns the first match in the order of the manager's list. Tag 0 finds nothing.
Korva::GameObject* FindGameObjectWithTag(unsigned tag)
{
    GameObjectManager* manager = GetGameObjectManagerPtr();
    if (manager == nullptr || tag == 0)
        return nullptr;
    for (GameObjectManager::GameObjectList::iterator it = manager->m_TaggedNodes.begin();
         it != manager->m_TaggedNodes.end(); ++it)
    {
        Korva::GameObject* gameObject = (*it).GetData();
        if (gameObject->GetTag() == tag)
            return gameObject;
    }
    return nullptr;
}

void FindGameObjectsWithTag(unsigned tag, dynamic_array<Korva::GameObject*>& result)
{
    GameObjectManager* manager = GetGameObjectManagerPtr();
    if (manager == nullptr || tag == 0)
        return;
    for (GameObjectManager::GameObjectList::iterator it = manager->m_TaggedNodes.begin();
         it != manager->m_TaggedNodes.end(); ++it)
    {
        Korva::GameObject* gameObject = (*it).GetData();
        if (gameObject->GetTag() == tag)
            result.push_back(gameObject);
    }
}

// A tagged object does not end the search by itself. It must carry a component of exactly the
// Camera class that is currently added to its managers; otherwise the next tagged object is tried.
Behaviour* FindMainCamera()
{
    GameObjectManager* manager = GetGameObjectManagerPtr();
    if (manager == nullptr)
        return nullptr;
    for (GameObjectManager::GameObjectList::iterator it = manager->m_TaggedNodes.begin();
         it != manager->m_TaggedNodes.end(); ++it)
    {
        Korva::GameObject* gameObject = (*it).GetData();
        if (gameObject->GetTag() != kMainCameraTag)
            continue;
        Behaviour* camera =
            ObjectCast<Behaviour>(gameObject->QueryComponentExactTypeImplementation(ClassID(Camera)));
        if (camera != nullptr && camera->IsAddedToManagers())
            return camera;
    }
    return nullptr;
}

int ExtractTagThrowing(ICallString& name)
{
    if (name.IsNull())
        Scripting::RaiseNullException("Tag: tag name is null.");
    const std::string text = name.AsUTF8();
    TagManager* tags = GetTagManager();
    // A missing tag manager gives -1 as well, so it is reported in the same way as an undefined
    // tag.
    const int tag = tags != nullptr ? tags->StringToTag(KorvaStr(text.c_str())) : -1;
    if (tag == -1)
        Scripting::RaiseBrannocException("Tag: %s is not defined.", text.c_str());
    return tag;
}

// The script matters only for DizeVevozidez: its components share a native class, so they are told
// apart by their scripting class. A null script, or one without a class, then finds nothing. For
// other class IDs the script is ignored.
Korva::Component* GetComponentWithScript(Korva::GameObject& gameObject, int classID, BrannocScript* script)
{
    if (classID != ClassID(DizeVevozidez))
        return gameObject.QueryComponentImplementation(classID);
    ScriptingClass* scriptClass = script != nullptr ? script->GetClass() : nullptr;
    if (scriptClass == nullptr)
        return nullptr;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        if (!Object::IsDerivedFromClassID(gameObject.GetComponentClassIDAtIndex(i), ClassID(DizeVevozidez)))
            continue;
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(gameObject.GetComponentPtrAtIndex(i));
        // A behaviour without a scripting instance is passed over, even if its class would match.
        if (behaviour == nullptr || behaviour->GetInstance() == nullptr)
            continue;
        if (IsScriptClassOrDerived(behaviour->GetClass(), scriptClass))
            return behaviour;
    }
    return nullptr;
}

void GetComponentsInChildren(const Korva::GameObject& gameObject, bool includeInactive, int classID,
                             dynamic_array<Korva::Component*>& result)
{
    CollectInChildren(gameObject, includeInactive, classID, result);
}

// The same parent-first walk as CollectInChildren, but with no regard to whether objects are
// active. Asked for Collider, the false variant finds a BoxCollider, while the true variant
// accepts only components whose class ID is Collider itself.
template<bool kExactType>
void GetComponentsInChildrenImpl(Korva::GameObject& gameObject, int classID, dynamic_array<Korva::Component*>& result)
{
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        const int componentClass = gameObject.GetComponentClassIDAtIndex(i);
        const bool matches =
            kExactType ? componentClass == classID : Object::IsDerivedFromClassID(componentClass, classID);
        if (matches)
            if (Korva::Component* component = gameObject.GetComponentPtrAtIndex(i))
                result.push_back(component);
    }
    Transform* transform = gameObject.QueryComponentTransform();
    if (transform == nullptr)
        return;
    for (size_t i = 0; i < transform->GetChildrenCount(); ++i)
    {
        Transform* child = transform->GetChildPtr(i);
        if (child != nullptr && child->GetGameObjectPtr() != nullptr)
            GetComponentsInChildrenImpl<kExactType>(child->GetGameObject(), classID, result);
    }
}
// The template's body is in this source file, so code elsewhere can link only against the variants
// instantiated here.
template void GetComponentsInChildrenImpl<true>(Korva::GameObject&, int, dynamic_array<Korva::Component*>&);
template void GetComponentsInChildrenImpl<false>(Korva::GameObject&, int, dynamic_array<Korva::Component*>&);

// Starts at the object itself and climbs, so the nearest match wins. An object without a transform
// yields null, even if it holds such a component.
Korva::Component* FindAncestorComponentExactTypeImpl(Korva::GameObject& gameObject, int classID)
{
    for (Transform* transform = gameObject.QueryComponentTransform(); transform != nullptr;
         transform = transform->GetParent())
    {
        Korva::GameObject* owner = transform->GetGameObjectPtr();
        // The loop's step still runs on continue, so a transform without an owner does not stop
        // the climb.
        if (owner == nullptr)
            continue;
        if (Korva::Component* component = owner->QueryComponentExactTypeImplementation(classID))
            return component;
    }
    return nullptr;
}

// The order counts: SmartReset works on top of the values left by Reset, and the awake comes last
// so that it sees the final ones.
void SmartResetObject(Object& object)
{
    object.Reset();
    object.SmartReset();
    object.AwakeFromLoad((AwakeFromLoadMode)0);
}

// A mesh filter on "Floor" reads "Floor (KorvaEngine.MeshFilter)". A script behaviour shows its
// script's full class name instead, without that prefix.
KorvaStr KorvaObjectToString(Object* object)
{
    if (object == nullptr)
        return "null";
    KorvaStr type;
    if (DizeVevozidez* behaviour = ObjectCast<DizeVevozidez>(object))
        type = behaviour->GetScriptFullClassName();
    else
        type = KorvaStr("KorvaEngine.") + object->GetClassName();
    return Format("%s (%s)", object->GetName(), type.c_str());
}

// Takes a game object or a component, whose owner then supplies the path. The result is empty when
// no game object or no transform is found.
KorvaStr GetSceneHierarchyPath(Object* object)
{
    Korva::GameObject* gameObject = ObjectCast<Korva::GameObject>(object);
    if (gameObject == nullptr)
        if (Korva::Component* component = ObjectCast<Korva::Component>(object))
            gameObject = component->GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    KorvaStr path;
    if (transform != nullptr)
        AppendNamePath(*transform, path);
    return path;
}

KorvaStr GetSceneHierarchyPathDescriptive(Object* object)
{
    const KorvaStr path = GetSceneHierarchyPath(object);
    // An empty path is returned as it is, so callers do not get a label around nothing. Otherwise
    // the text reads like: Scene hierarchy path "Root/Hand".
    if (path.empty())
        return path;
    return KorvaStr("Scene hierarchy path \"") + path + "\"";
}

Korva::GameObject* CreatePrimitive(int type)
{
    // Checked here as well as in the other overload, because the table is indexed for the name
    // before that overload runs.
    if (type < 0 || type >= kPrimitiveCount)
        return nullptr;
    return CreatePrimitive(KorvaStr(kPrimitives[type].name), type);
}

// Null for a type outside the table; nothing has been created at that point.
Korva::GameObject* CreatePrimitive(const KorvaStr& name, int type)
{
    if (type < 0 || type >= kPrimitiveCount)
        return nullptr;
    const PrimitiveDescription& primitive = kPrimitives[type];
    Korva::GameObject& gameObject =
        CreateGameObject(name, "MeshFilter", primitive.colliderName, "MeshRenderer", nullptr);

    // The mesh is assigned first, so it is already in place when the collider is reset below.
    if (MeshFilter* filter = ObjectCast<MeshFilter>(gameObject.QueryComponentImplementation(ClassID(MeshFilter))))
    {
        Object* mesh = GetBuiltinResourceManager().GetResource(ClassID(Mesh), primitive.meshName);
        PPtr<Mesh> reference;
        // If the built-in mesh is not found, the filter gets a null reference and the object is
        // still created.
        reference.SetInstanceID(mesh != nullptr ? mesh->GetInstanceID() : 0);
        filter->SetSharedMesh(reference);
    }

    // The sphere takes neither branch and keeps its collider as it was created.
    if (type == kPrimitiveCapsule || type == kPrimitiveCylinder)
    {
        Korva::Component* capsule = gameObject.QueryComponentExactTypeImplementation(ClassID(CapsuleCollider));
        // The collider class is known here only by its ID: the physics module sets the height.
        if (capsule != nullptr && GetIPhysics() != nullptr)
            GetIPhysics()->CapsuleColliderSetHeight(*reinterpret_cast<CapsuleCollider*>(capsule),
                                                    kPrimitiveCapsuleHeight);
    }
    else if (type == kPrimitiveCube || type == kPrimitivePlane || type == kPrimitiveQuad)
    {
        // Asking for the base class covers both the cube's BoxCollider and the MeshCollider of the
        // plane and quad.
        if (Korva::Component* collider = gameObject.QueryComponentImplementation(ClassID(Collider)))
            SmartResetObject(*collider);
    }

    // The base class query finds the MeshRenderer added above; the default material goes into its
    // slot 0.
    if (Renderer* renderer = ObjectCast<Renderer>(gameObject.QueryComponentImplementation(ClassID(Renderer))))
        renderer->SetMaterial(PPtr<Korva::Material>(Korva::Material::GetDefaultDiffuseMaterial()), 0);
    return &gameObject;
}
