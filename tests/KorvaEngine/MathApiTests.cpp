// The script math value types as scripts use them: computed in script code and through the engine's bindings.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "KorvaEngine/Color.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/KorvaString.h"
#include "KorvaEngine/Mathf.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Time.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/SphericalHarmonicsL2.h"
#include "Runtime/Scripting/ScriptingManager.h"

using namespace KorvaEngine;
using SH = KorvaEngine::Rendering::SphericalHarmonicsL2;

namespace
{
// Checks the script math types and helpers against fixed expected values, against the engine's own
// math classes and through the script runtime. Tests tend to collect their inputs and expected
// results in a local table and loop over it, with a text that names the failing case. How strictly
// results are compared is part of what is tested: by tolerance with ==, by value with Equals on a
// boxed operand, or bit for bit with the helpers of the fixture. The fixture also builds the boxed
// values and string arrays that script methods take.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

class MathApiTest : public ObjectScriptTest
{
protected:
    // Boxes with the class registered for T, so the object carries its exact type. The Equals
    // tests depend on this: a boxed Vector4 must not pass for a Quaternion with the same four
    // floats.
    template<class T>
    static BrannocObject* Boxed(const T& value)
    {
        return brannoc::Box(T::s_Class, value);
    }
    static std::string Text(BrannocString* string) { return Utf8(string); }
    // Gives the bit pattern of a float, which tells -0 from 0 and lets equal NaN patterns match,
    // where a float comparison would do neither.
    static uint32_t Bits(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }
    // Stricter than ==, since no tolerance applies and -0 differs from 0. The two types may differ
    // as long as their sizes match, which allows a script matrix to be compared with an engine
    // matrix.
    template<class A, class B>
    static bool SameBytes(const A& a, const B& b)
    {
        static_assert(sizeof(A) == sizeof(B));
        return std::memcmp(&a, &b, sizeof(A)) == 0;
    }
    // Builds a script string array. Elements are written through their addresses, one pointer wide
    // each, and an empty list gives an array of length 0.
    static BrannocArray* Strings(std::initializer_list<const char*> texts)
    {
        BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().String, texts.size());
        size_t i = 0;
        for (const char* text : texts)
            *reinterpret_cast<BrannocString**>(brannoc_array_addr_with_size(array, sizeof(void*), i++)) =
                brannoc::NewString(text);
        return array;
    }
    static void ExpectVector(const Vector3& expected, const Vector3& actual, float tolerance, const std::string& what)
    {
        EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
        EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
        EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
    }
};

TEST_F(MathApiTest, ClassesAreRegisteredWithTheirFieldsInOrder)
{
    struct Case
    {
        BrannocClass* klass;
        const char* nameSpace;
        const char* name;
        // Bytes of the bare value, without an object header: 27 floats make 108 for the spherical
        // harmonics.
        int32_t size;
        std::vector<const char*> fields;
    };
    // The field names are listed in memory order. For the matrix that is column by column, so m10
    // follows m00 and m01 comes only fifth.
    const Case cases[] = {
        {Vector2::s_Class, "KorvaEngine", "Vector2", 8, {"x", "y"}},
        {Vector3::s_Class, "KorvaEngine", "Vector3", 12, {"x", "y", "z"}},
        {Vector4::s_Class, "KorvaEngine", "Vector4", 16, {"x", "y", "z", "w"}},
        {Quaternion::s_Class, "KorvaEngine", "Quaternion", 16, {"x", "y", "z", "w"}},
        {Matrix4x4::s_Class, "KorvaEngine", "Matrix4x4", 64,
         {"m00", "m10", "m20", "m30", "m01", "m11", "m21", "m31", "m02", "m12", "m22", "m32", "m03", "m13", "m23", "m33"}},
        {Bounds::s_Class, "KorvaEngine", "Bounds", 24, {"m_Center", "m_Extents"}},
        {Rect::s_Class, "KorvaEngine", "Rect", 16, {"m_XMin", "m_YMin", "m_Width", "m_Height"}},
        {KorvaEngine::Ray::s_Class, "KorvaEngine", "Ray", 24, {"m_Origin", "m_Direction"}},
        {KorvaEngine::Plane::s_Class, "KorvaEngine", "Plane", 16, {"m_Normal", "m_Distance"}},
        {Color::s_Class, "KorvaEngine", "Color", 16, {"r", "g", "b", "a"}},
        {Color32::s_Class, "KorvaEngine", "Color32", 4, {"r", "g", "b", "a"}},
        {LayerMask::s_Class, "KorvaEngine", "LayerMask", 4, {"m_Mask"}},
        {SH::s_Class, "KorvaEngine.Rendering", "SphericalHarmonicsL2", 108,
         {"shr0", "shr1", "shr2", "shr3", "shr4", "shr5", "shr6", "shr7", "shr8", "shg0", "shg1", "shg2", "shg3", "shg4",
          "shg5", "shg6", "shg7", "shg8", "shb0", "shb1", "shb2", "shb3", "shb4", "shb5", "shb6", "shb7", "shb8"}},
    };
    // Taken from the image that holds Object, so the lookups by name below also require the math
    // classes to be registered in that same image.
    BrannocImage* engine = brannoc_class_get_image(KorvaEngine::Object::s_Class);
    for (const Case& c : cases)
    {
        // Fatal, because the runtime calls below need a class to work on.
        ASSERT_NE(nullptr, c.klass) << c.name;
        EXPECT_EQ(c.klass, brannoc_class_from_name(engine, c.nameSpace, c.name)) << c.name;
        EXPECT_TRUE(brannoc_class_is_valuetype(c.klass)) << c.name;
        uint32_t alignment = 0;
        EXPECT_EQ(c.size, brannoc_class_value_size(c.klass, &alignment)) << c.name;
        std::vector<std::string> names;
        std::vector<uint32_t> offsets;
        // The iterator starts as null and is advanced by the runtime; a null field ends the loop.
        void* iterator = nullptr;
        while (BrannocClassField* field = brannoc_class_get_fields(c.klass, &iterator))
        {
            names.push_back(brannoc_field_get_name(field));
            // The reported offset is adjusted to count from the start of the bare value, so the
            // first field must come out at 0.
            offsets.push_back(brannoc_field_get_offset(field) - uint32_t(kScriptInlineValueOffsetAdjust));
        }
        EXPECT_EQ(std::vector<std::string>(c.fields.begin(), c.fields.end()), names) << c.name;
        // Fields are packed in order: each offset follows from the sizes before it.
        for (size_t i = 1; i < offsets.size(); ++i)
            EXPECT_LT(offsets[i - 1], offsets[i]) << c.name << "." << names[i];
        if (!offsets.empty())
            EXPECT_EQ(0u, offsets[0]) << c.name;
    }

    // The common-class table finds every one of them without a message.
    LogCapture log;
    CommonScriptingClasses common;
    // The log capture is already in place, so a message about a class that was not found lands in
    // it.
    FillCommonScriptingClasses(common);
    for (const LogCapture::Line& line : log.Lines())
    {
        for (const Case& c : cases)
        {
            const std::string name = std::string(c.nameSpace) + "." + c.name;
            const size_t at = line.text.find(name);
            // The name counts only if no letter or digit follows it. Without that test a message
            // about KorvaEngine.Color32 would also be blamed on KorvaEngine.Color.
            const bool named = at != std::string::npos &&
                               (at + name.size() == line.text.size() || !std::isalnum(line.text[at + name.size()]));
            EXPECT_FALSE(named) << line.text;
        }
    }
    // Both sides go through void* so that the class pointers of the two interfaces can be compared
    // by address.
    EXPECT_EQ(static_cast<void*>(Vector2::s_Class), static_cast<void*>(common.vector2));
    EXPECT_EQ(static_cast<void*>(Vector3::s_Class), static_cast<void*>(common.vector3));
    EXPECT_EQ(static_cast<void*>(Vector4::s_Class), static_cast<void*>(common.vector4));
    EXPECT_EQ(static_cast<void*>(Rect::s_Class), static_cast<void*>(common.rect));
    EXPECT_EQ(static_cast<void*>(Quaternion::s_Class), static_cast<void*>(common.quaternion));
    EXPECT_EQ(static_cast<void*>(Matrix4x4::s_Class), static_cast<void*>(common.matrix4x4));
    EXPECT_EQ(static_cast<void*>(Bounds::s_Class), static_cast<void*>(common.bounds));
    EXPECT_EQ(static_cast<void*>(Color::s_Class), static_cast<void*>(common.color));
    EXPECT_EQ(static_cast<void*>(Color32::s_Class), static_cast<void*>(common.color32));
    EXPECT_EQ(static_cast<void*>(LayerMask::s_Class), static_cast<void*>(common.layerMask));
    EXPECT_EQ(static_cast<void*>(SH::s_Class), static_cast<void*>(common.sphericalHarmonicsL2));
}

