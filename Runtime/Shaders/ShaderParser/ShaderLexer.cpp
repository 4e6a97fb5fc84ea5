/*
 * Turns shader text into tokens for the grammar, one per yylex call. SetupLexer copies the text,
 * yylex repeats ScanOne until it gets something other than skipped text, and TearDownLexer frees
 * the copy. The longest match wins, and the words recognised depend on a mode that certain words
 * and closing braces switch, so the same text can give different tokens. Position, mode and line
 * number are shared static state, so one text is scanned at a time. Token values go out through
 * yylval, and errors reported through Fail end the input.
 */
#include "Runtime/Shaders/ShaderParser/ShaderLexer.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "Runtime/Allocator/StackAllocator.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderParser/ShaderGrammar.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"
#include "Runtime/Utilities/TextUtilities.h"

// The current line, counted from 1. SetupLexer resets it, line breaks advance it and a #line
// directive replaces it.
int yylineno = 1;

namespace
{
// Selects the word list that ScanOne searches. Some modes add the ordinary list to their own, the
// others hide it.
enum LexMode
{
    kModeOrdinary,
    kModeBind,
    kModeCompare,
    kModeColorMask,
    kModeTexture,
    kModeTexGen,
    kModeFog,
    kModeStencil,
    kModeColorMaterial
};

// Not a LexMode value, so it can stand in a word's nextMode to mean that the mode stays.
const int kSameMode = -1;

// One vocabulary entry: the text, the token it yields, the number put in yylval.ival and the mode
// to enter afterwards. A null text ends a list.
struct Word
{
    const char* text;
    int token;
    int value;
    int nextMode;
};

#define W(text, token) { text, TOK_##token, 0, kSameMode }
#define WV(text, token, value) { text, TOK_##token, value, kSameMode }
#define WM(text, token, value, mode) { text, TOK_##token, value, mode }
#define END { nullptr, 0, 0, 0 }

// Words of the ordinary vocabulary that also exist in the texture-stage mode.
#define TEXDIM_WORDS                                                                                                   \
    WV("2D", TEXDIM, 2), WM("3D", TEXDIM, 3, kModeTexture), WV("Cube", TEXDIM, 4), WV("Rect", TEXDIM, 2),            \
        WV("Any", TEXDIM, 5)
// Int yields the same token as Float, so the grammar cannot tell the two apart.
#define PROGRAM_PARAMETER_WORDS                                                                                        \
    W("Float", FLOAT), W("Int", FLOAT), W("Vector", VECTOR), W("Matrix", MATRIX), W("MatrixHalf", MATRIXHALF),        \
        W("Keywords", KEYWORDS), W("ConstBuffer", CONSTBUFFER), W("BindCB", BINDCB), W("SetBuffer", SETBUFFER),       \
        W("VectorInt", VECTORINT), W("ScalarInt", SCALARINT), W("VectorBool", VECTORBOOL),                             \
        W("ScalarBool", SCALARBOOL), W("VectorHalf", VECTORHALF), W("ScalarHalf", SCALARHALF),                         \
        W("VectorShort", VECTORSHORT), W("ScalarShort", SCALARSHORT)

// Different spellings may share a token and value, as On and True do. Entries such as Blend name
// the ordinary mode explicitly, which also leaves any other mode they are met in.
const Word kOrdinaryWords[] = {
    W("Properties", PROPERTIES), W("Range", RANGE), WM("Bind", BIND, 0, kModeBind), W("BindChannels", BINDCHANNELS),
    W("Tags", TAGS), W("LOD", LOD), W("Shader", SHADER), W("SubShader", SUBSHADER), W("Category", CATEGORY),
    W("Fallback", FALLBACK), W("Dependency", DEPENDENCY), W("CustomEditor", CUSTOMEDITOR), W("On", ON),
    W("True", ON), W("Off", OFF), W("False", OFF), W("SeparateSpecular", SEPARATESPECULAR), W("Offset", OFFSET),
    W("Name", NAME), W("ZWrite", ZWRITE), WM("ZTest", ZTEST, 0, kModeCompare),
    WM("AlphaTest", ALPHATEST, 0, kModeCompare), WM("Fog", FOG, 0, kModeFog),
    WM("Stencil", STENCIL, 0, kModeStencil), WM("ColorMask", COLORMASK, 0, kModeColorMask),
    W("AlphaToMask", ALPHATOMASK), W("Cull", CULL), WV("Front", CULLMODE, 1), WV("Back", CULLMODE, 2),
    W("Material", MATERIAL), W("Ambient", AMBIENT), W("Diffuse", DIFFUSE), W("Specular", SPECULAR),
    W("Emission", EMISSION), W("Shininess", SHININESS), WM("Blend", BLEND, 0, kModeOrdinary),
    WM("BlendOp", BLENDOP, 0, kModeOrdinary), WM("ColorMaterial", COLORMATERIAL, 0, kModeColorMaterial),
    W("Color", COLOR), W("Lighting", LIGHTING), W("Pass", PASS), W("GrabPass", GRABPASS), W("UsePass", USEPASS),
    WM("SetTexture", SETTEXTURE, 0, kModeTexture), WM("Program", PROGRAM, 0, kModeOrdinary),
    WM("SubProgram", SUBPROGRAM, 0, kModeOrdinary), W("GpuProgramID", GPUPROGRAMID),
    // blend factors
    WV("Zero", FACTOR, 0), WV("One", FACTOR, 1), WV("DstColor", FACTOR, 2), WV("SrcColor", FACTOR, 3),
    WV("OneMinusDstColor", FACTOR, 4), WV("SrcAlpha", FACTOR, 5), WV("OneMinusSrcColor", FACTOR, 6),
    WV("DstAlpha", FACTOR, 7), WV("OneMinusDstAlpha", FACTOR, 8), WV("SrcAlphaSaturate", FACTOR, 9),
    WV("OneMinusSrcAlpha", FACTOR, 10), WV("ConstantColor", FACTOR, 1), WV("ConstantAlpha", FACTOR, 1),
    WV("OneMinusConstantColor", FACTOR, 0), WV("OneMinusConstantAlpha", FACTOR, 0),
    // blend operations
    WV("Add", BLENDOPERATION, 0), WV("Sub", BLENDOPERATION, 1), WV("RevSub", BLENDOPERATION, 2),
    WV("Min", BLENDOPERATION, 3), WV("Max", BLENDOPERATION, 4), WV("LogicalClear", BLENDOPERATION, 5),
    WV("LogicalSet", BLENDOPERATION, 6), WV("LogicalCopy", BLENDOPERATION, 7),
    WV("LogicalCopyInverted", BLENDOPERATION, 8), WV("LogicalNoop", BLENDOPERATION, 9),
    WV("LogicalInvert", BLENDOPERATION, 10), WV("LogicalAnd", BLENDOPERATION, 11),
    WV("LogicalNand", BLENDOPERATION, 12), WV("LogicalOr", BLENDOPERATION, 13), WV("LogicalNor", BLENDOPERATION, 14),
    WV("LogicalXor", BLENDOPERATION, 15), WV("LogicalEquiv", BLENDOPERATION, 16),
    WV("LogicalAndReverse", BLENDOPERATION, 17), WV("LogicalAndInverted", BLENDOPERATION, 18),
    WV("LogicalOrReverse", BLENDOPERATION, 19), WV("LogicalOrInverted", BLENDOPERATION, 20),
    TEXDIM_WORDS, PROGRAM_PARAMETER_WORDS, END
};

// Each word returns to the ordinary mode, so one component is read per Bind. Longest match
// separates the numbered names: Attr10 matches both Attr1 and Attr10, and the longer gives 22.
const Word kBindWords[] = {
    WM("Vertex", COMPONENT, 0, kModeOrdinary), WM("Color", COMPONENT, 1, kModeOrdinary),
    WM("Color0", COMPONENT, 1, kModeOrdinary), WM("Normal", COMPONENT, 2, kModeOrdinary),
    WM("Texcoord", COMPONENT, 3, kModeOrdinary), WM("Texcoord0", COMPONENT, 4, kModeOrdinary),
    WM("Texcoord1", COMPONENT, 5, kModeOrdinary), WM("Texcoord2", COMPONENT, 6, kModeOrdinary),
    WM("Texcoord3", COMPONENT, 7, kModeOrdinary), WM("Texcoord4", COMPONENT, 8, kModeOrdinary),
    WM("Texcoord5", COMPONENT, 9, kModeOrdinary), WM("Texcoord6", COMPONENT, 10, kModeOrdinary),
    WM("Texcoord7", COMPONENT, 11, kModeOrdinary), WM("Attr0", COMPONENT, 12, kModeOrdinary),
    WM("Attr1", COMPONENT, 13, kModeOrdinary), WM("Attr2", COMPONENT, 14, kModeOrdinary),
    WM("Attr3", COMPONENT, 15, kModeOrdinary), WM("Attr4", COMPONENT, 16, kModeOrdinary),
    WM("Attr5", COMPONENT, 17, kModeOrdinary), WM("Attr6", COMPONENT, 18, kModeOrdinary),
    WM("Attr7", COMPONENT, 19, kModeOrdinary), WM("Attr8", COMPONENT, 20, kModeOrdinary),
    WM("Attr9", COMPONENT, 21, kModeOrdinary), WM("Attr10", COMPONENT, 22, kModeOrdinary),
    WM("Attr11", COMPONENT, 23, kModeOrdinary), WM("Attr12", COMPONENT, 24, kModeOrdinary),
    WM("Attr13", COMPONENT, 25, kModeOrdinary), WM("Attr14", COMPONENT, 26, kModeOrdinary),
    WM("Attr15", COMPONENT, 27, kModeOrdinary), END
};

// The mode argument says where to go after the function: a ZTest takes a single one and leaves,
// while a stencil block stays to read more settings.
#define COMPARE_WORDS(mode)                                                                                            \
    WM("Never", COMPAREFUNC, 1, mode), WM("Less", COMPAREFUNC, 2, mode), WM("Equal", COMPAREFUNC, 3, mode),           \
        WM("LEqual", COMPAREFUNC, 4, mode), WM("Greater", COMPAREFUNC, 5, mode),                                      \
        WM("NotEqual", COMPAREFUNC, 6, mode), WM("GEqual", COMPAREFUNC, 7, mode),                                     \
        WM("Always", COMPAREFUNC, 8, mode)

const Word kCompareWords[] = { COMPARE_WORDS(kModeOrdinary), END };

// The two-word sources contain exactly one space and beat their first word by length. Their values
// are the plain source plus 4, so Texture Alpha is 1 + 4 = 5, the same bit that MakeCombinerTerm
// uses for alpha.
const Word kTextureWords[] = {
    WM("Bind", BIND, 0, kSameMode), W("SetTexture", SETTEXTURE), W("ConstantColor", CONSTANTCOLOR),
    W("Combine", COMBINE), WV("Previous", SOURCE, 0), WV("Texture", SOURCE, 1), WV("Constant", SOURCE, 2),
    WV("Primary", SOURCE, 3), WV("Previous Alpha", SOURCE, 4), WV("Texture Alpha", SOURCE, 5),
    WV("Constant Alpha", SOURCE, 6), WV("Primary Alpha", SOURCE, 7), W("One", ONE), W("Quad", QUAD),
    W("Double", DOUBLE), W("Lerp", LERP), W("Dot3", DOT3), W("Dot3rgba", DOT3RGBA), W("LightmapMode", LIGHTMAPMODE),
    WM("TexGen", TEXGEN, 0, kModeTexGen), TEXDIM_WORDS, PROGRAM_PARAMETER_WORDS, END
};

// All of these carry the value 0, so the token tells that a mode was given but not which one. Each
// returns to the texture mode that TexGen was read in.
const Word kTexGenWords[] = {
    WM("SphereMap", TEXGENMODE, 0, kModeTexture), WM("EyeLinear", TEXGENMODE, 0, kModeTexture),
    WM("CubeReflect", TEXGENMODE, 0, kModeTexture), WM("CubeNormal", TEXGENMODE, 0, kModeTexture),
    WM("ObjectLinear", TEXGENMODE, 0, kModeTexture), END
};

// Off is a fog mode here, not the ordinary OFF token, which works because the fog mode hides the
// ordinary list.
const Word kFogWords[] = {
    W("Color", COLOR), W("Mode", MODE), W("Density", DENSITY), W("Range", RANGE), WV("Off", FOGMODE, 0),
    WV("Linear", FOGMODE, 1), WV("Exp", FOGMODE, 2), WV("Exp2", FOGMODE, 3), WV("Global", FOGMODE, -1), END
};

// Pass and Zero mean something else in the ordinary list: here they are a stencil setting and
// operation 1. No word leaves the mode; the closing brace does.
const Word kStencilWords[] = {
    W("Ref", REF), W("ReadMask", READMASK), W("WriteMask", WRITEMASK), W("Comp", COMP), W("CompFront", COMPFRONT),
    W("CompBack", COMPBACK), W("Pass", STENCILPASS), W("Fail", FAIL), W("ZFail", ZFAIL),
    W("PassFront", PASSFRONT), W("FailFront", FAILFRONT), W("ZFailFront", ZFAILFRONT), W("PassBack", PASSBACK),
    W("FailBack", FAILBACK), W("ZFailBack", ZFAILBACK), COMPARE_WORDS(kSameMode),
    WV("Keep", STENCILOPERATION, 0), WV("Zero", STENCILOPERATION, 1), WV("Replace", STENCILOPERATION, 2),
    WV("IncrSat", STENCILOPERATION, 3), WV("DecrSat", STENCILOPERATION, 4), WV("Invert", STENCILOPERATION, 5),
    WV("IncrWrap", STENCILOPERATION, 6), WV("DecrWrap", STENCILOPERATION, 7), END
};

const Word kColorMaterialWords[] = {
    WM("Emission", COLORMATERIALMODE, 1, kModeOrdinary), WM("AmbientAndDiffuse", COLORMATERIALMODE, 2, kModeOrdinary),
    END
};

#undef W
#undef WV
#undef WM
#undef END

// The scan position and mode over a private copy of the text. The buffer is owned here and freed
// by TearDownLexer.
struct LexerState
{
    char* buffer;
    size_t length;
    size_t pos;
    int mode;
    bool failed; // the copy could not be made: the first token reports it
};

LexerState s_Lexer = { nullptr, 0, 0, kModeOrdinary, false };
int s_AllocationFailureCountdown = 0;

// Counts down over the allocations: with a countdown of 3 the first two succeed, the third fails,
// and the counter then rests at 0, where nothing is failed.
bool AllocationFails()
{
    if (s_AllocationFailureCountdown <= 0)
        return false;
    return --s_AllocationFailureCountdown == 0;
}

// The character at offset i from the current position; 0 past the end.
inline unsigned char At(size_t i)
{
    const size_t p = s_Lexer.pos + i;
    return p < s_Lexer.length ? (unsigned char)s_Lexer.buffer[p] : 0;
}

inline bool IsLetter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsDigitChar(unsigned char c)
{
    return c >= '0' && c <= '9';
}
// The hash sign counts as a letter, so #line also matches as an identifier; ScanOne settles that
// tie by the order of its rules.
inline bool IsIdStart(unsigned char c)
{
    return IsLetter(c) || c == '_' || c == '#';
}
inline bool IsIdChar(unsigned char c)
{
    return IsIdStart(c) || IsDigitChar(c);
}
// Folds ASCII letters only, so matching does not depend on the locale.
inline unsigned char Lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c + 32) : c;
}

