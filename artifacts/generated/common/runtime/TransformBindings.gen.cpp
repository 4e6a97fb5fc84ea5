// Internal-call bindings of KorvaEngine.Transform and KorvaEngine.RectTransform.
#include <cstring>
#include <string>

#include "Runtime/Graphics/RectTransform.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingExportUtility.h"

namespace
{
// KorvaEngine.Vector2 as an internal call receives it.
struct Vector2fIcall
{
    // Two adjacent floats and nothing else, matching what the script puts behind the pointer.
    // Adding a member or changing the order would misread the values.
    float x, y;
};

// Copies member by member, so the engine's Vector2f can have a different layout or constructors
// without affecting what the script receives.
Vector2fIcall ToIcall(const Vector2f& value)
{
    return Vector2fIcall{value.x, value.y};
}

// The opposite of ToIcall, used by the generated RectTransform setters.
Vector2f FromIcall(const Vector2fIcall& value)
{
    return Vector2f(value.x, value.y);
}

// A parent argument: null or destroyed means the root.
Transform* ParentOrRoot(ReadOnlyScriptingObjectOfType<Transform> parent)
{
    // GetPtr is used here where self arguments use GetReference, because a missing parent is a
    // valid request and must arrive as a null pointer.
    return parent.GetPtr();
}
}

// KorvaEngine.Transform

void Transform_CUSTOM_INTERNAL_get_position(ReadOnlyScriptingObjectOfType<Transform> self, Vector3f* value)
{
    *value = self.GetReference().GetPosition();
}

// Structs travel by address in these property calls: a setter reads through the pointer and a
// getter writes through it. The pointer is dereferenced without a test, so it must not be null.
void Transform_CUSTOM_INTERNAL_set_position(ReadOnlyScriptingObjectOfType<Transform> self, const Vector3f* value)
{
    self.GetReference().SetPosition(*value);
}

void Transform_CUSTOM_INTERNAL_get_localPosition(ReadOnlyScriptingObjectOfType<Transform> self, Vector3f* value)
{
    *value = self.GetReference().GetLocalPosition();
}

void Transform_CUSTOM_INTERNAL_set_localPosition(ReadOnlyScriptingObjectOfType<Transform> self,
                                                 const Vector3f* value)
{
    // The local properties are relative to the parent, while position and rotation are in world
    // space. For a transform without a parent the two agree.
    self.GetReference().SetLocalPosition(*value);
}

void Transform_CUSTOM_INTERNAL_get_localEulerAngles(ReadOnlyScriptingObjectOfType<Transform> self, Vector3f* value)
{
    *value = self.GetReference().GetLocalEulerAngles();
}

void Transform_CUSTOM_INTERNAL_set_localEulerAngles(ReadOnlyScriptingObjectOfType<Transform> self,
                                                    const Vector3f* value)
{
    self.GetReference().SetLocalEulerAngles(*value);
}

void Transform_CUSTOM_INTERNAL_get_rotation(ReadOnlyScriptingObjectOfType<Transform> self, Quaternionf* value)
{
    *value = self.GetReference().GetRotation();
}

void Transform_CUSTOM_INTERNAL_set_rotation(ReadOnlyScriptingObjectOfType<Transform> self, const Quaternionf* value)
{
    // Rotations coming from scripts go through the Safe setter, here as well as in localRotation
    // and LookAt. Keep the three alike, since a script can build a quaternion from arbitrary
    // numbers.
    self.GetReference().SetRotationSafe(*value);
}

void Transform_CUSTOM_INTERNAL_get_localRotation(ReadOnlyScriptingObjectOfType<Transform> self, Quaternionf* value)
{
    *value = self.GetReference().GetLocalRotation();
}

void Transform_CUSTOM_INTERNAL_set_localRotation(ReadOnlyScriptingObjectOfType<Transform> self,
                                                 const Quaternionf* value)
{
    self.GetReference().SetLocalRotationSafe(*value);
}

