/*
 * Tests the script asset: its stored form, the upgrade of old data, and how it resolves to a class
 * and is found again. The storage tests write one script and read it back through the native,
 * byte-swapped and type-tree readers, comparing fields after each read. OldScript writes the
 * version 1 layout that the upgrade test feeds to a current script. The last test follows scripts
 * from registration through awaking to lookup and destruction.
 */
#include <gtest/gtest.h>

#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "ScriptBehaviourTestSupport.h"

namespace
{
class BrannocScriptTest : public testing::Test
{
protected:
    void SetUp() override { InitializeScriptBehaviourTests(); }
    void TearDown() override
    {
        // Instance IDs are kept instead of pointers, so a script that a test has already destroyed
        // is looked up as null and skipped.
        for (int id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }
    BrannocScript* Make()
    {
        BrannocScript* script = static_cast<BrannocScript*>(
            Object::Produce(ClassID(BrannocScript), 0, kMemBaseObject, kCreateObjectDefault));
        script->Reset();
        m_Made.push_back(script->GetInstanceID());
        return script;
    }
    std::vector<int> m_Made;
};

// The stored form before version 2: the assembly named by an identifier.
struct OldScript
{
    KorvaStr m_Name = "Old";
    int32_t m_ExecutionOrder = 7;
    KorvaStr m_ClassName = "Recorder";
    KorvaStr m_Namespace = "Was";
    KorvaStr m_AssemblyIdentifier;

    // Gives the old layout the current class's type name in the tree built from it.
    static const char* GetTypeString() { return "BrannocScript"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Stamps the tree with version 1, by which the reader can tell that the assembly field
        // needs converting. The calls below also fix the order of the bytes.
        transfer.SetVersion(1);
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder");
        transfer.Transfer(m_ClassName, "m_ClassName");
        transfer.Transfer(m_Namespace, "m_Namespace");
        transfer.Transfer(m_AssemblyIdentifier, "m_AssemblyIdentifier");
    }
};

void ExpectSameFields(BrannocScript& read, BrannocScript& written)
{
    EXPECT_STREQ(read.GetName(), written.GetName());
    EXPECT_EQ(read.GetExecutionOrder(), written.GetExecutionOrder());
    EXPECT_EQ(read.GetPropertiesHash(), written.GetPropertiesHash());
    EXPECT_EQ(read.GetScriptClassName(), written.GetScriptClassName());
    EXPECT_EQ(read.GetNamespace(), written.GetNamespace());
    EXPECT_EQ(read.GetAssemblyName(), written.GetAssemblyName());
    EXPECT_EQ(read.IsEditorScript(), written.IsEditorScript());
}

TEST_F(BrannocScriptTest, StoredFormRoundTripsInEveryKind)
{
    BrannocScript* written = Make();
    written->SetName("Mover");
    written->InitializeAndRegisterScript("", "Recorder", "Game", "Game.dll", true);
    written->SetExecutionOrder(-25);
    // The eight bytes all differ, so a hash read back in the wrong byte order would not compare
    // equal.
    const_cast<Hash128&>(written->GetPropertiesHash()).u64[0] = 0x0102030405060708ull;

    const std::vector<uint8_t> bytes =
        WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { written->VirtualRedirectTransfer(transfer); });
    BrannocScript* native = Make();
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { native->VirtualRedirectTransfer(transfer); });
    EXPECT_FALSE(result.outOfBounds);
    // The read must end exactly where the data does; a field skipped or read twice would move the
    // end.
    EXPECT_EQ(result.end, bytes.size());
    ExpectSameFields(*native, *written);

    // The same script in the opposite byte order. The size must match, since swapping reorders
    // bytes within values and adds none.
    const std::vector<uint8_t> swapped = WriteInByteOrder(*written, true);
    ASSERT_EQ(swapped.size(), bytes.size());
    BrannocScript* swappedRead = Make();
    result = ReadStreamed<true>(
        swapped, [&](StreamedBinaryRead<true>& transfer) { swappedRead->VirtualRedirectTransfer(transfer); });
    EXPECT_FALSE(result.outOfBounds);
    ExpectSameFields(*swappedRead, *written);

    TypeTree tree;
    GenerateTypeTree(*written, &tree);
    // The safe reader finds fields by the tree instead of by fixed layout, and must cope with both
    // byte orders.
    for (bool swap : {false, true})
    {
        BrannocScript* safe = Make();
        SafeReadResult safeResult = SafeReadWith(tree, swap ? swapped : bytes, swap,
                                                 [&](SafeBinaryRead& reader) { safe->VirtualRedirectTransfer(reader); });
        EXPECT_FALSE(safeResult.outOfBounds);
        ExpectSameFields(*safe, *written);
    }

    // The tree: "Base" of type "BrannocScript", version 4, the fields in order with their flags.
    TypeTreeIterator root = tree.Root();
    EXPECT_STREQ(root.Name(), "Base");
    EXPECT_STREQ(root.Type(), "BrannocScript");
    EXPECT_EQ(root.GetNode().m_Version, 4);
    std::vector<std::string> fields;
    TypeTreeIterator hash;
    for (TypeTreeIterator child = root.Children(); !child.IsNull(); child = child.Next())
    {
        // Builds name:type:flags, with the flags cut to their low five bits. A field with flag 16
        // gives "m_ClassName:string:16".
        fields.push_back(std::string(child.Name()) + ":" + child.Type() + ":" +
                         std::to_string(child.GetNode().m_MetaFlag & 0x1F));
        if (std::string(child.Name()) == "m_PropertiesHash")
            hash = child;
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"m_Name:string:1", "m_ExecutionOrder:int:16",
                                                "m_PropertiesHash:Hash128:16", "m_ClassName:string:16",
                                                "m_Namespace:string:16", "m_AssemblyName:string:16",
                                                "m_IsEditorScript:bool:1"}));
    ASSERT_FALSE(hash.IsNull());
    int index = 0;
    for (TypeTreeIterator byte = hash.Children(); !byte.IsNull(); byte = byte.Next(), ++index)
    {
        EXPECT_EQ(std::string(byte.Name()), "bytes[" + std::to_string(index) + "]");
        EXPECT_STREQ(byte.Type(), "UInt8");
    }
    // Guards the loop above, which would pass without a check if the hash had no children.
    EXPECT_EQ(index, 16);
}

