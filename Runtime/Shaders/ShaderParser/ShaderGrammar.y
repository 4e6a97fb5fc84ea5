/* Grammar of the shader description language. Builds the parser records; render-state commands work on the
   state stack so that outer commands reach everything nested inside. */

%code requires {
#include "Runtime/Shaders/ShaderParser/ShaderLexer.h"
#define YYSTYPE_IS_TRIVIAL 1
}

%code {
#include <cstdio>
#include <cstring>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Shaders/ShaderImpl/ShaderErrors.h"
#include "Runtime/Shaders/ShaderImpl/ShaderTags.h"
#include "Runtime/Shaders/ShaderImpl/TextureCombiner.h"
#include "Runtime/Shaders/ShaderParser/ShaderParser.h"

using namespace Vireshold;

namespace
{
int PropertyID(const char* name)
{
    FastPropertyName property;
    property.Init(name);
    return property.index;
}

KorvaStr UpperCase(const char* text)
{
    KorvaStr result(text);
    for (char& c : result)
    {
        if (c >= 'a' && c <= 'z')
            c = (char)(c - 32);
    }
    return result;
}

void AddWarning(const char* message)
{
    if (g_ParserCurrentErrors != nullptr)
        g_ParserCurrentErrors->AddShaderError(message, yylineno, true, false);
}

void AddError(const char* message)
{
    if (g_ParserCurrentErrors != nullptr)
        g_ParserCurrentErrors->AddShaderError(message, yylineno, false, false);
}

void MatrixWarning(const char* name)
{
    char message[400];
    std::snprintf(message, sizeof(message), "Fixed function texture matrix '%.256s' used; they don't do anything now",
                  name);
    AddWarning(message);
}

ParserFloatVal PropertyFloat(char* name)
{
    const ParserFloatVal v = MakeParserFloat(0.0f, PropertyID(name));
    FreeTokenString(name);
    return v;
}

int ProgramStage(const char* name)
{
    static const char* const kStages[] = { "vp", "fp", "gp", "hp", "dp" };
    for (int i = 0; i < 5; ++i)
    {
        if (std::strcmp(name, kStages[i]) == 0)
            return i + 1;
    }
    return -1;
}

void StoreProgram(char* type, ParserProgram* program)
{
    const int stage = ProgramStage(type);
    if (stage < 0)
    {
        AddError("Shader program had errors");
        delete program;
    }
    else
    {
        if (g_CurrentPrograms[stage] != nullptr)
        {
            char message[400];
            std::snprintf(message, sizeof(message), "Shader program of type '%.256s' already exists", type);
            AddError(message);
            delete g_CurrentPrograms[stage];
        }
        g_CurrentPrograms[stage] = program;
    }
    FreeTokenString(type);
}

void DeletePasses(ParserPassList* passes)
{
    if (passes == nullptr)
        return;
    for (ParserBasePass* pass : *passes)
        delete pass;
    delete passes;
}

void SetVector(float out[4], float x, float y, float z, float w)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

void AddVectorParam(ParserSubProgram* sub, int type, float index, char* name, int dimension)
{
    if (sub != nullptr)
        sub->AddVectorParam(type, TruncateParserNumber(index), dimension, name);
    FreeTokenString(name);
}

void AddMatrixParam(ParserSubProgram* sub, int type, float index, char* name, int rows)
{
    if (sub != nullptr)
        sub->AddMatrixParam(type, TruncateParserNumber(index), name, rows);
    FreeTokenString(name);
}

uint32_t OperatorForm(uint32_t x, int op, uint32_t y, int scale)
{
    if (op & 0x80)
        return combiner::EncodeLerp(x, y, (uint32_t)(op & 0x7F), scale);
    return combiner::EncodeAddOrSubtract(x, y, op, scale);
}
}
}

%define api.value.type {union ShaderParserValue}
%define api.token.prefix {TOK_}

