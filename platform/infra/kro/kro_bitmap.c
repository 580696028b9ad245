/* Bit sets of a fixed size. */
#include <vornp/kro.h>

/* Sizes a bit set in 32-bit words, in a struct from the caller or from the heap: 33 bits need two
   words and give last_bit 32. */
kro_bitmap_t *kro_bitmap_alloc(kro_bitmap_t *bmap, int bitcount)
{
    if (bitcount < 0)
        bitcount = 0;
    if (bmap) {
        bmap->owned = 0;
    } else {
        bmap = kro_zmalloc(sizeof(*bmap));
        bmap->owned = 1;
    }
    bmap->word_count = (bitcount + 31) / 32;
    bmap->words = kro_zmalloc((bmap->word_count ? bmap->word_count : 1) * sizeof(uint32_t));
    bmap->last_bit = bitcount - 1;
    return bmap;
}

void kro_bitmap_free(kro_bitmap_t *bmap)
{
    if (!bmap)
        return;
    kro_free(bmap->words);
    bmap->words = NULL;
    /* Only a struct allocated by kro_bitmap_alloc is freed here. */
    if (bmap->owned)
        kro_free(bmap);
}
