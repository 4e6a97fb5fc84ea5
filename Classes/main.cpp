#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("Korva\n");
    return 0;
}
