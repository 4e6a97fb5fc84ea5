// Command queues: field selection, nested objects, the depth limit, serialization callbacks, the per-class cache.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/CachedSerializationData.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/NestedObjectTransfer.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/SerializationCommandQueueBuilder.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "ScriptFieldTestSupport.h"

using namespace fixtures;

namespace
{
// The fixture shares one set of script classes across its tests and empties the shared callback
// log before each one. Tests compare the whole log with an expected list, so an entry left behind
// by an earlier test would break them. Most tests build a command queue for a class and compare
// its description, or run a transfer and check bytes, fields and log.
class ScriptFieldQueues : public testing::Test
{
protected:
    static void SetUpTestSuite() { Start(); }
    void SetUp() override { CallbackLog().clear(); }
    // gtest makes a new fixture object per test, so Start runs again here after SetUpTestSuite. It
    // has to be repeatable and give back the classes made the first time.
    const Classes& c = Start();
};

// The second member is referencesOnly. With kRemap the builder leaves out fields that cannot lead
// to an object reference, which is why the same class gives a shorter list under kRemap than under
// kRead.
const TransferRequestSignature kRead = {kScriptTransferStreamedRead, false};
const TransferRequestSignature kRemap = {kScriptTransferRemap, true};

// Builds straight through the builder with no cache involved, so two calls for the same class do
// the work twice and log twice. The log counts further down depend on that. The queue is returned
// by value because the builder dies here.
SerializationCommandQueue Queue(BrannocClass* klass, TransferRequestSignature signature)
{
    SerializationCommandQueueBuilder builder;
    BuildSerializationCommandQueue(SC(klass), signature, builder);
    return builder.commands;
}

// One line per command: the field's name, "nested(n)" added for a nested object, "before"/"after" for callbacks.
std::vector<std::string> Describe(const SerializationCommandQueue& queue)
{
    std::vector<std::string> lines;
    for (const SerializationCommand& command : queue)
    {
        // The callback flags are tested first, so the fieldInfo of a callback command is not read.
        // The list stays flat: in "s nested(1)", "f", "tail" the count says that one following
        // command, f, belongs to s, and tail is the outer object's again.
        if (command.args.isBeforeSerializeCall)
            lines.push_back("before");
        else if (command.args.isAfterDeserializeCall)
            lines.push_back("after");
        else if (command.args.fieldInfo.nestedCommandCount > 0)
            lines.push_back(std::string(command.args.fieldInfo.name) + " nested(" +
                            std::to_string(command.args.fieldInfo.nestedCommandCount) + ")");
        else
            lines.push_back(command.args.fieldInfo.name);
    }
    return lines;
}

typedef std::vector<std::string> Lines;

TEST_F(ScriptFieldQueues, FieldSelection)
{
    // Base-class fields first; public yes; private with SerializeField yes; private, static, const, read-only,
    // not-serialized, dotted names and delegates no.
    EXPECT_EQ((Lines{"baseField", "pub", "priv", "last"}), Describe(Queue(c.selection, kRead)));
    // A class that serializes its private fields.
    EXPECT_EQ((Lines{"hidden"}), Describe(Queue(c.privateSerializer, kRead)));
    // A plain class holding a field of its own class.
    EXPECT_EQ((Lines{"value"}), Describe(Queue(c.selfHolder, kRead)));
    // Core-library, non-serializable, abstract and unloaded-assembly classes give no command.
    EXPECT_EQ((Lines{"kept"}), Describe(Queue(c.rejected, kRead)));
    // Every selected field carries the field-selection flag.
    for (const SerializationCommand& command : Queue(c.selection, kRead))
        EXPECT_EQ((uint32_t)kScriptFieldFlag, command.args.fieldInfo.metaFlags);
}

// A nested object is one command followed directly by its own commands, and nestedCommandCount
// tells how many to step over. The count must include the nested object's callbacks, or the outer
// object would run them as its own.
TEST_F(ScriptFieldQueues, NestedObjectsFollowTheirCommandAndCarryTheirOwnCallbacks)
{
    EXPECT_EQ((Lines{"before", "count", "s nested(1)", "f", "tail", "after"}), Describe(Queue(c.outer, kRead)));
    // Here s owns "before", "f" and "after", hence 3. The last "after" lies beyond that range and
    // belongs to the outer class.
    EXPECT_EQ((Lines{"before", "count", "s nested(3)", "before", "f", "after", "tail", "after"}),
              Describe(Queue(c.outerWithCallbackS, kRead)));
    // The references-only queue keeps a nested object only for what it can reach: here its callbacks.
    EXPECT_EQ((Lines{"before", "after"}), Describe(Queue(c.outer, kRemap)));
    // f is a float and drops out of the references-only queue, so the count falls from 3 to 2
    // while both callbacks stay.
    EXPECT_EQ((Lines{"before", "s nested(2)", "before", "after", "after"}),
              Describe(Queue(c.outerWithCallbackS, kRemap)));
    EXPECT_EQ((Lines{"before", "after"}), Describe(Queue(c.callbacks, kRemap)));

    SerializationCommandQueue queue = Queue(c.outer, kRead);
    // Index 2 is the nested-object command, after "before" at 0 and "count" at 1. The reference
    // points into the local queue, which therefore has to stay alive and unchanged while it is
    // used.
    const StaticTransferFieldInfo& nested = queue[2].args.fieldInfo;
    EXPECT_STREQ("NestedS", nested.typeName);
    EXPECT_EQ(SC(c.nestedS), nested.fieldClass);
    EXPECT_EQ(BRANNOC_TYPE_CLASS, nested.typeKind);

    // The nested commands run once, through their nested-object command: count, f, tail.
    Outer* outer = New<Outer>(c.outer);
    outer->count = 1;
    outer->tail = 2.0f;
    // Three 4-byte values make 12. If the outer loop did not skip the nested range after running
    // it, f would be written a second time and the size would be 16. The field s is null
    // beforehand, and the write supplies a default object for it.
    EXPECT_EQ(12u, WriteObject(outer).size());
}

// The queue is flat, so a class that contains itself through others would expand without end. The
// builder stops at kMaxSerializationDepth nested commands and logs one error per build, whatever
// the number of fields, and the queue stays usable for what was expanded.
TEST_F(ScriptFieldQueues, ACompositionCycleStopsAtTheDepthLimitAndIsLoggedOncePerBuild)
{
    FullLogCapture log;
    const std::string text = "Serialization depth limit exceeded at 'Game::CycleA'. There may be an object composition "
                             "cycle in one or more of your serialized classes.";
    // This build accounts for the first log entry. The later counts of 2 and 3 add up from here,
    // because the same capture stays active through the whole test.
    SerializationCommandQueue queue = Queue(c.cycleA, kRead);
    int nestedCommands = 0;
    for (const SerializationCommand& command : queue)
        if (command.args.fieldInfo.nestedCommandCount > 0)
            ++nestedCommands;
    EXPECT_EQ(kMaxSerializationDepth, nestedCommands);
    EXPECT_EQ(1, log.Count(text));

    CycleA* object = New<CycleA>(c.cycleA);
    object->tag = 0x0A0B0C0D;
    {
        ScopedScriptCache cache(c.cycleA);
        // The four nested CycleA objects (made on the way) write their tags before the outer one.
        std::vector<uint8_t> expected(16, 0);
        // Four nested tags of 4 bytes are the 16 zeros above, since the nested field comes before
        // the tag. The outer tag 0x0A0B0C0D follows with its low byte first.
        expected.insert(expected.end(), {0x0D, 0x0C, 0x0B, 0x0A});
        EXPECT_EQ(expected, WriteObject(object, cache));
        EXPECT_EQ(2, log.Count(text)); // once for the five queues of the cache
        CycleA* read = New<CycleA>(c.cycleA);
        std::vector<uint8_t> stored(16, 0);
        stored.insert(stored.end(), {1, 2, 3, 4});
        // The swapped read takes the bytes 1, 2, 3, 4 as 0x01020304. Its signature has no place in
        // the cache, so a queue is built for this one read, and that build logs the third entry.
        ReadObject<true>(stored, read, cache);
        EXPECT_EQ(0x01020304, read->tag);
        EXPECT_EQ(3, log.Count(text));
    }
    for (const FullLogCapture::Entry& entry : log.Entries())
    {
        EXPECT_EQ(kError, entry.mode);
        EXPECT_EQ(0, entry.instanceID); // no script asset of the class
    }
}

// The number in a log entry is the value the callback saw. The before callback then adds 100 and
// the after callback changes nothing: a write starting from 5 logs "before:5", stores 105 and
// leaves 105 in the object, while a read logs the 42 it has just loaded.
TEST_F(ScriptFieldQueues, CallbacksRunAsTheKindAsks)
{
    const std::vector<uint8_t> stored = {42, 0, 0, 0};
    struct Row
    {
        const char* kind;
        Lines calls;
        int32_t valueAfter;
    };
    const Row rows[] = {
        {"read", {"after:42"}, 42},
        {"swapped read", {"after:42"}, 42},
        {"safe read", {"after:42"}, 42},
        {"write", {"before:5"}, 105},
        {"type tree", {}, 5},
        {"remap", {"before:5"}, 105},
        {"remap with read-back", {"before:5", "after:105"}, 105},
    };
    ScopedScriptCache cache(c.callbacks);
    TypeTree tree;
    // The tree for the safe read comes from a separate object, so building it leaves the objects
    // of the rows alone. The cache made here serves the rows too, which shows that cached queues
    // give the right callbacks for each kind.
    BuildObjectTree(tree, New<Callbacks>(c.callbacks), c.callbacks, cache);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.kind);
        CallbackLog().clear();
        Callbacks* object = New<Callbacks>(c.callbacks);
        object->value = 5;
        const std::string kind = row.kind;
        if (kind == "read")
            ReadObject<false>(stored, object, cache);
        else if (kind == "swapped read")
            ReadObject<true>(std::vector<uint8_t>{0, 0, 0, 42}, object, cache);
        else if (kind == "safe read")
            SafeReadObject(tree, stored, false, object, cache);
        else if (kind == "write")
            EXPECT_EQ((std::vector<uint8_t>{105, 0, 0, 0}), WriteObject(object, cache));
        else if (kind == "type tree")
        {
            TypeTree other;
            BuildObjectTree(other, object, c.callbacks, cache);
        }
        else
        {
            // The second argument asks for read-back. The other kinds were handled in the branches
            // above, so the comparison is true just for "remap with read-back". Without read-back
            // the remap acts like a write: the before callback runs and the after callback does
            // not.
            RemapPPtrTransfer remap(kNoTransferInstructionFlags, kind != "remap");
            TransferScriptingObject(remap, SO(object), SC(c.callbacks), cache);
        }
        EXPECT_EQ(row.calls, CallbackLog());
        EXPECT_EQ(row.valueAfter, object->value);
    }
}

