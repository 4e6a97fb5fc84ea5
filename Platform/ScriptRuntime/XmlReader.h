#pragma once

// System.Xml.XmlReader of the class library over libxml2's text reader: a forward-only reader of an XML text in
// memory. The network, external entities and DTD loading stay off; the reader decodes one level of character
// entities. A malformed document raises System.Xml.XmlException from the call that meets the fault.
#include <string>

struct _xmlTextReader;

namespace brannoc
{
class XmlReader
{
public:
    // A reader over a copy of the UTF-8 text.
    static XmlReader Create(const std::string& text);

    XmlReader(XmlReader&& other) noexcept;
    XmlReader& operator=(XmlReader&&) = delete;
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;
    ~XmlReader() { Dispose(); }

    // Advances to the next element of that name (the node a content read ended on included); false at the end.
    bool ReadToFollowing(const std::string& name);
    // Moves from an element to its first attribute; false when it has none.
    bool MoveToFirstAttribute();
    // The text value of the current node (an attribute's value with its entities decoded).
    std::string Value() const;
    // Moves from an attribute back to its element.
    bool MoveToElement();
    // The text content of the current element (no child elements allowed), then moves past its end.
    std::string ReadElementContentAsString();
    // Frees the reader; later calls raise InvalidOperationException.
    void Dispose();

private:
    XmlReader(std::string text);
    // One step of the reader; false at the end, raises at a fault.
    bool Read();
    [[noreturn]] void RaiseFault(const char* fallback);
    _xmlTextReader* Reader();

    std::string m_Text;
    _xmlTextReader* m_Reader = nullptr;
    std::string m_LastError;
    // The last content read moved onto a node that ReadToFollowing has not examined.
    bool m_OnUnvisitedNode = false;
};

// System.String.Trim(): the text without the characters .NET counts as white space at both ends.
std::string TrimWhiteSpace(const std::string& utf8);

// CultureInfo.CurrentCulture.TwoLetterISOLanguageName: from the first set of LC_ALL, LC_MESSAGES and LANG
// ("de_DE.UTF-8" → "de"); "iv" for the invariant culture (unset, "C", "POSIX" or no language in it).
std::string CurrentCultureTwoLetterISOLanguageName();
}
