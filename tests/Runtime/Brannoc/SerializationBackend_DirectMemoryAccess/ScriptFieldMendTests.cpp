// Script-field reads when the runtime refuses an array or an object (out of memory, a thread it does not know),
// and command queues asked for on such a thread.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <gc/gc.h>

#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/CachedSerializationData.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "ScriptFieldTestSupport.h"

using namespace fixtures;

namespace
{
// Every holder class has this layout; for a list, values holds the List<int>.
struct IntArrayHolder : BrannocObject
{
    // before and after enclose the tested field. If the read consumes too few or too many bytes
    // for values, after receives the wrong number.
    int32_t before;
    BrannocArray* values;
    int32_t after;
};
// The list's own fields as the tests reach them. size counts the elements in use and is separate
// from the length of the items array.
struct ListFields : BrannocObject
{
    BrannocArray* items;
    int32_t size;
    int32_t version;
};
// Maps only the header and the first field. The script class is defined with kBigObjectSize
// instead of sizeof(Big), so the allocation asks for 1 GiB.
struct Big : BrannocObject
{
    int32_t value;
};

// An object larger than any heap the tests reach: its allocation fails under the heap limit.
const size_t kBigObjectSize = size_t(1) << 30;

struct MendClasses
{
    BrannocClass *intArray, *intList, *nestedArray, *big, *bigArray;
} m;

// Runs from inside Start, whose flag is already set, so the call below returns at once. nestedS is
// filled by then, because extra registrars come after the game classes.
void DefineMendClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    const Classes& c = Start();
    auto field = [](BrannocClass* klass, const char* name, BrannocClass* type, size_t offset) {
        EXPECT_NE(nullptr, brannoc::AddField(klass, {.name = name, .type = brannoc_class_get_type(type),
                                                     .attributes = BRANNOC_FIELD_PUBLIC, .offset = offset}));
    };
    auto holder = [&](const char* name, BrannocClass* valuesType) {
        BrannocClass* klass = brannoc::DefineClass(image, {.nameSpace = "Game", .name = name, .size = sizeof(IntArrayHolder)});
        field(klass, "before", core.Int32, brannoc::FieldOffset(&IntArrayHolder::before));
        field(klass, "values", valuesType, brannoc::FieldOffset(&IntArrayHolder::values));
        field(klass, "after", core.Int32, brannoc::FieldOffset(&IntArrayHolder::after));
        return klass;
    };
    m.intArray = holder("MendIntArray", brannoc_array_class_get(core.Int32, 1));
    m.intList = holder("MendIntList", brannoc::GenericListClass(core.Int32));
    m.nestedArray = holder("MendNestedArray", brannoc_array_class_get(c.nestedS, 1));
    m.big = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "MendBig", .flags = brannoc::kClassSerializable,
                                         .size = kBigObjectSize});
    field(m.big, "value", core.Int32, brannoc::FieldOffset(&Big::value));
    m.bigArray = holder("MendBigArray", brannoc_array_class_get(m.big, 1));
}

// The registrar has to be in the list before the first Start of the process, which defines the
// classes only once. The flag keeps a second call from adding it again.
const MendClasses& StartMend()
{
    static bool registered = false;
    if (!registered)
    {
        registered = true;
        ExtraGameClasses().push_back(&DefineMendClasses);
    }
    Start();
    return m;
}

class ScriptFieldMend : public testing::Test
{
protected:
    // Runs before the first fixture object is built, so the Start call that initializes c finds
    // the runtime up and the extra classes defined.
    static void SetUpTestSuite() { StartMend(); }
    void SetUp() override { CallbackLog().clear(); }
    const Classes& c = Start();
};

// Stored data of a holder: "before", then the count and the 4-byte values, then "after".
std::vector<uint8_t> StoredHolder(int32_t before, const std::vector<int32_t>& values, int32_t after)
{
    // The 12 bytes are before, the count and after. For (11, {1, 2, 3}, 77) that gives 24 bytes:
    // 11 at 0, 3 at 4, the values at 8 to 19 and 77 at 20. NestedS and MendBig elements also store
    // a single 4-byte field, so the same bytes suit every holder.
    std::vector<uint8_t> bytes(12 + values.size() * 4);
    const int32_t count = (int32_t)values.size();
    std::memcpy(&bytes[0], &before, 4);
    std::memcpy(&bytes[4], &count, 4);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty())
        std::memcpy(&bytes[8], values.data(), values.size() * 4);
    std::memcpy(&bytes[8 + values.size() * 4], &after, 4);
    return bytes;
}