void Transform_CUSTOM_INTERNAL_get_localScale(ReadOnlyScriptingObjectOfType<Transform> self, Vector3f* value)
{
    *value = self.GetReference().GetLocalScale();
}

void Transform_CUSTOM_INTERNAL_set_localScale(ReadOnlyScriptingObjectOfType<Transform> self, const Vector3f* value)
{
    self.GetReference().SetLocalScale(*value);
}

ScriptingObject* Transform_Get_Custom_PropParentInternal(ReadOnlyScriptingObjectOfType<Transform> self)
{
    return Scripting::ScriptingWrapperFor(self.GetReference().GetParent());
}

void Transform_Set_Custom_PropParentInternal(ReadOnlyScriptingObjectOfType<Transform> self,
                                             ReadOnlyScriptingObjectOfType<Transform> parent)
{
    // Assigning the parent property behaves like SetParent with worldPositionStays set: the object
    // stays where it is in the world and its local values are recalculated.
    self.GetReference().SetParent(ParentOrRoot(parent), Transform::kParentKeepWorldPose);
}

void Transform_CUSTOM_SetParent(ReadOnlyScriptingObjectOfType<Transform> self,
                                ReadOnlyScriptingObjectOfType<Transform> parent, uint8_t worldPositionStays)
{
    // Nonzero keeps the world pose and zero keeps the local one. Take a root object at x 5 that
    // gets an unrotated, unscaled parent at x 3. Keeping the world pose leaves it at world x 5
    // with local x 2; keeping the local pose leaves local x 5 and moves it to world x 8.
    self.GetReference().SetParent(ParentOrRoot(parent), worldPositionStays != 0 ? Transform::kParentKeepWorldPose
                                                                                 : Transform::kParentKeepLocalPose);
}

void Transform_CUSTOM_INTERNAL_get_worldToLocalMatrix(ReadOnlyScriptingObjectOfType<Transform> self,
                                                      Matrix4x4f* value)
{
    const Matrix4x4f matrix = self.GetReference().GetWorldToLocalMatrix();
    // The matrix is copied as raw bytes, so the script's matrix must have the same size and
    // element order as Matrix4x4f. A change to either type has to be made in both.
    std::memcpy(value, &matrix, sizeof(Matrix4x4f));
}

void Transform_CUSTOM_INTERNAL_get_localToWorldMatrix(ReadOnlyScriptingObjectOfType<Transform> self,
                                                      Matrix4x4f* value)
{
    // Taken into a local first, so the copy below has an object of exactly sizeof(Matrix4x4f) to
    // read from.
    const Matrix4x4f matrix = self.GetReference().GetLocalToWorldMatrix();
    std::memcpy(value, &matrix, sizeof(Matrix4x4f));
}

void Transform_CUSTOM_INTERNAL_CALL_RotateAroundInternal(ReadOnlyScriptingObjectOfType<Transform> self,
                                                         const Vector3f* axis, float angle)
{
    self.GetReference().RotateAroundSafe(*axis, angle);
}

