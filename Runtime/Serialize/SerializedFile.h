/*
 * Declares the index of a stored object file: m_Objects pairs a local ID with the byte range and
 * type details of one object, so that a single object can be looked up by ID and read by itself.
 * The queries on IDs are built on that table, which has to stay sorted by ID, while types, script
 * types and externals are kept beside it. InitializeRead takes the path, block settings and
 * offsets, and the metadata getters show only the member defaults until a read has filled them in.
 * The instance owns its reader and carries its own reference count, so it is shared by pointer and
 * cannot be copied.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Runtime/Allocator/MemoryLabels.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/LocalSerializedObjectIdentifier.h"
#include "Runtime/Serialize/SerializationCaching/ResourceImage.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/KorvaGUID.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/block_vector.h"

// Only declared here, so the constructor and destructor of SerializedFile must be defined where
// the full type is known; the unique_ptr member could not delete the reader otherwise.
class CacheReaderBase;

// Another file that references of a serialized file point into.
struct FileIdentifier
{
    KorvaStr pathName;
    int type = 0;
    KorvaGUID guid;
};

enum
{
    kSerializedFileMinVersion = 2,
    kSerializedFileMaxVersion = 15,
    kSerializedFileHeaderSize = 20,
    kSerializedFileTargetPlatform = 9,
    kScriptClassID = 114,          // script behaviours
    kLegacyBuiltinScriptLocalID = 12000,
    kExternalBlockSize = 1024
};

extern const char kSerializedFileEngineVersion[];     // "1.0.3"
extern const char kSerializedFileAssetBundleFormat[]; // "2"

// A stored file of objects: header, metadata (types, object table, script types, externals) and data.
class SerializedFile
{
public:
    // Owning the tree through a unique_ptr makes a Type movable but not copyable.
    struct Type
    {
        uint8_t scriptID[16] = {};
        uint8_t oldTypeHash[16] = {};
        std::unique_ptr<TypeTree> typeTree;
        int equalState = -1; // -1 not compared, 0 equal to the code's layout, 1 different

        void CompareAgainstNewType(TypeTree* newType);
    };

    struct ObjectInfo
    {
        uint32_t byteStart = 0; // from the base offset
        uint32_t byteSize = 0;
        int32_t typeKey = 0;
        int16_t classID = 0;
        int16_t scriptTypeIndex = -1;
        uint8_t stripped = 0;
    };

    SerializedFile();

    // The default readableEnd of -1 lies outside the range of real offsets. m_ReadableEnd is
    // unsigned, so storing -1 unchanged would give the largest size_t.
    bool InitializeRead(const KorvaStr& path, const ResourceImageGroup& resourceImages, size_t blockSize,
                        int blockCount, TransferInstructionFlags flags, size_t baseOffset = 0,
                        int64_t readableEnd = -1);
    bool ReadHeader();

    void ReadObject(int64_t localID, ObjectCreationMode mode, bool isPersistent, const TypeTree** usedTree,
                    bool* didSafeRead, Object& object);

    bool IsAvailable(int64_t localID) const { return FindObject(localID) != nullptr; }
    int GetClassID(int64_t localID) const;
    const TypeTree* GetTypeTree(int64_t localID) const;
    // Takes the last entry, so the result is right only while m_Objects is sorted by ascending ID:
    // IDs -5, 3 and 8 give 8. An empty table gives 0.
    int64_t GetHighestID() const { return m_Objects.empty() ? 0 : m_Objects.back().first; }
    void GetAllFileIDs(dynamic_array<int64_t>& fileIDs) const;
    bool GetProduceData(int64_t localID, int& classID, LocalSerializedObjectIdentifier& script,
                        MemLabelId& label) const;

    typedef block_vector<FileIdentifier> ExternalRefs;
    // Appends without looking for a duplicate, so the indexes of earlier entries do not change.
    void AddExternalRef(const FileIdentifier& external) { m_Externals.push_back(external); }
    const ExternalRefs& GetExternalRefs() const { return m_Externals; }
    const std::vector<LocalSerializedObjectIdentifier>& GetScriptTypes() const { return m_ScriptTypes; }
    const std::vector<std::pair<int64_t, ObjectInfo> >& GetObjects() const { return m_Objects; }

    bool ShouldSwapEndian() const { return m_ByteSwap; }
    bool HasTypeTrees() const { return m_HasTypeTrees; }
    int GetTargetPlatform() const { return m_TargetPlatform; }
    int GetVersion() const { return m_Version; }
    TransferInstructionFlags GetFlags() const { return m_Options; }
    bool IsDirty() const { return m_IsDirty; }
    void SetDirty(bool dirty) { m_IsDirty = dirty; }
    // Loaded from the memory file system or a cache, not from the path it is known by.
    bool IsMemoryStream() const { return m_MemoryStream; }
    void SetIsMemoryStream(bool memoryStream) { m_MemoryStream = memoryStream; }

    void Retain() { m_RefCount.fetch_add(1); }
    void Release();
    // A snapshot: another thread may change the count before the caller acts on the value.
    int GetRefCount() const { return m_RefCount.load(); }

    ~SerializedFile();

private:
    SerializedFile(const SerializedFile&) = delete;
    SerializedFile& operator=(const SerializedFile&) = delete;

    // Null means that the ID is not in the table, which is what IsAvailable tests.
    const ObjectInfo* FindObject(int64_t localID) const;
    bool ReadMetadata(int version, uint32_t dataOffset, const uint8_t* data, size_t size, uint32_t fileSize);
    bool ExtractLegacyScriptReferences();
    void PatchRemapDeprecatedClasses();

    std::map<int32_t, Type> m_Types;
    size_t m_BaseOffset = 0;
    size_t m_ReadableEnd = 0;
    std::vector<std::pair<int64_t, ObjectInfo> > m_Objects;
    bool m_ByteSwap = false;
    bool m_IsDirty = false;
    bool m_MemoryStream = false;
    TransferInstructionFlags m_Options = kNoTransferInstructionFlags;
    bool m_HasTypeTrees = false;
    int m_TargetPlatform = -2;
    MemLabelId m_MemoryLabel = kMemBaseObject;
    std::vector<LocalSerializedObjectIdentifier> m_ScriptTypes;
    ExternalRefs m_Externals;
    std::unique_ptr<CacheReaderBase> m_ReadFile;
    ResourceImageGroup m_ResourceImageGroup;
    // Has no initialiser here, unlike the plain members around it, so the constructor has to set
    // the starting count.
    std::atomic<int> m_RefCount;
    int m_Version = 0;
};

// The size error of an object whose Transfer read another byte count than stored.
void OutOfBoundsReadingError(int classID, int expected, int read);
