#pragma once

// The shader text scanner: one scan at a time, over a private copy of the text. Identifiers, strings and
// bracketed names come back as zero-terminated copies (`yylval.str`) from the parser's token allocator; whoever
// consumes one frees it with FreeTokenString.
#include <cstddef>

#include "Runtime/Shaders/ShaderParser/ShaderParserRecords.h"

// The value of a token or grammar symbol. Pointer-sized on 64-bit builds.
union ShaderParserValue
{
    int ival;
    float fval;
    char* str;
    void* ptr;
    Vireshold::ParserFloatVal floatVal;
    Vireshold::ParserVectorValue vectorVal;
    struct
    {
        float v[4];
    } vec4;
    Vireshold::ParserShaderState* state;
    Vireshold::ParserStringList* strings;
    Vireshold::ParserTagMap* tags;
    Vireshold::ParserBindChannels* bindings;
    Vireshold::ParserProperties* properties;
    Vireshold::ParserTextureProperty* textureProperty;
    Vireshold::ParserSubShader* subShader;
    Vireshold::ParserPassList* passes;
    Vireshold::ParserBasePass* pass;
    Vireshold::ParserGrabPass* grabPass;
    std::vector<Vireshold::ParserSetTexture>* textures;
    Vireshold::ParserSetTexture* texture;
    Vireshold::ParserProgram* program;
    Vireshold::ParserSubProgram* subProgram;
};

extern ShaderParserValue yylval;
extern int yylineno;

void SetupLexer(const char* text, size_t length);
int yylex();
// The next raw character, 0 at the end of the input.
int yyinput();
void TearDownLexer();

// Reports "Parse error: <message>" at the current line; returns 0.
int yyerror(const char* message);

char* AllocateTokenString(const char* text, size_t length);
void FreeTokenString(char* text);

// Test hook: with a countdown n > 0, the n-th scanner allocation from now fails (0 switches it off).
void SetLexerAllocationFailureCountdown(int countdown);
