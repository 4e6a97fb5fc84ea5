/*
 * Opens a serialized file, parses its header and metadata into tables of types, objects, scripts
 * and external files, and then fills objects from their stored bytes on request. InitializeRead
 * must succeed first: it opens the file and runs ReadHeader, which passes the metadata block to
 * ReadMetadata and then fixes up old script references and class numbers. Lookups by local
 * identifier go through FindObject, a binary search that relies on the order checked while
 * parsing. ReadObject compares a type's stored layout with the current one at most once, then
 * picks a plain streamed read or one guided by the stored type tree.
 */
#include "Runtime/Serialize/SerializedFile.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Serialize/SerializationCaching/FileCacherRead.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/LogAssert.h"

const char kSerializedFileEngineVersion[] = "1.0.3";
const char kSerializedFileAssetBundleFormat[] = "2";

namespace
{
const char kScriptExtractionFailure[] = "Script extraction failure";
const int kAllHideFlags = 0x3F;

// Reads the fields of a metadata block, failing (and staying failed) when a field would pass its end.
class MetadataReader
{
public:
    MetadataReader(const uint8_t* data, size_t size, bool swap)
        : m_Begin(data), m_Cursor(data), m_End(data + size), m_Swap(swap)
    {
    }

    template<class T>
    bool Read(T& value)
    {
        // The remaining size is compared, rather than a cursor moved ahead, so no pointer is ever
        // formed past the block's end. A failed read leaves the value as it was.
        if (!m_Ok || (size_t)(m_End - m_Cursor) < sizeof(T))
            return m_Ok = false;
        std::memcpy(&value, m_Cursor, sizeof(T));
        m_Cursor += sizeof(T);
        if (m_Swap)
            SwapEndianBytes(value);
        return true;
    }

    bool ReadBytes(void* dst, size_t size)
    {
        if (!m_Ok || (size_t)(m_End - m_Cursor) < size)
            return m_Ok = false;
        std::memcpy(dst, m_Cursor, size);
        m_Cursor += size;
        return true;
    }

    // Up to the NUL or the end of the block.
    KorvaStr ReadString()
    {
        // Never fails by itself: at the end of the block it returns an empty string, and text
        // without a terminator simply stops there.
        const uint8_t* start = m_Cursor;
        while (m_Cursor < m_End && *m_Cursor != 0)
            ++m_Cursor;
        KorvaStr text((const char*)start, (size_t)(m_Cursor - start));
        if (m_Cursor < m_End)
            ++m_Cursor;
        return text;
    }

    // Padding to a multiple of 4 from the block start.
    bool Align()
    {
        const size_t offset = (size_t)(m_Cursor - m_Begin);
        // The outer remainder turns a padding of 4 into 0: offset 5 needs 3 bytes, offset 8 needs
        // none.
        const size_t padding = (4 - offset % 4) % 4;
        if ((size_t)(m_End - m_Cursor) < padding)
            return m_Ok = false;
        m_Cursor += padding;
        return true;
    }

    // A local identifier: int32 sign-extended before version 14, then padded int64.
    bool ReadLocalIdentifier(int version, int64_t& identifier)
    {
        if (version < 14)
        {
            int32_t small = 0;
            Read(small);
            identifier = small;
            return m_Ok;
        }
        // The result can be ignored, because a failed alignment clears m_Ok and the read below
        // then fails as well.
        Align();
        return Read(identifier);
    }

    // A count whose entries of at least minimumSize bytes each must fit in the rest of the block.
    bool ReadCount(int32_t& count, size_t minimumSize)
    {
        if (!Read(count))
            return false;
        // The product is taken in 64 bits so that a huge count cannot wrap. With 100 bytes left
        // and entries of at least 20, a count of 5 passes and 6 is refused, before anything is
        // allocated for it.
        if (count < 0 || (uint64_t)count * minimumSize > (uint64_t)(m_End - m_Cursor))
            return m_Ok = false;
        return true;
    }

