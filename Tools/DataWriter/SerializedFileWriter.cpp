/*
 * Turns a set of live objects into the bytes of one serialized file and puts them on disk. Objects
 * are sorted by local ID and serialized in native byte order; for big-endian output their bytes
 * are then reversed field by field along a generated type tree. The data area is built before the
 * metadata, which records each object's start and size, and the header is filled in last because
 * it holds the resulting sizes. The version decides which metadata fields exist and whether
 * metadata stands before or after the data.
 */
#include "Tools/DataWriter/SerializedFileWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Serialize/SwapEndianBytes.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/TypeTreeWriter.h"

namespace
{
// A texture's pixel block is bytes to the tree; its 16-bit and float formats still store words in the file's
// byte order. The format is the "m_TextureFormat" field read before the block.
struct SwapContext
{
    int32_t textureFormat = 0;
};

// A tail shorter than one word stays as it is: with format 7 and five bytes, the pairs at 0 and 2
// are reversed and byte 4 is left.
void SwapPixelWords(int32_t format, std::vector<uint8_t>& data, size_t begin, size_t end)
{
    // ARGB4444, RGB565 and RGBA4444 by 16-bit words, ARGBFloat by 32-bit words.
    const size_t word = (format == 2 || format == 7 || format == 13) ? 2 : format == 6 ? 4 : 0;
    if (word == 0)
        return;
    for (size_t i = begin; i + word <= end; i += word)
        std::reverse(data.begin() + (std::ptrdiff_t)i, data.begin() + (std::ptrdiff_t)(i + word));
}

// Walks one node recursively, with position counted from the start of the object's data. Alignment
// can push position past the end, so the cases that consume bytes compare it with the size as
// well; the unsigned subtraction alone would wrap to a huge number.
bool SwapNode(const TypeTreeIterator& it, std::vector<uint8_t>& data, size_t& position, SwapContext& context)
{
    const TypeTreeNode& node = it.GetNode();
    if (node.m_IsArray)
    {
        const TypeTreeIterator sizeNode = it.Children();
        const TypeTreeIterator element = sizeNode.IsNull() ? sizeNode : sizeNode.Next();
        if (element.IsNull() || data.size() - position < 4 || position > data.size())
            return false;
        // The loop needs the native count while the file gets the reversed one, so it is read
        // before the swap.
        int32_t count;
        std::memcpy(&count, &data[position], 4);
        int32_t swapped = count;
        SwapEndianBytes(swapped);
        std::memcpy(&data[position], &swapped, 4);
        position += 4;
        if (count < 0)
            return false;
        const size_t begin = position;
        for (int32_t i = 0; i < count; ++i)
            if (!SwapNode(element, data, position, context))
                return false;
        if (std::strcmp(it.Type(), "TypelessData") == 0 && std::strcmp(it.Name(), "image data") == 0)
            SwapPixelWords(context.textureFormat, data, begin, position);
    }
    else if (it.Children().IsNull())
    {
        const int32_t size = node.m_ByteSize;
        if (size < 0 || position > data.size() || data.size() - position < (size_t)size)
            return false;
        // Taken before the reversal below: afterwards a 7 would read as 0x07000000 and match none
        // of the pixel formats.
        if (size == 4 && std::strcmp(it.Name(), "m_TextureFormat") == 0)
            std::memcpy(&context.textureFormat, &data[position], 4);
        if (size == 2 || size == 4 || size == 8)
            std::reverse(data.begin() + (std::ptrdiff_t)position, data.begin() + (std::ptrdiff_t)(position + size));
        position += (size_t)size;
    }
    else if (std::strcmp(it.Type(), "ColorRGBA") == 0 && std::strcmp(it.Children().Name(), "rgba") == 0)
    {
        // A packed colour keeps its bytes r, g, b, a in stream order in either byte order.
        const int32_t size = it.Children().GetNode().m_ByteSize;
        if (size != 4 || position > data.size() || data.size() - position < 4)
            return false;
        position += 4;
    }
    else
    {
        for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
            if (!SwapNode(child, data, position, context))
                return false;
    }
    // Applies to arrays, leaves and structures alike, after their content: 5 becomes 8, and 8
    // stays 8. Counting from the object's start agrees with the file because objects begin at
    // multiples of 4.
    if (node.m_MetaFlag & kAlignBytesFlag)
        position = (position + 3) & ~(size_t)3;
    return true;
}

// Collects the metadata in memory, so its length is known before the header is written. Numbers
// follow the file's byte order; strings are raw characters closed by a zero byte.
class MetadataWriter
{
public:
    explicit MetadataWriter(bool swap) : m_Swap(swap) {}
    template<class T>
    void Write(T value) { TypeTreeWriter::Append<T>(bytes, value, m_Swap); }
    void WriteString(const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); bytes.push_back(0); }
    void Align()
    {
        // Counts from the start of this buffer. Where alignment is used the metadata follows a
        // 20-byte header, so a multiple of 4 here is also one in the file.
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    }
    // Before version 14 an identifier takes 32 bits without padding; from 14 on it takes 64 bits
    // and starts at a multiple of 4.
    void WriteLocalIdentifier(int version, int64_t identifier)
    {
        if (version < 14)
            Write<int32_t>((int32_t)identifier);
        else
        {
            Align();
            Write<int64_t>(identifier);
        }
    }
    std::vector<uint8_t> bytes;

private:
    bool m_Swap;
};