%token SHADER 258 PASS 259 USEPASS 260 GRABPASS 261 MATRIX 262 MATRIXHALF 263 ZTEST 264 ALPHATEST 265 CULL 266
%token BLEND 267 BLENDOP 268 COLORMASK 269 SEPARATESPECULAR 270 COMBINE 271 ONE 272 LERP 273 DOT3 274 DOT3RGBA 275
%token SETTEXTURE 276 SUBSHADER 277 TEXGEN 278 LIGHTMAPMODE 279 COLOR 280 CONSTANTCOLOR 281 LIGHTING 282
%token ALPHATOMASK 283 MATERIAL 284 AMBIENT 285 DIFFUSE 286 SPECULAR 287 EMISSION 288 SHININESS 289
%token PROPERTIES 290 FLOAT 291 RANGE 292 VECTOR 293 COLORMATERIAL 294 ZWRITE 295 QUAD 296 DOUBLE 297
%token BINDCHANNELS 298 BIND 299 TAGS 300 FOG 301 OFFSET 302 NAME 303 KEYWORDS 304 PROGRAM 305 CATEGORY 306
%token FALLBACK 307 DEPENDENCY 308 LOD 309 SUBPROGRAM 310 CUSTOMEDITOR 311 GPUPROGRAMID 312 CONSTBUFFER 313
%token BINDCB 314 SETBUFFER 315 VECTORINT 316 SCALARINT 317 VECTORBOOL 318 SCALARBOOL 319 VECTORHALF 320
%token SCALARHALF 321 VECTORSHORT 322 SCALARSHORT 323 DENSITY 324 MODE 325 ON 326 OFF 327 STENCIL 328 REF 329
%token READMASK 330 WRITEMASK 331 COMP 332 STENCILPASS 333 FAIL 334 ZFAIL 335 COMPFRONT 336 PASSFRONT 337
%token FAILFRONT 338 ZFAILFRONT 339 COMPBACK 340 PASSBACK 341 FAILBACK 342 ZFAILBACK 343
%token <str> ID 344 STRING 345 BRACKET 346
%token <fval> NUMBER 347
%token <ival> CULLMODE 348 FACTOR 349 BLENDOPERATION 350 COMPAREFUNC 351 TEXGENMODE 352 MASK 353 COMPONENT 354
%token <ival> FOGMODE 355 SOURCE 356 TEXDIM 357 COLORMATERIALMODE 358 STENCILOPERATION 359

%type <properties> properties_block property_list
%type <strings> attributes string_list
%type <textureProperty> texture_property_options
%type <tags> tag_list
%type <bindings> bind_list
%type <state> state_commands material_commands fog_commands stencil_commands
%type <subShader> subshader
%type <passes> pass_list
%type <pass> pass
%type <grabPass> grab_pass_body
%type <textures> texture_stages
%type <texture> texture_stage texture_stage_commands
%type <program> sub_program_list
%type <subProgram> sub_program_commands
%type <floatVal> float_value blend_factor blend_operation mask_value compare_value stencil_operation cull_value
%type <floatVal> switch_value
%type <ival> switch combine_expression source_term scale operator
%type <vectorVal> colour_value
%type <vec4> number_vector

%destructor { FreeTokenString($$); } <str>
%destructor { delete $$; } <properties> <strings> <textureProperty> <tags> <bindings> <subShader> <pass>
%destructor { delete $$; } <grabPass> <textures> <texture> <program> <subProgram>
%destructor { DeletePasses($$); } <passes>

%start shader

%%

shader
    : SHADER STRING
        {
            g_ParserCurrentShader->name = $2;
            g_LastParsedShaderName = $2;
        }
      '{' properties_block
        {
            if ($5 != nullptr && !$5->properties.empty())
                g_ParserCurrentShader->properties = $5->properties;
        }
      shader_body '}'
        {
            FreeTokenString($2);
            delete $5;
        }
    ;

shader_body
    : %empty
    | shader_body category
    | shader_body subshader
        {
            if ($2 != nullptr)
                g_ParserCurrentShader->subShaders.push_back($2);
        }
    | shader_body FALLBACK STRING { g_ParserCurrentShader->fallback = $3; FreeTokenString($3); }
    | shader_body FALLBACK STRING ',' NUMBER { g_ParserCurrentShader->fallback = $3; FreeTokenString($3); }
    | shader_body FALLBACK OFF { g_ParserCurrentShader->fallbackOff = true; }
    | shader_body DEPENDENCY STRING '=' STRING
        {
            g_ParserCurrentShader->dependencies.push_back(std::make_pair(KorvaStr($3), KorvaStr($5)));
            FreeTokenString($3);
            FreeTokenString($5);
        }
    | shader_body CUSTOMEDITOR STRING { g_ParserCurrentShader->customEditor = $3; FreeTokenString($3); }
    ;