    // Handed out by reference so that ReadTypeTree can move it; the fields after a type tree are
    // read from wherever it then stands.
    const uint8_t*& Cursor() { return m_Cursor; }
    const uint8_t* End() const { return m_End; }
    bool Ok() const { return m_Ok; }

private:
    const uint8_t* m_Begin;
    const uint8_t* m_Cursor;
    const uint8_t* m_End;
    bool m_Swap;
    // Once false it stays false, which lets callers issue several reads in a row and check only
    // the last one or Ok().
    bool m_Ok = true;
};

// The header words are big-endian whatever the byte order of the rest: bytes 00 00 00 0F give 15
// on either kind of host.
uint32_t FromBigEndian(uint32_t value)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    SwapEndianBytes(value);
#endif
    return value;
}

bool IsBuiltinResourcesFile(const FileIdentifier& file)
{
    return file.guid == KorvaGUID(0, 0, 14, 0) || file.pathName == "library/korva default resources";
}

// Runs the object's own transfer over its byte range and returns how many bytes the cursor moved.
// The reader has to be set up before the transfer starts. Going out of bounds is reported apart
// from the count, and ReadObject treats either one as a layout mismatch.
template<bool kSwap>
size_t StreamedRead(Object& object, CacheReaderBase& source, const ResourceImageGroup* images,
                    TransferInstructionFlags flags, size_t position, size_t size, bool& outOfBounds)
{
    StreamedBinaryRead<kSwap> transfer;
    CachedReader& reader = transfer.Init(flags, object.GetMemoryLabel());
    reader.InitRead(source, position, size);
    if (images != nullptr)
        reader.InitResourceImages(*images);
    object.VirtualRedirectTransfer(transfer);
    outOfBounds = reader.IsOutOfBounds();
    return reader.End() - position;
}
}

void OutOfBoundsReadingError(int classID, int expected, int read)
{
    char message[512];
    if (classID == kScriptClassID)
        snprintf(message, sizeof(message),
                 "A script behaviour has a different serialization layout when loading. (Read %d bytes but "
                 "expected %d bytes)\nDid you #ifdef KORVA_EDITOR a section of your serialized properties in any "
                 "of your scripts?",
                 read, expected);
    else
    {
        // A class number without a known name gives null, which is printed as an empty name.
        const char* name = Object::ClassIDToString(classID);
        snprintf(message, sizeof(message),
                 "Mismatched serialization in the builtin class '%s'. (Read %d bytes but expected %d bytes)",
                 name != nullptr ? name : "", read, expected);
    }
    ErrorString(message);
}

// Sets the state to 0 when the stored layout can be streamed straight into the current one and to
// 1 otherwise; a missing tree on either side counts as different.
void SerializedFile::Type::CompareAgainstNewType(TypeTree* newType)
{
    equalState = (typeTree != nullptr && newType != nullptr &&
                  IsStreamedBinaryCompatible(typeTree->Root(), newType->Root()))
                     ? 0
                     : 1;
}

// The creator holds the first reference, so a file nobody else retains is destroyed by a single
// Release.
SerializedFile::SerializedFile() : m_Externals(kExternalBlockSize, kMemSerialization), m_RefCount(1) {}

SerializedFile::~SerializedFile() {}

void SerializedFile::Release()
{
    // fetch_sub returns the count before the decrement, so exactly one caller sees 1 and deletes.
    // The object must therefore come from new.
    if (m_RefCount.fetch_sub(1) == 1)
        delete this;
}

bool SerializedFile::InitializeRead(const KorvaStr& path, const ResourceImageGroup& resourceImages,
                                    size_t blockSize, int /*blockCount*/, TransferInstructionFlags flags,
                                    size_t baseOffset, int64_t readableEnd)
{
    m_ReadFile.reset(new FileCacherRead(path, blockSize));
    // An end of -1 stands for the whole file. Otherwise it is an absolute position in the opened
    // file, not one relative to the base offset.
    m_ReadableEnd = readableEnd == -1 ? m_ReadFile->GetFileLength() : (size_t)readableEnd;
    m_BaseOffset = baseOffset;
    m_ResourceImageGroup = resourceImages;
    m_Options = flags | kLoadedFromSerializedFile;
    // Only the caller's wish at this point; ReadHeader also turns swapping on when the file's own
    // endianness byte asks for it.
    m_ByteSwap = (flags & kSwapEndianess) != 0;
    return ReadHeader();
}