// Header numbers are big-endian whatever the options say, so they can be parsed before the
// endianness byte is known: 0x1234 becomes 00 00 12 34.
void AppendBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((uint8_t)(value >> shift));
}

}

bool SwapObjectBytes(const TypeTree& tree, std::vector<uint8_t>& data)
{
    size_t position = 0;
    SwapContext context;
    // The walk must use up all the data, but may end up to three bytes past it through a last
    // alignment: 5 bytes with an end at 8 pass, 9 bytes with an end at 8 fail.
    return SwapNode(tree.Root(), data, position, context) && position >= data.size() && position - data.size() < 4;
}

// The output vector is cleared only after the last check that can fail, so on false it still holds
// what the caller passed in.
bool WriteSerializedFile(const SerializedFileContents& contents, const SerializedFileWriteOptions& options,
                         std::vector<uint8_t>& out)
{
    const int version = options.version;
    if (version < kSerializedFileMinVersion || version > kSerializedFileMaxVersion)
    {
        ErrorString("Cannot write a serialized file of this version.");
        return false;
    }

    std::vector<WrittenObject> objects = contents.objects;
    std::sort(objects.begin(), objects.end(),
              [](const WrittenObject& a, const WrittenObject& b) { return a.localID < b.localID; });

    // Each object's data and its type's tree.
    std::map<int, TypeTree> trees;
    std::vector<std::vector<uint8_t> > data(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
    {
        Object& object = *objects[i].object;
        const int key = objects[i].typeKey != 0 ? objects[i].typeKey : object.GetClassID();
        objects[i].typeKey = key;
        TypeTree& tree = trees[key];
        // The first object with a key supplies the tree for the others with that key, so objects
        // of different layouts need different keys. The tree is made even when it is not written,
        // because the byte swap and the type list depend on it.
        if (tree.GetNodes().size() <= 1)
            GenerateTypeTree(object, &tree, kNoTransferInstructionFlags);
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        WriteObjectToVector(object, &bytes, kReadWriteFromSerializedFile);
        data[i].assign(bytes.begin(), bytes.end());
        if (options.bigEndian && !SwapObjectBytes(tree, data[i]))
        {
            ErrorString("Cannot write an object in the other byte order: its data does not match its layout.");
            return false;
        }
    }

    // The data area, each object at a multiple of 4 from the start of the file.
    std::vector<uint8_t> dataArea;
    std::vector<uint32_t> starts(objects.size());
    // Starts count from the data offset since version 9, and from the start of the file before.
    // Objects of 5 and 8 bytes start at 0 and 8, or at 20 and 28 after the 20-byte header.
    const size_t dataBase = version >= 9 ? 0 : kSerializedFileHeaderSize; // before 9 data follows the header
    for (size_t i = 0; i < objects.size(); ++i)
    {
        while ((dataBase + dataArea.size()) % 4 != 0)
            dataArea.push_back(0);
        starts[i] = (uint32_t)(dataBase + dataArea.size());
        dataArea.insert(dataArea.end(), data[i].begin(), data[i].end());
    }

    MetadataWriter meta(options.bigEndian);
    if (version >= 7)
        meta.WriteString(options.engineVersion);
    if (version >= 8)
        meta.Write<int32_t>(options.targetPlatform);
    const bool writeTrees = options.typeTrees;
    // From version 13 types are listed even without trees, and the flag byte tells whether a tree
    // follows each entry. Earlier versions have no flag: a count of 0 stands for no trees, and the
    // keys are left out too.
    if (version >= 13)
    {
        meta.Write<uint8_t>(writeTrees ? 1 : 0);
        meta.Write<int32_t>((int32_t)trees.size());
        for (const std::pair<const int, TypeTree>& type : trees)
        {
            meta.Write<int32_t>(type.first);
            if (type.first < 0)
                meta.bytes.insert(meta.bytes.end(), 16, 0);
            meta.bytes.insert(meta.bytes.end(), 16, 0);
            if (writeTrees)
                TypeTreeWriter::Write(type.second, meta.bytes, version, options.bigEndian);
        }
    }
    else
    {
        meta.Write<int32_t>(writeTrees ? (int32_t)trees.size() : 0);
        if (writeTrees)
            for (const std::pair<const int, TypeTree>& type : trees)
            {
                meta.Write<int32_t>(type.first);
                TypeTreeWriter::Write(type.second, meta.bytes, version, options.bigEndian);
            }
    }
    if (version >= 7 && version <= 13)
        meta.Write<int32_t>(0);

    meta.Write<int32_t>((int32_t)objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
    {
        // In version 15 an entry takes 8 + 4 + 4 + 4 + 2 + 2 + 1 = 25 bytes, so three bytes of
        // padding precede the next identifier.
        meta.WriteLocalIdentifier(version, objects[i].localID);
        meta.Write<uint32_t>(starts[i]);
        meta.Write<uint32_t>((uint32_t)data[i].size());
        meta.Write<int32_t>(objects[i].typeKey);
        meta.Write<int16_t>((int16_t)objects[i].object->GetClassID());
        meta.Write<int16_t>(version >= 11 ? objects[i].scriptTypeIndex : (int16_t)0);
        if (version >= 15)
            meta.Write<uint8_t>(0);
    }
    if (version >= 11)
    {
        meta.Write<int32_t>((int32_t)contents.scriptTypes.size());
        for (const LocalSerializedObjectIdentifier& script : contents.scriptTypes)
        {
            meta.Write<int32_t>(script.localSerializedFileIndex);
            meta.WriteLocalIdentifier(version, script.localIdentifierInFile);
        }
    }
    meta.Write<int32_t>((int32_t)contents.externals.size());
    for (const FileIdentifier& external : contents.externals)
    {
        // Before version 5 an external file is named by its path alone; 5 adds the GUID and type,
        // and 6 an empty string in front of them.
        if (version >= 5)
        {
            if (version >= 6)
                meta.WriteString("");
            for (uint32_t word : external.guid.data)
                meta.Write<uint32_t>(word);
            meta.Write<int32_t>(external.type);
        }
        meta.WriteString(std::string(external.pathName.c_str()));
    }
    if (version >= 5)
        meta.WriteString("");

    out.clear();
    if (version >= 9)
    {
        // Rounding to 16 keeps the objects' 4-byte alignment valid in the file: 20 bytes of header
        // and 100 of metadata put the data at 128. The gap is not part of the metadata size.
        const size_t dataOffset = (kSerializedFileHeaderSize + meta.bytes.size() + 15) & ~(size_t)15;
        const size_t fileSize = dataOffset + dataArea.size();
        AppendBigEndian(out, (uint32_t)meta.bytes.size());
        AppendBigEndian(out, (uint32_t)fileSize);
        AppendBigEndian(out, (uint32_t)version);
        AppendBigEndian(out, (uint32_t)dataOffset);
        out.push_back(options.bigEndian ? 1 : 0);
        out.insert(out.end(), 3, 0);
        out.insert(out.end(), meta.bytes.begin(), meta.bytes.end());
        out.resize(dataOffset, 0);
        out.insert(out.end(), dataArea.begin(), dataArea.end());
    }
    else
    {
        // Metadata at the end, its first byte the endianness; the data follows the header.
        const size_t metadataSize = meta.bytes.size() + 1;
        const size_t fileSize = kSerializedFileHeaderSize + dataArea.size() + metadataSize;
        AppendBigEndian(out, (uint32_t)metadataSize);
        AppendBigEndian(out, (uint32_t)fileSize);
        AppendBigEndian(out, (uint32_t)version);
        // This layout has no data offset to give. The metadata begins at file size minus metadata
        // size: with 40 bytes of data and 100 of metadata, 161 - 101 = 60.
        AppendBigEndian(out, 0);
        out.insert(out.end(), 4, 0);
        out.insert(out.end(), dataArea.begin(), dataArea.end());
        out.push_back(options.bigEndian ? 1 : 0);
        out.insert(out.end(), meta.bytes.begin(), meta.bytes.end());
    }
    return true;
}

bool WriteSerializedFileToPath(const SerializedFileContents& contents, const SerializedFileWriteOptions& options,
                               const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (!WriteSerializedFile(contents, options, bytes))
        return false;
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
    {
        ErrorString(("Cannot write " + temporary).c_str());
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes buffered bytes and can fail by itself, so its result counts too. It also
    // runs after a short write, so the file is closed before it is removed.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0)
    {
        std::remove(temporary.c_str());
        ErrorString(("Cannot write " + path).c_str());
        return false;
    }
    return true;
}
