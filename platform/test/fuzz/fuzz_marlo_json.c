/* Fuzzes the JSON utilities: path lookups, value texts and the YAML printer. */
#include <stdint.h>
#include <string.h>

#include <vornp/marlo.h>

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text, *s = NULL, *path;
    size_t split;
    cJSON *root;
    int v;

    if (size > 8192)
        return 0;
    /* The first line is a lookup path, the rest a JSON document. */
    for (split = 0; split < size && data[split] != '\n'; split++)
        ;
    path = kro_zmalloc(split + 1);
    memcpy(path, data, split);
    text = kro_zmalloc(size - split + 1);
    if (split < size)
        memcpy(text, data + split + 1, size - split - 1);
    root = cJSON_Parse(text);
    if (root) {
        marlo_lookup_int(root, &v, "%s", path);
        if (marlo_lookup_svalue(root, &s, "%s", path) == 0)
            kro_free(s);
        s = marlo_yaml_str(root);
        kro_free(s);
        cJSON_Delete(root);
    }
    kro_free(text);
    kro_free(path);
    return 0;
}
