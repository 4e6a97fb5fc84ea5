// The math value types of "KorvaEngine.dll" as the script runtime sees them: value-type classes with their fields
// in order (the engine finds them by name and serializes script fields by this layout), the object members that
// formatting and boxed comparisons reach, and the static classes Mathf, MathfInternal, Time and KorvaString.
#include "KorvaEngine/MathTypesRegistration.h"

#include <cstddef>

#include "KorvaEngine/Color.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/KorvaString.h"
#include "KorvaEngine/Mathf.h"
#include "KorvaEngine/Time.h"
#include "Runtime/Geometry/AABB.h"
#include "Runtime/Geometry/Plane.h"
#include "Runtime/Geometry/Ray.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Rect.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

namespace KorvaEngine
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Bindings receive these by reference as the engine types: same sizes, same field offsets.
static_assert(sizeof(Vector2) == 8 && sizeof(Vector2) == sizeof(Vector2f));
// Size and the last field's offset are checked together: three packed floats put z at byte 8 and
// end at 12. A padding float would make it 16 and shift each Vector3 nested in Bounds, Ray and
// Plane.
static_assert(sizeof(Vector3) == 12 && sizeof(Vector3) == sizeof(Vector3f) && offsetof(Vector3, z) == offsetof(Vector3f, z));
static_assert(sizeof(Vector4) == 16 && sizeof(Vector4) == sizeof(Vector4f) && offsetof(Vector4, w) == offsetof(Vector4f, w));
static_assert(sizeof(Quaternion) == 16 && sizeof(Quaternion) == sizeof(Quaternionf) &&
              offsetof(Quaternion, w) == offsetof(Quaternionf, w));
// Storage is column by column, so m12 (row 1, column 2) is float 2 * 4 + 1 = 9, at byte 36, and
// m33 is the last float at byte 60.
static_assert(sizeof(Matrix4x4) == 64 && sizeof(Matrix4x4) == sizeof(Matrix4x4f) && offsetof(Matrix4x4, m12) == 9 * 4 &&
              offsetof(Matrix4x4, m33) == 15 * 4);
// The two sides name their members differently, so the offset of the second vector is what pins
// the order: centre first, then extents at byte 12.
static_assert(sizeof(Bounds) == 24 && sizeof(Bounds) == sizeof(AABB) &&
              offsetof(Bounds, m_Extents) == offsetof(AABB, m_Extent));
static_assert(sizeof(Rect) == 16 && sizeof(Rect) == sizeof(Rectf) && offsetof(Rect, m_Width) == offsetof(Rectf, width) &&
              offsetof(Rect, m_Height) == offsetof(Rectf, height));
static_assert(sizeof(KorvaEngine::Ray) == 24 && sizeof(KorvaEngine::Ray) == sizeof(::Ray) &&
              offsetof(KorvaEngine::Ray, m_Direction) == offsetof(::Ray, m_Direction));
// The normal takes the first 12 bytes and the distance the last four.
static_assert(sizeof(KorvaEngine::Plane) == 16 && sizeof(KorvaEngine::Plane) == sizeof(::Plane) &&
              offsetof(KorvaEngine::Plane, m_Distance) == offsetof(::Plane, d));
static_assert(sizeof(Color) == 16 && sizeof(Color) == sizeof(ColorRGBAf) && offsetof(Color, a) == offsetof(ColorRGBAf, a));
static_assert(sizeof(Color32) == 4 && sizeof(Color32) == sizeof(ColorRGBA32) &&
              offsetof(Color32, a) == offsetof(ColorRGBA32, a));
static_assert(sizeof(LayerMask) == 4);
// 27 floats in three runs of nine: shg0 opens the second run at byte 36 and shb8 is the last float
// at byte 104, which ends the struct at 108.
static_assert(sizeof(Rendering::SphericalHarmonicsL2) == 108 &&
              sizeof(Rendering::SphericalHarmonicsL2) == sizeof(::SphericalHarmonicsL2) &&
              offsetof(Rendering::SphericalHarmonicsL2, shg0) == 9 * 4 &&
              offsetof(Rendering::SphericalHarmonicsL2, shb8) == 26 * 4);
#pragma GCC diagnostic pop

namespace
{
// Field and method descriptors take a type rather than a class, so class handles pass through here
// first.
BrannocType* TypeOf(BrannocClass* klass)
{
    return brannoc_class_get_type(klass);
}

// The size handed over is the native sizeof, so the offsets added afterwards refer to the same
// block of memory the C++ code uses.
BrannocClass* DefineValue(BrannocImage* image, const char* nameSpace, const char* name, size_t size)
{
    return brannoc::DefineClass(image, {.nameSpace = nameSpace,
                                        .name = name,
                                        .flags = brannoc::kClassValueType | brannoc::kClassSerializable,
                                        .size = size});
}

// The field's own class must already be defined when this runs, because its type is looked up at
// once. Fields are public unless the caller passes other attributes.
void MathField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset,
           uint32_t attributes = BRANNOC_FIELD_PUBLIC)
{
    brannoc::AddField(klass, {.name = name, .type = TypeOf(type), .attributes = attributes, .offset = offset});
}

