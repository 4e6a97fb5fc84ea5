// Internal-call bindings of KorvaEngine.Physics2D, Rigidbody2D, Collider2D, BoxCollider2D, EdgeCollider2D and
// PolygonCollider2D.
#include <cstring>

#include "Runtime/Graphics/Polygon2D.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ColliderShapes2D.h"
#include "Runtime/Physics2D/IPhysics2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DMaterial.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Serves script queries and changes for 2D physics, working with the 2D physics manager for world
// queries and with wrapped bodies and colliders for the rest. Query results come back as script
// records in which the engine collider is replaced by its wrapper, either through a caller's
// record or as a new array. Point lists cross as raw 8-byte vectors, so the script and engine
// layouts must agree. The queries cope with a missing manager by reporting no result.
typedef uint8_t Physics2DScriptingBool;

// The script RaycastHit2D: the engine record with the collider's wrapper in the collider's slot.
struct ScriptRaycastHit2D
{
    // Three 8-byte vectors and two 4-byte floats put the collider at offset 32, which makes 40
    // bytes with 8-byte pointers. The order must follow the script structure, because script
    // arrays are filled through this type.
    Vector2f centroid;
    Vector2f point;
    Vector2f normal;
    float distance;
    float fraction;
    ScriptingObject* collider;
};
// These stop the build if the script record and the engine record drift apart in size or in the
// collider's place. The fields before the collider are not checked one by one.
static_assert(sizeof(ScriptRaycastHit2D) == sizeof(RaycastHit2D));
static_assert(offsetof(ScriptRaycastHit2D, collider) == offsetof(RaycastHit2D, collider));

void WriteScriptHit2D(const RaycastHit2D& hit, ScriptRaycastHit2D& record)
{
    record.centroid = hit.centroid;
    record.point = hit.point;
    record.normal = hit.normal;
    record.distance = hit.distance;
    record.fraction = hit.fraction;
    // The one field that cannot be copied as it is: an engine pointer goes in, a script object
    // comes out.
    record.collider = Scripting::ScriptingWrapperFor(hit.collider);
}

// Two 4-byte floats. It serves both as the array element size and as the factor for byte counts,
// so 5 points take 40 bytes.
const int kScriptVector2Size = 8;
}

// A new script array of the hits, each with its collider's wrapper; an empty one for no hits.
ScriptingArray* CreateManagedRaycastArrayFromNative(const RaycastHit2D* hits, size_t count)
{
    // Without the class no array can be created, so that case is logged and answered with null,
    // unlike a query without hits, which gives an empty array.
    ScriptingClass* klass = GetCommonScriptingClasses().raycastHit2D;
    if (klass == nullptr)
    {
        ErrorString("CreateManagedRaycastArrayFromNative: no RaycastHit2D script class");
        return nullptr;
    }
    ScriptingArray* array = scripting_array_new(klass, (int)sizeof(ScriptRaycastHit2D), count);
    if (array == nullptr)
        return nullptr;
    // Records are written straight into the array's storage. The element size given here must
    // equal the one used to create the array, or the writes would land at the wrong places.
    for (size_t i = 0; i < count; ++i)
        WriteScriptHit2D(hits[i], *static_cast<ScriptRaycastHit2D*>(
                                      scripting_array_element_ptr(array, i, (int)sizeof(ScriptRaycastHit2D))));
    return array;
}

// KorvaEngine.Physics2D

void Physics2D_CUSTOM_INTERNAL_CALL_Internal_Raycast(const Vector2f* origin, const Vector2f* direction,
                                                     float distance, int layerMask, float minDepth, float maxDepth,
                                                     ScriptRaycastHit2D* raycastHit)
{
    // With no manager the caller's record is left untouched, and a miss does the same. The script
    // side must therefore hand in a record that already reads as "no hit".
    Physics2DManager* manager = GetPhysicsManager2D();
    if (manager == nullptr)
        return;
    RaycastHit2D hit;
    // The buffer holds one hit and the capacity passed is 1, so a return of 1 means that hit was
    // filled in. Any other return leaves the output alone.
    if (manager->Raycast(Vector2f(*origin), Vector2f(*direction), distance, layerMask, minDepth, maxDepth, &hit,
                         1) == 1)
        WriteScriptHit2D(hit, *raycastHit);
}

