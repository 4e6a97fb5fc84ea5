#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Root of the layer's objects. Strong references are shared pointers; objects cross the engine boundary as
// plain pointers that the shell keeps alive.
class NSObject
{
public:
    NSObject() = default;
    virtual ~NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
};

typedef std::shared_ptr<NSObject> NSObjectRef;

// Objects are reference counted, so a pool only marks the scope the platform would drain.
class NSAutoreleasePool
{
public:
    NSAutoreleasePool();
    ~NSAutoreleasePool();
    NSAutoreleasePool(const NSAutoreleasePool&) = delete;
    NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;
};

class NSString : public NSObject
{
public:
    explicit NSString(std::string text) : m_Text(std::move(text)) {}
    static std::shared_ptr<NSString> stringWithUTF8String(const char* text)
    {
        return text == nullptr ? nullptr : std::make_shared<NSString>(text);
    }
    const char* UTF8String() const { return m_Text.c_str(); }
    const std::string& string() const { return m_Text; }

private:
    std::string m_Text;
};

// The one object that stands for "no object" where a null cannot be stored (collections, change records).
class NSNull : public NSObject
{
public:
    static const std::shared_ptr<NSNull>& null()
    {
        static const std::shared_ptr<NSNull> instance(new NSNull());
        return instance;
    }

private:
    NSNull() = default;
};

// A number keeps the type code it was made with ("i" int, "f" float, "d" double, "c" char/bool, "q" long long),
// so that readers can tell integers from floating-point values.
class NSNumber : public NSObject
{
public:
    explicit NSNumber(double value) : m_Double(value), m_Integer(SaturatingInt64(value)), m_Type('d') {}
    NSNumber(char typeCode, int64_t value) : m_Double(static_cast<double>(value)), m_Integer(value), m_Type(typeCode) {}
    NSNumber(char typeCode, double value) : m_Double(value), m_Integer(SaturatingInt64(value)), m_Type(typeCode) {}

    // Float to integer without undefined cases: NaN gives 0, values past either end of the range give that end,
    // the rest are truncated.
    static int64_t SaturatingInt64(double value)
    {
        if (value != value)
            return 0;
        if (value >= 9223372036854775808.0) // 2^63
            return INT64_MAX;
        if (value < -9223372036854775808.0)
            return INT64_MIN;
        return static_cast<int64_t>(value);
    }

    static std::shared_ptr<NSNumber> numberWithInt(int value) { return std::make_shared<NSNumber>('i', (int64_t)value); }
    static std::shared_ptr<NSNumber> numberWithLongLong(long long value)
    {
        return std::make_shared<NSNumber>('q', (int64_t)value);
    }
    static std::shared_ptr<NSNumber> numberWithBool(bool value) { return std::make_shared<NSNumber>('c', (int64_t)value); }
    static std::shared_ptr<NSNumber> numberWithFloat(float value)
    {
        return std::make_shared<NSNumber>('f', static_cast<double>(value));
    }
    static std::shared_ptr<NSNumber> numberWithDouble(double value) { return std::make_shared<NSNumber>('d', value); }

    // One character plus the terminating zero.
    const char* objCType() const { return m_TypeText; }
    bool isFloatingPoint() const { return m_Type == 'f' || m_Type == 'd'; }
    double doubleValue() const { return isFloatingPoint() ? m_Double : static_cast<double>(m_Integer); }
    float floatValue() const { return static_cast<float>(doubleValue()); }
    int intValue() const
    {
        if (!isFloatingPoint())
            return static_cast<int>(m_Integer);
        return static_cast<int>(m_Integer < INT_MIN ? INT_MIN : m_Integer > INT_MAX ? INT_MAX : m_Integer);
    }
    long long longLongValue() const { return m_Integer; }
    bool boolValue() const { return isFloatingPoint() ? m_Double != 0 : m_Integer != 0; }

private:
    double m_Double;
    int64_t m_Integer;
    char m_Type;
    char m_TypeText[2] = { m_Type, 0 };
};