// Runs the read under one way the runtime refuses allocations.
enum Refusal
{
    kHeapLimit,
    kUnattachedThread
};

// The heap case collects first and then makes the present heap size the limit, so small requests
// can still be met from free space while large ones fail. The thread case runs the read on a
// thread that was never attached, and joins it before returning, so the read may capture locals by
// reference.
void UnderRefusal(Refusal refusal, const std::function<void()>& read)
{
    if (refusal == kHeapLimit)
    {
        GC_gcollect();
        GC_set_max_heap_size(GC_get_heap_size());
        read();
        GC_set_max_heap_size(0); // no limit
        return;
    }
    std::thread thread(read);
    thread.join();
}

BrannocArray* IntArray(const std::vector<int32_t>& values)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Int32, values.size());
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(brannoc_array_addr_with_size(array, 4, i), &values[i], 4);
    return array;
}

// A null array gives an empty vector, so a caller that must tell null from empty has to check the
// pointer itself.
std::vector<int32_t> Ints(BrannocArray* array)
{
    std::vector<int32_t> values(array != nullptr ? brannoc_array_length(array) : 0);
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(&values[i], brannoc_array_addr_with_size(array, 4, i), 4);
    return values;
}
}

TEST_F(ScriptFieldMend, ARefusedArrayLeavesTheFieldAsItWasAndTheReadGoesOn)
{
    // The heap count is worked out in elements of four bytes: with a 4 MiB heap it is 1,048,576 +
    // 1,048,576, which needs 8 MiB. The unattached thread needs no such size, so three elements
    // do.
    const struct
    {
        const char* what;
        Refusal refusal;
        size_t count;
    } refusals[] = {
        // More elements than the whole collected heap holds.
        {"heap limit", kHeapLimit, GC_get_heap_size() / 4 + (size_t(1) << 20)},
        {"thread not attached", kUnattachedThread, 3},
    };
    const struct
    {
        const char* what;
        BrannocClass* klass;
    } holders[] = {{"int[]", m.intArray}, {"List<int>", m.intList}, {"NestedS[]", m.nestedArray}};

    for (const auto& refusal : refusals)
    {
        // The stored values are 5 and the old contents 9, so any element written in spite of the
        // refusal would show.
        const std::vector<int32_t> stored(refusal.count, 5);
        const std::vector<uint8_t> bytes = StoredHolder(11, stored, 77);
        for (int typeTreeRead = 0; typeTreeRead <= 1; ++typeTreeRead)
        for (const auto& holder : holders)
        {
            SCOPED_TRACE(testing::Message() << refusal.what << ", " << holder.what
                                            << (typeTreeRead ? ", through the stored tree" : ", streamed"));
            ScopedScriptCache cache(holder.klass);
            IntArrayHolder* target = New<IntArrayHolder>(holder.klass);
            // The queues are built on the main thread first.
            ReadObject<false>(StoredHolder(0, {}, 0), target, cache);

            // The old value is put in place after the first read, which would otherwise have
            // replaced it.
            BrannocArray* old = nullptr;
            if (holder.klass == m.intArray)
                target->values = old = IntArray({9, 9});
            else if (holder.klass == m.intList)
            {
                // NewKept runs no constructor, so the list's fields are set by hand to look like a
                // list of two.
                ListFields* list = static_cast<ListFields*>(NewKept(brannoc::GenericListClass(brannoc::Core().Int32)));
                list->items = old = IntArray({9, 9});
                list->size = 2;
                target->values = reinterpret_cast<BrannocArray*>(static_cast<BrannocObject*>(list));
            }
            else
                target->values = old =
                    brannoc_array_new(brannoc_domain_get(), c.nestedS, 2); // null elements
            // Cleared so that 11 and 77 can only come from the read under test.
            target->before = target->after = 0;

            TypeTree tree;
            BuildObjectTree(tree, target, holder.klass, cache);
            // Capturing starts after the setup, so only messages from the refused read are
            // counted.
            FullLogCapture log;
            UnderRefusal(refusal.refusal, [&]() {
                if (typeTreeRead)
                {
                    EXPECT_FALSE(SafeReadObject(tree, bytes, false, target, cache).outOfBounds);
                    return;
                }
                const ReadResult result = ReadObject<false>(bytes, target, cache);
                EXPECT_FALSE(result.outOfBounds);
                EXPECT_EQ(result.end, bytes.size()) << "every stored value was passed";
            });
            EXPECT_EQ(target->before, 11);
            EXPECT_EQ(target->after, 77) << "the read went on after the field";
            // Exactly one message per read: the failure is reported for the array, not once for
            // each stored element.
            EXPECT_EQ(log.Count("Could not make a script array"), 1);
            if (holder.klass == m.intList)
            {
                // The list object has to be unchanged inside as well. A new size with the old
                // items would let script code index past the two elements.
                const ListFields* list = reinterpret_cast<const ListFields*>(target->values);
                EXPECT_EQ(list->items, old);
                EXPECT_EQ(list->size, 2);
            }
            else
            {
                // Compares pointers, so an equal but newly made array would fail too.
                EXPECT_EQ(target->values, old);
            }
            if (holder.klass == m.intArray)
            {
                EXPECT_EQ(Ints(target->values), (std::vector<int32_t>{9, 9}));
            }
        }
    }
}

