/* Smallest consumer of the installed library: one instance, one frame. */
#include <stdio.h>
#include <tovra_anr/tovra_anr.h>

int main(void) {
    static unsigned char block[TOVRA_ANR_MEMORY_SIZE];
    void *anr = 0;
    int16_t frame[80] = {0};
    if (Tovra_ipcANR_Init(&anr, block, sizeof block, &g_stTovra_ANR_Params) != 0) return 1;
    if (Tovra_ipcANR_Apply(anr, frame, frame) != 0) return 2;
    printf("installed consumer: ok\n");
    return 0;
}