bool SerializedFile::ReadHeader()
{
    // The first test keeps the unsigned subtraction in the second from wrapping when the base lies
    // past the readable end.
    if (m_ReadableEnd < m_BaseOffset || m_ReadableEnd - m_BaseOffset < kSerializedFileHeaderSize)
        return false;
    uint8_t header[kSerializedFileHeaderSize];
    if (!ReadFileCache(*m_ReadFile, header, m_BaseOffset, sizeof(header)))
        return false;
    uint32_t words[4];
    std::memcpy(words, header, sizeof(words));
    const uint32_t metadataSize = FromBigEndian(words[0]);
    const uint32_t fileSize = FromBigEndian(words[1]);
    const uint32_t version = FromBigEndian(words[2]);
    uint32_t dataOffset = FromBigEndian(words[3]);

    if (metadataSize == 0xFFFFFFFFu || version < kSerializedFileMinVersion || version > kSerializedFileMaxVersion)
        return false;
    // Summed in 64 bits, so a large file size cannot wrap around and pass the check.
    if ((uint64_t)m_BaseOffset + fileSize > m_ReadableEnd)
        return false;

    // From version 9 the metadata follows the header and the endianness byte is part of the
    // header. Before that, the metadata closes the file and starts with that byte.
    uint8_t endianness;
    uint64_t metadataStart;
    uint32_t metadataLength;
    if (version >= 9)
    {
        // The metadata must lie inside the file.
        if (dataOffset > fileSize || (uint64_t)kSerializedFileHeaderSize + metadataSize > fileSize)
            return false;
        endianness = header[16];
        metadataStart = m_BaseOffset + kSerializedFileHeaderSize;
        metadataLength = metadataSize;
    }
    else
    {
        if (metadataSize == 0 || metadataSize > fileSize)
            return false;
        // For a file of 1000 bytes with 200 of metadata, the endianness byte is at 800 and the
        // remaining 199 bytes start at 801. The size was checked to be nonzero, so taking one off
        // for this byte cannot wrap.
        const uint64_t endiannessPosition = m_BaseOffset + (uint64_t)(fileSize - metadataSize);
        if (!ReadFileCache(*m_ReadFile, &endianness, (size_t)endiannessPosition, 1))
            return false;
        metadataStart = endiannessPosition + 1;
        metadataLength = metadataSize - 1;
        // Object positions in these versions are already relative to the start of the file, so
        // nothing is added to them.
        dataOffset = 0;
    }
    if (endianness > 1)
        return false;
    m_Version = (int)version;

    std::vector<uint8_t> metadata(metadataLength);
    if (!ReadFileCache(*m_ReadFile, metadata.data(), (size_t)metadataStart, metadataLength))
        return false;
    m_ByteSwap = m_ByteSwap || endianness == 1;
    if (!ReadMetadata((int)version, dataOffset, metadata.data(), metadata.size(), fileSize))
        return false;
    // These versions have no script table in the metadata, so it is rebuilt from the objects. This
    // must come before the class remapping, which looks up each object's script in that table.
    if (version <= 10 && !ExtractLegacyScriptReferences())
        return false;
    PatchRemapDeprecatedClasses();
    return true;
}

