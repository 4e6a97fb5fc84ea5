/*
 * Turns shader source text into a parsed form, hands out its passes, and swaps in one shared
 * default form when a shader cannot be used. Loading and SetScript run Parse, which replaces the
 * form, then PostLoad, which finds the shadow caster pass; SetPass and the lookups read the
 * result. Shaders that fail later are queued by instance ID and dealt with together in
 * HandleShadersWithErrors. The default form is shared by raw pointer, so code that drops a form
 * compares it with s_DefaultParsedShader first. A full reload drops the forms, then reparses from
 * the kept text.
 */
#include "Runtime/Shaders/Shader.h"

#include <cstdio>
#include <strings.h>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/ShaderImpl/PropertySheet.h"
#include "Runtime/Shaders/ShaderImpl/ShaderBuilder.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserRecords.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/Utilities/TestProbe.h"

IMPLEMENT_CLASS(Shader)
IMPLEMENT_OBJECT_SERIALIZE(Shader)

namespace
{
const char kDefaultShaderName[] = "Internal-ErrorShader.shader";
const char kScreenClearShaderName[] = "Internal-Clear.shader";

PPtr<Shader> s_DefaultShader;
PPtr<Shader> s_ScreenClearShader;
// Many shaders can hold this same pointer, so DropParsedForm never deletes it;
// UnloadDefaultViresholdShader does.
Vireshold::IntShader* s_DefaultParsedShader = nullptr;

void StaticDestroyShader()
{
    // Swapping with an empty temporary releases the storage as well, which clear() would not do.
    std::vector<int>().swap(Shader::ShadersWithErrors());
    std::vector<int>().swap(Shader::ShadersWithUnsupportedState());
}

RegisterRuntimeInitializeAndCleanup s_ShaderCallbacks(nullptr, &StaticDestroyShader);

Shader* ShaderFromID(int instanceID)
{
    PPtr<Shader> reference;
    reference.SetInstanceID(instanceID);
    return reference;
}

// The static is local to the function, so the tag is registered on the first call and not during
// static initialisation.
int LightModeTagID()
{
    static const Vireshold::CachedShaderTagID s_ID("LIGHTMODE");
    return s_ID.Get();
}
}

Shader::Shader(MemLabelId label, ObjectCreationMode mode)
    : TextAsset(label, mode)
    , m_Parsed(nullptr)
    , m_ShadowCasterPass(nullptr)
    , m_ShadowCasterPassIndex(0)
    , m_ShaderIsBaked(false)
    , m_NeedsParsing(false)
{
    // The first shader made while no default form exists starts the shader runtime. The pointer is
    // read again afterwards and may still be null, which PostLoad accepts.
    if (s_DefaultParsedShader == nullptr)
        Vireshold::InitVireshold();
    m_Parsed = s_DefaultParsedShader;
    // A shader created off the main thread skips this step; AwakeFromLoad runs PostLoad for it
    // later.
    if (mode != kCreateObjectFromNonMainThread)
        PostLoad();
}

Shader::~Shader()
{
    DropParsedForm();
    // Only the reference is forgotten here. The default form outlives its shader, since other
    // shaders may still point at it. The zero test keeps an unset reference from counting as a
    // match.
    if (s_DefaultShader.GetInstanceID() != 0 && s_DefaultShader.GetInstanceID() == GetInstanceID())
        s_DefaultShader = PPtr<Shader>();
}

void Shader::MainThreadCleanup()
{
    // Leaves m_Parsed null, so the destructor's own call finds nothing more to delete.
    DropParsedForm();
    TextAsset::MainThreadCleanup();
}

// Deletes the form only if this shader owns it, and leaves m_Parsed null either way. Callers must
// set a new form or cope with null, and must clear the shadow caster, which points into the
// deleted form.
void Shader::DropParsedForm()
{
    if (m_Parsed != nullptr && m_Parsed != s_DefaultParsedShader)
        KORVA_DELETE(m_Parsed, kMemShader);
    m_Parsed = nullptr;
}

