// The class library's XML reader over libxml2, String.Trim and the current culture's language name.
#include "TestAssemblies.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Platform/ScriptRuntime/XmlReader.h"

using namespace testscripts;

namespace
{
// "key=text" for every entry element, read the way the localization sheets are read.
std::vector<std::string> Entries(const std::string& xml)
{
    // The list is local, so an exception from the reader discards whatever was collected. A test
    // that needs the entries read before a fault has to run its own loop with a list declared
    // outside it.
    std::vector<std::string> entries;
    brannoc::XmlReader reader = brannoc::XmlReader::Create(xml);
    while (reader.ReadToFollowing("entry"))
    {
        // The first attribute is taken whatever its name is, which lets the sheets below use name,
        // id, key or k for the same purpose.
        reader.MoveToFirstAttribute();
        std::string key = reader.Value();
        // Reading the value leaves the reader on the attribute, so it is put back on the element
        // before the element's content is read.
        reader.MoveToElement();
        entries.push_back(key + "=" + reader.ReadElementContentAsString());
    }
    return entries;
}

// The class name of the script exception the call raises, or "".
template<class F>
std::string RaisedClass(F&& call)
{
    // Only script exceptions are translated into a name. Anything else thrown by the call passes
    // through and fails the test that made it.
    try
    {
        call();
    }
    catch (const brannoc::ScriptException& exception)
    {
        // The name is built from the thrown object's own class, with namespace and class joined by
        // a dot, as in "System.Xml.XmlException".
        BrannocClass* klass = brannoc_object_get_class(exception.GetException());
        return std::string(brannoc_class_get_namespace(klass)) + "." + brannoc_class_get_name(klass);
    }
    // Reached only when the call returned normally, so "" in an expectation means that nothing was
    // raised.
    return "";
}

TEST_F(ScriptRuntimeTest, XmlReaderFindsEntriesAnywhereWithTheirFirstAttributeAndText)
{
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<sheet><!-- a comment -->\n"
        "  <entry name=\"HELLO\" other=\"x\">Hello</entry>\n"
        "  <group><entry id=\"NESTED\">  spaced  </entry></group>\n"
        "  <entry key=\"EMPTY\"/>\n"
        "  <entry key=\"AMP\"> &amp;amp; </entry>\n"
        "  <entry key=\"CDATA\"><![CDATA[<b>]]> &#233;</entry>\n"
        "  <other key=\"SKIPPED\">no</other>\n"
        "  <entry key=\"A&amp;B\">after</entry>\n"
        // Adjacent entries: a content read ends on the next one, which still counts.
        "  <entry k=\"X\">x</entry><entry k=\"Y\"/><entry k=\"Z\">z</entry>\n"
        "</sheet>";
    // Text is kept exactly, spaces included, and entities are decoded once: " &amp;amp; " becomes
    // " &amp; ", not " & ". A CDATA section and the text after it join into one value, and &#233;
    // arrives as the two UTF-8 bytes C3 A9. An empty element gives empty text, and attribute
    // values are decoded too, so A&amp;B reads as A&B.
    const std::vector<std::string> expected = {"HELLO=Hello", "NESTED=  spaced  ", "EMPTY=", "AMP= &amp; ",
                                               "CDATA=<b> \xC3\xA9", "A&B=after",
                                               "X=x", "Y=", "Z=z"};
    EXPECT_EQ(expected, Entries(xml));
}

TEST_F(ScriptRuntimeTest, XmlReaderRaisesXmlExceptionAndKeepsWhatWasRead)
{
    // The reader parses ahead in blocks: entries well before the fault are handed out before it raises.
    std::string broken = "<sheet>";
    // A hundred good entries put plenty of text ahead of the fault, so that some of them are
    // complete before the parser reaches it.
    for (int i = 0; i < 100; ++i)
        broken += "<entry k=\"K" + std::to_string(i) + "\">text " + std::to_string(i) + "</entry>";
    // The closing tag does not match its entry, which makes the document malformed from here on.
    broken += "<entry k=\"BAD\">b</wrong></sheet>";
    std::vector<std::string> read;
    // The loop repeats the steps of Entries but appends to a list outside the lambda, so the
    // entries survive the exception.
    EXPECT_EQ("System.Xml.XmlException", RaisedClass([&] {
                  brannoc::XmlReader reader = brannoc::XmlReader::Create(broken);
                  while (reader.ReadToFollowing("entry"))
                  {
                      reader.MoveToFirstAttribute();
                      std::string key = reader.Value();
                      reader.MoveToElement();
                      read.push_back(key + "=" + reader.ReadElementContentAsString());
                  }
              }));
    // How many entries come out depends on how far the parser reads ahead, so only bounds are
    // checked: at least one, and at most the 100 good ones. The BAD entry must not appear.
    ASSERT_FALSE(read.empty());
    ASSERT_LE(read.size(), 100u);
    // Whatever was handed out must be an unbroken run from the start: item 0 is "K0=text 0", item
    // 1 is "K1=text 1", with no gaps or repeats.
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ("K" + std::to_string(i) + "=text " + std::to_string(i), read[i]);

    // The failures cover text with no root element, a document that stops early, and a child
    // element inside content that is read as a string. The last row is well formed and shows that
    // the same call raises nothing on good input.
    const std::pair<const char*, const char*> cases[] = {
        {"not xml at all", "System.Xml.XmlException"},
        {"<sheet><entry k=\"A\">open", "System.Xml.XmlException"},
        {"<sheet><entry k=\"A\">a<b/>c</entry></sheet>", "System.Xml.XmlException"},
        // An undeclared entity is an error, not a lookup of anything outside the text.
        {"<sheet><entry k=\"A\">&nope;</entry></sheet>", "System.Xml.XmlException"},
        {"<sheet><entry k=\"A\">fine</entry></sheet>", ""},
    };
    for (const auto& [xml, expected] : cases)
        EXPECT_EQ(expected, RaisedClass([&] { Entries(xml); })) << xml;
}

TEST_F(ScriptRuntimeTest, XmlReaderLoadsNoExternalEntity)
{
    // This must be a writable array, because mkstemp replaces the X characters in place with the
    // name it chose.
    char path[] = "/tmp/korva_xml_secret_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(6, write(fd, "secret", 6));
    close(fd);
    // The document type declares an entity that points at the file just written, and the entry's
    // text refers to it. Loading it would put the file's content into the entry.
    const std::string xml = std::string("<!DOCTYPE sheet [<!ENTITY ext SYSTEM \"file://") + path +
                            "\">]><sheet><entry k=\"A\">&ext;</entry></sheet>";
    std::string text;
    // The returned name is ignored on purpose: raising and returning an entry without the file's
    // content are both accepted. Only the text that came out matters.
    RaisedClass([&] {
        for (const std::string& entry : Entries(xml))
            text += entry;
    });
    EXPECT_EQ(std::string::npos, text.find("secret"));
    std::remove(path);
}

TEST_F(ScriptRuntimeTest, XmlReaderAfterDisposeRaises)
{
    brannoc::XmlReader reader = brannoc::XmlReader::Create("<a/>");
    reader.Dispose();
    // A disposed reader must raise rather than return false, which a caller would take for the
    // ordinary end of the document.
    EXPECT_EQ("System.InvalidOperationException", RaisedClass([&] { reader.ReadToFollowing("a"); }));
}

TEST(ClassLibraryTextTest, TrimRemovesDotNetWhiteSpaceOnly)
{
    // Some literals are split because a hex escape takes in every hex digit after it: "\xA0"
    // followed directly by a would be read as one longer escape.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {" \t\r\n text \n", "text"},
        {"\xC2\xA0" "a b" "\xE3\x80\x80", "a b"},   // no-break space and ideographic space
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},   // zero-width space is not white space
        {"\xC3\xA9 ", "\xC3\xA9"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(expected, brannoc::TrimWhiteSpace(text)) << text;
}

TEST(ClassLibraryTextTest, CultureLanguageComesFromTheFirstSetLocaleVariable)
{
    // A null pointer means the variable is unset, which is a different case from an empty string.
    struct Case
    {
        const char* all;
        const char* messages;
        const char* lang;
        const char* expected;
    };
    // LC_ALL comes before LC_MESSAGES, which comes before LANG. An empty value is passed over like
    // an unset one, so "" in LC_ALL with en_GB in LANG gives "en". C and POSIX, with or without an
    // encoding suffix, give "iv", the invariant culture's code.
    const Case cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", "de"}, {nullptr, nullptr, nullptr, "iv"},
        {nullptr, nullptr, "C", "iv"},           {nullptr, nullptr, "POSIX", "iv"},
        {"fr_FR", nullptr, "de_DE", "fr"},       {nullptr, "pt_BR.UTF-8", "de_DE", "pt"},
        {"", nullptr, "en_GB", "en"},            {nullptr, nullptr, "C.UTF-8", "iv"},
    };
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // The values are copied into strings, since the pointers getenv returns may not stay valid
    // once setenv or unsetenv runs.
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i)
    {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        saved[i] = value != nullptr ? value : "";
    }
    for (const Case& c : cases)
    {
        const char* values[] = {c.all, c.messages, c.lang};
        for (int i = 0; i < 3; ++i)
        {
            if (values[i] != nullptr)
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        EXPECT_EQ(c.expected, brannoc::CurrentCultureTwoLetterISOLanguageName())
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " " << (c.lang ? c.lang : "-");
    }
    // The environment belongs to the whole process, so it is put back for later tests. A variable
    // that was unset is removed again instead of being left as an empty string.
    for (int i = 0; i < 3; ++i)
    {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}
}
