// Code generation for one build: turns the analysed instructions into one
// native function. Each instruction works on its operands, counts its cycle
// and watches the budget and the decrementer; what is not compiled natively
// calls the interpreter. The cycle counter and the busiest registers (GPRs,
// CTR, LR, ranked over the whole program) stay in host registers while the
// function runs: they go back to the CPU object before every call and every
// return and come back after every call, so the interpreter and the helpers
// always see the CPU as it stands.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>
#include <vector>

#include "cpu/ppcrec/analysis.h"
#include "jit/assembler.h"

namespace ppc {
class Cpu;
}

namespace ppcrec {

class Rec;

class Emitter {
public:
    Emitter(Rec& rec, ppc::Cpu& cpu, const std::vector<uint32_t>& image, size_t max_code_bytes);

    // Finds the polling loops, emits the function and generates it; fills
    // rec.entries (at the starts of straight runs only) and returns the
    // code, or null on failure. `entry_points` are where the program is
    // known to be entered from outside compiled code.
    std::unique_ptr<jit::Code> compile(const std::vector<uint32_t>& addresses,
                                       const std::vector<uint32_t>& entry_points);
    size_t native_count() const { return native_; }
    const std::string& error() const { return as_.error(); }

private:
    enum class StubKind : uint8_t { stop, stop_after_call };
    struct Stub {
        jit::Jump jump;
        StubKind kind;
        uint32_t pc, npc;
        uint16_t region;
    };

    bool is_compiled(uint32_t address) const;
    void choose_kept(const std::vector<uint32_t>& addresses);
    // A GPR (0-31), CTR (32) or LR (33): its host register, or its field.
    jit::Opd slot(uint32_t s) const;
    jit::Opd G(uint32_t n) const { return slot(n); }
    jit::Opd ctr() const { return slot(32); }
    jit::Opd lr() const { return slot(33); }
    void flush();
    void reload();
    void reload_counter();
    void load_kept();
    // Makes region r's registers the ones the code emitted next keeps.
    void enter_region(uint16_t r);
    // Moves the registers from the current region's choice to region `to`'s
    // (at an edge between the two; the current region stays).
    void transition(uint16_t to);
    void to_return(jit::Jump j);
    void to_chain(jit::Jump j);
    // Every call out of compiled code goes through here.
    void call_out(const void* f, std::initializer_list<jit::Arg> args);
    bool emit_native(uint32_t a, uint32_t w);
    // The words of a known idiom starting at addresses[k] within one run
    // (0 when there is none), and its code, the words first ... last.
    size_t idiom_length(const std::vector<uint32_t>& addresses, size_t k) const;
    void emit_idiom(uint32_t last, uint32_t first);
    void emit_call(uint32_t a, uint32_t w);
    void emit_tail(uint32_t a, uint32_t n, bool fall_through);
    void emit_after_call(uint32_t a);
    void count(uint32_t a, uint32_t n);
    void count_after_call();
    void count_and_chain();
    void rejoin(uint32_t a);
    void find_runs(const std::vector<uint32_t>& addresses, const std::vector<uint32_t>& entry_points);
    void emit_leave(uint32_t a, uint32_t n);
    void jump_to_word(uint32_t target);
    void emit_compare(int field, jit::Opd x, jit::Opd y, bool is_signed);
    void emit_record(jit::Opd value);
    void emit_set_ca(jit::Reg carry);
    void emit_ea(uint32_t w, bool indexed, bool update);
    void emit_load(uint32_t a, uint32_t w, int size, bool sign, bool reverse, bool indexed, bool update);
    void mark_dirty(jit::Reg ea);
    // Stores `value` (a register or field, or kVal) at the address in kEa.
    void emit_store(uint32_t a, uint32_t w, int size, bool update, jit::Opd value);
    void emit_load_single(uint32_t a, uint32_t w, bool indexed, bool update);
    void emit_load_double(uint32_t a, uint32_t w, bool indexed, bool update);
    void emit_store_double(uint32_t a, uint32_t w, bool indexed, bool update);
    // The branch's tests: a failed one jumps to one of `not_taken`. With
    // `taken` given, the last test is not jumped on: its passing condition
    // is returned there (empty when the branch is unconditional).
    void emit_conditions(uint32_t w, bool from_ctr, bool from_lr, std::vector<jit::Jump>& not_taken,
                         std::optional<jit::Cond>* taken);
    void emit_bc(uint32_t a, uint32_t w);
    void emit_indirect(uint32_t a, uint32_t w, bool from_ctr);
    void emit_fp_arith(uint32_t a, uint32_t w);
    void emit_fprf_from(int frd);
    void emit_fcmpu(uint32_t a, uint32_t w);
    void clear_armed();
    void stub(jit::Jump j, StubKind kind, uint32_t pc, uint32_t npc);
    void cold(std::function<void()> f);

    Rec& rec_;
    ppc::Cpu& cpu_;
    const std::vector<uint32_t>& image_;
    uint32_t end_;  // bytes of the program block
    jit::Assembler as_;
    std::vector<uint8_t> compiled_;
    std::vector<jit::Label> labels_;
    std::vector<std::pair<jit::Jump, uint32_t>> word_jumps_;  // direct jumps to guest words
    std::vector<std::pair<jit::Jump, uint16_t>> to_return_;  // with the region they leave
    std::vector<std::pair<jit::Jump, uint16_t>> to_chain_;
    std::vector<Stub> stubs_;
    std::vector<std::function<void()>> cold_;
    size_t native_ = 0;
    std::map<uint32_t, Spin*> spin_by_start_;
    std::map<uint32_t, Spin*> spin_by_branch_;
    uint32_t next_ = 0;  // address whose code follows the current instruction's, or ~0
    // Registers are chosen per region: 0 outside short loops, then one per
    // group of overlapping loops. An edge between two regions moves the
    // registers that differ; code is entered only at run starts, through
    // code that loads the run's region's registers.
    std::vector<uint16_t> region_of_;  // per program word
    std::vector<std::array<int8_t, 34>> kept_by_region_;
    uint16_t region_ = 0;
    std::array<int8_t, 34> kept_{};  // the current region's: per slot, its host register's index, or -1
    uint32_t code_lo_ = 0, code_hi_ = 0;  // the span of the compiled words, in bytes
    // Straight runs: code is entered, and branched to, only at a run's
    // first word, which takes the cycles of the whole run at once. While an
    // instruction is emitted, `ahead_` is the cycles taken for it and the
    // rest of its run; after a call the counter holds the exact figure again
    // (`exact_`) until the instruction is counted and the run rejoined.
    std::vector<uint8_t> run_start_;
    int32_t ahead_ = 0;
    bool exact_ = false;
    // The last compare emitted (its CR field is in memory as well): a
    // conditional branch right after it in the same run compares again and
    // branches on the host flags instead of testing the field.
    struct Compare {
        uint32_t at = 0xFFFFFFFFu;
        uint32_t field = 0;
        jit::Opd x = jit::Opd(jit::Reg::R0), y = jit::Opd(jit::Reg::R0);
        bool is_signed = false;
    };
    uint32_t at_ = 0;  // the instruction being emitted
    Compare last_compare_, fused_;
};

}  // namespace ppcrec