// A value held in line has no object header, so its callbacks cannot be called on it directly. It
// is copied into a box, the callback runs there, and the result is copied back before the fields
// are written: 5 becomes 105 both in the stream and in inlineValue[0].
TEST_F(ScriptFieldQueues, AValueHeldInLineGetsItsCallbacksThroughABoxAndKeepsWhatTheyChanged)
{
    SerializationCommandQueue queue = Queue(c.callbackValue, {kScriptTransferStreamedWrite, false});
    EXPECT_EQ((Lines{"before", "value", "after"}), Describe(queue));
    int32_t inlineValue[2] = {5, 0x7777};
    // The members are isReference, instance and klass. With isReference false the instance pointer
    // addresses the raw value, not an object with a header.
    GeneralBrannocObject object = {false, inlineValue, SC(c.callbackValue)};
    const std::vector<uint8_t> bytes = WriteStreamed([&](StreamedBinaryWrite<false>& transfer) {
        ExecuteSerializationCommands(queue, transfer, object);
    });
    EXPECT_EQ((Lines{"before:5"}), CallbackLog());
    EXPECT_EQ((std::vector<uint8_t>{105, 0, 0, 0}), bytes);
    EXPECT_EQ(105, inlineValue[0]);
    EXPECT_EQ(0x7777, inlineValue[1]); // nothing past the value is touched
}

