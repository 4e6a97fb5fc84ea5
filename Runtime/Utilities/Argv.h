#pragma once

#include <vector>

#include "Runtime/Utilities/KorvaStr.h"

// The process command line, kept as main handed it over (not copied; valid for the whole process).
void SetupArgv(int argc, const char** argv);
int GetArgc();
const char** GetArgv();

// True when an argument equals "-" + name, ASCII case ignored.
bool HasARGV(const KorvaStr& name);
// The arguments after the first "-" + name up to the next one beginning with '-'; empty when the switch is missing.
std::vector<KorvaStr> GetValuesForARGV(const KorvaStr& name);
// The first of those values, or "".
KorvaStr GetFirstValueForARGV(const KorvaStr& name);
// False when "-batchmode" or "-automated" was given at set-up.
bool IsHumanControllingUs();
