#pragma once

// Shader text to parser records: the scanner and the generated parser run over the text for one target renderer.
// One parse at a time; the globals below belong to the running parse.
#include <cstddef>
#include <deque>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Shaders/ShaderParser/ShaderParserRecords.h"
#include "Runtime/Utilities/KorvaStr.h"

class ShaderErrors;
class StackAllocator;

namespace Vireshold
{
extern ParserShader* g_ParserCurrentShader;
extern ShaderErrors* g_ParserCurrentErrors;
extern std::deque<ParserShaderState*> g_StateStack;
extern ParserProgram* g_CurrentPrograms[kParserProgramSlots];
extern bool s_IgnoreCurrentSubProgram;
extern KorvaStr g_LastParsedShaderName;
extern StackAllocator* g_ParserAllocator;
extern GfxDeviceRenderer g_ParserTargetRenderer;

// Parses `text`; null when it does not parse (the errors say why). The caller owns the result.
ParserShader* PreParseShader(const char* text, size_t length, GfxDeviceRenderer renderer, ShaderErrors& errors);
void CreateDefaultShaderState(ParserShaderState& state);
// True when `platform` names sub-programs the renderer cannot use.
bool ComputeIgnoreCurrentSubProgram(GfxDeviceRenderer renderer, const char* platform);

// Pushes a copy of the top state; pops and deletes the top state.
void PushShaderState();
void PopShaderState();
// Deletes the programs collected for the pass being parsed.
void ClearCurrentPrograms();
// Empties the state stack (shut-down).
void ClearShaderStateStack();
}

int yyparse();
