/* The LZMA SDK's encoder from Debian's lzma-dev, single-threaded, for writing test streams. */
#define _7ZIP_ST
#include <lzma/LzFind.c>
#include <lzma/LzmaEnc.c>