ScriptingArray* Physics2D_CUSTOM_INTERNAL_CALL_RaycastAll(const Vector2f* origin, const Vector2f* direction,
                                                          float distance, int layerMask, float minDepth,
                                                          float maxDepth)
{
    // A temporary allocation that lives for this call; the hits are copied into the script array
    // before it is released on return.
    dynamic_array<RaycastHit2D> hits(kMemTempAlloc);
    // Starts at 0 so that a missing manager falls through to the empty array below.
    int count = 0;
    if (Physics2DManager* manager = GetPhysicsManager2D())
        count = manager->RaycastAll(Vector2f(*origin), Vector2f(*direction), distance, layerMask, minDepth,
                                    maxDepth, hits);
    // Testing for more than 0 also keeps a negative count from turning into a huge size_t in the
    // cast.
    if (count > 0)
        return CreateManagedRaycastArrayFromNative(hits.data(), (size_t)count);
    return scripting_array_new(GetCommonScriptingClasses().raycastHit2D, (int)sizeof(ScriptRaycastHit2D), 0);
}

ScriptingObject* Physics2D_CUSTOM_INTERNAL_CALL_OverlapPoint(const Vector2f* point, int layerMask, float minDepth,
                                                            float maxDepth)
{
    Physics2DManager* manager = GetPhysicsManager2D();
    if (manager == nullptr)
        return nullptr;
    // Yields one collider's wrapper, not a list, even if several colliders cover the point.
    return Scripting::ScriptingWrapperFor(manager->OverlapPoint(Vector2f(*point), layerMask, minDepth, maxDepth));
}

// KorvaEngine.Rigidbody2D

void Rigidbody2D_CUSTOM_INTERNAL_CALL_AddForce(ReadOnlyScriptingObjectOfType<Rigidbody2D> self,
                                               const Vector2f* force, int mode)
{
    Rigidbody2D& body = self.GetReference();
    // The mode is passed on as the script gave it, with no check here.
    body.AddForce(Vector2f(*force), mode);
}

void Rigidbody2D_CUSTOM_AddTorque(ReadOnlyScriptingObjectOfType<Rigidbody2D> self, float torque, int mode)
{
    // In two dimensions a torque is a single number, so it arrives by value and needs no pointer
    // as the force does.
    self.GetReference().AddTorque(torque, mode);
}

// KorvaEngine.Collider2D

void Collider2D_CUSTOM_INTERNAL_set_offset(ScriptingObjectOfType<Collider2D> self, const Vector2f* offset)
{
    Collider2D& collider = self.GetReference();
    collider.SetOffset(Vector2f(*offset));
}

ScriptingObject* Collider2D_Get_Custom_PropAttachedRigidbody(ScriptingObjectOfType<Collider2D> self)
{
    return Scripting::ScriptingWrapperFor(self.GetReference().GetRigidbody());
}

void Collider2D_Set_Custom_PropSharedMaterial(ScriptingObjectOfType<Collider2D> self,
                                              ReadOnlyScriptingObjectOfType<PhysicsMaterial2D> material)
{
    Collider2D& collider = self.GetReference();
    PPtr<PhysicsMaterial2D> reference;
    // Sets the reference by instance ID, without resolving the material to an engine pointer in
    // this function.
    reference.SetInstanceID(Scripting::GetInstanceIDFromScriptingWrapper(material.GetScriptingObject()));
    collider.SetMaterial(reference);
}

// KorvaEngine.BoxCollider2D

void BoxCollider2D_CUSTOM_INTERNAL_set_size(ReadOnlyScriptingObjectOfType<BoxCollider2D> self, const Vector2f* size)
{
    BoxCollider2D& box = self.GetReference();
    box.SetSize(Vector2f(*size));
}

// KorvaEngine.EdgeCollider2D

void EdgeCollider2D_Set_Custom_PropPoints(ReadOnlyScriptingObjectOfType<EdgeCollider2D> self, ScriptingArray* points)
{
    EdgeCollider2D& edge = self.GetReference();
    const size_t count = GetScriptingArraySize(points);
    // An empty array has no element 0 to address, so the pointer stays null and the count of 0
    // tells SetPoints there is nothing to read. Otherwise the pointer leads straight into the
    // script array, with no copy made here.
    const Vector2f* first =
        count > 0 ? static_cast<const Vector2f*>(scripting_array_element_ptr(points, 0, kScriptVector2Size)) : nullptr;
    // A refused list is reported in the log as an error and not raised, so the script carries on
    // after the assignment. The final 0 means the entry names no object.
    if (!edge.SetPoints(first, count))
        DebugStringToFile("Invalid points assigned to 2D edge collider.", 0, "", 0, kError, 0);
}

