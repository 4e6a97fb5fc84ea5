#pragma once

// KorvaEngine.Transform: position, rotation and scale in the hierarchy, with the helpers computed in script code.
#include <bit>
#include <cstdint>

#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
enum class Space : int32_t
{
    World = 0,
    Self = 1
};

// Degrees to radians for the rotate-around call.
inline constexpr float kDegreesToRadians = 0.017453292f;
static_assert(std::bit_cast<uint32_t>(kDegreesToRadians) == 0x3C8EFA35u);

struct Transform : Component
{
    static BrannocClass* s_Class;

    Vector3 position();
    void set_position(const Vector3& value);
    Vector3 localPosition();
    void set_localPosition(const Vector3& value);
    // World rotation as Euler angles in degrees.
    Vector3 eulerAngles();
    void set_eulerAngles(const Vector3& value);
    Vector3 localEulerAngles();
    void set_localEulerAngles(const Vector3& value);
    Quaternion rotation();
    void set_rotation(const Quaternion& value);
    Quaternion localRotation();
    void set_localRotation(const Quaternion& value);
    Vector3 localScale();
    void set_localScale(const Vector3& value);
    Matrix4x4 worldToLocalMatrix();
    Matrix4x4 localToWorldMatrix();
    Vector3 up();
    Vector3 forward();

    // The parent, null at the root. Setting it keeps the world pose; on a rect transform it warns first.
    Ref<Transform> parent() { return parentInternal(); }
    void set_parent(const Ref<Transform>& value);
    Ref<Transform> parentInternal();
    void set_parentInternal(Transform* value);
    void SetParent(const Ref<Transform>& parent) { SetParent(parent, true); }
    // worldPositionStays false keeps the local values.
    void SetParent(const Ref<Transform>& parent, bool worldPositionStays);

    void Translate(const Vector3& translation) { Translate(translation, Space::Self); }
    void Translate(const Vector3& translation, Space relativeTo);
    void Rotate(const Vector3& eulerAngles) { Rotate(eulerAngles, Space::Self); }
    void Rotate(const Vector3& eulerAngles, Space relativeTo);
    void Rotate(const Vector3& axis, float angle) { Rotate(axis, angle, Space::Self); }
    void Rotate(const Vector3& axis, float angle, Space relativeTo);
    // Turns about the world axis through point by angle degrees.
    void RotateAround(const Vector3& point, const Vector3& axis, float angle);
    // About the world axis through this transform's position, angle in radians.
    void RotateAroundInternal(const Vector3& axis, float angle);
    // Nothing happens for a null or destroyed target.
    void LookAt(const Ref<Transform>& target, const Vector3& worldUp);
    void LookAt(const Vector3& worldPosition, const Vector3& worldUp);

    Vector3 TransformDirection(const Vector3& direction);
    Vector3 TransformPoint(const Vector3& position);
    Vector3 InverseTransformPoint(const Vector3& position);

    int32_t childCount();
    // An index outside 0..childCount-1 raises KorvaException "Transform child out of bounds".
    Ref<Transform> GetChild(int32_t index);
    // The descendant at the '/'-separated path of names, or null.
    Ref<Transform> Find(BrannocString* name);
    Ref<Transform> Find(const char* name);
    void SetAsFirstSibling();

    // Steps through the children, reading childCount afresh on every step.
    struct Enumerator
    {
        Transform* outer;
        int32_t currentIndex = -1;

        bool MoveNext() { return ++currentIndex < outer->childCount(); }
        Ref<Transform> Current() { return outer->GetChild(currentIndex); }
        void Reset() { currentIndex = -1; }
    };
    Enumerator GetEnumerator() { return Enumerator{this}; }

    // The internal calls of the value-type members.
    void INTERNAL_get_position(Vector3* value);
    void INTERNAL_set_position(Vector3* value);
    void INTERNAL_get_localPosition(Vector3* value);
    void INTERNAL_set_localPosition(Vector3* value);
    void INTERNAL_get_localEulerAngles(Vector3* value);
    void INTERNAL_set_localEulerAngles(Vector3* value);
    void INTERNAL_get_rotation(Quaternion* value);
    void INTERNAL_set_rotation(Quaternion* value);
    void INTERNAL_get_localRotation(Quaternion* value);
    void INTERNAL_set_localRotation(Quaternion* value);
    void INTERNAL_get_localScale(Vector3* value);
    void INTERNAL_set_localScale(Vector3* value);
    void INTERNAL_get_worldToLocalMatrix(Matrix4x4* value);
    void INTERNAL_get_localToWorldMatrix(Matrix4x4* value);
    static void INTERNAL_CALL_RotateAroundInternal(Transform* self, Vector3* axis, float angle);
    static void INTERNAL_CALL_LookAt(Transform* self, Vector3* worldPosition, Vector3* worldUp);
    static Vector3 INTERNAL_CALL_TransformDirection(Transform* self, Vector3* direction);
    static Vector3 INTERNAL_CALL_TransformPoint(Transform* self, Vector3* position);
    static Vector3 INTERNAL_CALL_InverseTransformPoint(Transform* self, Vector3* position);
};

void RegisterTransform(BrannocImage* image);
}