// A static field has an address instead of an offset. Script code and C++ then share the one
// variable, so it must have static storage duration.
void StaticField(BrannocClass* klass, const char* name, BrannocClass* type, void* address, uint32_t attributes = 0)
{
    brannoc::AddField(klass, {.name = name,
                              .type = TypeOf(type),
                              .attributes = BRANNOC_FIELD_PUBLIC | BRANNOC_FIELD_STATIC | attributes,
                              .staticAddress = address});
}

// Floats named in storage order from the given offset.
void FloatFields(BrannocClass* klass, std::initializer_list<const char*> names, size_t offset = 0)
{
    // The offset moves on by four bytes per name, so {"x", "y", "z"} lands at 0, 4 and 8. Leaving
    // out or swapping a name moves the later fields to the wrong floats without any compile error.
    for (const char* name : names)
    {
        MathField(klass, name, brannoc::Core().Single, offset);
        offset += sizeof(float);
    }
}

// Each T gets its own plain function, whose address can go into a method descriptor. The instance
// arrives boxed and is unboxed before the call; the argument array is unused because ToString
// takes no parameters.
template<class T>
BrannocObject* ToStringThunk(BrannocObject* self, void**)
{
    return brannoc::Unbox<T>(self).ToString();
}

// The declared parameter is Object, so script code can pass an object of another type here. The
// cast checks nothing, and T::Equals receives the argument as it came.
template<class T>
BrannocObject* EqualsThunk(BrannocObject* self, void** args)
{
    return brannoc::BoxBool(brannoc::Unbox<T>(self).Equals(static_cast<BrannocObject*>(args[0])));
}

// The boxed result has to be an Int32 to agree with the return type declared in
// AddEqualityMembers.
template<class T>
BrannocObject* GetHashCodeThunk(BrannocObject* self, void**)
{
    return brannoc::BoxInt32(brannoc::Unbox<T>(self).GetHashCode());
}

// Handles of the base class methods, gathered once and then named as the overridden method for
// each value type.
struct ObjectMembers
{
    BrannocMethod* toString;
    BrannocMethod* equals;
    BrannocMethod* getHashCode;
};

// The number is the parameter count, so Equals is looked up with one parameter, the same shape
// that AddEqualityMembers declares for the override.
ObjectMembers FindObjectMembers()
{
    BrannocClass* object = brannoc::Core().Object;
    return {brannoc_class_get_method_from_name(object, "ToString", 0),
            brannoc_class_get_method_from_name(object, "Equals", 1),
            brannoc_class_get_method_from_name(object, "GetHashCode", 0)};
}

// The overrides entry ties the new method to Object's ToString, which is how a call made through a
// plain object reference, as in formatting, gets to the type's own text.
template<class T>
void AddToString(BrannocClass* klass, const ObjectMembers& members)
{
    brannoc::AddMethod(klass, {.name = "ToString",
                               .thunk = &ToStringThunk<T>,
                               .returnType = TypeOf(brannoc::Core().String),
                               .overrides = {members.toString}});
}

// Equals and GetHashCode are added as a pair because hashed collections use both: values that
// compare equal must also give equal hashes.
template<class T>
void AddEqualityMembers(BrannocClass* klass, const ObjectMembers& members)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    brannoc::AddMethod(klass, {.name = "Equals",
                               .thunk = &EqualsThunk<T>,
                               .returnType = TypeOf(core.Boolean),
                               .parameters = {TypeOf(core.Object)},
                               .overrides = {members.equals}});
    brannoc::AddMethod(klass, {.name = "GetHashCode",
                               .thunk = &GetHashCodeThunk<T>,
                               .returnType = TypeOf(core.Int32),
                               .overrides = {members.getHashCode}});
}

// T needs ToString, Equals and GetHashCode, or this does not compile. Types that register only
// part of the set call one of the two helpers above directly.
template<class T>
void AddObjectMembers(BrannocClass* klass, const ObjectMembers& members)
{
    AddToString<T>(klass, members);
    AddEqualityMembers<T>(klass, members);
}

// The method is static, so the instance argument is ignored. The casts follow the order of the
// parameter list given at registration: the format string, then the object array.
BrannocObject* KorvaStringFormatThunk(BrannocObject*, void** args)
{
    return KorvaString::Format(static_cast<BrannocString*>(args[0]), static_cast<BrannocArray*>(args[1]));
}

