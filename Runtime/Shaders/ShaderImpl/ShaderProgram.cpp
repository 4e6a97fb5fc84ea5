/*
 * Chooses, for each shader stage, the compiled variant a pass should run for a requested set of
 * keywords. FindSubProgramsToUse asks the Program of each stage, which answers from its match
 * cache or scores its variants and compiles the winner. If a winner cannot run, its keyword set is
 * excluded in all stages and the search starts over, a limited number of times. Excluded variants
 * are destroyed after the search, and the default shader's first pass steps in when the search
 * fails. A Program owns its sub-programs; its cache only borrows them, so it is emptied before
 * variants are removed.
 */
#include "Runtime/Shaders/ShaderImpl/ShaderProgram.h"

#include <bit>
#include <climits>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GpuProgramParameters.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderImpl/IntShader.h"
#include "Runtime/Shaders/ShaderImpl/ShaderPass.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Shaders/ShaderPassContext.h"
#include "Runtime/Utilities/MurmurHash2.h"

namespace Vireshold
{
namespace
{
enum { kMaxVariantRetries = 10 };

// Only the leading words that can hold registered keywords take part in matching.
int KeywordWordsInUse()
{
    // Without the shared context the count is unknown, so all words are compared.
    if (g_SharedPassContext == nullptr)
        return kShaderKeywordWords;
    // Callers index the words of a keyword set with this count, so it is forced into range: -1
    // gives 0, and anything above kShaderKeywordWords gives kShaderKeywordWords.
    const int words = g_SharedPassContext->m_KeywordWordCount;
    return words < 0 ? 0 : (words > kShaderKeywordWords ? (int)kShaderKeywordWords : words);
}

bool IsNullRenderer()
{
    // With no device at all the answer is false; a missing device does not count as a null
    // renderer.
    GfxDevice* device = GetUncheckedGfxDevice();
    return device != nullptr && device->GetRenderer() == kGfxRendererNull;
}

// Sub-programs and device programs are destroyed through the device; without one they are deleted directly.
void DestroySubProgram(SubProgram* subProgram)
{
    if (GfxDevice* device = GetUncheckedGfxDevice())
        device->DestroySubProgram(subProgram);
    else
        delete subProgram;
}

bool Contains(const ShaderKeywordSetArray& list, const ShaderKeywordSet& keywords)
{
    for (const ShaderKeywordSet& entry : list)
    {
        if (entry == keywords)
            return true;
    }
    return false;
}
}

// dense_hash_map marks its free buckets with this key, so it must not be inserted or looked up.
ShaderKeywordSet GetMatchCacheEmptyKey()
{
    ShaderKeywordSet key;
    for (int i = 0; i < kShaderKeywordWords; ++i)
        key.SetWord(i, 0xFFFFFFFFu);
    return key;
}

size_t ShaderKeywordSetHash::operator()(const ShaderKeywordSet& set) const
{
    // All words go in, not just those KeywordWordsInUse reports, so the hash of a set stays the
    // same when the number of words in use grows.
    uint32_t words[kShaderKeywordWords];
    for (int i = 0; i < kShaderKeywordWords; ++i)
        words[i] = set.GetWord(i);
    return MurmurHash2A(words, sizeof(words), 0x9747B28Cu);
}

// SubProgram

SubProgram::SubProgram(const KorvaStr& source, PropertyNamesSet* propertyNames)
    : m_Params(new GpuProgramParameters())
    , m_GpuProgram(nullptr)
    , m_Source(source)
    , m_ShaderName(g_LastParsedShaderName.c_str())
    , m_PropertyNames(propertyNames)
{
}

// The device program goes back through the device, or is deleted directly when the device is
// already gone. m_Params comes from the constructor and belongs to this object.
SubProgram::~SubProgram()
{
    if (m_GpuProgram != nullptr)
    {
        if (GfxDevice* device = GetUncheckedGfxDevice())
            device->DestroyGpuProgram(m_GpuProgram);
        else
            delete m_GpuProgram;
    }
    delete m_Params;
}

void SubProgram::EnsureCompiled()
{
    // Besides making repeated calls cheap, this protects against compiling an emptied m_Source,
    // since the text is dropped after a success.
    if (m_GpuProgram != nullptr)
        return;
    GfxDevice* device = GetUncheckedGfxDevice();
    // Nothing has changed at this point, so a later call can still compile once a device exists.
    if (device == nullptr)
        return;

    CreateGpuProgramOutput output;
    output.SetPropertyNames(m_PropertyNames);
    output.SetShaderName(m_ShaderName.c_str());
    m_GpuProgram = device->CreateGpuProgram(m_Source.c_str(), output);
    if (m_GpuProgram != nullptr)
        device->SetGpuProgramName(m_GpuProgram, m_ShaderName.c_str());

    // Parameters and channels are taken over whenever the output supplies them, whether or not a
    // program was created. The assignment is made in place, so references handed out by GetParams
    // stay valid.
    if (output.GetParams() != nullptr)
        *m_Params = *output.GetParams();
    if (output.GetChannelAssigns() != nullptr)
        m_Channels = *output.GetChannelAssigns();

    if (m_GpuProgram != nullptr)
    {
        // Swapping with empty strings gives their memory back.
        KorvaStr().swap(m_Source);
        KorvaStr().swap(m_ShaderName);
    }
}

// Program

Program::Program(int expectedCount, ShaderType stage)
    : m_GpuProgramID(-1), m_Stage(stage), m_HasSubPrograms(false), m_SupportsShadows(false)
{
    if (expectedCount > 0)
    {
        m_SubPrograms.reserve(expectedCount);
        m_KeywordSets.reserve(expectedCount);
    }
    // dense_hash_map needs its empty key before the first lookup or insert, so this has to happen
    // in the constructor.
    m_MatchCache.set_empty_key(GetMatchCacheEmptyKey());
}

Program::~Program()
{
    for (SubProgram* subProgram : m_SubPrograms)
        DestroySubProgram(subProgram);
}

// Takes ownership: the variant is either stored or destroyed here, so after a rejection the
// caller's pointer is dead.
void Program::AddSubProgram(SubProgram* subProgram)
{
    // Set even if the variant is rejected below, which is why IsSupported also checks that a
    // variant is left.
    m_HasSubPrograms = true;
    GpuProgram* gpuProgram = subProgram->GetGpuProgram();
    // A null device program means the variant has not been compiled yet. It is kept, and
    // GetMatchingSubProgram judges it on first use.
    if (gpuProgram == nullptr || gpuProgram->IsSupported() || IsNullRenderer())
    {
        m_SubPrograms.push_back(subProgram);
        // m_SubPrograms and m_KeywordSets run in parallel: index i in one describes index i in the
        // other, so they must grow and shrink together.
        m_KeywordSets.push_back(subProgram->GetKeywords());
        return;
    }
    m_UnsupportedVariants.push_back(subProgram->GetKeywords());
    DestroySubProgram(subProgram);
}

void Program::ComputeSupportsShadows()
{
    // Reset first, so the flag describes the variants kept at the time of this call.
    m_SupportsShadows = false;
    for (const ShaderKeywordSet& keywords : m_KeywordSets)
    {
        for (int keyword = kFirstShadowKeyword; keyword <= kLastShadowKeyword; ++keyword)
        {
            if (keywords.IsEnabled(keyword))
                m_SupportsShadows = true;
        }
    }
}

bool Program::IsVariantUnsupported(const ShaderKeywordSet& keywords) const
{
    return Contains(m_UnsupportedVariants, keywords);
}

void Program::MarkVariantAsUnsupported(const ShaderKeywordSet& keywords)
{
    if (IsVariantUnsupported(keywords))
        return;
    m_UnsupportedVariants.push_back(keywords);
    // A cached choice may be the variant just excluded, which its removal would then destroy under the caller.
    m_MatchCache.clear();
}

void Program::RemoveVariants(const ShaderKeywordSetArray& list)
{
    // Cached pointers may refer to variants destroyed below.
    m_MatchCache.clear();
    for (const ShaderKeywordSet& removed : list)
    {
        size_t i = 0;
        while (i < m_SubPrograms.size())
        {
            if (m_KeywordSets[i] != removed)
            {
                ++i;
                continue;
            }
            DestroySubProgram(m_SubPrograms[i]);
            // The last entry fills the gap and i stays put, so the moved entry is tested too. With
            // sets A, B, C and A removed, C lands at index 0 and is compared next, leaving C, B.
            // The order of variants is therefore not stable across removals.
            const size_t last = m_SubPrograms.size() - 1;
            m_SubPrograms[i] = m_SubPrograms[last];
            m_KeywordSets[i] = m_KeywordSets[last];
            m_SubPrograms.erase(m_SubPrograms.begin() + last);
            m_KeywordSets.erase(m_KeywordSets.begin() + last);
        }
    }
}

bool Program::IsSupported(Shader* shader) const
{
    return m_HasSubPrograms && !m_SubPrograms.empty();
}

SubProgram* Program::FindBestMatchingSubProgram(const ShaderKeywordSet& requested) const
{
    const int words = KeywordWordsInUse();
    int bestScore = INT_MIN;
    SubProgram* best = nullptr;
    for (size_t i = 0; i < m_SubPrograms.size(); ++i)
    {
        const ShaderKeywordSet& variant = m_KeywordSets[i];
        // Marked variants stay in the arrays until RemoveVariants runs, so they have to be skipped
        // here.
        if (IsVariantUnsupported(variant))
            continue;
        int matched = 0;
        int extra = 0;
        for (int w = 0; w < words; ++w)
        {
            matched += std::popcount(requested.GetWord(w) & variant.GetWord(w));
            extra += std::popcount(variant.GetWord(w) & ~requested.GetWord(w));
        }
        // An unrequested keyword costs as much as 16 matching ones earn. For a request of A, B, C,
        // variant A, B scores 2, variant A, B, C, D scores 3 - 16 = -13 and the variant without
        // keywords scores 0, so A, B wins.
        const int score = matched - 16 * extra;
        // The strict comparison lets the earliest variant win a tie.
        if (best == nullptr || score > bestScore)
        {
            bestScore = score;
            best = m_SubPrograms[i];
        }
    }
    return best;
}

SubProgram* Program::GetMatchingSubProgram(Shader* shader, const Pass* pass, const ShaderKeywordSet& requested,
                                           ShaderKeywordSet& actual, int& result)
{
    result = kMatchOk;
    actual = requested;
    // No program is a valid answer here: the result stays kMatchOk and the caller gets null.
    if (m_GpuProgramID == -1 && m_SubPrograms.empty())
        return nullptr;

    MatchCache::const_iterator cached = m_MatchCache.find(requested);
    if (cached != m_MatchCache.end())
    {
        // A cached null records that nothing matched; actual then stays equal to the request.
        if (cached->second != nullptr)
            actual = cached->second->GetKeywords();
        return cached->second;
    }

    SubProgram* subProgram = FindBestMatchingSubProgram(requested);
    if (subProgram != nullptr)
    {
        actual = subProgram->GetKeywords();
        subProgram->EnsureCompiled();
        GpuProgram* gpuProgram = subProgram->GetGpuProgram();
        // A compile that gave no program counts as unsupported, just like a program the device
        // rejects. The null renderer is exempt, so its variants stay usable.
        if ((gpuProgram == nullptr || !gpuProgram->IsSupported()) && !IsNullRenderer())
        {
            MarkVariantAsUnsupported(requested);
            // This is the mark that keeps the variant from being picked again, because the search
            // compares the variants' own keyword sets and not the request.
            MarkVariantAsUnsupported(actual);
            result = kMatchUnsupported;
            m_HasSubPrograms = true;
        }
    }
    // A rejected variant must not enter the cache, or the next lookup would return it without any
    // check.
    if (result != kMatchUnsupported)
        m_MatchCache[requested] = subProgram;
    return subProgram;
}

// ShaderState: choosing programs and variants.

void ShaderState::SetProgram(int stage, Program* program, Shader* shader)
{
    if (program == nullptr || stage < 0 || stage >= kShaderTypeCount)
        return;
    // An unsupported program is not stored and gets no reference; only the flag remembers it.
    if (!program->IsSupported(shader))
    {
        m_HasUnsupportedProgram = true;
        return;
    }
    for (const ShaderKeywordSet& keywords : program->GetUnsupportedVariants())
        m_UnsupportedVariants.push_back(keywords);
    // The new reference is taken before the old one is dropped, so setting the same program again
    // cannot free it in between.
    program->AddRef();
    if (m_Programs[stage] != nullptr)
        m_Programs[stage]->Release();
    m_Programs[stage] = program;
    program->ComputeSupportsShadows();
}

void ShaderState::RemoveUnsupportedPrograms(Shader* shader)
{
    if (m_UnsupportedVariants.empty())
        return;
    // Each list entry is removed from all stages, so a combination that fails in one stage
    // disappears from the others as well.
    for (Program* program : m_Programs)
    {
        if (program == nullptr)
            continue;
        program->RemoveVariants(m_UnsupportedVariants);
        if (!program->IsSupported(shader))
            m_HasUnsupportedProgram = true;
    }
}

void ShaderState::FindSubProgramsToUse(Shader* shader, const Pass* pass, SubProgram* subPrograms[kShaderTypeCount],
                                       ShaderPassContext& context)
{
    const ShaderKeywordSet requested = context.m_Keywords;
    ShaderKeywordSet actual;
    int retries = 0;
    bool failedOnce = false;
    bool error = false;

    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        Program* program = m_Programs[stage];
        if (program == nullptr)
        {
            subPrograms[stage] = nullptr;
            continue;
        }
        int result = kMatchOk;
        subPrograms[stage] = program->GetMatchingSubProgram(shader, pass, requested, actual, result);
        if (result == kMatchError)
            error = true;
        if (result != kMatchUnsupported)
            continue;

        // The chosen combination cannot run: exclude it everywhere and look again.
        for (Program* held : m_Programs)
        {
            if (held == nullptr)
                continue;
            // The program that failed has already marked both sets and returns early; this carries
            // the marks to the other stages.
            held->MarkVariantAsUnsupported(requested);
            held->MarkVariantAsUnsupported(actual);
        }
        // Choices made for earlier stages belong to the abandoned combination.
        for (int i = 0; i < kShaderTypeCount; ++i)
            subPrograms[i] = nullptr;
        failedOnce = true;
        // The loop's increment turns -1 into 0, so all stages are chosen again. Failures one to
        // nine restart the search; the tenth reports an error.
        if (++retries < kMaxVariantRetries)
            stage = -1;
        else
            error = true;
    }