// Components are split from the text when the URL is made (scheme "://" [user [":" password] "@"] host
// [":" port] path ["?" query] ["#" fragment]); a text without "://" has only a path. The user and password are
// percent-decoded; the other components stay as written. A bracketed IPv6 host keeps its brackets.
class NSURL : public NSObject
{
public:
    explicit NSURL(std::string absoluteString);
    static std::shared_ptr<NSURL> URLWithString(const std::shared_ptr<NSString>& text)
    {
        return text == nullptr ? nullptr : std::make_shared<NSURL>(text->string());
    }
    // "file://" and the path as it stands; a relative path is taken as it is.
    static std::shared_ptr<NSURL> fileURLWithPath(const std::string& path)
    {
        return std::make_shared<NSURL>("file://" + path);
    }
    bool isFileURL() const { return m_Scheme == "file"; }
    const std::string& absoluteString() const { return m_AbsoluteString; }
    const std::string& scheme() const { return m_Scheme; }
    const std::string& host() const { return m_Host; }
    bool hasPort() const { return m_Port >= 0; }
    // -1 without a port.
    int port() const { return m_Port; }
    const std::string& path() const { return m_Path; }
    bool hasUser() const { return m_HasUser; }
    const std::string& user() const { return m_User; }
    const std::string& password() const { return m_Password; }
    bool hasQuery() const { return m_HasQuery; }
    const std::string& query() const { return m_Query; }
    bool hasFragment() const { return m_HasFragment; }
    const std::string& fragment() const { return m_Fragment; }

private:
    std::string m_AbsoluteString;
    std::string m_Scheme, m_Host, m_Path, m_User, m_Password, m_Query, m_Fragment;
    int m_Port = -1;
    bool m_HasUser = false;
    bool m_HasQuery = false;
    bool m_HasFragment = false;
};

class NSData : public NSObject
{
public:
    NSData() = default;
    NSData(const void* bytes, size_t length)
        : m_Bytes(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length) {}
    const uint8_t* bytes() const { return m_Bytes.data(); }
    size_t length() const { return m_Bytes.size(); }

protected:
    std::vector<uint8_t> m_Bytes;
};

class NSMutableData : public NSData
{
public:
    static std::shared_ptr<NSMutableData> dataWithCapacity(size_t capacity)
    {
        auto data = std::make_shared<NSMutableData>();
        data->m_Bytes.reserve(capacity);
        return data;
    }
    void appendBytes(const void* bytes, size_t length)
    {
        const uint8_t* first = static_cast<const uint8_t*>(bytes);
        m_Bytes.insert(m_Bytes.end(), first, first + length);
    }
    void appendData(const NSData& data) { appendBytes(data.bytes(), data.length()); }
    // Bytes reserved for the data.
    size_t capacity() const { return m_Bytes.capacity(); }
};

class NSError : public NSObject
{
public:
    NSError(int code, std::string description, std::string failureReason = std::string())
        : m_Code(code), m_Description(std::move(description)), m_FailureReason(std::move(failureReason)) {}
    int code() const { return m_Code; }
    const std::string& localizedDescription() const { return m_Description; }
    // Empty when the error gives no reason.
    const std::string& localizedFailureReason() const { return m_FailureReason; }

private:
    int m_Code;
    std::string m_Description;
    std::string m_FailureReason;
};

enum NSComparisonResult
{
    NSOrderedAscending = -1,
    NSOrderedSame = 0,
    NSOrderedDescending = 1
};

// The numeric string comparison: runs of decimal digits compare as numbers, everything else character by
// character, so "8.10" orders after "8.2". A null string orders before any other.
NSComparisonResult NSNumericCompare(const char* left, const char* right);

// -[NSString stringByReplacingPercentEscapesUsingEncoding:] with ASCII: every "%" followed by two hexadecimal digits
// becomes that byte; a byte above 0x7F, or a "%" not followed by two hexadecimal digits, makes the whole text
// invalid: empty result and false.
bool NSStringByReplacingPercentEscapesASCII(const std::string& text, std::string& result);
// -[NSString intValue]: the leading decimal integer after optional white space and sign; 0 when there is none;
// values past the int range give INT_MAX or INT_MIN.
int NSStringIntValue(const std::string& text);
