// A program that commits one fault on request, so that the build's sanitizers can be seen to report it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s heap-overflow|signed-overflow|float-cast|leak|none\n", argv[0]);
        return 2;
    }
    const char* fault = argv[1];
    if (std::strcmp(fault, "heap-overflow") == 0)
    {
        // The index is volatile so that the compiler can't settle the access while building. The
        // block's valid indices are 0 to 7, so index 8 is the first byte past it.
        volatile int index = 8;
        char* block = static_cast<char*>(std::malloc(8));
        block[index] = 1;
        std::printf("wrote %d\n", block[index]);
        std::free(block);
    }
    else if (std::strcmp(fault, "signed-overflow") == 0)
    {
        // Read through a volatile, the largest int reaches the addition only at run time.
        volatile int big = std::numeric_limits<int>::max();
        int sum = big + 1;
        std::printf("sum %d\n", sum);
    }
    else if (std::strcmp(fault, "float-cast") == 0)
    {
        volatile float huge = 1e20f;
        int value = static_cast<int>(huge);
        std::printf("value %d\n", value);
    }
    else if (std::strcmp(fault, "leak") == 0)
    {
        // Clearing the volatile pointer below drops the last reference to these 64 bytes, so
        // nothing points at them on exit.
        void* volatile lost = std::malloc(64);
        std::memset(lost, 0, 64);
        lost = nullptr;
    }
    else if (std::strcmp(fault, "none") != 0)
    {
        std::fprintf(stderr, "unknown fault '%s'\n", fault);
        return 2;
    }
    return 0;
}
