#pragma once

#include <type_traits>

#include "Runtime/Serialize/TransferFunctions/TransferBase.h"
#include "Runtime/Utilities/dynamic_array.h"

// Gives the instance ID a reference should hold; called once per visited reference with the meta flags in
// force there. Implementations must allow being called again from inside a call.
class GenerateIDFunctor
{
public:
    virtual int GenerateInstanceID(int oldInstanceID, TransferMetaFlags metaFlags) = 0;
    virtual ~GenerateIDFunctor() {}
};

// Moves no data: visits every object reference of a Transfer routine and passes its instance ID through the
// functor; with read-back the reference takes the ID the functor returns.
class RemapPPtrTransfer : public TransferBase
{
public:
    RemapPPtrTransfer(TransferInstructionFlags flags, bool readBack);

    void SetGenerateIDFunctor(GenerateIDFunctor* functor) { m_GenerateIDFunctor = functor; }
    GenerateIDFunctor* GetGenerateIDFunctor() const { return m_GenerateIDFunctor; }
    bool IsReadingBack() const { return m_ReadPPtrs; }

    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return false; }
    static constexpr bool IsRemapPPtrTransfer() { return true; }
    static constexpr bool DidReadLastProperty() { return false; }

    // The flags pushed are combined with those in force.
    void PushMetaFlag(TransferMetaFlags flags);
    void PopMetaFlag();
    TransferMetaFlags GetMetaFlags() const { return m_CachedMetaFlags; }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        if constexpr (SerializedObjectReference<T>)
        {
            const bool pushed = metaFlags != kNoTransferFlags;
            if (pushed)
                PushMetaFlag(metaFlags);
            RemapReference(data);
            if (pushed)
                PopMetaFlag();
        }
        else if constexpr (!SerializeTraits<T>::kIsBasicType)
        {
            const bool pushed = metaFlags != kNoTransferFlags;
            if (pushed)
                PushMetaFlag(metaFlags);
            SerializeTraits<T>::Transfer(data, *this);
            if (pushed)
                PopMetaFlag();
        }
    }

    template<class T>
    void TransferWithTypeString(T& data, const char* name, const char*, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        Transfer(data, name, metaFlags);
    }

    // Values that are not references are not visited.
    template<class T>
    void TransferBasicData(T&) {}
    void Align() {}
    void TransferTypeless(unsigned*, const char*, TransferMetaFlags = kNoTransferFlags) {}
    void TransferTypelessData(unsigned, const void*, TransferMetaFlags = kNoTransferFlags) {}

    template<class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typedef typename SerializeTraits<T>::value_type value_type;
        if constexpr (!SerializeTraits<value_type>::kIsBasicType)
        {
            for (auto it = data.begin(); it != data.end(); ++it)
                Transfer(*it, "data", metaFlags);
        }
    }

    // Elements of ordered containers are remapped as copies and inserted again, keeping the order valid.
    template<class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typedef typename StoredElementOf<T>::type stored_type;
        if constexpr (!SerializeTraits<stored_type>::kIsBasicType)
        {
            T remapped;
            for (auto it = data.begin(); it != data.end(); ++it)
            {
                stored_type element(*it);
                Transfer(element, "data", metaFlags);
                if (m_ReadPPtrs)
                    remapped.insert(std::move(element));
            }
            if (m_ReadPPtrs)
                data.swap(remapped);
        }
    }

private:
    template<class T>
    void RemapReference(T& reference)
    {
        if (m_GenerateIDFunctor == nullptr)
            return;
        const int instanceID = m_GenerateIDFunctor->GenerateInstanceID(reference.GetInstanceID(), m_CachedMetaFlags);
        if (m_ReadPPtrs)
            reference.SetInstanceID(instanceID);
    }

    GenerateIDFunctor* m_GenerateIDFunctor;
    dynamic_array<TransferMetaFlags> m_MetaFlags;
    TransferMetaFlags m_CachedMetaFlags;
    bool m_ReadPPtrs;
};