// Turns the transform so that its z axis points at a world position, with worldUp deciding the
// roll. If no rotation can be built from the two vectors, it falls back to one that ignores
// worldUp, or leaves the transform alone when the target is at its own position.
void Transform_CUSTOM_INTERNAL_CALL_LookAt(ReadOnlyScriptingObjectOfType<Transform> self,
                                           const Vector3f* worldPosition, const Vector3f* worldUp)
{
    Transform& transform = self.GetReference();
    // The direction in world space from the transform to the target. It is not normalised yet; its
    // length is needed below to detect a target that is too close.
    const Vector3f forward = *worldPosition - transform.GetPosition();
    // Starts as the identity rotation, so the variable has a defined value before either path
    // fills it.
    Quaternionf rotation(0.0f, 0.0f, 0.0f, 1.0f);
    if (!LookRotationToQuaternion(forward, *worldUp, &rotation))
    {
        // A target within 0.00001 units gives no usable direction, so the current rotation is
        // kept. The test also protects the Normalize call below from dividing by a length of
        // nearly zero.
        if (Magnitude(forward) <= 0.00001f)
            return;
        Matrix3x3f fromTo;
        // Reached when the target is far enough away but the look rotation failed, as can happen
        // when it lies straight along worldUp. With forward (0, 5, 0) the normalised direction is
        // (0, 1, 0), and the matrix turns the z axis onto the y axis. The roll is whatever that
        // turn gives.
        fromTo.SetFromToRotation(Vector3f(0.0f, 0.0f, 1.0f), Normalize(forward));
        // Overwrites rotation, so both paths meet at the setter below with a filled quaternion.
        MatrixToQuaternion(fromTo, rotation);
    }
    transform.SetRotationSafe(rotation);
}

// This call and the two point conversions return the vector by value, while the property getters
// above write through a pointer. The script declarations have to use the matching form, since
// registration does not check it.
Vector3f Transform_CUSTOM_INTERNAL_CALL_TransformDirection(ReadOnlyScriptingObjectOfType<Transform> self,
                                                           const Vector3f* direction)
{
    return self.GetReference().TransformDirection(*direction);
}

Vector3f Transform_CUSTOM_INTERNAL_CALL_TransformPoint(ReadOnlyScriptingObjectOfType<Transform> self,
                                                       const Vector3f* position)
{
    return self.GetReference().TransformPoint(*position);
}

Vector3f Transform_CUSTOM_INTERNAL_CALL_InverseTransformPoint(ReadOnlyScriptingObjectOfType<Transform> self,
                                                              const Vector3f* position)
{
    // Goes the opposite way to TransformPoint: from world space into the transform's own space.
    return self.GetReference().InverseTransformPoint(*position);
}

int32_t Transform_Get_Custom_PropChildCount(ReadOnlyScriptingObjectOfType<Transform> self)
{
    // Narrowed to the signed type scripts use, the same type GetChild takes as its index, so a
    // script can loop from 0 up to this count.
    return (int32_t)self.GetReference().GetChildrenCount();
}

void Transform_CUSTOM_SetAsFirstSibling(ReadOnlyScriptingObjectOfType<Transform> self)
{
    // Sibling index 0 is the front of the parent's list of children.
    self.GetReference().SetSiblingIndexInternal(0, true);
}

ScriptingObject* Transform_CUSTOM_Find(ReadOnlyScriptingObjectOfType<Transform> self, ICallString name)
{
    Transform& transform = self.GetReference();
    // The UTF-8 text is kept in a named string because the search below takes a bare pointer into
    // it, which must stay valid until the search returns.
    const std::string path = name.AsUTF8();
    // The text is treated as a path relative to this transform, so it can lead to a deeper
    // descendant and not just a direct child.
    return Scripting::ScriptingWrapperFor(FindRelativeTransformWithPath(transform, path.c_str(), false));
}

ScriptingObject* Transform_CUSTOM_GetChild(ReadOnlyScriptingObjectOfType<Transform> self, int32_t index)
{
    Transform& transform = self.GetReference();
    // Negative values are rejected before the cast, which would turn -1 into a huge unsigned
    // number. With three children, indices 0 to 2 pass, while 3 and -1 raise.
    if (index < 0 || (size_t)index >= transform.GetChildrenCount())
        Scripting::RaiseBrannocException("Transform child out of bounds");
    // Relies on the raise above not returning; the index is within range once this line is
    // reached.
    return Scripting::ScriptingWrapperFor(transform.GetChildPtr((size_t)index));
}

// KorvaEngine.RectTransform