// Fields are read strictly in stored order, with the version deciding which are present. An
// unneeded field still has to be read, or everything after it would be taken from the wrong place.
bool SerializedFile::ReadMetadata(int version, uint32_t dataOffset, const uint8_t* data, size_t size,
                                  uint32_t fileSize)
{
    MetadataReader reader(data, size, m_ByteSwap);
    KorvaStr engineVersion;
    if (version >= 7)
        engineVersion = reader.ReadString();
    if (version >= 8)
    {
        int32_t target = 0;
        if (!reader.Read(target))
            return false;
        m_TargetPlatform = target;
        if (target != kSerializedFileTargetPlatform)
        {
            char message[512];
            snprintf(message, sizeof(message),
                     "The file can not be loaded because it was created for another build target that is not "
                     "compatible with this platform.\nPlease make sure to build AssetBundles using the build "
                     "target platform that it is used by.\nFile's Build target is: %d\n",
                     target);
            ErrorString(message);
            return false;
        }
    }

    // Types.
    int32_t typeCount = 0;
    if (version >= 13)
    {
        // No check is needed here: if this read fails, the count below fails too.
        uint8_t present = 0;
        reader.Read(present);
        m_HasTypeTrees = present != 0;
        // Each entry holds at least a 4-byte key and a 16-byte hash.
        if (!reader.ReadCount(typeCount, 4 + 16))
            return false;
    }
    else
    {
        if (!reader.ReadCount(typeCount, 4))
            return false;
        // Without a flag of their own, older files are taken to have type trees as soon as they
        // list a type.
        m_HasTypeTrees = typeCount > 0;
    }
    for (int32_t i = 0; i < typeCount; ++i)
    {
        int32_t key = 0;
        if (!reader.Read(key))
            return false;
        Type& type = m_Types[key];
        if (version >= 13)
        {
            // From version 13, a negative key marks an entry that carries a 16-byte script ID
            // ahead of its hash.
            if (key < 0 && !reader.ReadBytes(type.scriptID, 16))
                return false;
            if (!reader.ReadBytes(type.oldTypeHash, 16))
                return false;
        }
        if (m_HasTypeTrees)
        {
            type.typeTree.reset(new TypeTree());
            if (!ReadTypeTree(*type.typeTree, reader.Cursor(), reader.End(), version, m_ByteSwap))
            {
                ErrorString("Invalid serialized file: a type tree could not be read.");
                return false;
            }
        }
    }
    if (version >= 7 && version <= 13)
    {
        // A field whose value is not used, read only to move past it.
        int32_t ignored;
        if (!reader.Read(ignored))
            return false;
    }

    // Objects, in ascending order of local identifier.
    const size_t objectEntrySize = (version >= 14 ? 8 : 4) + 4 + 4 + 4 + 2 + 2 + (version >= 15 ? 1 : 0);
    int32_t objectCount = 0;
    if (!reader.ReadCount(objectCount, objectEntrySize))
        return false;
    m_Objects.clear();
    m_Objects.reserve((size_t)objectCount);
    for (int32_t i = 0; i < objectCount; ++i)
    {
        int64_t localID = 0;
        ObjectInfo info;
        int16_t scriptIndex = -1;
        reader.ReadLocalIdentifier(version, localID);
        reader.Read(info.byteStart);
        reader.Read(info.byteSize);
        reader.Read(info.typeKey);
        reader.Read(info.classID);
        reader.Read(scriptIndex);
        if (version >= 15)
            reader.Read(info.stripped);
        // One check covers all the reads above, since a failure at any of them sticks.
        if (!reader.Ok())
            return false;
        // Before version 11 the stored value is read but dropped; ExtractLegacyScriptReferences
        // fills in the index later for script objects.
        info.scriptTypeIndex = version >= 11 ? scriptIndex : -1;
        // Identifiers must rise strictly, which also rules out duplicates. FindObject's binary
        // search depends on it.
        if (!m_Objects.empty() && localID <= m_Objects.back().first)
            return false;
        // Rebased from the data section to the start of the serialized file, so later users add
        // only m_BaseOffset. With a data offset of 4096, a stored start of 16 becomes 4112. The
        // sum is 64-bit, and must fit in 32 bits to be stored back.
        const uint64_t start = (uint64_t)info.byteStart + dataOffset;
        if (start + info.byteSize > fileSize || start > 0xFFFFFFFFu)
            return false;
        info.byteStart = (uint32_t)start;
        m_Objects.push_back(std::make_pair(localID, info));
    }

    if (version >= 11)
    {
        int32_t scriptCount = 0;
        if (!reader.ReadCount(scriptCount, 8))
            return false;
        m_ScriptTypes.resize((size_t)scriptCount);
        for (LocalSerializedObjectIdentifier& script : m_ScriptTypes)
        {
            int32_t fileIndex = 0;
            reader.Read(fileIndex);
            script.localSerializedFileIndex = fileIndex;
            if (!reader.ReadLocalIdentifier(version, script.localIdentifierInFile))
                return false;
        }
        // The script table comes after the objects, so their indices can only be checked now; -1
        // means no script.
        for (const std::pair<int64_t, ObjectInfo>& object : m_Objects)
            if (object.second.scriptTypeIndex != -1 &&
                (object.second.scriptTypeIndex < 0 || object.second.scriptTypeIndex >= scriptCount))
                return false;
    }

    int32_t externalCount = 0;
    // The minimum is a 16-byte GUID, a 4-byte type and the terminator of an empty path.
    if (!reader.ReadCount(externalCount, version >= 5 ? 16 + 4 + 1 : 1))
        return false;
    m_Externals.clear();
    for (int32_t i = 0; i < externalCount; ++i)
    {
        FileIdentifier external;
        if (version >= 5)
        {
            // This string is skipped, but the GUID starts only after it.
            if (version >= 6)
                reader.ReadString();
            for (uint32_t& word : external.guid.data)
                reader.Read(word);
            reader.Read(external.type);
        }
        external.pathName = reader.ReadString();
        if (!reader.Ok())
            return false;
        m_Externals.push_back(external);
    }
    if (version >= 5)
        reader.ReadString();

    // Without type trees there is no stored layout to compare with, so the engine version has to
    // match exactly. Files without objects and the built-in resources file are exempt.
    if (!m_Objects.empty() && !m_HasTypeTrees && (m_Options & kBuiltinResourcesFile) == 0)
    {
        // When the version text has a second line, only that line counts: "1.0.3\n2" is accepted
        // for its "2", whatever stands before the newline.
        const size_t newline = engineVersion.find('\n');
        const bool matches = newline != KorvaStr::npos
                                 ? engineVersion.substr(newline + 1) == kSerializedFileAssetBundleFormat
                                 : engineVersion == kSerializedFileEngineVersion;
        if (!matches)
        {
            const KorvaStr path = m_ReadFile != nullptr ? m_ReadFile->GetPathName() : KorvaStr();
            char message[1024];
            snprintf(message, sizeof(message),
                     "Invalid serialized file version. File: \"%s\". Expected version: 1.0.3. Actual version: %s.",
                     path.c_str(), engineVersion.c_str());
            ErrorString(message);
            return false;
        }
    }
    return reader.Ok();
}

