// The voice kernel in AVX2: each step of a slot's sample done for eight
// slots at once, both sides of every choice worked out and picked per slot.
#include <immintrin.h>

#include "sound/sndp_lanes.h"

namespace {

using V = __m256i;

inline V load(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
inline void store(int32_t* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }
inline V all(int32_t x) { return _mm256_set1_epi32(x); }
inline V zero() { return _mm256_setzero_si256(); }
inline V ones() { return _mm256_set1_epi32(-1); }
inline V add(V a, V b) { return _mm256_add_epi32(a, b); }
inline V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
inline V mul(V a, V b) { return _mm256_mullo_epi32(a, b); }  // the low 32 bits, as uint32 arithmetic wraps
inline V and_(V a, V b) { return _mm256_and_si256(a, b); }
inline V or_(V a, V b) { return _mm256_or_si256(a, b); }
inline V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
inline V but(V a, V b) { return _mm256_andnot_si256(b, a); }  // a & ~b
inline V eq(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
inline V gt(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
inline V ge(V a, V b) { return xor_(_mm256_cmpgt_epi32(b, a), ones()); }
inline V pick(V m, V a, V b) { return _mm256_blendv_epi8(b, a, m); }  // m ? a : b
inline bool any(V m) { return _mm256_movemask_ps(_mm256_castsi256_ps(m)) != 0; }
template <int N> V shl(V a) { return _mm256_slli_epi32(a, N); }
template <int N> V shr(V a) { return _mm256_srli_epi32(a, N); }

inline V gather(const int32_t* base, V index, V mask)
{
    return _mm256_mask_i32gather_epi32(zero(), reinterpret_cast<const int*>(base), index, mask, 4);
}

// A table read that reuses the last one's values while no slot's index has
// moved: LFO phases and sustained levels move far more slowly than once a
// sample. The tables never change, so a kept value stays right for its index.
[[gnu::always_inline]] inline V look_up(const int32_t* base, V index, V mask, int32_t* kept_index, int32_t* kept)
{
    const V was = load(kept_index);
    if (!any(but(mask, eq(index, was)))) return load(kept);
    const V v = gather(base, index, mask);
    store(kept_index, pick(mask, index, was));
    store(kept, pick(mask, v, load(kept)));
    return v;
}

// The sample at byte `at` of the four read from `word`, by its place there
// (the RAM's words are big-endian byte pairs, the host's little-endian).
[[gnu::always_inline]] inline V sample_in(V d, V word, V at, V wide)
{
    const V k = sub(at, word);
    const V shift = sub(add(all(16), shl<3>(and_(k, all(1)))), shl<4>(shr<1>(k)));
    const V v = _mm256_srai_epi32(_mm256_sllv_epi32(d, shift), 16);
    return pick(eq(wide, zero()), but(v, all(0xFF)), v);
}

// The two samples each slot reads (at byte addresses already masked to
// their format's alignment). One gather of four bytes serves both where the
// second follows the first, as it does unless a loop end lies between.
[[gnu::always_inline]] inline void read_pair(const VoiceLanes& L, V at1, V at2, V wide, V mask, V& p1, V& p2)
{
    const V bytes = all(int32_t(L.ram_bytes));
    const V in1 = and_(mask, gt(bytes, add(at1, wide)));
    const V in2 = and_(mask, gt(bytes, add(at2, wide)));
    const V word1 = but(at1, all(1));
    const V whole1 = gt(sub(bytes, all(3)), word1);
    const V follows = eq(at2, add(at1, add(wide, all(1))));
    const V d = _mm256_mask_i32gather_epi32(zero(), reinterpret_cast<const int*>(L.ram), word1, and_(in1, whole1), 1);
    p1 = and_(sample_in(d, word1, at1, wide), in1);
    p2 = and_(sample_in(d, word1, at2, wide), and_(in2, follows));
    const V apart = but(in2, follows);
    const V word2 = but(at2, all(1));
    const V whole2 = gt(sub(bytes, all(3)), word2);
    if (any(apart)) {
        const V d2 = _mm256_mask_i32gather_epi32(zero(), reinterpret_cast<const int*>(L.ram), word2, and_(apart, whole2), 1);
        p2 = pick(apart, sample_in(d2, word2, at2, wide), p2);
    }
    // Reads that would run past the RAM's end go one by one.
    const V edge = or_(but(in1, whole1), but(in2, or_(whole2, and_(follows, whole1))));
    if (any(edge)) {
        alignas(32) int32_t a1[8], a2[8], w[8], is[8], r1[8], r2[8];
        store(a1, at1);
        store(a2, at2);
        store(w, wide);
        store(is, edge);
        store(r1, p1);
        store(r2, p2);
        for (int k = 0; k < 8; ++k) {
            if (!is[k]) continue;
            r1[k] = ram_sample(L.ram, L.ram_bytes, uint32_t(a1[k]), w[k] == 0);
            r2[k] = ram_sample(L.ram, L.ram_bytes, uint32_t(a2[k]), w[k] == 0);
        }
        p1 = and_(load(r1), mask);
        p2 = and_(load(r2), mask);
    }
}

// A position whose address has reached the loop's ends, by the loop mode
// (0 stops the slot, 1 loops forward, 2 plays backwards from the end, 3
// back and forth); `stop` gathers the slots that stopped.
[[gnu::always_inline]] inline void wrap_loop(V& pos, V a, V& backwards, V& stop, V mode, V lsa, V lea)
{
    const V past_start = ge(a, lsa), past_end = ge(a, lea);
    const V below_zero = gt(zero(), pos);
    const V lsa12 = _mm256_slli_epi32(lsa, 12), lea12 = _mm256_slli_epi32(lea, 12);
    const V m0 = eq(mode, zero()), m1 = eq(mode, all(1)), m2 = eq(mode, all(2)), m3 = eq(mode, all(3));
    const V back_out = and_(backwards, or_(xor_(past_start, ones()), below_zero));

    stop = or_(stop, and_(m0, and_(past_start, past_end)));

    const V p1 = pick(past_end, add(sub(pos, lea12), lsa12), pos);

    const V turn2 = but(past_start, backwards);
    const V again2 = but(back_out, turn2);
    const V p2 = pick(turn2, sub(add(lsa12, lea12), pos), pick(again2, add(sub(pos, lsa12), lea12), pos));

    const V again3 = but(back_out, past_end);
    const V p3 = pick(past_end, sub(_mm256_slli_epi32(lea, 13), pos),
                      pick(again3, sub(_mm256_slli_epi32(lsa, 13), pos), pos));
    const V b3 = pick(past_end, ones(), pick(again3, zero(), backwards));

    pos = pick(m1, p1, pick(m2, p2, pick(m3, p3, pos)));
    backwards = pick(m2, or_(backwards, turn2), pick(m3, b3, backwards));
}

}  // namespace

uint32_t play_lanes_avx2(VoiceLanes& L, uint16_t* stack, int stack_pos)
{
    uint32_t played = 0;
    V writes[4];  // the slots that write their word to the stack
    V sum_l = zero(), sum_r = zero();
    const V lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int g = 0; g < 32; g += 8) {
        const V live = load(L.active + g);
        const int bits = _mm256_movemask_ps(_mm256_castsi256_ps(live));
        if (!bits) {
            store(L.sample + g, zero());
            store(L.to_effects + g, zero());
            writes[g / 8] = zero();
            continue;
        }
        played |= uint32_t(bits) << g;

        V cur = load(L.cur + g), nxt = load(L.nxt + g), backwards = load(L.backwards + g);
        V state = load(L.state + g), volume = load(L.volume + g);
        const V wide = load(L.wide + g);

        // The pitch LFO bends this sample's step.
        V step = load(L.step + g);
        V pphase = load(L.pphase + g);
        const V plfo = and_(load(L.plfo + g), live);
        if (any(plfo)) {
            const V phase = and_(add(pphase, load(L.pstep + g)), all(0xFFFF));
            const V depth = look_up(L.tables, add(load(L.pfactor + g), shr<8>(phase)), plfo, L.kept_index[0] + g,
                                    L.kept[0] + g);
            step = pick(plfo, shr<12>(mul(step, shl<4>(depth))), step);
            pphase = pick(plfo, phase, pphase);
        }

        // 8-bit samples are a byte apart, 16-bit ones two.
        const V to_address = sub(all(12), wide);
        V a1 = but(_mm256_srlv_epi32(cur, to_address), wide);
        V a2 = but(_mm256_srlv_epi32(nxt, to_address), wide);
        const V mod = and_(load(L.mod + g), live);
        if (any(mod)) {
            const V pos = add(all(stack_pos + g), lane);
            const V ix = and_(add(pos, load(L.mod_x + g)), all(63));
            const V iy = and_(add(pos, load(L.mod_y + g)), all(63));
            const V x = _mm256_mask_i32gather_epi32(zero(), reinterpret_cast<const int*>(stack), ix, mod, 2);
            const V y = _mm256_mask_i32gather_epi32(zero(), reinterpret_cast<const int*>(stack), iy, mod, 2);
            const V s = add(_mm256_srai_epi32(shl<16>(x), 16), _mm256_srai_epi32(shl<16>(y), 16));
            V m = _mm256_srai_epi32(add(s, shr<31>(s)), 1);  // halved toward zero
            m = _mm256_sllv_epi32(_mm256_srav_epi32(shl<10>(m), load(L.mod_shift + g)), wide);
            m = and_(m, mod);
            a1 = add(a1, m);
            a2 = add(a2, m);
        }

        const V source = load(L.source + g);
        const V from_ram = and_(live, eq(source, zero()));
        V sample = zero();
        if (any(from_ram)) {
            const V sa = load(L.sa + g);
            const V in_bank = sub(all(0xFFFFF), wide);
            V p1, p2;
            read_pair(L, and_(add(sa, a1), in_bank), and_(add(sa, a2), in_bank), wide, from_ram, p1, p2);
            const V frac = and_(cur, all(0xFFF));
            sample = _mm256_srai_epi32(add(mul(p1, sub(all(4096), frac)), mul(p2, frac)), 12);
            sample = and_(sample, from_ram);
        }
        sample = pick(and_(live, eq(source, all(1))), load(L.noise + g), sample);
        sample = xor_(sample, load(L.invert + g));
        sample = pick(load(L.flip + g), _mm256_srai_epi32(shl<16>(xor_(sample, all(0x8000))), 16), sample);

        cur = pick(backwards, sub(cur, step), add(cur, step));
        nxt = add(cur, all(0x1000));
        a1 = shr<12>(cur);
        a2 = shr<12>(nxt);

        const V lsa = load(L.lsa + g), lea = load(L.lea + g), link = load(L.link + g);
        const V attack_ends = and_(but(ge(a1, lsa), backwards), and_(link, eq(state, zero())));
        state = pick(attack_ends, all(1), state);

        V stop = zero();
        const V mode = load(L.lpctl + g);
        wrap_loop(cur, a1, backwards, stop, mode, lsa, lea);
        wrap_loop(nxt, a2, backwards, stop, mode, lsa, lea);

        V aphase = load(L.aphase + g);
        V dead = zero();
        const V env = and_(load(L.env + g), live);
        if (any(env)) {
            V s = sample;
            const V alfo = and_(load(L.alfo + g), env);
            if (any(alfo)) {
                const V phase = and_(add(aphase, load(L.astep + g)), all(0xFFFF));
                const V depth = look_up(L.tables, add(load(L.afactor + g), shr<8>(phase)), alfo,
                                        L.kept_index[1] + g, L.kept[1] + g);
                s = pick(alfo, _mm256_srai_epi32(mul(s, shl<4>(depth)), 12), s);
                aphase = pick(alfo, phase, aphase);
            }
            // The envelope: every state's step, then the slot's own.
            const V attack = eq(state, zero());
            const V in1 = eq(state, all(1)), in2 = eq(state, all(2));
            const V in3 = xor_(or_(attack, or_(in1, in2)), ones());

            V v0 = add(volume, load(L.ar + g));
            const V full = ge(v0, all(0x3FF0000));
            const V d1r = load(L.d1r + g);
            const V s0 = pick(but(full, link), pick(ge(d1r, all(0x4000000)), all(2), all(1)), state);
            v0 = pick(full, all(0x3FF0000), v0);

            const V v1 = _mm256_max_epi32(zero(), sub(volume, d1r));
            const V s1 = pick(ge(load(L.dl + g), _mm256_srai_epi32(v1, 21)), all(2), all(1));

            const V v2 = pick(load(L.decay2 + g), _mm256_max_epi32(zero(), sub(volume, load(L.d2r + g))), volume);

            V v3 = sub(volume, load(L.rr + g));
            const V out = xor_(gt(v3, zero()), ones());
            v3 = but(v3, out);

            const V v = pick(attack, v0, pick(in1, v1, pick(in2, v2, v3)));
            const V st = pick(attack, s0, pick(in1, s1, state));
            V level = shl<2>(_mm256_srai_epi32(v, 16));
            level = pick(and_(attack, load(L.eghold + g)), all(0xFFC), level);
            const V curve = look_up(L.curve, and_(_mm256_srai_epi32(level, 2), all(0x3FF)), but(env, attack),
                                    L.kept_index[2] + g, L.kept[2] + g);
            s = _mm256_srai_epi32(mul(s, pick(attack, level, curve)), 12);

            sample = pick(env, s, sample);
            volume = pick(env, v, volume);
            state = pick(env, st, state);
            dead = and_(env, and_(in3, out));
        }

        store(L.sample + g, sample);
        store(L.stack_word + g, _mm256_srai_epi32(mul(sample, load(L.to_stack + g)), 13));
        writes[g / 8] = and_(live, load(L.stack_write + g));
        if (L.sums) {
            store(L.to_effects + g, and_(_mm256_srai_epi32(mul(sample, load(L.send + g)), 10), live));
            sum_l = add(sum_l, and_(_mm256_srai_epi32(mul(sample, load(L.direct_l + g)), 12), live));
            sum_r = add(sum_r, and_(_mm256_srai_epi32(mul(sample, load(L.direct_r + g)), 12), live));
        }

        // Slots that were not playing keep what they had.
        store(L.cur + g, pick(live, cur, load(L.cur + g)));
        store(L.nxt + g, pick(live, nxt, load(L.nxt + g)));
        store(L.backwards + g, pick(live, backwards, load(L.backwards + g)));
        store(L.pphase + g, pphase);
        store(L.aphase + g, aphase);
        store(L.volume + g, pick(live, volume, load(L.volume + g)));
        store(L.state + g, pick(live, state, load(L.state + g)));
        store(L.active + g, but(live, or_(stop, dead)));
    }
    // The words go to the stack once every slot has read it. This sample's
    // 32 words lie side by side from stack_pos (0 or 32), 16 at a time.
    for (int h = 0; h < 2; ++h) {
        const V mask16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(writes[2 * h], writes[2 * h + 1]), 0xD8);
        const V low = all(0xFFFF);
        const V words = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(and_(load(L.stack_word + 16 * h), low), and_(load(L.stack_word + 16 * h + 8), low)),
            0xD8);
        V* at = reinterpret_cast<V*>(stack + stack_pos + 16 * h);
        _mm256_storeu_si256(at, _mm256_blendv_epi8(_mm256_loadu_si256(at), words, mask16));
    }
    if (L.sums) {
        // Wrapping sums: the order of the adds does not matter.
        alignas(32) int32_t l[8], r[8];
        store(l, sum_l);
        store(r, sum_r);
        uint32_t sl = 0, sr = 0;
        for (int k = 0; k < 8; ++k) {
            sl += uint32_t(l[k]);
            sr += uint32_t(r[k]);
        }
        L.sum_l = int32_t(sl);
        L.sum_r = int32_t(sr);
    }
    return played;
}