// Length of `word` matched case-insensitively at the current position, or 0.
size_t MatchWord(const char* word)
{
    // There is no check for a word boundary: Off matches the start of Offset. Callers rely on the
    // longest match to choose the right one.
    size_t i = 0;
    for (; word[i] != 0; ++i)
    {
        const unsigned char c = At(i);
        if (c == 0 || Lower(c) != Lower((unsigned char)word[i]))
            return 0;
    }
    return i;
}

// Longest word of the list at the current position; the first listed wins a tie.
const Word* MatchWords(const Word* words, size_t& bestLength)
{
    // bestLength comes in with the length already reached, so a word from this list must be
    // strictly longer to count; otherwise the result is null and the length is unchanged.
    const Word* best = nullptr;
    const unsigned char first = Lower(At(0));
    for (const Word* w = words; w->text != nullptr; ++w)
    {
        if (Lower((unsigned char)w->text[0]) != first)
            continue; // cannot match: most words end here
        const size_t length = MatchWord(w->text);
        if (length > bestLength)
        {
            bestLength = length;
            best = w;
        }
    }
    return best;
}

// Must admit every character that a rule in ScanOne's first part can start with; a minus sign or
// period may begin a number.
inline bool MayStartToken(unsigned char c)
{
    return IsIdChar(c) || c == '[' || c == '-' || c == '.' || c == '"';
}