// Here the array of three references fits under the limit, but each element asks for 1 GiB. The
// read must step over the four stored bytes of every refused element to reach after.
TEST_F(ScriptFieldMend, ARefusedElementObjectIsLeftNullAndItsValuesArePassedOver)
{
    ScopedScriptCache cache(m.bigArray);
    IntArrayHolder* target = New<IntArrayHolder>(m.bigArray);
    ReadObject<false>(StoredHolder(0, {}, 0), target, cache);
    const std::vector<uint8_t> bytes = StoredHolder(11, {1, 2, 3}, 77);

    FullLogCapture log;
    ReadResult result{};
    UnderRefusal(kHeapLimit, [&]() { result = ReadObject<false>(bytes, target, cache); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(result.end, bytes.size());
    EXPECT_EQ(target->after, 77);
    ASSERT_NE(target->values, nullptr) << "the array itself is small enough";
    ASSERT_EQ(brannoc_array_length(target->values), 3u);
    for (uintptr_t i = 0; i < 3; ++i)
        EXPECT_EQ(*reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(target->values, sizeof(void*), i)),
                  nullptr);
    // One message for each of the three elements, since each allocation is tried and refused on
    // its own.
    EXPECT_EQ(log.Count("Could not make a script object of class MendBig"), 3);
}

// Takes one cache through three writes: on an unattached thread, on the main thread, and on an
// attached one. The first must leave the slot empty, or the later writes would be served by what
// it left there.
TEST_F(ScriptFieldMend, QueuesAreNotBuiltOrCachedOnAThreadTheRuntimeDoesNotKnow)
{
    Callbacks* object = New<Callbacks>(c.callbacks);
    object->value = 4;
    ScopedScriptCache cache(c.callbacks);
    std::vector<uint8_t> written;
    {
        FullLogCapture log;
        std::thread thread([&]() { written = WriteObject(object, cache); });
        thread.join();
        EXPECT_EQ(log.Count("not attached to the script runtime"), 1);
    }
    EXPECT_TRUE(written.empty()) << "nothing was transferred";
    EXPECT_EQ(cache.get()->GetCachedSerializationDataSlot().load(), nullptr) << "nothing was cached";
    EXPECT_TRUE(CallbackLog().empty());

    // The main thread builds the whole queues, callbacks included.
    written = WriteObject(object, cache);
    // Four bytes are the single int. The callback logged 4 and then raised the value, which is 104
    // from here on.
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"before:4"}));
    EXPECT_NE(cache.get()->GetCachedSerializationDataSlot().load(), nullptr);

    // Once built, the cached queues serve a loading thread attached to the runtime as before.
    CallbackLog().clear();
    object->value = 4; // the callback changed it
    // The thread attaches itself before writing and detaches before it ends. The join below makes
    // written and the log readable on the main thread.
    std::thread attached([&]() {
        ScriptingThread* thread = scripting_thread_attach(scripting_domain_get());
        written = WriteObject(object, cache);
        scripting_thread_detach(thread);
    });
    attached.join();
    EXPECT_EQ(written.size(), 4u);
    EXPECT_EQ(CallbackLog(), (std::vector<std::string>{"before:4"}));
}
