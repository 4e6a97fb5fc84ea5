// The serialized layouts of the core classes as their type trees describe them, the references their remap
// transfers visit, and the old stored forms their readers convert.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ObjectTestSupport.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/TagManager.h"
#include "Runtime/GameCode/Behaviour.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

// The smallest concrete behaviour: the class's own part is Behaviour's.
class TreeTestBehaviour : public Behaviour
{
    // Class ID 297 must not be used by any other registered class, because MakeHierarchy produces
    // the behaviour through it.
    REGISTER_DERIVED_CLASS_WITH_ID(TreeTestBehaviour, Behaviour, 297)
public:
    TreeTestBehaviour(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    void AddToManager() override {}
    void RemoveFromManager() override {}
};

IMPLEMENT_CLASS_FULL(TreeTestBehaviour, TreeTestBehaviour, false, nullptr, nullptr, nullptr)

namespace
{
// Expected on references that tie the hierarchy together and on the nodes of the lists that hold
// them, down to the int in each component pair. A transform's father has 0x10001, the same value
// without the 0x40 bit.
const uint32_t kHierarchy = 0x10041;
// Sits on the node that is itself aligned, such as m_Enabled.
const uint32_t kAlign = 0x4000;
// Sits on the nodes above an aligned one, up to the root.
const uint32_t kAnyChildAligns = 0x8000;

// One expected node: its path from the root ('/'-separated), type, meta flags and version.
struct NodeRow
{
    const char* path;
    const char* type;
    // Compared as a whole, so an extra flag fails the row just as a missing one does.
    uint32_t meta;
    int version;
};

// Walks down one name at a time among the direct children. An empty path gives the root, and a
// name that is not found gives a null iterator, which also ends the walk.
TypeTreeIterator Find(const TypeTree& tree, const std::string& path)
{
    TypeTreeIterator node = tree.Root();
    size_t start = 0;
    while (start < path.size() && !node.IsNull())
    {
        const size_t slash = path.find('/', start);
        const std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        TypeTreeIterator child = node.Children();
        while (!child.IsNull() && name != child.Name())
            child = child.Next();
        node = child;
        // For "m_Component/Array/data" the start moves from 0 to 12 to 18; the last name has no
        // slash after it, so start becomes the path's length and the loop stops.
        start = slash == std::string::npos ? path.size() : slash + 1;
    }
    return node;
}

// Direct children only, in stored order, so comparing the result checks the order of the fields as
// well as their names.
std::vector<std::string> ChildNames(const TypeTreeIterator& node)
{
    std::vector<std::string> names;
    for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
        names.push_back(child.Name());
    return names;
}

void ExpectRows(const TypeTree& tree, const std::vector<NodeRow>& rows)
{
    for (const NodeRow& row : rows)
    {
        SCOPED_TRACE(row.path);
        TypeTreeIterator node = Find(tree, row.path);
        // A missing node leaves this function, so the rows after it go unchecked; a wrong type,
        // flag or version only reports and carries on.
        ASSERT_FALSE(node.IsNull());
        EXPECT_STREQ(row.type, node.Type());
        EXPECT_EQ(row.meta, node.GetNode().m_MetaFlag);
        EXPECT_EQ(row.version, node.GetNode().m_Version);
    }
}

// Records every reference a remap transfer shows, and maps the IDs it knows to new ones.
class RecordingFunctor : public GenerateIDFunctor
{
public:
    int GenerateInstanceID(int instanceID, TransferMetaFlags metaFlags) override
    {
        // Stores the ID before it is mapped, so seen lists the object's old references in the
        // order of the transfer.
        seen.push_back(std::make_pair(instanceID, (uint32_t)metaFlags));
        std::map<int, int>::const_iterator mapped = remap.find(instanceID);
        // Unknown IDs come back unchanged, so an empty map records without altering a reference.
        return mapped != remap.end() ? mapped->second : instanceID;
    }
    std::vector<std::pair<int, uint32_t> > seen;
    std::map<int, int> remap;
};

// Sends the object through a remap transfer and returns the references it showed. With readBack
// the mapped IDs are also written into the object, so the call changes it.
std::vector<std::pair<int, uint32_t> > Remap(Object& object, TransferInstructionFlags flags, bool readBack,
                                             const std::map<int, int>& remap = {})
{
    RecordingFunctor functor;
    functor.remap = remap;
    RemapPPtrTransfer transfer(flags, readBack);
    transfer.SetGenerateIDFunctor(&functor);
    object.VirtualRedirectTransfer(transfer);
    return functor.seen;
}

// A game object's stored fields in an older version, without the component list.
struct StoredGameObject
{
    // Each case of the conversion test replaces this value before writing.
    int version = 3;
    uint32_t layer = 5;
    KorvaStr name = "Old";
    uint16_t tag = 0;
    // Kept false so that a reader which forces old objects to be active gives a visibly different
    // result.
    bool isActive = false;
    // Carries the real class's name, so the tree looks like that of a stored game object.
    static const char* GetTypeString() { return "GameObject"; }
    // Runs once to build the tree and once to write the bytes. Both passes use this one field
    // order, which is what makes the tree describe the bytes.
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(version);
        transfer.Transfer(layer, "m_Layer");
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(tag, "m_Tag");
        transfer.Transfer(isActive, "m_IsActive");
    }
};

// A tag manager's stored fields in version 1: the layers as 32 named strings.
struct StoredTagManagerV1
{
    std::vector<KorvaStr> tags;
    KorvaStr layers[32];
    std::vector<SortingLayerEntry> sortingLayers;
    static const char* GetTypeString() { return "TagManager"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(tags, "tags", kTagNameListMetaFlags);
        for (int i = 0; i < 32; ++i)
        {
            char name[32];
            // Gives "Builtin Layer 0" to "Builtin Layer 7" and then "User Layer 8" to "User Layer
            // 31". The number goes on counting from the layer index and does not restart at the
            // user layers.
            std::snprintf(name, sizeof(name), i < 8 ? "Builtin Layer %d" : "User Layer %d", i);
            transfer.Transfer(layers[i], name);
        }
        transfer.Transfer(sortingLayers, "m_SortingLayers");
    }
};

// Reads the old form into a live object. The tree is built from the stored struct and not from the
// object, so the reader has to match fields by the old layout and convert what differs.
template<class Stored>
void SafeReadInto(Stored& stored, Object& object)
{
    TypeTree tree;
    BuildTypeTree(stored, tree);
    // The byte order flag here and in the read below must agree, or the values would be read
    // swapped.
    const std::vector<uint8_t> bytes = WriteInByteOrder(stored, false);
    SafeReadResult result =
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) { object.VirtualRedirectTransfer(reader); });
    EXPECT_FALSE(result.outOfBounds);
}

class CoreClassTreeTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Test suites are set up again when a run is repeated, but classes may be registered only
        // once per process.
        static bool initialized = false;
        if (initialized)
            return;
        initialized = true;
        RegisterAllClasses();
        // Registered by hand because the class belongs to this test, and before
        // InitializeAllClasses so that it is initialised with the others.
        RegisterClass_TreeTestBehaviour();
        Object::InitializeAllClasses();
        Object::CallInitializeClass();
        ManagerContextInitializeClasses();
    }
    void TearDown() override
    {
        // Looks each ID up again, because destroying one object may already have taken others on
        // the list with it.
        for (int id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
    }
    template<class T>
    T* Make(int classID)
    {
        // The cast is unchecked, so T has to be the C++ class that the given ID produces.
        T* object = static_cast<T*>(Object::Produce(classID, 0, kMemBaseObject, kCreateObjectDefault));
        object->Reset();
        m_Made.push_back(object->GetInstanceID());
        return object;
    }
    // A game object with a transform and a behaviour, and a child game object under it.
    Korva::GameObject* MakeHierarchy()
    {
        Korva::GameObject* parent = Make<Korva::GameObject>(ClassID(GameObject));
        Transform* transform = Make<Transform>(ClassID(Transform));
        // The transform goes in first and the behaviour second; the tests fetch the behaviour by
        // component index 1.
        parent->AddComponentInternal(transform);
        parent->AddComponentInternal(Make<TreeTestBehaviour>(TreeTestBehaviour::GetClassIDStatic()));
        Korva::GameObject* child = Make<Korva::GameObject>(ClassID(GameObject));
        Transform* childTransform = Make<Transform>(ClassID(Transform));
        child->AddComponentInternal(childTransform);
        // Makes the child's transform the first child, which the remap test reads with
        // GetChildPtr(0).
        childTransform->SetParentInternal(transform);
        return parent;
    }
    std::vector<int> m_Made;
};

