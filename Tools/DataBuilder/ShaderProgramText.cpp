/*
 * Escapes quotes and backslashes in a program so that neither can end or alter the quoted string
 * around it.
 */
#include "Tools/DataBuilder/ShaderProgramText.h"

std::string EscapeProgram(const std::string& program)
{
    std::string out;
    for (char c : program)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

std::string QuotedSubProgramEnd(const std::string& program)
{
    return "\"" + EscapeProgram(program) + "\"\n                }\n";
}
