/* A host that loads the installed library by its path with dlopen (argv[1])
   and runs one frame through the engine found with dlsym. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <tovra_anr/tovra_anr.h>

typedef int32_t (*GetSizeFn)(uint32_t *);
typedef int32_t (*InitFn)(void **, void *, uint32_t, const Tovra_ANR_Params *);
typedef int32_t (*ApplyFn)(void *, const int16_t *, int16_t *);

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    GetSizeFn getSize = (GetSizeFn)dlsym(lib, "Tovra_ipcANR_GetSize");
    InitFn init = (InitFn)dlsym(lib, "Tovra_ipcANR_Init");
    ApplyFn apply = (ApplyFn)dlsym(lib, "Tovra_ipcANR_Apply");
    const Tovra_ANR_Params *defaults = (const Tovra_ANR_Params *)dlsym(lib, "g_stTovra_ANR_Params");
    if (!getSize || !init || !apply || !defaults) return 3;
    uint32_t size = 0;
    if (getSize(&size) != 0) return 4;
    void *block = malloc(size);
    void *anr = 0;
    int16_t frame[80] = {0};
    if (!block || init(&anr, block, size, defaults) != 0 || apply(anr, frame, frame) != 0) return 5;
    free(block);
    printf("installed library loaded with dlopen: ok\n");
    return 0;
}
