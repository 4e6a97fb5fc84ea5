#pragma once

// The particle look of our data: a shader that multiplies its texture by the vertex colour and blends it over
// what is drawn, and a soft round dot to give it.
class Texture2D;

// Shader text of "Particles/Alpha Blended".
const char* GetParticleShaderText();

// Fills a size × size RGBA32 texture with a white dot: fully opaque in its middle, fading to transparent at its
// edge. False (nothing changed) when the texture cannot take that size.
bool FillSoftDotTexture(Texture2D& texture, int size);