// A digit may follow but not lead, so 2D is never an identifier.
size_t MatchIdentifier()
{
    if (!IsIdStart(At(0)))
        return 0;
    size_t i = 1;
    while (IsIdChar(At(i)))
        ++i;
    return i;
}

// Accepts an optional minus, then digits with an optional fraction, or a period followed by a
// digit: -3.25, 1. and .5 all match. Exponents are not part of a number, so 1e5 scans as 1 and the
// identifier e5. A lone minus gives 0.
size_t MatchNumber()
{
    size_t i = 0;
    if (At(0) == '-')
        i = 1;
    if (IsDigitChar(At(i)))
    {
        while (IsDigitChar(At(i)))
            ++i;
        if (At(i) == '.')
        {
            ++i;
            while (IsDigitChar(At(i)))
                ++i;
        }
        return i;
    }
    if (At(i) == '.' && IsDigitChar(At(i + 1)))
    {
        i += 1;
        while (IsDigitChar(At(i)))
            ++i;
        return i;
    }
    return 0;
}

// "[name]" with spaces, parentheses, commas and periods allowed after the first character; 0 when none.
size_t MatchBracket()
{
    // On a mismatch the opening bracket is left to be returned as a single character.
    if (At(0) != '[' || !IsIdStart(At(1)))
        return 0;
    size_t i = 2;
    for (;;)
    {
        const unsigned char c = At(i);
        if (IsIdChar(c) || c == ' ' || c == '(' || c == ')' || c == ',' || c == '.')
            ++i;
        else if (c == ']')
            return i + 1;
        else
            return 0;
    }
}

