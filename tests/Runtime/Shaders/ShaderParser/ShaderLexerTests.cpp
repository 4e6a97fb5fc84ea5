/*
 * Feeds short shader texts to the global scanner behind yylex and compares what comes back with
 * expected tokens, lines and error messages. Scan drives one complete pass: it sets the scanner
 * up, copies each token with its value and line into a plain struct, and tears the scanner down
 * again. Table-driven tests hand their rows to ExpectTokens, while the tests on lines, directives
 * and comments inspect the returned vector themselves. The scanner and its error sink are globals,
 * so scans have to run one after another, and each SetupLexer needs its TearDownLexer.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderParser/ShaderGrammar.h"
#include "Runtime/Shaders/ShaderParser/ShaderLexer.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"

namespace
{
struct Token
{
    int token;
    std::string text; // strings, identifiers and bracketed names
    float value;      // numbers and valued keywords
    // Read from yylineno after yylex has returned, so it is the line the scanner has reached by
    // then.
    int line;
};

// These tokens carry their text in yylval.str, which the receiver must free. A token kind that
// gains text has to be added here, or Scan would read a number for it and leave the string
// unfreed.
bool HasText(int token)
{
    return token == TOK_ID || token == TOK_STRING || token == TOK_BRACKET;
}

// Errors go to the given sink for the length of this scan; with no sink the global is null while
// scanning.
std::vector<Token> Scan(const std::string& text, ShaderErrors* errors = nullptr)
{
    Vireshold::g_ParserCurrentErrors = errors;
    SetupLexer(text.data(), text.size());
    std::vector<Token> tokens;
    // The cap ends the loop if the scanner stops reaching the end of its input, so a broken rule
    // shows up as a wrong token count and not as a hang.
    for (int guard = 0; guard < 1000; ++guard)
    {
        const int token = yylex();
        if (token == 0)
            break;
        // Single characters such as '{' come back as their own character code and keep value 0.
        // Named tokens start at 258, Bison's first number for them, and take their value from
        // ival, or from fval for a number.
        Token t = { token, std::string(), 0.0f, yylineno };
        if (HasText(token))
        {
            // The text must be copied before the next line frees the scanner's string.
            t.text = yylval.str;
            FreeTokenString(yylval.str);
        }
        else if (token == TOK_NUMBER)
            t.value = yylval.fval;
        else if (token >= 258)
            t.value = (float)yylval.ival;
        tokens.push_back(t);
    }
    TearDownLexer();
    // The sink is usually a local of the calling test, so the global must not keep pointing at it
    // after the scan.
    Vireshold::g_ParserCurrentErrors = nullptr;
    return tokens;
}

// Builds the failure text: "[ x]" gives 91, then the number of TOK_ID with ":x", then 93.
std::string Describe(const std::vector<Token>& tokens)
{
    std::string out;
    for (const Token& t : tokens)
    {
        out += std::to_string(t.token);
        if (HasText(t.token))
            out += ":" + t.text;
        else if (t.token >= 258)
            out += "=" + std::to_string(t.value);
        out += " ";
    }
    return out;
}

// One expected token. The text is null for tokens without any, and the value is not compared for
// text tokens or single characters.
struct Expected
{
    int token;
    const char* text;
    float value;
};

struct ScanCase
{
    std::string input;
    std::vector<Expected> tokens;
};

// A wrong token count leaves this function at the ASSERT, so the loop cannot index past the
// shorter list, and the calling test still goes on to its next row.
void ExpectTokens(const ScanCase& c)
{
    const std::vector<Token> tokens = Scan(c.input);
    ASSERT_EQ(tokens.size(), c.tokens.size()) << "input: " << c.input << " got " << Describe(tokens);
    for (size_t i = 0; i < tokens.size(); ++i)
    {
        EXPECT_EQ(tokens[i].token, c.tokens[i].token) << "input: " << c.input << " token " << i;
        if (HasText(tokens[i].token))
            EXPECT_EQ(tokens[i].text, c.tokens[i].text) << "input: " << c.input << " token " << i;
        else if (tokens[i].token >= 258 && c.tokens[i].token >= 258)
        {
            // Reached when both sides are named tokens. Keywords without a value expect 0, which
            // also shows that the value of an earlier token does not leak into them.
            EXPECT_FLOAT_EQ(tokens[i].value, c.tokens[i].value) << "input: " << c.input << " token " << i;
        }
    }
}
}

TEST(ShaderLexer, CommonRulesAndKeywords)
{
    // The rows mark where one rule stops and another takes over. A minus belongs to the number but
    // a plus is a token of its own, and there is no exponent form, so "1e5" is 1 followed by the
    // identifier e5. A space after "[" or a missing closing bracket or quote turns the opening
    // character into a plain token. The row with a zero byte passes its length of 3 explicitly,
    // because a plain literal would end at that byte; the scan stops there and b is not returned.
    const ScanCase cases[] = {
        { "pass", { { TOK_PASS, nullptr, 0 } } },
        { "PASS", { { TOK_PASS, nullptr, 0 } } },
        { "Passes", { { TOK_ID, "Passes", 0 } } },
        { "-2", { { TOK_NUMBER, nullptr, -2 } } },
        { "+2", { { '+', nullptr, 0 }, { TOK_NUMBER, nullptr, 2 } } },
        { "1.", { { TOK_NUMBER, nullptr, 1 } } },
        { "-.5", { { TOK_NUMBER, nullptr, -0.5f } } },
        { "1e5", { { TOK_NUMBER, nullptr, 1 }, { TOK_ID, "e5", 0 } } },
        { "2D", { { TOK_TEXDIM, nullptr, 2 } } },
        { "Cube Rect any", { { TOK_TEXDIM, nullptr, 4 }, { TOK_TEXDIM, nullptr, 2 }, { TOK_TEXDIM, nullptr, 5 } } },
        { "[ x]", { { '[', nullptr, 0 }, { TOK_ID, "x", 0 }, { ']', nullptr, 0 } } },
        { "[My Prop]", { { TOK_BRACKET, "My Prop", 0 } } },
        { "[_Main#Tex2]", { { TOK_BRACKET, "_Main#Tex2", 0 } } },
        { "[abc", { { '[', nullptr, 0 }, { TOK_ID, "abc", 0 } } },
        { "\"abc", { { '"', nullptr, 0 }, { TOK_ID, "abc", 0 } } },
        { "\"a b\" On true OFF false",
          { { TOK_STRING, "a b", 0 }, { TOK_ON, nullptr, 0 }, { TOK_ON, nullptr, 0 }, { TOK_OFF, nullptr, 0 },
            { TOK_OFF, nullptr, 0 } } },
        { std::string("a\0b", 3), { { TOK_ID, "a", 0 } } },
        { "Front Back", { { TOK_CULLMODE, nullptr, 1 }, { TOK_CULLMODE, nullptr, 2 } } },
        { "ConstantColor OneMinusConstantAlpha SrcAlphaSaturate",
          { { TOK_FACTOR, nullptr, 1 }, { TOK_FACTOR, nullptr, 0 }, { TOK_FACTOR, nullptr, 9 } } },
        { "LogicalOrInverted Max", { { TOK_BLENDOPERATION, nullptr, 20 }, { TOK_BLENDOPERATION, nullptr, 4 } } },
        { "Int ScalarShort", { { TOK_FLOAT, nullptr, 0 }, { TOK_SCALARSHORT, nullptr, 0 } } },
        { "a // note } \n b", { { TOK_ID, "a", 0 }, { TOK_ID, "b", 0 } } },
        { "#lines", { { TOK_ID, "#lines", 0 } } },
    };
    for (const ScanCase& c : cases)
        ExpectTokens(c);
}

// Some keywords switch the scanner to another word list, so the same word gives different tokens
// depending on what came before it.
TEST(ShaderLexer, ModesSelectTheirVocabulary)
{
    // A source and its alpha suffix match as one token across a single space: "texture alpha" is
    // 5, but with two spaces it is 1 and a separate identifier. ColorMask, Bind and the compare
    // mode end after their own word, which is why the second mask and the Less after LEqual are
    // identifiers. Blend, Program and SubProgram end a pending mode too. Fog and Stencil last
    // until "}", so Off is a fog mode inside the braces and a plain TOK_OFF after them.
    // ColorMaterial drops text such as "(x)" without a token.
    const ScanCase cases[] = {
        { "SetTexture texture alpha", { { TOK_SETTEXTURE, nullptr, 0 }, { TOK_SOURCE, nullptr, 5 } } },
        { "SetTexture texture  alpha",
          { { TOK_SETTEXTURE, nullptr, 0 }, { TOK_SOURCE, nullptr, 1 }, { TOK_ID, "alpha", 0 } } },
        { "SetTexture one - constant Alpha Lerp",
          { { TOK_SETTEXTURE, nullptr, 0 }, { TOK_ONE, nullptr, 0 }, { '-', nullptr, 0 },
            { TOK_SOURCE, nullptr, 6 }, { TOK_LERP, nullptr, 0 } } },
        // "}" ends the texture stage: One is a blend factor again.
        { "SetTexture } One", { { TOK_SETTEXTURE, nullptr, 0 }, { '}', nullptr, 0 }, { TOK_FACTOR, nullptr, 1 } } },
        { "SetTexture TexGen SphereMap Combine",
          { { TOK_SETTEXTURE, nullptr, 0 }, { TOK_TEXGEN, nullptr, 0 }, { TOK_TEXGENMODE, nullptr, 0 },
            { TOK_COMBINE, nullptr, 0 } } },
        { "ColorMask Off RGB",
          { { TOK_COLORMASK, nullptr, 0 }, { TOK_OFF, nullptr, 0 }, { TOK_MASK, nullptr, 14 } } },
        { "ColorMask 0", { { TOK_COLORMASK, nullptr, 0 }, { TOK_MASK, nullptr, 0 } } },
        { "ColorMask rgba RGB", { { TOK_COLORMASK, nullptr, 0 }, { TOK_MASK, nullptr, 15 }, { TOK_ID, "RGB", 0 } } },
        { "Bind \"color\", color",
          { { TOK_BIND, nullptr, 0 }, { TOK_STRING, "color", 0 }, { ',', nullptr, 0 },
            { TOK_COMPONENT, nullptr, 1 } } },
        { "Bind texcoord7 attr15 color",
          { { TOK_BIND, nullptr, 0 }, { TOK_COMPONENT, nullptr, 11 }, { TOK_ID, "attr15", 0 },
            { TOK_COLOR, nullptr, 0 } } },
        // The compare mode stays active across other tokens until one of its own words.
        { "ZTest [_ZTest] LEqual Less",
          { { TOK_ZTEST, nullptr, 0 }, { TOK_BRACKET, "_ZTest", 0 }, { TOK_COMPAREFUNC, nullptr, 4 },
            { TOK_ID, "Less", 0 } } },
        { "AlphaTest Blend Less", { { TOK_ALPHATEST, nullptr, 0 }, { TOK_BLEND, nullptr, 0 }, { TOK_ID, "Less", 0 } } },
        { "ZTest Program Less", { { TOK_ZTEST, nullptr, 0 }, { TOK_PROGRAM, nullptr, 0 }, { TOK_ID, "Less", 0 } } },
        { "Bind SubProgram Color", { { TOK_BIND, nullptr, 0 }, { TOK_SUBPROGRAM, nullptr, 0 }, { TOK_COLOR, nullptr, 0 } } },
        { "Fog { Mode Global Color Off } Off",
          { { TOK_FOG, nullptr, 0 }, { '{', nullptr, 0 }, { TOK_MODE, nullptr, 0 }, { TOK_FOGMODE, nullptr, -1 },
            { TOK_COLOR, nullptr, 0 }, { TOK_FOGMODE, nullptr, 0 }, { '}', nullptr, 0 }, { TOK_OFF, nullptr, 0 } } },
        { "Stencil { Pass Zero Comp Always ZFailBack DecrWrap }",
          { { TOK_STENCIL, nullptr, 0 }, { '{', nullptr, 0 }, { TOK_STENCILPASS, nullptr, 0 },
            { TOK_STENCILOPERATION, nullptr, 1 }, { TOK_COMP, nullptr, 0 }, { TOK_COMPAREFUNC, nullptr, 8 },
            { TOK_ZFAILBACK, nullptr, 0 }, { TOK_STENCILOPERATION, nullptr, 7 }, { '}', nullptr, 0 } } },
        { "ColorMaterial (x) AmbientAndDiffuse Emission",
          { { TOK_COLORMATERIAL, nullptr, 0 }, { TOK_COLORMATERIALMODE, nullptr, 2 }, { TOK_EMISSION, nullptr, 0 } } },
    };
    for (const ScanCase& c : cases)
        ExpectTokens(c);
}

TEST(ShaderLexer, ColourMaterialModeSkipsLineBreaksUncounted)
{
    const std::vector<Token> tokens = Scan("ColorMaterial\nfoo\nEmission\nx");
    ASSERT_EQ(tokens.size(), 3u) << Describe(tokens);
    EXPECT_EQ(tokens[1].token, TOK_COLORMATERIALMODE);
    // Two line breaks and the skipped word foo precede Emission, yet the line is still 1.
    EXPECT_EQ(tokens[1].line, 1);
    EXPECT_EQ(tokens[2].line, 2);
}

TEST(ShaderLexer, LinesDirectivesAndComments)
{
    {
        // The directive numbers the line after it, so b is on 10. Both "\r\n" and "\n\r" count as
        // one break, which puts c on 11 and d on 12.
        const std::vector<Token> tokens = Scan("a\n#line 10\nb\r\nc\n\rd");
        ASSERT_EQ(tokens.size(), 4u) << Describe(tokens);
        EXPECT_EQ(tokens[0].line, 1);
        EXPECT_EQ(tokens[1].line, 10);
        EXPECT_EQ(tokens[2].line, 11);
        EXPECT_EQ(tokens[3].line, 12);
    }
    {
        ShaderErrors errors;
        // The token before the broken directive is still returned; the directive itself adds an
        // error and no token.
        const std::vector<Token> tokens = Scan("a #line", &errors);
        EXPECT_EQ(tokens.size(), 1u);
        ASSERT_EQ(errors.GetErrors().size(), 1u);
        EXPECT_EQ(errors.GetErrors().begin()->message, "Parse error: EOF in #LINE directive");
    }
    {
        // A directive with more digits than a line number holds saturates instead of overflowing.
        const std::vector<Token> tokens = Scan("#line " + std::string(300, '9') + "\nx");
        ASSERT_FALSE(tokens.empty());
        EXPECT_EQ(tokens[0].token, TOK_NUMBER); // digits after the 255th are a number
        EXPECT_EQ(tokens.back().text, "x");
        EXPECT_EQ(tokens.back().line, INT_MAX);
        // Starting from INT_MAX, the text crosses a break between tokens, one inside a string and
        // one inside a block comment, as each of them advances the line.
        const std::vector<Token> last = Scan("#line 2147483647\na\n\"s\n\" /*\n*/ b");
        ASSERT_EQ(last.size(), 3u);
        EXPECT_EQ(last[2].line, INT_MAX); // saturated, never wrapped
    }
    {
        ShaderErrors errors;
        const std::vector<Token> tokens = Scan("a\n#warning look here\nb", &errors);
        ASSERT_EQ(tokens.size(), 2u) << Describe(tokens);
        EXPECT_EQ(tokens[1].line, 3); // the directive's line break is counted
        ASSERT_EQ(errors.GetErrors().size(), 1u);
        EXPECT_EQ(errors.GetErrors().begin()->message, "look here");
        EXPECT_EQ(errors.GetErrors().begin()->line, 2);
        EXPECT_TRUE(errors.GetErrors().begin()->warning);
    }
    {
        ShaderErrors errors;
        // With no message before the line break, the directive ends the scan, so b is not
        // returned.
        const std::vector<Token> tokens = Scan("#error\nb", &errors);
        EXPECT_TRUE(tokens.empty());
        ASSERT_EQ(errors.GetErrors().size(), 1u);
        EXPECT_EQ(errors.GetErrors().begin()->message, "Parse error: #error not terminated");
    }
    {
        ShaderErrors errors;
        // A message has to end with a line break; here the input ends first, so the text is not
        // reported as a warning.
        Scan("#warning unterminated", &errors);
        ASSERT_EQ(errors.GetErrors().size(), 1u);
        EXPECT_EQ(errors.GetErrors().begin()->message, "Parse error: #warning not terminated");
    }
    {
        ShaderErrors errors;
        Scan("#error bad\n", &errors);
        ASSERT_EQ(errors.GetErrors().size(), 1u);
        EXPECT_FALSE(errors.GetErrors().begin()->warning);
        EXPECT_EQ(errors.GetErrors().begin()->message, "bad");
    }
    {
        const std::vector<Token> tokens = Scan("/* a /* b\n */ c ***/ x \"s\nt\" y");
        ASSERT_EQ(tokens.size(), 3u) << Describe(tokens);
        EXPECT_EQ(tokens[0].text, "x");
        EXPECT_EQ(tokens[0].line, 2);
        EXPECT_EQ(tokens[1].text, "s\nt");
        EXPECT_EQ(tokens[2].line, 3);
    }
    {
        ShaderErrors errors;
        const std::vector<Token> tokens = Scan("x /* a /* b */", &errors);
        EXPECT_EQ(tokens.size(), 1u);
        ASSERT_EQ(errors.GetErrors().size(), 1u);
        EXPECT_EQ(errors.GetErrors().begin()->message, "Parse error: Block comment not closed (EOF in comment)");
    }
}