void Shader::AwakeFromLoad(AwakeFromLoadMode mode)
{
    TextAsset::AwakeFromLoad(mode);
    // Parse must come before PostLoad, which walks the sub-shaders of the new form.
    Parse(m_Script.c_str(), m_Script.size());
    PostLoad();
}

void Shader::AwakeFromLoadThreaded()
{
    TextAsset::AwakeFromLoadThreaded();
    // Still holding the shared form means the text has not been parsed yet. The pointer is let go
    // without a delete, and the flag stays set until Parse clears it.
    if (m_Parsed == s_DefaultParsedShader)
    {
        m_Parsed = nullptr;
        ClearShadowCaster();
        m_NeedsParsing = true;
    }
}

const char* Shader::GetName() const
{
    return m_ShaderName.c_str();
}

bool Shader::SetScript(const KorvaStr& text)
{
    // Cached passes are reset before Parse frees the old form that they belong to.
    Korva::Material::ResetAllMaterialsCachedPasses();
    SetScriptDontDirty(text);
    ClearShadowCaster();
    Parse(m_Script.c_str(), m_Script.size());
    PostLoad();
    return IsSupported();
}

Shader* Shader::GetDefault()
{
    if (Shader* shader = s_DefaultShader)
        return shader;
    Shader* shader =
        static_cast<Shader*>(GetBuiltinResourceManager().GetResource(ClassID(Shader), kDefaultShaderName));
    // A missing resource is not remembered, so the next call asks for it again. On success both
    // statics are set together: the reference to the shader and the form it lends to others.
    if (shader != nullptr)
    {
        s_DefaultShader = shader;
        s_DefaultParsedShader = shader->m_Parsed;
    }
    return shader;
}

void Shader::SetDefault(Shader* shader)
{
    // The form is borrowed from the shader as it is now, so the shader has to be parsed before it
    // is installed. The form installed earlier is not deleted.
    s_DefaultShader = shader;
    s_DefaultParsedShader = shader != nullptr ? shader->m_Parsed : nullptr;
}

void Shader::LoadDefaultShaders()
{
    testprobe::Trace("Shader::LoadDefaultShaders");
    GetDefault();
}

Shader* Shader::GetScreenClearShader()
{
    if (Shader* shader = s_ScreenClearShader)
        return shader;
    Shader* shader =
        static_cast<Shader*>(GetBuiltinResourceManager().GetResource(ClassID(Shader), kScreenClearShaderName));
    s_ScreenClearShader = shader;
    return shader;
}

void Shader::SetScreenClearShader(Shader* shader)
{
    s_ScreenClearShader = shader;
}

Vireshold::IntShader* Shader::GetDefaultParsedShader()
{
    return s_DefaultParsedShader;
}