// The length includes both quotes. A backslash has no special meaning, line breaks may occur
// inside, and without a closing quote the result is 0.
size_t MatchString()
{
    if (At(0) != '"')
        return 0;
    size_t i = 1;
    for (;;)
    {
        const unsigned char c = At(i);
        if (c == '"')
            return i + 1;
        if (c == 0)
            return 0;
        ++i;
    }
}

// Length of the line break at the current position (CR LF, LF CR, CR or LF), 0 when none.
size_t LineBreakLength(size_t offset)
{
    const unsigned char c = At(offset);
    if (c != '\n' && c != '\r')
        return 0;
    // Only a mixed pair is one break; two line feeds in a row are two breaks of length 1, so blank
    // lines are counted.
    const unsigned char d = At(offset + 1);
    if ((c == '\r' && d == '\n') || (c == '\n' && d == '\r'))
        return 2;
    return 1;
}

// Line numbers saturate: a #line directive may set the largest one.
inline void NextLine()
{
    if (yylineno < INT_MAX)
        ++yylineno;
}

// A zero byte inside the text ends the input just as its real end does.
bool AtEnd()
{
    return s_Lexer.pos >= s_Lexer.length || s_Lexer.buffer[s_Lexer.pos] == 0;
}

// Ends the input after reporting `message`: every later call returns 0 too.
int Fail(const char* message)
{
    yyerror(message);
    s_Lexer.pos = s_Lexer.length;
    return 0;
}