void RectTransform_CUSTOM_INTERNAL_get_rect(ReadOnlyScriptingObjectOfType<UI::RectTransform> self, Rectf* value)
{
    const Rectf& rect = self.GetReference().GetRect();
    // Copies the four rectangle values as raw bytes, so Rectf must match the script's rectangle
    // type. The rectangle can only be read through these bindings; it has no setter here.
    std::memcpy(value, &rect, sizeof(Rectf));
}

// Generates the getter and setter of one two-component property. NAME becomes part of both
// function names, and GETTER and SETTER are the native methods they call. For anchorMin this
// yields RectTransform_CUSTOM_INTERNAL_get_anchorMin, which calls GetAnchorMin, and the matching
// set function, which calls SetAnchorMin. Values pass through ToIcall and FromIcall, so the
// engine's vector type never crosses to the script.
#define KORVA_RECT_VECTOR2_PROPERTY(NAME, GETTER, SETTER) \
    void RectTransform_CUSTOM_INTERNAL_get_##NAME(ReadOnlyScriptingObjectOfType<UI::RectTransform> self, \
                                                  Vector2fIcall* value) \
    { \
        *value = ToIcall(self.GetReference().GETTER()); \
    } \
    void RectTransform_CUSTOM_INTERNAL_set_##NAME(ReadOnlyScriptingObjectOfType<UI::RectTransform> self, \
                                                  const Vector2fIcall* value) \
    { \
        UI::RectTransform& rectTransform = self.GetReference(); \
        rectTransform.SETTER(FromIcall(*value)); \
    }

// A new property needs one line here and two KORVA_REGISTER lines at the end, one for the getter
// and one for the setter. Without those the functions exist but no script name leads to them.
KORVA_RECT_VECTOR2_PROPERTY(anchorMin, GetAnchorMin, SetAnchorMin)
KORVA_RECT_VECTOR2_PROPERTY(anchorMax, GetAnchorMax, SetAnchorMax)
KORVA_RECT_VECTOR2_PROPERTY(anchoredPosition, GetAnchoredPosition, SetAnchoredPosition)
KORVA_RECT_VECTOR2_PROPERTY(sizeDelta, GetSizeDelta, SetSizeDelta)
KORVA_RECT_VECTOR2_PROPERTY(pivot, GetPivot, SetPivot)
#undef KORVA_RECT_VECTOR2_PROPERTY