// Replaces the parsed form with one built from the text. The old form goes first, so pointers into
// it are invalid from then on. A null result or a form without sub-shaders ends with the shared
// default form, which may itself be null. PostLoad is left to the caller.
void Shader::Parse(const char* text, size_t length)
{
    m_NeedsParsing = false;
    DropParsedForm();

    Vireshold::ParserShader* records = nullptr;
    ShaderErrors errors;
    // Parsing also works without a graphics device; the null renderer is then passed on.
    const GfxDeviceRenderer renderer = IsGfxDevice() ? GetGfxDevice().GetRenderer() : kGfxRendererNull;
    m_Parsed = Vireshold::ParseShader(text, length, m_Dependencies, m_ShaderIsBaked, records, errors, renderer, this);
    delete records;

    ClearShadowCaster();
    // The parser hands the name back through a global, so it is copied here before another parse
    // can overwrite it.
    m_ShaderName = Vireshold::g_LastParsedShaderName;

    // Without fixed-function hardware, an active sub-shader that had a pass removed is given the
    // default shader's first pass. Both forms need at least one sub-shader before their active one
    // may be fetched.
    if (!gGraphicsCaps.hasFixedFunction && m_Parsed != nullptr && s_DefaultParsedShader != nullptr &&
        m_Parsed->GetSubShaderCount() > 0)
    {
        Vireshold::SubShader& active = m_Parsed->GetSubShader(m_Parsed->GetActiveSubShaderIndex());
        Vireshold::IntShader& fallback = *s_DefaultParsedShader;
        if (active.GetHadPassRemoved() && fallback.GetSubShaderCount() > 0)
        {
            Vireshold::SubShader& defaultActive = fallback.GetSubShader(fallback.GetActiveSubShaderIndex());
            if (defaultActive.GetTotalPassCount() > 0)
            {
                printf_console("WARNING: Shader ");
                printf_console("Unsupported: '%s' - Inserting default pass.\n", m_ShaderName.c_str());
                active.InsertDefaultPass(defaultActive.GetPass(0));
            }
        }
    }

    if (m_Parsed == nullptr)
    {
        printf_console("WARNING: Shader ");
        printf_console("Unsupported: '%s' - Setting to default shader.\n", m_ShaderName.c_str());
        m_Parsed = s_DefaultParsedShader;
    }
    else if (m_Parsed->GetSubShaderCount() == 0)
    {
        printf_console("ERROR: Shader ");
        printf_console("%s - Has No SubShaders - Setting to default shader.\n", m_ShaderName.c_str());
        char message[256];
        // snprintf cuts a long name off so that the message and its terminator fit in 256 bytes.
        std::snprintf(message, sizeof(message), "No valid subshaders in '%s'.shader", m_ShaderName.c_str());
        DebugStringToFile(message, 0, __FILE__, __LINE__, kError, GetInstanceID());
        // This form exists but is empty, and it belongs to this shader, so it is deleted before
        // the shared pointer takes its place.
        DropParsedForm();
        m_Parsed = s_DefaultParsedShader;
    }
}

// Searches every sub-shader, not just the active one, and stops at the first pass whose light mode
// is SHADOWCASTER in any letter case. If sub-shader 0 has no such pass and pass 2 of sub-shader 1
// does, that pass is kept with index 2. The index counts within its own sub-shader, whose number
// is not stored. With no match the pass stays null and the index 0.
void Shader::PostLoad()
{
    ClearShadowCaster();
    if (m_Parsed == nullptr)
        return;
    m_Parsed->PostLoad();
    const int lightMode = LightModeTagID();
    for (int s = 0; s < m_Parsed->GetSubShaderCount(); ++s)
    {
        const Vireshold::SubShader& subShader = m_Parsed->GetSubShader(s);
        for (int p = 0; p < subShader.GetTotalPassCount(); ++p)
        {
            Vireshold::Pass* pass = subShader.GetPass(p);
            const Vireshold::ShaderTagMap::const_iterator tag = pass->GetTags().find(lightMode);
            if (tag == pass->GetTags().end())
                continue;
            if (strcasecmp(Vireshold::GetShaderTagName(tag->second).c_str(), "SHADOWCASTER") == 0)
            {
                m_ShadowCasterPass = pass;
                m_ShadowCasterPassIndex = p;
                return;
            }
        }
    }
}

ChannelAssigns* Shader::SetPass(int subShaderIndex, int passIndex, uint32_t stateKey,
                                const Vireshold::PropertySheet* sheet, Vireshold::ShaderPassContext& context)
{
    if (m_Parsed == nullptr || subShaderIndex < 0 || subShaderIndex >= m_Parsed->GetSubShaderCount())
    {
        ErrorString((KorvaStr("Shader '") + m_ShaderName + "': sub-shader " + std::to_string(subShaderIndex).c_str() +
                     " cannot be used")
                        .c_str());
        return nullptr;
    }
    const Vireshold::SubShader& subShader = m_Parsed->GetSubShader(subShaderIndex);
    // With three passes, indices 0 to 2 are accepted; -1 and 3 report an error and return null.
    if (passIndex < 0 || passIndex >= subShader.GetTotalPassCount())
    {
        ErrorString((KorvaStr("Shader '") + m_ShaderName + "': pass " + std::to_string(passIndex).c_str() +
                     " cannot be used")
                        .c_str());
        return nullptr;
    }
    return subShader.GetPass(passIndex)->ApplyPass(stateKey, sheet, context, this);
}

