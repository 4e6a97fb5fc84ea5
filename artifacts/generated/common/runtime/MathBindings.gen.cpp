// Internal-call bindings of KorvaEngine.Quaternion, Matrix4x4, Bounds and Rendering.SphericalHarmonicsL2. None
// receives an engine object: values arrive by pointer in the engine's layouts and go back by value or through
// an out pointer.
#include <cmath>

#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

// KorvaEngine.Quaternion

Quaternionf Quaternion_CUSTOM_INTERNAL_CALL_AngleAxis(float angle, const Vector3f* axis)
{
    // The axis need not have unit length; its length is measured here and divided out below.
    const float length = std::sqrt(axis->x * axis->x + axis->y * axis->y + axis->z * axis->z);
    // Guards the division: an axis of zero or nearly zero length has no direction and gives the
    // identity rotation.
    if (length > 1e-6f)
    {
        // Converts degrees to radians and halves them, as a quaternion holds the sine and cosine
        // of half the angle. An angle of 90 gives 90 / 360 * 2 * pi * 0.5, about 0.785.
        const float halfAngle = angle / 360.0f * 2.0f * 3.1415927f * 0.5f;
        // Dividing by the length here normalises the axis in the same multiplication. For 90
        // degrees about (0, 2, 0), s is 0.707 / 2 = 0.354, and the result is (0, 0.707, 0, 0.707).
        const float s = sinf(halfAngle) / length;
        return Quaternionf(axis->x * s, axis->y * s, axis->z * s, cosf(halfAngle));
    }
    return Quaternionf::identity();
}

Quaternionf Quaternion_CUSTOM_INTERNAL_CALL_Inverse(const Quaternionf* rotation)
{
    // This is the conjugate, which equals the inverse for a unit quaternion; there is no division
    // by the squared length, so callers must pass a normalised rotation.
    return Quaternionf(-rotation->x, -rotation->y, -rotation->z, rotation->w);
}

Vector3f Quaternion_CUSTOM_INTERNAL_CALL_Internal_ToEulerRad(const Quaternionf* rotation)
{
    const Quaternionf& q = *rotation;
    // The input is normalised first, so scaled quaternions convert like their unit form: (0, 0, 0,
    // 2) has length 2 and becomes (0, 0, 0, 1).
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Below this length the division would be by zero or blow up rounding errors, so an all-zero
    // quaternion is treated as no rotation.
    if (length < 1e-5f)
        return QuaternionToEuler(Quaternionf::identity());
    return QuaternionToEuler(Quaternionf(q.x / length, q.y / length, q.z / length, q.w / length));
}

Quaternionf Quaternion_CUSTOM_INTERNAL_CALL_Internal_FromEulerRad(const Vector3f* euler)
{
    // The angles are passed on unconverted, in contrast to AngleAxis, which takes degrees and
    // converts them itself.
    return EulerToQuaternion(*euler);
}

// KorvaEngine.Matrix4x4

Matrix4x4f Matrix4x4_CUSTOM_INTERNAL_CALL_Inverse(const Matrix4x4f* self)
{
    // A singular matrix leaves zeros; the failure is not reported here.
    Matrix4x4f result = *self;
    // Source and destination are the same storage, so InvertMatrix4x4_Full has to support working
    // in place. The caller's matrix stays unchanged, because result is a copy.
    InvertMatrix4x4_Full(result.GetPtr(), result.GetPtr());
    return result;
}

Matrix4x4f Matrix4x4_CUSTOM_INTERNAL_CALL_Transpose(const Matrix4x4f* self)
{
    // Transpose changes the matrix it is called on, so it runs on a copy and the input stays as it
    // was.
    Matrix4x4f result = *self;
    result.Transpose();
    return result;
}

bool Matrix4x4_CUSTOM_INTERNAL_CALL_Invert(const Matrix4x4f* inMatrix, Matrix4x4f* dest)
{
    // Writes directly into the caller's matrix and returns whether the inversion succeeded.
    // Callers that must detect a singular matrix need this call, since Inverse drops that result.
    return InvertMatrix4x4_Full(inMatrix->GetPtr(), dest->GetPtr());
}

// Takes the matrix by value, unlike the neighbouring calls that take a pointer, so the script
// declaration has to pass the whole struct.
bool Matrix4x4_Get_Custom_PropIsIdentity(Matrix4x4f self)
{
    // Compares with a tolerance of 1e-5, so a matrix with small rounding errors still counts as
    // the identity.
    return self.IsIdentity(1e-5f);
}

