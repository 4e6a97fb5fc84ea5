/*
 * Runs one parse of shader text into a ParserShader and holds the globals the parser works on
 * meanwhile. PreParseShader puts a default state at the bottom of g_StateStack, sets the error
 * sink and token allocator, and starts the scanner before calling yyparse. PushShaderState and
 * PopShaderState let settings change on a copy above that bottom state. After the parse the stack,
 * the collected programs and the pointers are reset whatever the result, so none of them refers to
 * a local or a freed object.
 */
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderParser/ShaderLexer.h"

namespace Vireshold
{
ParserShader* g_ParserCurrentShader = nullptr;
ShaderErrors* g_ParserCurrentErrors = nullptr;
// Entries above the bottom come from `new` in PushShaderState and are deleted by PopShaderState;
// the bottom one is a local of PreParseShader and must not be deleted.
std::deque<ParserShaderState*> g_StateStack;
// Owning pointers, null for an empty slot. A program handed to a ParserPass has to leave its slot,
// or ClearCurrentPrograms and the pass destructor would both delete it.
ParserProgram* g_CurrentPrograms[kParserProgramSlots] = {};
bool s_IgnoreCurrentSubProgram = false;
KorvaStr g_LastParsedShaderName;
StackAllocator* g_ParserAllocator = nullptr;
GfxDeviceRenderer g_ParserTargetRenderer = kGfxRendererOpenGLES30;

namespace
{
int PropertyID(const char* name)
{
    FastPropertyName property;
    property.Init(name);
    return property.index;
}

ParserVectorValue DefaultVector()
{
    ParserVectorValue v;
    v.Set(0.0f, 0.0f, 0.0f, 1.0f);
    return v;
}

ParsedStencilOp DefaultStencilOp()
{
    ParsedStencilOp op;
    op.pass = MakeParserFloat(0.0f);
    op.fail = MakeParserFloat(0.0f);
    op.zFail = MakeParserFloat(0.0f);
    op.comp = MakeParserFloat(8.0f);
    return op;
}
}

// Assigns each field, because ParserShaderState has no constructor of its own and its plain
// numbers start indeterminate. A field added to the struct needs a default here too.
void CreateDefaultShaderState(ParserShaderState& state)
{
    state.name.clear();
    state.zTest = MakeParserFloat(4.0f);
    state.zWrite = MakeParserFloat(1.0f);
    state.alphaTest = MakeParserFloat(0.0f);
    state.alphaTestRef = MakeParserFloat(0.0f);
    state.shininess = MakeParserFloat(0.0f);
    state.culling = MakeParserFloat(2.0f);
    state.offsetFactor = MakeParserFloat(0.0f);
    state.offsetUnits = MakeParserFloat(0.0f);
    state.lighting = false;
    state.alphaToMask = MakeParserFloat(0.0f);
    state.srcBlend = MakeParserFloat(1.0f);
    state.destBlend = MakeParserFloat(0.0f);
    state.srcBlendAlpha = MakeParserFloat(1.0f);
    state.destBlendAlpha = MakeParserFloat(0.0f);
    state.blendOp = MakeParserFloat(0.0f);
    state.blendOpAlpha = MakeParserFloat(0.0f);
    state.colorMask = MakeParserFloat(15.0f);
    state.color = DefaultVector();
    state.matDiffuse = DefaultVector();
    state.matAmbient = DefaultVector();
    state.matSpecular = DefaultVector();
    state.matEmissive = DefaultVector();
    state.separateSpecular = false;
    state.stencilOp = DefaultStencilOp();
    state.stencilOpFront = DefaultStencilOp();
    state.stencilOpBack = DefaultStencilOp();
    state.stencilReadMask = MakeParserFloat(255.0f);
    state.stencilWriteMask = MakeParserFloat(255.0f);
    state.stencilRef = MakeParserFloat(0.0f);
    // The fog values are tied to properties: with a name other than -1 the property supplies the
    // value, not the constant beside it.
    state.fogStart = MakeParserFloat(0.0f, PropertyID("korva_FogStart"));
    state.fogEnd = MakeParserFloat(0.0f, PropertyID("korva_FogEnd"));
    state.fogDensity = MakeParserFloat(0.0f, PropertyID("korva_FogDensity"));
    state.fogColor = DefaultVector();
    // Has to follow DefaultVector, whose Set puts the name back to -1.
    state.fogColor.name = PropertyID("korva_FogColor");
    state.fogMode = -1;
    state.gpuProgramID = -1;
    state.colorMaterial = 0;
    state.channels = ParserBindChannels();
    state.tags.clear();
    state.lod = 0;
}

// Searches `platform` for the renderer's pattern and ignores the sub-program when it is absent:
// for renderer 2, "d3d11" gives false and "d3d9" gives true. A null platform or a renderer without
// a case ignores nothing.
bool ComputeIgnoreCurrentSubProgram(GfxDeviceRenderer renderer, const char* platform)
{
    if (platform == nullptr)
        return false;
    const char* pattern = nullptr;
    switch ((int)renderer)
    {
        case 0: pattern = "opengl"; break;
        case 1: pattern = "d3d9"; break;
        case 2: pattern = "d3d11"; break;
        case 3: pattern = "ps3"; break;
        case 6: pattern = "xbox360"; break;
        // The trailing space takes part in the match: "gles3 " does not contain "gles ", so
        // renderer 8 ignores it.
        case 8: pattern = "gles "; break;
        case 12: pattern = "psp2"; break;
        case 13: pattern = "ps4"; break;
        case 14: pattern = "xboxone"; break;
        default: return false;
    }
    return std::strstr(platform, pattern) == nullptr;
}

void PushShaderState()
{
    // Needs a non-empty stack, as back() on an empty deque is undefined. Tags and channels are
    // copied too, so edits to the copy leave the state below untouched.
    ParserShaderState* copy = new ParserShaderState(*g_StateStack.back());
    g_StateStack.push_back(copy);
}

void PopShaderState()
{
    // The bottom state belongs to the running parse.
    if (g_StateStack.size() <= 1)
        return;
    delete g_StateStack.back();
    g_StateStack.pop_back();
}

void ClearCurrentPrograms()
{
    for (int i = 0; i < kParserProgramSlots; ++i)
    {
        delete g_CurrentPrograms[i];
        g_CurrentPrograms[i] = nullptr;
    }
}

void ClearShaderStateStack()
{
    while (g_StateStack.size() > 1)
        PopShaderState();
    g_StateStack.clear();
}

ParserShader* PreParseShader(const char* text, size_t length, GfxDeviceRenderer renderer, ShaderErrors& errors)
{
    if (text == nullptr)
        length = 0;
    // Skips a UTF-8 byte order mark. The length test comes first to keep the three reads inside
    // the text.
    if (length > 2 && (unsigned char)text[0] == 0xEF && (unsigned char)text[1] == 0xBB &&
        (unsigned char)text[2] == 0xBF)
    {
        text += 3;
        length -= 3;
    }

    g_ParserTargetRenderer = renderer;
    // Lives in this call's frame, so its pointer must be off g_StateStack before the function
    // returns.
    ParserShaderState bottom;
    CreateDefaultShaderState(bottom);
    ClearShaderStateStack();
    g_StateStack.push_back(&bottom);
    g_LastParsedShaderName.clear();
    g_ParserCurrentErrors = &errors;
    ClearCurrentPrograms();
    s_IgnoreCurrentSubProgram = false;

    ParserShader* shader = new ParserShader();
    g_ParserCurrentShader = shader;
    g_ParserAllocator = new StackAllocator(0x8000, "ALLOC_TEMP_STRINGS");

    SetupLexer(text != nullptr ? text : "", length);
    const int result = yyparse();
    TearDownLexer();
    // Goes after TearDownLexer, so the allocator behind the token strings outlives the scanner.
    delete g_ParserAllocator;
    g_ParserAllocator = nullptr;

    g_ParserCurrentShader = nullptr;
    g_ParserCurrentErrors = nullptr;
    // A failed parse leaves its open states and collected programs behind.
    while (g_StateStack.size() > 1)
        PopShaderState();
    g_StateStack.clear();
    ClearCurrentPrograms();
    s_IgnoreCurrentSubProgram = false;

    if (result != 0)
    {
        delete shader;
        return nullptr;
    }
    return shader;
}
}

int yyerror(const char* message)
{
    // A longer message is cut to 511 characters plus the terminator.
    char text[512];
    std::snprintf(text, sizeof(text), "Parse error: %s", message);
    if (Vireshold::g_ParserCurrentErrors != nullptr)
        Vireshold::g_ParserCurrentErrors->AddShaderError(text, yylineno, false, false);
    return 0;
}