category
    : CATEGORY '{' { PushShaderState(); } state_commands shader_body '}' { PopShaderState(); }
    ;

subshader
    : SUBSHADER '{' { PushShaderState(); } pass_list '}'
        {
            ParserSubShader* sub = new ParserSubShader();
            sub->passes.swap(*$4);
            delete $4;
            sub->tags = g_StateStack.back()->tags;
            sub->lod = g_StateStack.back()->lod;
            PopShaderState();
            $$ = sub;
        }
    ;

pass_list
    : state_commands pass { $$ = new ParserPassList(); $$->push_back($2); }
    | pass_list state_commands pass { $$ = $1; $$->push_back($3); }
    ;

pass
    : PASS '{' { PushShaderState(); ClearCurrentPrograms(); } state_commands texture_stages '}'
        {
            ParserPass* pass = new ParserPass();
            pass->state = *g_StateStack.back();
            for (int i = 0; i < kParserProgramSlots; ++i)
            {
                pass->programs[i] = g_CurrentPrograms[i];
                g_CurrentPrograms[i] = nullptr;
            }
            pass->textures.swap(*$5);
            delete $5;
            PopShaderState();
            $$ = pass;
        }
    | GRABPASS '{' grab_pass_body '}' { $$ = $3; }
    | USEPASS STRING { $$ = new ParserUsePass($2); FreeTokenString($2); }
    ;

grab_pass_body
    : %empty { $$ = new ParserGrabPass(); }
    | grab_pass_body TAGS '{' tag_list '}' { $$ = $1; $$->AddTags(*$4); delete $4; }
    | grab_pass_body NAME STRING { $$ = $1; $$->name = UpperCase($3); FreeTokenString($3); }
    | grab_pass_body STRING { $$ = $1; $$->textureName = $2; FreeTokenString($2); }
    ;

properties_block
    : %empty { $$ = nullptr; }
    | PROPERTIES '{' property_list '}' { $$ = $3; }
    ;

property_list
    : %empty { $$ = new ParserProperties(); }
    | property_list attributes ID '(' STRING ',' COLOR ')' '=' number_vector
        {
            $$ = $1;
            $$->AddColorProperty($3, $5, *$2, $10.v);
            delete $2; FreeTokenString($3); FreeTokenString($5);
        }
    | property_list attributes ID '(' STRING ',' FLOAT ')' '=' number_vector
        {
            $$ = $1;
            $$->AddVectorProperty($3, $5, *$2, $10.v);
            delete $2; FreeTokenString($3); FreeTokenString($5);
        }
    | property_list attributes ID '(' STRING ',' VECTOR ')' '=' number_vector
        {
            $$ = $1;
            $$->AddVectorProperty($3, $5, *$2, $10.v);
            delete $2; FreeTokenString($3); FreeTokenString($5);
        }
    | property_list attributes ID '(' STRING ',' FLOAT ')' '=' NUMBER
        {
            $$ = $1;
            $$->AddFloatProperty($3, $5, *$2, $10);
            delete $2; FreeTokenString($3); FreeTokenString($5);
        }
    | property_list attributes ID '(' STRING ',' RANGE '(' NUMBER ',' NUMBER ')' ')' '=' NUMBER
        {
            $$ = $1;
            $$->AddRangeProperty($3, $5, *$2, $15, $9, $11);
            delete $2; FreeTokenString($3); FreeTokenString($5);
        }
    | property_list attributes ID '(' STRING ',' TEXDIM ')' '=' STRING
        {
            $$ = $1;
            ParserTextureProperty texture;
            texture.defaultName = $10;
            texture.dimension = $7;
            $$->AddTextureProperty($3, $5, *$2, texture);
            delete $2; FreeTokenString($3); FreeTokenString($5); FreeTokenString($10);
        }
    | property_list attributes ID '(' STRING ',' TEXDIM ')' '=' STRING '{' texture_property_options '}'
        {
            $$ = $1;
            $12->defaultName = $10;
            $12->dimension = $7;
            $$->AddTextureProperty($3, $5, *$2, *$12);
            delete $2; delete $12; FreeTokenString($3); FreeTokenString($5); FreeTokenString($10);
        }
    ;