Matrix4x4f Matrix4x4_CUSTOM_INTERNAL_CALL_TRS(const Vector3f* pos, const Quaternionf* q, const Vector3f* s)
{
    Matrix4x4f result;
    // Builds the matrix from translation, rotation and scale in that parameter order; the three
    // inputs are only read.
    result.SetTRS(*pos, *q, *s);
    return result;
}

Matrix4x4f Matrix4x4_CUSTOM_Ortho(float left, float right, float bottom, float top, float zNear, float zFar)
{
    Matrix4x4f result;
    // The bounds go in pairs: left and right, bottom and top, near and far. All six are floats, so
    // the compiler would not notice a swap.
    result.SetOrtho(left, right, bottom, top, zNear, zFar);
    return result;
}

Matrix4x4f Matrix4x4_CUSTOM_Perspective(float fov, float aspect, float zNear, float zFar)
{
    Matrix4x4f result;
    // The field of view is passed through without a unit conversion, so the script has to supply
    // it in the unit that SetPerspective expects.
    result.SetPerspective(fov, aspect, zNear, zFar);
    return result;
}

// KorvaEngine.Bounds

bool Bounds_CUSTOM_INTERNAL_CALL_Internal_Contains(const AABB* bounds, const Vector3f* point)
{
    return bounds->IsInside(*point);
}

float Bounds_CUSTOM_INTERNAL_CALL_Internal_SqrDistance(const AABB* bounds, const Vector3f* point)
{
    // The arguments change places here: the helper takes the point first and the box second.
    return CalculateSqrDistance(*point, *bounds);
}

bool Bounds_CUSTOM_INTERNAL_CALL_Internal_IntersectRay(const Ray* ray, const AABB* bounds, float* distance)
{
    // Two results come back: whether the ray hits, as the return value, and the distance, through
    // the pointer. Nothing here resets the distance beforehand, so its value after a miss is up to
    // IntersectRayAABB.
    return IntersectRayAABB(*ray, *bounds, distance);
}

Vector3f Bounds_CUSTOM_INTERNAL_CALL_Internal_GetClosestPoint(const AABB* bounds, const Vector3f* point)
{
    // The helper returns its results through references; the point starts at zero so that it has a
    // defined value before the call.
    Vector3f result = Vector3f::zero;
    // Needed only because the helper also reports the squared distance; it is discarded here, and
    // Internal_SqrDistance is the call that returns one.
    float sqrDistance;
    CalculateClosestPoint(*point, *bounds, result, sqrDistance);
    return result;
}

// KorvaEngine.Rendering.SphericalHarmonicsL2

void SphericalHarmonicsL2_CUSTOM_INTERNAL_CALL_ClearInternal(SphericalHarmonicsL2* sh)
{
    // The three harmonics calls work in place on the script's own coefficients through the
    // pointer, so nothing is returned and the caller sees the change at once.
    sh->SetZero();
}

void SphericalHarmonicsL2_CUSTOM_INTERNAL_CALL_AddAmbientLightInternal(const ColorRGBAf* color, SphericalHarmonicsL2* sh)
{
    sh->AddAmbientLight(*color);
}

void SphericalHarmonicsL2_CUSTOM_INTERNAL_CALL_AddDirectionalLightInternal(const Vector3f* direction,
                                                                         const ColorRGBAf* color,
                                                                         SphericalHarmonicsL2* sh)
{
    // The native call takes direction and colour in the script's order, but the coefficients, the
    // last script parameter, are the object it is called on.
    sh->AddDirectionalLight(*direction, *color);
}

