// Internal-call bindings of KorvaEngine.Physics, Rigidbody, Collider, BoxCollider and MeshCollider.
#include <cmath>
#include <cstring>

#include "Runtime/Dynamics/Dynamics3/BoxCollider.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/MeshCollider.h"
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"
#include "Runtime/Dynamics/Dynamics3/RaycastHit.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Scripting/ScriptingManager.h"

namespace
{
// A direction not longer than this is refused (float bits 0x3727C5AC).
const float kMinRayDirectionLength = 1e-5f;

// The ray of origin and direction with the direction normalised; false for a refused direction (too short, or
// not a number).
bool MakeRay(const Vector3f& origin, const Vector3f& direction, Ray& ray)
{
    // For a direction of (3, 0, 4) the length is 5 and the ray gets (0.6, 0, 0.8). The caller's
    // direction length therefore has no influence on the distances of the query.
    const float length = Magnitude(direction);
    // Written as a negated comparison because a NaN length fails every ordered comparison; "length
    // <= limit" would let it through to the division. On refusal ray is left unassigned, so
    // callers must return without using it.
    if (!(length > kMinRayDirectionLength))
        return false;
    ray = Ray(origin, direction / length);
    return true;
}

// Copies the engine hit into the script record, the collider's wrapper in the collider's place.
void WriteScriptHit(const RaycastHit& hit, ScriptRaycastHit& record)
{
    // Copied field by field, since the two records differ in the collider: the engine hit holds an
    // engine pointer, the script record a script object.
    record.m_Point = hit.m_Point;
    record.m_Normal = hit.m_Normal;
    record.m_FaceID = hit.m_FaceID;
    record.m_Distance = hit.m_Distance;
    record.m_UV = hit.m_UV;
    record.m_Collider = Scripting::ScriptingWrapperFor(hit.m_Collider);
}

// Script booleans travel as one byte. Setters compare with 0, so any nonzero byte counts as true,
// and the queries answer with exactly 0 or 1.
typedef uint8_t ScriptingBool;
}

// KorvaEngine.Physics

ScriptingBool Physics_CUSTOM_INTERNAL_CALL_Internal_Raycast(const Vector3f* origin, const Vector3f* direction,
                                                            ScriptRaycastHit* hitInfo, float maxDistance,
                                                            int layerMask)
{
    // Cleared before anything can fail, so after a miss or a refused direction the script finds no
    // collider in the record. The other fields keep whatever the caller had in them.
    hitInfo->m_Collider = nullptr;
    Ray ray;
    // A direction too short to normalise counts as a miss, with no exception or log entry from
    // this function.
    if (!MakeRay(*origin, *direction, ray))
        return 0;
    RaycastHit hit;
    if (!GetPhysicsManager().Raycast(ray, maxDistance, hit, layerMask))
        return 0;
    // Reached on a hit alone, so the engine record is not copied out after a miss, when its
    // contents mean nothing.
    WriteScriptHit(hit, *hitInfo);
    return 1;
}

ScriptingBool Physics_CUSTOM_INTERNAL_CALL_Internal_RaycastTest(const Vector3f* origin, const Vector3f* direction,
                                                                float maxDistance, int layerMask)
{
    Ray ray;
    if (!MakeRay(*origin, *direction, ray))
        return 0;
    // Needs no hit record, so it suits scripts that ask just whether something is in the way; a
    // refused direction again answers 0.
    return GetPhysicsManager().RaycastTest(ray, maxDistance, layerMask) ? 1 : 0;
}

ScriptingArray* Physics_CUSTOM_INTERNAL_CALL_RaycastAll(const Vector3f* origin, const Vector3f* direction,
                                                        float maxDistance, int layerMask)
{
    Ray ray;
    // A refused direction gives an empty array, not null, so the script can loop over the result
    // without a test. The element size must be that of the script record, which is what the array
    // holds.
    if (!MakeRay(*origin, *direction, ray))
        return scripting_array_new(GetCommonScriptingClasses().raycastHit, (int)sizeof(ScriptRaycastHit), 0);
    // The engine's hits are turned into script records by the physics manager's own converter, not
    // by WriteScriptHit; a change to the script record's layout has to be made in both.
    return PhysicsManager::ConvertNativeRaycastHitsToManaged(
        GetPhysicsManager().RaycastAll(ray, maxDistance, layerMask));
}

