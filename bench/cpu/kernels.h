/* Benchmark kernels: plain C built both for the guest (run on our
   interpreter and under qemu-ppc) and for the host (the physical limit).
   Each returns a checksum so that the work cannot be left out. */
#ifndef KX_BENCH_CPU_KERNELS_H
#define KX_BENCH_CPU_KERNELS_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned bench_crc(unsigned rounds);     /* bitwise CRC-32 over a 4 KiB buffer */
unsigned bench_matmul(unsigned rounds);  /* 24 x 24 double matrix product */
unsigned bench_copy(unsigned rounds);    /* byte and word copies, string length */
unsigned bench_branchy(unsigned rounds); /* sorting and a small state machine */

#ifdef __cplusplus
}
#endif

#endif
