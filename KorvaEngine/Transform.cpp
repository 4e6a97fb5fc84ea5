/*
 * Passes pose, hierarchy and direction requests to the engine, and builds Euler angles, axis
 * vectors, translation and rotation on top of them. Vectors, quaternions and matrices are handed
 * over by pointer to a local: getters let the engine fill it, setters pass a copy of the argument.
 * No pose is cached, so every getter asks again. Translate, both Rotate forms and RotateAround
 * combine several such calls, reading the current state before they write the new one.
 */
#include "KorvaEngine/Transform.h"

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/InternalCall.h"
#include "KorvaEngine/RectTransform.h"

namespace KorvaEngine
{
BrannocClass* Transform::s_Class = nullptr;

namespace
{
const char kRectTransformParentWarning[] =
    "Parent of RectTransform is being set with parent property. Consider using the SetParent method instead, with "
    "the worldPositionStays argument set to false. This will retain local orientation and scale rather than world "
    "orientation and scale, which can prevent common UI scaling issues.";
}

// The value-type internal calls: the value by reference, one slot per signature.
#define KORVA_TRANSFORM_VALUE_CALL(NAME, TYPE, SIGNATURE_TYPE) \
    void Transform::INTERNAL_##NAME(TYPE* value) \
    { \
        static std::atomic<void*> slot{nullptr}; \
        CallInternal<void (*)(Transform*, TYPE*)>( \
            slot, "KorvaEngine.Transform::INTERNAL_" #NAME "(KorvaEngine." SIGNATURE_TYPE "&)", this, value); \
    }

// TYPE and the quoted name must denote the same type, because one shapes the call and the other
// the signature. This first line yields INTERNAL_get_position(Vector3*) with the signature
// "KorvaEngine.Transform::INTERNAL_get_position(KorvaEngine.Vector3&)".
KORVA_TRANSFORM_VALUE_CALL(get_position, Vector3, "Vector3")
KORVA_TRANSFORM_VALUE_CALL(set_position, Vector3, "Vector3")
KORVA_TRANSFORM_VALUE_CALL(get_localPosition, Vector3, "Vector3")
KORVA_TRANSFORM_VALUE_CALL(set_localPosition, Vector3, "Vector3")
KORVA_TRANSFORM_VALUE_CALL(get_localEulerAngles, Vector3, "Vector3")
KORVA_TRANSFORM_VALUE_CALL(set_localEulerAngles, Vector3, "Vector3")
KORVA_TRANSFORM_VALUE_CALL(get_rotation, Quaternion, "Quaternion")
KORVA_TRANSFORM_VALUE_CALL(set_rotation, Quaternion, "Quaternion")
KORVA_TRANSFORM_VALUE_CALL(get_localRotation, Quaternion, "Quaternion")
KORVA_TRANSFORM_VALUE_CALL(set_localRotation, Quaternion, "Quaternion")
KORVA_TRANSFORM_VALUE_CALL(get_localScale, Vector3, "Vector3")
KORVA_TRANSFORM_VALUE_CALL(set_localScale, Vector3, "Vector3")
KORVA_TRANSFORM_VALUE_CALL(get_worldToLocalMatrix, Matrix4x4, "Matrix4x4")
KORVA_TRANSFORM_VALUE_CALL(get_localToWorldMatrix, Matrix4x4, "Matrix4x4")
#undef KORVA_TRANSFORM_VALUE_CALL

void Transform::INTERNAL_CALL_RotateAroundInternal(Transform* self, Vector3* axis, float angle)
{
    static std::atomic<void*> slot{nullptr};
    // The angle is passed on as it comes. Rotate and RotateAround have already turned their
    // degrees into radians.
    CallInternal<void (*)(Transform*, Vector3*, float)>(
        slot,
        "KorvaEngine.Transform::INTERNAL_CALL_RotateAroundInternal(KorvaEngine.Transform,KorvaEngine.Vector3&,"
        "System.Single)",
        self, axis, angle);
}

void Transform::INTERNAL_CALL_LookAt(Transform* self, Vector3* worldPosition, Vector3* worldUp)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Transform*, Vector3*, Vector3*)>(
        slot,
        "KorvaEngine.Transform::INTERNAL_CALL_LookAt(KorvaEngine.Transform,KorvaEngine.Vector3&,KorvaEngine.Vector3&)",
        self, worldPosition, worldUp);
}

Vector3 Transform::INTERNAL_CALL_TransformDirection(Transform* self, Vector3* direction)
{
    static std::atomic<void*> slot{nullptr};
    // Here the result comes back by value, while the INTERNAL_get_ calls write theirs through a
    // pointer.
    return CallInternal<Vector3 (*)(Transform*, Vector3*)>(
        slot, "KorvaEngine.Transform::INTERNAL_CALL_TransformDirection(KorvaEngine.Transform,KorvaEngine.Vector3&)",
        self, direction);
}

