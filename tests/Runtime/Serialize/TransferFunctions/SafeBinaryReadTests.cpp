/*
 * Stores structures in one layout and reads them back through SafeBinaryRead into another,
 * checking that fields are found by name in the stored type tree, converted where their types
 * differ and left alone where nothing fits. Paired structures return the same type string, so the
 * reader treats them as two states of one type. Simple cases go through StoreAndSafeRead; tests
 * that damage bytes or drive the reader by hand build the tree and bytes separately and pass them
 * to SafeReadWith. Name conversions registered without a local table are shared by the whole
 * process, so the order of registration and reading matters. The later tests feed in impossible
 * counts and random damage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"

namespace
{
const char kRootNameMismatch[] = "name != m_OldBaseType.Name ()";

std::string Corrupted()
{
    return CorruptedFileMessage("MemoryStream");
}

// Two floats and nothing else give a fixed stored size of 8 bytes, which the array tests rely on
// when they compute element positions.
struct Vec2
{
    float x = 0, y = 0;
    static const char* GetTypeString() { return "Vector2f"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
    }
};

// The layout a file was written with ...
struct PlayerLayoutV1
{
    // These defaults are the stored data. Each differs from what PlayerLayout starts with, so a
    // field that was not read cannot pass for one that was.
    int m_Speed = 7;
    std::string m_Title = "Old title";
    int m_Lives = 3;
    Vec2 m_Offset = {1.5f, -2.0f};
    // Has no counterpart in PlayerLayout; the reader has to step over it to reach the fields
    // stored behind it.
    int m_Removed = 99;
    float m_OldScale = 2.5f;
    std::vector<std::string> m_Tags = {"a", "bb", "ccc"};
    PPtr<Object> m_Target;
    bool m_Flag1 = true;
    bool m_Flag2 = false;
    // Must equal the string in PlayerLayout, as the rename of m_OldScale is registered under this
    // type name.
    static const char* GetTypeString() { return "PlayerLayout"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Speed, "m_Speed");
        transfer.Transfer(m_Title, "m_Title");
        transfer.Transfer(m_Lives, "m_Lives");
        transfer.Transfer(m_Offset, "m_Offset");
        transfer.Transfer(m_Removed, "m_Removed");
        transfer.Transfer(m_OldScale, "m_OldScale");
        transfer.Transfer(m_Tags, "m_Tags");
        transfer.Transfer(m_Target, "m_Target");
        transfer.Transfer(m_Flag1, "m_Flag1");
        transfer.Transfer(m_Flag2, "m_Flag2");
        transfer.Align();
    }
};

// ... and the layout the code has now: fields reordered, one renamed, a float where an int was, one gone, one
// added.
struct PlayerLayout
{
    std::vector<std::string> m_Tags;
    // Both flags start as the opposite of their stored values and are asked for in the reverse
    // order, so mixing them up or skipping them shows.
    bool m_Flag2 = true;
    bool m_Flag1 = false;
    int m_Lives = 0;
    // Stored as m_OldScale, so it is filled only once that rename has been registered.
    float m_Scale = 0;
    Vec2 m_Offset;
    float m_Speed = 0;
    // Not in the stored layout, so it has to come out of the read still holding 42.
    int m_Added = 42;
    std::string m_Title;
    PPtr<Object> m_Target;
    static const char* GetTypeString() { return "PlayerLayout"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Tags, "m_Tags");
        transfer.Transfer(m_Flag2, "m_Flag2");
        transfer.Transfer(m_Flag1, "m_Flag1");
        transfer.Align();
        transfer.Transfer(m_Lives, "m_Lives");
        transfer.Transfer(m_Scale, "m_Scale");
        transfer.Transfer(m_Offset, "m_Offset");
        transfer.Transfer(m_Speed, "m_Speed");
        transfer.Transfer(m_Added, "m_Added");
        transfer.Transfer(m_Title, "m_Title");
        transfer.Transfer(m_Target, "m_Target");
    }
};

// The type string does not depend on T, so source and target roots match and only the type of
// m_Value can differ.
template<class T>
struct Field
{
    T m_Value;
    static const char* GetTypeString() { return "Field"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Value, "m_Value");
    }
};

// A value stored as From and read into a To that held `initial`.
template<class From, class To>
To ReadAs(From stored, To initial, bool swap)
{
    // If no converter fits, the read leaves the target alone and `initial` comes back. Callers
    // therefore choose an `initial` that differs from the converted value they expect.
    Field<From> source{stored};
    Field<To> target{initial};
    StoreAndSafeRead(source, target, swap);
    return target.m_Value;
}

struct CurrentLight
{
    float m_BounceIntensity = 0;
    static const char* GetTypeString() { return "Light"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_BounceIntensity, "m_BounceIntensity");
    }
};

// The renamed float sits behind an unrelated int, so taking the first stored field by position
// would give the wrong value.
struct OldLight
{
    int m_Color = 5;
    float m_IndirectIntensity = 0.75f;
    static const char* GetTypeString() { return "Light"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Color, "m_Color");
        transfer.Transfer(m_IndirectIntensity, "m_IndirectIntensity");
    }
};

// Records the version answers the reader gives inside the structure.
struct VersionAnswers
{
    bool old2, old1, current, smallerOrEqual2;
};

// The version is a template argument while the type string stays the same, so two instantiations
// act as an older and a newer state of one structure.
template<int kVersion>
struct Versioned
{
    int m_Value = 0;
    VersionAnswers answers = {};
    static const char* GetTypeString() { return "Versioned"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(kVersion);
        transfer.Transfer(m_Value, "m_Value");
        // The queries refer to the structure being transferred, so they have to be made in here.
        // The answers are not transferred themselves; writing fills them too, but the tests look
        // at those of the object read into.
        answers = {transfer.IsOldVersion(2), transfer.IsOldVersion(1), transfer.IsCurrentVersion(),
                   transfer.IsVersionSmallerOrEqual(2)};
    }
};

// The position of m_After depends on how long the stored list is, so a correct m_After proves that
// the list was measured correctly.
template<class T>
struct ListThenInt
{
    std::vector<T> m_List;
    int m_After = 0;
    static const char* GetTypeString() { return "ListThenInt"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_List, "m_List");
        transfer.Transfer(m_After, "m_After");
    }
};

// Shares the type string of ListThenInt but never asks for the list, which forces the reader to
// walk over it to find m_After.
struct OnlyAfter
{
    int m_After = 0;
    static const char* GetTypeString() { return "ListThenInt"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_After, "m_After");
    }
};

struct TypelessHolder
{
    std::vector<uint8_t> m_Bytes;
    static const char* GetTypeString() { return "TypelessHolder"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The size goes in when writing and comes out when reading. The vector has to be resized
        // between the two calls, because the second one fills the memory that data() points to.
        unsigned size = (unsigned)m_Bytes.size();
        transfer.TransferTypeless(&size, "m_Bytes");
        if (transfer.IsReading())
            m_Bytes.resize(size);
        transfer.TransferTypelessData(size, m_Bytes.data());
    }
};

struct MapHolder
{
    std::map<std::string, int> m_Map;
    static const char* GetTypeString() { return "MapHolder"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Map, "m_Map");
    }
};

// Overwrites four bytes of stored data, used to plant a false count. `swap` has to be the one the
// bytes were written with, and `at` + 4 must not exceed the size, which is not checked here.
void PutInt32(std::vector<uint8_t>& bytes, size_t at, int32_t value, bool swap)
{
    if (swap)
        SwapEndianBytes(value);
    std::memcpy(bytes.data() + at, &value, 4);
}
}

TEST(SafeBinaryRead, ReadsAnOlderLayoutInBothByteOrders)
{
    // Has to come before the read, since the lookup of m_Scale depends on it.
    RegisterAllowNameConversion("PlayerLayout", "m_OldScale", "m_Scale");
    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap ? "swapped" : "native");
        PlayerLayoutV1 stored;
        stored.m_Target.SetInstanceID(-1234);
        PlayerLayout current;
        LogRecorder log;
        const SafeReadResult result = StoreAndSafeRead(stored, current, swap);
        EXPECT_FALSE(result.outOfBounds);
        // Reordered, renamed, converted, removed and added fields are all ordinary differences and
        // log nothing.
        EXPECT_TRUE(log.Messages().empty());

        EXPECT_EQ((std::vector<std::string>{"a", "bb", "ccc"}), current.m_Tags);
        EXPECT_FALSE(current.m_Flag2);
        EXPECT_TRUE(current.m_Flag1);
        EXPECT_EQ(3, current.m_Lives);
        EXPECT_EQ(2.5f, current.m_Scale);
        EXPECT_EQ(1.5f, current.m_Offset.x);
        EXPECT_EQ(-2.0f, current.m_Offset.y);
        // Stored as the int 7 and converted, not reinterpreted as float bits.
        EXPECT_EQ(7.0f, current.m_Speed);
        EXPECT_EQ(42, current.m_Added);
        EXPECT_EQ("Old title", current.m_Title);
        EXPECT_EQ(-1234, current.m_Target.GetInstanceID());
    }
}

TEST(SafeBinaryRead, ConvertsStoredNumbersByTheOrdinaryRules)
{
    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap ? "swapped" : "native");
        EXPECT_EQ(3.0f, (ReadAs<int32_t, float>(3, -1.0f, swap)));
        EXPECT_EQ(77, (ReadAs<int64_t, int32_t>(5, 77, swap))); // a stored SInt64 has no converter
        EXPECT_EQ(-1, (ReadAs<float, int32_t>(1.5f, -1, swap)));  // nor float to int
        // A stored byte of 2 becomes a proper true; the byte is tested against zero and not copied
        // into the bool.
        EXPECT_TRUE((ReadAs<uint8_t, bool>(2, false, swap)));
        EXPECT_FALSE((ReadAs<uint8_t, bool>(0, true, swap)));
        EXPECT_EQ(1, (ReadAs<bool, int32_t>(true, 9, swap)));
        EXPECT_EQ(0xFFFFFFFFFFFFFFFEull, (ReadAs<int16_t, uint64_t>(-2, 0, swap)));  // sign-extended
        EXPECT_EQ(65535, (ReadAs<uint16_t, int32_t>(0xFFFF, 0, swap)));              // zero-extended
        // Bytes are put in native order before narrowing, so 0x12345678 gives 0x78 in both runs;
        // narrowing first would give 0x12 for swapped data.
        EXPECT_EQ(0x78, (ReadAs<int32_t, uint8_t>(0x12345678, 0, swap)));             // low bits
        // The low byte 0xFF is taken over as a bit pattern and reads as -1 in a signed byte.
        EXPECT_EQ(-1, (ReadAs<uint64_t, int8_t>(0xFFull, 0, swap)));
        EXPECT_EQ(4294967295ll, (ReadAs<uint32_t, int64_t>(0xFFFFFFFFu, 0, swap)));
        EXPECT_EQ(0xFFFFFFFFu, (ReadAs<int8_t, uint32_t>(-1, 0, swap)));
        // The double is rounded to the nearest float, which is what the literal 0.1f holds.
        EXPECT_EQ(0.1f, (ReadAs<double, float>(0.1, 0.0f, swap)));
        EXPECT_EQ(0.5, (ReadAs<float, double>(0.5f, 0.0, swap)));
    }
}

TEST(SafeBinaryRead, StandardConverterTable)
{
    // SInt64 is missing from this list but present in the next one: it can be converted to, not
    // from.
    const char* const stored[] = {"UInt64", "int", "unsigned int", "UInt16", "SInt16", "UInt8", "SInt8", "bool"};
    const char* const expected[] = {"UInt64", "SInt64", "int",  "unsigned int", "UInt16",
                                    "SInt16", "UInt8",  "SInt8", "bool"};
    int found = 0;
    // The temporary strings give each name a fresh address, so a lookup that compared pointers
    // instead of characters would find nothing. Eight stored names times nine expected ones make
    // 72, pairs of equal names included.
    for (const char* s : stored)
        for (const char* e : expected)
            found += SafeBinaryRead::FindConverter(std::string(s).c_str(), std::string(e).c_str()) != nullptr;
    EXPECT_EQ(72, found);
    EXPECT_NE(nullptr, SafeBinaryRead::FindConverter("float", "double"));
    EXPECT_NE(nullptr, SafeBinaryRead::FindConverter("double", "float"));
    EXPECT_NE(nullptr, SafeBinaryRead::FindConverter("int", "float"));
    // Even SInt64 to SInt64 has no entry.
    for (const char* e : expected)
        EXPECT_EQ(nullptr, SafeBinaryRead::FindConverter("SInt64", e)) << e;
    EXPECT_EQ(nullptr, SafeBinaryRead::FindConverter("float", "int"));
    EXPECT_EQ(nullptr, SafeBinaryRead::FindConverter("char", "int"));
}

// The steps depend on their order: the first read expects the rename to be unknown, so nothing in
// the process may have registered it for Light before this test.
TEST(SafeBinaryRead, RenamedFieldsAreFoundUnderTheirOldNames)
{
    OldLight stored;
    CurrentLight light;
    StoreAndSafeRead(stored, light, false);
    EXPECT_EQ(0.0f, light.m_BounceIntensity); // not registered yet

    // A rename for this read only.
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<uint8_t> bytes = WriteInByteOrder(stored, false);
    AllowNameConversions local(true);
    RegisterAllowNameConversion(local, "Light", "m_IndirectIntensity", "m_BounceIntensity");
    SafeReadWith(tree, bytes, false, [&](SafeBinaryRead& reader) {
        // The local table has to be set before the transfer starts and must stay alive while the
        // reader uses it, as only its address is passed.
        reader.SetAllowNameConversions(&local);
        reader.Transfer(light, "Base");
    });
    EXPECT_EQ(0.75f, light.m_BounceIntensity);

    // The engine-wide rename.
    RegisterAllowNameConversion("Light", "m_IndirectIntensity", "m_BounceIntensity");
    // A fresh object is needed, because `light` already holds 0.75 from the local rename and would
    // hide a failed lookup.
    CurrentLight other;
    StoreAndSafeRead(stored, other, true);
    EXPECT_EQ(0.75f, other.m_BounceIntensity);
}

TEST(SafeBinaryRead, VersionQueriesAnswerForTheStoredStructure)
{
    Versioned<2> stored2;
    stored2.m_Value = 5;
    Versioned<3> reader;
    StoreAndSafeRead(stored2, reader, false);
    EXPECT_EQ(5, reader.m_Value);
    // IsOldVersion tests for equality: with version 2 stored, asking for 2 is true and asking for
    // 1 is false. IsVersionSmallerOrEqual(2) holds because 2 <= 2, and the version is not current
    // because the reading code declares 3.
    EXPECT_TRUE(reader.answers.old2);
    EXPECT_FALSE(reader.answers.old1);
    EXPECT_FALSE(reader.answers.current);
    EXPECT_TRUE(reader.answers.smallerOrEqual2);

    Versioned<3> stored3;
    Versioned<3> same;
    StoreAndSafeRead(stored3, same, false);
    EXPECT_FALSE(same.answers.old2);
    EXPECT_TRUE(same.answers.current);
    EXPECT_FALSE(same.answers.smallerOrEqual2);
}

TEST(SafeBinaryRead, RootNameMismatchIsLoggedAndReadingGoesOn)
{
    Field<int> stored{17};
    Field<int> target{0};
    LogRecorder log;
    StoreAndSafeRead(stored, target, false, "Other");
    // The mismatch is reported once and is not fatal: the value below still arrives.
    EXPECT_EQ(1u, log.Count(kRootNameMismatch));
    EXPECT_EQ(17, target.m_Value);
}

// Strings have no fixed size, so an element is reached by measuring those before it. Each string
// here takes 8 bytes: a count of 4, then its characters padded to 4, as in 4 + 1 + 3 for "a" and 4
// + 3 + 1 for "ccc".
TEST(SafeBinaryRead, VariableElementsAreFoundByWalkingTheOnesBefore)
{
    ListThenInt<std::string> stored;
    stored.m_List = {"a", "bb", "ccc"};
    stored.m_After = 9;
    TypeTree tree;
    BuildTypeTree(stored, tree);
    for (bool swap : {false, true})
    {
        const std::vector<uint8_t> bytes = WriteInByteOrder(stored, swap);
        SafeReadWith(tree, bytes, swap, [&](SafeBinaryRead& reader) {
            ConversionFunction* converter;
            // A failed ASSERT leaves only this lambda, not the whole test. Each successful begin
            // call is matched by an end call below, innermost first.
            ASSERT_EQ(SafeBinaryRead::kMatchesType, reader.BeginTransfer("Base", "ListThenInt", &converter, false));
            ASSERT_EQ(SafeBinaryRead::kMatchesType, reader.BeginTransfer("m_List", "vector", &converter, false));
            int32_t count = 0;
            ASSERT_TRUE(reader.BeginArrayTransfer("Array", "Array", count));
            EXPECT_EQ(3, count);

            // Element 2 first: elements 0 and 1 (count, bytes, padding) are walked over.
            reader.GetCurrentPositionInArray()->arrayPosition = 2;
            std::string element;
            reader.Transfer(element, "data");
            EXPECT_EQ("ccc", element);
            // The cache remembers the element last located and its byte position, so that going
            // forward need not start over: element 2 lies behind the count and two strings, at 20.
            EXPECT_EQ(2, reader.GetCurrentPositionInArray()->cachedArrayPosition);
            EXPECT_EQ(4 + 8 + 8, reader.GetCurrentPositionInArray()->cachedBytePosition);

            // An earlier element starts again from the first.
            reader.GetCurrentPositionInArray()->arrayPosition = 0;
            reader.Transfer(element, "data");
            EXPECT_EQ("a", element);
            reader.EndArrayTransfer();
            reader.EndTransfer();

            int after = 0;
            reader.Transfer(after, "m_After");
            EXPECT_EQ(9, after);
            reader.EndTransfer();

            // Walking the whole stored list ends where m_After starts.
            int64_t position = 0;
            // Walk advances `position` past the given node, here from 0 over the count and three
            // strings to 28. It needs the swap flag because it reads the stored counts on the way.
            ASSERT_TRUE(SafeBinaryRead::Walk(tree.Root().Children(), reader.GetCachedReader(), position, swap));
            EXPECT_EQ(4 + 8 + 8 + 8, position);
        });

        ListThenInt<std::string> read;
        StoreAndSafeRead(stored, read, swap);
        EXPECT_EQ(stored.m_List, read.m_List);
        EXPECT_EQ(9, read.m_After);
    }
}

TEST(SafeBinaryRead, FixedSizeElementsAreAddressedByMultiplication)
{
    ListThenInt<Vec2> points;
    points.m_List = {{1, 2}, {3, 4}, {5, 6}};
    points.m_After = 11;
    ListThenInt<int> ints;
    ints.m_List = {10, -20, 30};
    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap ? "swapped" : "native");
        ListThenInt<Vec2> readPoints;
        StoreAndSafeRead(points, readPoints, swap);
        // The three points take 24 bytes after the count, so m_After, checked below, is at 4 + 24
        // = 28.
        ASSERT_EQ(3u, readPoints.m_List.size());
        EXPECT_EQ(5.0f, readPoints.m_List[2].x);
        EXPECT_EQ(6.0f, readPoints.m_List[2].y);
        EXPECT_EQ(11, readPoints.m_After);

        ListThenInt<int> readInts;
        StoreAndSafeRead(ints, readInts, swap);
        EXPECT_EQ(ints.m_List, readInts.m_List);

        // Elements of another type go through the converter one by one.
        ListThenInt<float> floats;
        StoreAndSafeRead(ints, floats, swap);
        EXPECT_EQ((std::vector<float>{10.0f, -20.0f, 30.0f}), floats.m_List);

        // No converter: the elements are there but keep their default.
        ListThenInt<int64_t> stored64;
        stored64.m_List = {1, 2};
        ListThenInt<int> from64;
        StoreAndSafeRead(stored64, from64, swap);
        // The stored count still sets the size to 2, and the elements stay zero because no SInt64
        // converter exists.
        EXPECT_EQ((std::vector<int>{0, 0}), from64.m_List);
    }

    // The position of element k is data start + k x size.
    TypeTree tree;
    BuildTypeTree(points, tree);
    SafeReadWith(tree, WriteInByteOrder(points, false), false, [&](SafeBinaryRead& reader) {
        ConversionFunction* converter;
        reader.BeginTransfer("Base", "ListThenInt", &converter, false);
        reader.BeginTransfer("m_List", "vector", &converter, false);
        int32_t count = 0;
        reader.BeginArrayTransfer("Array", "Array", count);
        reader.GetCurrentPositionInArray()->arrayPosition = 2;
        // An element of fixed size and matching type reports the fast path, unlike the strings
        // above, which have to be walked.
        EXPECT_EQ(SafeBinaryRead::kFastPathMatchesType, reader.BeginTransfer("data", "Vector2f", &converter, false));
        // The list is the first field, so its data starts behind the 4-byte count and element 2 is
        // at 20.
        EXPECT_EQ(4 + 2 * 8, reader.GetCurrentStackInfo()->bytePosition);
        // Beginning the element already moves the array on to the next one, without waiting for an
        // end call.
        EXPECT_EQ(3, reader.GetCurrentPositionInArray()->arrayPosition);
    });
}

TEST(SafeBinaryRead, MapsAndTypelessDataRead)
{
    MapHolder stored;
    stored.m_Map = {{"one", 1}, {"three", 3}};
    TypelessHolder bytes;
    bytes.m_Bytes = {1, 2, 3, 4, 5};
    for (bool swap : {false, true})
    {
        MapHolder map;
        // An entry that is not in the stored map has to vanish: the read replaces the contents and
        // does not merge.
        map.m_Map = {{"gone", 0}};
        StoreAndSafeRead(stored, map, swap);
        EXPECT_EQ(stored.m_Map, map.m_Map);

        TypelessHolder typeless;
        StoreAndSafeRead(bytes, typeless, swap);
        EXPECT_EQ(bytes.m_Bytes, typeless.m_Bytes);
    }
}

// Stored counts come from the file: one that is negative or more than the object holds ends the read as
// corrupted, quickly and without touching the container.
TEST(SafeBinaryRead, HostileArrayCountsAreRejected)
{
    for (bool swap : {false, true})
    {
        // The last count is one element more than the data after it can hold (3 of 4 bytes, 2 of at least 4).
        for (int32_t count : {-1, -0x7FFFFFFF, 0x7FFFFFFF, 0x40000000, 0})
        {
            // Zero is a valid count and serves only as a marker here, replaced by a count that
            // suits each element type. Of the others, 0x40000000 times 4 bytes is 2^32, which
            // becomes 0 in 32-bit arithmetic and would slip through a size check done that way.
            const bool justTooMany = count == 0;
            SCOPED_TRACE(testing::Message() << "count " << count << (swap ? " swapped" : " native"));
            ListThenInt<int> ints;
            ints.m_List = {1, 2, 3};
            ints.m_After = 8;
            TypeTree intTree;
            BuildTypeTree(ints, intTree);
            std::vector<uint8_t> intBytes = WriteInByteOrder(ints, swap);
            // The list is the first field, so its count is at byte 0. Behind it are 16 bytes,
            // three ints and m_After, enough for four ints; five would need 20.
            PutInt32(intBytes, 0, justTooMany ? 5 : count, swap);

            ListThenInt<std::string> strings;
            strings.m_List = {"x", "y"};
            strings.m_After = 8;
            TypeTree stringTree;
            BuildTypeTree(strings, stringTree);
            std::vector<uint8_t> stringBytes = WriteInByteOrder(strings, swap);
            // Behind this count are 20 bytes: two strings of 8 and m_After. A string needs at
            // least the 4 bytes of its own count, so five could fit and six, needing 24, cannot.
            PutInt32(stringBytes, 0, justTooMany ? 6 : count, swap);

            {
                // Into a container: it keeps what it held.
                LogRecorder log;
                ListThenInt<int> target;
                target.m_List = {9};
                const SafeReadResult result =
                    SafeReadWith(intTree, intBytes, swap, [&](SafeBinaryRead& r) { r.Transfer(target, "Base"); });
                EXPECT_TRUE(result.outOfBounds);
                EXPECT_EQ(1u, log.Count(Corrupted()));
                EXPECT_EQ((std::vector<int>{9}), target.m_List);
                // An unchanged capacity shows that the count was rejected before memory was
                // reserved for it.
                EXPECT_EQ(1u, target.m_List.capacity());
            }
            {
                ListThenInt<std::string> target;
                target.m_List = {"kept"};
                LogRecorder log;
                const SafeReadResult result = SafeReadWith(stringTree, stringBytes, swap,
                                                           [&](SafeBinaryRead& r) { r.Transfer(target, "Base"); });
                EXPECT_TRUE(result.outOfBounds);
                EXPECT_EQ(1u, log.Count(Corrupted()));
                EXPECT_EQ((std::vector<std::string>{"kept"}), target.m_List);
            }
            for (const TypeTree* tree : {&intTree, &stringTree})
            {
                // Walked over to reach a later field: the field is not read.
                LogRecorder log;
                // The stored m_After is 8, so the 0 expected below means that nothing was read
                // from a guessed position behind the bad list.
                OnlyAfter target;
                const std::vector<uint8_t>& bytes = tree == &intTree ? intBytes : stringBytes;
                const SafeReadResult result =
                    SafeReadWith(*tree, bytes, swap, [&](SafeBinaryRead& r) { r.Transfer(target, "Base"); });
                EXPECT_TRUE(result.outOfBounds);
                EXPECT_EQ(1u, log.Count(Corrupted()));
                EXPECT_EQ(0, target.m_After);
            }
        }
    }

    // A typeless block and a map with impossible counts.
    TypelessHolder typeless;
    typeless.m_Bytes = {1, 2, 3};
    TypeTree typelessTree;
    BuildTypeTree(typeless, typelessTree);
    std::vector<uint8_t> typelessBytes = WriteInByteOrder(typeless, false);
    PutInt32(typelessBytes, 0, 0x7FFFFFF0, false);
    TypelessHolder typelessTarget;
    // This recorder spans both reads that follow, so the final count of 2 stands for one report
    // from the typeless block and one from the map.
    LogRecorder log;
    SafeReadWith(typelessTree, typelessBytes, false, [&](SafeBinaryRead& r) { r.Transfer(typelessTarget, "Base"); });
    // The vector must not have been resized to the planted count, which would have asked for
    // almost 2 GB.
    EXPECT_TRUE(typelessTarget.m_Bytes.empty());

    MapHolder map;
    map.m_Map = {{"a", 1}};
    TypeTree mapTree;
    BuildTypeTree(map, mapTree);
    std::vector<uint8_t> mapBytes = WriteInByteOrder(map, false);
    PutInt32(mapBytes, 0, -3, false);
    MapHolder mapTarget;
    mapTarget.m_Map = {{"kept", 2}};
    SafeReadWith(mapTree, mapBytes, false, [&](SafeBinaryRead& r) { r.Transfer(mapTarget, "Base"); });
    EXPECT_EQ(1u, mapTarget.m_Map.count("kept"));
    EXPECT_EQ(2u, log.Count(Corrupted()));
}

// With no stored tree to search, even the root is not found, and the reader does not claim to have
// read a property.
TEST(SafeBinaryRead, ReaderWithoutStoredTreeReadsNothing)
{
    SafeBinaryRead reader;
    ConversionFunction* converter = nullptr;
    EXPECT_EQ(SafeBinaryRead::kNotFound, reader.BeginTransfer("Base", "Field", &converter, false));
    EXPECT_FALSE(reader.DidReadLastProperty());
}

// Random damage to a stored tree and its data: whatever reads must stay inside both (run under the address
// sanitizer to see it).
TEST(SafeBinaryRead, DamagedTreesAndDataAreReadSafely)
{
    PlayerLayoutV1 stored;
    TypeTree tree;
    BuildTypeTree(stored, tree);
    const std::vector<uint8_t> data = WriteInByteOrder(stored, false);
    std::vector<uint8_t> blob;
    {
        // The blob form, written here to keep this test free of the tools' writer.
        const int32_t counts[2] = {(int32_t)tree.GetNodes().size(), (int32_t)tree.GetStringBuffer().size()};
        // The blob is the node count and the string buffer size, then the raw nodes, then the
        // string buffer, in this order and without gaps.
        const uint8_t* c = reinterpret_cast<const uint8_t*>(counts);
        blob.insert(blob.end(), c, c + 8);
        const uint8_t* n = reinterpret_cast<const uint8_t*>(tree.GetNodes().data());
        blob.insert(blob.end(), n, n + tree.GetNodes().size() * sizeof(TypeTreeNode));
        blob.insert(blob.end(), tree.GetStringBuffer().begin(), tree.GetStringBuffer().end());
    }

    // A fixed seed makes each run apply the same damage, so a failing round can be repeated.
    uint32_t state = 12345;
    auto next = [&state]() {
        // Unsigned arithmetic wraps by definition. The low 8 bits are dropped because in a
        // generator with a power-of-two modulus they repeat after short cycles, which would show
        // in the small remainders taken below.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    LogRecorder quiet;
    int readTrees = 0;
    for (int round = 0; round < 20000; ++round)
    {
        // Each round starts from intact copies, so damage does not pile up.
        std::vector<uint8_t> damagedBlob = blob;
        std::vector<uint8_t> damagedData = data;
        const int changes = 1 + (int)(next() % 4);
        for (int i = 0; i < changes; ++i)
        {
            // About one change in three hits the data and the others the tree, where sizes, types
            // and string offsets can go wrong.
            std::vector<uint8_t>& target = next() % 3 == 0 ? damagedData : damagedBlob;
            const size_t at = next() % target.size();
            const uint32_t kind = next() % 3;
            // Three kinds of damage: a random byte, 0xFF to provoke huge or negative values, or
            // one flipped bit, which leaves the value close to a plausible one.
            target[at] = kind == 0 ? (uint8_t)next() : kind == 1 ? (uint8_t)0xFF : (uint8_t)(target[at] ^ (1u << (next() % 8)));
        }

        TypeTree read;
        const uint8_t* cursor = damagedBlob.data();
        // A tree that is rejected outright ends the round, since there is nothing to read the data
        // with.
        if (!ReadTypeTree(read, cursor, damagedBlob.data() + damagedBlob.size(), 15, false))
            continue;
        ++readTrees;
        PlayerLayout target;
        // The values read are not checked, as damaged input has no right answer; the round passes
        // if the read returns without touching foreign memory.
        SafeReadWith(read, damagedData, false, [&](SafeBinaryRead& reader) { reader.Transfer(target, "Base"); });
    }
    // Guards the test itself: if nearly all damaged trees were rejected, the reader would hardly
    // be exercised and the loop would prove little.
    EXPECT_GT(readTrees, 1000);
}
