/*
 * Reads XML held in memory with libxml2's pull reader and turns its result codes into script
 * exceptions. Create sets up the reader; ReadToFollowing then steps to a named element, whose
 * attributes or text are taken before the next search. Errors travel through m_LastError:
 * CollectError stores the parser's message there, and RaiseFault raises it once the library call
 * has returned. Reading an element's text leaves the reader on the node behind it, which
 * m_OnUnvisitedNode tells the next search. The trimming and language functions at the end work
 * without a reader.
 */
#include "Platform/ScriptRuntime/XmlReader.h"

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/ScriptRuntime/RuntimeInternal.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"

namespace brannoc
{
namespace
{
void InitializeParserOnce()
{
    // The parser's set-up must have finished before several threads parse; call_once makes a
    // thread that arrives meanwhile wait for it.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Collects the parser's message instead of letting libxml2 print it.
void CollectError(void* context, const char* message, xmlParserSeverities severity, xmlTextReaderLocatorPtr locator)
{
    // This runs with libxml2's frames on the stack, where a script exception must not be raised,
    // so it just records the text. A later error replaces an earlier one; warnings are dropped.
    if (severity != XML_PARSER_SEVERITY_ERROR && severity != XML_PARSER_SEVERITY_VALIDITY_ERROR)
        return;
    std::string& last = *static_cast<std::string*>(context);
    last = message != nullptr ? message : "";
    while (!last.empty() && (last.back() == '\n' || last.back() == ' '))
        last.pop_back();
    if (locator != nullptr)
        last += " Line " + std::to_string(xmlTextReaderLocatorLineNumber(locator)) + ".";
}

std::string Text(const xmlChar* text)
{
    return text != nullptr ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}
}

XmlReader::XmlReader(std::string text) : m_Text(std::move(text))
{
}

XmlReader::XmlReader(XmlReader&& other) noexcept
    : m_Text(std::move(other.m_Text)), m_Reader(other.m_Reader), m_LastError(std::move(other.m_LastError)),
      m_OnUnvisitedNode(other.m_OnUnvisitedNode)
{
    // Leaves the source without a reader, so its destructor does not free the one handed over.
    other.m_Reader = nullptr;
    // The error sink points at the member that now lives here.
    if (m_Reader != nullptr)
        xmlTextReaderSetErrorHandler(m_Reader, &CollectError, &m_LastError);
}

XmlReader XmlReader::Create(const std::string& text)
{
    InitializeParserOnce();
    XmlReader reader(text);
    // No network, no entity substitution and no DTD loading: only the text itself is read.
    reader.m_Reader = xmlReaderForMemory(reader.m_Text.data(), (int)reader.m_Text.size(), nullptr, "UTF-8",
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (reader.m_Reader == nullptr)
        RaiseNew("System", "OutOfMemoryException", "The XML reader could not be made.");
    xmlTextReaderSetErrorHandler(reader.m_Reader, &CollectError, &reader.m_LastError);
    return reader;
}

void XmlReader::Dispose()
{
    if (m_Reader != nullptr)
        xmlFreeTextReader(m_Reader);
    // Cleared so that a second call, such as the destructor's after an explicit Dispose, frees
    // nothing.
    m_Reader = nullptr;
}

_xmlTextReader* XmlReader::Reader()
{
    if (m_Reader == nullptr)
        RaiseNew("System", "InvalidOperationException", "The XML reader was disposed.");
    return m_Reader;
}

void XmlReader::RaiseFault(const char* fallback)
{
    const std::string message = m_LastError.empty() ? std::string(fallback) : m_LastError;
    RaiseNew("System.Xml", "XmlException", message.c_str());
}

bool XmlReader::Read()
{
    const int result = xmlTextReaderRead(Reader());
    if (result < 0)
        RaiseFault("The XML document is malformed.");
    return result == 1;
}

bool XmlReader::ReadToFollowing(const std::string& name)
{
    // A content read that ended on the next element has not looked at it yet: it counts, so that adjacent
    // elements are not skipped.
    const bool checkCurrent = m_OnUnvisitedNode;
    // Cleared whatever the check finds; left set, the next call would return the same element
    // again.
    m_OnUnvisitedNode = false;
    if (checkCurrent && xmlTextReaderNodeType(Reader()) == XML_READER_TYPE_ELEMENT &&
        Text(xmlTextReaderConstName(m_Reader)) == name)
        return true;
    while (Read())
    {
        if (xmlTextReaderNodeType(m_Reader) == XML_READER_TYPE_ELEMENT &&
            Text(xmlTextReaderConstName(m_Reader)) == name)
            return true;
    }
    return false;
}

bool XmlReader::MoveToFirstAttribute()
{
    const int result = xmlTextReaderMoveToFirstAttribute(Reader());
    if (result < 0)
        RaiseFault("The XML reader could not read the attributes.");
    return result == 1;
}

std::string XmlReader::Value() const
{
    // Empty for a node without a value, such as an element, and also after Dispose, as this does
    // not go through Reader().
    return m_Reader != nullptr ? Text(xmlTextReaderConstValue(m_Reader)) : std::string();
}

bool XmlReader::MoveToElement()
{
    const int result = xmlTextReaderMoveToElement(Reader());
    if (result < 0)
        RaiseFault("The XML reader could not return to the element.");
    return result == 1;
}

std::string XmlReader::ReadElementContentAsString()
{
    // An attribute fails this test too, so MoveToElement must come first once attributes were
    // read.
    if (xmlTextReaderNodeType(Reader()) != XML_READER_TYPE_ELEMENT)
        RaiseNew("System.Xml", "XmlException", "ReadElementContentAsString is called on a node that is no element.");
    if (xmlTextReaderIsEmptyElement(m_Reader) == 1)
    {
        // A self-closed element has no end node to wait for, so one step already leaves it.
        m_OnUnvisitedNode = Read();
        return std::string();
    }
    const int depth = xmlTextReaderDepth(m_Reader);
    std::string content;
    while (true)
    {
        if (!Read())
            RaiseFault("Unexpected end of the XML document.");
        switch (xmlTextReaderNodeType(m_Reader))
        {
        case XML_READER_TYPE_TEXT:
        case XML_READER_TYPE_CDATA:
        case XML_READER_TYPE_WHITESPACE:
        case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            // Comments split the text into several nodes: "a", a comment and "b" give "ab".
            content += Text(xmlTextReaderConstValue(m_Reader));
            break;
        case XML_READER_TYPE_ELEMENT:
            RaiseNew("System.Xml", "XmlException", "ReadElementContentAsString does not read child elements.");
        case XML_READER_TYPE_END_ELEMENT:
            if (xmlTextReaderDepth(m_Reader) == depth)
            {
                // This step can meet a fault in the node that follows, and then XmlException is
                // raised although the content was complete. At the end of the document it stores
                // false.
                m_OnUnvisitedNode = Read();
                return content;
            }
            break;
        default:
            // Comments and processing instructions are skipped.
            break;
        }
    }
}

namespace
{
// The characters .NET counts as white space; all lie in the basic plane, so a UTF-16 unit is enough.
bool IsWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}
}

std::string TrimWhiteSpace(const std::string& utf8)
{
    // Trimmed as script strings are: on UTF-16 units.
    std::u16string units(detail::Utf8ToUtf16(utf8.data(), utf8.size(), nullptr), u'\0');
    detail::Utf8ToUtf16(utf8.data(), utf8.size(), units.data());
    size_t begin = 0;
    size_t end = units.size();
    while (begin < end && IsWhiteSpace(units[begin]))
        ++begin;
    while (end > begin && IsWhiteSpace(units[end - 1]))
        --end;
    return detail::Utf16ToUtf8(units.data() + begin, end - begin);
}

std::string CurrentCultureTwoLetterISOLanguageName()
{
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    {
        const char* value = std::getenv(name);
        // A variable set to nothing counts as unset. The first one with a value decides: LC_ALL=C
        // gives "iv" even when LANG is de_DE.
        if (value != nullptr && value[0] != 0)
        {
            locale = value;
            break;
        }
    }
    if (locale == nullptr || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0)
        return "iv";
    std::string language;
    for (const char* c = locale; *c != 0 && *c != '_' && *c != '.' && *c != '@' && *c != '-'; ++c)
    {
        if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')))
            return "iv";
        // Setting bit 0x20 lowers an ASCII letter, which the test above ensures: "DE" becomes
        // "de".
        language += (char)(*c | 0x20);
    }
    // "C.UTF-8" passes the comparison with "C" above but yields one letter, and so lands on "iv"
    // here; "fil_PH" gives "fil".
    return language.size() == 2 || language.size() == 3 ? language : "iv";
}
}