// KorvaEngine.Rigidbody

void Rigidbody_CUSTOM_INTERNAL_get_velocity(ReadOnlyScriptingObjectOfType<Rigidbody> self, Vector3f* value)
{
    *value = self.GetReference().GetVelocity();
}

// Structures are not returned by value across this boundary: the getter writes through a pointer
// supplied by the caller, as the velocity getter above does.
void Rigidbody_CUSTOM_INTERNAL_get_rotation(ReadOnlyScriptingObjectOfType<Rigidbody> self, Quaternionf* value)
{
    *value = self.GetReference().GetRotation();
}

void Rigidbody_Set_Custom_PropUseGravity(ReadOnlyScriptingObjectOfType<Rigidbody> self, ScriptingBool value)
{
    self.GetReference().SetUseGravity(value != 0);
}

void Rigidbody_Set_Custom_PropIsKinematic(ReadOnlyScriptingObjectOfType<Rigidbody> self, ScriptingBool value)
{
    // The byte is turned into a real bool before it reaches the engine, so the setter never sees a
    // value such as 2.
    self.GetReference().SetIsKinematic(value != 0);
}

void Rigidbody_CUSTOM_INTERNAL_set_centerOfMass(ReadOnlyScriptingObjectOfType<Rigidbody> self, const Vector3f* value)
{
    self.GetReference().SetCenterOfMass(*value);
}

void Rigidbody_CUSTOM_INTERNAL_CALL_AddForce(ReadOnlyScriptingObjectOfType<Rigidbody> self, const Vector3f* force,
                                             int mode)
{
    // The mode arrives as a plain integer and is handed on unchanged. There is no range check
    // here; the same holds for relative force and torque.
    self.GetReference().AddForce(*force, mode);
}

void Rigidbody_CUSTOM_INTERNAL_CALL_AddRelativeForce(ReadOnlyScriptingObjectOfType<Rigidbody> self,
                                                     const Vector3f* force, int mode)
{
    // Takes the same arguments as AddForce and differs just in the engine method, so mixing up the
    // two registrations would compile without complaint.
    self.GetReference().AddRelativeForce(*force, mode);
}

void Rigidbody_CUSTOM_INTERNAL_CALL_AddTorque(ReadOnlyScriptingObjectOfType<Rigidbody> self, const Vector3f* torque,
                                              int mode)
{
    self.GetReference().AddTorque(*torque, mode);
}

void Rigidbody_CUSTOM_INTERNAL_CALL_MovePosition(ReadOnlyScriptingObjectOfType<Rigidbody> self,
                                                 const Vector3f* position)
{
    // The target is passed by address and read during the call; nothing here keeps the pointer
    // afterwards.
    self.GetReference().MovePosition(*position);
}

void Rigidbody_CUSTOM_INTERNAL_CALL_MoveRotation(ReadOnlyScriptingObjectOfType<Rigidbody> self,
                                                 const Quaternionf* rotation)
{
    self.GetReference().MoveRotation(*rotation);
}

// KorvaEngine.Collider

void Collider_Set_Custom_PropEnabled(ScriptingObjectOfType<Collider> self, ScriptingBool value)
{
    self.GetReference().SetEnabled(value != 0);
}

ScriptingObject* Collider_Get_Custom_PropAttachedRigidbody(ScriptingObjectOfType<Collider> self)
{
    // The body is handed to script as its wrapper object, since script code cannot hold the engine
    // pointer itself.
    return Scripting::ScriptingWrapperFor(self.GetReference().GetRigidbody());
}