attributes
    : %empty { $$ = new ParserStringList(); }
    | attributes BRACKET { $$ = $1; $$->push_back($2); FreeTokenString($2); }
    ;

texture_property_options
    : %empty { $$ = new ParserTextureProperty(); }
    | texture_property_options TEXDIM { $$ = $1; $$->dimension = $2; }
    | texture_property_options TEXGEN TEXGENMODE
        {
            $$ = $1;
            AddWarning("Fixed function TexGen used; it doesn't do anything now");
        }
    | texture_property_options MATRIX BRACKET { $$ = $1; MatrixWarning($3); FreeTokenString($3); }
    | texture_property_options LIGHTMAPMODE { $$ = $1; }
    ;

tag_list
    : %empty { $$ = new ParserTagMap(); }
    | tag_list ID '=' ID
        {
            $$ = $1;
            (*$$)[GetShaderTagID($2)] = GetShaderTagID($4);
            FreeTokenString($2); FreeTokenString($4);
        }
    | tag_list STRING '=' STRING
        {
            $$ = $1;
            (*$$)[GetShaderTagID($2)] = GetShaderTagID($4);
            FreeTokenString($2); FreeTokenString($4);
        }
    ;

bind_list
    : BIND STRING ',' COMPONENT
        {
            $$ = new ParserBindChannels();
            $$->Bind(GetShaderChannelFromName($2), $4, true, g_ParserCurrentErrors);
            FreeTokenString($2);
        }
    | bind_list BIND STRING ',' COMPONENT
        {
            $$ = $1;
            $$->Bind(GetShaderChannelFromName($3), $5, true, g_ParserCurrentErrors);
            FreeTokenString($3);
        }
    ;

