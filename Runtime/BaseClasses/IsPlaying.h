#pragma once

// Whether the world is playing; always true in the player.
bool IsWorldPlaying();