void Collider_Set_Custom_PropSharedMaterial(ScriptingObjectOfType<Collider> self,
                                            ReadOnlyScriptingObjectOfType<PhysicMaterial> material)
{
    // Self is resolved before the material is looked at, so a bad collider is reported first and
    // nothing has been changed by then.
    Collider& collider = self.GetReference();
    PPtr<PhysicMaterial> reference;
    // The reference is built from the wrapper's instance ID, without resolving the material to an
    // engine pointer here. The collider thus receives a reference by ID, and no GetReference check
    // is made on the material.
    reference.SetInstanceID(Scripting::GetInstanceIDFromScriptingWrapper(material.GetScriptingObject()));
    collider.SetMaterial(reference);
}

void Collider_CUSTOM_INTERNAL_get_bounds(ScriptingObjectOfType<Collider> self, AABB* value)
{
    *value = self.GetReference().GetBounds();
}

ScriptingBool Collider_CUSTOM_INTERNAL_CALL_Internal_Raycast(ScriptingObjectOfType<Collider> self, const Ray* ray,
                                                             ScriptRaycastHit* hitInfo, float maxDistance)
{
    // The collider is cleared even before self is resolved, so no early exit can leave an old one
    // in the record.
    hitInfo->m_Collider = nullptr;
    const Collider& collider = self.GetReference();
    RaycastHit hit;
    // The ray comes ready-made from the script and does not pass through MakeRay, so its direction
    // is neither normalised nor tested for length here.
    if (!collider.Raycast(*ray, maxDistance, hit))
        return 0;
    WriteScriptHit(hit, *hitInfo);
    // Replaces the wrapper that WriteScriptHit has just looked up. The ray was tested against this
    // collider alone, so the script gets back the very object it made the call on. The line must
    // stay after WriteScriptHit, which would otherwise overwrite it.
    hitInfo->m_Collider = self.GetScriptingObject();
    return 1;
}

// KorvaEngine.BoxCollider

void BoxCollider_CUSTOM_INTERNAL_get_center(ReadOnlyScriptingObjectOfType<BoxCollider> self, Vector3f* value)
{
    *value = self.GetReference().GetCenter();
}

void BoxCollider_CUSTOM_INTERNAL_set_center(ReadOnlyScriptingObjectOfType<BoxCollider> self, const Vector3f* value)
{
    // The value is read through the pointer at once, so the script's variable can change
    // afterwards without affecting the collider through this pointer.
    self.GetReference().SetCenter(*value);
}

void BoxCollider_CUSTOM_INTERNAL_get_size(ReadOnlyScriptingObjectOfType<BoxCollider> self, Vector3f* value)
{
    *value = self.GetReference().GetSize();
}

void BoxCollider_CUSTOM_INTERNAL_set_size(ReadOnlyScriptingObjectOfType<BoxCollider> self, const Vector3f* value)
{
    self.GetReference().SetSize(*value);
}

// KorvaEngine.MeshCollider

ScriptingObject* MeshCollider_Get_Custom_PropSharedMesh(ReadOnlyScriptingObjectOfType<MeshCollider> self)
{
    // Hands out the mesh that the collider refers to, with no copy made here, so script changes to
    // it reach that same mesh.
    Mesh* mesh = self.GetReference().GetSharedMesh();
    return Scripting::ScriptingWrapperFor(mesh);
}

void MeshCollider_Set_Custom_PropSharedMesh(ReadOnlyScriptingObjectOfType<MeshCollider> self,
                                            ReadOnlyScriptingObjectOfType<Mesh> mesh)
{
    MeshCollider& collider = self.GetReference();
    PPtr<Mesh> reference;
    // Works as for the shared material above: the mesh is passed on by instance ID, after self has
    // been resolved, and is not itself resolved in this function.
    reference.SetInstanceID(Scripting::GetInstanceIDFromScriptingWrapper(mesh.GetScriptingObject()));
    collider.SetSharedMesh(reference);
}

void MeshCollider_Set_Custom_PropConvex(ReadOnlyScriptingObjectOfType<MeshCollider> self, ScriptingBool value)
{
    self.GetReference().SetConvex(value != 0);
}