// An exception in a callback must not stop the transfer, since a skipped field would shift the
// data behind it. The write throws once in its before callback and the read once in its after
// callback, hence two log lines and two logged exceptions.
TEST_F(ScriptFieldQueues, AThrowingCallbackIsLoggedAndTheFieldsStillTransfer)
{
    FullLogCapture log;
    Callbacks* object = New<Callbacks>(c.throwingCallbacks);
    object->value = 0x01020304;
    EXPECT_EQ((std::vector<uint8_t>{4, 3, 2, 1}), WriteObject(object));
    Callbacks* read = New<Callbacks>(c.throwingCallbacks);
    ReadObject<false>(std::vector<uint8_t>{9, 0, 0, 0}, read);
    EXPECT_EQ(9, read->value);
    EXPECT_EQ((Lines{"throw", "throw"}), CallbackLog());
    int exceptions = 0;
    for (const FullLogCapture::Entry& entry : log.Entries())
    {
        // The capture may hold entries of other kinds, so just those marked as scripting
        // exceptions are counted and checked.
        if ((entry.mode & kScriptingException) == 0)
            continue;
        ++exceptions;
        EXPECT_NE(std::string::npos, entry.text.find("callback failed"));
        EXPECT_EQ(0, entry.instanceID);
    }
    EXPECT_EQ(2, exceptions);
}

