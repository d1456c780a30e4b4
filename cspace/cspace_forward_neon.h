// The forward NEON rows' inner loop (RGB to YCbCr 4:4:4), two blocks of 16
// pixels a step in one asm statement, for the planar and the packed row.
// GCC's allocation of two blocks in flight spills to the stack; with the
// registers placed by hand each plane takes one store for both blocks (vst1
// of four d registers). The arithmetic is ycbcr_block's (cspace_neon.h)
// instruction for instruction, except that the two luma terms are narrowed
// one by one, which frees a register.
//
// A row declares FF_CONSTANTS and runs FF_RUN with FF_STEP(LOAD, R, B):
// LOAD reads one block's R, G and B into q12-q14 (q15 may take a fourth
// byte), post-incrementing its pointers, and R, B name the registers of R
// and B (FF_Q12 or FF_Q14; G is q13). The destinations are the operands
// [y], [cb] and [cr].
//
// Constants: d0 forward_slopes(), d1 by2cb's byte multiplier, d2-d4 the
// centres of rg2y, bg2y and ry2cr less 128, q3 the luma offset, q4 by2cb's
// rounding addend, q5 ry2cr's d - c, q6 the flip 128. Work registers
// q7-q15: the first block leaves Y, Cb, Cr in q7, q9, q11 and the second in
// q8, q10, q12, so that each plane's pair is consecutive.
#ifndef FRAMEFEED_CSPACE_FORWARD_NEON_H
#define FRAMEFEED_CSPACE_FORWARD_NEON_H

#include <arm_neon.h>

#include "cspace_constants.h"
#include "cspace_neon.h"

// A register as (q, low d, high d).
#define FF_S(x) #x
#define FF_Q_(q, l, h) FF_S(q)
#define FF_L_(q, l, h) FF_S(l)
#define FF_H_(q, l, h) FF_S(h)
#define FF_Q(r) FF_Q_ r
#define FF_L(r) FF_L_ r
#define FF_H(r) FF_H_ r
#define FF_Q7 (q7, d14, d15)
#define FF_Q8 (q8, d16, d17)
#define FF_Q9 (q9, d18, d19)
#define FF_Q10 (q10, d20, d21)
#define FF_Q11 (q11, d22, d23)
#define FF_Q12 (q12, d24, d25)
#define FF_Q13 (q13, d26, d27)
#define FF_Q14 (q14, d28, d29)
#define FF_Q15 (q15, d30, d31)
#define FF_I(op, a, b, c) op " " a ", " b ", " c "\n\t"
#define FF_I2(op, a, b) op " " a ", " b "\n\t"

// One table term of the signed bytes in S: each half widened less the
// centre C (a d register) and multiplied by slope K (a lane of d0) into LO
// and HI, then the low bytes of both unzipped into LO in order. HI may be S
// (S's high half is read before HI is written); LO may not.
#define FF_TERM(S, LO, HI, C, K)             \
  FF_I("vsubl.s8", FF_Q(LO), FF_L(S), C)     \
  FF_I("vsubl.s8", FF_Q(HI), FF_H(S), C)     \
  FF_I("vqdmulh.s16", FF_Q(LO), FF_Q(LO), K) \
  FF_I("vqdmulh.s16", FF_Q(HI), FF_Q(HI), K) \
  FF_I2("vuzp.8", FF_Q(LO), FF_Q(HI))

// luma_block: Y = G + t1 + t2 + offset, each table term widened,
// multiplied and narrowed on its own (T1, T2, T4 temporaries; Y may be T1).
#define FF_LUMA(R, G, B, Y, T1, T2, T4)         \
  FF_I("vhsub.u8", FF_Q(T1), FF_Q(R), FF_Q(G))  \
  FF_TERM(T1, T2, T1, "d2", "d0[0]")            \
  FF_I("vhsub.u8", FF_Q(T1), FF_Q(B), FF_Q(G))  \
  FF_TERM(T1, T4, T1, "d3", "d0[1]")            \
  FF_I("vadd.i8", FF_Q(T2), FF_Q(T2), FF_Q(T4)) \
  FF_I("vadd.i8", FF_Q(T2), FF_Q(T2), "q3")     \
  FF_I("vadd.i8", FF_Q(Y), FF_Q(T2), FF_Q(G))

// cb_block: the byte form on s = (B - Y) / 2, kept in B's register.
#define FF_CB(B, Y, CB, U1, U2, U4)            \
  FF_I("vhsub.u8", FF_Q(B), FF_Q(B), FF_Q(Y))  \
  FF_I("vmull.s8", FF_Q(U1), FF_L(B), "d1")    \
  FF_I("vmull.s8", FF_Q(U2), FF_H(B), "d1")    \
  FF_I("vaddhn.i16", FF_L(U4), FF_Q(U1), "q4") \
  FF_I("vaddhn.i16", FF_H(U4), FF_Q(U2), "q4") \
  FF_I("vqadd.s8", FF_Q(B), FF_Q(B), FF_Q(U4)) \
  FF_I("veor", FF_Q(CB), FF_Q(B), "q6")