Vector3 Transform::INTERNAL_CALL_TransformPoint(Transform* self, Vector3* position)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector3 (*)(Transform*, Vector3*)>(
        slot, "KorvaEngine.Transform::INTERNAL_CALL_TransformPoint(KorvaEngine.Transform,KorvaEngine.Vector3&)",
        self, position);
}

Vector3 Transform::INTERNAL_CALL_InverseTransformPoint(Transform* self, Vector3* position)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<Vector3 (*)(Transform*, Vector3*)>(
        slot,
        "KorvaEngine.Transform::INTERNAL_CALL_InverseTransformPoint(KorvaEngine.Transform,KorvaEngine.Vector3&)",
        self, position);
}

Vector3 Transform::position()
{
    // Only a place for the engine to write into; the caller receives its own copy, which does not
    // follow later moves.
    Vector3 value;
    INTERNAL_get_position(&value);
    return value;
}

void Transform::set_position(const Vector3& value)
{
    // The internal call takes a non-const pointer, so a const argument has to be copied first. The
    // other setters do the same.
    Vector3 copy = value;
    INTERNAL_set_position(&copy);
}

Vector3 Transform::localPosition()
{
    Vector3 value;
    INTERNAL_get_localPosition(&value);
    return value;
}

void Transform::set_localPosition(const Vector3& value)
{
    Vector3 copy = value;
    INTERNAL_set_localPosition(&copy);
}

Vector3 Transform::eulerAngles()
{
    // Derived from the world quaternion. Since set_eulerAngles stores only a rotation, the angles
    // read back may be a different triple that describes the same orientation.
    return rotation().eulerAngles();
}

void Transform::set_eulerAngles(const Vector3& value)
{
    set_rotation(Quaternion::Euler(value));
}

Vector3 Transform::localEulerAngles()
{
    Vector3 value;
    // The local angles have an engine call of their own and are not worked out from
    // localRotation() here, unlike the world angles above.
    INTERNAL_get_localEulerAngles(&value);
    return value;
}

void Transform::set_localEulerAngles(const Vector3& value)
{
    Vector3 copy = value;
    INTERNAL_set_localEulerAngles(&copy);
}

Quaternion Transform::rotation()
{
    Quaternion value;
    INTERNAL_get_rotation(&value);
    return value;
}

void Transform::set_rotation(const Quaternion& value)
{
    Quaternion copy = value;
    INTERNAL_set_rotation(&copy);
}

Quaternion Transform::localRotation()
{
    Quaternion value;
    INTERNAL_get_localRotation(&value);
    return value;
}

void Transform::set_localRotation(const Quaternion& value)
{
    Quaternion copy = value;
    INTERNAL_set_localRotation(&copy);
}

Vector3 Transform::localScale()
{
    Vector3 value;
    INTERNAL_get_localScale(&value);
    return value;
}

void Transform::set_localScale(const Vector3& value)
{
    Vector3 copy = value;
    INTERNAL_set_localScale(&copy);
}

Matrix4x4 Transform::worldToLocalMatrix()
{
    // The whole matrix is fetched as a snapshot. Fetch it again after the transform or one of its
    // parents has moved.
    Matrix4x4 value;
    INTERNAL_get_worldToLocalMatrix(&value);
    return value;
}

Matrix4x4 Transform::localToWorldMatrix()
{
    Matrix4x4 value;
    INTERNAL_get_localToWorldMatrix(&value);
    return value;
}

Vector3 Transform::up()
{
    // Turns the fixed up vector by the world rotation. Position and scale do not enter into it.
    return rotation() * Vector3::up();
}

Vector3 Transform::forward()
{
    return rotation() * Vector3::forward();
}

void Transform::set_parent(const Ref<Transform>& value)
{
    // The check only adds a warning. The parent is set in either case, and SetParent does not make
    // this check at all.
    if (IsInstanceOf<RectTransform>(this))
        Debug::LogWarning(brannoc::NewString(kRectTransformParentWarning), this);
    set_parentInternal(value.Get());
}

Ref<Transform> Transform::parentInternal()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Transform>(
        CallInternal<BrannocObject* (*)(Transform*)>(slot, "KorvaEngine.Transform::get_parentInternal()", this));
}

void Transform::set_parentInternal(Transform* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Transform*, Transform*)>(
        slot, "KorvaEngine.Transform::set_parentInternal(KorvaEngine.Transform)", this, value);
}

void Transform::SetParent(const Ref<Transform>& parent, bool worldPositionStays)
{
    static std::atomic<void*> slot{nullptr};
    // This call carries the worldPositionStays flag as a byte; set_parentInternal has no such
    // parameter, which is why the two use different engine methods.
    CallInternal<void (*)(Transform*, Transform*, uint8_t)>(
        slot, "KorvaEngine.Transform::SetParent(KorvaEngine.Transform,System.Boolean)", this, parent.Get(),
        uint8_t(worldPositionStays ? 1 : 0));
}

