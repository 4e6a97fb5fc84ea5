#pragma once

// String helpers of the localization texts.
#include <string>

namespace Game
{
struct StringExtensions
{
    // Decodes "&apos;", "&quot;", "&gt;", "&lt;" and "&amp;", in that order, each everywhere; "" stays "".
    static std::string UnescapeXML(const std::string& text);
};
}
