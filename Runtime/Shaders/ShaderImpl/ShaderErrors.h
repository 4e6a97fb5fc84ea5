#pragma once

// The errors and warnings that scanning, parsing and building one shader produced, kept in order and without
// repeats: errors before warnings, then by file, line, platform and message.
#include <cstdint>
#include <set>

#include "Runtime/Utilities/KorvaStr.h"

class ShaderErrors
{
public:
    struct ShaderError
    {
        ShaderError(const KorvaStr& message, const KorvaStr& messageDetails, const KorvaStr& file, int platform,
                    int line, bool warning, bool programError);

        bool operator<(const ShaderError& other) const;

        KorvaStr message;
        KorvaStr messageDetails;
        KorvaStr file;
        int32_t platform;
        int32_t line;
        bool warning;
        bool programError;
    };

    typedef std::set<ShaderError, std::less<ShaderError>, stl_allocator<ShaderError, 14 /* kMemShader */> > ErrorSet;

    // An entry equal to one already held is not added again.
    void AddShaderError(const KorvaStr& message, int line, bool warning, bool programError);
    bool HasErrors() const;
    // Drops what came from the shader text, keeping the GPU program errors.
    void ClearNonProgramErrors();
    void Clear() { m_Errors.clear(); }

    const ErrorSet& GetErrors() const { return m_Errors; }
    bool IsEmpty() const { return m_Errors.empty(); }

private:
    ErrorSet m_Errors;
};
