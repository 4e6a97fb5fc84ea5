/*
 * Entries go into an ordered set whose comparison is also its duplicate test, so of several
 * reports that tie on every compared field just the first inserted is kept.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"

ShaderErrors::ShaderError::ShaderError(const KorvaStr& inMessage, const KorvaStr& inDetails, const KorvaStr& inFile,
                                       int inPlatform, int inLine, bool inWarning, bool inProgramError)
    : message(inMessage)
    , messageDetails(inDetails)
    , file(inFile)
    , platform(inPlatform)
    , line(inLine)
    , warning(inWarning)
    , programError(inProgramError)
{
}

bool ShaderErrors::ShaderError::operator<(const ShaderError& other) const
{
    if (warning != other.warning)
        return !warning;
    // Byte-wise over the common length, then the shorter first.
    if (const int order = file.compare(other.file); order != 0)
        return order < 0;
    if (line != other.line)
        return line < other.line;
    if (platform != other.platform)
        return platform < other.platform;
    // The details and the programError flag take no part, so on a tie the flag of the first entry
    // decides whether ClearNonProgramErrors drops it.
    return message.compare(other.message) < 0;
}

void ShaderErrors::AddShaderError(const KorvaStr& message, int line, bool warning, bool programError)
{
    m_Errors.insert(ShaderError(message, KorvaStr(), KorvaStr(), -1, line, warning, programError));
}

bool ShaderErrors::HasErrors() const
{
    for (const ShaderError& error : m_Errors)
    {
        if (!error.warning)
            return true;
    }
    return false;
}

void ShaderErrors::ClearNonProgramErrors()
{
    for (ErrorSet::iterator it = m_Errors.begin(); it != m_Errors.end();)
    {
        // erase invalidates the iterator it is given, so the walk goes on from the one it returns.
        if (!it->programError)
            it = m_Errors.erase(it);
        else
            ++it;
    }
}