TEST_F(MathApiTest, ComparisonByToleranceAndExactEquals)
{
    const Vector3 origin(0.0f, 0.0f, 0.0f);
    const Vector3 nan(kNaN, 0.0f, 0.0f);
    const Quaternion q(0.0f, 0.0f, 0.0f, 1.0f);
    // The negated quaternion stands for the same rotation, but its dot product with q is -1, so ==
    // treats the two as different.
    const Quaternion minusQ(-0.0f, -0.0f, -0.0f, -1.0f);
    // Its dot product with q is exactly 0.999999. The cases below expect "not equal", so the dot
    // product has to be above that limit, not just reach it.
    const Quaternion atThreshold(0.0f, 0.0f, 0.0f, 0.999999f);
    Matrix4x4 nearIdentity = Matrix4x4::identity();
    // One element is off by 1e-6: near enough for ==, too far for Equals.
    nearIdentity.m23 = 1e-6f;
    struct Case
    {
        const char* what;
        bool actual;
        bool expected;
    };
    // Two notions of equality are set side by side. For vectors == accepts a distance of 1e-6 but
    // not 1e-5, and NaN is unequal to itself. Equals demands the same type and the same numbers,
    // yet takes -0 as 0 and NaN as equal to NaN. Rect stands apart: its == is exact too, so a
    // height of 1.000001 already differs from 1.
    const Case cases[] = {
        {"(0,0,0) == (1e-6,0,0)", origin == Vector3(1e-6f, 0, 0), true},
        {"(0,0,0) == (1e-5,0,0)", origin == Vector3(1e-5f, 0, 0), false},
        {"(0,0,0) Equals (1e-6,0,0)", origin.Equals(Boxed(Vector3(1e-6f, 0, 0))), false},
        {"(0,0,0) Equals (0,0,0)", origin.Equals(Boxed(Vector3(-0.0f, 0, 0))), true},
        {"NaN == NaN", nan == nan, false},
        {"NaN != NaN", nan != nan, true},
        {"NaN Equals NaN", nan.Equals(Boxed(nan)), true},
        {"Vector2 == within 1e-5", Vector2(1, 1) == Vector2(1.000001f, 1), true},
        {"Vector4 == 1e-5 apart", Vector4(0, 0, 0, 0) == Vector4(0, 0, 0, 1e-5f), false},
        {"q == -q", q == minusQ, false},
        {"q != -q", q != minusQ, true},
        {"q == identity", q == Quaternion::identity(), true},
        {"dot exactly 0.999999 ==", q == atThreshold, false},
        {"dot exactly 0.999999 !=", q != atThreshold, true},
        {"Vector3 Equals a boxed Vector4", Vector3(1, 2, 3).Equals(Boxed(Vector4(1, 2, 3, 0))), false},
        {"Vector3 Equals a boxed float", Vector3(1, 0, 0).Equals(brannoc::BoxSingle(1.0f)), false},
        {"Vector3 Equals null", origin.Equals(nullptr), false},
        {"Quaternion Equals a boxed Vector4", q.Equals(Boxed(Vector4(0, 0, 0, 1))), false},
        {"Color Equals a boxed Vector4", Color(1, 1, 1, 1).Equals(Boxed(Vector4(1, 1, 1, 1))), false},
        {"Rect (0,0,1,1) == (0,0,1,1.000001)", Rect(0, 0, 1, 1) == Rect(0, 0, 1, 1.000001f), false},
        {"Rect (0,0,1,1) != (0,0,1,1.000001)", Rect(0, 0, 1, 1) != Rect(0, 0, 1, 1.000001f), true},
        {"Rect with NaN != itself", Rect(kNaN, 0, 1, 1) != Rect(kNaN, 0, 1, 1), true},
        {"Rect with NaN Equals itself", Rect(kNaN, 0, 1, 1).Equals(Boxed(Rect(kNaN, 0, 1, 1))), true},
        {"Bounds == within tolerance", Bounds(origin, Vector3(2, 2, 2)) == Bounds(Vector3(1e-6f, 0, 0), Vector3(2, 2, 2)),
         true},
        {"Bounds Equals within tolerance",
         Bounds(origin, Vector3(2, 2, 2)).Equals(Boxed(Bounds(Vector3(1e-6f, 0, 0), Vector3(2, 2, 2)))), false},
        {"Color != 1e-6 apart", Color(1, 1, 1, 1) != Color(1, 1, 1, 0.999999f), false},
        {"Color != 0.1 apart", Color(1, 1, 1, 1) != Color(1, 1, 1, 0.9f), true},
        {"Matrix == identity within 1e-6", Matrix4x4::identity() == nearIdentity, true},
        {"Matrix Equals identity within 1e-6", Matrix4x4::identity().Equals(Boxed(nearIdentity)), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.actual) << c.what;
}

// Pins hash values as numbers, so a change in the mixing shows up at once. The Vector2 result is
// 0xBFC00000, the bit pattern of -1.5f alone: for this pair the y of 2.0f leaves no trace in the
// hash.
TEST_F(MathApiTest, HashCodesOfNegativeComponents)
{
    // The float patterns of negative numbers have the sign bit set: right shifts keep it.
    EXPECT_EQ(-1077936128, Vector2(-1.5f, 2.0f).GetHashCode());
    EXPECT_EQ(1334837248, Vector3(-1, -2, -3).GetHashCode());
    EXPECT_EQ(-1345323008, Vector4(-1, -2, -3, -4).GetHashCode());
    // Quaternion and Color hash like a Vector4 with the same four numbers.
    EXPECT_EQ(-1345323008, Quaternion(-1, -2, -3, -4).GetHashCode());
    EXPECT_EQ(-1345323008, Color(-1, -2, -3, -4).GetHashCode());
    // x, width, y, height.
    EXPECT_EQ(1858076672, Rect(-1, -2, 3, 4).GetHashCode());
    EXPECT_EQ(-238026752, Bounds(Vector3(-1, -2, -3), Vector3(2, 4, 6)).GetHashCode());
    SH zero;
    // All 27 coefficients are zero here and the hash is still not zero, so the mixing does not
    // start from nothing.
    EXPECT_EQ(-196692169, zero.GetHashCode());
    SH negative;
    for (int i = 0; i < 27; ++i)
        negative.Data()[i] = -float(i + 1);
    EXPECT_EQ(-1162430665, negative.GetHashCode());
    // A matrix combines its column hashes the same way.
    Matrix4x4 m;
    m.SetColumn(0, Vector4(-1, -2, -3, -4));
    m.SetColumn(1, Vector4(1, 2, 3, 4));
    const int32_t h0 = Vector4(-1, -2, -3, -4).GetHashCode();
    const int32_t h1 = Vector4(1, 2, 3, 4).GetHashCode();
    const int32_t h2 = Vector4().GetHashCode();
    // Columns 2 and 3 were not set and hash like an empty Vector4, which is why h2 is passed
    // twice. The columns go in by index, 0 to 3.
    EXPECT_EQ(CombineHashes(h0, h1, h2, h2), m.GetHashCode());
}

TEST_F(MathApiTest, VectorMembers)
{
    EXPECT_EQ(0.0f, Vector3(1, 2).z);
    EXPECT_EQ(4.0f, Vector4(1, 2, 3, 4)[3]);
    EXPECT_EQ(2.0f, Vector3(1, 2, 3)[1]);
    const char* const kIndexException = "System.IndexOutOfRangeException";
    // Both ends of the range are tried, one past the last index and -1, and the message must name
    // the type.
    ExpectRaises([] { Vector3(1, 2, 3).get_Item(3); }, kIndexException, "Invalid Vector3 index!");
    ExpectRaises([] { Vector3(1, 2, 3).get_Item(-1); }, kIndexException, "Invalid Vector3 index!");
    ExpectRaises([] { Vector2(1, 2).get_Item(-1); }, kIndexException, "Invalid Vector2 index!");
    ExpectRaises([] { Vector2(1, 2).set_Item(2, 0.0f); }, kIndexException, "Invalid Vector2 index!");
    ExpectRaises([] { Vector4().get_Item(4); }, kIndexException, "Invalid Vector4 index!");
    ExpectRaises([] { Vector4().set_Item(-1, 0.0f); }, kIndexException, "Invalid Vector4 index!");

    struct Case
    {
        const char* what;
        Vector3 actual;
        Vector3 expected;
    };
    const Vector3 from(1, 2, 3), to(5, 6, 7);
    // Lengths up to a small limit normalise to zero: 1e-6 does, 2e-5 gives a unit vector. Lerp
    // clamps t to 0..1, while MoveTowards does not clamp its step, so a delta of -1 moves away
    // from the target to x = -1. From the origin to (0,3,4) the distance is 5, so a step of 2.5
    // stops half way at (0, 1.5, 2). Min yields the second operand when the first is NaN, as the
    // comparison with NaN fails.
    const Case cases[] = {
        {"Normalize (1e-6,0,0)", Vector3::Normalize(Vector3(1e-6f, 0, 0)), Vector3(0, 0, 0)},
        {"Normalize (2e-5,0,0)", Vector3::Normalize(Vector3(2e-5f, 0, 0)), Vector3(1, 0, 0)},
        {"normalized (0,3,4)", Vector3(0, 3, 4).normalized(), Vector3(0, 0.6f, 0.8f)},
        {"Lerp t 2", Vector3::Lerp(from, to, 2.0f), to},
        {"Lerp t -1", Vector3::Lerp(from, to, -1.0f), from},
        {"Lerp t 0.25", Vector3::Lerp(from, to, 0.25f), Vector3(2, 3, 4)},
        {"MoveTowards itself with 0", Vector3::MoveTowards(from, from, 0.0f), from},
        {"MoveTowards negative delta", Vector3::MoveTowards(Vector3(0, 0, 0), Vector3(10, 0, 0), -1.0f), Vector3(-1, 0, 0)},
        {"MoveTowards reaches", Vector3::MoveTowards(Vector3(0, 0, 0), Vector3(0, 3, 4), 5.0f), Vector3(0, 3, 4)},
        {"MoveTowards part way", Vector3::MoveTowards(Vector3(0, 0, 0), Vector3(0, 3, 4), 2.5f), Vector3(0, 1.5f, 2.0f)},
        {"Min with NaN takes the second", Vector3::Min(Vector3(kNaN, 5, 1), Vector3(1, 2, 3)), Vector3(1, 2, 1)},
        {"Max", Vector3::Max(Vector3(0, 5, 1), Vector3(1, 2, 3)), Vector3(1, 5, 3)},
        {"Scale", Vector3::Scale(from, to), Vector3(5, 12, 21)},
        {"arithmetic", (from + to) * 2.0f - to / 2.0f + (-from), Vector3(8.5f, 11.0f, 13.5f)},
        {"Vector2 to Vector3 sets z 0", static_cast<Vector3>(Vector2(1, 2)), Vector3(1, 2, 0)},
        {"Vector3 to Vector2 drops z", static_cast<Vector3>(static_cast<Vector2>(Vector3(1, 2, 3))), Vector3(1, 2, 0)},
    };
    // Identical bytes pass at once. Otherwise both == and the exact Equals must agree, which in
    // effect forgives only a difference between 0 and -0.
    for (const Case& c : cases)
        EXPECT_TRUE(SameBytes(c.expected, c.actual) || (c.expected == c.actual && c.actual.Equals(Boxed(c.expected))))
            << c.what << ": " << Text(c.actual.ToString("R"));

    // The in-place form follows the same limit as the static one: a length of 1e-6 becomes the
    // zero vector, not a unit vector.
    Vector3 v(0, 0, 1e-6f);
    v.Normalize();
    EXPECT_TRUE(SameBytes(Vector3(0, 0, 0), v));
    Vector2 w(3, 4);
    w.Normalize();
    EXPECT_FLOAT_EQ(0.6f, w.x);
    EXPECT_FLOAT_EQ(5.0f, Vector2(3, 4).magnitude());
    // The points differ by (0, 3, 4), so the distance is 5.
    EXPECT_FLOAT_EQ(5.0f, Vector3::Distance(Vector3(1, 1, 1), Vector3(1, 4, 5)));
    EXPECT_EQ(32.0f, Vector3::Dot(Vector3(1, 2, 3), Vector3(4, 5, 6)));
    EXPECT_EQ(30.0f, Vector4::SqrMagnitude(Vector4(1, 2, 3, 4)));
}

TEST_F(MathApiTest, MathfHelpers)
{
    struct Case
    {
        const char* what;
        float actual;
        float expected;
    };
    // Rounding takes halves away from zero: 2.5 gives 3 and -2.5 gives -3. Clamp tests the minimum
    // first, so with min 10 and max 0 the input 5 gives 10 and 15 gives 0. InverseLerp returns 0
    // for equal ends before it looks at the value, even for NaN; otherwise (10, 0, 2.5) gives -7.5
    // / -10 = 0.75. DeltaAngle lies above -180 and up to 180, so 270 becomes -90 and -180 becomes
    // 180.
    const Case cases[] = {
        {"Round 0.5", Mathf::Round(0.5f), 1.0f},
        {"Round 2.5", Mathf::Round(2.5f), 3.0f},
        {"Round -2.5", Mathf::Round(-2.5f), -3.0f},
        {"Sign -0", Mathf::Sign(-0.0f), 1.0f},
        {"Sign NaN", Mathf::Sign(kNaN), -1.0f},
        {"Min NaN first", Mathf::Min(kNaN, 1.0f), 1.0f},
        {"Max NaN first", Mathf::Max(kNaN, 1.0f), 1.0f},
        {"Clamp min > max, below min", Mathf::Clamp(5.0f, 10.0f, 0.0f), 10.0f},
        {"Clamp min > max, above min", Mathf::Clamp(15.0f, 10.0f, 0.0f), 0.0f},
        {"Clamp01 2", Mathf::Clamp01(2.0f), 1.0f},
        {"Clamp01 -1", Mathf::Clamp01(-1.0f), 0.0f},
        {"Lerp t 1.5", Mathf::Lerp(2.0f, 4.0f, 1.5f), 4.0f},
        {"InverseLerp (5,5,7)", Mathf::InverseLerp(5, 5, 7), 0.0f},
        {"InverseLerp (5,5,NaN)", Mathf::InverseLerp(5, 5, kNaN), 0.0f},
        {"InverseLerp (10,0,2.5)", Mathf::InverseLerp(10, 0, 2.5f), 0.75f},
        {"InverseLerp (0,10,-1)", Mathf::InverseLerp(0, 10, -1), 0.0f},
        {"InverseLerp (0,10,20)", Mathf::InverseLerp(0, 10, 20), 1.0f},
        {"InverseLerp (10,0,20)", Mathf::InverseLerp(10, 0, 20), 0.0f},
        {"DeltaAngle (0,270)", Mathf::DeltaAngle(0, 270), -90.0f},
        {"DeltaAngle (0,180)", Mathf::DeltaAngle(0, 180), 180.0f},
        {"DeltaAngle (0,-180)", Mathf::DeltaAngle(0, -180), 180.0f},
        {"DeltaAngle (350,10)", Mathf::DeltaAngle(350, 10), 20.0f},
        {"Repeat (-1,3)", Mathf::Repeat(-1, 3), 2.0f},
        {"Repeat (7,3)", Mathf::Repeat(7, 3), 1.0f},
        {"MoveTowards (0,10,20)", Mathf::MoveTowards(0, 10, 20), 10.0f},
        {"MoveTowards (0,10,-1)", Mathf::MoveTowards(0, 10, -1), -1.0f},
        {"MoveTowards (10,0,3)", Mathf::MoveTowards(10, 0, 3), 7.0f},
        {"SmoothStep half way", Mathf::SmoothStep(0, 10, 0.5f), 5.0f},
        {"SmoothStep t 2", Mathf::SmoothStep(0, 10, 2.0f), 10.0f},
        {"Log (8,2)", Mathf::Log(8, 2), 3.0f},
        {"Pow (2,10)", Mathf::Pow(2, 10), 1024.0f},
        {"Sin in double", Mathf::Sin(0.5f), static_cast<float>(std::sin(0.5))},
        {"Atan2 in double", Mathf::Atan2(1.0f, 2.0f), static_cast<float>(std::atan2(1.0, 2.0))},
        {"Abs -0", Mathf::Abs(-0.0f), 0.0f},
        {"Sqrt 2", Mathf::Sqrt(2.0f), std::sqrt(2.0f)},
    };
    // Compared by bits, so "Abs -0" has to give a positive zero, and the sine and arctangent must
    // match a double result narrowed to float down to the last bit.
    for (const Case& c : cases)
        EXPECT_EQ(Bits(c.expected), Bits(c.actual)) << c.what << ": " << c.actual;

    // NaN is neither below 0 nor above 1, so it passes through the clamp.
    EXPECT_TRUE(std::isnan(Mathf::Clamp01(kNaN)));
    // The mirror image of the "NaN first" case: the second operand is again the one returned, and
    // here it is the NaN.
    EXPECT_TRUE(std::isnan(Mathf::Min(1.0f, kNaN)));
    // The logarithm of 1 is 0, and a plain division by it would give infinity. Base 1 has to give
    // NaN instead.
    EXPECT_TRUE(std::isnan(Mathf::Log(8, 1)));

    struct IntCase
    {
        const char* what;
        int32_t actual;
        int32_t expected;
    };
    // Values beyond the int range stop at its ends: 3e9 gives the largest int, -3e9 the smallest.
    // NaN gives the smallest as well, where a bare C++ cast would be undefined.
    const IntCase ints[] = {
        {"RoundToInt -0.5", Mathf::RoundToInt(-0.5f), -1},
        {"RoundToInt 2.5", Mathf::RoundToInt(2.5f), 3},
        {"RoundToInt 3e9", Mathf::RoundToInt(3e9f), std::numeric_limits<int32_t>::max()},
        {"RoundToInt -3e9", Mathf::RoundToInt(-3e9f), std::numeric_limits<int32_t>::min()},
        {"RoundToInt NaN", Mathf::RoundToInt(kNaN), std::numeric_limits<int32_t>::min()},
        {"CeilToInt 1.1", Mathf::CeilToInt(1.1f), 2},
        {"FloorToInt -1.1", Mathf::FloorToInt(-1.1f), -2},
        {"FloorToInt inf", Mathf::FloorToInt(kInf), std::numeric_limits<int32_t>::max()},
        {"Clamp int min > max", Mathf::Clamp(15, 10, 0), 0},
        {"Min int", Mathf::Min(-3, 2), -3},
        {"Max int", Mathf::Max(-3, 2), 2},
    };
    for (const IntCase& c : ints)
        EXPECT_EQ(c.expected, c.actual) << c.what;

    // Approximately: relative 1e-6, and at least 8 times the smallest denormal (kept, not flushed).
    EXPECT_TRUE(Mathf::Approximately(1.0f, 1.0000001f));
    // Near zero the relative part shrinks to almost nothing, 1e-36 here, and the fixed minimum is
    // only about 1e-44, so 1e-30 still counts as different from 0.
    EXPECT_FALSE(Mathf::Approximately(0.0f, 1e-30f));
    EXPECT_TRUE(Mathf::Approximately(0.0f, 0.0f));
    // The difference is 0.01, while a relative 1e-6 of 1000 allows about 0.001.
    EXPECT_FALSE(Mathf::Approximately(1000.0f, 1000.01f));
    // The smallest denormal has just the lowest bit set. FloatMinNormal below is the smallest
    // normal number, which would take its place if denormals were flushed to zero.
    EXPECT_EQ(0x00000001u, Bits(Mathf::Epsilon));
    EXPECT_EQ(0x00800000u, Bits(MathfInternal::FloatMinNormal));
    EXPECT_FALSE(MathfInternal::IsFlushToZeroEnabled);
    // The static fields as the runtime reports them.
    BrannocClassField* epsilon = brannoc_class_get_field_from_name(Mathf::s_Class, "Epsilon");
    ASSERT_NE(nullptr, epsilon);
    // Reads the static through its address in the runtime, so the value scripts get by reflection
    // must have the same bits as the C++ constant.
    EXPECT_EQ(0x00000001u, Bits(*static_cast<float*>(brannoc_field_get_static_address(epsilon))));
}

TEST_F(MathApiTest, SmoothDamp)
{
    // smoothTime 0 behaves as 0.0001.
    float v0 = 1.0f, v1 = 1.0f;
    // The velocity is passed by reference and updated, so each call gets its own variable. Output
    // and velocity must both match bit for bit.
    const float out0 = Mathf::SmoothDamp(0, 10, v0, 0.0f, kInf, 0.00002f);
    const float out1 = Mathf::SmoothDamp(0, 10, v1, 0.0001f, kInf, 0.00002f);
    EXPECT_EQ(Bits(out1), Bits(out0));
    EXPECT_EQ(Bits(v1), Bits(v0));

    // A target passed in one step (fast towards it): exactly the target, velocity 0.
    float v = 50.0f;
    // With a velocity of 50 and a step of 0.1 the move would pass the target at 1. The result
    // stops on the target, and the velocity becomes 0 so that the next step does not carry on past
    // it.
    EXPECT_EQ(1.0f, Mathf::SmoothDamp(0, 1, v, 0.1f, kInf, 0.1f));
    EXPECT_EQ(0.0f, v);

    // maxSpeed clamps the change: as far as with a target maxSpeed * smoothTime away.
    float clamped = 0.0f, near = 0.0f;
    // The limit is 1.0 * 1.0 = 1, so a target 100 away acts like one at distance 1, for the
    // velocity as well.
    EXPECT_EQ(Bits(Mathf::SmoothDamp(0, 1, near, 1.0f, kInf, 0.1f)), Bits(Mathf::SmoothDamp(0, 100, clamped, 1.0f, 1.0f, 0.1f)));
    EXPECT_EQ(Bits(near), Bits(clamped));

    // deltaTime 0 away from the target: the output stays at current and the velocity keeps.
    v = 3.0f;
    EXPECT_EQ(5.0f, Mathf::SmoothDamp(5, 10, v, 1.0f, kInf, 0.0f));
    EXPECT_EQ(3.0f, v);

    // At the target while time is stopped: the guard fires, the velocity becomes 0 (not 0 / 0), and later steps
    // keep finite values.
    v = 0.0f;
    EXPECT_EQ(10.0f, Mathf::SmoothDamp(10, 10, v, 1.0f, kInf, 0.0f));
    EXPECT_EQ(0.0f, v);
    // Time runs again after the stop. A NaN left in v would spread into this result, so both are
    // tested for being finite.
    const float next = Mathf::SmoothDamp(10, 20, v, 1.0f, kInf, 0.1f);
    EXPECT_TRUE(std::isfinite(next) && next > 10.0f && next < 20.0f) << next;
    EXPECT_TRUE(std::isfinite(v) && v > 0.0f) << v;

    // A normal approach gets closer each step and never passes the target.
    float current = 0.0f;
    v = 0.0f;
    // 100 steps of 1/60 s are about 1.67 s, over five times the smooth time of 0.3, which leaves
    // ample time to get above 0.99. The fatal checks end the loop at the first step that goes back
    // or overshoots.
    for (int i = 0; i < 100; ++i)
    {
        const float previous = current;
        current = Mathf::SmoothDamp(current, 1.0f, v, 0.3f, kInf, 1.0f / 60.0f);
        ASSERT_GE(current, previous);
        ASSERT_LE(current, 1.0f);
    }
    EXPECT_GT(current, 0.99f);

    // The angle form turns through the smaller angle: from 350 towards 10 it goes up.
    v = 0.0f;
    // The shorter way from 350 to 10 is +20, so the target becomes 370. The result is not wrapped
    // back below 360, hence the limits of 350 and 370.
    const float angle = Mathf::SmoothDampAngle(350, 10, v, 0.5f, kInf, 0.1f);
    EXPECT_GT(angle, 350.0f);
    EXPECT_LT(angle, 370.0f);

    // The short forms take the engine's frame time.
    GetTimeManager().SetDeltaTime(0.05f);
    EXPECT_EQ(0.05f, Time::deltaTime());
    // Two velocities with the same start, one for the full form with 0.05 passed in and one for
    // the short form, which has to read that step from the time manager.
    float shortV = 0.0f, fullV = 0.0f;
    EXPECT_EQ(Bits(Mathf::SmoothDamp(0, 10, fullV, 0.5f, kInf, 0.05f)), Bits(Mathf::SmoothDamp(0, 10, shortV, 0.5f)));
    EXPECT_EQ(Bits(fullV), Bits(shortV));
    shortV = fullV = 0.0f;
    EXPECT_EQ(Bits(Mathf::SmoothDampAngle(350, 10, fullV, 0.5f, kInf, 0.05f)),
              Bits(Mathf::SmoothDampAngle(350, 10, shortV, 0.5f)));
    // The time manager is reached through a global accessor, so the changed frame time is put back
    // to 0 for whatever runs next.
    GetTimeManager().SetDeltaTime(0.0f);
}

TEST_F(MathApiTest, QuaternionBindings)
{
    // The axis has length 3 and must be normalised first. Half of 180 degrees is 1.5707964 in
    // float, not exactly a quarter turn, so its cosine is tiny but not 0; the checks below keep
    // that value in w.
    const Quaternion half = Quaternion::AngleAxis(180, Vector3(0, 0, 3));
    EXPECT_TRUE(SameBytes(Quaternion(0, 0, 1, cosf(1.5707964f)), half)) << Text(half.ToString());
    EXPECT_NE(0.0f, half.w);
    // Axes that are zero or far too short to normalise give the identity, whatever the angle.
    for (const Vector3& axis : {Vector3(0, 0, 0), Vector3(1e-7f, 0, 0), Vector3(0, 5e-7f, 0)})
        EXPECT_TRUE(SameBytes(Quaternion(0, 0, 0, 1), Quaternion::AngleAxis(77, axis)));
    EXPECT_TRUE(Quaternion::AngleAxis(90, Vector3(0, 2, 0)).Equals(Boxed(Quaternion::AngleAxis(90, Vector3(0, 1, 0)))));
    // Inverse only negates x, y and z. The length is not divided out, so w stays 4 although this
    // quaternion is not of unit length.
    EXPECT_TRUE(SameBytes(Quaternion(-1, -2, -3, 4), Quaternion::Inverse(Quaternion(1, 2, 3, 4))));
    // A zero quaternion has no direction to normalise. It must give the same bytes as the
    // identity, not NaN.
    const Vector3 zeroAngles = Quaternion(0, 0, 0, 0).eulerAngles();
    EXPECT_TRUE(SameBytes(Quaternion::identity().eulerAngles(), zeroAngles));
    EXPECT_TRUE(zeroAngles == Vector3(0, 0, 0)) << Text(zeroAngles.ToString("R"));

    // Euler and back.
    const Vector3 euler(10, 20, 30);
    // Angles are in degrees, and 1e-3 of one is allowed for the way there and back.
    ExpectVector(euler, Quaternion::Euler(euler).eulerAngles(), 1e-3f, "round trip");
    ExpectVector(euler, Quaternion::Euler(10, 20, 30).eulerAngles(), 1e-3f, "round trip from three angles");
    // A scaled quaternion gives the angles of the unit one.
    const Quaternion q = Quaternion::Euler(euler);
    ExpectVector(euler, Quaternion(q.x * 3, q.y * 3, q.z * 3, q.w * 3).eulerAngles(), 1e-3f, "scaled");
    // The conversions are the engine's.
    const Quaternionf engine = EulerToQuaternion(Vector3f(10, 20, 30) * 0.0174532924f);
    EXPECT_TRUE(SameBytes(engine, q));

    // Rotations in script code.
    const Quaternion quarter = Quaternion::AngleAxis(90, Vector3(0, 0, 1));
    // A positive quarter turn about z takes the x axis to the y axis; this fixes the sense of
    // rotation.
    ExpectVector(Vector3(0, 1, 0), quarter * Vector3(1, 0, 0), 1e-6f, "rotate x by 90 about z");
    ExpectVector(Vector3(-1, 0, 0), (quarter * quarter) * Vector3(1, 0, 0), 1e-6f, "two quarter turns");
    // A second axis is needed here, since two rotations about the same axis give the same product
    // in either order.
    const Quaternion yaw = Quaternion::AngleAxis(90, Vector3(0, 1, 0));
    // yaw applied first, then quarter.
    ExpectVector(quarter * (yaw * Vector3(0, 0, 1)), (quarter * yaw) * Vector3(0, 0, 1), 1e-6f, "product order");
    // Here the plain sign change is a true inverse, because AngleAxis gives a unit quaternion. The
    // comparison is by tolerance.
    EXPECT_TRUE(quarter * Quaternion::Inverse(quarter) == Quaternion::identity());
    EXPECT_EQ(Bits(1.0f), Bits(Quaternion::Dot(Quaternion::identity(), Quaternion::identity())));
}

TEST_F(MathApiTest, MatrixBindingsMatchTheEngine)
{
    const Vector3 pos(1, 2, 3), scale(2, 3, 4);
    const Quaternion rotation = Quaternion::Euler(30, 40, 50);
    Matrix4x4f trs;
    // The engine matrix is built from the components of the script rotation, so both sides start
    // with the same floats and can be compared byte for byte.
    trs.SetTRS(Vector3f(1, 2, 3), Quaternionf(rotation.x, rotation.y, rotation.z, rotation.w), Vector3f(2, 3, 4));
    EXPECT_TRUE(SameBytes(trs, Matrix4x4::TRS(pos, rotation, scale)));
    Matrix4x4 set;
    set.SetTRS(pos, rotation, scale);
    EXPECT_TRUE(SameBytes(trs, set));
    Matrix4x4f ortho;
    ortho.SetOrtho(-2, 3, -4, 5, 0.5f, 100);
    EXPECT_TRUE(SameBytes(ortho, Matrix4x4::Ortho(-2, 3, -4, 5, 0.5f, 100)));
    const Matrix4x4 o = Matrix4x4::Ortho(-2, 3, -4, 5, 0.5f, 100);
    // The width is 3 - (-2) = 5, so the x scale is 2 / 5 and the x offset is -(1) / 5 = -0.2.
    // Unlike the byte comparison above, this checks the numbers themselves and not just that both
    // sides agree.
    EXPECT_FLOAT_EQ(2.0f / 5.0f, o.m00);
    EXPECT_FLOAT_EQ(-(-2.0f + 3.0f) / 5.0f, o.m03);
    Matrix4x4f perspective;
    perspective.SetPerspective(60, 1.5f, 0.3f, 1000);
    EXPECT_TRUE(SameBytes(perspective, Matrix4x4::Perspective(60, 1.5f, 0.3f, 1000)));
    Matrix4x4f transposed = trs;
    transposed.Transpose();
    const Matrix4x4 scripted = Matrix4x4::TRS(pos, rotation, scale);
    EXPECT_TRUE(SameBytes(transposed, scripted.transpose()));
    EXPECT_TRUE(SameBytes(transposed, Matrix4x4::Transpose(scripted)));

    // Inverse and Invert.
    EXPECT_TRUE(scripted * scripted.inverse() == Matrix4x4::identity());
    Matrix4x4 inverted;
    EXPECT_TRUE(Matrix4x4::Invert(scripted, inverted));
    EXPECT_TRUE(inverted * scripted == Matrix4x4::identity());
    Matrix4x4 singular = Matrix4x4::identity();
    // A zero on the diagonal makes the determinant 0, so there is no inverse.
    singular.m22 = 0.0f;
    // Starts as the identity, so the zero matrix found afterwards must have been written by the
    // failed Invert.
    Matrix4x4 out = Matrix4x4::identity();
    EXPECT_FALSE(Matrix4x4::Invert(singular, out));
    EXPECT_TRUE(SameBytes(Matrix4x4::zero(), out));
    // The property cannot report failure; a zero matrix is the only sign, and nothing is raised.
    EXPECT_TRUE(SameBytes(Matrix4x4::zero(), singular.inverse()));
    EXPECT_FALSE(Matrix4x4::Invert(Matrix4x4::zero(), out));
    EXPECT_TRUE(SameBytes(Matrix4x4::zero(), Matrix4x4::Inverse(Matrix4x4::zero())));

    // isIdentity: every element within 1e-5.
    struct IdentityCase
    {
        float offDiagonal;
        float diagonal;
        bool expected;
    };
    // One element off the diagonal and one on it are varied in turn. 1e-5 itself still passes and
    // 2e-5 does not; NaN fails, as it must under a test for "within".
    const IdentityCase identities[] = {
        {0.0f, 1.0f, true}, {1e-5f, 1.0f, true}, {2e-5f, 1.0f, false}, {0.0f, 1.000005f, true},
        {0.0f, 1.00003f, false}, {kNaN, 1.0f, false},
    };
    for (const IdentityCase& c : identities)
    {
        Matrix4x4 m = Matrix4x4::identity();
        m.m12 = c.offDiagonal;
        m.m33 = c.diagonal;
        EXPECT_EQ(c.expected, m.isIdentity()) << c.offDiagonal << " " << c.diagonal;
    }
}

TEST_F(MathApiTest, MatrixMembers)
{
    Matrix4x4 m;
    // Element i holds the value i, so a value read back tells its storage index, which is row + 4
    // * column. Row 1, column 2 is 1 + 8 = 9.
    for (int i = 0; i < 16; ++i)
        m.set_Item(i, float(i));
    EXPECT_EQ(9.0f, m.get_Item(1, 2));
    EXPECT_EQ(9.0f, m.m12);
    EXPECT_EQ(4.0f, m.get_Item(4, 0)) << "row 4, column 0 is storage index 4";
    const char* const kIndexException = "System.IndexOutOfRangeException";
    // Row and column are not checked separately, only the combined index: (0, 4) is 16 and raises,
    // while (4, 0) above is 4 and reads m01.
    ExpectRaises([&] { m.get_Item(0, 4); }, kIndexException, "Invalid matrix index!");
    ExpectRaises([&] { m.get_Item(-1); }, kIndexException, "Invalid matrix index!");
    ExpectRaises([&] { m.set_Item(16, 0.0f); }, kIndexException, "Invalid matrix index!");
    // Row 4 would be read from indices 4, 8, 12 and 16, and the last of these is out of range.
    ExpectRaises([&] { m.GetRow(4); }, kIndexException, "Invalid matrix index!");
    ExpectRaises([&] { m.GetColumn(4); }, kIndexException, "Invalid matrix index!");
    // A failed write stops where it fails: SetRow(4) writes indices 4, 8 and 12 first.
    Matrix4x4 partial;
    ExpectRaises([&] { partial.SetRow(4, Vector4(1, 2, 3, 4)); }, kIndexException, "Invalid matrix index!");
    // Index 4 received x = 1 and index 12 below received z = 3 before index 16 raised. The matrix
    // is left partly written; nothing is rolled back.
    EXPECT_EQ(1.0f, partial.get_Item(4));
    EXPECT_EQ(3.0f, partial.get_Item(12));
    EXPECT_TRUE(SameBytes(Vector4(1, 5, 9, 13), m.GetRow(1)));
    EXPECT_TRUE(SameBytes(Vector4(4, 5, 6, 7), m.GetColumn(1)));

    // Products.
    EXPECT_TRUE(Matrix4x4::identity() * m == m);
    EXPECT_TRUE(m * Matrix4x4::identity() == m);
    const Matrix4x4 scale = Matrix4x4::Scale(Vector3(2, 3, 4));
    EXPECT_TRUE(SameBytes(Vector4(2, 3, 4, 1), scale * Vector4(1, 1, 1, 1)));
    // A vector with ones in y and z adds columns 1 and 2: 4 + 8, 5 + 9, 6 + 10, 7 + 11.
    EXPECT_TRUE(SameBytes(Vector4(12, 14, 16, 18), m * Vector4(0, 1, 1, 0)));
    const Matrix4x4 trs = Matrix4x4::TRS(Vector3(10, 0, 0), Quaternion::AngleAxis(90, Vector3(0, 0, 1)), Vector3(2, 2, 2));
    // The point (1,0,0) is scaled to (2,0,0), turned to (0,2,0) and moved to (10,2,0).
    // MultiplyVector leaves out the move and stops at (0,2,0).
    ExpectVector(Vector3(10, 2, 0), trs.MultiplyPoint3x4(Vector3(1, 0, 0)), 1e-5f, "MultiplyPoint3x4");
    ExpectVector(Vector3(10, 2, 0), trs.MultiplyPoint(Vector3(1, 0, 0)), 1e-5f, "MultiplyPoint");
    ExpectVector(Vector3(0, 2, 0), trs.MultiplyVector(Vector3(1, 0, 0)), 1e-5f, "MultiplyVector");
    // With m33 = 0 the homogeneous w of any point is 0. MultiplyPoint divides by it without a
    // guard, so the nonzero coordinates become infinite and nothing is raised.
    const Matrix4x4 projective = [] { Matrix4x4 p = Matrix4x4::identity(); p.m33 = 0.0f; return p; }();
    const Vector3 infinite = projective.MultiplyPoint(Vector3(1, 2, 3));
    EXPECT_TRUE(std::isinf(infinite.x) && std::isinf(infinite.y) && std::isinf(infinite.z));

    // Equals and its hash.
    Matrix4x4 withNaN = m;
    withNaN.m30 = kNaN;
    // Equals takes the NaN element as equal to itself, while == below does not, just as for the
    // vectors.
    EXPECT_TRUE(withNaN.Equals(Boxed(withNaN)));
    EXPECT_FALSE(withNaN == withNaN);
    EXPECT_EQ(m.GetHashCode(), Matrix4x4(m).GetHashCode());
}

TEST_F(MathApiTest, Geometry)
{
    // The constructor takes the full size, while the box keeps half of it: (2, 4, 6) becomes
    // extents of (1, 2, 3).
    Bounds box(Vector3(0, 0, 0), Vector3(2, 4, 6));
    EXPECT_TRUE(SameBytes(Vector3(1, 2, 3), box.extents()));
    EXPECT_TRUE(SameBytes(Vector3(2, 4, 6), box.size()));
    // Moving one corner keeps the opposite one. The maximum stays at (1,2,3), so with a minimum of
    // 0 both centre and extents become half of that.
    box.set_min(Vector3(0, 0, 0));
    EXPECT_TRUE(SameBytes(Vector3(0.5f, 1, 1.5f), box.center()));
    EXPECT_TRUE(SameBytes(Vector3(0.5f, 1, 1.5f), box.extents()));
    box.set_max(Vector3(2, 2, 2));
    EXPECT_TRUE(SameBytes(Vector3(1, 1, 1), box.center()));
    EXPECT_TRUE(SameBytes(Vector3(1, 1, 1), box.extents()));

    const Bounds before = box;
    // The point lies on the face z = 2, which belongs to the box, so not a byte may change.
    box.Encapsulate(Vector3(0.5f, 1.5f, 2.0f));
    EXPECT_TRUE(SameBytes(before, box));
    box.Encapsulate(Vector3(4, 1, 1));
    EXPECT_TRUE(SameBytes(Vector3(4, 2, 2), box.max()));
    EXPECT_TRUE(SameBytes(Vector3(0, 0, 0), box.min()));
    // This box reaches from (-2,-1,-1) to (0,1,1), so it pulls only the minimum outwards.
    box.Encapsulate(Bounds(Vector3(-1, 0, 0), Vector3(2, 2, 2)));
    EXPECT_TRUE(SameBytes(Vector3(-2, -1, -1), box.min()));
    // The amount is added to the full size, so each side moves by half of it: 2 takes the minimum
    // from (-2,-1,-1) to (-3,-2,-2).
    box.Expand(2.0f);
    EXPECT_TRUE(SameBytes(Vector3(-3, -2, -2), box.min()));
    box.Expand(Vector3(0, 0, 2));
    EXPECT_TRUE(SameBytes(Vector3(-3, -2, -3), box.min()));

    // The box queries.
    const Bounds unit(Vector3(0, 0, 0), Vector3(2, 2, 2));
    struct ContainsCase
    {
        Vector3 point;
        bool inside;
        float sqrDistance;
        Vector3 closest;
    };
    // Faces and corners count as inside. For (3, -3, 0.5) the point is 2 too far on x and on y, so
    // the squared distance is 4 + 4 = 8, and the closest point clamps those two axes and keeps z.
    const ContainsCase points[] = {
        {Vector3(0.5f, 0.25f, -0.5f), true, 0.0f, Vector3(0.5f, 0.25f, -0.5f)},
        {Vector3(1, 0, 0), true, 0.0f, Vector3(1, 0, 0)},
        {Vector3(-1, -1, -1), true, 0.0f, Vector3(-1, -1, -1)},
        {Vector3(3, 0, 0), false, 4.0f, Vector3(1, 0, 0)},
        {Vector3(3, -3, 0.5f), false, 8.0f, Vector3(1, -1, 0.5f)},
    };
    for (const ContainsCase& c : points)
    {
        EXPECT_EQ(c.inside, unit.Contains(c.point)) << Text(c.point.ToString());
        EXPECT_EQ(c.sqrDistance, unit.SqrDistance(c.point)) << Text(c.point.ToString());
        EXPECT_TRUE(SameBytes(c.closest, unit.ClosestPoint(c.point))) << Text(c.point.ToString());
    }
    // A value no query here would produce, so it shows later whether a call wrote to it.
    float distance = 123.0f;
    // A ray that starts inside counts as a hit. The distance is the one to the entry face at x =
    // -1, hence negative.
    EXPECT_TRUE(unit.IntersectRay(KorvaEngine::Ray(Vector3(0, 0, 0), Vector3(1, 0, 0)), distance));
    EXPECT_EQ(-1.0f, distance) << "from inside the entry lies behind";
    EXPECT_TRUE(unit.IntersectRay(KorvaEngine::Ray(Vector3(-5, 0, 0), Vector3(1, 0, 0)), distance));
    EXPECT_EQ(4.0f, distance);
    distance = 123.0f;
    EXPECT_FALSE(unit.IntersectRay(KorvaEngine::Ray(Vector3(-5, 3, 0), Vector3(1, 0, 0)), distance));
    EXPECT_EQ(123.0f, distance) << "a miss leaves the distance";
    // The box lies wholly behind this ray, which makes it a miss, unlike the start from inside.
    EXPECT_FALSE(unit.IntersectRay(KorvaEngine::Ray(Vector3(5, 0, 0), Vector3(1, 0, 0))));
    EXPECT_TRUE(unit.Intersects(Bounds(Vector3(2, 0, 0), Vector3(2, 2, 2)))) << "touching boxes intersect";
    // The centres are 2.5 apart on x and the half sizes add up to 2, which leaves a gap of 0.5.
    EXPECT_FALSE(unit.Intersects(Bounds(Vector3(2.5f, 0, 0), Vector3(2, 2, 2))));

    // Rect.
    const Rect rect(0, 0, 10, 10);
    struct RectCase
    {
        Vector2 point;
        bool inside;
    };
    // The minimum edges belong to the rectangle and the maximum edges do not, so rectangles laid
    // side by side do not share points.
    const RectCase rectPoints[] = {
        {Vector2(0, 0), true}, {Vector2(0, 5), true},    {Vector2(5, 0), true},   {Vector2(10, 5), false},
        {Vector2(5, 10), false}, {Vector2(9.99f, 9.99f), true}, {Vector2(-0.01f, 5), false},
    };
    for (const RectCase& c : rectPoints)
    {
        EXPECT_EQ(c.inside, rect.Contains(c.point)) << c.point.x << ", " << c.point.y;
        // The overload for a Vector3 ignores z, so a z of 100 must not change the answer.
        EXPECT_EQ(c.inside, rect.Contains(Vector3(c.point.x, c.point.y, 100.0f)));
    }
    // With a width of -10 a point would need x >= 10 and x < 0 at once, so the rectangle contains
    // nothing.
    const Rect negative(10, 0, -10, 10);
    for (const Vector2& p : {Vector2(5, 5), Vector2(10, 5), Vector2(0, 5)})
        EXPECT_FALSE(negative.Contains(p));
    // The arguments are the edges: width 4 - 1 = 3, height 8 - 2 = 6.
    EXPECT_TRUE(Rect::MinMaxRect(1, 2, 4, 8) == Rect(1, 2, 3, 6));
    EXPECT_TRUE(SameBytes(Vector2(2.5f, 5), Rect::MinMaxRect(1, 2, 4, 8).center()));
    EXPECT_EQ(4.0f, Rect(1, 2, 3, 6).xMax());

    // Ray and Plane.
    const KorvaEngine::Ray still(Vector3(1, 2, 3), Vector3(0, 0, 0));
    // A zero direction cannot be normalised and stays zero, so GetPoint returns the origin for
    // whatever distance is asked.
    EXPECT_TRUE(SameBytes(Vector3(0, 0, 0), still.direction()));
    EXPECT_TRUE(SameBytes(Vector3(1, 2, 3), still.GetPoint(50.0f)));
    EXPECT_TRUE(SameBytes(Vector3(0, 0, 1), KorvaEngine::Ray(Vector3(), Vector3(0, 0, 2)).direction()));
    // The direction is stored with length 1, so 2.0f is a true distance: z goes from 3 to 5, not
    // to 7.
    EXPECT_TRUE(SameBytes(Vector3(1, 2, 5), KorvaEngine::Ray(Vector3(1, 2, 3), Vector3(0, 0, 2)).GetPoint(2.0f)));
    const KorvaEngine::Plane ground(Vector3(0, 2, 0), Vector3(0, 1, 0));
    EXPECT_TRUE(SameBytes(Vector3(0, 1, 0), ground.normal()));
    // The stored normal has length 1, but the distance comes from the normal as it was passed in:
    // -(2 * 1) = -2. The unit normal would give -1.
    EXPECT_EQ(-2.0f, ground.distance());
    struct RaycastCase
    {
        const char* what;
        Vector3 origin, direction;
        bool hit;
        float enter;
    };
    // The origin is at y = 5 and the plane at y = 1, 4 apart. A hit needs a distance above 0, so a
    // ray that starts on the plane reports false with 0.
    const RaycastCase casts[] = {
        {"parallel", Vector3(0, 5, 0), Vector3(1, 0, 0), false, 0.0f},
        {"plane behind", Vector3(0, 5, 0), Vector3(0, 1, 0), false, -4.0f},
        {"towards the plane", Vector3(0, 5, 0), Vector3(0, -1, 0), true, 4.0f},
        {"from on the plane", Vector3(0, 1, 0), Vector3(0, 1, 0), false, 0.0f},
    };
    // The plane y = 1.
    for (const RaycastCase& c : casts)
    {
        // Starts at 99 to show that Raycast writes the distance even when it returns false: 0 when
        // parallel, -4 when the plane is behind. This differs from Bounds::IntersectRay, which
        // leaves it alone on a miss.
        float enter = 99.0f;
        const KorvaEngine::Plane plane(Vector3(0, 1, 0), Vector3(0, 1, 0));
        EXPECT_EQ(c.hit, plane.Raycast(KorvaEngine::Ray(c.origin, c.direction), enter)) << c.what;
        EXPECT_EQ(c.enter, enter) << c.what;
    }
}

TEST_F(MathApiTest, ColoursAndMasks)
{
    struct Color32Case
    {
        const char* what;
        Color color;
        Color32 expected;
    };
    // A channel is clamped to 0..1, multiplied by 255 and cut off, not rounded: 0.5 gives 127.5
    // and then 127, and 0.999 gives 254.7 and then 254. NaN becomes 0.
    const Color32Case conversions[] = {
        {"clamped and truncated", Color(1, 0.5f, -1, 2), Color32(255, 127, 0, 255)},
        {"NaN channel", Color(kNaN, 0.999f, 0.0039f, 1), Color32(0, 254, 0, 255)},
        {"infinities", Color(kInf, -kInf, 1, 0), Color32(255, 0, 255, 0)},
    };
    for (const Color32Case& c : conversions)
        EXPECT_TRUE(SameBytes(c.expected, Color32(c.color))) << c.what << ": " << Text(Color32(c.color).ToString());
    const Color back = Color32(255, 128, 0, 255);
    // The way back divides by 255, so 128 gives 0.50196 and a colour of 0.5 does not survive the
    // trip through bytes exactly.
    EXPECT_TRUE(SameBytes(Color(1, 128 / 255.0f, 0, 1), back));
    EXPECT_NEAR(0.50196f, back.g, 1e-5f);

    const Color a(0, 0, 0, 0), b(1, 0.5f, 0.25f, 1);
    EXPECT_TRUE(SameBytes(b, Color::Lerp(a, b, 1.5f)));
    EXPECT_TRUE(SameBytes(Color(0.5f, 0.25f, 0.125f, 0.5f), Color::Lerp(a, b, 0.5f)));
    // Scaling covers alpha as well and does not clamp, so channels may go above 1.
    EXPECT_TRUE(SameBytes(Color(2, 1, 0.5f, 2), b * 2.0f));
    EXPECT_EQ(1.0f, Color(0.2f, 0.3f, 0.4f).a);
    EXPECT_EQ(0.0f, Color::clear().a);
    EXPECT_TRUE(SameBytes(Vector4(1, 0.5f, 0.25f, 1), static_cast<Vector4>(b)));

    // Layer masks over the tag manager's layers.
    EXPECT_EQ(0, LayerMask::GetMask(Strings({})));
    // Unknown names add no bit and raise nothing.
    EXPECT_EQ(0, LayerMask::GetMask(Strings({"No Such Layer"})));
    EXPECT_EQ(1, LayerMask::GetMask(Strings({"Default"})));
    // The index is asked for, not written down as a number. It has to be above 0 before it is used
    // as a shift count below, and it must differ from Default, which is bit 0.
    const int32_t water = LayerMask::NameToLayer(brannoc::NewString("Water"));
    ASSERT_GT(water, 0);
    EXPECT_EQ(1 | (1 << water), LayerMask::GetMask(Strings({"Default", "Nope", "Water"})));
    EXPECT_EQ("Water", Text(LayerMask::LayerToName(water)));
    ExpectRaises([] { LayerMask::GetMask(nullptr); }, "System.NullReferenceException",
                 "Object reference not set to an instance of an object.");
    // The mask converts from and to int implicitly: 5 | 8 = 13.
    LayerMask mask = 5;
    mask.set_value(mask.value() | 8);
    EXPECT_EQ(13, static_cast<int32_t>(mask));
}

TEST_F(MathApiTest, SphericalHarmonics)
{
    SH sh;
    // Coefficient i holds i. The combined index is channel * 9 + coefficient, so (2, 8) is 26, the
    // last one.
    for (int i = 0; i < 27; ++i)
        sh.Data()[i] = float(i);
    EXPECT_EQ(sh.shb8, sh.get_Item(2, 8));
    EXPECT_EQ(sh.shr0, sh.get_Item(-1, 9)) << "only the combined index is checked";
    // (0, 9) is 9, the first coefficient of the second channel. In the same way (-1, 9) above is
    // 0, while (3, 0) is 27 and (0, -1) is -1, and both of those raise.
    EXPECT_EQ(sh.shg0, sh.get_Item(0, 9));
    ExpectRaises([&] { sh.get_Item(3, 0); }, "System.IndexOutOfRangeException", "Invalid index!");
    ExpectRaises([&] { sh.set_Item(0, -1, 1.0f); }, "System.IndexOutOfRangeException", "Invalid index!");
    sh.set_Item(1, 4, -7.0f);
    EXPECT_EQ(-7.0f, sh.shg4);

    // Operators.
    const SH doubled = sh * 2.0f;
    // Doubling such small whole numbers is exact in float, so all three ways to double can be
    // compared with ==.
    EXPECT_TRUE(doubled == 2.0f * sh);
    EXPECT_TRUE(doubled == sh + sh);
    EXPECT_TRUE(doubled != sh);
    EXPECT_TRUE(sh.Equals(Boxed(sh)));
    SH withNaN = sh;
    withNaN.shb3 = kNaN;
    EXPECT_FALSE(withNaN == withNaN);
    // Unlike the vectors, Rect and the matrix, this type does not take NaN as equal to itself even
    // in Equals.
    EXPECT_FALSE(withNaN.Equals(Boxed(withNaN)));
    EXPECT_FALSE(sh.Equals(Boxed(Vector4())));

    // Lights through the engine.
    sh.Clear();
    EXPECT_TRUE(SameBytes(SH(), sh));
    sh.AddAmbientLight(Color(0.25f, 0.5f, 0.75f, 1));
    // Added twice to show that lights accumulate: 0.25 becomes 0.5. Ambient light touches only the
    // first coefficient of each channel.
    sh.AddAmbientLight(Color(0.25f, 0.5f, 0.75f, 1));
    SH ambient;
    ambient.shr0 = 0.5f;
    ambient.shg0 = 1.0f;
    ambient.shb0 = 1.5f;
    EXPECT_TRUE(SameBytes(ambient, sh));

    const Vector3 direction = Vector3(1, 2, -2).normalized();
    const Color color(0.8f, 0.6f, 0.4f, 1);
    // An intensity of 0 must leave the coefficients at zero.
    SH none;
    none.AddDirectionalLight(direction, color, 0.0f);
    EXPECT_TRUE(none == SH());
    SH unscaled;
    // The script intensity counts double: 0.5 gives the same bytes as the engine call with the
    // plain colour, and 1.0 further below does not.
    unscaled.AddDirectionalLight(direction, color, 0.5f);
    ::SphericalHarmonicsL2 engine;
    engine.SetZero();
    engine.AddDirectionalLight(Vector3f(direction.x, direction.y, direction.z), ColorRGBAf(0.8f, 0.6f, 0.4f, 1));
    EXPECT_TRUE(SameBytes(engine, unscaled));
    SH twice;
    twice.AddDirectionalLight(direction, color, 1.0f);
    EXPECT_FALSE(twice == unscaled);
}

TEST_F(MathApiTest, Texts)
{
    struct Case
    {
        const char* what;
        BrannocString* text;
        const char* expected;
    };
    Matrix4x4 counting;
    // Element i holds i / 2, so the first printed row takes indices 0, 4, 8 and 12 and reads 0, 2,
    // 4, 6. A matrix printed by columns would fail.
    for (int i = 0; i < 16; ++i)
        counting.set_Item(i, float(i) * 0.5f);
    // Vectors print one decimal by default, Rect two, Color three and the matrix five. Halves are
    // rounded away from zero: 1.25 prints as 1.3 and 0.125 as 0.13. Bounds prints its extents,
    // half of the size given, and Ray its normalised direction.
    const Case cases[] = {
        {"Vector3.zero", Vector3::zero().ToString(), "(0.0, 0.0, 0.0)"},
        {"Vector2", Vector2(0.5f, -3).ToString(), "(0.5, -3.0)"},
        {"Vector4", Vector4(1.25f, 0.04f, -0.05f, 1e6f).ToString(), "(1.3, 0.0, -0.1, 1000000.0)"},
        {"Vector3 with a format", Vector3(1, 2.5f, -0.125f).ToString("F3"), "(1.000, 2.500, -0.125)"},
        {"Vector3 with the general form", Vector3(1e-6f, 0.5f, 100000000).ToString("G"), "(1E-06, 0.5, 1E+08)"},
        {"Quaternion", Quaternion::identity().ToString(), "(0.0, 0.0, 0.0, 1.0)"},
        {"Color", Color(1, 0.5f, 0.0005f, 1).ToString(), "RGBA(1.000, 0.500, 0.001, 1.000)"},
        {"Color32", Color32(Color(1, 0.5f, -1, 2)).ToString(), "RGBA(255, 127, 0, 255)"},
        {"Rect", Rect(1, -2, 3.5f, 0.125f).ToString(), "(x:1.00, y:-2.00, width:3.50, height:0.13)"},
        {"Bounds", Bounds(Vector3(0, 1, 0), Vector3(2, 4, 6)).ToString(), "Center: (0.0, 1.0, 0.0), Extents: (1.0, 2.0, 3.0)"},
        {"Bounds with a format", Bounds(Vector3(0, 1, 0), Vector3(2, 4, 6)).ToString("F2"),
         "Center: (0.00, 1.00, 0.00), Extents: (1.00, 2.00, 3.00)"},
        {"Ray", KorvaEngine::Ray(Vector3(1, 2, 3), Vector3(0, 0, 5)).ToString(), "Origin: (1.0, 2.0, 3.0), Dir: (0.0, 0.0, 1.0)"},
        {"identity", Matrix4x4::identity().ToString(),
         "1.00000\t0.00000\t0.00000\t0.00000\n0.00000\t1.00000\t0.00000\t0.00000\n"
         "0.00000\t0.00000\t1.00000\t0.00000\n0.00000\t0.00000\t0.00000\t1.00000\n"},
        {"matrix rows with a format", counting.ToString("F1"),
         "0.0\t2.0\t4.0\t6.0\n0.5\t2.5\t4.5\t6.5\n1.0\t3.0\t5.0\t7.0\n1.5\t3.5\t5.5\t7.5\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Text(c.text)) << c.what;

    // Through the runtime: a boxed value formats, compares and hashes by its own members.
    const Vector3 v(1, 2, 3);
    BrannocObject* boxed = Boxed(v);
    BrannocClass* object = brannoc::Core().Object;
    BrannocObject* exception = nullptr;
    // The method is looked up on Object and then resolved for the boxed value. Without that second
    // step the call would name Object's own ToString instead of the one Vector3 provides.
    BrannocMethod* toString = brannoc_object_get_virtual_method(boxed, brannoc_class_get_method_from_name(object, "ToString", 0));
    EXPECT_EQ("(1.0, 2.0, 3.0)",
              Text(static_cast<BrannocString*>(brannoc_runtime_invoke(toString, boxed, nullptr, &exception))));
    BrannocMethod* equals = brannoc_object_get_virtual_method(boxed, brannoc_class_get_method_from_name(object, "Equals", 1));
    // Arguments are passed as an array of pointers; for a parameter of type object the entry is
    // the boxed object itself.
    void* sameArgs[] = {Boxed(v)};
    EXPECT_TRUE(brannoc::Unbox<bool>(brannoc_runtime_invoke(equals, boxed, sameArgs, &exception)));
    void* otherArgs[] = {Boxed(Vector3(1, 2, 3.5f))};
    EXPECT_FALSE(brannoc::Unbox<bool>(brannoc_runtime_invoke(equals, boxed, otherArgs, &exception)));
    BrannocMethod* hash =
        brannoc_object_get_virtual_method(boxed, brannoc_class_get_method_from_name(object, "GetHashCode", 0));
    EXPECT_EQ(v.GetHashCode(), brannoc::Unbox<int32_t>(brannoc_runtime_invoke(hash, boxed, nullptr, &exception)));
    ASSERT_EQ(nullptr, exception);

    // KorvaString.Format as scripts call it, with an argument array.
    BrannocArray* args = brannoc_array_new(brannoc_domain_get(), object, 2);
    *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(args, sizeof(void*), 0)) = Boxed(v);
    *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(args, sizeof(void*), 1)) = brannoc::BoxSingle(0.125f);
    // The first argument is formatted by the vector's own ToString. The second is used twice, once
    // in its general form and once rounded to two decimals.
    EXPECT_EQ("at (1.0, 2.0, 3.0): 0.125 / 0.13",
              Text(KorvaString::Format(brannoc::NewString("at {0}: {1} / {1:F2}"), args)));
    // Two arguments allow the indices 0 and 1, so {2} is the first one out of range.
    ExpectRaises([&] { KorvaString::Format(brannoc::NewString("{2}"), args); }, "System.FormatException",
                 "Index (zero based) must be greater than or equal to zero and less than the size of the argument list.");
}
}
