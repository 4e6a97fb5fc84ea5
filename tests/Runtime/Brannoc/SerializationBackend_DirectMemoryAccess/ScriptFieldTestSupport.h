/*
 * Runs a script instance through the streamed writer, the streamed reader, the type-tree generator
 * and the safe reader, each time by way of TransferScriptingObject, so tests can compare the
 * paths. A tree from BuildObjectTree describes the bytes from WriteObject, and it drives both
 * SafeReadObject and the conversion to the other byte order. Two scope-bound helpers support this:
 * one collects log entries through a static hook, the other keeps a script cache retained.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Runtime/Brannoc/BrannocScriptCache.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferScriptingObject.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "ScriptFieldFixtures.h"

namespace fixtures
{
inline ScriptingObject* SO(BrannocObject* object)
{
    return static_cast<ScriptingObject*>(object);
}

// Every log entry with its mode and object, kept off the console.
class FullLogCapture
{
public:
    struct Entry
    {
        std::string text;
        int mode;
        int instanceID;
    };

    FullLogCapture()
    {
        // The instance is published before the hook is installed and withdrawn after the hook is
        // removed. Use one capture at a time: s_Active and the hook are single slots, and the
        // destructor clears both.
        s_Active = this;
        SetLogFullEntryHook(Hook);
    }
    ~FullLogCapture()
    {
        SetLogFullEntryHook(nullptr);
        s_Active = nullptr;
    }

    std::vector<Entry> Entries() const
    {
        // Returns a copy made under the lock, so callers can iterate while other threads still
        // log.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Entries;
    }
    int Count(const std::string& text) const
    {
        // Counts entries, not occurrences: an entry containing the text twice adds one.
        int count = 0;
        for (const Entry& entry : Entries())
            if (entry.text.find(text) != std::string::npos)
                ++count;
        return count;
    }

private:
    // Static because the hook is a plain function pointer; the instance is reached through
    // s_Active.
    static void Hook(const char* text, int, const char*, int, int mode, int instanceID, int,
                     DebugStringToFileEntryCallback)
    {
        if (FullLogCapture* self = s_Active)
        {
            std::lock_guard<std::mutex> lock(self->m_Mutex);
            // A null text is stored as an empty string, since std::string cannot be built from
            // null.
            self->m_Entries.push_back({text != nullptr ? text : "", mode, instanceID});
        }
    }

    LogCapture m_Console;
    mutable std::mutex m_Mutex;
    std::vector<Entry> m_Entries;
    static inline FullLogCapture* s_Active = nullptr;
};

// A script cache of the class held for the scope (the registry keeps none once it ends).
class ScopedScriptCache
{
public:
    explicit ScopedScriptCache(BrannocClass* klass) : m_Cache(FindOrCreateBrannocScriptCache(SC(klass), 0, nullptr))
    {
        m_Cache->Retain();
    }
    ~ScopedScriptCache() { m_Cache->Release(); }
    // A copy would release the cache a second time without a retain of its own.
    ScopedScriptCache(const ScopedScriptCache&) = delete;
    ScopedScriptCache& operator=(const ScopedScriptCache&) = delete;

    BrannocScriptCache* get() const { return m_Cache; }
    operator BrannocScriptCache*() const { return m_Cache; }

private:
    BrannocScriptCache* m_Cache;
};

inline std::vector<uint8_t> WriteObject(BrannocObject* object, BrannocScriptCache* cache = nullptr)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& transfer) {
        TransferScriptingObject(transfer, SO(object), SC(object->klass), cache);
    });
}

template<bool kSwap>
ReadResult ReadObject(const std::vector<uint8_t>& bytes, BrannocObject* object, BrannocScriptCache* cache = nullptr)
{
    // Fields are overwritten in the given object, which must not be null because its class is read
    // from it. Use kSwap for bytes from ToOtherByteOrder.
    return ReadStreamed<kSwap>(bytes, [&](StreamedBinaryRead<kSwap>& transfer) {
        TransferScriptingObject(transfer, SO(object), SC(object->klass), cache);
    });
}

// The object's type tree under a root "Base" typed as its class.
inline void BuildObjectTree(TypeTree& tree, BrannocObject* object, BrannocClass* klass,
                            BrannocScriptCache* cache = nullptr)
{
    tree.Reset();
    ProxyTransfer proxy(tree, kNoTransferInstructionFlags, nullptr, 0);
    proxy.BeginTransfer("Base", brannoc_class_get_name(klass), nullptr, kNoTransferFlags);
    TransferScriptingObject(proxy, SO(object), SC(klass), cache);
    proxy.EndTransfer();
}

// Reads the object through the stored tree (data in the other byte order when swap is set).
inline SafeReadResult SafeReadObject(const TypeTree& tree, const std::vector<uint8_t>& bytes, bool swap,
                                     BrannocObject* object, BrannocScriptCache* cache = nullptr)
{
    return SafeReadWith(tree, bytes, swap, [&](SafeBinaryRead& reader) {
        // The root must match the one BuildObjectTree writes. If it is not found, the object is
        // left untouched and EndTransfer is skipped with it.
        if (reader.BeginTransfer("Base", brannoc_class_get_name(object->klass), nullptr, true) ==
            SafeBinaryRead::kNotFound)
            return;
        TransferScriptingObject(reader, SO(object), SC(object->klass), cache);
        reader.EndTransfer();
    });
}

// The data in the other byte order, converted leaf by leaf as the tree describes it: every 2-, 4- and 8-byte
// value reversed, array counts too; a Color32 keeps its byte order in both.
inline void SwapNodeBytes(const TypeTreeIterator& node, std::vector<uint8_t>& bytes, size_t& position, bool countsNative)
{
    const TypeTreeNode& record = node.GetNode();
    if (record.m_IsArray)
    {
        // The count is decoded before its bytes are reversed. With native counts, 03 00 00 00
        // gives 3 and becomes 00 00 00 03; otherwise the value is swapped first to get 3.
        int32_t count;
        std::memcpy(&count, &bytes[position], 4);
        if (!countsNative)
            count = (int32_t)__builtin_bswap32((uint32_t)count);
        std::reverse(bytes.begin() + position, bytes.begin() + position + 4);
        position += 4;
        // An array's first child is its size and the second its element; that one element node is
        // walked again for every item.
        TypeTreeIterator element = node.Children().Next();
        for (int32_t i = 0; i < count; ++i)
            SwapNodeBytes(element, bytes, position, countsNative);
    }
    else if (node.Children().IsNull())
    {
        const size_t size = (size_t)record.m_ByteSize;
        if (size > 1 && std::strcmp(node.Name(), "rgba") != 0)
            std::reverse(bytes.begin() + position, bytes.begin() + position + size);
        position += size;
    }
    else
    {
        for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
            SwapNodeBytes(child, bytes, position, countsNative);
    }
    // Padding follows the node's whole content: a three-character string ends at 4 + 3 = 7 and
    // moves to 8, while 8 stays 8. Offsets count from the vector's start.
    if ((record.m_MetaFlag & kAlignBytesFlag) != 0)
        position = (position + 3) & ~(size_t)3;
}

inline std::vector<uint8_t> ToOtherByteOrder(const TypeTree& tree, std::vector<uint8_t> bytes)
{
    size_t position = 0;
    SwapNodeBytes(tree.Root(), bytes, position, true);
    // Ending anywhere but the last byte means the tree and the data disagree.
    EXPECT_EQ(bytes.size(), position);
    return bytes;
}

// A child of the node by name, or null.
inline TypeTreeIterator Child(const TypeTreeIterator& node, const char* name)
{
    // Searches direct children only, so deeper nodes take chained calls.
    for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
        if (std::strcmp(child.Name(), name) == 0)
            return child;
    return TypeTreeIterator();
}

inline std::vector<std::string> ChildNames(const TypeTreeIterator& node)
{
    std::vector<std::string> names;
    for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
        names.push_back(child.Name());
    return names;
}
}