// Reads the value again at each call, so script code sees the current frame's time and not one
// kept from registration.
BrannocObject* TimeDeltaTimeThunk(BrannocObject*, void**)
{
    return brannoc::BoxSingle(Time::deltaTime());
}
}

// The order of the blocks matters: Vector3 has to be defined before Bounds, Ray and Plane, which
// use its class as a field type. Within a block, s_Class is assigned first because the calls that
// follow read it.
void RegisterMathTypes(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    // Looked up once here and passed to each type, since the overridden methods are the same for
    // all of them.
    const ObjectMembers members = FindObjectMembers();
    const char* const ns = "KorvaEngine";

    Vector2::s_Class = DefineValue(image, ns, "Vector2", sizeof(Vector2));
    FloatFields(Vector2::s_Class, {"x", "y"});
    AddObjectMembers<Vector2>(Vector2::s_Class, members);

    Vector3::s_Class = DefineValue(image, ns, "Vector3", sizeof(Vector3));
    FloatFields(Vector3::s_Class, {"x", "y", "z"});
    AddObjectMembers<Vector3>(Vector3::s_Class, members);

    Vector4::s_Class = DefineValue(image, ns, "Vector4", sizeof(Vector4));
    FloatFields(Vector4::s_Class, {"x", "y", "z", "w"});
    AddObjectMembers<Vector4>(Vector4::s_Class, members);

    Quaternion::s_Class = DefineValue(image, ns, "Quaternion", sizeof(Quaternion));
    FloatFields(Quaternion::s_Class, {"x", "y", "z", "w"});
    AddObjectMembers<Quaternion>(Quaternion::s_Class, members);

    Matrix4x4::s_Class = DefineValue(image, ns, "Matrix4x4", sizeof(Matrix4x4));
    // The names run down each column, with the row digit first. The tenth name, m12, therefore
    // gets offset 36, the value asserted at the top.
    FloatFields(Matrix4x4::s_Class, {"m00", "m10", "m20", "m30", "m01", "m11", "m21", "m31", "m02", "m12", "m22",
                                     "m32", "m03", "m13", "m23", "m33"});
    AddObjectMembers<Matrix4x4>(Matrix4x4::s_Class, members);

    Bounds::s_Class = DefineValue(image, ns, "Bounds", sizeof(Bounds));
    // Vector3::s_Class was set above; the two nested vectors take bytes 0 to 11 and 12 to 23.
    MathField(Bounds::s_Class, "m_Center", Vector3::s_Class, offsetof(Bounds, m_Center), BRANNOC_FIELD_PRIVATE);
    MathField(Bounds::s_Class, "m_Extents", Vector3::s_Class, offsetof(Bounds, m_Extents), BRANNOC_FIELD_PRIVATE);
    AddObjectMembers<Bounds>(Bounds::s_Class, members);

    Rect::s_Class = DefineValue(image, ns, "Rect", sizeof(Rect));
    // FloatFields would register these as public, so the private fields are added one by one with
    // their real offsets.
    for (auto [name, offset] : {std::pair{"m_XMin", offsetof(Rect, m_XMin)}, std::pair{"m_YMin", offsetof(Rect, m_YMin)},
                                std::pair{"m_Width", offsetof(Rect, m_Width)},
                                std::pair{"m_Height", offsetof(Rect, m_Height)}})
        MathField(Rect::s_Class, name, core.Single, offset, BRANNOC_FIELD_PRIVATE);
    AddObjectMembers<Rect>(Rect::s_Class, members);

    KorvaEngine::Ray::s_Class = DefineValue(image, ns, "Ray", sizeof(KorvaEngine::Ray));
    MathField(KorvaEngine::Ray::s_Class, "m_Origin", Vector3::s_Class, offsetof(KorvaEngine::Ray, m_Origin), BRANNOC_FIELD_PRIVATE);
    MathField(KorvaEngine::Ray::s_Class, "m_Direction", Vector3::s_Class, offsetof(KorvaEngine::Ray, m_Direction),
          BRANNOC_FIELD_PRIVATE);
    // Only ToString is overridden for Ray; no Equals or GetHashCode override is registered.
    AddToString<KorvaEngine::Ray>(KorvaEngine::Ray::s_Class, members);

    KorvaEngine::Plane::s_Class = DefineValue(image, ns, "Plane", sizeof(KorvaEngine::Plane));
    // Plane gets its two fields but no object members, so its boxed form has no overrides from
    // here.
    MathField(KorvaEngine::Plane::s_Class, "m_Normal", Vector3::s_Class, offsetof(KorvaEngine::Plane, m_Normal),
          BRANNOC_FIELD_PRIVATE);
    MathField(KorvaEngine::Plane::s_Class, "m_Distance", core.Single, offsetof(KorvaEngine::Plane, m_Distance),
          BRANNOC_FIELD_PRIVATE);

    Color::s_Class = DefineValue(image, ns, "Color", sizeof(Color));
    FloatFields(Color::s_Class, {"r", "g", "b", "a"});
    AddObjectMembers<Color>(Color::s_Class, members);

    Color32::s_Class = DefineValue(image, ns, "Color32", sizeof(Color32));
    // The channels are single bytes, so the four-byte steps of FloatFields do not fit and each
    // offset is taken from the struct.
    for (auto [name, offset] : {std::pair{"r", offsetof(Color32, r)}, std::pair{"g", offsetof(Color32, g)},
                                std::pair{"b", offsetof(Color32, b)}, std::pair{"a", offsetof(Color32, a)}})
        MathField(Color32::s_Class, name, core.Byte, offset);
    AddToString<Color32>(Color32::s_Class, members);

    LayerMask::s_Class = DefineValue(image, ns, "LayerMask", sizeof(LayerMask));
    MathField(LayerMask::s_Class, "m_Mask", core.Int32, offsetof(LayerMask, m_Mask), BRANNOC_FIELD_PRIVATE);

    using Rendering::SphericalHarmonicsL2;
    // This type lives in a nested namespace on both sides, so the shared ns constant cannot be
    // used for it.
    SphericalHarmonicsL2::s_Class =
        DefineValue(image, "KorvaEngine.Rendering", "SphericalHarmonicsL2", sizeof(SphericalHarmonicsL2));
    // The list must keep its three runs of nine. The tenth name, shg0, falls at byte 36 and the
    // 27th, shb8, at byte 104, as the assertions require.
    FloatFields(SphericalHarmonicsL2::s_Class,
                {"shr0", "shr1", "shr2", "shr3", "shr4", "shr5", "shr6", "shr7", "shr8", "shg0", "shg1", "shg2", "shg3",
                 "shg4", "shg5", "shg6", "shg7", "shg8", "shb0", "shb1", "shb2", "shb3", "shb4", "shb5", "shb6", "shb7",
                 "shb8"});
    AddEqualityMembers<SphericalHarmonicsL2>(SphericalHarmonicsL2::s_Class, members);

    // Static classes.
    MathfInternal::s_Class = brannoc::DefineClass(
        image, {.nameSpace = ns, .name = "MathfInternal", .flags = brannoc::kClassSealed | brannoc::kClassAbstract});
    // The cast removes volatile, because a pointer to a volatile object does not convert to the
    // void* that StaticField takes. The storage is still the C++ variable itself.
    StaticField(MathfInternal::s_Class, "FloatMinNormal", core.Single,
                const_cast<float*>(&MathfInternal::FloatMinNormal));
    StaticField(MathfInternal::s_Class, "FloatMinDenormal", core.Single,
                const_cast<float*>(&MathfInternal::FloatMinDenormal));
    StaticField(MathfInternal::s_Class, "IsFlushToZeroEnabled", core.Boolean,
                const_cast<bool*>(&MathfInternal::IsFlushToZeroEnabled));
    Mathf::s_Class = brannoc::DefineClass(image, {.nameSpace = ns, .name = "Mathf", .flags = brannoc::kClassSealed});
    // Init-only on the script side, while it refers to the same variable that Approximately reads
    // in C++.
    StaticField(Mathf::s_Class, "Epsilon", core.Single, &Mathf::Epsilon, BRANNOC_FIELD_INIT_ONLY);

    KorvaString::s_Class = brannoc::DefineClass(image, {.nameSpace = ns, .name = "KorvaString"});
    // The second parameter is a one-dimensional array of Object, which is what the thunk casts
    // args[1] to.
    brannoc::AddMethod(KorvaString::s_Class,
                       {.name = "Format",
                        .thunk = &KorvaStringFormatThunk,
                        .returnType = TypeOf(core.String),
                        .parameters = {TypeOf(core.String), TypeOf(brannoc_array_class_get(core.Object, 1))},
                        .flags = brannoc::kMethodStatic});

    Time::s_Class = brannoc::DefineClass(image, {.nameSpace = ns, .name = "Time", .flags = brannoc::kClassSealed});
    // A property getter is an ordinary method whose name starts with get_, so reading
    // Time.deltaTime in script code arrives here.
    brannoc::AddMethod(Time::s_Class, {.name = "get_deltaTime",
                                       .thunk = &TimeDeltaTimeThunk,
                                       .returnType = TypeOf(core.Single),
                                       .flags = brannoc::kMethodStatic});
}
}