#define KORVA_REGISTER(CLASS, METHOD, FUNCTION) \
    void Register_KorvaEngine_##CLASS##_##METHOD() \
    { \
        scripting_add_internal_call("KorvaEngine." #CLASS "::" #METHOD, (const void*)&FUNCTION); \
    }

KORVA_REGISTER(Transform, INTERNAL_get_position, Transform_CUSTOM_INTERNAL_get_position)
KORVA_REGISTER(Transform, INTERNAL_set_position, Transform_CUSTOM_INTERNAL_set_position)
KORVA_REGISTER(Transform, INTERNAL_get_localPosition, Transform_CUSTOM_INTERNAL_get_localPosition)
KORVA_REGISTER(Transform, INTERNAL_set_localPosition, Transform_CUSTOM_INTERNAL_set_localPosition)
KORVA_REGISTER(Transform, INTERNAL_get_localEulerAngles, Transform_CUSTOM_INTERNAL_get_localEulerAngles)
KORVA_REGISTER(Transform, INTERNAL_set_localEulerAngles, Transform_CUSTOM_INTERNAL_set_localEulerAngles)
KORVA_REGISTER(Transform, INTERNAL_get_rotation, Transform_CUSTOM_INTERNAL_get_rotation)
KORVA_REGISTER(Transform, INTERNAL_set_rotation, Transform_CUSTOM_INTERNAL_set_rotation)
KORVA_REGISTER(Transform, INTERNAL_get_localRotation, Transform_CUSTOM_INTERNAL_get_localRotation)
KORVA_REGISTER(Transform, INTERNAL_set_localRotation, Transform_CUSTOM_INTERNAL_set_localRotation)
KORVA_REGISTER(Transform, INTERNAL_get_localScale, Transform_CUSTOM_INTERNAL_get_localScale)
KORVA_REGISTER(Transform, INTERNAL_set_localScale, Transform_CUSTOM_INTERNAL_set_localScale)
KORVA_REGISTER(Transform, get_parentInternal, Transform_Get_Custom_PropParentInternal)
KORVA_REGISTER(Transform, set_parentInternal, Transform_Set_Custom_PropParentInternal)
KORVA_REGISTER(Transform, SetParent, Transform_CUSTOM_SetParent)
KORVA_REGISTER(Transform, INTERNAL_get_worldToLocalMatrix, Transform_CUSTOM_INTERNAL_get_worldToLocalMatrix)
KORVA_REGISTER(Transform, INTERNAL_get_localToWorldMatrix, Transform_CUSTOM_INTERNAL_get_localToWorldMatrix)
KORVA_REGISTER(Transform, INTERNAL_CALL_RotateAroundInternal, Transform_CUSTOM_INTERNAL_CALL_RotateAroundInternal)
KORVA_REGISTER(Transform, INTERNAL_CALL_LookAt, Transform_CUSTOM_INTERNAL_CALL_LookAt)
KORVA_REGISTER(Transform, INTERNAL_CALL_TransformDirection, Transform_CUSTOM_INTERNAL_CALL_TransformDirection)
KORVA_REGISTER(Transform, INTERNAL_CALL_TransformPoint, Transform_CUSTOM_INTERNAL_CALL_TransformPoint)
KORVA_REGISTER(Transform, INTERNAL_CALL_InverseTransformPoint, Transform_CUSTOM_INTERNAL_CALL_InverseTransformPoint)
KORVA_REGISTER(Transform, get_childCount, Transform_Get_Custom_PropChildCount)
KORVA_REGISTER(Transform, SetAsFirstSibling, Transform_CUSTOM_SetAsFirstSibling)
KORVA_REGISTER(Transform, Find, Transform_CUSTOM_Find)
KORVA_REGISTER(Transform, GetChild, Transform_CUSTOM_GetChild)
KORVA_REGISTER(RectTransform, INTERNAL_get_rect, RectTransform_CUSTOM_INTERNAL_get_rect)
KORVA_REGISTER(RectTransform, INTERNAL_get_anchorMin, RectTransform_CUSTOM_INTERNAL_get_anchorMin)
KORVA_REGISTER(RectTransform, INTERNAL_set_anchorMin, RectTransform_CUSTOM_INTERNAL_set_anchorMin)
KORVA_REGISTER(RectTransform, INTERNAL_get_anchorMax, RectTransform_CUSTOM_INTERNAL_get_anchorMax)
KORVA_REGISTER(RectTransform, INTERNAL_set_anchorMax, RectTransform_CUSTOM_INTERNAL_set_anchorMax)
KORVA_REGISTER(RectTransform, INTERNAL_get_anchoredPosition, RectTransform_CUSTOM_INTERNAL_get_anchoredPosition)
KORVA_REGISTER(RectTransform, INTERNAL_set_anchoredPosition, RectTransform_CUSTOM_INTERNAL_set_anchoredPosition)
KORVA_REGISTER(RectTransform, INTERNAL_get_sizeDelta, RectTransform_CUSTOM_INTERNAL_get_sizeDelta)
KORVA_REGISTER(RectTransform, INTERNAL_set_sizeDelta, RectTransform_CUSTOM_INTERNAL_set_sizeDelta)
KORVA_REGISTER(RectTransform, INTERNAL_get_pivot, RectTransform_CUSTOM_INTERNAL_get_pivot)
KORVA_REGISTER(RectTransform, INTERNAL_set_pivot, RectTransform_CUSTOM_INTERNAL_set_pivot)
#undef KORVA_REGISTER