state_commands
    : %empty { $$ = g_StateStack.back(); }
    | state_commands LOD NUMBER { $$ = $1; $$->lod = TruncateParserNumber($3); }
    | state_commands NAME STRING { $$ = $1; $$->name = UpperCase($3); FreeTokenString($3); }
    | state_commands TAGS '{' tag_list '}' { $$ = $1; $$->AddTags(*$4); delete $4; }
    | state_commands BINDCHANNELS '{' bind_list '}' { $$ = $1; $$->channels.MergeWith(*$4); delete $4; }
    | state_commands MATERIAL '{' material_commands '}'
        {
            $$ = $1;
            $$->matAmbient = $4->matAmbient;
            $$->matDiffuse = $4->matDiffuse;
            $$->matSpecular = $4->matSpecular;
            $$->matEmissive = $4->matEmissive;
            $$->shininess = $4->shininess;
            PopShaderState();
        }
    | state_commands FOG '{' fog_commands '}'
        {
            $$ = $1;
            $$->fogColor = $4->fogColor;
            $$->fogMode = $4->fogMode;
            $$->fogDensity = $4->fogDensity;
            $$->fogStart = $4->fogStart;
            $$->fogEnd = $4->fogEnd;
            PopShaderState();
        }
    | state_commands STENCIL '{' stencil_commands '}'
        {
            $$ = $1;
            $$->stencilRef = $4->stencilRef;
            $$->stencilReadMask = $4->stencilReadMask;
            $$->stencilWriteMask = $4->stencilWriteMask;
            $$->stencilOp = $4->stencilOp;
            $$->stencilOpFront = $4->stencilOpFront;
            $$->stencilOpBack = $4->stencilOpBack;
            PopShaderState();
        }
    | state_commands COLOR colour_value { $$ = $1; $$->color = $3; }
    | state_commands LIGHTING switch { $$ = $1; $$->lighting = $3 != 0; }
    | state_commands SEPARATESPECULAR switch { $$ = $1; $$->separateSpecular = $3 != 0; }
    | state_commands ALPHATOMASK switch_value { $$ = $1; $$->alphaToMask = $3; }
    | state_commands ZWRITE switch_value { $$ = $1; $$->zWrite = $3; }
    | state_commands ZTEST compare_value { $$ = $1; $$->zTest = $3; }
    | state_commands ZTEST ON { $$ = $1; $$->zTest = MakeParserFloat(4.0f); }
    | state_commands ZTEST OFF { $$ = $1; $$->zTest = MakeParserFloat(0.0f); }
    | state_commands ALPHATEST compare_value float_value { $$ = $1; $$->alphaTest = $3; $$->alphaTestRef = $4; }
    | state_commands ALPHATEST ON float_value
        {
            $$ = $1;
            $$->alphaTest = MakeParserFloat(4.0f);
            $$->alphaTestRef = $4;
        }
    | state_commands ALPHATEST OFF { $$ = $1; $$->alphaTest = MakeParserFloat(0.0f); }
    | state_commands CULL cull_value { $$ = $1; $$->culling = $3; }
    | state_commands CULL OFF { $$ = $1; $$->culling = MakeParserFloat(0.0f); }
    | state_commands BLEND blend_factor blend_factor ',' blend_factor blend_factor
        {
            $$ = $1;
            $$->srcBlend = $3;
            $$->destBlend = $4;
            $$->srcBlendAlpha = $6;
            $$->destBlendAlpha = $7;
        }
    | state_commands BLEND blend_factor blend_factor
        {
            $$ = $1;
            $$->srcBlend = $3;
            $$->destBlend = $4;
            $$->srcBlendAlpha = $3;
            $$->destBlendAlpha = $4;
        }
    | state_commands BLEND OFF
        {
            $$ = $1;
            $$->srcBlend = MakeParserFloat(1.0f);
            $$->destBlend = MakeParserFloat(0.0f);
            $$->srcBlendAlpha = MakeParserFloat(1.0f);
            $$->destBlendAlpha = MakeParserFloat(0.0f);
        }
    | state_commands BLENDOP blend_operation ',' blend_operation
        {
            $$ = $1;
            $$->blendOp = $3;
            $$->blendOpAlpha = $5;
        }
    | state_commands BLENDOP blend_operation { $$ = $1; $$->blendOp = $3; $$->blendOpAlpha = $3; }
    | state_commands COLORMASK mask_value { $$ = $1; $$->colorMask = $3; }
    | state_commands COLORMATERIAL COLORMATERIALMODE { $$ = $1; $$->colorMaterial = $3; }
    | state_commands OFFSET float_value ',' float_value { $$ = $1; $$->offsetFactor = $3; $$->offsetUnits = $5; }
    | state_commands GPUPROGRAMID NUMBER { $$ = $1; $$->gpuProgramID = TruncateParserNumber($3); }
    | state_commands PROGRAM STRING '{' sub_program_list '}' { $$ = $1; StoreProgram($3, $5); }
    ;

material_commands
    : %empty { PushShaderState(); $$ = g_StateStack.back(); }
    | material_commands AMBIENT colour_value { $$ = $1; $$->matAmbient = $3; }
    | material_commands DIFFUSE colour_value { $$ = $1; $$->matDiffuse = $3; }
    | material_commands SPECULAR colour_value { $$ = $1; $$->matSpecular = $3; }
    | material_commands EMISSION colour_value { $$ = $1; $$->matEmissive = $3; }
    | material_commands SHININESS float_value { $$ = $1; $$->shininess = $3; }
    ;

fog_commands
    : %empty { PushShaderState(); $$ = g_StateStack.back(); }
    | fog_commands COLOR colour_value { $$ = $1; $$->fogColor = $3; }
    | fog_commands MODE FOGMODE { $$ = $1; $$->fogMode = $3; }
    | fog_commands DENSITY float_value { $$ = $1; $$->fogDensity = $3; }
    | fog_commands RANGE float_value ',' float_value { $$ = $1; $$->fogStart = $3; $$->fogEnd = $5; }
    ;