// Tokens get their own copy because they may outlive the buffer, which TearDownLexer frees.
char* TokenCopy(size_t start, size_t length)
{
    return AllocateTokenString(s_Lexer.buffer + start, length);
}

// A token carrying a copy of its text; the input ends when the copy cannot be made.
int TextToken(size_t start, size_t length, int token)
{
    char* text = TokenCopy(start, length);
    if (text == nullptr)
        return Fail("out of dynamic memory in yylex()");
    yylval.str = text;
    return token;
}

// Reads the number after #line; blanks are skipped even between digits, and no digits at all gives
// 0. The result -1 tells yylex to go on scanning.
int LineDirective()
{
    char digits[256];
    int count = 0;
    for (;;)
    {
        if (AtEnd())
            return Fail("EOF in #LINE directive");
        const unsigned char c = At(0);
        if (c == ' ' || c == '\t')
        {
            ++s_Lexer.pos;
            continue;
        }
        if (IsDigitChar(c) && count < 255)
        {
            digits[count++] = (char)c;
            ++s_Lexer.pos;
            continue;
        }
        ++s_Lexer.pos; // the character that ends the directive is consumed
        break;
    }
    // Saturates: a directive may carry more digits than an int holds.
    long long value = 0;
    for (int i = 0; i < count; ++i)
    {
        // The limit is tested after each digit, so the product stays far below what a long long
        // holds.
        value = value * 10 + (digits[i] - '0');
        if (value > INT_MAX)
        {
            value = INT_MAX;
            break;
        }
    }
    yylineno = (int)value;
    return -1;
}

