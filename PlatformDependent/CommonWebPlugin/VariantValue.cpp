/*
 * Gives strings and arrays deep-copy ownership, so a tagged value can be copied and destroyed
 * without sharing memory with its source. Constructors begin in the empty state and then fill it.
 * Assign does not release an old buffer, so assignment has to call Free first. The From functions
 * start from a default value of type kNone and set the tag together with its payload.
 */
#include "PlatformDependent/CommonWebPlugin/VariantValue.h"

#include <cstring>

SimpleString::SimpleString(const char* text, uint32_t length) : m_Length(0), m_Chars(nullptr)
{
    Assign(text, length);
}

SimpleString::SimpleString(const SimpleString& other) : m_Length(0), m_Chars(nullptr)
{
    Assign(other.m_Chars, other.m_Length);
}

SimpleString& SimpleString::operator=(const SimpleString& other)
{
    // Without this test Free would empty the source before Assign reads it.
    if (this == &other)
        return *this;
    Free();
    Assign(other.m_Chars, other.m_Length);
    return *this;
}

SimpleString::~SimpleString()
{
    Free();
}

void SimpleString::Assign(const char* text, uint32_t length)
{
    if (text == nullptr)
        return;
    // The marker must be replaced before the allocation: taken as a real length, length + 1 would
    // wrap to 0.
    if (length == kMeasure)
        length = (uint32_t)std::strlen(text);
    if (length == 0)
        return;
    // The extra byte holds the terminator: "abc" takes 4 bytes while m_Length is 3.
    m_Chars = new char[length + 1];
    std::memcpy(m_Chars, text, length);
    m_Chars[length] = '\0';
    m_Length = (int32_t)length;
}

void SimpleString::Free()
{
    delete[] m_Chars;
    m_Chars = nullptr;
    m_Length = 0;
}

VariantValue::VariantArray::VariantArray(uint32_t count) : m_Count(0), m_Elements(nullptr)
{
    if (count == 0)
        return;
    m_Elements = new VariantValue[count];
    m_Count = (int32_t)count;
}

// Delegation allocates the default elements first; the object then counts as constructed, so its
// destructor frees them if copying an element throws.
VariantValue::VariantArray::VariantArray(const VariantArray& other) : VariantArray((uint32_t)other.m_Count)
{
    for (int32_t i = 0; i < m_Count; ++i)
        m_Elements[i] = other.m_Elements[i];
}

VariantValue::VariantArray& VariantValue::VariantArray::operator=(const VariantArray& other)
{
    if (this == &other)
        return *this;
    // Copying before Free keeps a source readable that lives inside this array's own elements, and
    // a failed allocation leaves the old contents in place.
    VariantArray copy(other);
    Free();
    m_Count = copy.m_Count;
    m_Elements = copy.m_Elements;
    // Empties the local copy, whose destructor would otherwise delete the block this array has
    // just taken over.
    copy.m_Count = 0;
    copy.m_Elements = nullptr;
    return *this;
}

VariantValue::VariantArray::~VariantArray()
{
    Free();
}

void VariantValue::VariantArray::Free()
{
    // delete[] destroys the elements in reverse order.
    delete[] m_Elements;
    m_Elements = nullptr;
    m_Count = 0;
}

VariantValue VariantValue::FromInt(int32_t value)
{
    VariantValue result;
    result.type = kInt;
    result.intValue = value;
    return result;
}

VariantValue VariantValue::FromFloat(float value)
{
    VariantValue result;
    result.type = kFloat;
    result.floatValue = value;
    return result;
}

VariantValue VariantValue::FromString(const char* text)
{
    VariantValue result;
    result.type = kString;
    result.intValue = -1;
    result.floatValue = -1.0f;
    result.stringValue = SimpleString(text);
    return result;
}

VariantValue VariantValue::FromArray(uint32_t count)
{
    VariantValue result;
    result.type = kArray;
    result.arrayValue = VariantArray(count);
    return result;
}
