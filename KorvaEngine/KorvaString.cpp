/*
 * Both overloads hand their work to the runtime's composite formatter; the C-string one converts
 * its arguments first and wraps the result.
 */
#include "KorvaEngine/KorvaString.h"

#include <vector>

namespace KorvaEngine
{
BrannocClass* KorvaString::s_Class = nullptr;

BrannocString* KorvaString::Format(BrannocString* fmt, BrannocArray* args)
{
    return brannoc::FormatComposite(fmt, args);
}

BrannocString* KorvaString::Format(const char* fmt, std::initializer_list<BrannocObject*> args)
{
    return brannoc::NewString(brannoc::FormatComposite(std::string(fmt), std::vector<BrannocObject*>(args)).c_str());
}
}