stencil_commands
    : %empty { PushShaderState(); $$ = g_StateStack.back(); }
    | stencil_commands REF float_value { $$ = $1; $$->stencilRef = $3; }
    | stencil_commands READMASK float_value { $$ = $1; $$->stencilReadMask = $3; }
    | stencil_commands WRITEMASK float_value { $$ = $1; $$->stencilWriteMask = $3; }
    | stencil_commands COMP compare_value { $$ = $1; $$->stencilOp.comp = $3; }
    | stencil_commands COMPFRONT compare_value { $$ = $1; $$->stencilOpFront.comp = $3; }
    | stencil_commands COMPBACK compare_value { $$ = $1; $$->stencilOpBack.comp = $3; }
    | stencil_commands STENCILPASS stencil_operation { $$ = $1; $$->stencilOp.pass = $3; }
    | stencil_commands FAIL stencil_operation { $$ = $1; $$->stencilOp.fail = $3; }
    | stencil_commands ZFAIL stencil_operation { $$ = $1; $$->stencilOp.zFail = $3; }
    | stencil_commands PASSFRONT stencil_operation { $$ = $1; $$->stencilOpFront.pass = $3; }
    | stencil_commands FAILFRONT stencil_operation { $$ = $1; $$->stencilOpFront.fail = $3; }
    | stencil_commands ZFAILFRONT stencil_operation { $$ = $1; $$->stencilOpFront.zFail = $3; }
    | stencil_commands PASSBACK stencil_operation { $$ = $1; $$->stencilOpBack.pass = $3; }
    | stencil_commands FAILBACK stencil_operation { $$ = $1; $$->stencilOpBack.fail = $3; }
    | stencil_commands ZFAILBACK stencil_operation { $$ = $1; $$->stencilOpBack.zFail = $3; }
    ;

texture_stages
    : %empty { $$ = new std::vector<ParserSetTexture>(); }
    | texture_stages texture_stage { $$ = $1; $$->push_back(*$2); delete $2; }
    ;

texture_stage
    : SETTEXTURE BRACKET
        {
            $$ = new ParserSetTexture();
            $$->textureName = PropertyID($2);
            FreeTokenString($2);
        }
    | SETTEXTURE BRACKET '{' texture_stage_commands '}'
        {
            $$ = $4;
            $$->textureName = PropertyID($2);
            FreeTokenString($2);
        }
    ;

texture_stage_commands
    : %empty { $$ = new ParserSetTexture(); }
    | texture_stage_commands CONSTANTCOLOR colour_value
        {
            $$ = $1;
            $$->constantColor = $3;
            $$->hasConstantColor = true;
        }
    | texture_stage_commands COMBINE combine_expression
        {
            $$ = $1;
            $$->combColor = (uint32_t)$3;
            $$->combAlpha = (uint32_t)$3;
        }
    | texture_stage_commands COMBINE combine_expression ',' combine_expression
        {
            $$ = $1;
            $$->combColor = (uint32_t)$3;
            $$->combAlpha = (uint32_t)$5 | 0x40004u;
        }
    | texture_stage_commands MATRIX BRACKET
        {
            $$ = $1;
            if (std::strcmp($3, "korva_LightmapMatrix") == 0)
                $$->usesLightmapMatrix = true;
            else
                MatrixWarning($3);
            FreeTokenString($3);
        }
    ;

combine_expression
    : source_term operator source_term scale { $$ = (int)OperatorForm((uint32_t)$1, $2, (uint32_t)$3, $4); }
    | source_term scale { $$ = (int)combiner::EncodeReplace((uint32_t)$1, $2); }
    | source_term '*' source_term scale { $$ = (int)combiner::EncodeModulate((uint32_t)$1, (uint32_t)$3, $4); }
    | source_term '*' source_term '+' source_term scale
        {
            $$ = (int)combiner::EncodeMultiplyAdd((uint32_t)$1, (uint32_t)$3, (uint32_t)$5, $6);
        }
    | source_term '*' source_term '+' '-' source_term scale
        {
            AddWarning("Support for SetTexture combiner *+- has been removed");
            $$ = (int)combiner::EncodeMultiplyAdd((uint32_t)$1, (uint32_t)$3, (uint32_t)$6, $7);
        }
    | source_term '*' source_term '-' source_term scale
        {
            AddWarning("Support for SetTexture combiner *- has been removed");
            $$ = (int)combiner::EncodeMultiplyAdd((uint32_t)$1, (uint32_t)$3, (uint32_t)$5, $6);
        }
    ;

source_term
    : SOURCE { $$ = $1; }
    | ONE '-' SOURCE { $$ = $3 + 8; }
    ;

scale
    : %empty { $$ = 1; }
    | DOUBLE { $$ = 2; }
    | QUAD { $$ = 4; }
    ;

