#pragma once

#include <cstdint>

#include "Runtime/Serialize/TransferFunctions/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"

// Moves no data: records the fields of a Transfer routine as a type tree, with byte sizes, alignment bits,
// versions, meta flags and, when the object's memory is known, each field's offset inside the object.
class ProxyTransfer : public TransferBase
{
public:
    // The tree's root node is reused for the first field. objectStart may be null (no byte offsets).
    ProxyTransfer(TypeTree& tree, TransferInstructionFlags flags, void* objectStart, int objectSize);

    // Fields inside the script instance get offsets relative to it, with bit 31 set.
    void SetScriptingObject(void* start, int size);

    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return false; }
    static constexpr bool DidReadLastProperty() { return false; }

    void BeginTransfer(const char* name, const char* typeName, char* data, TransferMetaFlags metaFlags);
    void EndTransfer();
    void BeginArrayTransfer(const char* name, const char* typeName, int32_t& size, TransferMetaFlags metaFlags);
    void EndArrayTransfer();

    void SetVersion(int version);
    void Align();

    // The node being built (null before the first field and after the root ended).
    TypeTreeIterator GetActiveNode() const { return m_ActiveFather; }
    bool IsInTypelessData() const { return m_RequireTypelessData; }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        TransferWithTypeString(data, name, SerializeTraits<T>::GetTypeString(), metaFlags);
    }

    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char* typeName,
                                TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        BeginTransfer(name, typeName, (char*)&data, metaFlags);
        SerializeTraits<T>::Transfer(data, *this);
        EndTransfer();
    }

    template<class T>
    void TransferBasicData(T&)
    {
        SetActiveByteSize((int)sizeof(T));
    }

    // An array node with "size" and one default element as "data".
    template<class T>
    void TransferSTLStyleArray(T&, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typedef typename SerializeTraits<T>::value_type value_type;
        int32_t size = 0;
        BeginArrayTransfer("Array", "Array", size, metaFlags);
        value_type element{};
        Transfer(element, "data", metaFlags);
        EndArrayTransfer();
    }

    template<class T>
    void TransferSTLStyleMap(T&, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typedef typename StoredElementOf<T>::type stored_type;
        int32_t size = 0;
        BeginArrayTransfer("Array", "Array", size, metaFlags);
        stored_type element{};
        Transfer(element, "data", metaFlags);
        EndArrayTransfer();
    }

    void TransferTypeless(unsigned* byteCount, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags);
    void TransferTypelessData(unsigned byteCount, const void* data, TransferMetaFlags metaFlags = kNoTransferFlags);

private:
    void SetActiveByteSize(int size);

    TypeTree& m_TypeTree;
    TypeTreeIterator m_ActiveFather;
    char* m_ObjectStart;
    int m_ObjectSize;
    char* m_ScriptingObjectStart;
    int m_ScriptingObjectSize;
    int m_Index;
    int m_SimulatedByteOffset;
    bool m_RequireTypelessData;
};
