/*
 * Checks the utilities that treat whole objects as transferable state: building type trees,
 * collecting and remapping references, and writing, reading and copying objects. Three test
 * classes are registered with the runtime and created through its factory, and their members
 * record visits and wake-ups so that side effects can be counted. References are tested by
 * instance ID and by the meta flags that reach them. The fixture registers the classes once and
 * destroys the objects that its tests create.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"

namespace
{
enum
{
    // Must differ from one another and from the IDs that RegisterAllClasses registers, because
    // objects are produced by class ID.
    kTestHolderClassID = 280,
    kTestOtherClassID = 281,
    kTestScriptLikeClassID = 282
};

// Shares no bit with the strong mask, which shows up as 0x40, so a combination of the two stays
// recognisable: 0x10 | 0x40 = 0x50.
const TransferMetaFlags kOuterFlag = (TransferMetaFlags)0x10;

struct Nested
{
    PPtr<Object> m_Ref;
    static const char* GetTypeString() { return "Nested"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Strong by its own flag, whatever flags the enclosing container passes down.
        transfer.Transfer(m_Ref, "m_Ref", kStrongPPtrMask);
    }
};
}

// References of every kind, and a record of how the object was visited.
class TestReferenceHolder : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestReferenceHolder, EditorExtension, kTestHolderClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    TestReferenceHolder(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    // Records the mode and does nothing else, so a test can check both how often the object was
    // woken and in which way.
    void AwakeFromLoad(AwakeFromLoadMode mode) override { m_AwakeModes.push_back(mode); }

    int m_Value = 0;
    std::string m_Text;
    std::vector<PPtr<Object> > m_Strong;
    PPtr<Object> m_Weak;
    ImmediatePtr<Object> m_Direct;
    std::vector<Nested> m_Nested;

    std::vector<int> m_AwakeModes;
    // Counts passes of a remapping transfer over this object; it is bookkeeping and is not
    // serialized.
    int m_RemapVisits = 0;
};

template<class TransferFunction>
void TestReferenceHolder::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Runs once per pass, not per reference, so a count of 1 means that the object was visited a
    // single time however many references lead to it.
    if (transfer.IsRemapPPtrTransfer())
        ++m_RemapVisits;
    // The order of these calls fixes the order in which references reach a functor, and the remap
    // test compares that sequence exactly. m_Weak is passed without the strong flag, which is why
    // collecting does not follow it.
    transfer.Transfer(m_Value, "m_Value");
    transfer.Transfer(m_Text, "m_Text");
    transfer.Transfer(m_Strong, "m_Strong", kStrongPPtrMask);
    transfer.Transfer(m_Weak, "m_Weak");
    transfer.Transfer(m_Direct, "m_Direct", kStrongPPtrMask);
    transfer.Transfer(m_Nested, "m_Nested", kOuterFlag);
}

class TestOtherObject : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestOtherObject, EditorExtension, kTestOtherClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    TestOtherObject(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    void AwakeFromLoad(AwakeFromLoadMode mode) override { ++m_Awakes; }

    int m_Value = 0;
    int m_Awakes = 0;
};

template<class TransferFunction>
void TestOtherObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Value, "m_Value");
}

// Its layout depends on the instance, as a script component's does.
class TestScriptLike : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(TestScriptLike, EditorExtension, kTestScriptLikeClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    TestScriptLike(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    // Makes the layout a property of the instance, so two objects of this class may have different
    // type trees.
    bool GetNeedsPerObjectTypeTree() const override { return true; }
    void AwakeFromLoad(AwakeFromLoadMode mode) override { ++m_Awakes; }

    // Not transferred itself; it decides whether m_Extra is. Two instances that differ here differ
    // in layout and not merely in data.
    bool m_HasExtra = false;
    int m_Value = 0;
    float m_Extra = 0;
    int m_Awakes = 0;
};

template<class TransferFunction>
void TestScriptLike::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Value, "m_Value");
    if (m_HasExtra)
        transfer.Transfer(m_Extra, "m_Extra");
}

IMPLEMENT_CLASS_FULL(TestReferenceHolder, TestReferenceHolder, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TestReferenceHolder)
IMPLEMENT_CLASS_FULL(TestOtherObject, TestOtherObject, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TestOtherObject)
IMPLEMENT_CLASS_FULL(TestScriptLike, TestScriptLike, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TestScriptLike)

namespace
{
template<class T>
T* Make()
{
    // The cast relies on the ID of T being registered for T itself, so the classes must be
    // registered and initialised before this is called.
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

class TransferUtilityTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Googletest runs the suite setup again when tests are repeated in one process, while
        // class registration must happen just once.
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        RegisterAllClasses();
        // The test classes are registered before InitializeAllClasses, so that the call covers
        // them too.
        RegisterClass_TestReferenceHolder();
        RegisterClass_TestOtherObject();
        RegisterClass_TestScriptLike();
        Object::InitializeAllClasses();
    }

    template<class T>
    T* Create()
    {
        T* object = Make<T>();
        // The fixture takes over destruction, so tests must not destroy these objects themselves.
        m_Objects.push_back(object);
        return object;
    }

    void TearDown() override
    {
        // Runs even when a fatal assertion ends the test body early, so objects do not leak into
        // the next test.
        for (Object* object : m_Objects)
            DestroySingleObject(object);
    }

    std::vector<Object*> m_Objects;
};

// Records every reference it is shown and maps some IDs to others.
class RecordingFunctor : public GenerateIDFunctor
{
public:
    std::vector<std::pair<int, uint32_t> > seen;
    std::map<int, int> remap;

    int GenerateInstanceID(int id, TransferMetaFlags metaFlags) override
    {
        // Notes the ID as it was passed in, before mapping, so the record shows what the object
        // held and not what it receives.
        seen.push_back(std::make_pair(id, (uint32_t)metaFlags));
        std::map<int, int>::const_iterator it = remap.find(id);
        // IDs without an entry come back unchanged, so a test needs to list just the ones it wants
        // replaced.
        return it == remap.end() ? id : it->second;
    }
};

// With readBack false the functor still sees the references, but its answers are not stored in the
// object.
void Remap(Object& object, RecordingFunctor& functor, bool readBack)
{
    RemapPPtrTransfer transfer(kNoTransferInstructionFlags, readBack);
    transfer.SetGenerateIDFunctor(&functor);
    object.VirtualRedirectTransfer(transfer);
}
}

TEST_F(TransferUtilityTest, GeneratedTreeDescribesTheObjectInMemory)
{
    TestReferenceHolder* holder = Create<TestReferenceHolder>();
    TypeTree tree;
    GenerateTypeTree(*holder, &tree);
    GenerateTypeTree(*holder, &tree); // starts afresh each time

    EXPECT_STREQ("Base", tree.Root().Name());
    EXPECT_STREQ("TestReferenceHolder", tree.Root().Type());
    EXPECT_EQ(0u, tree.Root().ByteOffset());
    const TypeTreeIterator value = FindAttributeInTypeTreeNoArrays(tree.Root(), "m_Value");
    const TypeTreeIterator direct = FindAttributeInTypeTreeNoArrays(tree.Root(), "m_Direct");
    ASSERT_FALSE(value.IsNull());
    ASSERT_FALSE(direct.IsNull());
    // Offsets are distances from the start of the object, so they must equal the real member
    // addresses minus the object's address.
    EXPECT_EQ((uint32_t)((char*)&holder->m_Value - (char*)holder), value.ByteOffset());
    EXPECT_EQ((uint32_t)((char*)&holder->m_Direct - (char*)holder), direct.ByteOffset());
    EXPECT_STREQ("PPtr<Object>", direct.Type());
    // The strong flag 0x40 sits on the reference node and reaches its child, which carries the
    // further bit 0x1.
    EXPECT_EQ(0x40u, direct.GetNode().m_MetaFlag);
    EXPECT_EQ(0x41u, direct.Children().GetNode().m_MetaFlag);
    // m_Nested is empty here, so the element's node must come from the element type and not from a
    // stored element.
    EXPECT_STREQ("Nested", FindAttributeInTypeTreeNoArrays(tree.Root(), "m_Nested.Array.data").Type());
}

TEST_F(TransferUtilityTest, CollectingFollowsStrongReferencesOnce)
{
    TestReferenceHolder* a = Create<TestReferenceHolder>();
    TestReferenceHolder* b = Create<TestReferenceHolder>();
    TestReferenceHolder* c = Create<TestReferenceHolder>();
    TestReferenceHolder* d = Create<TestReferenceHolder>();
    TestReferenceHolder* e = Create<TestReferenceHolder>();
    // A duplicate and a null reference in one list: b must be visited once, and the null must add
    // no ID.
    a->m_Strong = {PPtr<Object>(b), PPtr<Object>(b), PPtr<Object>()};
    // Closes a cycle between a and b; collecting ends only if objects already seen are not entered
    // again.
    b->m_Strong = {PPtr<Object>(a)};
    a->m_Weak = PPtr<Object>(c);            // not followed
    b->m_Direct = ImmediatePtr<Object>(d);  // strong
    // Puts e at the end of the chain a, b, d, e, reached through a reference inside a nested
    // struct.
    d->m_Nested = {Nested{PPtr<Object>(e)}};
    PPtr<Object> missing;
    missing.SetInstanceID(987654);          // names no loaded object
    e->m_Strong = {missing};

    std::set<int> ids;
    CollectPPtrs(*a, &ids);
    // The starting object is part of the result. Neither c, which is referenced weakly, nor
    // 987654, which has no object behind it, appears.
    EXPECT_EQ((std::set<int>{a->GetInstanceID(), b->GetInstanceID(), d->GetInstanceID(), e->GetInstanceID()}), ids);
    for (TestReferenceHolder* object : {a, b, d, e})
        EXPECT_EQ(1, object->m_RemapVisits);
    EXPECT_EQ(0, c->m_RemapVisits);
}

TEST_F(TransferUtilityTest, RemapPassesMetaFlagsAndWritesBackOnlyWhenAsked)
{
    TestReferenceHolder* a = Create<TestReferenceHolder>();
    TestReferenceHolder* b = Create<TestReferenceHolder>();
    TestReferenceHolder* c = Create<TestReferenceHolder>();
    a->m_Strong = {PPtr<Object>(b), PPtr<Object>(c)};
    a->m_Weak = PPtr<Object>(c);
    a->m_Direct = ImmediatePtr<Object>(b);
    a->m_Nested = {Nested{PPtr<Object>(b)}};

    const int ib = b->GetInstanceID(), ic = c->GetInstanceID();
    RecordingFunctor functor;
    // The two IDs are exchanged, so a reference mapped twice by mistake would return to its old
    // value and fail the checks below.
    functor.remap = {{ib, ic}, {ic, ib}};

    Remap(*a, functor, false);
    // Flags pushed around a container reach its elements; nested pushes combine.
    const std::vector<std::pair<int, uint32_t> > expected = {
        {ib, 0x40}, {ic, 0x40}, {ic, 0x0}, {ib, 0x40}, {ib, 0x50}};
    // One entry per reference in transfer order: b and c from m_Strong, c from m_Weak with no
    // flag, b from m_Direct, then the nested b, whose 0x50 joins the container's 0x10 with its own
    // 0x40.
    EXPECT_EQ(expected, functor.seen);
    EXPECT_EQ(ib, a->m_Strong[0].GetInstanceID());
    EXPECT_EQ(b, (Object*)a->m_Direct);

    functor.seen.clear();
    Remap(*a, functor, true);
    // The same sequence as before, because the first pass left the object untouched and the
    // functor is given the old IDs.
    EXPECT_EQ(expected, functor.seen);
    EXPECT_EQ(ic, a->m_Strong[0].GetInstanceID());
    EXPECT_EQ(ib, a->m_Strong[1].GetInstanceID());
    EXPECT_EQ(ib, a->m_Weak.GetInstanceID());
    EXPECT_EQ(c, (Object*)a->m_Direct); // the pointer now names the object of the new ID
    EXPECT_EQ(ic, a->m_Nested[0].m_Ref.GetInstanceID());
    EXPECT_EQ(0, a->m_Value);
}

TEST_F(TransferUtilityTest, VectorsRoundTripTheSerializedState)
{
    TestReferenceHolder* source = Create<TestReferenceHolder>();
    TestReferenceHolder* target = Create<TestReferenceHolder>();
    source->m_Value = 31;
    source->m_Text = "seven";
    // Lets the target receive a reference to itself. The stored ID is kept as it is, so reading
    // must not redirect it to another object.
    source->m_Strong = {PPtr<Object>(target)};
    source->m_Direct = ImmediatePtr<Object>(source);

    dynamic_array<uint8_t> data(kMemTempAlloc);
    data.push_back(0xAB); // cleared first
    LogRecorder log;
    WriteObjectToVector(*source, &data);
    ReadObjectFromVector(target, data);
    // A complete round trip must log nothing; the same recorder then counts the single error from
    // the shortened data.
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(31, target->m_Value);
    EXPECT_EQ("seven", target->m_Text);
    ASSERT_EQ(1u, target->m_Strong.size());
    EXPECT_EQ(target->GetInstanceID(), target->m_Strong[0].GetInstanceID());
    EXPECT_EQ(source, (Object*)target->m_Direct);

    // Data cut short: the reader delivers zeros and the read is reported.
    dynamic_array<uint8_t> cut(kMemTempAlloc);
    // m_Value and the five characters of m_Text alone take 9 bytes, so six cannot hold the object.
    cut.assign(data.begin(), data.begin() + 6);
    ReadObjectFromVector(target, cut);
    EXPECT_EQ(1u, log.Count("Error while reading serialized data."));
}

TEST_F(TransferUtilityTest, CopySerializedCopiesStateAndKeepsIdentity)
{
    TestReferenceHolder* source = Create<TestReferenceHolder>();
    TestReferenceHolder* destination = Create<TestReferenceHolder>();
    source->m_Value = 5;
    source->m_Text = "copied";
    // Refers to the source itself. After the copy the destination still points at the source, so
    // self-references are copied as plain IDs and not turned towards the new owner.
    source->m_Weak = PPtr<Object>(source);
    const int destinationID = destination->GetInstanceID();

    CopySerialized(*source, *destination);
    EXPECT_EQ(destinationID, destination->GetInstanceID());
    EXPECT_EQ(destination, Object::IDToPointer(destinationID));
    EXPECT_EQ(5, destination->m_Value);
    EXPECT_EQ("copied", destination->m_Text);
    EXPECT_EQ(source->GetInstanceID(), destination->m_Weak.GetInstanceID());
    // The destination is woken exactly once, with the mode for objects made from code, and the
    // source is left alone.
    EXPECT_EQ((std::vector<int>{kInstantiateOrCreateFromCodeAwakeFromLoad}), destination->m_AwakeModes);
    EXPECT_TRUE(source->m_AwakeModes.empty());
}

TEST_F(TransferUtilityTest, CopySerializedRefusesOtherClassesAndLayouts)
{
    TestReferenceHolder* holder = Create<TestReferenceHolder>();
    TestOtherObject* other = Create<TestOtherObject>();
    holder->m_Value = 5;
    other->m_Value = 9;
    // Stays active for the whole test, so the expected counts add up: 1 after the class mismatch,
    // 2 after the layout mismatch, and still 2 after the copy that succeeds.
    LogRecorder log;
    CopySerialized(*holder, *other);
    // A refused copy must leave the destination's data as it was and must not wake it.
    EXPECT_EQ(9, other->m_Value);
    EXPECT_EQ(0, other->m_Awakes);
    EXPECT_EQ(1u, log.Count("Source and Destination Types do not match"));

    // Per-object layouts must agree.
    TestScriptLike* plain = Create<TestScriptLike>();
    TestScriptLike* extended = Create<TestScriptLike>();
    // Gives this object one field more than plain. The class is the same, so the refusal must come
    // from comparing the two layouts.
    extended->m_HasExtra = true;
    plain->m_Value = 1;
    extended->m_Value = 2;
    CopySerialized(*plain, *extended);
    EXPECT_EQ(2, extended->m_Value);
    EXPECT_EQ(0, extended->m_Awakes);
    EXPECT_EQ(2u, log.Count("Source and Destination Types do not match"));

    TestScriptLike* alsoPlain = Create<TestScriptLike>();
    // Both objects lack the extra field, so the layouts agree. This shows that per-object trees do
    // not block copying by themselves.
    CopySerialized(*plain, *alsoPlain);
    EXPECT_EQ(1, alsoPlain->m_Value);
    EXPECT_EQ(1, alsoPlain->m_Awakes);
    EXPECT_EQ(2u, log.Count("Source and Destination Types do not match"));
}
