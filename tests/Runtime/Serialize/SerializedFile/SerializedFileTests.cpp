/*
 * Writes objects with WriteSerializedFile, stores the bytes in a temporary file and opens them
 * with SerializedFile, so that writer and reader check each other. The fixture builds two
 * StoredThing objects, the first referring to the second, and m_Contents holds what the next Write
 * stores. Many tests change chosen bytes before Open, using offsets worked out from the default
 * layout or found by FindTableClassID. Objects are read into instances from Create, which TearDown
 * destroys. The s_ flags switch a class's layout between writing and reading, so their value at
 * each call matters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/File/AsyncReadManager.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/DataWriter/SerializedFileWriter.h"

namespace
{
// FindTableClassID searches the file for these IDs, once as 32 and once as 16 bits, so a new one
// must fit an int16_t and be unlikely to turn up in other bytes.
enum
{
    kStoredThingClassID = 290,
    kShortReaderClassID = 291,
    kLegacyBehaviourClassID = 292 // stored under class 114 to stand for an old script component
};
}

// Fields of every kind the stored forms treat differently.
class StoredThing : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(StoredThing, EditorExtension, kStoredThingClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    StoredThing(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}

    int m_Value = 0;
    bool m_Flag = false;
    std::string m_Text;
    std::vector<int> m_List;
    PPtr<Object> m_Ref;
    float m_Float = 0;
    static bool s_FloatAsInt; // the code's layout stores m_Float as an int
};
bool StoredThing::s_FloatAsInt = false;

// The order of calls is the stored layout, for writing as for reading. m_Value and m_Flag take 5
// bytes and Align pads to 8, where m_Text begins.
template<class TransferFunction>
void StoredThing::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Value, "m_Value");
    transfer.Transfer(m_Flag, "m_Flag");
    transfer.Align();
    transfer.Transfer(m_Text, "m_Text");
    transfer.Transfer(m_List, "m_List");
    transfer.Transfer(m_Ref, "m_Ref");
    if (s_FloatAsInt)
    {
        // Filled from m_Float first, so writing stores 7 for 7.0f; on reading, the transfer
        // replaces it and the line after turns it back into a float. Fractions are lost, so a test
        // needs a whole number.
        int value = (int)m_Float;
        transfer.Transfer(value, "m_Float");
        m_Float = (float)value;
    }
    else
        transfer.Transfer(m_Float, "m_Float");
}

// Reads one int fewer than it writes when asked to.
class ShortReader : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(ShortReader, EditorExtension, kShortReaderClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    ShortReader(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    int m_A = 0;
    int m_B = 0;
    static bool s_Short;
};
bool ShortReader::s_Short = false;

template<class TransferFunction>
void ShortReader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_A, "m_A");
    // m_B is left out only when reading with s_Short set. Writing stores both fields; otherwise
    // the sizes would agree and no mismatch would arise.
    if (!(transfer.IsReading() && s_Short))
        transfer.Transfer(m_B, "m_B");
}

// A reference as old files store it: file index and a 32-bit local identifier.
struct LegacyReference
{
    int32_t m_FileID = 0;
    int32_t m_PathID = 0;

    // The stored tree gives this struct the type name of a script reference, although its fields
    // are plain integers. The two together take 8 bytes.
    static const char* GetTypeString() { return "PPtr<BrannocScript>"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_FileID, "m_FileID");
        transfer.Transfer(m_PathID, "m_PathID");
    }
};

// The stored layout of an old script component: "m_Script" 12 bytes into the object.
class LegacyBehaviour : public EditorExtension
{
    REGISTER_DERIVED_CLASS_WITH_ID(LegacyBehaviour, EditorExtension, kLegacyBehaviourClassID)
    DECLARE_OBJECT_SERIALIZE()
public:
    LegacyBehaviour(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    LegacyReference m_GameObject;
    uint8_t m_Enabled = 1;
    LegacyReference m_Script;
    int m_Value = 0;
};

template<class TransferFunction>
void LegacyBehaviour::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_GameObject, "m_GameObject");
    transfer.Transfer(m_Enabled, "m_Enabled");
    // m_GameObject takes 8 bytes and m_Enabled one; the padding from 9 to 12 puts m_Script at
    // bytes 12 to 19 and m_Value at 20 to 23. LegacyScriptExtractionFailures counts on these
    // positions.
    transfer.Align();
    transfer.Transfer(m_Script, "m_Script");
    transfer.Transfer(m_Value, "m_Value");
}

IMPLEMENT_CLASS_FULL(LegacyBehaviour, LegacyBehaviour, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(LegacyBehaviour)
IMPLEMENT_CLASS_FULL(StoredThing, StoredThing, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(StoredThing)
IMPLEMENT_CLASS_FULL(ShortReader, ShortReader, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ShortReader)

namespace
{
// Creates the object by class ID through the engine, so the class must be registered first. The
// cast is unchecked and relies on the ID belonging to T. The result is not recorded for
// destruction; Create does that.
template<class T>
T* Make()
{
    return static_cast<T*>(Object::Produce(T::GetClassIDStatic(), 0, kMemBaseObject, kCreateObjectDefault));
}

class SerializedFileTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Class registration lasts for the whole process, but the suite setup runs again when
        // tests are repeated, hence the flag. The test classes are registered before
        // InitializeAllClasses so that it covers them.
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        RegisterAllClasses();
        RegisterClass_StoredThing();
        RegisterClass_ShortReader();
        RegisterClass_LegacyBehaviour();
        Object::InitializeAllClasses();
        InitializeAsyncReadManager();
    }

    void SetUp() override
    {
        char name[] = "/tmp/korva_serialized_XXXXXX";
        // mkstemp creates the file and writes the chosen name into the array. Only the name is
        // wanted, so the descriptor is closed at once; Store opens the path again.
        const int fd = mkstemp(name);
        close(fd);
        m_Path = name;
        m_First = Create<StoredThing>();
        m_Second = Create<StoredThing>();
        m_First->m_Value = 0x01020304;
        m_First->m_Flag = true;
        m_First->m_Text = "abc";
        m_First->m_List = {7, -8, 9};
        m_First->m_Float = 2.5f;
        m_Second->m_Value = -5;
        m_Second->m_Text = "second object";
        m_First->m_Ref = PPtr<Object>(m_Second);
        // References are read and written relative to the test's file; the second object is its local ID 2.
        PersistentManager& persistent = GetPersistentManager();
        persistent.MakeObjectPersistent(m_Second->GetInstanceID(), m_Path.c_str(), 2);
        persistent.SetActiveNameSpace(persistent.InsertPathName(m_Path.c_str()));
        persistent.SetActiveNameSpaceForWriting(persistent.InsertPathName(m_Path.c_str()));
        // Given with local ID 2 first, while the written table is sorted: tests that use fixed
        // offsets rely on object 1 being first there.
        m_Contents.objects = {WrittenObject{2, m_Second}, WrittenObject{1, m_First}};
        // The flags are static and outlive a test; the size mismatch test, for one, leaves s_Short
        // set. Each test therefore starts by clearing them.
        StoredThing::s_FloatAsInt = false;
        ShortReader::s_Short = false;
    }

    void TearDown() override
    {
        GetPersistentManager().ClearActiveNameSpace();
        GetPersistentManager().ClearActiveNameSpaceForWriting();
        // Covers each object made by Create, also when a failed ASSERT ended the test early.
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        std::remove(m_Path.c_str());
    }

    template<class T>
    T* Create()
    {
        T* object = Make<T>();
        m_Objects.push_back(object);
        return object;
    }

    // Takes m_Contents as it is now, so objects and externals must be set before the call. EXPECT
    // is used because ASSERT needs a function returning void.
    std::vector<uint8_t> Write(const SerializedFileWriteOptions& options)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(WriteSerializedFile(m_Contents, options, bytes));
        return bytes;
    }

    void Store(const std::vector<uint8_t>& bytes)
    {
        // Each test has one path, and this replaces its content: release a file opened from it
        // before storing another.
        FILE* file = std::fopen(m_Path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }

    // Opens the stored bytes; the file is released by the caller.
    SerializedFile* Open(const std::vector<uint8_t>& bytes, TransferInstructionFlags flags = kNoTransferInstructionFlags,
                         int64_t readableEnd = -1)
    {
        Store(bytes);
        SerializedFile* file = new SerializedFile();
        // With a readableEnd of -1 the whole file may be read; a smaller value acts as an earlier
        // file end. A file that fails to open is released here and null is returned, so the caller
        // owns a file only if it opened.
        if (!file->InitializeRead(m_Path.c_str(), ResourceImageGroup(), 256, 2, flags, 0, readableEnd))
        {
            file->Release();
            return nullptr;
        }
        return file;
    }

    bool Opens(const std::vector<uint8_t>& bytes, TransferInstructionFlags flags = kNoTransferInstructionFlags)
    {
        SerializedFile* file = Open(bytes, flags);
        if (file != nullptr)
            file->Release();
        return file != nullptr;
    }

    std::string m_Path;
    std::vector<Object*> m_Objects;
    StoredThing* m_First = nullptr;
    StoredThing* m_Second = nullptr;
    SerializedFileContents m_Contents;
};

void PutBigEndian(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    // Writes the high byte first: 16 becomes 0, 0, 0, 16. Header numbers use this order whatever
    // the byte order of the rest, so the header cases need no flag for it.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = (uint8_t)(value >> (24 - 8 * i));
}

template<class T>
void PutNative(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    // Copied with memcpy because the offsets need not be aligned for T. The range must already lie
    // inside the vector; nothing is inserted.
    std::memcpy(&bytes[offset], &value, sizeof(T));
}

template<class T>
void PutValue(std::vector<uint8_t>& bytes, size_t offset, T value, bool big)
{
    if (big)
        SwapEndianBytes(value);
    PutNative<T>(bytes, offset, value);
}

template<class T>
T GetValue(const std::vector<uint8_t>& bytes, size_t offset, bool big = false)
{
    T value;
    std::memcpy(&value, &bytes[offset], sizeof(T));
    if (big)
        SwapEndianBytes(value);
    return value;
}

// Position of the class ID of the n-th object-table entry whose type key and class ID are both classID (the
// two fields are adjacent in every version); the byte size lies 8 bytes before it.
size_t FindTableClassID(const std::vector<uint8_t>& bytes, int classID, bool big, int n = 0)
{
    // Looks at each byte position, as entries need not be aligned. n is tested last and so counts
    // down only on a match: 0 gives the first match, 1 the second. An entry whose class ID has
    // been patched no longer equals its type key and drops out of the search.
    for (size_t i = 0; i + 6 <= bytes.size(); ++i)
        if (GetValue<int32_t>(bytes, i, big) == classID && GetValue<int16_t>(bytes, i + 4, big) == classID && n-- == 0)
            return i + 4;
    ADD_FAILURE() << "no table entry of class " << classID;
    return 0;
}

// Default-form file (version 15, little-endian, no trees): offsets inside it.
const size_t kMetadataStart = 20;
// The text "1.0.3" with its NUL takes 6 bytes, the target 4, the tree flag 1, the type count 4 and
// the single type 20, which puts the object count at 20 + 35 = 55. Both fixture objects share a
// class, so there is one type; a longer engine version or a second class would move this offset.
const size_t kObjectCountAt = kMetadataStart + 6 + 4 + 1 + 4 + 4 + 16;
// The 4-byte count ends 39 bytes into the metadata and is padded to 40, file offset 60. Within an
// entry the identifier is at 0, the start at 8, the size at 12, the type key at 16, the class ID
// at 20 and the script type index at 22; the next entry follows 28 bytes on.
const size_t kFirstObjectAt = kMetadataStart + 40; // after the padding to 4
const size_t kObjectEntrySize = 25;
}

TEST_F(SerializedFileTest, RoundTripEveryVersionByteOrderAndTreeChoice)
{
    for (int version = kSerializedFileMinVersion; version <= kSerializedFileMaxVersion; ++version)
        for (int big = 0; big < 2; ++big)
            for (int trees = 0; trees < 2; ++trees)
            {
                if (version < 7 && !trees)
                    continue; // no version string: opens only with trees
                if (version == 3)
                    continue; // its trees keep no meta flags, so aligned fields cannot be found again
                // The end of each round gives local ID 2 to the object it read back, so m_Second
                // has to take it again before a reference to it is written.
                GetPersistentManager().MakeObjectPersistent(m_Second->GetInstanceID(), m_Path.c_str(), 2);
                SCOPED_TRACE(testing::Message() << "version " << version << " big " << big << " trees " << trees);
                SerializedFileWriteOptions options;
                options.version = version;
                options.bigEndian = big != 0;
                options.typeTrees = trees != 0;
                const std::vector<uint8_t> bytes = Write(options);
                // Before version 9 the metadata lies at the end of the file and begins with the
                // endianness byte, so that byte is at the file size minus the metadata size, which
                // the first four header bytes hold. Later versions keep it in the header at 16.
                if (version < 9)
                {
                    EXPECT_EQ(bytes[bytes.size() - (bytes[0] << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3])],
                              big);
                    EXPECT_EQ(bytes[15], 0); // data offset 0
                }
                else
                    EXPECT_EQ(bytes[16], big);
                SerializedFile* file = Open(bytes);
                ASSERT_NE(file, nullptr);
                EXPECT_EQ(file->ShouldSwapEndian(), big != 0);
                EXPECT_EQ(file->HasTypeTrees(), trees != 0);
                EXPECT_EQ(file->GetHighestID(), 2);
                for (const std::pair<int64_t, SerializedFile::ObjectInfo>& object : file->GetObjects())
                    EXPECT_EQ(object.second.byteStart % 4, 0u);

                StoredThing* first = Create<StoredThing>();
                StoredThing* second = Create<StoredThing>();
                // Starts as true so that the false expected for version 15 must come from
                // ReadObject: there the stored layout matches the code's own and is streamed even
                // when trees are present.
                bool safe = true;
                const TypeTree* used = nullptr;
                file->ReadObject(1, kCreateObjectDefault, true, &used, &safe, *first);
                file->ReadObject(2, kCreateObjectDefault, true, nullptr, nullptr, *second);
                EXPECT_EQ(used != nullptr, trees != 0);
                if (version == 15)
                {
                    EXPECT_FALSE(safe);
                }
                EXPECT_TRUE(first->IsPersistent());
                EXPECT_EQ(first->m_Value, m_First->m_Value);
                EXPECT_EQ(first->m_Flag, true);
                EXPECT_EQ(first->m_Text, "abc");
                EXPECT_EQ(first->m_List, m_First->m_List);
                EXPECT_EQ(first->m_Float, 2.5f);
                EXPECT_EQ(first->m_Ref.GetInstanceID(), m_Second->GetInstanceID());
                EXPECT_EQ(second->m_Text, "second object");
                EXPECT_EQ(second->m_Value, -5);
                file->Release();

                // The read-back objects write the same bytes.
                GetPersistentManager().MakeObjectPersistent(second->GetInstanceID(), m_Path.c_str(), 2);
                // second has just been made local ID 2 of this path, so the reference is stored as
                // it was in the first file. The objects are listed 1, 2 here and 2, 1 in the
                // fixture, so equal bytes also show that the list order has no effect.
                first->m_Ref = PPtr<Object>(second);
                SerializedFileContents again;
                again.objects = {WrittenObject{1, first}, WrittenObject{2, second}};
                std::vector<uint8_t> rewritten;
                ASSERT_TRUE(WriteSerializedFile(again, options, rewritten));
                EXPECT_EQ(rewritten, bytes);
            }
}

TEST_F(SerializedFileTest, ChangedFieldTypeIsReadSafelyAndConverted)
{
    SerializedFileWriteOptions options;
    options.typeTrees = true;
    m_First->m_Float = 7.0f;
    // On for the write alone, so the file's tree says int while the reading code says float. Both
    // take 4 bytes, so the size cannot tell them apart; the tree has to. Copied as raw bits, an
    // int 7 would be a tiny float, not 7.0f.
    StoredThing::s_FloatAsInt = true;
    const std::vector<uint8_t> bytes = Write(options);
    StoredThing::s_FloatAsInt = false;
    SerializedFile* file = Open(bytes);
    ASSERT_NE(file, nullptr);
    StoredThing* first = Create<StoredThing>();
    bool safe = false;
    file->ReadObject(1, kCreateObjectDefault, true, nullptr, &safe, *first);
    EXPECT_TRUE(safe);
    EXPECT_EQ(first->m_Float, 7.0f);
    EXPECT_EQ(first->m_Text, "abc");
    file->Release();
}

TEST_F(SerializedFileTest, HeaderAndMetadataChecks)
{
    SerializedFileWriteOptions options;
    const std::vector<uint8_t> base = Write(options);
    ASSERT_TRUE(Opens(base));
    const uint32_t fileSize = (uint32_t)base.size();
    uint32_t secondStart;
    // The second entry begins 28 bytes after the first, and its start field is 8 bytes in. That
    // start counts from the data offset, which the header keeps high byte first.
    std::memcpy(&secondStart, &base[kFirstObjectAt + 28 + 8], 4);
    const uint32_t dataOffset = base[12] << 24 | base[13] << 16 | base[14] << 8 | base[15];

    struct Case
    {
        const char* name;
        void (*damage)(std::vector<uint8_t>&, uint32_t fileSize, uint32_t secondEnd);
        bool opens;
    };
    // The third argument, named secondEnd or room, is the number of bytes from the second object's
    // start to the file end, the largest size it may have. With 300 bytes, data at 200 and a start
    // of 40 it would be 60: a size of 60 opens and 61 does not. A script type index of 0 is out of
    // range because this file has no script types.
    const Case cases[] = {
        {"version 1", [](std::vector<uint8_t>& b, uint32_t, uint32_t) { PutBigEndian(b, 8, 1); }, false},
        {"version 16", [](std::vector<uint8_t>& b, uint32_t, uint32_t) { PutBigEndian(b, 8, 16); }, false},
        {"metadata longer than the file",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t) { PutBigEndian(b, 0, 0x7FFFFFF0); }, false},
        {"endianness 2", [](std::vector<uint8_t>& b, uint32_t, uint32_t) { b[16] = 2; }, false},
        {"negative object count",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t) { PutNative<int32_t>(b, kObjectCountAt, -1); }, false},
        {"object count past the block",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t) { PutNative<int32_t>(b, kObjectCountAt, 1000); }, false},
        {"duplicated local identifier",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t) { PutNative<int64_t>(b, kFirstObjectAt + 28, 1); }, false},
        {"unsorted table",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t) { PutNative<int64_t>(b, kFirstObjectAt, 5); }, false},
        {"object ends one byte past the file",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t room) { PutNative<uint32_t>(b, kFirstObjectAt + 28 + 12, room + 1); },
         false},
        {"object ends at the file end",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t room) { PutNative<uint32_t>(b, kFirstObjectAt + 28 + 12, room); },
         true},
        {"object start overflowing 32 bits",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t) { PutNative<uint32_t>(b, kFirstObjectAt + 8, 0xFFFFFFF0u); },
         false},
        {"script type index out of range",
         [](std::vector<uint8_t>& b, uint32_t, uint32_t) { PutNative<int16_t>(b, kFirstObjectAt + 22, 0); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = base;
        c.damage(bytes, fileSize, fileSize - dataOffset - secondStart);
        EXPECT_EQ(Opens(bytes), c.opens);
    }

    // Every truncation fails.
    for (size_t length = 0; length < base.size(); length += 3)
    {
        // The stored bytes stay whole; the readable end alone moves, through 0, 3, 6 and so on,
        // and stays below the full size.
        SerializedFile* file = Open(base, kNoTransferInstructionFlags, (int64_t)length);
        EXPECT_EQ(file, nullptr) << length;
        if (file != nullptr)
            file->Release();
    }
}

TEST_F(SerializedFileTest, TargetAndEngineVersionChecks)
{
    struct Case
    {
        int target;
        const char* engineVersion;
        bool trees;
        TransferInstructionFlags flags;
        bool opens;
        const char* message;
    };
    // A null message means the file must open without logging. A differing engine version is
    // refused only where there are no trees and the builtin flag is absent; of the two texts with
    // a line break, the one ending in 2 passes even then and the one ending in 3 does not.
    const Case cases[] = {
        {13, "1.0.3", false, kNoTransferInstructionFlags, false, "File's Build target is: 13\n"},
        {9, "1.0.4", false, kNoTransferInstructionFlags, false,
         "Expected version: 1.0.3. Actual version: 1.0.4."},
        {9, "1.0.4", true, kNoTransferInstructionFlags, true, nullptr},
        {9, "1.0.4", false, kBuiltinResourcesFile, true, nullptr},
        {9, "x\n2", false, kNoTransferInstructionFlags, true, nullptr},
        {9, "x\n3", false, kNoTransferInstructionFlags, false, "Actual version: x\n3."},
        {9, "x\n3", true, kNoTransferInstructionFlags, true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.target << " " << c.engineVersion << " " << c.trees);
        SerializedFileWriteOptions options;
        options.targetPlatform = c.target;
        options.engineVersion = c.engineVersion;
        options.typeTrees = c.trees;
        LogRecorder log;
        EXPECT_EQ(Opens(Write(options), c.flags), c.opens);
        if (c.message != nullptr)
            EXPECT_EQ(log.Count(c.message), 1u);
        else
            EXPECT_TRUE(log.Messages().empty());
    }
}

TEST_F(SerializedFileTest, BuiltinFileHidesObjects)
{
    // The hide flags come from the flag passed on opening; the test sets none on the stored
    // object, whose own fields are read as usual.
    SerializedFile* file = Open(Write(SerializedFileWriteOptions()), kBuiltinResourcesFile);
    ASSERT_NE(file, nullptr);
    StoredThing* first = Create<StoredThing>();
    file->ReadObject(1, kCreateObjectDefault, true, nullptr, nullptr, *first);
    EXPECT_EQ(first->GetHideFlags(), 0x3F);
    EXPECT_EQ(first->m_Value, m_First->m_Value);
    file->Release();
}

TEST_F(SerializedFileTest, SizeMismatchNamesTheClassAndKeepsWhatWasRead)
{
    ShortReader* stored = Create<ShortReader>();
    stored->m_A = 11;
    stored->m_B = 12;
    m_Contents.objects = {WrittenObject{1, stored}};
    const std::vector<uint8_t> bytes = Write(SerializedFileWriteOptions());
    // Set after the bytes are written, so m_A and m_B are both stored, 8 bytes, and the read stops
    // after m_A, 4 bytes. What was read before the mismatch is kept.
    ShortReader::s_Short = true;
    SerializedFile* file = Open(bytes);
    ASSERT_NE(file, nullptr);
    ShortReader* read = Create<ShortReader>();
    LogRecorder log;
    file->ReadObject(1, kCreateObjectDefault, true, nullptr, nullptr, *read);
    EXPECT_EQ(log.Count("Mismatched serialization in the builtin class 'ShortReader'. (Read 4 bytes but expected "
                        "8 bytes)"),
              1u);
    EXPECT_EQ(read->m_A, 11);
    file->Release();

    // This recorder takes over from log, which is still alive; being declared later, it is
    // destroyed first. The call after it passes the expected size before the size read.
    LogRecorder scriptLog;
    OutOfBoundsReadingError(kScriptClassID, 8, 4);
    EXPECT_EQ(scriptLog.Count("A script behaviour has a different serialization layout when loading. (Read 4 bytes "
                              "but expected 8 bytes)\nDid you #ifdef KORVA_EDITOR"),
              1u);
}

TEST_F(SerializedFileTest, QueriesAndExternals)
{
    FileIdentifier external;
    external.pathName = "library/korva default resources";
    external.guid = KorvaGUID(0, 0, 14, 0);
    external.type = 0;
    m_Contents.externals = {external};
    SerializedFile* file = Open(Write(SerializedFileWriteOptions()));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsAvailable(2));
    EXPECT_FALSE(file->IsAvailable(3));
    EXPECT_EQ(file->GetClassID(1), kStoredThingClassID);
    EXPECT_EQ(file->GetTypeTree(1), nullptr);
    dynamic_array<int64_t> ids;
    file->GetAllFileIDs(ids);
    EXPECT_EQ(ids.size(), 2u);
    int classID = 0;
    LocalSerializedObjectIdentifier script;
    MemLabelId label = kMemDefault;
    EXPECT_TRUE(file->GetProduceData(1, classID, script, label));
    EXPECT_EQ(script.localSerializedFileIndex, -1);
    EXPECT_EQ(label, kMemBaseObject);
    EXPECT_FALSE(file->GetProduceData(9, classID, script, label));
    ASSERT_EQ(file->GetExternalRefs().size(), 1u);
    EXPECT_EQ(file->GetExternalRefs()[0].guid, external.guid);
    EXPECT_EQ(file->GetExternalRefs()[0].pathName, external.pathName);
    file->AddExternalRef(external);
    EXPECT_EQ(file->GetExternalRefs().size(), 2u);
    // Retain raises the count from 1 to 2, so two releases are needed to let the file go.
    file->Retain();
    EXPECT_EQ(file->GetRefCount(), 2);
    file->Release();
    file->Release();
}

TEST_F(SerializedFileTest, LegacyFilesTakeScriptReferencesFromTheStoredTreeAndRemapBuiltinScripts)
{
    FileIdentifier builtinByGUID;
    builtinByGUID.guid = KorvaGUID(0, 0, 14, 0);
    builtinByGUID.pathName = "resources/other name";
    FileIdentifier builtinByPath;
    builtinByPath.pathName = "library/korva default resources";
    FileIdentifier otherFile;
    otherFile.guid = KorvaGUID(1, 2, 3, 4);
    otherFile.pathName = "sharedassets3.assets";

    struct Case
    {
        int version;
        bool big;
        const FileIdentifier* external;
        int64_t scriptLocalID;
        int expectedClassID;
    };
    // An object becomes class 218 only if both parts fit: the external is the builtin file, known
    // by its GUID under another name or by its path without the GUID, and the local ID is the
    // builtin script's. The third case fails on the file and the fourth on the ID, so both stay
    // script components.
    const Case cases[] = {
        {10, false, &builtinByGUID, kLegacyBuiltinScriptLocalID, 218},
        {9, true, &builtinByPath, kLegacyBuiltinScriptLocalID, 218},
        {10, true, &otherFile, kLegacyBuiltinScriptLocalID, kScriptClassID},
        {9, false, &builtinByGUID, 11, kScriptClassID},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " big " << c.big << " script "
                                        << c.scriptLocalID << " in " << c.external->pathName);
        LegacyBehaviour* first = Create<LegacyBehaviour>();
        LegacyBehaviour* second = Create<LegacyBehaviour>();
        first->m_Value = 5;
        for (LegacyBehaviour* behaviour : {first, second})
        {
            // File indices of externals count from 1, so this means the first and only external of
            // the case. The path ID is narrowed to the 32 bits that LegacyReference stores.
            behaviour->m_Script.m_FileID = 1;
            behaviour->m_Script.m_PathID = (int32_t)c.scriptLocalID;
        }
        m_Contents.objects = {WrittenObject{1, first}, WrittenObject{2, second}};
        m_Contents.externals = {*c.external};
        SerializedFileWriteOptions options;
        options.version = c.version;
        options.bigEndian = c.big;
        options.typeTrees = true;
        std::vector<uint8_t> bytes = Write(options);
        // Both objects become script components.
        PutValue<int16_t>(bytes, FindTableClassID(bytes, kLegacyBehaviourClassID, c.big, 0), kScriptClassID, c.big);
        // The entry patched just before no longer matches, its class ID now differing from its
        // type key, so n = 0 finds the second object this time.
        PutValue<int16_t>(bytes, FindTableClassID(bytes, kLegacyBehaviourClassID, c.big, 0), kScriptClassID, c.big);

        LogRecorder log;
        SerializedFile* file = Open(bytes);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(log.Messages().empty());
        // Both objects share one script type entry.
        ASSERT_EQ(file->GetScriptTypes().size(), 1u);
        EXPECT_EQ(file->GetScriptTypes()[0].localSerializedFileIndex, 1);
        EXPECT_EQ(file->GetScriptTypes()[0].localIdentifierInFile, c.scriptLocalID);
        for (int64_t localID = 1; localID <= 2; ++localID)
        {
            int classID = 0;
            LocalSerializedObjectIdentifier produced;
            MemLabelId label;
            ASSERT_TRUE(file->GetProduceData(localID, classID, produced, label));
            EXPECT_EQ(classID, c.expectedClassID);
            // A remapped object no longer has a script, so it reports index -1 and identifier 0.
            EXPECT_EQ(produced.localSerializedFileIndex, c.expectedClassID == kScriptClassID ? 1 : -1);
            EXPECT_EQ(produced.localIdentifierInFile, c.expectedClassID == kScriptClassID ? c.scriptLocalID : 0);
        }
        LegacyBehaviour* read = Create<LegacyBehaviour>();
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, nullptr, *read);
        EXPECT_EQ(read->m_Value, 5);
        // Remapping does not touch the object's data: the reference inside it is read back as
        // stored, also for class 218.
        EXPECT_EQ(read->m_Script.m_PathID, c.scriptLocalID);
        file->Release();
    }
}

TEST_F(SerializedFileTest, LegacyScriptExtractionFailures)
{
    LegacyBehaviour* behaviour = Create<LegacyBehaviour>();
    m_Contents.objects = {WrittenObject{1, behaviour}, WrittenObject{2, m_First}};
    SerializedFileWriteOptions options;
    options.version = 10;
    options.typeTrees = true;
    const std::vector<uint8_t> base = Write(options);
    const size_t classAt = FindTableClassID(base, kLegacyBehaviourClassID, false);
    const uint32_t storedSize = GetValue<uint32_t>(base, classAt - 8);
    // m_Script ends at byte 20 of the object, so the sizes of 20 and 19 patched in by the cases do
    // not reach past the stored data.
    ASSERT_GE(storedSize, 20u);

    struct Case
    {
        const char* name;
        void (*damage)(std::vector<uint8_t>&, size_t classAt);
        bool opens;
    };
    // m_Script is 8 bytes at 12, so a size of 20 just holds it and 19 is one byte short. The last
    // case instead turns the StoredThing into a script component, whose tree has no such field.
    // Each damage overwrites in place, so classAt found in base is valid for the copies.
    const Case cases[] = {
        {"m_Script ends at the object's end",
         [](std::vector<uint8_t>& b, size_t at) {
             PutValue<int16_t>(b, at, kScriptClassID, false);
             PutValue<uint32_t>(b, at - 8, 20, false);
         },
         true},
        {"m_Script offset past the object",
         [](std::vector<uint8_t>& b, size_t at) {
             PutValue<int16_t>(b, at, kScriptClassID, false);
             PutValue<uint32_t>(b, at - 8, 19, false);
         },
         false},
        {"a stored tree without m_Script",
         [](std::vector<uint8_t>& b, size_t) {
             PutValue<int16_t>(b, FindTableClassID(b, kStoredThingClassID, false), kScriptClassID, false);
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = base;
        c.damage(bytes, classAt);
        LogRecorder log;
        EXPECT_EQ(Opens(bytes), c.opens);
        EXPECT_EQ(log.Count("Script extraction failure"), c.opens ? 0u : 1u);
    }

    // Without trees no script reference can be found.
    options.typeTrees = false;
    std::vector<uint8_t> bytes = Write(options);
    const size_t noTreeAt = FindTableClassID(bytes, kLegacyBehaviourClassID, false);
    PutValue<int16_t>(bytes, noTreeAt, kScriptClassID, false);
    LogRecorder log;
    EXPECT_FALSE(Opens(bytes));
    EXPECT_EQ(log.Count("Script extraction failure"), 1u);
}

TEST_F(SerializedFileTest, DeprecatedClassIDsAreRemapped)
{
    m_Contents.objects.clear();
    for (int64_t localID = 1; localID <= 5; ++localID)
        m_Contents.objects.push_back(WrittenObject{localID, Create<StoredThing>()});
    std::vector<uint8_t> bytes = Write(SerializedFileWriteOptions());
    const int stored[] = {1012, 241, 243, 245};
    // Patching the class ID takes an entry out of the search, so n = 0 moves on by one object each
    // time: local ID 1 gets 1012, 2 gets 241, 3 gets 243 and 4 gets 245. The fifth is left as
    // written and shows that a current ID is not remapped.
    for (int i = 0; i < 4; ++i)
        PutNative<int16_t>(bytes, FindTableClassID(bytes, kStoredThingClassID, false, 0), (int16_t)stored[i]);
    SerializedFile* file = Open(bytes);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetClassID(1), 1011);
    EXPECT_EQ(file->GetClassID(2), 240);
    EXPECT_EQ(file->GetClassID(3), 273);
    EXPECT_EQ(file->GetClassID(4), 272);
    EXPECT_EQ(file->GetClassID(5), kStoredThingClassID);
    file->Release();
}

TEST_F(SerializedFileTest, ScriptComponentThroughAFile)
{
    DizeVevozidez* behaviour = Create<DizeVevozidez>();
    behaviour->SetEnabled(false);
    FileIdentifier scripts;
    scripts.pathName = "sharedassets0.assets";
    m_Contents.externals = {scripts};
    LocalSerializedObjectIdentifier script;
    script.localSerializedFileIndex = 1;
    script.localIdentifierInFile = 11500;
    m_Contents.scriptTypes = {script};
    m_Contents.objects = {WrittenObject{1, behaviour, 0, 0}, WrittenObject{2, m_First}};
    std::vector<uint8_t> bytes = Write(SerializedFileWriteOptions());

    SerializedFile* file = Open(bytes);
    ASSERT_NE(file, nullptr);
    int classID = 0;
    LocalSerializedObjectIdentifier produced;
    MemLabelId label;
    ASSERT_TRUE(file->GetProduceData(1, classID, produced, label));
    EXPECT_EQ(classID, kScriptClassID);
    EXPECT_EQ(produced.localSerializedFileIndex, 1);
    EXPECT_EQ(produced.localIdentifierInFile, 11500);
    DizeVevozidez* read = Create<DizeVevozidez>();
    // The opposite of the stored state, so a false afterwards must come from the file.
    read->SetEnabled(true);
    LogRecorder log;
    file->ReadObject(1, kCreateObjectDefault, true, nullptr, nullptr, *read);
    EXPECT_FALSE(read->GetEnabled());
    // The script asset is not loaded here: the component says so, and nothing else is logged.
    EXPECT_EQ(log.Count("The referenced script on this Behaviour is missing!"), log.Messages().size());
    file->Release();

    // Stored 4 bytes longer than the component reads.
    const size_t sizeAt = FindTableClassID(bytes, kScriptClassID, false) - 8;
    const uint32_t size = GetValue<uint32_t>(bytes, sizeAt);
    // The longer range reaches into the data of the object stored next, so the file still opens;
    // the error shows up on reading, when the component takes size bytes out of size + 4.
    PutNative<uint32_t>(bytes, sizeAt, size + 4);
    file = Open(bytes);
    ASSERT_NE(file, nullptr);
    file->ReadObject(1, kCreateObjectDefault, true, nullptr, nullptr, *read);
    const std::string expected = "A script behaviour has a different serialization layout when loading. (Read " +
                                 std::to_string(size) + " bytes but expected " + std::to_string(size + 4) +
                                 " bytes)\nDid you #ifdef KORVA_EDITOR a section of your serialized properties in "
                                 "any of your scripts?";
    EXPECT_EQ(log.Count(expected), 1u);
    file->Release();
}

TEST_F(SerializedFileTest, ScriptTypesAreAlwaysReadSafely)
{
    // The -1 is the one difference in how the two StoredThing objects are listed. It makes the
    // first be read by its stored tree, though that tree equals the code's layout, while the
    // second is streamed.
    m_Contents.objects = {WrittenObject{1, m_First, -1}, WrittenObject{2, m_Second}};
    for (int version : {13, 15})
    {
        SCOPED_TRACE(version);
        SerializedFileWriteOptions options;
        options.version = version;
        options.typeTrees = true;
        SerializedFile* file = Open(Write(options));
        ASSERT_NE(file, nullptr);
        StoredThing* first = Create<StoredThing>();
        StoredThing* second = Create<StoredThing>();
        bool safe = false;
        file->ReadObject(1, kCreateObjectDefault, true, nullptr, &safe, *first);
        EXPECT_TRUE(safe);
        EXPECT_EQ(first->m_Text, "abc");
        EXPECT_EQ(first->m_List, m_First->m_List);
        EXPECT_EQ(first->m_Float, 2.5f);
        // The same layout under its class ID is streamed.
        file->ReadObject(2, kCreateObjectDefault, true, nullptr, &safe, *second);
        // safe was left true by the first read, so a false here was set by the second call.
        EXPECT_FALSE(safe);
        EXPECT_EQ(second->m_Text, "second object");
        file->Release();
    }
}

TEST_F(SerializedFileTest, VersionEightLayout)
{
    for (int big = 0; big < 2; ++big)
    {
        SCOPED_TRACE(big);
        SerializedFileWriteOptions options;
        options.version = 8;
        options.bigEndian = big != 0;
        const std::vector<uint8_t> bytes = Write(options);
        // The four header numbers are read high byte first in both rounds; the fields from the
        // metadata on follow big.
        const uint32_t metadataSize = GetValue<uint32_t>(bytes, 0, true);
        EXPECT_EQ(GetValue<uint32_t>(bytes, 4, true), bytes.size());
        EXPECT_EQ(GetValue<uint32_t>(bytes, 8, true), 8u);
        EXPECT_EQ(GetValue<uint32_t>(bytes, 12, true), 0u); // data offset
        // The metadata closes the file, its first byte the endianness.
        const size_t meta = bytes.size() - metadataSize;
        EXPECT_EQ(bytes[meta], big);
        // One byte of endianness and 6 of text put the target at 7, the type count at 11, the
        // ignored word at 15, the object count at 19 and the first entry at 23.
        EXPECT_EQ(std::string((const char*)&bytes[meta + 1]), "1.0.3");
        EXPECT_EQ(GetValue<int32_t>(bytes, meta + 7, big), 9);   // target
        EXPECT_EQ(GetValue<int32_t>(bytes, meta + 11, big), 0);  // no types
        EXPECT_EQ(GetValue<int32_t>(bytes, meta + 19, big), 2);  // objects, after the ignored word
        EXPECT_EQ(GetValue<int32_t>(bytes, meta + 23, big), 1);  // 32-bit local identifier
        EXPECT_EQ(GetValue<uint32_t>(bytes, meta + 27, big), 20u); // data right after the header
        EXPECT_EQ(GetValue<int32_t>(bytes, 20, big), m_First->m_Value);
        EXPECT_TRUE(Opens(bytes));
    }
}

TEST_F(SerializedFileTest, SixtyFourBitIdentifiersArePaddedFromTheMetadataStartAndHighWordFirst)
{
    // The high word is 1 and the low word 2, so swapped words would show, and the value does not
    // fit in 32 bits.
    const int64_t kWideID = 0x100000002LL;
    m_Contents.objects = {WrittenObject{1, m_First}, WrittenObject{kWideID, m_Second}};
    for (int version : {14, 15})
        for (int big = 0; big < 2; ++big)
        {
            SCOPED_TRACE(testing::Message() << "version " << version << " big " << big);
            SerializedFileWriteOptions options;
            options.version = version;
            options.bigEndian = big != 0;
            const std::vector<uint8_t> bytes = Write(options);
            // "1.0.3" and NUL, target, tree flag, type count, one type: the object count at 35, one byte of
            // padding, then the first identifier at 40.
            const size_t meta = kSerializedFileHeaderSize;
            EXPECT_EQ(GetValue<int32_t>(bytes, meta + 35, big), 2);
            EXPECT_EQ(bytes[meta + 39], 0);
            EXPECT_EQ(GetValue<int64_t>(bytes, meta + 40, big), 1);
            // Entries are 24 bytes (25 with the stripped byte, padded to 28).
            const size_t second = meta + 40 + (version == 14 ? 24 : 28);
            const uint8_t bigForm[] = {0, 0, 0, 1, 0, 0, 0, 2};
            const uint8_t littleForm[] = {2, 0, 0, 0, 1, 0, 0, 0};
            EXPECT_EQ(std::memcmp(&bytes[second], big ? bigForm : littleForm, 8), 0);
            if (version == 15)
            {
                // The first entry's 25 bytes are followed by three zero bytes, which bring it to
                // 28.
                EXPECT_EQ(bytes[second - 3] | bytes[second - 2] | bytes[second - 1], 0);
            }

            SerializedFile* file = Open(bytes);
            ASSERT_NE(file, nullptr);
            EXPECT_EQ(file->GetHighestID(), kWideID);
            StoredThing* read = Create<StoredThing>();
            file->ReadObject(kWideID, kCreateObjectDefault, true, nullptr, nullptr, *read);
            EXPECT_EQ(read->m_Text, "second object");
            file->Release();

            // The same file two bytes into a larger one: the padding still counts from the metadata start.
            std::vector<uint8_t> embedded(2, 0xEE);
            embedded.insert(embedded.end(), bytes.begin(), bytes.end());
            Store(embedded);
            SerializedFile* inner = new SerializedFile();
            // The 2 is where the inner file starts in the larger one. Its metadata now begins at
            // 22 and the first identifier lies at 62; padding counted from the larger file's start
            // would look for it at 64.
            ASSERT_TRUE(inner->InitializeRead(m_Path.c_str(), ResourceImageGroup(), 256, 2,
                                              kNoTransferInstructionFlags, 2, -1));
            ASSERT_EQ(inner->GetObjects().size(), 2u);
            EXPECT_EQ(inner->GetObjects()[1].first, kWideID);
            inner->Release();
        }
}

TEST_F(SerializedFileTest, ExternalsGrowInBlocksWithoutMoving)
{
    SerializedFile* file = Open(Write(SerializedFileWriteOptions()));
    ASSERT_NE(file, nullptr);
    FileIdentifier external;
    external.pathName = "first";
    file->AddExternalRef(external);
    // Kept across the 1499 additions that follow: entries live in blocks that stay put, where a
    // std::vector would reallocate and leave this pointer dangling.
    const FileIdentifier* first = &file->GetExternalRefs()[0];
    for (int i = 1; i < 1500; ++i)
    {
        external.pathName = "file " + std::to_string(i);
        file->AddExternalRef(external);
    }
    ASSERT_EQ(file->GetExternalRefs().size(), 1500u);
    EXPECT_EQ(file->GetExternalRefs().block_size(), (size_t)kExternalBlockSize);
    EXPECT_EQ(file->GetExternalRefs().block_count(), 2u);
    EXPECT_EQ(&file->GetExternalRefs()[0], first);
    EXPECT_EQ(first->pathName, "first");
    EXPECT_EQ(file->GetExternalRefs()[1499].pathName, "file 1499");
    size_t visited = 0;
    for (const FileIdentifier& entry : file->GetExternalRefs())
        visited += entry.pathName.empty() ? 0 : 1;
    EXPECT_EQ(visited, 1500u);
    file->Release();
}
