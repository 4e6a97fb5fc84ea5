/*
 * Reads objects whose stored layout may differ from the one the code expects, guided by the stored
 * type tree. BeginTransfer looks a field up by name, works out its byte position by walking over
 * the fields before it, and pushes a stack entry that EndTransfer pops; arrays use a second stack
 * that counts elements. Where the stored type differs from the expected one, a converter from a
 * shared table is offered, and that table has to exist before converters are registered. Counts
 * found in the data are checked against the end of the object's range before they are used to
 * advance.
 */
#include "Runtime/Serialize/TransferFunctions/SafeBinaryRead.h"

#include <cstring>
#include <map>
#include <utility>

#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
typedef std::pair<const char*, const char*> TypePair;
typedef std::map<TypePair, ConversionFunction*, CompareCStringPairs,
                 stl_allocator<std::pair<const TypePair, ConversionFunction*>, kNameConversionsLabelNumber> >
    ConverterTable;

// Null until StaticInitialize has run. The keys hold bare string pointers, so registered type
// names must outlive their entries; the ones registered here are literals.
ConverterTable* s_Converters = nullptr;

RegisterRuntimeInitializeAndCleanup s_SafeBinaryReadRegistration(SafeBinaryReadManager::StaticInitialize,
                                                                  SafeBinaryReadManager::StaticDestroy);

const uint32_t kAnyAlignmentBits = kAlignBytesFlag | kAnyChildUsesAlignBytesFlag;
// Larger minimum sizes than this are as good as infinite and keep the products below 2^63.
const uint64_t kMinimumSizeCap = 0xFFFFFFFFull;

bool IsFixedSizeWithoutAlignment(const TypeTreeNode& node)
{
    // A padded field has a length that depends on where it starts, so its size may not be
    // multiplied by an element count.
    return node.m_ByteSize >= 0 && (node.m_MetaFlag & kAnyAlignmentBits) == 0;
}

// The fewest bytes the stored field can take.
uint64_t MinimumStoredSize(const TypeTreeIterator& type)
{
    const TypeTreeNode& node = type.GetNode();
    // The field's own trailing padding is left out, as it can only add bytes and this is a lower
    // bound. A struct of an int and an array gives 4 + 4 = 8.
    if (node.m_ByteSize >= 0 && (node.m_MetaFlag & kAnyChildUsesAlignBytesFlag) == 0)
        return (uint64_t)node.m_ByteSize;
    // An empty array still stores its 4-byte count.
    if (node.m_IsArray)
        return 4;
    uint64_t sum = 0;
    for (TypeTreeIterator child = type.Children(); !child.IsNull(); child = child.Next())
    {
        sum += MinimumStoredSize(child);
        if (sum >= kMinimumSizeCap)
            return kMinimumSizeCap;
    }
    return sum;
}

// The array's element node ("data", the second child), or null.
TypeTreeIterator ArrayElement(const TypeTreeIterator& array)
{
    TypeTreeIterator size = array.Children();
    return size.IsNull() ? size : size.Next();
}

// A stored count must be non-negative and its elements must fit in what is left of the object.
bool IsStoredCountValid(const CachedReader& reader, int64_t count, const TypeTreeIterator& element,
                        int64_t dataStart)
{
    // With 64 bytes left and elements of at least 8 bytes, a count of 8 passes and 10 is refused.
    if (count < 0)
        return false;
    uint64_t minimum = element.IsNull() ? 1 : MinimumStoredSize(element);
    // Elements that may take no bytes count as one byte each; otherwise any count, however large,
    // would fit.
    if (minimum == 0)
        minimum = 1;
    const int64_t rangeEnd = (int64_t)reader.GetRangeEnd();
    // A start beyond the range end yields 0 instead of wrapping to a huge unsigned value, so only
    // a count of 0 passes there.
    const uint64_t left = dataStart < rangeEnd ? (uint64_t)(rangeEnd - dataStart) : 0;
    return (uint64_t)count * minimum <= left;
}

bool IsInNameSet(const AllowNameConversions::OldNames* names, const char* name)
{
    return names != nullptr && names->find(name) != names->end();
}