operator
    : '+' { $$ = combiner::kOpAdd; }
    | '+' '-' { AddWarning("Support for SetTexture combiner +- has been removed"); $$ = combiner::kOpAdd; }
    | '-' { $$ = combiner::kOpSubtract; }
    | DOT3 { AddWarning("Support for SetTexture combiner dot3 has been removed"); $$ = 2; }
    | DOT3RGBA { AddWarning("Support for SetTexture combiner dot3rgba has been removed"); $$ = 2; }
    | LERP '(' SOURCE ')' { $$ = 0x80 + $3; }
    ;

sub_program_list
    : %empty { $$ = new ParserProgram(); }
    | sub_program_list SUBPROGRAM STRING '{'
        { s_IgnoreCurrentSubProgram = ComputeIgnoreCurrentSubProgram(g_ParserTargetRenderer, $3); }
      sub_program_commands '}'
        {
            $$ = $1;
            if ($6 != nullptr)
                $$->subPrograms.push_back($6);
            s_IgnoreCurrentSubProgram = false;
            FreeTokenString($3);
        }
    | sub_program_list SUBPROGRAM '{' sub_program_commands '}'
        {
            $$ = $1;
            if ($4 != nullptr)
                $$->subPrograms.push_back($4);
            s_IgnoreCurrentSubProgram = false;
        }
    ;

sub_program_commands
    : %empty { $$ = s_IgnoreCurrentSubProgram ? nullptr : new ParserSubProgram(); }
    | sub_program_commands STRING
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->programText = $2;
            FreeTokenString($2);
        }
    | sub_program_commands BIND STRING COMPONENT
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->channels.Bind(GetShaderChannelFromName($3), $4, false, g_ParserCurrentErrors);
            FreeTokenString($3);
        }
    | sub_program_commands FLOAT NUMBER BRACKET { $$ = $1; AddVectorParam($$, kShaderParamFloat, $3, $4, 1); }
    | sub_program_commands VECTOR NUMBER BRACKET { $$ = $1; AddVectorParam($$, kShaderParamFloat, $3, $4, 4); }
    | sub_program_commands VECTOR NUMBER BRACKET NUMBER
        { $$ = $1; AddVectorParam($$, kShaderParamFloat, $3, $4, TruncateParserNumber($5)); }
    | sub_program_commands SCALARINT NUMBER BRACKET { $$ = $1; AddVectorParam($$, kShaderParamInt, $3, $4, 1); }
    | sub_program_commands VECTORINT NUMBER BRACKET NUMBER
        { $$ = $1; AddVectorParam($$, kShaderParamInt, $3, $4, TruncateParserNumber($5)); }
    | sub_program_commands SCALARBOOL NUMBER BRACKET { $$ = $1; AddVectorParam($$, kShaderParamBool, $3, $4, 1); }
    | sub_program_commands VECTORBOOL NUMBER BRACKET NUMBER
        { $$ = $1; AddVectorParam($$, kShaderParamBool, $3, $4, TruncateParserNumber($5)); }
    | sub_program_commands SCALARHALF NUMBER BRACKET { $$ = $1; AddVectorParam($$, kShaderParamHalf, $3, $4, 1); }
    | sub_program_commands VECTORHALF NUMBER BRACKET NUMBER
        { $$ = $1; AddVectorParam($$, kShaderParamHalf, $3, $4, TruncateParserNumber($5)); }
    | sub_program_commands SCALARSHORT NUMBER BRACKET { $$ = $1; AddVectorParam($$, kShaderParamShort, $3, $4, 1); }
    | sub_program_commands VECTORSHORT NUMBER BRACKET NUMBER
        { $$ = $1; AddVectorParam($$, kShaderParamShort, $3, $4, TruncateParserNumber($5)); }
    | sub_program_commands MATRIX NUMBER BRACKET { $$ = $1; AddMatrixParam($$, kShaderParamFloat, $3, $4, 4); }
    | sub_program_commands MATRIX NUMBER BRACKET NUMBER
        { $$ = $1; AddMatrixParam($$, kShaderParamFloat, $3, $4, TruncateParserNumber($5)); }
    | sub_program_commands MATRIXHALF NUMBER BRACKET { $$ = $1; AddMatrixParam($$, kShaderParamHalf, $3, $4, 4); }
    | sub_program_commands MATRIXHALF NUMBER BRACKET NUMBER
        { $$ = $1; AddMatrixParam($$, kShaderParamHalf, $3, $4, TruncateParserNumber($5)); }
    | sub_program_commands SETTEXTURE NUMBER BRACKET TEXDIM NUMBER
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->AddTextureParam(TruncateParserNumber($3), $4, $5, TruncateParserNumber($6));
            FreeTokenString($4);
        }
    | sub_program_commands SETTEXTURE NUMBER BRACKET TEXDIM
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->AddTextureParam(TruncateParserNumber($3), $4, $5, TruncateParserNumber($3));
            FreeTokenString($4);
        }
    | sub_program_commands SETTEXTURE BRACKET TEXDIM
        {
            $$ = $1;
            if ($$ != nullptr)
            {
                const int index = (int)$$->textureParams.size();
                $$->AddTextureParam(index, $3, $4, index);
            }
            FreeTokenString($3);
        }
    | sub_program_commands KEYWORDS '{' string_list '}'
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->SetKeywords(*$4);
            delete $4;
        }
    | sub_program_commands CONSTBUFFER STRING NUMBER
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->SetConstBuffer($3, TruncateParserNumber($4));
            FreeTokenString($3);
        }
    | sub_program_commands BINDCB STRING NUMBER
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->BindCB($3, TruncateParserNumber($4));
            FreeTokenString($3);
        }
    | sub_program_commands SETBUFFER NUMBER BRACKET
        {
            $$ = $1;
            if ($$ != nullptr)
                $$->AddBufferParam(TruncateParserNumber($3), $4);
            FreeTokenString($4);
        }
    ;