Vireshold::Pass* Shader::GetShadowCasterPassToUse(int subShaderIndex, int& passIndexOut) const
{
    passIndexOut = 0;
    if (m_Parsed == nullptr || subShaderIndex < 0 || subShaderIndex >= m_Parsed->GetSubShaderCount())
    {
        ErrorString((KorvaStr("Shader '") + m_ShaderName + "': sub-shader " + std::to_string(subShaderIndex).c_str() +
                     " cannot be used")
                        .c_str());
        return nullptr;
    }
    const Vireshold::SubShader& subShader = m_Parsed->GetSubShader(subShaderIndex);
    if (!subShader.GetCastsShadows())
        return nullptr;
    // A negative index means the sub-shader has no caster of its own. The one PostLoad found is
    // used instead; it can come from another sub-shader, or be null with index 0.
    const int own = subShader.GetShadowCasterPassIndex();
    if (own < 0)
    {
        passIndexOut = m_ShadowCasterPassIndex;
        return m_ShadowCasterPass;
    }
    passIndexOut = own;
    return subShader.GetPass(own);
}

int Shader::GetActiveSubShaderIndex() const
{
    return m_Parsed != nullptr ? m_Parsed->GetActiveSubShaderIndex() : 0;
}

// Returns the first sub-shader whose tag has the value, or -1 when none matches or there is no
// parsed form.
int Shader::GetSubShaderWithTagValue(int tagID, int valueID) const
{
    if (m_Parsed == nullptr)
        return -1;
    for (int s = 0; s < m_Parsed->GetSubShaderCount(); ++s)
        if (m_Parsed->GetSubShader(s).GetTag(tagID) == valueID)
            return s;
    return -1;
}

Shader* Shader::GetDependency(const KorvaStr& name)
{
    if (m_Parsed == nullptr)
        return nullptr;
    // Two steps: the parsed form maps the dependency's name to a shader name, then that name is
    // looked up. A baked shader searches its own list only, while others may add to m_Dependencies
    // here.
    const KorvaStr* shaderName = m_Parsed->GetDependency(name);
    if (shaderName == nullptr || shaderName->empty())
        return nullptr;
    return FindViresholdShader(*shaderName, m_Dependencies, m_ShaderIsBaked);
}

Vireshold::PropertySheet* Shader::MakeProperties() const
{
    return m_Parsed != nullptr ? m_Parsed->MakeProperties() : nullptr;
}

bool Shader::IsSupported() const
{
    // Pointer identity is the test, so the default shader itself also reports false.
    return m_Parsed != s_DefaultParsedShader;
}

int Shader::GetGlobalMaximumShaderLOD()
{
    return Vireshold::g_GlobalMaximumShaderLOD;
}

bool Shader::ShaderDisablesBatching(Shader* shader, float lodFade)
{
    if (shader == nullptr || shader->m_Parsed == nullptr)
        return false;
    switch (shader->m_Parsed->GetDisableBatching())
    {
        case 1:
            return true;
        case 2:
            // Mode 2 stops batching only during a fade: 0.5 gives true, 0 gives false.
            return lodFade != 0.0f;
        default:
            return false;
    }
}

std::vector<int>& Shader::ShadersWithErrors()
{
    static std::vector<int> s_List;
    return s_List;
}

std::vector<int>& Shader::ShadersWithUnsupportedState()
{
    static std::vector<int> s_List;
    return s_List;
}

void Shader::MarkShaderHasErrors(Shader* shader)
{
    // Only the ID is queued, so a shader destroyed before the handling is skipped there. Null is
    // stored as 0, and the same shader may be queued more than once.
    ShadersWithErrors().push_back(shader != nullptr ? shader->GetInstanceID() : 0);
}

void Shader::MarkShaderStateNotSupported(Shader* shader)
{
    ShadersWithUnsupportedState().push_back(shader != nullptr ? shader->GetInstanceID() : 0);
}