// Finds each script object's m_Script field by adding up the stored sizes of the fields before it,
// reads the reference from the file and enters it in m_ScriptTypes. A script object without a type
// tree makes the whole load fail, as the field could not be located.
bool SerializedFile::ExtractLegacyScriptReferences()
{
    for (std::pair<int64_t, ObjectInfo>& object : m_Objects)
    {
        ObjectInfo& info = object.second;
        if (info.classID != kScriptClassID)
            continue;
        std::map<int32_t, Type>::const_iterator type = m_Types.find(info.typeKey);
        if (type == m_Types.end() || type->second.typeTree == nullptr)
        {
            ErrorString(kScriptExtractionFailure);
            return false;
        }
        uint64_t offset = 0;
        bool found = false;
        for (TypeTreeIterator child = type->second.typeTree->Root().Children(); !child.IsNull();
             child = child.Next())
        {
            if (std::strcmp(child.Name(), "m_Script") == 0)
            {
                found = true;
                break;
            }
            // A negative size means the field's length is not fixed, so the position of anything
            // after it is unknown and the search ends as not found.
            const int32_t size = child.GetNode().m_ByteSize;
            if (size < 0)
                break;
            offset += (uint64_t)size;
            // An aligned field pushes the next one to a multiple of 4: a 4-byte integer and an
            // aligned 1-byte flag reach 5, so the next field is at 8.
            if (child.GetNode().m_MetaFlag & kAlignBytesFlag)
                offset = (offset + 3) & ~(uint64_t)3;
        }
        // The reference must lie inside the object.
        if (!found || offset + 8 > info.byteSize)
        {
            ErrorString(kScriptExtractionFailure);
            return false;
        }
        // The reference is two 32-bit values, the file index and then the local identifier, read
        // raw and therefore still in the file's byte order.
        int32_t words[2];
        if (!ReadFileCache(*m_ReadFile, words, (size_t)(m_BaseOffset + info.byteStart + offset), 8))
        {
            ErrorString(kScriptExtractionFailure);
            return false;
        }
        if (m_ByteSwap)
        {
            SwapEndianBytes(words[0]);
            SwapEndianBytes(words[1]);
        }
        LocalSerializedObjectIdentifier script;
        script.localSerializedFileIndex = words[0];
        script.localIdentifierInFile = words[1];
        // Objects that share a script share one table entry, so an equal reference is searched for
        // before a new one is added.
        size_t index = 0;
        while (index < m_ScriptTypes.size() &&
               (m_ScriptTypes[index].localSerializedFileIndex != script.localSerializedFileIndex ||
                m_ScriptTypes[index].localIdentifierInFile != script.localIdentifierInFile))
            ++index;
        if (index == m_ScriptTypes.size())
            m_ScriptTypes.push_back(script);
        info.scriptTypeIndex = (int16_t)index;
    }
    return true;
}

