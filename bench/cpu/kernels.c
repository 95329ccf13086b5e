/*
 * Runs deterministic workloads whose checksum depends only on the round count, so the same C on
 * the host and in the guest must return the same number. Each kernel initialises its static
 * buffers, then folds every round's results into an unsigned value that may wrap. Calls share
 * those buffers and so must not overlap in time.
 */
#include "kernels.h"

#define CRC_BYTES 4096
static unsigned char crc_buf[CRC_BYTES];

unsigned bench_crc(unsigned rounds)
{
    unsigned crc = 0xFFFFFFFFu;
    for (unsigned i = 0; i < CRC_BYTES; i++) crc_buf[i] = (unsigned char)(i * 131u + 7u);
    for (unsigned r = 0; r < rounds; r++) {
        for (unsigned i = 0; i < CRC_BYTES; i++) {
            crc ^= crc_buf[i];
            for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        /* Feeding the checksum back makes the next round's input differ; the refill above undoes
           this for the next call. */
        crc_buf[r & (CRC_BYTES - 1)] ^= (unsigned char)crc;
    }
    return ~crc;
}

#define N 24
static double ma[N][N], mb[N][N], mc[N][N];

unsigned bench_matmul(unsigned rounds)
{
    for (int i = 0; i < N; i++)
        for (int j = 0; j < N; j++) {
            ma[i][j] = (double)(i * N + j) * 0.25 - 3.0;
            mb[i][j] = (double)(j - i) * 0.125 + 1.0;
        }
    unsigned h = 0;
    for (unsigned r = 0; r < rounds; r++) {
        for (int i = 0; i < N; i++)
            for (int j = 0; j < N; j++) {
                double s = 0.0;
                for (int k = 0; k < N; k++) s += ma[i][k] * mb[k][j];
                mc[i][j] = s;
            }
        /* The inputs are small binary fractions, so the sums are exact however they are rounded or
           fused. Going through int keeps negative sums defined: round 0 gives -34.625, then -34,
           which wraps to 4294967262. */
        h = h * 31u + (unsigned)(int)mc[r % N][(r * 7) % N];
        ma[r % N][(r * 3) % N] += 0.5;
    }
    return h;
}

#define COPY_BYTES 8192
static unsigned char src[COPY_BYTES], dst[COPY_BYTES];
static unsigned wsrc[COPY_BYTES / 4], wdst[COPY_BYTES / 4];

static unsigned string_length(const unsigned char* s)
{
    unsigned n = 0;
    while (s[n]) n++;
    return n;
}

unsigned bench_copy(unsigned rounds)
{
    for (unsigned i = 0; i < COPY_BYTES; i++) src[i] = (unsigned char)(1 + i % 251);
    /* The fill yields 1 to 251, so this is the sole zero: with off = 3 it lands at dst[8188], and
       the length is 8188. */
    src[COPY_BYTES - 1] = 0;
    for (unsigned i = 0; i < COPY_BYTES / 4; i++) wsrc[i] = i * 2654435761u;
    unsigned sum = 0;
    for (unsigned r = 0; r < rounds; r++) {
        const unsigned off = r & 15;
        for (unsigned i = 0; i + off < COPY_BYTES; i++) dst[i] = src[i + off];
        for (unsigned i = 0; i < COPY_BYTES / 4; i++) wdst[i] = wsrc[(i + r) & (COPY_BYTES / 4 - 1)];
        sum += string_length(dst) + wdst[r & 63] + dst[r & 1023];
    }
    return sum;
}

#define SORT_N 256
static int keys[SORT_N];

static void insertion_sort(int* a, int n)
{
    for (int i = 1; i < n; i++) {
        int v = a[i], j = i - 1;
        /* Testing j first prevents a read before the array. */
        while (j >= 0 && a[j] > v) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = v;
    }
}

unsigned bench_branchy(unsigned rounds)
{
    unsigned seed = 12345, sum = 0;
    for (unsigned r = 0; r < rounds; r++) {
        for (int i = 0; i < SORT_N; i++) {
            seed = seed * 1103515245u + 12345u;
            /* The shift leaves 24 bits, so the int is non-negative and keys span -5000 to 4999. */
            keys[i] = (int)(seed >> 8) % 10000 - 5000;
        }
        insertion_sort(keys, SORT_N);
        /* A small state machine over the sorted keys. */
        int state = 0;
        for (int i = 0; i < SORT_N; i++) {
            const int k = keys[i];
            switch (state) {
            case 0: state = k < 0 ? 1 : 2; break;
            case 1: state = (k & 1) ? 3 : 0; sum += 1; break;
            case 2: state = k > 2500 ? 0 : 3; sum += 2; break;
            default: state = (k % 3 == 0) ? 1 : 2; sum ^= (unsigned)k; break;
            }
        }
        sum += (unsigned)keys[r % SORT_N] + (unsigned)state;
    }
    return sum;
}