TEST_F(ScriptFieldQueues, TheCacheHoldsFiveQueuesInBuildOrder)
{
    ScopedScriptCache cache(c.numbers);
    // The slot stays empty until a transfer needs it. The first write then builds the five queues
    // together, not just the one it asked for.
    EXPECT_EQ(nullptr, cache.get()->GetCachedSerializationDataSlot().load());
    Numbers* object = New<Numbers>(c.numbers);
    WriteObject(object, cache);
    CachedSerializationData* data = cache.get()->GetCachedSerializationDataSlot().load();
    ASSERT_NE(nullptr, data);
    ASSERT_EQ(5, data->GetCount());
    const TransferRequestSignature order[5] = {{1, false}, {3, false}, {6, false}, {7, true}, {5, false}};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(order[i].transferKind, data->GetEntry(i).signature.transferKind) << i;
        EXPECT_EQ(order[i].referencesOnly, data->GetEntry(i).signature.referencesOnly) << i;
    }
    EXPECT_EQ(6u, data->Get({1, false})->size());
    // Numbers has nothing a remap could follow, yet its queue is cached as an empty one. An empty
    // queue means "nothing to do", whereas a null result means the signature is not cached and the
    // caller has to build a queue.
    EXPECT_EQ(0u, data->Get({7, true})->size());
    // The byte-swapping read is never cached; nor is any other signature.
    EXPECT_EQ(nullptr, data->Get({2, false}));
    EXPECT_EQ(nullptr, data->Get({1, true}));
    bool reported = false;
    EXPECT_EQ(nullptr, FindCommandsInCache(cache, {2, false}, reported));
    EXPECT_EQ(nullptr, FindCommandsInCache(nullptr, {1, false}, reported));
    // Later transfers reuse the published data.
    ReadObject<true>(std::vector<uint8_t>(40, 0), object, cache);
    EXPECT_EQ(data, cache.get()->GetCachedSerializationDataSlot().load());
}

