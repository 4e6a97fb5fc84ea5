#pragma once

// Source texts of the canvas shaders, which the builder writes into "mainData" and lists in the script mapper.

// The shader names in the order they are written.
extern const char* const kUIShaderNames[];
extern const int kUIShaderCount;

// The text of the canvas shader of that name ("UI/Default", "UI/Default Font"); null for another name.
const char* GetUIShaderText(const char* shaderName);