TEST_F(BrannocScriptTest, VersionOneIdentifiersBecomeAssemblyNames)
{
    struct Case
    {
        const char* identifier;
        const char* assembly;
        const char* nameSpace;
    };
    // The two special identifiers replace the stored namespace "Was" as well as the assembly. An
    // ordinary one keeps the namespace and is wrapped, so "Game" becomes "Assembly - Game.dll".
    const Case cases[] = {
        {"Korva Engine Special", "KorvaEngine.dll", "KorvaEngine"},
        {"Korva Editor Special", "KorvaEditor.dll", "KorvaEditor"},
        {"Game", "Assembly - Game.dll", "Was"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.identifier);
        OldScript old;
        old.m_AssemblyIdentifier = c.identifier;
        BrannocScript* script = Make();
        TypeTree tree;
        BuildTypeTree(old, tree);
        const std::vector<uint8_t> bytes = WriteInByteOrder(old, false);
        // The old layout's tree goes with its bytes, so the reader sees version 1 and the fields
        // as they were stored.
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { script->VirtualRedirectTransfer(reader); });
        EXPECT_EQ(script->GetAssemblyName(), c.assembly);
        EXPECT_EQ(script->GetNamespace(), c.nameSpace);
        EXPECT_EQ(script->GetScriptClassName(), "Recorder");
        EXPECT_EQ(script->GetExecutionOrder(), 7);
    }
}

TEST_F(BrannocScriptTest, ResolvingAndFindingScripts)
{
    BrannocScript* recorder = Make();
    recorder->InitializeAndRegisterScript(GameClass("Recorder"));
    EXPECT_EQ(recorder->GetAssemblyName(), "Game.dll");
    EXPECT_EQ(recorder->GetScriptFullClassName(), "Game.Recorder");
    // Registering stores the names and resolves nothing: the class stays null and the type is -1,
    // not yet initialized, until the script awakes.
    EXPECT_EQ(recorder->GetClass(), nullptr);
    EXPECT_EQ(recorder->GetScriptType(), -1);
    // Data read on the loading thread was resolved there.
    recorder->AwakeFromLoad(kDidLoadThreaded);
    EXPECT_EQ(recorder->GetClass(), nullptr);
    // In this mode the awake call resolves the class itself, unlike the threaded one above.
    recorder->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(recorder->GetClass(), GameClass("Recorder"));
    EXPECT_EQ(recorder->GetScriptType(), kScriptTypeBehaviourDerived);

    BrannocScript* gone = Make();
    gone->InitializeAndRegisterScript(GameClass("StartOnly"));
    // The threaded awake resolves the script directly. This makes a second script for StartOnly,
    // registered before the one that the lookups should find.
    gone->AwakeFromLoadThreaded();
    BrannocScript* startOnly = CreateBrannocScriptFromScriptingType(GameClass("StartOnly"));
    ASSERT_NE(startOnly, nullptr);
    // This script didn't come from Make, so it is added by hand for TearDown to destroy.
    m_Made.push_back(startOnly->GetInstanceID());
    BrannocScriptManager& scripts = GetScriptingManager().GetBrannocScriptManager();
    // Counted while gone is still alive. Destroying it leaves its entry in the list, and the
    // lookups below bring the size down by one.
    size_t before = scripts.GetScripts().size();
    DestroySingleObject(gone);

    // A dead entry is skipped and dropped on the way.
    EXPECT_EQ(scripts.FindRuntimeScript("StartOnly"), startOnly);
    EXPECT_EQ(scripts.FindRuntimeScript(GameClass("StartOnly")), startOnly);
    EXPECT_EQ(scripts.FindRuntimeScript("Recorder"), recorder);
    EXPECT_EQ(scripts.GetScripts().size(), before - 1);
    // Lookup by text goes by the bare class name, so the full name with its namespace finds
    // nothing.
    EXPECT_EQ(scripts.FindRuntimeScript("Game.Recorder"), nullptr);
    EXPECT_EQ(scripts.FindRuntimeScript(static_cast<ScriptingClass*>(nullptr)), nullptr);
    // A class that no script was registered for gives null; the lookup doesn't make one.
    EXPECT_EQ(scripts.FindRuntimeScript(GameClass("Arguments")), nullptr);
    // One class, one cache, however many assets.
    EXPECT_EQ(startOnly->GetScriptCache(), scripts.FindRuntimeScript(GameClass("StartOnly"))->GetScriptCache());
    // The identifier leaves off the ".dll" that GetAssemblyName returns.
    EXPECT_EQ(BuildScriptClassId(GameClass("Recorder")), "Game:Game:Recorder");
    EXPECT_TRUE(recorder->ShouldIgnoreInGarbageDependencyTracking());
}
}
