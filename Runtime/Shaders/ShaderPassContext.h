#pragma once

// What every pass application receives: the keywords enabled globally and the global property sheet.
#include <cstdint>

#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderKeywords.h"

namespace Vireshold
{
class ShaderPassContext
{
public:
    // How many leading words of a keyword set can hold registered keywords; set as keywords are created.
    int32_t m_KeywordWordCount = 0;
    ShaderKeywordSet m_Keywords;
    PropertySheet m_Properties;
};

// The one shared context, from runtime initialisation (before any keyword is created) to runtime clean-up.
extern ShaderPassContext* g_SharedPassContext;
void ShaderPassContextStaticInitialize();
void ShaderPassContextStaticDestroy();
}

namespace Korva
{
// ORs a set into the context's keywords for the scope, then puts the context's own set back.
class ApplyKeywords
{
public:
    ApplyKeywords(const ShaderKeywordSet& keywords, Vireshold::ShaderPassContext& context);
    ~ApplyKeywords();
    ApplyKeywords(const ApplyKeywords&) = delete;
    ApplyKeywords& operator=(const ApplyKeywords&) = delete;

private:
    Vireshold::ShaderPassContext& m_Context;
    ShaderKeywordSet m_Saved;
};
}
