#pragma once

// Stand-in until the streamed transfer is built: reads the streamed layout from a byte range. Reading past the
// end logs once and yields zeros. The swapping kind exists as a type whose members read nothing.
#include <cstdint>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/LogAssert.h"

template<bool kSwap>
class StreamedBinaryRead
{
public:
    StreamedBinaryRead()
        : m_Flags(0), m_UserData(nullptr), m_Label(kMemBaseObject), m_Data(nullptr), m_Size(0), m_Position(0),
          m_Overrun(false) {}

    // The range must outlive the reads.
    void Init(int flags, const void* data, size_t size, MemLabelId label)
    {
        m_Flags = flags;
        m_UserData = nullptr;
        m_Label = label;
        m_Data = (const uint8_t*)data;
        m_Size = size;
        m_Position = 0;
        m_Overrun = false;
    }

    size_t GetPosition() const { return m_Position; }
    bool DidOverrun() const { return m_Overrun; }
    MemLabelId GetMemLabel() const { return m_Label; }

    int GetFlags() const { return m_Flags; }
    void* GetUserData() const { return m_UserData; }
    void SetUserData(void* userData) { m_UserData = userData; }
    bool IsReading() const { return true; }
    bool IsWriting() const { return false; }
    bool IsRemapPPtrTransfer() const { return false; }
    bool NeedsInstanceIDRemapping() const { return (m_Flags & kReadWriteFromSerializedFile) != 0; }
    bool DidReadLastProperty() const { return !kSwap; }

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
            Read(&data, sizeof(T));
    }

    template<class T>
    void TransferSTLStyleArray(T& data, int metaFlags = 0)
    {
        if constexpr (kSwap)
            return;
        int32_t count = 0;
        TransferBasicData(count);
        // Every element takes at least one byte: a larger count is corrupt.
        if (count < 0 || (size_t)count > m_Size - m_Position)
        {
            Overrun();
            data.clear();
            return;
        }
        data.resize(count);
        for (auto& element : data)
            Transfer(element, "data", metaFlags);
    }

    void Align()
    {
        if constexpr (!kSwap)
        {
            size_t aligned = (m_Position + 3) & ~(size_t)3;
            m_Position = aligned <= m_Size ? aligned : m_Size;
        }
    }

private:
    void Read(void* data, size_t size)
    {
        if (size > m_Size - m_Position)
        {
            Overrun();
            std::memset(data, 0, size);
            m_Position = m_Size;
            return;
        }
        std::memcpy(data, m_Data + m_Position, size);
        m_Position += size;
    }

    void Overrun()
    {
        if (!m_Overrun)
            ErrorString("Streamed read past the end of its data");
        m_Overrun = true;
    }

    int m_Flags;
    void* m_UserData;
    MemLabelId m_Label;
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position;
    bool m_Overrun;
};