    if (failedOnce)
    {
        // Removal waits until the search is over, so no variant is destroyed while stages are
        // still being matched. Several stages may add the same set; removing it a second time
        // finds nothing.
        for (Program* held : m_Programs)
        {
            if (held == nullptr)
                continue;
            for (const ShaderKeywordSet& keywords : held->GetUnsupportedVariants())
                m_UnsupportedVariants.push_back(keywords);
        }
        RemoveUnsupportedPrograms(shader);
    }

    // A failure that left each stage with a usable variant needs no fallback, as the retry has
    // found another combination.
    bool fallback = error || (failedOnce && m_HasUnsupportedProgram);
    if (!fallback && subPrograms[kShaderVertex] == nullptr && subPrograms[kShaderFragment] != nullptr)
    {
        // A GLES fragment program without a vertex program goes to the default shader; other types
        // are left to run with the fixed-function setup in ApplyShaderState.
        const GpuProgram* fragment = subPrograms[kShaderFragment]->GetGpuProgram();
        fallback = fragment != nullptr && fragment->GetImplType() == kGpuProgramImplGLES;
    }
    if (!fallback)
        return;

    // Draw with the default shader's first pass; nothing is drawn when there is no such pass.
    for (int i = 0; i < kShaderTypeCount; ++i)
        subPrograms[i] = nullptr;
    Shader* defaultShader = Shader::GetDefault();
    IntShader* parsed = defaultShader != nullptr ? defaultShader->GetParsedShader() : nullptr;
    const int active = parsed != nullptr ? parsed->GetActiveSubShaderIndex() : -1;
    if (parsed != nullptr && active >= 0 && active < parsed->GetSubShaderCount() &&
        parsed->GetSubShader(active).GetValidPassCount() > 0)
    {
        const ShaderState& defaultState = parsed->GetSubShader(active).GetPass(0)->GetState();
        for (int stage = 0; stage < kShaderTypeCount; ++stage)
        {
            Program* program = defaultState.GetProgram(stage);
            if (program == nullptr || program->GetSubProgramCount() == 0)
                continue;
            // The first variant is used without matching keywords. It may not have been picked
            // before, so it is compiled here.
            subPrograms[stage] = program->GetSubProgram(0);
            subPrograms[stage]->EnsureCompiled();
        }
    }
    if (failedOnce)
        Shader::MarkShaderStateNotSupported(shader);
    else
        Shader::MarkShaderHasErrors(shader);
}
}
