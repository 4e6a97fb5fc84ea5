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
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Tools/DataBuilder/SerializedFileWriter.h"

namespace
{
enum
{
    kStoredThingClassID = 290,
    kShortReaderClassID = 291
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
    if (!(transfer.IsReading() && s_Short))
        transfer.Transfer(m_B, "m_B");
}

IMPLEMENT_CLASS_FULL(StoredThing, StoredThing, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(StoredThing)
IMPLEMENT_CLASS_FULL(ShortReader, ShortReader, false, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ShortReader)

namespace
{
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
        static bool registered = false;
        if (registered)
            return;
        registered = true;
        RegisterAllClasses();
        RegisterClass_StoredThing();
        RegisterClass_ShortReader();
        Object::InitializeAllClasses();
        InitializeAsyncReadManager();
    }

    void SetUp() override
    {
        char name[] = "/tmp/korva_serialized_XXXXXX";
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
        m_Contents.objects = {WrittenObject{2, m_Second}, WrittenObject{1, m_First}};
        StoredThing::s_FloatAsInt = false;
        ShortReader::s_Short = false;
    }

    void TearDown() override
    {
        GetPersistentManager().ClearActiveNameSpace();
        GetPersistentManager().ClearActiveNameSpaceForWriting();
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

    std::vector<uint8_t> Write(const SerializedFileWriteOptions& options)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(WriteSerializedFile(m_Contents, options, bytes));
        return bytes;
    }

    void Store(const std::vector<uint8_t>& bytes)
    {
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
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = (uint8_t)(value >> (24 - 8 * i));
}

template<class T>
void PutNative(std::vector<uint8_t>& bytes, size_t offset, T value)
{
    std::memcpy(&bytes[offset], &value, sizeof(T));
}

// Default-form file (version 15, little-endian, no trees): offsets inside it.
const size_t kMetadataStart = 20;
const size_t kObjectCountAt = kMetadataStart + 6 + 4 + 1 + 4 + 4 + 16;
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
                GetPersistentManager().MakeObjectPersistent(m_Second->GetInstanceID(), m_Path.c_str(), 2);
                SCOPED_TRACE(testing::Message() << "version " << version << " big " << big << " trees " << trees);
                SerializedFileWriteOptions options;
                options.version = version;
                options.bigEndian = big != 0;
                options.typeTrees = trees != 0;
                const std::vector<uint8_t> bytes = Write(options);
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
    std::memcpy(&secondStart, &base[kFirstObjectAt + 28 + 8], 4);
    const uint32_t dataOffset = base[12] << 24 | base[13] << 16 | base[14] << 8 | base[15];

    struct Case
    {
        const char* name;
        void (*damage)(std::vector<uint8_t>&, uint32_t fileSize, uint32_t secondEnd);
        bool opens;
    };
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
    file->Retain();
    EXPECT_EQ(file->GetRefCount(), 2);
    file->Release();
    file->Release();
}