// Both threads may find the slot empty and build a copy, but one copy is published and both must
// use it. Each round takes a fresh cache so that the race happens again, and the bytes are
// compared with a write made without the cache.
TEST_F(ScriptFieldQueues, TwoThreadsBuildingTheCacheTogetherEndWithOnePublishedCopy)
{
    Numbers* object = New<Numbers>(c.numbers);
    object->i = 3;
    object->d = 0.5;
    const std::vector<uint8_t> expected = WriteObject(object);
    for (int round = 0; round < 16; ++round)
    {
        ScopedScriptCache cache(c.numbers);
        std::atomic<int> ready{0};
        const SerializationCommandQueue* seen[2] = {nullptr, nullptr};
        std::vector<uint8_t> written[2];
        auto run = [&](int index) {
            // The thread has to be attached to the scripting domain before it touches script
            // objects. Attaching before the spin loop also keeps the time it takes out of the
            // race.
            ScriptingThread* thread = scripting_thread_attach(scripting_domain_get());
            // A small barrier: each thread counts itself in and spins until both have arrived, so
            // the two lookups start close together. The threads write to separate elements of seen
            // and written, and the main thread reads them after the joins, so no lock is needed.
            ready.fetch_add(1);
            while (ready.load() < 2)
            {
            }
            bool reported = false;
            seen[index] = FindCommandsInCache(cache, {kScriptTransferStreamedWrite, false}, reported);
            written[index] = WriteObject(object, cache);
            scripting_thread_detach(thread);
        };
        std::thread first(run, 0);
        std::thread second(run, 1);
        first.join();
        second.join();
        CachedSerializationData* data = cache.get()->GetCachedSerializationDataSlot().load();
        ASSERT_NE(nullptr, data);
        EXPECT_EQ(data->Get({kScriptTransferStreamedWrite, false}), seen[0]);
        // Equal pointers matter more than equal contents here: a thread that lost the race must
        // not go on using its own copy.
        EXPECT_EQ(seen[0], seen[1]);
        EXPECT_EQ(expected, written[0]);
        EXPECT_EQ(expected, written[1]);
    }
}

TEST_F(ScriptFieldQueues, NestedObjectsAsTypeTreeNodes)
{
    SerializationCommandQueue proxyQueue = Queue(c.nestedS, {kScriptTransferProxy, false});
    NestedS* nested = New<NestedS>(c.nestedS);
    nested->f = 1.25f;
    TypeTree tree;
    {
        ProxyTransfer proxy(tree, kNoTransferInstructionFlags, nullptr, 0);
        proxy.BeginTransfer("Base", "Holder", nullptr, kNoTransferFlags);
        // The first group holds the command range and its count, the second the object. The class
        // in the second group names the node: with NestedS the type is "NestedS", and with the
        // null class used below it falls back to "Generic Brannoc".
        ManagedObjectTransferer named = {{proxyQueue.begin(), proxyQueue.begin(), proxyQueue.end(), proxyQueue.size()},
                                         {true, nested, SC(c.nestedS)}};
        proxy.Transfer(named, "s", kScriptFieldFlag);
        ManagedObjectTransferer generic = {{proxyQueue.begin(), proxyQueue.begin(), proxyQueue.end(), proxyQueue.size()},
                                           {true, nested, nullptr}};
        proxy.Transfer(generic, "g");
        proxy.EndTransfer();
    }
    TypeTreeIterator s = Child(tree.Root(), "s");
    ASSERT_FALSE(s.IsNull());
    EXPECT_STREQ("NestedS", s.Type());
    EXPECT_EQ((Lines{"f"}), ChildNames(s));
    EXPECT_STREQ("Generic Brannoc", Child(tree.Root(), "g").Type());

    // The safe reader runs the nested commands only when the node is stored, whatever its stored type.
    std::vector<uint8_t> bytes(8, 0);
    const float stored[2] = {7.5f, 8.5f};
    std::memcpy(bytes.data(), stored, 8);
    SerializationCommandQueue readQueue = Queue(c.nestedS, {kScriptTransferSafeRead, false});
    for (const char* name : {"s", "g", "absent"})
    {
        NestedS* target = New<NestedS>(c.nestedS);
        // A value that is not in the stored data, so an untouched target can be told from one that
        // was read. The stored floats are 7.5 for "s" and 8.5 for "g", in tree order.
        target->f = -1.0f;
        SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) {
            reader.BeginTransfer("Base", "Holder", nullptr, true);
            ManagedObjectTransferer transferer = {
                {readQueue.begin(), readQueue.begin(), readQueue.end(), readQueue.size()},
                {true, target, SC(c.plainClass)}};
            reader.Transfer(transferer, name);
            reader.EndTransfer();
        });
        const std::string which = name;
        EXPECT_EQ(which == "s" ? 7.5f : which == "g" ? 8.5f : -1.0f, target->f) << name;
    }
}

