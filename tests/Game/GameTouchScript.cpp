// Prints the touch script of the game-run tests' first run (the start tap, then a tap at each of the seeded path's
// turns up to the first gem), for scripts that drive the game program the same way.
#include <iostream>

#include "GameRunSupport.h"

int main()
{
    std::vector<int> scores;
    double lastTap = 0;
    std::cout << gamerun::FirstRunScript(gamerun::SeededPath(gamerun::kSeed), scores, lastTap);
    return 0;
}
