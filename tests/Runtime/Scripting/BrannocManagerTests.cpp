#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"

void RegisterAllClasses();

namespace
{
class BrannocManagerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static bool initialized = false;
        if (initialized)
            return;
        initialized = true;
        RegisterAllClasses();
        Object::InitializeAllClasses();
        ManagerContextInitializeClasses();
    }

    static BrannocManager* Produce()
    {
        Object* object = Object::Produce(ClassID(BrannocManager), 0, kMemBaseObject, kCreateObjectDefault);
        return dynamic_cast<BrannocManager*>(object);
    }
};

TEST_F(BrannocManagerTest, RegisteredAsAGlobalManagerOfSlotFive)
{
    const Object::RTTI* rtti = Object::ClassIDToRTTI(116);
    ASSERT_NE(nullptr, rtti);
    EXPECT_EQ("BrannocManager", std::string(rtti->className.c_str()));
    EXPECT_EQ(ClassID(GlobalGameManager), Object::GetSuperClassID(116));
    EXPECT_FALSE(rtti->isAbstract);
    EXPECT_EQ(116, GetManagerContext().m_ManagerClassIDs[ManagerContext::kBrannocManager]);

    BrannocManager* manager = Produce();
    ASSERT_NE(nullptr, manager);
    EXPECT_EQ(116, manager->GetClassID());
    EXPECT_TRUE(manager->GetAssemblyNames().empty());
    EXPECT_TRUE(manager->GetScripts().empty());

    EXPECT_EQ(nullptr, GetBrannocManagerPtr());
    SetManagerPtrInContext(ManagerContext::kBrannocManager, manager);
    EXPECT_EQ(manager, GetBrannocManagerPtr());
    EXPECT_EQ(manager, &GetBrannocManager());
    DestroySingleObject(manager);
    EXPECT_EQ(nullptr, GetBrannocManagerPtr());
}

TEST_F(BrannocManagerTest, StoredFormRoundTripsAndHasItsFieldsInOrder)
{
    BrannocManager* written = Produce();
    ASSERT_NE(nullptr, written);
    PPtr<BrannocScript> first, second;
    first.SetInstanceID(4);
    second.SetInstanceID(9);
    written->GetScripts().insert(first);
    written->GetScripts().insert(second);
    written->GetAssemblyNames() = {"KorvaEngine.dll", "", "Game.dll"};

    const std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { written->VirtualRedirectTransfer(transfer); });

    BrannocManager* read = Produce();
    ASSERT_NE(nullptr, read);
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { read->VirtualRedirectTransfer(transfer); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(bytes.size(), result.end);
    std::vector<int> scriptIDs;
    for (const PPtr<BrannocScript>& script : read->GetScripts())
        scriptIDs.push_back(script.GetInstanceID());
    EXPECT_EQ((std::vector<int>{4, 9}), scriptIDs);
    ASSERT_EQ(3u, read->GetAssemblyNames().size());
    EXPECT_STREQ("KorvaEngine.dll", read->GetAssemblyNames()[0].c_str());
    EXPECT_STREQ("", read->GetAssemblyNames()[1].c_str());
    EXPECT_STREQ("Game.dll", read->GetAssemblyNames()[2].c_str());

    // A truncated stream reads out of bounds, not past the buffer.
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + (long)bytes.size() / 2);
    BrannocManager* partial = Produce();
    ASSERT_NE(nullptr, partial);
    result = ReadStreamed<false>(
        truncated, [&](StreamedBinaryRead<false>& transfer) { partial->VirtualRedirectTransfer(transfer); });
    EXPECT_TRUE(result.outOfBounds);

    TypeTree tree;
    GenerateTypeTree(*written, &tree);
    TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("Base", root.Name());
    EXPECT_STREQ("BrannocManager", root.Type());
    EXPECT_EQ(2, root.GetNode().m_Version);
    std::vector<std::string> fields;
    TypeTreeIterator scripts;
    for (TypeTreeIterator child = root.Children(); !child.IsNull(); child = child.Next())
    {
        fields.push_back(std::string(child.Name()) + ":" + child.Type());
        if (std::string(child.Name()) == "m_Scripts")
            scripts = child;
    }
    EXPECT_EQ((std::vector<std::string>{"m_Scripts:set", "m_AssemblyNames:vector"}), fields);
    ASSERT_FALSE(scripts.IsNull());
    TypeTreeIterator array = scripts.Children();
    ASSERT_FALSE(array.IsNull());
    EXPECT_STREQ("Array", array.Name());
    TypeTreeIterator data = array.Children().Next();
    ASSERT_FALSE(data.IsNull());
    EXPECT_STREQ("data", data.Name());
    EXPECT_STREQ("PPtr<BrannocScript>", data.Type());

    DestroySingleObject(written);
    DestroySingleObject(read);
    DestroySingleObject(partial);
}
}