// Records the rest of the line as a shader warning or error and lets scanning continue. The
// message must be non-empty and end in a line break; at the end of the input it is reported as not
// terminated.
int MessageDirective(bool warning)
{
    const char* notTerminated = warning ? "#warning not terminated" : "#error not terminated";
    while (At(0) == ' ' || At(0) == '\t')
        ++s_Lexer.pos;
    if (AtEnd() || At(0) == '\n' || At(0) == '\r')
        return Fail(notTerminated);
    const size_t start = s_Lexer.pos;
    while (!AtEnd() && At(0) != '\n' && At(0) != '\r')
        ++s_Lexer.pos;
    if (AtEnd())
        return Fail(notTerminated);
    const KorvaStr text(s_Lexer.buffer + start, s_Lexer.pos - start);
    // Taken before NextLine, so the message carries the line of the directive itself.
    const int line = yylineno;
    // The line break is consumed with the directive and counted, so later lines keep their numbers.
    s_Lexer.pos += LineBreakLength(0);
    NextLine();
    if (Vireshold::g_ParserCurrentErrors != nullptr)
        Vireshold::g_ParserCurrentErrors->AddShaderError(text, line, warning, false);
    return -1;
}

int BlockComment()
{
    int depth = 1;
    for (;;)
    {
        if (AtEnd())
            return Fail("Block comment not closed (EOF in comment)");
        const unsigned char c = At(0);
        if (c == '/' && At(1) == '*')
        {
            s_Lexer.pos += 2;
            ++depth;
        }
        else if (c == '*')
        {
            while (At(0) == '*')
                ++s_Lexer.pos;
            if (At(0) == '/')
            {
                ++s_Lexer.pos;
                if (--depth == 0)
                    return -1;
            }
        }
        else if (const size_t lineBreak = LineBreakLength(0))
        {
            s_Lexer.pos += lineBreak;
            NextLine();
        }
        else
            ++s_Lexer.pos;
    }
}

// Searches forward for one of the two mode words, ignoring all text before it, and returns to the
// ordinary mode once found. Reaching the end gives the end token without an error.
int ColorMaterialToken()
{
    for (;;)
    {
        if (AtEnd())
            return 0;
        size_t length = 0;
        if (const Word* w = MatchWords(kColorMaterialWords, length))
        {
            s_Lexer.pos += length;
            yylval.ival = w->value;
            s_Lexer.mode = w->nextMode;
            return w->token;
        }
        ++s_Lexer.pos; // everything else, line breaks too, is skipped uncounted
    }
}

// Null for the ordinary mode, whose list is searched separately, and for the colour mask, which
// ScanOne matches by pattern.
const Word* ModeWords(int mode)
{
    switch (mode)
    {
        case kModeBind: return kBindWords;
        case kModeCompare: return kCompareWords;
        case kModeTexture: return kTextureWords;
        case kModeTexGen: return kTexGenWords;
        case kModeFog: return kFogWords;
        case kModeStencil: return kStencilWords;
        default: return nullptr;
    }
}

// Texture, fog and stencil blocks are left out, so that their own meanings of shared words are the
// only ones.
bool AddsToOrdinary(int mode)
{
    return mode == kModeOrdinary || mode == kModeBind || mode == kModeCompare || mode == kModeColorMask ||
           mode == kModeTexGen;
}

