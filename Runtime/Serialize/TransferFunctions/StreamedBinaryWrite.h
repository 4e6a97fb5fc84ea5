#pragma once

// Stand-in until the streamed transfer is built: writes the streamed layout into a byte vector. The swapping
// kind exists as a type whose members write nothing.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/SerializeTraits.h"

template<bool kSwap>
class StreamedBinaryWrite
{
public:
    StreamedBinaryWrite() : m_Flags(0), m_UserData(nullptr) {}

    void Init(int flags)
    {
        m_Flags = flags;
        m_UserData = nullptr;
        m_Buffer.clear();
    }

    std::vector<uint8_t>& GetBuffer() { return m_Buffer; }

    int GetFlags() const { return m_Flags; }
    void* GetUserData() const { return m_UserData; }
    void SetUserData(void* userData) { m_UserData = userData; }
    bool IsReading() const { return false; }
    bool IsWriting() const { return true; }
    bool IsRemapPPtrTransfer() const { return false; }
    bool NeedsInstanceIDRemapping() const { return (m_Flags & kReadWriteFromSerializedFile) != 0; }
    bool DidReadLastProperty() const { return false; }

    void SetVersion(int) {}
    bool IsOldVersion(int) const { return false; }
    bool IsCurrentVersion() const { return true; }
    bool IsVersionSmallerOrEqual(int) const { return false; }

    template<class T>
    void Transfer(T& data, const char* name, int metaFlags = 0)
    {
        if constexpr (TransferStandIn::IsBasic<T>)
            TransferBasicData(data);
        else if constexpr (TransferStandIn::IsString<T>::value)
        {
            TransferSTLStyleArray(data, metaFlags);
            Align();
        }
        else if constexpr (TransferStandIn::IsVector<T>::value)
            TransferSTLStyleArray(data, metaFlags);
        else
            data.Transfer(*this);
    }

    template<class T>
    void TransferBasicData(T& data)
    {
        if constexpr (!kSwap)
            Write(&data, sizeof(T));
    }

    template<class T>
    void TransferSTLStyleArray(T& data, int metaFlags = 0)
    {
        int32_t count = (int32_t)data.size();
        TransferBasicData(count);
        for (auto& element : data)
            Transfer(element, "data", metaFlags);
    }

    void Align()
    {
        if constexpr (!kSwap)
            while (m_Buffer.size() % 4 != 0)
                m_Buffer.push_back(0);
    }

private:
    void Write(const void* data, size_t size)
    {
        const uint8_t* bytes = (const uint8_t*)data;
        m_Buffer.insert(m_Buffer.end(), bytes, bytes + size);
    }

    int m_Flags;
    void* m_UserData;
    std::vector<uint8_t> m_Buffer;
};