void Transform::Translate(const Vector3& translation, Space relativeTo)
{
    // position() is in world space, so a Self translation is first turned into a world direction.
    // For an object turned 180 degrees about Y, (0, 0, 2) becomes a move of (0, 0, -2). Any value
    // other than World takes the Self branch.
    if (relativeTo == Space::World)
        set_position(position() + translation);
    else
        set_position(position() + TransformDirection(translation));
}

void Transform::Rotate(const Vector3& eulerAngles, Space relativeTo)
{
    const Quaternion e = Quaternion::Euler(eulerAngles);
    if (relativeTo == Space::Self)
    {
        // Multiplying on the right applies e about the object's own axes. Quaternion products do
        // not commute, so the operand order decides the space.
        set_localRotation(localRotation() * e);
        return;
    }
    // Read once, so that all three uses below see the same rotation.
    const Quaternion current = rotation();
    // For a unit quaternion, current and its inverse cancel and this equals e * current, a turn
    // about the world axes. With current at 90 degrees about Y and e at 90 degrees about X, the Y
    // turn comes first and the X turn follows about the world's X.
    set_rotation(current * (Quaternion::Inverse(current) * e * current));
}

void Transform::Rotate(const Vector3& axis, float angle, Space relativeTo)
{
    // RotateAroundInternal expects a world axis in both cases, so a Self axis is converted first.
    // The angle arrives in degrees: 90 becomes about 1.5708.
    if (relativeTo == Space::Self)
        RotateAroundInternal(transform()->TransformDirection(axis), angle * kDegreesToRadians);
    else
        RotateAroundInternal(axis, angle * kDegreesToRadians);
}

void Transform::RotateAround(const Vector3& point, const Vector3& axis, float angle)
{
    // AngleAxis is given degrees, while RotateAroundInternal below needs radians, so the angle is
    // converted only for the second call.
    const Quaternion q = Quaternion::AngleAxis(angle, axis);
    // Swings the offset from point and adds it back. Turning 180 degrees about Y around (1, 0, 0),
    // a position of (3, 0, 0) has the offset (2, 0, 0), which becomes (-2, 0, 0) and gives (-1, 0,
    // 0). The turn in the next line is about the object's own position, so it leaves this result
    // in place.
    set_position(point + q * (position() - point));
    RotateAroundInternal(axis, angle * kDegreesToRadians);
}

void Transform::RotateAroundInternal(const Vector3& axis, float angle)
{
    Vector3 copy = axis;
    INTERNAL_CALL_RotateAroundInternal(this, &copy, angle);
}

void Transform::LookAt(const Ref<Transform>& target, const Vector3& worldUp)
{
    // The test guards the call to target->position(). That position is read once, so the object
    // does not keep following the target.
    if (target)
        LookAt(target->position(), worldUp);
}

void Transform::LookAt(const Vector3& worldPosition, const Vector3& worldUp)
{
    // These locals hide the members position() and up() for the rest of the function.
    Vector3 position = worldPosition;
    Vector3 up = worldUp;
    INTERNAL_CALL_LookAt(this, &position, &up);
}

Vector3 Transform::TransformDirection(const Vector3& direction)
{
    Vector3 copy = direction;
    return INTERNAL_CALL_TransformDirection(this, &copy);
}

Vector3 Transform::TransformPoint(const Vector3& position)
{
    Vector3 copy = position;
    return INTERNAL_CALL_TransformPoint(this, &copy);
}

Vector3 Transform::InverseTransformPoint(const Vector3& position)
{
    Vector3 copy = position;
    return INTERNAL_CALL_InverseTransformPoint(this, &copy);
}

int32_t Transform::childCount()
{
    static std::atomic<void*> slot{nullptr};
    // Asked of the engine on each call, which is what lets Enumerator notice children added or
    // removed during a loop.
    return CallInternal<int32_t (*)(Transform*)>(slot, "KorvaEngine.Transform::get_childCount()", this);
}

Ref<Transform> Transform::GetChild(int32_t index)
{
    static std::atomic<void*> slot{nullptr};
    // The index is not checked on this side; the range rule in the header is left to the engine
    // call.
    return RefOf<Transform>(CallInternal<BrannocObject* (*)(Transform*, int32_t)>(
        slot, "KorvaEngine.Transform::GetChild(System.Int32)", this, index));
}

Ref<Transform> Transform::Find(BrannocString* name)
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Transform>(CallInternal<BrannocObject* (*)(Transform*, BrannocString*)>(
        slot, "KorvaEngine.Transform::Find(System.String)", this, name));
}

Ref<Transform> Transform::Find(const char* name)
{
    // Both arms of the conditional have type BrannocString*, so this picks the other overload even
    // for a null name and does not call itself.
    return Find(name != nullptr ? brannoc::NewString(name) : nullptr);
}

void Transform::SetAsFirstSibling()
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Transform*)>(slot, "KorvaEngine.Transform::SetAsFirstSibling()", this);
}

void RegisterTransform(BrannocImage* image)
{
    // Registers only the Space enumeration; Transform::s_Class is not assigned here.
    DefineEnum(image, "Space");
}
}
