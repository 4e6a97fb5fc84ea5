#pragma once

// The program of one shader stage: its variants, one per keyword combination the author enabled. Applying a
// pass picks, per requested keyword set, the variant that fits best, compiles it on first use and caches the
// choice; variants the device rejects are marked and never offered again.
#include <cstdint>
#include <cstring>
#include <functional>
#include <sparsehash/dense_hash_map>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Shaders/ShaderKeywords.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/ThreadSharedObject.h"
#include "Runtime/Utilities/dynamic_array.h"

class GpuProgram;
class GpuProgramParameters;
class Shader;

namespace Vireshold
{
class Pass;
struct ParserProgram;
struct ParserSubProgram;

// Keywords 6, 7 and 8: "SHADOWS_DEPTH", "SHADOWS_SCREEN" and "SHADOWS_CUBE".
enum { kFirstShadowKeyword = 6, kLastShadowKeyword = 8 };

// Result of GetMatchingSubProgram.
enum
{
    kMatchOk = 0,
    kMatchError = 1,
    kMatchUnsupported = 2 // the chosen variant cannot run on the device
};

// One variant: the program text for the device and, once compiled, the device program with its parameters.
class SubProgram
{
public:
    // Takes the shader name from the last parsed shader.
    SubProgram(const KorvaStr& source, PropertyNamesSet* propertyNames);
    virtual ~SubProgram();

    // A variant of the parsed text, keywords, bindings and parameters (plain new; destroyed through the device).
    static SubProgram* CreateFromParsedSubProgram(const ParserSubProgram& parsed, PropertyNamesSet& names);

    // Creates the device program when there is none yet; a failed compile keeps the text for the next try.
    void EnsureCompiled();

    GpuProgram* GetGpuProgram() const { return m_GpuProgram; }
    GpuProgramParameters& GetParams() { return *m_Params; }
    const GpuProgramParameters& GetParams() const { return *m_Params; }
    ChannelAssigns& GetChannels() { return m_Channels; }
    const ChannelAssigns& GetChannels() const { return m_Channels; }
    const ShaderKeywordSet& GetKeywords() const { return m_Keywords; }
    void SetKeywords(const ShaderKeywordSet& keywords) { m_Keywords = keywords; }
    const KorvaStr& GetSource() const { return m_Source; }
    const KorvaStr& GetShaderName() const { return m_ShaderName; }
    PropertyNamesSet* GetPropertyNames() const { return m_PropertyNames; }

private:
    SubProgram(const SubProgram&) = delete;
    SubProgram& operator=(const SubProgram&) = delete;

    GpuProgramParameters* m_Params;
    ChannelAssigns m_Channels;
    GpuProgram* m_GpuProgram;
    ShaderKeywordSet m_Keywords;
    KorvaStr m_Source;
    KorvaStr m_ShaderName;
    PropertyNamesSet* m_PropertyNames; // the pass's, not owned
};

typedef dynamic_array<ShaderKeywordSet> ShaderKeywordSetArray;

// Hashes all 16 bytes of a keyword set.
struct ShaderKeywordSetHash
{
    size_t operator()(const ShaderKeywordSet& set) const;
};

class Program : public ThreadSharedObject
{
public:
    // Allocate with KORVA_NEW under kMemShader; the last Release frees it.
    Program(int expectedCount, ShaderType stage);
    ~Program() override;

    void Release() const { ThreadSharedObject::Release(kMemShader); }

    // The stage's usable variants of the parsed program; the first is compiled at once. One reference, the
    // caller's.
    static Program* CreateFromParsedProgram(const ParserProgram& parsed, ShaderType stage, int gpuProgramID,
                                            PropertyNamesSet& names, Shader* shader);

    // Keeps the variant unless the device compiled it and rejected it (a null device keeps every variant).
    void AddSubProgram(SubProgram* subProgram);
    void ComputeSupportsShadows();
    // Adds the set once; a new set empties the match cache.
    void MarkVariantAsUnsupported(const ShaderKeywordSet& keywords);
    // Destroys every kept variant whose keyword set is in the list; empties the match cache.
    void RemoveVariants(const ShaderKeywordSetArray& list);
    bool IsSupported(Shader* shader) const;
    // The kept variant that best fits the requested keywords; null when there is none.
    SubProgram* FindBestMatchingSubProgram(const ShaderKeywordSet& requested) const;
    // The variant for the requested set, compiled; `actual` receives its keywords and `result` one of
    // kMatchOk / kMatchError / kMatchUnsupported.
    SubProgram* GetMatchingSubProgram(Shader* shader, const Pass* pass, const ShaderKeywordSet& requested,
                                      ShaderKeywordSet& actual, int& result);

    int GetSubProgramCount() const { return (int)m_SubPrograms.size(); }
    SubProgram* GetSubProgram(int index) const { return m_SubPrograms[index]; }
    const ShaderKeywordSet& GetKeywordSet(int index) const { return m_KeywordSets[index]; }
    const ShaderKeywordSetArray& GetUnsupportedVariants() const { return m_UnsupportedVariants; }
    bool GetSupportsShadows() const { return m_SupportsShadows; }
    bool HasSubPrograms() const { return m_HasSubPrograms; }
    ShaderType GetStage() const { return m_Stage; }
    int GetGpuProgramID() const { return m_GpuProgramID; }
    void SetGpuProgramID(int id) { m_GpuProgramID = id; }
    size_t GetMatchCacheSize() const { return m_MatchCache.size(); }

private:
    typedef google::dense_hash_map<ShaderKeywordSet, SubProgram*, ShaderKeywordSetHash,
                                   std::equal_to<ShaderKeywordSet> >
        MatchCache;

    bool IsVariantUnsupported(const ShaderKeywordSet& keywords) const;

    dynamic_array<SubProgram*> m_SubPrograms;
    ShaderKeywordSetArray m_KeywordSets;
    MatchCache m_MatchCache;
    int32_t m_GpuProgramID;
    ShaderType m_Stage;
    ShaderKeywordSetArray m_UnsupportedVariants;
    bool m_HasSubPrograms;
    bool m_SupportsShadows;
};

// A set no request can hold (all 128 keywords on): the match cache's empty key.
ShaderKeywordSet GetMatchCacheEmptyKey();
}