// Changes only the class number, and for one built-in script the script index; typeKey stays as
// stored, so the type tree is still found under the old key.
void SerializedFile::PatchRemapDeprecatedClasses()
{
    for (std::pair<int64_t, ObjectInfo>& object : m_Objects)
    {
        ObjectInfo& info = object.second;
        if (info.classID == kScriptClassID && info.scriptTypeIndex >= 0 &&
            (size_t)info.scriptTypeIndex < m_ScriptTypes.size())
        {
            const LocalSerializedObjectIdentifier& script = m_ScriptTypes[info.scriptTypeIndex];
            // External files are numbered from 1 here, so index 1 is m_Externals[0]; zero and
            // negative indices are not external references.
            if (script.localSerializedFileIndex > 0 &&
                (size_t)script.localSerializedFileIndex <= m_Externals.size() &&
                script.localIdentifierInFile == kLegacyBuiltinScriptLocalID &&
                IsBuiltinResourcesFile(m_Externals[script.localSerializedFileIndex - 1]))
            {
                // The object stops being a script object and is created as a built-in class, so it
                // must no longer point at a script.
                info.classID = 218;
                info.scriptTypeIndex = -1;
            }
            continue;
        }
        switch (info.classID)
        {
            case 1012: info.classID = 1011; break;
            case 241: info.classID = 240; break;
            case 243: info.classID = 273; break;
            case 245: info.classID = 272; break;
            default: break;
        }
    }
}

const SerializedFile::ObjectInfo* SerializedFile::FindObject(int64_t localID) const
{
    std::vector<std::pair<int64_t, ObjectInfo> >::const_iterator it = std::lower_bound(
        m_Objects.begin(), m_Objects.end(), localID,
        [](const std::pair<int64_t, ObjectInfo>& entry, int64_t id) { return entry.first < id; });
    // lower_bound gives the first identifier not below the wanted one: among 2, 5 and 9, a search
    // for 6 lands on 9 and has to be refused.
    if (it == m_Objects.end() || it->first != localID)
        return nullptr;
    return &it->second;
}

int SerializedFile::GetClassID(int64_t localID) const
{
    const ObjectInfo* info = FindObject(localID);
    // An unknown identifier yields 0.
    return info != nullptr ? info->classID : 0;
}

const TypeTree* SerializedFile::GetTypeTree(int64_t localID) const
{
    const ObjectInfo* info = FindObject(localID);
    if (info == nullptr)
        return nullptr;
    std::map<int32_t, Type>::const_iterator type = m_Types.find(info->typeKey);
    // Null both for an unknown type and for a file stored without type trees. The tree stays owned
    // by this file.
    return type != m_Types.end() ? type->second.typeTree.get() : nullptr;
}

void SerializedFile::GetAllFileIDs(dynamic_array<int64_t>& fileIDs) const
{
    for (const std::pair<int64_t, ObjectInfo>& object : m_Objects)
    {
        // Objects whose class is unknown or has no factory are left out, as they could not be
        // created. Results are appended to whatever the array already holds.
        const Object::RTTI* rtti = Object::ClassIDToRTTI(object.second.classID);
        if (rtti != nullptr && rtti->factory != nullptr)
            fileIDs.push_back(object.first);
    }
}

