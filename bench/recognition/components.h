// The recognition components loaded from the program folder, for the
// accuracy tool and the speed benchmarks.
#pragma once

#include "form.h"
#include "recocore.h"
#include "twrecbill.h"
#include "twrece.h"
#include "twrech.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Loads five recognition libraries from one folder, resolves their exports into typed function
// pointers and prepares the engine, so the object is ready once the constructor returns. Callers
// go through the pointer members and hand `state` back to the engine, so a setting made there,
// such as the range, holds for every user of the object. A library, export or dictionary that
// cannot be opened ends the process, so no pointer is null afterwards. The libraries stay loaded
// when the object goes.
struct Components {
    LUMOCR_KernelInitFn kernelInit = nullptr;
    LUMOCR_SetSpeedFn setSpeed = nullptr;
    LUMOCR_SetRangeFn setRange = nullptr;
    LUMOCR_RecognizeFn recognize = nullptr;
    LUMOCR_KernelEndFn kernelEnd = nullptr;
    LoadEnglishLibraryFn loadEnglish = nullptr;
    FreeEnglishLibraryFn freeEnglish = nullptr;
    TwrecbillAllocFn billAlloc = nullptr;
    TwrecbillRecogFn billRecog = nullptr;
    TwrechAllocFn hAlloc = nullptr;
    TwrechRecogFn hRecog = nullptr;
    EraseLineFn eraseLine = nullptr;
    alignas(8) unsigned char state[LUMOCR_STATE_BYTES] = {};
    std::string dictionary;

    static void* open(const std::string& path)
    {
        // RTLD_NOW makes an unresolved symbol fail here instead of at a first call. RTLD_LOCAL
        // keeps the exports apart, as two of the libraries use the same names.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            std::exit(1);
        }
        return h;
    }
    template <typename F> static F sym(void* h, const char* name)
    {
        void* p = dlsym(h, name);
        if (!p) {
            std::fprintf(stderr, "missing export %s\n", name);
            std::exit(1);
        }
        return reinterpret_cast<F>(p);
    }

    // Loads and prepares every component in the driver's order.
    explicit Components(const std::string& folder)
    {
        // File names are appended directly, so `folder` must end with a slash.
        void* reco = open(folder + "RecoCore.dll");
        void* eng = open(folder + "TWRECE.dll");
        void* bill = open(folder + "twrecbill.dll");
        void* h = open(folder + "twrech.dll");
        void* form = open(folder + "Form.dll");
        kernelInit = sym<LUMOCR_KernelInitFn>(reco, "LUMOCR_KernelInit");
        setSpeed = sym<LUMOCR_SetSpeedFn>(reco, "LUMOCR_SetSpeed");
        setRange = sym<LUMOCR_SetRangeFn>(reco, "LUMOCR_SetRange");
        recognize = sym<LUMOCR_RecognizeFn>(reco, "LUMOCR_Recognize");
        kernelEnd = sym<LUMOCR_KernelEndFn>(reco, "LUMOCR_KernelEnd");
        loadEnglish = sym<LoadEnglishLibraryFn>(eng, "LoadEnglishLibrary");
        freeEnglish = sym<FreeEnglishLibraryFn>(eng, "FreeEnglishLibrary");
        billAlloc = sym<TwrecbillAllocFn>(bill, "OffhandAllocMem");
        billRecog = sym<TwrecbillRecogFn>(bill, "OffhandRecog");
        hAlloc = sym<TwrechAllocFn>(h, "OffhandAllocMem");
        hRecog = sym<TwrechRecogFn>(h, "OffhandRecog");
        eraseLine = sym<EraseLineFn>(form, "EraseLine");
        loadEnglish();
        billAlloc(folder.c_str());
        hAlloc(folder.c_str());
        FILE* f = std::fopen((folder + "qzpenpda.lib").c_str(), "rb");
        if (!f) {
            std::fprintf(stderr, "cannot read %sqzpenpda.lib\n", folder.c_str());
            std::exit(1);
        }
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) dictionary.append(buf, n);
        std::fclose(f);
        // The dictionary is a member, so its bytes stay valid after the constructor and can be
        // passed again for a reload.
        kernelInit(state, LUMOCR_STATE_BYTES, dictionary.data());
        setSpeed(0, state);
    }
    ~Components()
    {
        kernelEnd(state);
        freeEnglish();
    }
    // A copy's destructor would end the engine and free the English library a second time.
    Components(const Components&) = delete;
    Components& operator=(const Components&) = delete;
};
