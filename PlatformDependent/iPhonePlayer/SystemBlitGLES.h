#pragma once

// The copy of the engine's render target onto the shell's system frame buffer.
namespace iphone
{
// Draws the texture over the whole bound frame buffer of the system size, with depth testing off; the viewport
// is restored afterwards.
void BlitTextureToSystemFramebuffer(unsigned texture, unsigned systemWidth, unsigned systemHeight);
}