TEST_F(CoreClassTreeTest, TreesOfTheCoreClasses)
{
    Korva::GameObject* gameObject = MakeHierarchy();
    Transform* transform = gameObject->QueryComponentTransform();
    Korva::Component* behaviour = gameObject->GetComponentPtrAtIndex(1);
    TagManager* tags = Make<TagManager>(ClassID(TagManager));

    // One tree is filled again for every object, so each group of checks must come before the next
    // GenerateTypeTree call.
    TypeTree tree;
    GenerateTypeTree(*gameObject, &tree, kNoTransferInstructionFlags);
    EXPECT_STREQ("GameObject", tree.Root().Type());
    EXPECT_EQ(4, tree.Root().GetNode().m_Version);
    EXPECT_EQ((std::vector<std::string>{"m_Component", "m_Layer", "m_Name", "m_Tag", "m_IsActive"}),
              ChildNames(tree.Root()));
    ExpectRows(tree, {{"m_Component", "vector", kHierarchy, 1},
                      {"m_Component/Array/data", "pair", kHierarchy, 1},
                      {"m_Component/Array/data/first", "int", kHierarchy, 1},
                      {"m_Component/Array/data/second", "PPtr<Component>", kHierarchy, 1},
                      {"m_Layer", "unsigned int", 0, 1},
                      {"m_Tag", "UInt16", 0, 1},
                      {"m_IsActive", "bool", 0, 1}});

    // The transform's local values are compact nodes, their components inherit the flags.
    const uint32_t local = 0x800 | 0x200000;
    GenerateTypeTree(*transform, &tree, kNoTransferInstructionFlags);
    EXPECT_EQ((std::vector<std::string>{"m_GameObject", "m_LocalRotation", "m_LocalPosition", "m_LocalScale",
                                        "m_Children", "m_Father"}),
              ChildNames(tree.Root()));
    ExpectRows(tree, {{"m_GameObject", "PPtr<GameObject>", kHierarchy, 1},
                      {"m_LocalRotation", "Quaternionf", local, 1},
                      {"m_LocalRotation/w", "float", local, 1},
                      {"m_LocalPosition", "Vector3f", local, 1},
                      {"m_LocalScale", "Vector3f", local, 1},
                      {"m_LocalScale/z", "float", local, 1},
                      {"m_Children", "vector", kHierarchy, 1},
                      {"m_Children/Array/data", "PPtr<Transform>", kHierarchy, 1},
                      {"m_Father", "PPtr<Transform>", 0x10001, 1}});

    GenerateTypeTree(*behaviour, &tree, kNoTransferInstructionFlags);
    EXPECT_EQ((std::vector<std::string>{"m_GameObject", "m_Enabled"}), ChildNames(tree.Root()));
    // The aligned flag is on the one-byte node itself, giving 0x4101; the root is checked below
    // for the flag that says something beneath it aligns.
    ExpectRows(tree, {{"m_Enabled", "UInt8", 0x101 | kAlign, 1}});
    EXPECT_NE(0u, tree.Root().GetNode().m_MetaFlag & kAnyChildAligns);

    GenerateTypeTree(*tags, &tree, kNoTransferInstructionFlags);
    EXPECT_EQ(2, tree.Root().GetNode().m_Version);
    EXPECT_EQ((std::vector<std::string>{"tags", "layers", "m_SortingLayers"}), ChildNames(tree.Root()));
    // Strings pad their bytes: every node above one is marked.
    ExpectRows(tree, {{"tags", "vector", 0x800 | kAnyChildAligns, 1},
                      {"tags/Array/data", "string", 0x800 | kAnyChildAligns, 1},
                      {"layers", "vector", 0x800 | kAnyChildAligns, 1},
                      {"m_SortingLayers/Array/data", "SortingLayerEntry", kAnyChildAligns, 1},
                      {"m_SortingLayers/Array/data/uniqueID", "unsigned int", kAlign, 1}});

    // Copies leave out the hierarchy references.
    GenerateTypeTree(*gameObject, &tree, kSerializeCopy);
    // m_Component is gone, as are the owner, children and father of the transform below; only
    // plain values remain.
    EXPECT_EQ((std::vector<std::string>{"m_Layer", "m_Name", "m_Tag", "m_IsActive"}), ChildNames(tree.Root()));
    GenerateTypeTree(*transform, &tree, kSerializeCopy);
    EXPECT_EQ((std::vector<std::string>{"m_LocalRotation", "m_LocalPosition", "m_LocalScale"}),
              ChildNames(tree.Root()));
}

