/*
 * Creates and destroys the context that pass applications share, and lets a scope add keywords to
 * a context for as long as that scope lives.
 */
#include "Runtime/Shaders/ShaderPassContext.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace Vireshold
{
ShaderPassContext* g_SharedPassContext = nullptr;

namespace
{
// Ahead of every other initialiser: creating a keyword writes the context's word count.
RegisterRuntimeInitializeAndCleanup s_ShaderPassContextCallbacks(ShaderPassContextStaticInitialize,
                                                                 ShaderPassContextStaticDestroy, -100);
}

void ShaderPassContextStaticInitialize()
{
    if (g_SharedPassContext != nullptr)
        return;
    g_SharedPassContext = KORVA_NEW_ALIGNED(ShaderPassContext, kMemShader, 16)();
    const int registered = keywords::GetKeywordCount();
    // Rounds up to whole 32-bit words: 32 keywords give 1 word and 33 give 2. Zero is handled
    // apart because (0 - 1) / 32 + 1 would also give 1.
    g_SharedPassContext->m_KeywordWordCount = registered > 0 ? (registered - 1) / 32 + 1 : 0;
}

void ShaderPassContextStaticDestroy()
{
    KORVA_DELETE(g_SharedPassContext, kMemShader);
}
}

namespace Korva
{
ApplyKeywords::ApplyKeywords(const ShaderKeywordSet& keywords, Vireshold::ShaderPassContext& context)
    : m_Context(context)
    , m_Saved(context.m_Keywords)
{
    const int words = context.m_KeywordWordCount < kShaderKeywordWords ? context.m_KeywordWordCount
                                                                         : (int)kShaderKeywordWords;
    for (int w = 0; w < words; ++w)
        context.m_Keywords.SetWord(w, context.m_Keywords.GetWord(w) | keywords.GetWord(w));
}

ApplyKeywords::~ApplyKeywords()
{
    // Puts the whole set back, so keyword changes made by other code inside the scope are dropped
    // too. Nested scopes must therefore end in reverse order.
    m_Context.m_Keywords = m_Saved;
}
}
