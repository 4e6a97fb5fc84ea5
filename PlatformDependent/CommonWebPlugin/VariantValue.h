#pragma once

// Owned strings and tagged values of native-to-script messages.
#include <cstdint>

// An owned, NUL-terminated byte string; empty strings keep a null pointer.
class SimpleString
{
public:
    // A length of all ones measures the C string; a null source gives the empty string.
    static const uint32_t kMeasure = 0xFFFFFFFFu;

    SimpleString() : m_Length(0), m_Chars(nullptr) {}
    explicit SimpleString(const char* text, uint32_t length = kMeasure);
    SimpleString(const SimpleString& other);
    SimpleString& operator=(const SimpleString& other);
    ~SimpleString();

    uint32_t Length() const { return m_Length; }
    // Null for the empty string.
    const char* Chars() const { return m_Chars; }
    const char* CStrOrEmpty() const { return m_Chars != nullptr ? m_Chars : ""; }

private:
    void Assign(const char* text, uint32_t length);
    void Free();

    int32_t m_Length;
    char* m_Chars;
};

class VariantValue
{
public:
    enum Type
    {
        kNone = 1,
        kInt = 2,
        kFloat = 3,
        kString = 4,
        kArray = 5
    };

    // A counted, owned array of values; new elements are of type kNone.
    class VariantArray
    {
    public:
        VariantArray() : m_Count(0), m_Elements(nullptr) {}
        explicit VariantArray(uint32_t count);
        VariantArray(const VariantArray& other);
        VariantArray& operator=(const VariantArray& other);
        ~VariantArray();

        uint32_t Count() const { return m_Count; }
        VariantValue& operator[](uint32_t index) { return m_Elements[index]; }
        const VariantValue& operator[](uint32_t index) const { return m_Elements[index]; }

    private:
        void Free();

        int32_t m_Count;
        VariantValue* m_Elements;
    };

    VariantValue() : type(kNone), intValue(0), floatValue(0.0f) {}
    static VariantValue FromInt(int32_t value);
    static VariantValue FromFloat(float value);
    // As native messages make it: integer -1 and float -1.0 beside the text.
    static VariantValue FromString(const char* text);
    static VariantValue FromArray(uint32_t count);

    // Field order is part of the record.
    int32_t type;
    int32_t intValue;
    float floatValue;
    SimpleString stringValue;
    VariantArray arrayValue;
};
