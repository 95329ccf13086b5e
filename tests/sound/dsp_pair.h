// Two effects processors given the same state: one runs its program by the
// interpreter, the other compiled. Both own their RAM, so the ring writes
// of each can be compared.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sound/sndp_dsp.h"

namespace sndtest {

struct DspPair {
    std::vector<uint16_t> ram_i, ram_c;
    SNDPDSP interp, comp;

    // ram_words may be tiny or odd: rings and tables then reach past it.
    DspPair(size_t ram_words, bool mame) : ram_i(ram_words), ram_c(ram_words)
    {
        for (SNDPDSP* d : {&interp, &comp}) {
            d->dsp_mame = mame;
            d->Init();
        }
        interp.ram = ram_i.data();
        comp.ram = ram_c.data();
        interp.ram_bytes = comp.ram_bytes = uint32_t(ram_words * 2);
        interp.compile = false;
    }

    // Copies the interpreter's registers, memories and RAM to the other.
    void mirror()
    {
        ram_c = ram_i;
        comp.ram = ram_c.data();
        comp.RBP = interp.RBP;
        comp.RBL = interp.RBL;
        std::memcpy(comp.COEF, interp.COEF, sizeof comp.COEF);
        std::memcpy(comp.MADRS, interp.MADRS, sizeof comp.MADRS);
        std::memcpy(comp.MPRO, interp.MPRO, sizeof comp.MPRO);
        std::memcpy(comp.TEMP, interp.TEMP, sizeof comp.TEMP);
        std::memcpy(comp.MEMS, interp.MEMS, sizeof comp.MEMS);
        std::memcpy(comp.MIXS, interp.MIXS, sizeof comp.MIXS);
        std::memcpy(comp.EXTS, interp.EXTS, sizeof comp.EXTS);
        comp.DEC = interp.DEC;
    }

    // Starts both programs; the compiled side compiles at once. False when
    // the assembler failed.
    bool start()
    {
        interp.Start();
        comp.Start();
        return comp.Compile() && comp.compiled;
    }

    void send(int sample, int sel)
    {
        interp.SetSample(sample, sel, 0);
        comp.SetSample(sample, sel, 0);
    }

    void step()
    {
        interp.Step();
        comp.Step();
    }

    // The first difference, or empty.
    std::string differs() const
    {
        auto at = [](const char* what, int i) { return std::string(what) + " " + std::to_string(i); };
        if (interp.DEC != comp.DEC) return "DEC";
        for (int i = 0; i < 16; ++i)
            if (interp.EFREG[i] != comp.EFREG[i]) return at("EFREG", i);
        for (int i = 0; i < 16; ++i)
            if (interp.MIXS[i] != comp.MIXS[i]) return at("MIXS", i);
        for (int i = 0; i < 32; ++i)
            if (interp.MEMS[i] != comp.MEMS[i]) return at("MEMS", i);
        for (int i = 0; i < 128; ++i)
            if (interp.TEMP[i] != comp.TEMP[i]) return at("TEMP", i);
        // One comparison of the whole RAM first (a library call the
        // sanitizers check once, not a check per word), then the word.
        if (ram_i == ram_c) return {};
        for (size_t i = 0; i < ram_i.size(); ++i)
            if (ram_i[i] != ram_c[i]) return at("RAM word", int(i));
        return {};
    }
};

}  // namespace sndtest