// One token, or -1 when the matched text is skipped.
int ScanOne()
{
    if (AtEnd())
        return 0;
    const int mode = s_Lexer.mode;
    if (mode == kModeColorMaterial)
        return ColorMaterialToken();

    // Only these characters can start a keyword, bracket, number, directive, identifier or string (every word
    // begins with a letter or a digit): anything else goes straight to the single-character rules.
    if (MayStartToken(At(0)))
    {
        // Keywords: the mode's own words first, then the ordinary vocabulary where the mode keeps it.
        size_t wordLength = 0;
        const Word* word = nullptr;
        // -1 means no mask was matched; 0 cannot serve, since "ColorMask 0" is a valid mask.
        int maskValue = -1;
        if (mode == kModeColorMask)
        {
            // Any run of the letters r, g, b, a and the digit 0 is a mask: RGB gives 8 + 4 + 2 =
            // 14. The run's length then competes with the ordinary words, so Range, with 5
            // characters, beats the mask match Ra with 2.
            size_t i = 0;
            int value = 0;
            for (;; ++i)
            {
                const unsigned char c = Lower(At(i));
                if (c == 'r')
                    value |= 8;
                else if (c == 'g')
                    value |= 4;
                else if (c == 'b')
                    value |= 2;
                else if (c == 'a')
                    value |= 1;
                else if (c != '0')
                    break;
            }
            if (i > 0)
            {
                wordLength = i;
                maskValue = value;
            }
        }
        if (const Word* modeWords = ModeWords(mode))
            word = MatchWords(modeWords, wordLength);
        if (AddsToOrdinary(mode))
        {
            // The mode's own match keeps a tie, because an ordinary word replaces it only when
            // longer.
            if (const Word* w = MatchWords(kOrdinaryWords, wordLength))
            {
                word = w;
                maskValue = -1;
            }
        }
        if (word != nullptr)
            maskValue = -1;

        const size_t bracketLength = MatchBracket();
        const size_t numberLength = MatchNumber();
        const size_t lineLength = MatchWord("#line");
        const size_t warningLength = MatchWord("#warning");
        const size_t errorLength = MatchWord("#error");
        const size_t idLength = MatchIdentifier();
        const size_t stringLength = MatchString();

        // A later rule must be strictly longer to win. Pass ties with the identifier rule and
        // stays a keyword, Passes is an identifier by 6 to 4, and 2D beats the number 2.
        size_t best = wordLength;
        int rule = wordLength > 0 ? 1 : 0; // 1 keyword, then the common rules in their order
        // The order is the priority among equal lengths and must match the switch below, where
        // entry r is case r + 2. #line stands before the identifier rule, so it wins their tie.
        const size_t lengths[] = { bracketLength, numberLength, lineLength, warningLength, errorLength, idLength,
                                   stringLength };
        for (int r = 0; r < (int)(sizeof(lengths) / sizeof(lengths[0])); ++r)
        {
            if (lengths[r] > best)
            {
                best = lengths[r];
                rule = r + 2;
            }
        }

        const size_t start = s_Lexer.pos;
        switch (rule)
        {
            case 1:
                s_Lexer.pos += best;
                if (maskValue >= 0)
                {
                    yylval.ival = maskValue;
                    s_Lexer.mode = kModeOrdinary;
                    return TOK_MASK;
                }
                yylval.ival = word->value;
                // Taken after the token is chosen, so the new mode applies from the next token on.
                if (word->nextMode != kSameMode)
                    s_Lexer.mode = word->nextMode;
                return word->token;
            case 2:
            {
                s_Lexer.pos += best;
                // Drops the two brackets: [_Color] has length 8 and yields the 6 characters
                // _Color.
                return TextToken(start + 1, best - 2, TOK_BRACKET);
            }
            case 3:
                s_Lexer.pos += best;
                yylval.fval = SimpleStringToFloat(s_Lexer.buffer + start);
                return TOK_NUMBER;
            case 4:
                s_Lexer.pos += best;
                return LineDirective();
            case 5:
            case 6:
                s_Lexer.pos += best;
                return MessageDirective(rule == 5);
            case 7:
            {
                s_Lexer.pos += best;
                return TextToken(start, best, TOK_ID);
            }
            case 8:
            {
                s_Lexer.pos += best;
                // A string may span lines, so the line feeds between its quotes are counted before
                // the token is returned.
                for (size_t i = start + 1; i + 1 < s_Lexer.pos; ++i)
                {
                    if (s_Lexer.buffer[i] == '\n')
                        NextLine();
                }
                return TextToken(start + 1, best - 2, TOK_STRING);
            }
            // Nothing matched, as with a lone minus or an unclosed quote: the character is handled
            // below.
            default:
                break;
        }
    }

    const unsigned char c = At(0);
    if (c == ' ' || c == '\t')
    {
        while (At(0) == ' ' || At(0) == '\t')
            ++s_Lexer.pos;
        return -1;
    }
    if (c == '/' && At(1) == '/')
    {
        // Stops before the line break, which the next call consumes and counts.
        while (!AtEnd() && At(0) != '\n' && At(0) != '\r')
            ++s_Lexer.pos;
        return -1;
    }
    if (const size_t lineBreak = LineBreakLength(0))
    {
        s_Lexer.pos += lineBreak;
        NextLine();
        return -1;
    }
    if (c == '/' && At(1) == '*')
    {
        // Steps over the opening marker, which BlockComment has already counted as its first
        // level.
        s_Lexer.pos += 2;
        return BlockComment();
    }
    ++s_Lexer.pos;
    // The closing brace ends the block modes. The other modes ignore it and are left through their
    // own words.
    if (c == '}' && (mode == kModeTexture || mode == kModeFog || mode == kModeStencil))
        s_Lexer.mode = kModeOrdinary;
    // The character is its own token. Being unsigned it cannot turn into the -1 that marks skipped
    // text, and AtEnd has already excluded 0.
    return c;
}
}