TEST_F(CoreClassTreeTest, RemapVisitsTheHierarchyReferencesWithTheirFlags)
{
    Korva::GameObject* gameObject = MakeHierarchy();
    Transform* transform = gameObject->QueryComponentTransform();
    Korva::Component* behaviour = gameObject->GetComponentPtrAtIndex(1);
    Transform* childTransform = transform->GetChildPtr(0);
    const int id = gameObject->GetInstanceID();
    const int transformID = transform->GetInstanceID();
    const int behaviourID = behaviour->GetInstanceID();
    const int childID = childTransform->GetInstanceID();
    typedef std::vector<std::pair<int, uint32_t> > Seen;

    // Components are seen in the order they were added, and the plain fields of the game object
    // add nothing.
    EXPECT_EQ((Seen{{transformID, kHierarchy}, {behaviourID, kHierarchy}}),
              Remap(*gameObject, kNoTransferInstructionFlags, false));
    // The root transform has no father, yet the empty reference is still shown, as ID 0.
    EXPECT_EQ((Seen{{id, kHierarchy}, {childID, kHierarchy}, {0, 0x10001}}),
              Remap(*transform, kNoTransferInstructionFlags, false));
    // Without children of its own, this transform shows just its owner and its father.
    EXPECT_EQ((Seen{{childTransform->GetGameObject().GetInstanceID(), kHierarchy}, {transformID, 0x10001}}),
              Remap(*childTransform, kNoTransferInstructionFlags, false));
    EXPECT_EQ((Seen{{id, kHierarchy}}), Remap(*behaviour, kNoTransferInstructionFlags, false));
    EXPECT_TRUE(Remap(*Make<TagManager>(ClassID(TagManager)), kNoTransferInstructionFlags, false).empty());
    // Copies remap nothing of the hierarchy.
    EXPECT_TRUE(Remap(*gameObject, kSerializeCopy, false).empty());
    EXPECT_TRUE(Remap(*transform, kSerializeCopy, false).empty());
    EXPECT_TRUE(Remap(*behaviour, kSerializeCopy, false).empty());

    // With read-back the references take the new IDs: here the behaviour's owner becomes the child's object.
    const int childObjectID = childTransform->GetGameObject().GetInstanceID();
    Remap(*behaviour, kNoTransferInstructionFlags, true, {{id, childObjectID}});
    EXPECT_EQ(childObjectID, behaviour->GetGameObjectPtr()->GetInstanceID());
    // Maps the owner back. Otherwise the behaviour would still name the child's object at
    // tear-down while it sits in the parent's component list.
    Remap(*behaviour, kNoTransferInstructionFlags, true, {{childObjectID, id}});
    EXPECT_EQ(gameObject, behaviour->GetGameObjectPtr());
}

TEST_F(CoreClassTreeTest, OldStoredFormsAreConverted)
{
    // Below version 4 a stored game object of an asset file is active; a scene one keeps its flag.
    const struct
    {
        int version;
        bool persistent;
        // The expected result. The stored flag is false in every case, so true can only come from
        // the conversion, which needs both version 3 and a persistent object.
        bool active;
    } cases[] = {{3, true, true}, {3, false, false}, {4, true, false}, {4, false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.persistent ? " persistent" : " scene"));
        Korva::GameObject* gameObject = Make<Korva::GameObject>(ClassID(GameObject));
        // Set before the read, because the conversion depends on whether the object being read
        // into is persistent.
        gameObject->SetIsPersistent(c.persistent);
        StoredGameObject stored;
        stored.version = c.version;
        SafeReadInto(stored, *gameObject);
        EXPECT_STREQ("Old", gameObject->GetName());
        EXPECT_EQ(5u, gameObject->GetLayer());
        EXPECT_EQ(c.active, gameObject->IsSelfActive());
        gameObject->SetIsPersistent(false);
    }

    // Version 1 tag managers named their layers in 32 fields; only the project layers (8 and up) are taken.
    TagManager* tags = Make<TagManager>(ClassID(TagManager));
    StoredTagManagerV1 stored;
    stored.tags = {"Enemy"};
    // The first eight names are filled with a text that must not turn up anywhere afterwards.
    for (int i = 0; i < 32; ++i)
        stored.layers[i] = i < 8 ? "Ignored" : (KorvaStr("Layer") + std::to_string(i).c_str());
    SafeReadInto(stored, *tags);
    // Layer 4 keeps its built-in name although the stored data held "Ignored" for it.
    EXPECT_STREQ("Water", tags->LayerToString(4).c_str());
    // Layers 8 and 31 are the first and last project layers, so both ends of the converted range
    // are checked.
    EXPECT_STREQ("Layer8", tags->LayerToString(8).c_str());
    EXPECT_STREQ("Layer31", tags->LayerToString(31).c_str());
    EXPECT_EQ(31, tags->StringToLayer("Layer31"));
    // The text stored for layers 0 to 7 is found under no layer, so none of those fields was taken
    // over.
    EXPECT_EQ(-1, tags->StringToLayer("Ignored"));
    // The first entry of the stored tag list gets ID 20000.
    EXPECT_EQ(20000, tags->StringToTag("Enemy"));
}
}
