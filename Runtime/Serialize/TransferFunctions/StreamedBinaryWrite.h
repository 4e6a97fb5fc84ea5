#pragma once

#include <type_traits>

#include "Runtime/Serialize/SerializationCaching/CachedWriter.h"
#include "Runtime/Serialize/TransferFunctions/TransferBase.h"

// The build target a writer produces data for.
struct BuildTargetSelection
{
    int32_t platform = 0;
    int32_t subTarget = 0;
};

// Writes the bytes of a Transfer routine in its exact order, in this machine's byte order. Only the
// native-order writer exists: an object's slot for the other byte order does nothing.
template<bool kSwapEndian>
class StreamedBinaryWrite;

// The other byte order: a type for the object's transfer slot only, with no operations.
template<>
class StreamedBinaryWrite<true> : public TransferBase
{
};

template<>
class StreamedBinaryWrite<false> : public TransferBase
{
public:
    StreamedBinaryWrite() {}

    // Stores flags and target, clears the user data; InitWrite the returned writer next.
    CachedWriter& Init(TransferInstructionFlags flags, BuildTargetSelection selection)
    {
        m_Flags = flags;
        m_UserData = nullptr;
        m_Target = selection;
        return m_Cache;
    }

    CachedWriter& GetCachedWriter() { return m_Cache; }
    const BuildTargetSelection& GetBuildTargetSelection() const { return m_Target; }

    static constexpr bool IsReading() { return false; }
    static constexpr bool IsWriting() { return true; }
    static constexpr bool DidReadLastProperty() { return false; }

    template<class T>
    void Transfer(T& data, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        SerializeTraits<T>::Transfer(data, *this);
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        m_Cache.Write(data);
    }

    void Align() { m_Cache.Align4Write(); }

    template<class T>
    void TransferSTLStyleArray(T& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        typedef typename SerializeTraits<T>::value_type value_type;
        int32_t count = (int32_t)data.size();
        TransferBasicData(count);
        if constexpr (sizeof(value_type) == 1 && SerializeTraits<value_type>::kIsBasicType)
        {
            if (count != 0)
                m_Cache.Write(&*data.begin(), (size_t)count);
        }
        else
        {
            for (auto it = data.begin(); it != data.end(); ++it)
                Transfer(*it, "data", metaFlags);
        }
    }

    template<class T>
    void TransferSTLStyleMap(T& data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        int32_t count = (int32_t)data.size();
        TransferBasicData(count);
        for (auto it = data.begin(); it != data.end(); ++it)
        {
            // Keys are written as they are; sets hand out const elements.
            auto& element = const_cast<typename std::remove_const<typename std::remove_reference<decltype(*it)>::type>::type&>(*it);
            Transfer(element, "data", metaFlags);
        }
    }

    void TransferTypeless(unsigned* byteCount, const char* name, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        int32_t count = (int32_t)*byteCount;
        TransferBasicData(count);
    }

    // Aligns only after a non-empty block, as the readers do.
    void TransferTypelessData(unsigned byteCount, const void* data, TransferMetaFlags metaFlags = kNoTransferFlags)
    {
        if (byteCount == 0)
            return;
        m_Cache.Write(data, byteCount);
        m_Cache.Align4Write();
    }

private:
    CachedWriter m_Cache;
    BuildTargetSelection m_Target;
};