// chroma_block for ry2cr on s = (R - Y) / 2, kept in R's register.
#define FF_CR(R, Y, CR, V1, V2)                \
  FF_I("vhsub.u8", FF_Q(R), FF_Q(R), FF_Q(Y))  \
  FF_TERM(R, V1, V2, "d4", "d0[3]")            \
  FF_I("vadd.i8", FF_Q(V1), FF_Q(V1), "q5")    \
  FF_I("vqadd.s8", FF_Q(R), FF_Q(R), FF_Q(V1)) \
  FF_I("veor", FF_Q(CR), FF_Q(R), "q6")

// Two blocks and their stores. The first block's temporaries are the
// second's result registers; the second's are q15 and, once G and B are
// used up, their registers.
#define FF_STEP(LOAD, R, B)                                                                     \
  LOAD FF_LUMA(R, FF_Q13, B, FF_Q7, FF_Q8, FF_Q10, FF_Q15)                                      \
      FF_CB(B, FF_Q7, FF_Q9, FF_Q8, FF_Q10, FF_Q15) FF_CR(R, FF_Q7, FF_Q11, FF_Q8, FF_Q10) LOAD \
      FF_LUMA(R, FF_Q13, B, FF_Q8, FF_Q8, FF_Q10, FF_Q15)                                       \
          FF_CB(B, FF_Q8, FF_Q10, FF_Q13, FF_Q15, FF_Q10)                                       \
              FF_CR(R, FF_Q8, FF_Q12, FF_Q13, FF_Q15) "vst1.8 {d14-d17}, [%[y]]!\n\t"           \
                                                      "vst1.8 {d18-d21}, [%[cb]]!\n\t"          \
                                                      "vst1.8 {d22-d25}, [%[cr]]!\n\t"

// Runs STEP (two blocks) over the first width / 32 * 32 pixels: a loop of
// two steps (n64 of them), then one step more where width / 32 is odd.
// The variable operands name the row's pointers, which move past the
// pixels done. FF_CONSTANTS must be in scope.
#define FF_RUN(n64, width, STEP, ...)                                     \
  do {                                                                    \
    if ((n64) != 0) {                                                     \
      __asm__ volatile("1:\n\t" STEP STEP "subs %[n], %[n], #1\n\tbne 1b" \
                       : __VA_ARGS__, [n] "+r"(n64)                       \
                       : FF_INPUTS                                        \
                       : FF_CLOBBERS);                                    \
    }                                                                     \
    if (((width)&32) != 0) {                                              \
      __asm__ volatile(STEP:__VA_ARGS__:FF_INPUTS : FF_CLOBBERS);         \
    }                                                                     \
  } while (false)

namespace ff_constants = framefeed::cspace::constants;
static_assert(ff_constants::ry2cr.d - ff_constants::ry2cr.c >= -128 &&
              ff_constants::ry2cr.d - ff_constants::ry2cr.c < 128);

#define FF_CONSTANTS                                                               \
  register int16x4_t ff_k __asm__("d0") = framefeed::cspace::forward_slopes();     \
  register int8x8_t ff_m __asm__("d1") = vdup_n_s8(ff_constants::by2cb_byte.m);    \
  register int8x8_t ff_c1 __asm__("d2") = vdup_n_s8(ff_constants::rg2y.c - 128);   \
  register int8x8_t ff_c2 __asm__("d3") = vdup_n_s8(ff_constants::bg2y.c - 128);   \
  register int8x8_t ff_c3 __asm__("d4") = vdup_n_s8(ff_constants::ry2cr.c - 128);  \
  register int8x16_t ff_off __asm__("q3") = vdupq_n_s8(ff_constants::kLumaOffset); \
  register int16x8_t ff_a __asm__("q4") = vdupq_n_s16(ff_constants::by2cb_byte.a); \
  register int8x16_t ff_dcr __asm__("q5") =                                        \
      vdupq_n_s8(ff_constants::ry2cr.d - ff_constants::ry2cr.c);                   \
  register int8x16_t ff_flip __asm__("q6") = vdupq_n_s8(-128)

#define FF_INPUTS                                                                                \
  "w"(ff_k), "w"(ff_m), "w"(ff_c1), "w"(ff_c2), "w"(ff_c3), "w"(ff_off), "w"(ff_a), "w"(ff_dcr), \
      "w"(ff_flip)

#define FF_CLOBBERS                                                                            \
  "cc", "memory", "d14", "d15", "d16", "d17", "d18", "d19", "d20", "d21", "d22", "d23", "d24", \
      "d25", "d26", "d27", "d28", "d29", "d30", "d31"

#endif
