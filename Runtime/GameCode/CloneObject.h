#pragma once

// Deep copies of engine objects: a game object (or one of its components) with its whole transform subtree, or a
// lone object. References inside the copied set go to the copies; references outside it stay.
#include <functional>
#include <utility>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Utilities/vector_map.h"

class Object;
class Transform;
namespace Korva
{
class GameObject;
}

// Source instance ID -> clone instance ID: exactly the objects that get copies.
typedef vector_map<int, int, std::less<int>, stl_allocator<std::pair<int, int>, 90 /* TempAlloc */> > TempRemapTable;

// Renames references to objects of the table to their clones; others pass unchanged.
class RemapFunctorTempRemapTable : public GenerateIDFunctor
{
public:
    explicit RemapFunctorTempRemapTable(const TempRemapTable& table) : m_Table(table) {}
    int GenerateInstanceID(int instanceID, TransferMetaFlags metaFlags) override;

private:
    const TempRemapTable& m_Table;
};

// The clone of source, named with "(Clone)" appended and awoken as an instantiated object.
Object* CloneObject(Object& source);
// As CloneObject, with the clone's transform placed at the world position and rotation before any awake.
Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation);

// The same without the awake step, filling the caller's table.
Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation,
                          TempRemapTable& remap);
Object* CloneObjectImpl(Object* source, TempRemapTable& remap);

// The steps.
void CollectAndProduceClonedIsland(Object& source, TempRemapTable& remap);
Korva::GameObject* CollectAndProduceGameObjectHierarchy(Korva::GameObject& source, Transform* sourceTransform,
                                                       TempRemapTable& remap);
Object* CollectAndProduceSingleObject(Object& source, TempRemapTable& remap);
// A new object of exactly the source's class; the caller holds the object-creation lock.
Object* ProduceClone(Object& source);
void AwakeAndActivateClonedObjects(const TempRemapTable& remap);