// Stored value of type From read into a To.
template<class From, class To>
bool ConvertNumber(void* data, SafeBinaryRead& transfer)
{
    // The value is read in its stored width and converted afterwards. An integer too large for the
    // target keeps its low bits: a stored UInt16 of 300 becomes 44 in a UInt8.
    From stored{};
    transfer.TransferBasicData(stored);
    if constexpr (std::is_same<To, bool>::value)
        *static_cast<To*>(data) = stored != From(0);
    else
        *static_cast<To*>(data) = static_cast<To>(stored);
    return true;
}

template<class To>
void RegisterIntegerConverters(const char* expectedType)
{
    // Pairs of equal names are registered as well, but BeginTransfer does not ask for them, since
    // it looks for a converter only when the names differ.
    SafeBinaryRead::RegisterConverter("UInt64", expectedType, &ConvertNumber<uint64_t, To>);
    SafeBinaryRead::RegisterConverter("int", expectedType, &ConvertNumber<int32_t, To>);
    SafeBinaryRead::RegisterConverter("unsigned int", expectedType, &ConvertNumber<uint32_t, To>);
    SafeBinaryRead::RegisterConverter("UInt16", expectedType, &ConvertNumber<uint16_t, To>);
    SafeBinaryRead::RegisterConverter("SInt16", expectedType, &ConvertNumber<int16_t, To>);
    SafeBinaryRead::RegisterConverter("UInt8", expectedType, &ConvertNumber<uint8_t, To>);
    SafeBinaryRead::RegisterConverter("SInt8", expectedType, &ConvertNumber<int8_t, To>);
    SafeBinaryRead::RegisterConverter("bool", expectedType, &ConvertNumber<bool, To>);
}
}

// ---------------------------------------------------------------------------------------------------------------
// Converter table

void SafeBinaryReadManager::StaticInitialize()
{
    // A repeated call keeps the existing table and the converters in it.
    if (s_Converters == nullptr)
        s_Converters = KORVA_NEW(ConverterTable, kMemSerialization)();
}

void SafeBinaryReadManager::StaticDestroy()
{
    KORVA_DELETE(s_Converters, kMemSerialization);
}

// A later registration for the same pair of types replaces the earlier one.
void SafeBinaryRead::RegisterConverter(const char* storedType, const char* expectedType,
                                       ConversionFunction* converter)
{
    if (s_Converters == nullptr)
    {
        ErrorString("Converter registered before the runtime was initialised");
        return;
    }
    (*s_Converters)[TypePair(storedType, expectedType)] = converter;
}

ConversionFunction* SafeBinaryRead::FindConverter(const char* storedType, const char* expectedType)
{
    if (s_Converters == nullptr)
        return nullptr;
    ConverterTable::const_iterator it = s_Converters->find(TypePair(storedType, expectedType));
    return it == s_Converters->end() ? nullptr : it->second;
}

void SafeBinaryRead::CleanupConverterTable()
{
    // The table itself stays allocated, so converters can be registered again afterwards.
    if (s_Converters != nullptr)
        s_Converters->clear();
}

// Needs StaticInitialize to have run first; without the table each registration reports an error
// and is dropped.
void InitializeStdConverters()
{
    SafeBinaryRead::RegisterConverter("float", "double", &ConvertNumber<float, double>);
    SafeBinaryRead::RegisterConverter("double", "float", &ConvertNumber<double, float>);
    SafeBinaryRead::RegisterConverter("int", "float", &ConvertNumber<int32_t, float>);

    // Every stored integer or bool to every expected one; a stored "SInt64" has no converter.
    RegisterIntegerConverters<uint64_t>("UInt64");
    RegisterIntegerConverters<int64_t>("SInt64");
    RegisterIntegerConverters<int32_t>("int");
    RegisterIntegerConverters<uint32_t>("unsigned int");
    RegisterIntegerConverters<uint16_t>("UInt16");
    RegisterIntegerConverters<int16_t>("SInt16");
    RegisterIntegerConverters<uint8_t>("UInt8");
    RegisterIntegerConverters<int8_t>("SInt8");
    RegisterIntegerConverters<bool>("bool");
}

void CleanupStdConverters()
{
    // Empties the whole table, including converters registered elsewhere.
    SafeBinaryRead::CleanupConverterTable();
}