// Starts a new scan, dropping any earlier buffer. The text is copied, so the caller may release it
// afterwards, and it needs no terminator because the length is given. A failed copy is not
// reported here but by the next yylex.
void SetupLexer(const char* text, size_t length)
{
    TearDownLexer();
    s_Lexer.failed = false;
    char* copy = AllocationFails() ? nullptr : (char*)std::malloc(length + 2);
    if (copy == nullptr)
    {
        s_Lexer.failed = true;
        s_Lexer.length = 0;
    }
    else
    {
        // With a length of 0 the text pointer is not touched.
        if (length > 0)
            std::memcpy(copy, text, length);
        copy[length] = 0;
        copy[length + 1] = 0;
        s_Lexer.length = length;
    }
    s_Lexer.buffer = copy;
    s_Lexer.pos = 0;
    s_Lexer.mode = kModeOrdinary;
    yylineno = 1;
}

int yylex()
{
    if (s_Lexer.failed)
    {
        // Cleared so that the failure is reported once; later calls find no buffer and return 0.
        s_Lexer.failed = false;
        return Fail("out of dynamic memory in yy_scan_bytes()");
    }
    if (s_Lexer.buffer == nullptr)
        return 0;
    for (;;)
    {
        const int token = ScanOne();
        // Zero ends the input and positive values are tokens; -1 means a blank, comment, line
        // break or directive was consumed, so scanning goes on.
        if (token >= 0)
            return token;
    }
}

// Takes the next raw character past all token rules, or 0 at the end. It shares the position with
// yylex but does not advance yylineno.
int yyinput()
{
    if (s_Lexer.buffer == nullptr || AtEnd())
        return 0;
    return (unsigned char)s_Lexer.buffer[s_Lexer.pos++];
}

// May be called repeatedly or before any setup, as freeing null does nothing. Mode and line number
// stay as they are until SetupLexer resets them.
void TearDownLexer()
{
    std::free(s_Lexer.buffer);
    s_Lexer.buffer = nullptr;
    s_Lexer.length = 0;
    s_Lexer.pos = 0;
    s_Lexer.failed = false;
}

// Returns a zero-terminated copy, or null when memory runs out. It comes from the parser's
// allocator when one is set, otherwise from malloc, so it must be released through
// FreeTokenString.
char* AllocateTokenString(const char* text, size_t length)
{
    if (AllocationFails())
        return nullptr;
    char* copy;
    if (Vireshold::g_ParserAllocator != nullptr)
        copy = (char*)Vireshold::g_ParserAllocator->Allocate(length + 1, 1);
    else
        copy = (char*)std::malloc(length + 1);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

void FreeTokenString(char* text)
{
    if (text == nullptr)
        return;
    // The allocator is asked first, and a string it does not take back goes to free. The allocator
    // that made a string must therefore still be set when the string is released.
    if (Vireshold::g_ParserAllocator != nullptr && Vireshold::g_ParserAllocator->TryDeallocate(text))
        return;
    std::free(text);
}

// Makes the given allocation from now on fail, counting the text copy and the token strings alike:
// 1 fails the next one, 0 or less turns this off.
void SetLexerAllocationFailureCountdown(int countdown)
{
    s_AllocationFailureCountdown = countdown;
}
