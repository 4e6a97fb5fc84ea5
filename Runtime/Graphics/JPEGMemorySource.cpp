/*
 * Feeds libjpeg from a single memory buffer. jpeg_memory_src hands over all the bytes at once, so
 * libjpeg asks for a refill only after they have run out, and the refill answers with an end
 * marker kept in the manager. Call it once the decompression object exists, since it allocates
 * from that object's pool, and before reading the header.
 */
#include "Runtime/Graphics/JPEGMemorySource.h"

#include <jerror.h>

namespace jpegmemory
{
void init_source(j_decompress_ptr) {}

void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    // The cast works because pub is the structure's first member.
    jpeg_memory_source_mgr* source = reinterpret_cast<jpeg_memory_source_mgr*>(cinfo->src);
    // "Premature end of JPEG file", as a warning (level -1).
    cinfo->err->msg_code = JWRN_JPEG_EOF;
    (*cinfo->err->emit_message)(reinterpret_cast<j_common_ptr>(cinfo), -1);
    source->eoi_buffer[0] = (JOCTET)0xFF;
    source->eoi_buffer[1] = (JOCTET)JPEG_EOI;
    source->pub.next_input_byte = source->eoi_buffer;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* source = cinfo->src;
    // Skipping past the end goes through refills of 2 bytes each: count 5 with 1 byte left drops
    // to 4, then 2, and ends with an empty buffer.
    while (count > (long)source->bytes_in_buffer)
    {
        count -= (long)source->bytes_in_buffer;
        fill_input_buffer(cinfo);
    }
    source->next_input_byte += (size_t)count;
    source->bytes_in_buffer -= (size_t)count;
}
}

void jpeg_memory_src(j_decompress_ptr cinfo, const JOCTET* buffer, size_t size)
{
    // A manager another source installed is smaller than ours: only our own is reused.
    if (cinfo->src == nullptr || cinfo->src->init_source != jpegmemory::init_source)
    {
        cinfo->src = reinterpret_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_memory_source_mgr)));
    }
    jpeg_source_mgr* source = cinfo->src;
    source->init_source = jpegmemory::init_source;
    source->fill_input_buffer = jpegmemory::fill_input_buffer;
    source->skip_input_data = jpegmemory::skip_input_data;
    source->resync_to_restart = jpeg_resync_to_restart;
    source->term_source = jpegmemory::term_source;
    source->next_input_byte = buffer;
    source->bytes_in_buffer = size;
}
