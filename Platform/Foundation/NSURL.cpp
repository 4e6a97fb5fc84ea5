/*
 * Splits a URL string once, in the constructor, by cutting pieces off a working copy: first the
 * fragment, then the query, then scheme, authority and path. The order matters, because a '?'
 * after '#' belongs to the fragment and a '/' inside the query must not end the authority. Only
 * user and password are percent-decoded; the other parts stay as written.
 */
#include "Platform/Foundation/NSObject.h"

namespace
{
int NSURLHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string NSURLPercentDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // An escape that is cut off or not hex stays as written: "100%" comes out unchanged, and
        // "a%41" gives "aA".
        if (text[i] == '%' && i + 2 < text.size())
        {
            const int high = NSURLHexValue(text[i + 1]);
            const int low = NSURLHexValue(text[i + 2]);
            if (high >= 0 && low >= 0)
            {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
}

NSURL::NSURL(std::string absoluteString) : m_AbsoluteString(std::move(absoluteString))
{
    std::string rest = m_AbsoluteString;
    const size_t hash = rest.find('#');
    if (hash != std::string::npos)
    {
        m_HasFragment = true;
        m_Fragment = rest.substr(hash + 1);
        rest.erase(hash);
    }
    const size_t question = rest.find('?');
    if (question != std::string::npos)
    {
        m_HasQuery = true;
        m_Query = rest.substr(question + 1);
        rest.erase(question);
    }
    const size_t separator = rest.find("://");
    // Without a scheme all the remaining text is path, and no host, user or port is looked for.
    if (separator == std::string::npos || separator == 0)
    {
        m_Path = rest;
        return;
    }
    m_Scheme = rest.substr(0, separator);
    rest.erase(0, separator + 3);
    const size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    m_Path = slash == std::string::npos ? std::string() : rest.substr(slash);

    // The last "@" ends the user information (a password may hold an unescaped "@").
    const size_t at = authority.rfind('@');
    if (at != std::string::npos)
    {
        m_HasUser = true;
        const std::string userInfo = authority.substr(0, at);
        const size_t colon = userInfo.find(':');
        m_User = NSURLPercentDecode(userInfo.substr(0, colon));
        if (colon != std::string::npos)
            m_Password = NSURLPercentDecode(userInfo.substr(colon + 1));
        authority.erase(0, at + 1);
    }
    size_t hostEnd = authority.size();
    // A bracketed IPv6 host holds colons of its own, so the port is looked for only after the ']':
    // "[::1]:8080" gives host "[::1]", brackets kept, and port 8080.
    if (!authority.empty() && authority[0] == '[')
    {
        const size_t close = authority.find(']');
        hostEnd = close == std::string::npos ? authority.size() : close + 1;
    }
    const bool bracketed = !authority.empty() && authority[0] == '[';
    const size_t colon = bracketed ? authority.find(':', hostEnd) : authority.find(':');
    if (colon != std::string::npos)
    {
        m_Host = authority.substr(0, colon);
        const std::string portText = authority.substr(colon + 1);
        int port = 0;
        bool valid = !portText.empty() && portText.size() <= 5;
        for (char c : portText)
        {
            if (c < '0' || c > '9')
                valid = false;
            else
                port = port * 10 + (c - '0');
        }
        // An empty port, one with other characters than digits, or one above 65535 is stored as
        // -1: "host:" and "host:70000" both give -1, and the host is still set.
        m_Port = valid && port <= 65535 ? port : -1;
    }
    else
        m_Host = authority.substr(0, hostEnd);
}
