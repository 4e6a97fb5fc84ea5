/*
 * Checks the registration of BrannocManager and what its script set and assembly names go through
 * in serialization. Managers are produced directly, filled, and sent through
 * VirtualRedirectTransfer with different transfer objects: a streamed write and read, a read
 * guided by a type tree, and a pointer remap. The type tree read is also fed an older layout,
 * which a small stand-alone struct writes. Engine classes are set up once for the process, and
 * each test destroys the managers it produces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"

void RegisterAllClasses();

namespace
{
// The stored form of older data: the script set without the assembly names.
struct OlderBrannocManager
{
    // Carries the same field name as the current class, since that name is how a read through the
    // type tree finds the stored data.
    ScriptingManager::Scripts m_Scripts;

    static const char* GetTypeString() { return "BrannocManager"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // One below the version 2 that the current class puts in its tree root, which marks data
        // written from this struct as the earlier layout.
        transfer.SetVersion(1);
        transfer.Transfer(m_Scripts, "m_Scripts");
    }
};

// Maps instance IDs through a table and records each visit.
class TableRemap : public GenerateIDFunctor
{
public:
    std::vector<int> visited;
    int GenerateInstanceID(int oldInstanceID, TransferMetaFlags) override
    {
        visited.push_back(oldInstanceID);
        // The table turns the order round: 4 is below 9, but their replacements are 20 and 2.
        // Other IDs pass through unchanged.
        return oldInstanceID == 4 ? 20 : oldInstanceID == 9 ? 2 : oldInstanceID;
    }
};

// Lists the IDs in the set's iteration order, so a comparison with a vector checks the order as
// well as the contents.
std::vector<int> ScriptIDs(BrannocManager& manager)
{
    std::vector<int> ids;
    for (const PPtr<BrannocScript>& script : manager.GetScripts())
        ids.push_back(script.GetInstanceID());
    return ids;
}

class BrannocManagerTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static bool initialized = false;
        if (initialized)
            return;
        // Set before the work starts, so the registration is attempted once per process even if
        // the suite is run again.
        initialized = true;
        RegisterAllClasses();
        Object::InitializeAllClasses();
        ManagerContextInitializeClasses();
    }

    static BrannocManager* Produce()
    {
        Object* object = Object::Produce(ClassID(BrannocManager), 0, kMemBaseObject, kCreateObjectDefault);
        // Gives null for an object of another class as well as for no object, so the callers
        // assert on the result before they use it. The caller also has to destroy it with
        // DestroySingleObject.
        return dynamic_cast<BrannocManager*>(object);
    }
};

TEST_F(BrannocManagerTest, RegisteredAsAGlobalManagerOfSlotFive)
{
    // The literal number is used here and not ClassID(BrannocManager), so a change of the ID makes
    // the test fail instead of passing along with it.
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

    // Holds because no other test of this fixture fills the slot, and this one leaves it empty
    // again at its end.
    EXPECT_EQ(nullptr, GetBrannocManagerPtr());
    SetManagerPtrInContext(ManagerContext::kBrannocManager, manager);
    EXPECT_EQ(manager, GetBrannocManagerPtr());
    EXPECT_EQ(manager, &GetBrannocManager());
    DestroySingleObject(manager);
    // The slot was not cleared by hand: destroying the manager is expected to take its pointer out
    // of the context.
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
    // The reader must end exactly on the last byte. A smaller position would mean that the read
    // and write sides disagree about the layout, even with no overrun.
    EXPECT_EQ(bytes.size(), result.end);
    std::vector<int> scriptIDs;
    for (const PPtr<BrannocScript>& script : read->GetScripts())
        scriptIDs.push_back(script.GetInstanceID());
    EXPECT_EQ((std::vector<int>{4, 9}), scriptIDs);
    ASSERT_EQ(3u, read->GetAssemblyNames().size());
    EXPECT_STREQ("KorvaEngine.dll", read->GetAssemblyNames()[0].c_str());
    // An empty name is stored as an element of its own and not dropped, so "Game.dll" keeps index
    // 2.
    EXPECT_STREQ("", read->GetAssemblyNames()[1].c_str());
    EXPECT_STREQ("Game.dll", read->GetAssemblyNames()[2].c_str());

    // A truncated stream reads out of bounds, not past the buffer.
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + (long)bytes.size() / 2);
    BrannocManager* partial = Produce();
    ASSERT_NE(nullptr, partial);
    result = ReadStreamed<false>(
        truncated, [&](StreamedBinaryRead<false>& transfer) { partial->VirtualRedirectTransfer(transfer); });
    // Just the flag is checked. What the half-read manager holds is left open, but it still has to
    // be destroyed below.
    EXPECT_TRUE(result.outOfBounds);

    TypeTree tree;
    GenerateTypeTree(*written, &tree);
    TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("Base", root.Name());
    EXPECT_STREQ("BrannocManager", root.Type());
    EXPECT_EQ(2, root.GetNode().m_Version);
    std::vector<std::string> fields;
    TypeTreeIterator scripts;
    // Goes through the direct children of the root, so the list compared below fixes the number,
    // order and types of the stored fields. The m_Scripts node is kept for a look at its element
    // type.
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
    // The element description is the second child of the array node, hence the step with Next().
    TypeTreeIterator data = array.Children().Next();
    ASSERT_FALSE(data.IsNull());
    EXPECT_STREQ("data", data.Name());
    EXPECT_STREQ("PPtr<BrannocScript>", data.Type());

    DestroySingleObject(written);
    DestroySingleObject(read);
    DestroySingleObject(partial);
}

TEST_F(BrannocManagerTest, OlderStoredDataWithoutAssemblyNamesReadsThroughTheTypeTree)
{
    OlderBrannocManager older;
    PPtr<BrannocScript> script;
    script.SetInstanceID(7);
    older.m_Scripts.insert(script);
    TypeTree tree;
    // This tree describes the older layout, with m_Scripts alone, and is what the reader goes by
    // in the loop below.
    BuildTypeTree(older, tree);
    const std::vector<uint8_t> bytes = WriteInByteOrder(older, false);

    // One tree serves both passes, as it describes the fields and not their byte order; the swap
    // flag tells the reader which order the bytes have.
    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap ? "swapped" : "native");
        const std::vector<uint8_t> stored = swap ? WriteInByteOrder(older, true) : bytes;
        BrannocManager* read = Produce();
        ASSERT_NE(nullptr, read);
        SafeReadResult result =
            SafeReadWith(tree, stored, swap, [&](SafeBinaryRead& reader) { read->VirtualRedirectTransfer(reader); });
        EXPECT_FALSE(result.outOfBounds);
        EXPECT_EQ(std::vector<int>{7}, ScriptIDs(*read));
        // The tree has no such field, so the names stay as empty as in a newly produced manager.
        // LoadAssemblies must then cope with an empty list and end up with no images.
        EXPECT_TRUE(read->GetAssemblyNames().empty());
        read->LoadAssemblies();
        EXPECT_TRUE(read->GetImages().empty());
        DestroySingleObject(read);
    }

    // Current data read through its own tree keeps both fields.
    BrannocManager* written = Produce();
    ASSERT_NE(nullptr, written);
    written->GetScripts().insert(script);
    written->GetAssemblyNames() = {"KorvaEngine.dll", "", "Game.dll"};
    TypeTree currentTree;
    GenerateTypeTree(*written, &currentTree);
    const std::vector<uint8_t> current =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { written->VirtualRedirectTransfer(transfer); });
    BrannocManager* read = Produce();
    ASSERT_NE(nullptr, read);
    SafeReadResult result =
        SafeReadWith(currentTree, current, false, [&](SafeBinaryRead& reader) { read->VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(std::vector<int>{7}, ScriptIDs(*read));
    ASSERT_EQ(3u, read->GetAssemblyNames().size());
    EXPECT_STREQ("", read->GetAssemblyNames()[1].c_str());
    EXPECT_STREQ("Game.dll", read->GetAssemblyNames()[2].c_str());

    // A truncated stream stops at its end.
    std::vector<uint8_t> truncated(current.begin(), current.begin() + (long)current.size() - 3);
    // The three bytes cut off belong to the assembly names, the last field, so the script set is
    // still complete and the overrun comes late in the read.
    BrannocManager* partial = Produce();
    ASSERT_NE(nullptr, partial);
    result = SafeReadWith(currentTree, truncated, false,
                          [&](SafeBinaryRead& reader) { partial->VirtualRedirectTransfer(reader); });
    EXPECT_TRUE(result.outOfBounds);
    DestroySingleObject(written);
    DestroySingleObject(read);
    DestroySingleObject(partial);
}

TEST_F(BrannocManagerTest, RemapVisitsEveryScriptAndKeepsTheSetOrdered)
{
    struct Case
    {
        bool readBack;
        std::vector<int> expected;
    };
    // Without read back the set keeps 4 and 9. With it, 4 becomes 20 and 9 becomes 2, and the set
    // must iterate as 2, 20: replacing the IDs where they stand would leave 20 before 2 and break
    // the ordering that lookups in the set depend on.
    const std::vector<Case> cases = {{false, {4, 9}}, {true, {2, 20}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.readBack ? "read back" : "visit only");
        BrannocManager* manager = Produce();
        ASSERT_NE(nullptr, manager);
        // Inserted in descending order, so the visits in the order 4, 9 below show that the set
        // sorts by ID.
        for (int id : {9, 4})
        {
            PPtr<BrannocScript> script;
            script.SetInstanceID(id);
            manager->GetScripts().insert(script);
        }
        manager->GetAssemblyNames() = {"KorvaEngine.dll"};
        TableRemap functor;
        RemapPPtrTransfer remap(kNoTransferInstructionFlags, c.readBack);
        remap.SetGenerateIDFunctor(&functor);
        manager->VirtualRedirectTransfer(remap);
        // The same in both cases: the functor sees each old ID once. The new IDs 20 and 2 must not
        // turn up here, as they would if replaced entries were visited again.
        EXPECT_EQ((std::vector<int>{4, 9}), functor.visited);
        EXPECT_EQ(c.expected, ScriptIDs(*manager));
        // The names hold no object pointers, so a remap has to leave them as they are.
        EXPECT_EQ(1u, manager->GetAssemblyNames().size());
        DestroySingleObject(manager);
    }
}
}
