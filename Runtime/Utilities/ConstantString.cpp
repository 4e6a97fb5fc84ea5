#include "Runtime/Utilities/ConstantString.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "Runtime/Utilities/CommonString.h"
#include "Runtime/Utilities/CommonStringTable.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
enum : uint32_t
{
    kHeaderSize = 4,
    kRefCountMask = 0xFFFFu,
    kLabelShift = 16
};

bool IsPrivateCopy(const char* text)
{
    return text != nullptr && !Korva::CommonString::IsInBuffer(text);
}

std::atomic_ref<uint32_t> Header(const char* text)
{
    return std::atomic_ref<uint32_t>(*(uint32_t*)(const_cast<char*>(text) - kHeaderSize));
}

// Null when the memory cannot be had (the manager has logged the out-of-memory report).
const char* CopyText(const char* text, MemLabelId label)
{
    size_t length = std::strlen(text);
    char* block = (char*)malloc_internal(length + kHeaderSize + 1, 16, label, 0, __FILE__, __LINE__);
    if (block == nullptr)
        return nullptr;
    *(uint32_t*)block = 1u | ((uint32_t)label << kLabelShift);
    std::memcpy(block + kHeaderSize, text, length + 1);
    return block + kHeaderSize;
}

// A private copy of text, or the empty string when the copy cannot be made.
const char* CopyTextOrEmpty(const char* text, MemLabelId label)
{
    if (const char* copy = CopyText(text, label))
        return copy;
    ErrorString("ConstantString: no memory for a copy of the text; the string is left empty");
    return Korva::CommonString::gLiteralEmpty;
}

// Shares text; a private block whose count is at its maximum is copied instead, so the 16-bit count
// never wraps.
const char* Acquire(const char* text)
{
    if (!IsPrivateCopy(text))
        return text;
    std::atomic_ref<uint32_t> header = Header(text);
    uint32_t value = header.load(std::memory_order_relaxed);
    for (;;)
    {
        if ((value & kRefCountMask) == kRefCountMask)
            return CopyTextOrEmpty(text, (MemLabelId)(value >> kLabelShift));
        if (header.compare_exchange_weak(value, value + 1, std::memory_order_relaxed))
            return text;
    }
}

void Release(const char* text)
{
    if (!IsPrivateCopy(text))
        return;
    uint32_t previous = Header(text).fetch_sub(1, std::memory_order_acq_rel);
    if ((previous & kRefCountMask) == 1)
        free_alloc_internal(const_cast<char*>(text) - kHeaderSize, (MemLabelId)(previous >> kLabelShift));
}
}

ConstantString::ConstantString() : m_Buffer(Korva::CommonString::gLiteralEmpty)
{
}

ConstantString::ConstantString(const char* text, MemLabelId label) : m_Buffer(nullptr)
{
    assign(text, label);
}

ConstantString::ConstantString(const ConstantString& other) : m_Buffer(Acquire(other.m_Buffer))
{
}

// Each assignment takes the new text before releasing the old one: the new text may be the old one.
void ConstantString::assign(const char* text, MemLabelId label)
{
    const char* previous = m_Buffer;
    if (text == nullptr)
        m_Buffer = Korva::CommonString::gLiteralEmpty;
    else if (const char* common = FindCommonString(text))
        m_Buffer = common;
    else
        m_Buffer = CopyTextOrEmpty(text, label);
    Release(previous);
}

void ConstantString::assign(const ConstantString& other)
{
    if (other.m_Buffer == m_Buffer)
        return;
    const char* previous = m_Buffer;
    m_Buffer = Acquire(other.m_Buffer);
    Release(previous);
}

void ConstantString::create_empty()
{
    const char* previous = m_Buffer;
    m_Buffer = Korva::CommonString::gLiteralEmpty;
    Release(previous);
}

void ConstantString::cleanup()
{
    Release(m_Buffer);
    m_Buffer = nullptr;
}

const char* ConstantString::c_str() const
{
    return m_Buffer != nullptr ? m_Buffer : Korva::CommonString::gLiteralEmpty;
}

bool ConstantString::owns_memory() const
{
    return IsPrivateCopy(m_Buffer);
}