// ---------------------------------------------------------------------------------------------------------------
// SafeBinaryRead

SafeBinaryRead::SafeBinaryRead()
    : m_MemLabel(kMemDefault)
    , m_BaseBytePosition(0)
    , m_BaseByteSize(0)
    , m_CurrentStackInfo(nullptr)
    , m_CurrentPositionInArray(nullptr)
    , m_DidReadLastProperty(false)
    , m_AllowNameConversions(nullptr)
{
}

// Resets all state of a previous read, including the two pointers into the stacks, so one instance
// can serve many objects. The reader is returned untouched; its range end is the limit for the
// count checks.
CachedReader& SafeBinaryRead::Init(const TypeTreeIterator& oldBase, int64_t bytePosition, int64_t byteSize,
                                   TransferInstructionFlags flags, MemLabelId label)
{
    m_OldBaseType = oldBase;
    m_BaseBytePosition = bytePosition;
    m_BaseByteSize = byteSize;
    m_Flags = flags;
    m_MemLabel = label;
    m_UserData = nullptr;
    m_DidReadLastProperty = false;
    m_AllowNameConversions = nullptr;
    m_StackInfo.clear();
    m_PositionInArray.clear();
    m_CurrentStackInfo = nullptr;
    m_CurrentPositionInArray = nullptr;
    return m_Cache;
}

// A result of kNotFound leaves the stack unchanged, so EndTransfer must not follow it. Every other
// result, kNeedConversion included, has pushed an entry that the caller has to end.
int SafeBinaryRead::BeginTransfer(const char* name, const char* typeName, ConversionFunction** converter,
                                  bool acceptAnyType)
{
    if (converter != nullptr)
        *converter = nullptr;
    m_DidReadLastProperty = false;

    if (m_StackInfo.empty())
    {
        if (m_OldBaseType.IsNull())
            return kNotFound;
        // A differing root name is only reported; the read goes on with the stored root, and its
        // type name is not compared.
        if (std::strcmp(m_OldBaseType.Name(), name) != 0)
            ErrorString("name != m_OldBaseType.Name ()");
        // The code's version starts at 1 and holds unless SetVersion is called for this entry.
        StackedInfo root = {m_OldBaseType, typeName, m_BaseBytePosition, 1, m_BaseBytePosition,
                            m_OldBaseType.Children()};
        m_StackInfo.push_back(root);
        m_CurrentStackInfo = &m_StackInfo.back();
        return kMatchesType;
    }

    StackedInfo& info = *m_CurrentStackInfo;
    const bool swap = ConvertEndianess();

    // Fields read in stored order are found where the last search ended.
    TypeTreeIterator found;
    int64_t position = info.cachedBytePosition;
    // The search starts at the field found last, not after it. With a, b and c stored, asking for
    // b and then c walks over b only, and an array's "data" is found again at once for each
    // element.
    for (TypeTreeIterator it = info.cachedIterator; !it.IsNull(); it = it.Next())
    {
        if (std::strcmp(it.Name(), name) == 0)
        {
            found = it;
            break;
        }
        if (!Walk(it, m_Cache, position, swap))
            return kNotFound;
    }

    if (found.IsNull())
    {
        // From the start, also accepting the field's old names.
        const AllowNameConversions::OldNames* globalNames =
            GetAllowNameConversions(GetGlobalAllowNameConversions(), info.currentTypeName, name);
        const AllowNameConversions::OldNames* localNames =
            GetAllowNameConversions(m_AllowNameConversions, info.currentTypeName, name);
        // A field asked for out of stored order lies before the cached one, so the position
        // restarts at the parent's first byte.
        position = info.bytePosition;
        for (TypeTreeIterator it = info.type.Children(); !it.IsNull(); it = it.Next())
        {
            const char* storedName = it.Name();
            if (std::strcmp(storedName, name) == 0 || IsInNameSet(localNames, storedName) ||
                IsInNameSet(globalNames, storedName))
            {
                found = it;
                break;
            }
            if (!Walk(it, m_Cache, position, swap))
                return kNotFound;
        }
        if (found.IsNull())
            return kNotFound;
    }

    // Stored before the element offset is added below, because the search for the next element
    // needs the position of element 0.
    info.cachedIterator = found;
    info.cachedBytePosition = position;

    // An element of an array: find element k.
    if (info.type.GetNode().m_IsArray && found != info.type.Children() && m_CurrentPositionInArray != nullptr)
    {
        ArrayPositionInfo& array = *m_CurrentPositionInArray;
        const int64_t k = array.arrayPosition;
        const TypeTreeNode& element = found.GetNode();
        // Direct computation: element 3 of 12-byte elements starting at 100 lies at 136.
        if (IsFixedSizeWithoutAlignment(element))
            position += k * (int64_t)element.m_ByteSize;
        else
        {
            int64_t index = 0;
            // Elements of varying length are walked from the one found last, so reading in order
            // costs one step per element. Without a usable cached element the walk starts at
            // element 0.
            if (k >= array.cachedArrayPosition)
            {
                index = array.cachedArrayPosition;
                position = array.cachedBytePosition;
            }
            for (; index < k; ++index)
            {
                if (!Walk(found, m_Cache, position, swap))
                    return kNotFound;
            }
            array.cachedArrayPosition = k;
            array.cachedBytePosition = position;
        }
        ++array.arrayPosition;
    }

    StackedInfo child = {found, typeName, position, 1, position, found.Children()};
    m_StackInfo.push_back(child);
    // Taken anew after the push, which may move the entries; for the same reason the reference
    // info must not be used from here on.
    m_CurrentStackInfo = &m_StackInfo.back();

    const TypeTreeNode& node = found.GetNode();
    // The entry is already pushed, so a converter can read the stored value at its position. A
    // null converter tells the caller that none is registered for this pair.
    if (!acceptAnyType && std::strcmp(found.Type(), typeName) != 0)
    {
        if (converter != nullptr)
            *converter = FindConverter(found.Type(), typeName);
        return kNeedConversion;
    }
    // The fast result promises a fixed size with no padding in or after the field.
    return IsFixedSizeWithoutAlignment(node) ? kFastPathMatchesType : kMatchesType;
}