// Defines one registration function per binding; defining it binds nothing until it is called.
// Because the function's address is taken without a signature, a binding must not be overloaded,
// or the name becomes ambiguous.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

// The registered name carries the INTERNAL_CALL_ prefix of the script's private extern method. It
// has to equal that declaration, not the public method scripts normally call.
KORVA_REGISTER(Physics, INTERNAL_CALL_Internal_Raycast, Physics_CUSTOM_INTERNAL_CALL_Internal_Raycast)
KORVA_REGISTER(Physics, INTERNAL_CALL_Internal_RaycastTest, Physics_CUSTOM_INTERNAL_CALL_Internal_RaycastTest)
KORVA_REGISTER(Physics, INTERNAL_CALL_RaycastAll, Physics_CUSTOM_INTERNAL_CALL_RaycastAll)
KORVA_REGISTER(Rigidbody, INTERNAL_get_velocity, Rigidbody_CUSTOM_INTERNAL_get_velocity)
KORVA_REGISTER(Rigidbody, set_useGravity, Rigidbody_Set_Custom_PropUseGravity)
KORVA_REGISTER(Rigidbody, set_isKinematic, Rigidbody_Set_Custom_PropIsKinematic)
KORVA_REGISTER(Rigidbody, INTERNAL_CALL_AddForce, Rigidbody_CUSTOM_INTERNAL_CALL_AddForce)
KORVA_REGISTER(Rigidbody, INTERNAL_CALL_AddRelativeForce, Rigidbody_CUSTOM_INTERNAL_CALL_AddRelativeForce)
KORVA_REGISTER(Rigidbody, INTERNAL_CALL_AddTorque, Rigidbody_CUSTOM_INTERNAL_CALL_AddTorque)
KORVA_REGISTER(Rigidbody, INTERNAL_set_centerOfMass, Rigidbody_CUSTOM_INTERNAL_set_centerOfMass)
KORVA_REGISTER(Rigidbody, INTERNAL_get_rotation, Rigidbody_CUSTOM_INTERNAL_get_rotation)
KORVA_REGISTER(Rigidbody, INTERNAL_CALL_MovePosition, Rigidbody_CUSTOM_INTERNAL_CALL_MovePosition)
KORVA_REGISTER(Rigidbody, INTERNAL_CALL_MoveRotation, Rigidbody_CUSTOM_INTERNAL_CALL_MoveRotation)
KORVA_REGISTER(Collider, set_enabled, Collider_Set_Custom_PropEnabled)
KORVA_REGISTER(Collider, get_attachedRigidbody, Collider_Get_Custom_PropAttachedRigidbody)
KORVA_REGISTER(Collider, set_sharedMaterial, Collider_Set_Custom_PropSharedMaterial)
KORVA_REGISTER(Collider, INTERNAL_get_bounds, Collider_CUSTOM_INTERNAL_get_bounds)
KORVA_REGISTER(Collider, INTERNAL_CALL_Internal_Raycast, Collider_CUSTOM_INTERNAL_CALL_Internal_Raycast)
KORVA_REGISTER(BoxCollider, INTERNAL_get_center, BoxCollider_CUSTOM_INTERNAL_get_center)
KORVA_REGISTER(BoxCollider, INTERNAL_set_center, BoxCollider_CUSTOM_INTERNAL_set_center)
KORVA_REGISTER(BoxCollider, INTERNAL_get_size, BoxCollider_CUSTOM_INTERNAL_get_size)
KORVA_REGISTER(BoxCollider, INTERNAL_set_size, BoxCollider_CUSTOM_INTERNAL_set_size)
KORVA_REGISTER(MeshCollider, get_sharedMesh, MeshCollider_Get_Custom_PropSharedMesh)
KORVA_REGISTER(MeshCollider, set_sharedMesh, MeshCollider_Set_Custom_PropSharedMesh)
KORVA_REGISTER(MeshCollider, set_convex, MeshCollider_Set_Custom_PropConvex)
#undef KORVA_REGISTER