void Shader::HandleShadersWithErrors()
{
    testprobe::Trace("Shader::HandleShadersWithErrors");
    std::vector<int>& errors = ShadersWithErrors();
    std::vector<int>& unsupported = ShadersWithUnsupportedState();
    if (errors.empty() && unsupported.empty())
        return;
    // Unsupported shaders go first, because one that loses all its sub-shaders is appended to the
    // error list and gets the default form in this same call.
    for (int id : unsupported)
    {
        Shader* shader = ShaderFromID(id);
        if (shader == nullptr || shader->m_Parsed == s_DefaultParsedShader || shader->m_Parsed == nullptr)
            continue;
        shader->m_Parsed->RemoveUnsupportedSubShaders();
        if (shader->m_Parsed->GetSubShaderCount() == 0)
            errors.push_back(id);
        else
            shader->PostLoad(); // the active sub-shader and the shadow caster may have been among those removed
    }
    unsupported.clear();
    for (int id : errors)
    {
        Shader* shader = ShaderFromID(id);
        // This also skips a repeated ID, as its first turn already installed the default form.
        if (shader == nullptr || shader->m_Parsed == s_DefaultParsedShader)
            continue;
        shader->DropParsedForm();
        shader->m_Parsed = s_DefaultParsedShader;
        shader->ClearShadowCaster();
    }
    errors.clear();
    // Materials may have cached passes of the forms just deleted.
    Korva::Material::ResetAllMaterialsCachedPasses();
}

// Fills ids with the shaders found, for RecreateAllShaders to use. Those holding the default form
// keep it; the others have a null form until they are parsed again.
void Shader::DeleteAllShaders(std::vector<int>& ids)
{
    ids.clear();
    Object::FindAllDerivedObjects(ClassID(Shader), &ids, false);
    for (int id : ids)
    {
        Shader* shader = ShaderFromID(id);
        if (shader == nullptr || shader->m_Parsed == s_DefaultParsedShader)
            continue;
        shader->DropParsedForm();
        shader->ClearShadowCaster();
        shader->m_NeedsParsing = true;
    }
    Korva::Material::ResetAllMaterialsCachedPasses();
}

void Shader::RecreateAllShaders(const std::vector<int>& ids)
{
    for (int id : ids)
    {
        Shader* shader = ShaderFromID(id);
        // Reparsing the default shader would give it a new form, while s_DefaultParsedShader and
        // the shaders sharing it kept the old one.
        if (shader == nullptr || id == s_DefaultShader.GetInstanceID())
            continue;
        shader->Parse(shader->m_Script.c_str(), shader->m_Script.size());
        shader->PostLoad();
    }
    std::vector<Object*> materials;
    Object::FindObjectsOfType(ClassID(Material), &materials, false);
    for (Object* material : materials)
        static_cast<Korva::Material*>(material)->SetHashesDirty();
}

void Shader::ReloadAllShaders()
{
    testprobe::Trace("Shader::ReloadAllShaders");
    std::vector<int> ids;
    DeleteAllShaders(ids);
    RecreateAllShaders(ids);
}

void Shader::UnloadDefaultViresholdShader()
{
    if (s_DefaultParsedShader == nullptr)
        return;
    Vireshold::IntShader* parsed = s_DefaultParsedShader;
    // Once this is null, DropParsedForm no longer recognises the form as shared. The default
    // shader must therefore let go of it below, or its destructor would delete it a second time.
    s_DefaultParsedShader = nullptr;
    // Only a default shader still in memory: clean-up must not load it back.
    Object* object = Object::IDToPointer(s_DefaultShader.GetInstanceID());
    if (Shader* shader = object != nullptr && object->GetClassID() == ClassID(Shader) ? static_cast<Shader*>(object)
                                                                                    : nullptr)
        if (shader->m_Parsed == parsed)
            shader->m_Parsed = nullptr;
    s_DefaultShader = PPtr<Shader>();
    s_ScreenClearShader = PPtr<Shader>();
    KORVA_DELETE(parsed, kMemShader);
}

void CleanupShaders()
{
    testprobe::Trace("CleanupShaders");
    Shader::UnloadDefaultViresholdShader();
    Vireshold::CleanupVireshold();
}
