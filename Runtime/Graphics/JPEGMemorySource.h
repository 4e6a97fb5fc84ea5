#pragma once

// A libjpeg data source over a byte buffer already in memory (downloads, texture data). Data that ends early
// never fails at the source: each refill warns ("Premature end of JPEG file") and supplies an end-of-image marker,
// so a truncated image decodes up to its last byte and then ends.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

// The source manager: libjpeg's record followed by the fake end-of-image marker it hands out when the data runs
// out. Lives in the decompression object's permanent pool and goes with it.
struct jpeg_memory_source_mgr
{
    jpeg_source_mgr pub;
    JOCTET eoi_buffer[2];
};

// Installs the source on the decompression object, reusing the manager an earlier call made on it. The buffer is
// not copied and must outlive the decompression.
void jpeg_memory_src(j_decompress_ptr cinfo, const JOCTET* buffer, size_t size);