bool SerializedFile::GetProduceData(int64_t localID, int& classID, LocalSerializedObjectIdentifier& script,
                                    MemLabelId& label) const
{
    const ObjectInfo* info = FindObject(localID);
    if (info == nullptr)
        return false;
    classID = info->classID;
    if (info->scriptTypeIndex >= 0 && (size_t)info->scriptTypeIndex < m_ScriptTypes.size())
        script = m_ScriptTypes[info->scriptTypeIndex];
    else
    {
        // File index -1 tells the caller that the object has no script.
        script.localSerializedFileIndex = -1;
        script.localIdentifierInFile = 0;
    }
    label = m_MemoryLabel;
    return true;
}

void SerializedFile::ReadObject(int64_t localID, ObjectCreationMode mode, bool isPersistent,
                                const TypeTree** usedTree, bool* didSafeRead, Object& object)
{
    if (didSafeRead != nullptr)
        *didSafeRead = false;
    const ObjectInfo* info = FindObject(localID);
    if (info == nullptr || m_ReadFile == nullptr)
        return;

    // A key missing from the table gets an empty entry here; having no tree, it leads to the
    // streamed read below.
    Type& type = m_Types[info->typeKey];
    // The state is -1 until the first object of the type is read, and the result then serves all
    // later ones. A type whose key is not its class number is not compared here, so with a stored
    // tree and no other verdict it takes the tree-guided path.
    if (m_HasTypeTrees && type.equalState == -1 && info->typeKey == info->classID)
    {
        TypeTree current;
        GenerateTypeTree(object, &current, m_Options | kCompareWithStoredTypeTree);
        type.CompareAgainstNewType(&current);
    }

    object.SetIsPersistent(isPersistent);

    TransferInstructionFlags flags = m_Options | kReadWriteFromSerializedFile;
    // m_Options holds only what the caller passed, while swapping may have been turned on by the
    // file's header, so the flag is added again.
    if (m_ByteSwap)
        flags = flags | kSwapEndianess;
    if (mode == kCreateObjectFromNonMainThread)
        flags = flags | kThreadedSerialization;
    const size_t position = m_BaseOffset + info->byteStart;

    // The slower path, taken when the stored layout is known and not proven equal to the current
    // one.
    if (type.typeTree != nullptr && type.equalState != 0)
    {
        SafeBinaryRead transfer;
        CachedReader& reader =
            transfer.Init(type.typeTree->Root(), (int64_t)position, info->byteSize, flags, object.GetMemoryLabel());
        reader.InitRead(*m_ReadFile, position, info->byteSize);
        object.Reset();
        object.VirtualRedirectTransfer(transfer);
        const size_t end = reader.End();
        // Only running past the object's end is reported. Ending early is accepted on this path,
        // unlike in the streamed read, where the count must match exactly.
        if (end > position + info->byteSize)
            OutOfBoundsReadingError(info->classID, (int)info->byteSize, (int)(end - position));
        if (didSafeRead != nullptr)
            *didSafeRead = true;
    }
    else
    {
        bool outOfBounds = false;
        // The byte order is a template argument, so it is chosen once here. A swapped read gets no
        // resource images.
        const size_t read = m_ByteSwap
                                ? StreamedRead<true>(object, *m_ReadFile, nullptr, flags, position, info->byteSize,
                                                     outOfBounds)
                                : StreamedRead<false>(object, *m_ReadFile, &m_ResourceImageGroup, flags, position,
                                                      info->byteSize, outOfBounds);
        if (read != info->byteSize || outOfBounds)
            OutOfBoundsReadingError(info->classID, (int)info->byteSize, (int)read);
    }
    // The caller receives a borrowed pointer, possibly null, that is valid only while this file
    // exists.
    if (usedTree != nullptr)
        *usedTree = type.typeTree.get();
    if (m_Options & kBuiltinResourcesFile)
        object.SetHideFlags(kAllHideFlags);
}
