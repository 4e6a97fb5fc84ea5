/*
 * Checks the byte layout a particle module serializes to, and the results of the matrix and range
 * helpers used with it. The first test writes a small derived module to bytes, reads them into a
 * second instance, then compares the field order in the type tree. The other tests call free
 * functions directly and share no state with it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Math/Quaternion.h"
#include "Runtime/ParticleSystem/Modules/ParticleSystemModule.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
// A module with one field after the base's.
class TestModule : public ParticleSystemModule
{
public:
    // Both defaults differ from the values the test writes, so a read that leaves a field
    // untouched fails.
    TestModule() : ParticleSystemModule(false), rate(0.0f) {}

    static const char* GetTypeString() { return "TestModule"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The base goes first, which puts enabled at byte 0 and rate at byte 4.
        ParticleSystemModule::Transfer(transfer);
        transfer.Transfer(rate, "rate");
    }

    float rate;
};

TEST(ParticleSystemModule, StoresEnabledFirstAndAlignsAfterIt)
{
    TestModule module;
    EXPECT_FALSE(module.enabled);
    module.enabled = true;
    module.rate = 2.5f;
    const std::vector<uint8_t> bytes = WriteToBytes(module);
    // One byte for the bool, three of zero padding, then four for the float.
    ASSERT_EQ(8u, bytes.size());
    EXPECT_EQ(1, bytes[0]);
    EXPECT_EQ(std::vector<uint8_t>(3, 0), std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 4));

    TestModule read;
    const ReadResult result = ReadFromBytes<false>(bytes, read);
    EXPECT_EQ(8u, result.end);
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(2.5f, read.rate);

    TypeTree tree;
    BuildTypeTree(module, tree);
    std::vector<std::string> fields;
    // Starts at 1 because node 0 is the root, the module itself.
    for (size_t i = 1; i < tree.GetNodes().size(); ++i)
    {
        TypeTreeIterator it(&tree, i);
        fields.push_back(std::string(it.Name()) + ":" + it.Type());
    }
    EXPECT_EQ((std::vector<std::string>{"enabled:bool", "rate:float"}), fields);

    // Deleting through the base runs the module's destructor.
    ParticleSystemModule* base = new TestModule();
    delete base;
}

TEST(GetTransformationMatrix, ConvertsOnlyWhenExactlyOneSideIsWorldSpace)
{
    Matrix4x4f m;
    m.SetTRS(Vector3f(1, -2, 3), EulerToQuaternion(Vector3f(0.3f, -0.7f, 1.1f)), Vector3f(2, 0.5f, 1.5f));
    Matrix4x4f inverse;
    ASSERT_TRUE(InvertMatrix4x4_General3D(m.GetPtr(), inverse.GetPtr()));

    struct Case
    {
        bool a, b;
        bool converts;
        const Matrix4x4f* out;
        const Matrix4x4f* outInverse;
    };
    const Case cases[] = {
        {true, false, true, &m, &inverse},
        {false, true, true, &inverse, &m},
        {false, false, false, &Matrix4x4f::identity, &Matrix4x4f::identity},
        {true, true, false, &Matrix4x4f::identity, &Matrix4x4f::identity},
    };
    for (const Case& c : cases)
    {
        Matrix4x4f out, outInverse;
        // No expected matrix has 42 here, so the identity must be written even when the call
        // returns false.
        out[0] = outInverse[0] = 42.0f;
        EXPECT_EQ(c.converts, GetTransformationMatrix(out, c.a, c.b, m)) << c.a << c.b;
        EXPECT_TRUE(CompareApproximately(*c.out, out, 1e-6f)) << c.a << c.b;

        // Clears the first call's result, which would otherwise satisfy the next check.
        out[0] = 42.0f;
        EXPECT_EQ(c.converts, GetTransformationMatrices(out, outInverse, c.a, c.b, m)) << c.a << c.b;
        EXPECT_TRUE(CompareApproximately(*c.out, out, 1e-6f)) << c.a << c.b;
        EXPECT_TRUE(CompareApproximately(*c.outInverse, outInverse, 1e-6f)) << c.a << c.b;
    }
}

TEST(CalculateInverseLerpOffsetScale, MapsTheRangeOntoZeroToOne)
{
    // Scale is 1 / (4 - 2) = 0.5 and offset is -2 * 0.5 = -1.
    const Vector2f r = CalculateInverseLerpOffsetScale(Vector2f(2, 4));
    EXPECT_EQ(0.5f, r.x);
    EXPECT_EQ(-1.0f, r.y);
    EXPECT_EQ(0.5f, 3 * r.x + r.y);

    // A descending range gives a negative scale, -0.05, with offset 0.5.
    const Vector2f reversed = CalculateInverseLerpOffsetScale(Vector2f(10, -10));
    EXPECT_FLOAT_EQ(0.0f, 10 * reversed.x + reversed.y);
    EXPECT_FLOAT_EQ(1.0f, -10 * reversed.x + reversed.y);
}
}
