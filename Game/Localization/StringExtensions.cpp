/*
 * Decodes the five predefined XML entities by repeated plain replacement.
 */
#include "Game/Localization/StringExtensions.h"

namespace Game
{
namespace
{
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // Continues behind the inserted text, so a replacement is not scanned again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
}

std::string StringExtensions::UnescapeXML(const std::string& text)
{
    if (text.empty())
        return text;
    std::string result = text;
    ReplaceAll(result, "&apos;", "'");
    ReplaceAll(result, "&quot;", "\"");
    ReplaceAll(result, "&gt;", ">");
    ReplaceAll(result, "&lt;", "<");
    // Last, so that "&amp;lt;" becomes "&lt;" and not "<".
    ReplaceAll(result, "&amp;", "&");
    return result;
}
}