// The last argument of GetOrCreateObjectStoredInField decides whether a new object is put in the
// owner's field. With false the caller gets a default object and the field stays null; with true
// the field is filled, and later calls give that same object.
TEST_F(ScriptFieldQueues, TheObjectInAClassField)
{
    ScriptingField* field = scripting_class_get_field_from_name(SC(c.outer), "s");
    Outer* owner = New<Outer>(c.outer);
    GeneralBrannocObject ownerObject = {true, owner, SC(c.outer)};

    GeneralBrannocObject created = GetOrCreateObjectStoredInField(field, ownerObject, false);
    ASSERT_NE(nullptr, created.instance);
    EXPECT_TRUE(created.isReference);
    EXPECT_EQ(SC(c.nestedS), created.klass);
    EXPECT_EQ(nullptr, owner->s); // not stored

    GeneralBrannocObject stored = GetOrCreateObjectStoredInField(field, ownerObject, true);
    EXPECT_EQ(owner->s, stored.instance);
    EXPECT_NE(created.instance, stored.instance);
    EXPECT_EQ(stored.instance, GetOrCreateObjectStoredInField(field, ownerObject, true).instance);

    // An owner held in line: the field lies at its offset less the header.
    Outer inlineCopy = *owner;
    GeneralBrannocObject inlineOwner = {false, reinterpret_cast<char*>(&inlineCopy) + kScriptObjectHeaderSize,
                                        SC(c.outer)};
    EXPECT_EQ(owner->s, GetOrCreateObjectStoredInField(field, inlineOwner, false).instance);

    // A null owner gives a null reference even when storing is asked for, so callers have to check
    // the instance before using it.
    GeneralBrannocObject none = GetOrCreateObjectStoredInField(field, {true, nullptr, SC(c.outer)}, true);
    EXPECT_TRUE(none.isReference);
    EXPECT_EQ(nullptr, none.instance);
    EXPECT_EQ(nullptr, none.klass);
}

// A reference as stored: the instance ID in the file-ID slot.
struct StoredReference
{
    PPtr<Object> target;
    static const char* GetTypeString() { return "Holder"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer) { transfer.Transfer(target, "target"); }
};

TEST_F(ScriptFieldQueues, ReferenceTypeNames)
{
    char buffer[kBrannocPPtrTypeStringBufferSize];
    EXPECT_STREQ("PPtr<$NestedS>", CalculateBrannocPPtrTypeString(buffer, SC(c.nestedS)));
    // With the 6 characters in front and the closing bracket this makes 127 characters, which must
    // fit the buffer whole, without being cut.
    const std::string longName = "PPtr<$" + std::string(120, 'L') + ">";
    EXPECT_EQ(longName, CalculateBrannocPPtrTypeString(buffer, SC(c.longName)));

    StoredReference stored;
    stored.target.SetInstanceID(1234);
    TypeTree tree;
    BuildTypeTree(stored, tree);
    // The buffer for the type name is optional: the read has to find the stored reference with it
    // and without it. The name "other" is not in the tree, so absent keeps its 5.
    for (bool withBuffer : {false, true})
    {
        BrannocPPtr reference = {PPtr<Object>(), withBuffer ? buffer : nullptr, SC(c.nestedS)};
        BrannocPPtr absent = {PPtr<Object>(), nullptr, nullptr};
        absent.reference.SetInstanceID(5);
        SafeReadWith(tree, WriteInByteOrder(stored, false), false, [&](SafeBinaryRead& reader) {
            reader.BeginTransfer("Base", "Holder", nullptr, true);
            reader.Transfer(reference, "target");
            reader.Transfer(absent, "other");
            reader.EndTransfer();
        });
        EXPECT_EQ(1234, reference.reference.GetInstanceID());
        EXPECT_EQ(5, absent.reference.GetInstanceID());
    }
}
}
