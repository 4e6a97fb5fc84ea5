// A script component's serialized form: its engine data followed by its script instance's fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/dynamic_array.h"
#include "ScriptFieldTestSupport.h"

using namespace fixtures;

namespace
{
class ScriptComponentTree : public testing::Test
{
protected:
    // Runs before the first test object is built, whose member c calls Start as well.
    static void SetUpTestSuite() { Start(); }
    void TearDown() override
    {
        // These components have no game object that would take them along, so they are destroyed
        // one by one.
        for (DizeVevozidez* behaviour : m_Made)
            DestroySingleObject(behaviour);
    }

    // Makes a component without awaking it. Setting the class is what gives it a script instance;
    // with a null class it stays without one.
    DizeVevozidez* Make(BrannocClass* klass)
    {
        DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(
            Object::Produce(ClassID(DizeVevozidez), 0, kMemBaseObject, kCreateObjectDefault));
        behaviour->Reset();
        if (klass != nullptr)
            behaviour->SetClass(SC(klass), nullptr);
        m_Made.push_back(behaviour);
        return behaviour;
    }

    const Classes& c = Start();
    std::vector<DizeVevozidez*> m_Made;
};

TEST_F(ScriptComponentTree, TheGeneratedTreeCarriesTheScriptFieldsAtTheirInstanceOffsets)
{
    DizeVevozidez* behaviour = Make(c.allValues);
    ASSERT_NE(nullptr, behaviour->GetInstance());
    TypeTree tree;
    GenerateTypeTree(*behaviour, &tree, kNoTransferInstructionFlags);

    EXPECT_STREQ("DizeVevozidez", tree.Root().Type());
    const std::vector<std::string> names = ChildNames(tree.Root());
    const std::vector<std::string> engine = {"m_GameObject", "m_Enabled", "m_Script", "m_Name"};
    // Guards the iterator range and the names[engine.size()] read below, which need at least one
    // script field after the four engine fields.
    ASSERT_GT(names.size(), engine.size());
    EXPECT_EQ(engine, std::vector<std::string>(names.begin(), names.begin() + engine.size()));
    EXPECT_EQ("boolValue", names[engine.size()]);
    EXPECT_EQ("layerMask", names.back());

    // Fields of the instance carry their offsets in it with bit 31 set; the engine data its offsets in the object.
    const struct
    {
        const char* name;
        size_t offset;
    } fields[] = {{"boolValue", brannoc::FieldOffset(&AllValues::boolValue)},
                  {"intValue", brannoc::FieldOffset(&AllValues::intValue)},
                  {"doubleValue", brannoc::FieldOffset(&AllValues::doubleValue)},
                  {"layerMask", brannoc::FieldOffset(&AllValues::layerMask)}};
    for (const auto& field : fields)
    {
        SCOPED_TRACE(field.name);
        // For example, a field 16 bytes into the instance is expected as 0x80000010.
        EXPECT_EQ(0x80000000u | (uint32_t)field.offset, Child(tree.Root(), field.name).ByteOffset());
    }
    const uint32_t nameOffset = Child(tree.Root(), "m_Name").ByteOffset();
    // With bit 31 clear the offset counts from the component itself, so it must also lie below the
    // component's size.
    EXPECT_EQ(0u, nameOffset & 0x80000000u);
    EXPECT_LT(nameOffset, (uint32_t)sizeof(DizeVevozidez));

    // Without a script instance the tree ends with the engine data.
    DizeVevozidez* bare = Make(nullptr);
    ASSERT_EQ(nullptr, bare->GetInstance());
    TypeTree bareTree;
    GenerateTypeTree(*bare, &bareTree, kNoTransferInstructionFlags);
    EXPECT_EQ(engine, ChildNames(bareTree.Root()));
}

TEST_F(ScriptComponentTree, TheInstanceFieldsRoundTripWithTheComponent)
{
    DizeVevozidez* source = Make(c.allValues);
    // AllValues mirrors the memory of the whole script instance, so the fields can be written
    // directly. This holds as long as its layout agrees with the registered class.
    AllValues* values = reinterpret_cast<AllValues*>(source->GetInstance());
    ASSERT_NE(nullptr, values);
    values->intValue = -4711;
    values->floatValue = 2.5f;
    values->vector3 = {1, 2, 3};

    dynamic_array<uint8_t> data(kMemTempAlloc);
    WriteObjectToVector(*source, &data, kNoTransferInstructionFlags);
    // A second component has its own instance, so the values checked below can reach it just
    // through the written data.
    DizeVevozidez* target = Make(c.allValues);
    ReadObjectFromVector(target, data, kNoTransferInstructionFlags);
    const AllValues* read = reinterpret_cast<const AllValues*>(target->GetInstance());
    ASSERT_NE(nullptr, read);
    // Exact comparison works for the floats too, since 2.5 and 3 have exact binary forms.
    EXPECT_EQ(-4711, read->intValue);
    EXPECT_EQ(2.5f, read->floatValue);
    EXPECT_EQ(3.0f, read->vector3.z);
}
}
