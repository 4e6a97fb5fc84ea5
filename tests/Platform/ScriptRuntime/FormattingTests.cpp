// Number text and composite formatting of the core library.
#include "TestAssemblies.h"

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace testscripts;

namespace
{
// The class name and message of the script exception the call raises, or "" when it raises none.
template<class F>
std::string Raised(F&& call)
{
    try
    {
        call();
    }
    catch (const brannoc::ScriptException& exception)
    {
        // Joined as "Class: message", so that a test checks the kind and the wording of the
        // exception in one string.
        BrannocException* raised = exception.GetException();
        BrannocClass* klass = brannoc_object_get_class(raised);
        return std::string(brannoc_class_get_name(klass)) + ": " +
               brannoc::ToUTF8(brannoc::ExceptionMessage(raised));
    }
    return "";
}

BrannocString* Str(const char* text)
{
    return brannoc::NewString(text);
}

TEST_F(ScriptRuntimeTest, FloatTextByFormatString)
{
    struct Case
    {
        float value;
        const char* format;
        const char* text;
    };
    // Neither NaN nor an infinity has digits to round, so a format such as F1 leaves the word as
    // it is.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Fixed forms round the 7-digit text, not the binary value: 0.35f is stored just below 0.35,
    // yet its text 0.35 gives 0.4 under F1, and 123456.78f first becomes 123456.8 and is then
    // filled up to 123456.80 under F2. A negative value that rounds to zero loses its sign, so
    // -0.01f gives 0.0. The general form keeps 0.0001f and 1234567.0f plain, but 0.00001f and
    // 123456789.0f need an exponent.
    const Case cases[] = {
        // The general form with 7 significant digits.
        {0.0f, "", "0"},
        {1.0f, "", "1"},
        {0.1f, "", "0.1"},
        {-3.5f, "", "-3.5"},
        {1.0f / 3.0f, "", "0.3333333"},
        {123456789.0f, "", "1.234568E+08"},
        {1234567.0f, "", "1234567"},
        {0.0001f, "", "0.0001"},
        {0.00001f, "", "1E-05"},
        {1.4e-45f, "", "1.401298E-45"},
        {3.40282347e38f, "", "3.402823E+38"},
        {nan, "", "NaN"},
        {inf, "F1", "Infinity"},
        {-inf, "", "-Infinity"},
        // Fixed: halves of the 7-digit text round away from zero, on both sides.
        {0.25f, "F1", "0.3"},
        {-0.25f, "F1", "-0.3"},
        {0.35f, "F1", "0.4"},
        {2.5f, "F0", "3"},
        {0.5f, "F1", "0.5"},
        {-3.0f, "F1", "-3.0"},
        {-0.01f, "F1", "0.0"},
        {-0.0f, "F1", "0.0"},
        {1.0f, "F5", "1.00000"},
        {0.50196081f, "F3", "0.502"},
        {9.96f, "F1", "10.0"},
        {123456.78f, "F2", "123456.80"},
        {1.0f, "f", "1.00"},
        // Other forms.
        {1234.5f, "N1", "1,234.5"},
        {-1234567.0f, "N0", "-1,234,567"},
        {1234.5f, "E2", "1.23E+003"},
        {0.0f, "E", "0.000000E+000"},
        {1234.5f, "e3", "1.235e+003"},
        {1234.5f, "G3", "1.23E+03"},
        {0.1f, "R", "0.1"},
        {16777216.0f, "R", "16777216"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, brannoc::FormatSingle(c.value, c.format)) << c.value << " with \"" << c.format << "\"";

    // Doubles keep 15 digits.
    EXPECT_EQ("0.1", brannoc::FormatDouble(0.1, ""));
    // The input has 16 significant digits; the last one, 3, is rounded off.
    EXPECT_EQ("3.14159265358979", brannoc::FormatDouble(3.141592653589793, ""));
    EXPECT_EQ("2.50", brannoc::FormatDouble(2.5, "F2"));
}

TEST_F(ScriptRuntimeTest, NumberTextIgnoresTheProcessLocale)
{
    // A null locale name only asks for the current setting and changes nothing.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because the next setlocale call may overwrite the string behind the returned pointer.
    const std::string saved = previous != nullptr ? previous : "C";
    // A locale with a decimal comma, where the system has one; the text must not change either way.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        std::setlocale(LC_NUMERIC, "C");
    // These are EXPECT checks, so a failed one still goes on to the restore below. Text that
    // followed the locale would read 0,5 here under a decimal comma.
    EXPECT_EQ("0.5", brannoc::FormatSingle(0.5f, "F1"));
    EXPECT_EQ("1,234.50", brannoc::FormatSingle(1234.5f, "N2"));
    EXPECT_EQ("0.25", brannoc::FormatDouble(0.25, ""));
    // The locale belongs to the whole process; left changed, it would reach the tests that run
    // later.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(ScriptRuntimeTest, IntegerText)
{
    struct Case
    {
        int64_t value;
        const char* format;
        const char* text;
    };
    // The count after D is a number of digits and leaves out the sign, so -42 under D5 takes six
    // characters. Under X a negative value shows its 64-bit two's complement, 16 digits for -1. G2
    // has room for two digits only, so 123 turns into 1.2E+02. The smallest int64 has no positive
    // counterpart in 64 bits, so its text can't come from simply negating it.
    const Case cases[] = {
        {0, "", "0"},
        {-42, "", "-42"},
        {42, "D5", "00042"},
        {-42, "D5", "-00042"},
        {255, "X", "FF"},
        {255, "x4", "00ff"},
        {-1, "X", "FFFFFFFFFFFFFFFF"},
        {1234567, "N0", "1,234,567"},
        {5, "F2", "5.00"},
        {123, "G2", "1.2E+02"},
        {123, "G", "123"},
        {std::numeric_limits<int64_t>::min(), "", "-9223372036854775808"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, brannoc::FormatInt64(c.value, c.format)) << c.value << " with \"" << c.format << "\"";
    // Boxed narrower integers in hexadecimal keep their own width.
    EXPECT_EQ("FFFFFFFF", brannoc::FormatObject(brannoc::BoxInt32(-1), "X"));
    // An unknown letter is refused, and so is a known form with something after its digits, as in
    // F1x.
    EXPECT_EQ("FormatException: Format specifier was invalid.", Raised([] { brannoc::FormatInt64(1, "Q"); }));
    EXPECT_EQ("FormatException: Format specifier was invalid.", Raised([] { brannoc::FormatSingle(1.0f, "F1x"); }));
}

TEST_F(ScriptRuntimeTest, CompositeFormatting)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    const uint8_t byteValue = 127;
    // The index in a format item picks from this list: 0 is the float, 2 the null and 5 the byte,
    // so 6 is the first index out of range.
    const std::vector<BrannocObject*> args = {brannoc::BoxSingle(0.5f), Str("text"), nullptr, brannoc::BoxInt32(-7),
                                              brannoc::BoxBool(true), brannoc::Box(core.Byte, byteValue)};
    struct Case
    {
        const char* format;
        const char* text;
    };
    // A null argument gives empty text, so {1}{2} is just "text". A positive width pads on the
    // left and a negative one on the right, after the item's own format: -7 under D3 is -007, and
    // width 5 adds one blank. Text longer than its width is never cut. Doubled braces stand for
    // one brace, so {{{0}}} is a literal brace, the item, and another literal brace.
    const Case cases[] = {
        {"({0:F1}, {3})", "(0.5, -7)"},
        {"{1}{2}|{4}|{5}", "text|True|127"},
        {"{0}", "0.5"},
        {"{{{0}}}", "{0.5}"},
        {"}}{{", "}{"},
        {"[{1,6}]", "[  text]"},
        {"[{1,-6}]", "[text  ]"},
        {"[{3,5:D3}]", "[ -007]"},
        {"[{1,2}]", "[text]"},
        {"{0 }", "0.5"},
        {"{3}{3}{0}", "-7-70.5"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, brannoc::FormatComposite(std::string(c.format), args)) << c.format;

    struct BadCase
    {
        const char* format;
        const char* raised;
    };
    // Both messages are kept in named strings because the table below stores only their c_str()
    // pointers, which must stay valid through the loop.
    const std::string badIndex = "FormatException: Index (zero based) must be greater than or equal to zero and less "
                                 "than the size of the argument list.";
    const std::string badFormat = "FormatException: Input string was not in a correct format.";
    // A minus sign makes {-1} a malformed item rather than a bad index, and a brace inside an
    // item's format is refused too. In {0:Q} the item itself is well formed, so the error comes
    // from formatting the float.
    const BadCase bad[] = {
        {"{6}", badIndex.c_str()},     {"{", badFormat.c_str()},     {"}", badFormat.c_str()},
        {"{x}", badFormat.c_str()},    {"{0", badFormat.c_str()},    {"{0:F1", badFormat.c_str()},
        {"{-1}", badFormat.c_str()},   {"{0,}", badFormat.c_str()},  {"{0:F{1}}", badFormat.c_str()},
        {"{0:Q}", "FormatException: Format specifier was invalid."},
    };
    for (const BadCase& c : bad)
        EXPECT_EQ(c.raised, Raised([&] { brannoc::FormatComposite(std::string(c.format), args); })) << c.format;
}

TEST_F(ScriptRuntimeTest, StringFormatThroughTheRuntime)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocMethod* format = MethodOf(core.String, "Format", 2);
    BrannocArray* args = brannoc_array_new(brannoc_domain_get(), core.Object, 2);
    // The elements lie one after another, so the address of element 0 serves as a plain array of
    // references.
    BrannocObject** slots = reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(args, sizeof(void*), 0));
    slots[0] = brannoc::BoxSingle(2.5f);
    // An object without a text of its own gives its class name.
    slots[1] = brannoc_object_new(brannoc_domain_get(), classes->Bag);

    BrannocString* fmt = Str("{0:F0} {1}");
    // One entry per parameter, in order; a reference goes in as the object pointer itself. Format
    // is static, so the instance passed to the invoke is null.
    void* params[] = {fmt, args};
    BrannocObject* exception = nullptr;
    BrannocObject* text = brannoc_runtime_invoke(format, nullptr, params, &exception);
    // The text is read only after this stops the test on a raised exception.
    ASSERT_EQ(nullptr, exception);
    // 2.5 under F0 is a half and rounds away from zero to 3.
    EXPECT_EQ("3 Bag", brannoc::ToUTF8(static_cast<BrannocString*>(text)));

    // A null format or argument array raises ArgumentNullException; a bad item FormatException.
    void* nullFormat[] = {nullptr, args};
    brannoc_runtime_invoke(format, nullptr, nullFormat, &exception);
    ASSERT_NE(nullptr, exception);
    EXPECT_STREQ("ArgumentNullException", brannoc_class_get_name(brannoc_object_get_class(exception)));
    void* nullArgs[] = {fmt, nullptr};
    brannoc_runtime_invoke(format, nullptr, nullArgs, &exception);
    ASSERT_NE(nullptr, exception);
    EXPECT_STREQ("ArgumentNullException", brannoc_class_get_name(brannoc_object_get_class(exception)));
    // The array has two elements, so index 2 is one past the end.
    void* badItem[] = {Str("{2}"), args};
    brannoc_runtime_invoke(format, nullptr, badItem, &exception);
    ASSERT_NE(nullptr, exception);
    EXPECT_STREQ("FormatException", brannoc_class_get_name(brannoc_object_get_class(exception)));

    // A boxed float's own text, with and without a format.
    BrannocObject* boxed = brannoc::BoxSingle(0.25f);
    BrannocMethod* toString = MethodOf(core.Object, "ToString", 0);
    // The lookup turns Object's ToString into the override of the box's own class; without it the
    // base method would be the one invoked.
    text = brannoc_runtime_invoke(brannoc_object_get_virtual_method(boxed, toString), boxed, nullptr, &exception);
    EXPECT_EQ("0.25", brannoc::ToUTF8(static_cast<BrannocString*>(text)));
    // With a format the one-parameter ToString of Single is called directly, and 0.25 rounds up to
    // 0.3.
    void* f1[] = {Str("F1")};
    text = brannoc_runtime_invoke(MethodOf(core.Single, "ToString", 1), boxed, f1, &exception);
    EXPECT_EQ("0.3", brannoc::ToUTF8(static_cast<BrannocString*>(text)));
}
}