string_list
    : %empty { $$ = new ParserStringList(); }
    | string_list STRING { $$ = $1; $$->push_back($2); FreeTokenString($2); }
    ;

float_value
    : NUMBER { $$ = MakeParserFloat($1); }
    | BRACKET { $$ = PropertyFloat($1); }
    ;

blend_factor
    : BRACKET { $$ = PropertyFloat($1); }
    | FACTOR { $$ = MakeParserFloat((float)$1); }
    ;

blend_operation
    : BRACKET { $$ = PropertyFloat($1); }
    | BLENDOPERATION { $$ = MakeParserFloat((float)$1); }
    ;

mask_value
    : BRACKET { $$ = PropertyFloat($1); }
    | MASK { $$ = MakeParserFloat((float)$1); }
    | OFF { $$ = MakeParserFloat(0.0f); }
    ;

compare_value
    : BRACKET { $$ = PropertyFloat($1); }
    | COMPAREFUNC { $$ = MakeParserFloat((float)$1); }
    ;

stencil_operation
    : BRACKET { $$ = PropertyFloat($1); }
    | STENCILOPERATION { $$ = MakeParserFloat((float)$1); }
    ;

cull_value
    : BRACKET { $$ = PropertyFloat($1); }
    | CULLMODE { $$ = MakeParserFloat((float)$1); }
    ;

switch_value
    : BRACKET { $$ = PropertyFloat($1); }
    | ON { $$ = MakeParserFloat(1.0f); }
    | OFF { $$ = MakeParserFloat(0.0f); }
    ;

switch
    : ON { $$ = 1; }
    | OFF { $$ = 0; }
    ;

colour_value
    : '(' float_value ',' float_value ',' float_value ',' float_value ')'
        {
            $$.x = $2; $$.y = $4; $$.z = $6; $$.w = $8;
            $$.name = -1;
        }
    | '(' float_value ',' float_value ',' float_value ')'
        {
            $$.x = $2; $$.y = $4; $$.z = $6; $$.w = MakeParserFloat(1.0f);
            $$.name = -1;
        }
    | BRACKET
        {
            $$.Set(0.0f, 0.0f, 0.0f, 0.0f);
            $$.name = PropertyID($1);
            FreeTokenString($1);
        }
    ;

number_vector
    : '(' NUMBER ',' NUMBER ',' NUMBER ',' NUMBER ')' { SetVector($$.v, $2, $4, $6, $8); }
    | '(' NUMBER ',' NUMBER ',' NUMBER ')' { SetVector($$.v, $2, $4, $6, 1.0f); }
    ;

%%