// Drives the scanner without Scan, because raw reads and failing allocations need control over
// each step.
TEST(ShaderLexer, RawInputAndFailedCopy)
{
    const std::string text = "ab";
    SetupLexer(text.data(), text.size());
    EXPECT_EQ(yyinput(), 'a');
    EXPECT_EQ(yyinput(), 'b');
    // The end of the input reads as 0, the same value yylex returns there.
    EXPECT_EQ(yyinput(), 0);
    TearDownLexer();

    ShaderErrors errors;
    Vireshold::g_ParserCurrentErrors = &errors;
    // A countdown of 1 makes the next allocation fail, which is the scanner's copy of the input in
    // SetupLexer.
    SetLexerAllocationFailureCountdown(1);
    SetupLexer(text.data(), text.size());
    EXPECT_EQ(yylex(), 0);
    // Asking again after the failure still gives the end of input and adds no second error, as the
    // total of two below shows.
    EXPECT_EQ(yylex(), 0);
    TearDownLexer();
    SetLexerAllocationFailureCountdown(2); // the token copy fails
    SetupLexer(text.data(), text.size());
    EXPECT_EQ(yylex(), 0);
    TearDownLexer();
    // Back to 0 so that no countdown is left for the scans of later tests.
    SetLexerAllocationFailureCountdown(0);
    Vireshold::g_ParserCurrentErrors = nullptr;
    ASSERT_EQ(errors.GetErrors().size(), 2u);
    EXPECT_EQ(errors.GetErrors().begin()->message, "Parse error: out of dynamic memory in yy_scan_bytes()");
}