// KorvaEngine.PolygonCollider2D

ScriptingArray* PolygonCollider2D_Get_Custom_PropPoints(ReadOnlyScriptingObjectOfType<PolygonCollider2D> self)
{
    const PolygonCollider2D& polygon = self.GetReference();
    const Polygon2D& poly = polygon.GetPoly();
    ScriptingClass* klass = GetCommonScriptingClasses().vector2;
    // A polygon without paths has no path 0 to read, so it answers with an empty array.
    if (poly.GetPathCount() == 0)
        return scripting_array_new(klass, kScriptVector2Size, 0);
    // Scripts get the first path alone through this property; for the total over the whole polygon
    // there is GetTotalPointCount.
    const Polygon2DPath& path = poly.GetPath(0);
    ScriptingArray* array = scripting_array_new(klass, kScriptVector2Size, path.size());
    if (array == nullptr)
        return nullptr;
    // The whole path is copied in one block: 4 points are 32 bytes. The test avoids asking for
    // element 0 of an empty array.
    if (!path.empty())
        std::memcpy(scripting_array_element_ptr(array, 0, kScriptVector2Size), path.data(),
                    path.size() * kScriptVector2Size);
    return array;
}

void PolygonCollider2D_Set_Custom_PropPoints(ReadOnlyScriptingObjectOfType<PolygonCollider2D> self,
                                             ScriptingArray* points)
{
    PolygonCollider2D& polygon = self.GetReference();
    const size_t count = GetScriptingArraySize(points);
    const Vector2f* first =
        count > 0 ? static_cast<const Vector2f*>(scripting_array_element_ptr(points, 0, kScriptVector2Size)) : nullptr;
    // Changes the polygon data in place, behind the collider's back, which is why RefreshPoly must
    // follow; without it the collider would not be told of the new outline.
    polygon.GetPoly().SetPoints(first, count);
    polygon.RefreshPoly();
}

int PolygonCollider2D_CUSTOM_GetTotalPointCount(ReadOnlyScriptingObjectOfType<PolygonCollider2D> self)
{
    const PolygonCollider2D& polygon = self.GetReference();
    size_t total = 0;
    // Sums over all paths, so an outline of 4 points with a hole of 3 gives 7, while get_points
    // would return the 4 of path 0.
    for (const Polygon2DPath& path : polygon.GetPoly().GetPaths())
        total += path.size();
    return (int)total;
}

// The names are used as text, so a misspelt class or method still compiles and simply registers
// under the wrong script name.
#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(Physics2D, INTERNAL_CALL_Internal_Raycast, Physics2D_CUSTOM_INTERNAL_CALL_Internal_Raycast)
KORVA_REGISTER(Physics2D, INTERNAL_CALL_RaycastAll, Physics2D_CUSTOM_INTERNAL_CALL_RaycastAll)
KORVA_REGISTER(Physics2D, INTERNAL_CALL_OverlapPoint, Physics2D_CUSTOM_INTERNAL_CALL_OverlapPoint)
KORVA_REGISTER(Rigidbody2D, INTERNAL_CALL_AddForce, Rigidbody2D_CUSTOM_INTERNAL_CALL_AddForce)
KORVA_REGISTER(Rigidbody2D, AddTorque, Rigidbody2D_CUSTOM_AddTorque)
KORVA_REGISTER(Collider2D, INTERNAL_set_offset, Collider2D_CUSTOM_INTERNAL_set_offset)
KORVA_REGISTER(Collider2D, get_attachedRigidbody, Collider2D_Get_Custom_PropAttachedRigidbody)
KORVA_REGISTER(Collider2D, set_sharedMaterial, Collider2D_Set_Custom_PropSharedMaterial)
KORVA_REGISTER(BoxCollider2D, INTERNAL_set_size, BoxCollider2D_CUSTOM_INTERNAL_set_size)
KORVA_REGISTER(EdgeCollider2D, set_points, EdgeCollider2D_Set_Custom_PropPoints)
KORVA_REGISTER(PolygonCollider2D, get_points, PolygonCollider2D_Get_Custom_PropPoints)
KORVA_REGISTER(PolygonCollider2D, set_points, PolygonCollider2D_Set_Custom_PropPoints)
KORVA_REGISTER(PolygonCollider2D, GetTotalPointCount, PolygonCollider2D_CUSTOM_GetTotalPointCount)
#undef KORVA_REGISTER