void SafeBinaryRead::EndTransfer()
{
    if (!m_StackInfo.empty())
        m_StackInfo.pop_back();
    // The reader is not moved here; the next sibling is located through the parent's cached
    // position.
    m_CurrentStackInfo = m_StackInfo.empty() ? nullptr : &m_StackInfo.back();
    // BeginTransfer clears this flag, so it stays false after a field that was not found.
    m_DidReadLastProperty = true;
}

bool SafeBinaryRead::BeginArrayTransfer(const char* name, const char* typeName, int32_t& size)
{
    // Only a missing field fails. An array stored under another type name is still read, as its
    // structure is the same.
    if (BeginTransfer(name, typeName, nullptr, false) == kNotFound)
        return false;

    ConversionFunction* converter;
    const int found = BeginTransfer("size", "int", &converter, false);
    bool stored = false;
    int64_t dataStart = 0;
    if (found != kNotFound)
    {
        if (found > 0)
        {
            TransferBasicData(size);
            stored = true;
        }
        else if (converter != nullptr)
            stored = converter(&size, *this);
        // Read before EndTransfer drops the count's entry. The elements follow the 4-byte count,
        // so a count at 100 puts them at 104.
        dataStart = m_CurrentStackInfo->bytePosition + 4;
        EndTransfer();
    }

    // The count comes from the data: it must not ask for more elements than the object can hold.
    if (stored && !IsStoredCountValid(m_Cache, size, ArrayElement(m_CurrentStackInfo->type), dataStart))
    {
        m_Cache.ReadFailedError();
        // Drops the array's own entry, so a false result leaves the stack as it was and
        // EndArrayTransfer must not be called.
        EndTransfer();
        return false;
    }

    // The cached index 0x7FFFFFFF is above any element asked for first, so that lookup starts at
    // element 0 and does not use the unset position -1.
    ArrayPositionInfo info = {0, -1, 0x7FFFFFFF};
    m_PositionInArray.push_back(info);
    m_CurrentPositionInArray = &m_PositionInArray.back();
    return true;
}