void Register_KorvaEngine_Quaternion_INTERNAL_CALL_AngleAxis()
{
    // For these calls the registered name carries the INTERNAL_CALL_ prefix, which has to stay in
    // step with the script declarations; the signature is lost in the cast to const void*.
    scripting_add_internal_call("KorvaEngine.Quaternion::INTERNAL_CALL_AngleAxis",
                                (const void*)&Quaternion_CUSTOM_INTERNAL_CALL_AngleAxis);
}
void Register_KorvaEngine_Quaternion_INTERNAL_CALL_Inverse()
{
    scripting_add_internal_call("KorvaEngine.Quaternion::INTERNAL_CALL_Inverse",
                                (const void*)&Quaternion_CUSTOM_INTERNAL_CALL_Inverse);
}
void Register_KorvaEngine_Quaternion_INTERNAL_CALL_Internal_ToEulerRad()
{
    scripting_add_internal_call("KorvaEngine.Quaternion::INTERNAL_CALL_Internal_ToEulerRad",
                                (const void*)&Quaternion_CUSTOM_INTERNAL_CALL_Internal_ToEulerRad);
}
void Register_KorvaEngine_Quaternion_INTERNAL_CALL_Internal_FromEulerRad()
{
    scripting_add_internal_call("KorvaEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad",
                                (const void*)&Quaternion_CUSTOM_INTERNAL_CALL_Internal_FromEulerRad);
}
void Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_Inverse()
{
    scripting_add_internal_call("KorvaEngine.Matrix4x4::INTERNAL_CALL_Inverse",
                                (const void*)&Matrix4x4_CUSTOM_INTERNAL_CALL_Inverse);
}
void Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_Transpose()
{
    scripting_add_internal_call("KorvaEngine.Matrix4x4::INTERNAL_CALL_Transpose",
                                (const void*)&Matrix4x4_CUSTOM_INTERNAL_CALL_Transpose);
}
void Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_Invert()
{
    scripting_add_internal_call("KorvaEngine.Matrix4x4::INTERNAL_CALL_Invert",
                                (const void*)&Matrix4x4_CUSTOM_INTERNAL_CALL_Invert);
}
void Register_KorvaEngine_Matrix4x4_get_isIdentity()
{
    // This property getter and the Ortho and Perspective calls are registered without the
    // INTERNAL_CALL_ prefix, and their parameters arrive by value instead of by pointer.
    scripting_add_internal_call("KorvaEngine.Matrix4x4::get_isIdentity", (const void*)&Matrix4x4_Get_Custom_PropIsIdentity);
}
void Register_KorvaEngine_Matrix4x4_INTERNAL_CALL_TRS()
{
    scripting_add_internal_call("KorvaEngine.Matrix4x4::INTERNAL_CALL_TRS", (const void*)&Matrix4x4_CUSTOM_INTERNAL_CALL_TRS);
}
void Register_KorvaEngine_Matrix4x4_Ortho()
{
    scripting_add_internal_call("KorvaEngine.Matrix4x4::Ortho", (const void*)&Matrix4x4_CUSTOM_Ortho);
}
void Register_KorvaEngine_Matrix4x4_Perspective()
{
    scripting_add_internal_call("KorvaEngine.Matrix4x4::Perspective", (const void*)&Matrix4x4_CUSTOM_Perspective);
}
void Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_Contains()
{
    scripting_add_internal_call("KorvaEngine.Bounds::INTERNAL_CALL_Internal_Contains",
                                (const void*)&Bounds_CUSTOM_INTERNAL_CALL_Internal_Contains);
}
void Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_SqrDistance()
{
    scripting_add_internal_call("KorvaEngine.Bounds::INTERNAL_CALL_Internal_SqrDistance",
                                (const void*)&Bounds_CUSTOM_INTERNAL_CALL_Internal_SqrDistance);
}
void Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_IntersectRay()
{
    scripting_add_internal_call("KorvaEngine.Bounds::INTERNAL_CALL_Internal_IntersectRay",
                                (const void*)&Bounds_CUSTOM_INTERNAL_CALL_Internal_IntersectRay);
}
void Register_KorvaEngine_Bounds_INTERNAL_CALL_Internal_GetClosestPoint()
{
    scripting_add_internal_call("KorvaEngine.Bounds::INTERNAL_CALL_Internal_GetClosestPoint",
                                (const void*)&Bounds_CUSTOM_INTERNAL_CALL_Internal_GetClosestPoint);
}
void Register_KorvaEngine_Rendering_SphericalHarmonicsL2_INTERNAL_CALL_ClearInternal()
{
    // The nested namespace keeps its dots in the registered name, while the C++ function name has
    // to replace them with underscores.
    scripting_add_internal_call("KorvaEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_ClearInternal",
                                (const void*)&SphericalHarmonicsL2_CUSTOM_INTERNAL_CALL_ClearInternal);
}
void Register_KorvaEngine_Rendering_SphericalHarmonicsL2_INTERNAL_CALL_AddAmbientLightInternal()
{
    scripting_add_internal_call("KorvaEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddAmbientLightInternal",
                                (const void*)&SphericalHarmonicsL2_CUSTOM_INTERNAL_CALL_AddAmbientLightInternal);
}
void Register_KorvaEngine_Rendering_SphericalHarmonicsL2_INTERNAL_CALL_AddDirectionalLightInternal()
{
    scripting_add_internal_call("KorvaEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddDirectionalLightInternal",
                                (const void*)&SphericalHarmonicsL2_CUSTOM_INTERNAL_CALL_AddDirectionalLightInternal);
}