void SafeBinaryRead::EndArrayTransfer()
{
    if (!m_PositionInArray.empty())
        m_PositionInArray.pop_back();
    // Brings back the counter of the enclosing array, which then continues with its next element.
    m_CurrentPositionInArray = m_PositionInArray.empty() ? nullptr : &m_PositionInArray.back();
    EndTransfer();
}

void SafeBinaryRead::OverrideRootTypeName(const char* typeName)
{
    // This name selects the old field names accepted for the children, so it has to be set before
    // they are looked up.
    if (m_CurrentStackInfo != nullptr)
        m_CurrentStackInfo->currentTypeName = typeName;
}

void SafeBinaryRead::SetVersion(int version)
{
    if (m_CurrentStackInfo != nullptr)
        m_CurrentStackInfo->version = version;
}

bool SafeBinaryRead::IsCurrentVersion() const
{
    // Compares the version in the stored tree with the one the code set, so SetVersion has to come
    // first. Without an active field the answer is false.
    return m_CurrentStackInfo != nullptr &&
           m_CurrentStackInfo->type.GetNode().m_Version == m_CurrentStackInfo->version;
}

bool SafeBinaryRead::IsOldVersion(int version) const
{
    return m_CurrentStackInfo != nullptr && m_CurrentStackInfo->type.GetNode().m_Version == version;
}

bool SafeBinaryRead::IsVersionSmallerOrEqual(int version) const
{
    return m_CurrentStackInfo != nullptr && m_CurrentStackInfo->type.GetNode().m_Version <= version;
}

void SafeBinaryRead::TransferTypeless(unsigned* byteCount, const char* name, TransferMetaFlags metaFlags)
{
    int32_t count = 0;
    if (BeginArrayTransfer(name, "TypelessData", count))
    {
        *byteCount = (unsigned)count;
        EndArrayTransfer();
    }
    else
        *byteCount = 0;
}

void SafeBinaryRead::TransferTypelessData(unsigned byteCount, void* data, TransferMetaFlags metaFlags)
{
    // Gives no position, so it depends on where the reader stands and must run before another read
    // moves it.
    if (data != nullptr && byteCount != 0)
        m_Cache.Read(data, byteCount);
}

// Advances position past one stored field, reading nothing but array counts. After a false result
// position is only partly advanced and must be discarded.
bool SafeBinaryRead::Walk(const TypeTreeIterator& type, CachedReader& reader, int64_t& position, bool swap)
{
    const TypeTreeNode& node = type.GetNode();
    // A node with only its own padding bit may still use its size, because that padding is applied
    // at the end.
    if (node.m_ByteSize >= 0 && (node.m_MetaFlag & kAnyChildUsesAlignBytesFlag) == 0)
        position += node.m_ByteSize;
    else if (node.m_IsArray)
    {
        int32_t count;
        reader.Read(count, (size_t)position);
        if (swap)
            SwapEndianBytes(count);
        position += 4;
        const TypeTreeIterator element = ArrayElement(type);
        // An array with elements but no element node cannot be measured, so it fails like a bad
        // count.
        if (!IsStoredCountValid(reader, count, element, position) || (count > 0 && element.IsNull()))
        {
            reader.ReadFailedError();
            return false;
        }
        if (count > 0)
        {
            const TypeTreeNode& elementNode = element.GetNode();
            if (IsFixedSizeWithoutAlignment(elementNode))
                position += (int64_t)count * elementNode.m_ByteSize;
            else
            {
                // Inner counts and padding can make each element a different length, so each one
                // is measured from where the previous one ended.
                for (int32_t i = 0; i < count; ++i)
                {
                    if (!Walk(element, reader, position, swap))
                        return false;
                }
            }
        }
    }
    else
    {
        for (TypeTreeIterator child = type.Children(); !child.IsNull(); child = child.Next())
        {
            if (!Walk(child, reader, position, swap))
                return false;
        }
    }

    // Padding follows the field's last byte. Five 1-byte elements with their count at 100 end at
    // 109, and the next field starts at 112.
    if ((node.m_MetaFlag & kAlignBytesFlag) != 0)
        position = (position + 3) & ~(int64_t)3;
    return true;
}
