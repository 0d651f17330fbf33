// Binding the components at load, and loading and unloading the
// recognition libraries.
#include <cstdio>

#include "driver_state.h"

#include "platform/message.h"
#include "platform/paths.h"

namespace corvane {

namespace {

// The name is only for the message: loadLibraries opens d.latchetFile but reports "Latchet.dll",
// whichever file that was.
void sayNotFound(const char* file)
{
    plat::showMessage(std::string(file) + " not found!", "Error");
}

// Uses the function's own address to ask which module holds this code, so the components are
// looked for beside that module and not in the working directory. File names are appended to the
// result as it stands.
std::string ownFolder()
{
    return plat::moduleFolder(reinterpret_cast<const void*>(&ownFolder));
}

} // namespace

// A library that does not open is passed over in silence here. loadLibraries tests the English and
// engine entry points later and names the missing file then, so loading the driver shows no
// message. d.folder must be set first because every open builds its path from it.
void bindAtLoad(Driver& d)
{
    d.folder = ownFolder();
    if (d.twain.lib.open(d.folder + "twscanYS.dll")) {
        auto& t = d.twain;
        t.scanStart = t.lib.get<TwainScanStartFn>("TwainScanStart");
        t.scanImage = t.lib.get<TwainScanImageFn>("TwainScanImage");
        t.scanEnd = t.lib.get<TwainScanEndFn>("TwainScanEnd");
        t.havePaper = t.lib.get<TwainHavePaperFn>("TwainHavePaper");
        t.setAdv = t.lib.get<TwainSetADVParameterFn>("TwainSetADVParameter");
        t.setAdf = t.lib.get<TwainSetADFconfigFn>("TwainSetADFconfig");
        t.getDsInfo = t.lib.get<TwainGetDSInfoFn>("TwainGetDSInfo");
        t.selectSource = t.lib.get<TwainSelectSourceFn>("TwainSelectSource");
    }
    if (d.reco.open(d.folder + "RecoCore.dll")) {
        d.kernelInit = d.reco.get<LUMOCR_KernelInitFn>("LUMOCR_KernelInit");
        d.setSpeed = d.reco.get<LUMOCR_SetSpeedFn>("LUMOCR_SetSpeed");
        d.setRange = d.reco.get<LUMOCR_SetRangeFn>("LUMOCR_SetRange");
        d.recognize = d.reco.get<LUMOCR_RecognizeFn>("LUMOCR_Recognize");
        d.kernelEnd = d.reco.get<LUMOCR_KernelEndFn>("LUMOCR_KernelEnd");
    }
    if (d.english.open(d.folder + "TWRECE.dll")) {
        d.loadEnglish = d.english.get<LoadEnglishLibraryFn>("LoadEnglishLibrary");
        d.freeEnglish = d.english.get<FreeEnglishLibraryFn>("FreeEnglishLibrary");
    }
    if (d.form.open(d.folder + "Form.dll"))
        d.eraseLine = d.form.get<EraseLineFn>("EraseLine");
}

// Puts the state back so that the next ensureLibraries loads again. The libraries opened by
// bindAtLoad stay open with their pointers, since loadLibraries checks those but does not bind
// them.
void unloadLibraries(Driver& d)
{
    RecognitionLibs& l = d.libs;
    l.latchet.close();
    l.setImageFile = nullptr;
    l.setImage = nullptr;
    l.getBlock = nullptr;
    l.segInit = nullptr;
    l.latchetEnd = nullptr;
    // The failure paths of loadLibraries call freeEnglish themselves, so it is due here only after
    // a complete load.
    if (d.freeEnglish && d.librariesLoaded)
        d.freeEnglish();
    // The recognisers give back what OffhandAllocMem took before they go.
    if (l.twrecbill.isOpen()) {
        // The release entry is optional: loadLibraries accepts the library without it. The library
        // can also be open after a load that failed at a later step.
        if (l.billFree)
            l.billFree();
        l.twrecbill.close();
    }
    if (l.twrech.isOpen()) {
        if (l.hFree)
            l.hFree();
        l.twrech.close();
    }
    l.billAlloc = nullptr;
    l.billFree = nullptr;
    l.billRecog = nullptr;
    l.hAlloc = nullptr;
    l.hFree = nullptr;
    l.hRecog = nullptr;
    // kernelEnd runs before the dictionary is released, because kernelInit was given a pointer
    // into that buffer.
    if (d.engineStarted && d.kernelEnd)
        d.kernelEnd(d.engineState);
    d.engineStarted = false;
    // Swapping with an empty string gives the buffer back, which clear() need not do.
    std::string().swap(l.dictionary);
    d.librariesLoaded = false;
}

namespace {

// Stops at the first failure and leaves libraries already open as they are; the isOpen tests let a
// later attempt pass over them. loadEnglish runs on every attempt, so each failure from there on
// calls freeEnglish before returning.
bool loadLibraries(Driver& d)
{
    RecognitionLibs& l = d.libs;
    if (!l.latchet.isOpen()) {
        if (!l.latchet.open(d.folder + d.latchetFile)) {
            sayNotFound("Latchet.dll");
            return false;
        }
        l.setImageFile = l.latchet.get<SetImageFileFn>(LATCHET_SETIMAGEFILE);
        l.setImage = l.latchet.get<SetImageFn>(LATCHET_SETIMAGE);
        l.getBlock = l.latchet.get<GetBlockFn>(LATCHET_GETBLOCK);
        l.segInit = l.latchet.get<SegInitFn>(LATCHET_SEGINIT);
        l.latchetEnd = l.latchet.get<LatchetEndFn>(LATCHET_END);
        if (!l.setImageFile || !l.setImage || !l.getBlock || !l.segInit || !l.latchetEnd) {
            // Closed again so that the next attempt opens and binds it afresh; left open, it would
            // pass the isOpen test with entries missing.
            l.latchet.close();
            sayNotFound("Latchet.dll");
            return false;
        }
        l.convertIdCodes = l.segInit(d.recogniser);
    }
    if (!d.loadEnglish || !d.freeEnglish) {
        sayNotFound("TWRECE.dll");
        return false;
    }
    if (!d.kernelInit || !d.setSpeed || !d.setRange || !d.recognize || !d.kernelEnd) {
        sayNotFound("RecoCore.dll");
        return false;
    }
    // The components tell what is wrong with their data themselves.
    if (d.loadEnglish() == 0) {
        d.freeEnglish();
        return false;
    }
    if (!l.twrecbill.isOpen()) {
        if (!l.twrecbill.open(d.folder + "twrecbill.dll")) {
            d.freeEnglish();
            sayNotFound("twrecbill.dll");
            return false;
        }
        l.billAlloc = l.twrecbill.get<TwrecbillAllocFn>("OffhandAllocMem");
        l.billFree = l.twrecbill.get<TwrecbillFreeFn>("OffhandFreeMem");
        l.billRecog = l.twrecbill.get<TwrecbillRecogFn>("OffhandRecog");
    }
    if (!l.twrech.isOpen()) {
        if (!l.twrech.open(d.folder + "twrech.dll")) {
            d.freeEnglish();
            sayNotFound("twrech.dll");
            return false;
        }
        l.hAlloc = l.twrech.get<TwrechAllocFn>("OffhandAllocMem");
        l.hFree = l.twrech.get<TwrechFreeFn>("OffhandFreeMem");
        l.hRecog = l.twrech.get<TwrechRecogFn>("OffhandRecog");
    }
    // Tested outside the isOpen blocks, so a library left open by an earlier attempt with an entry
    // missing is caught again.
    if (!l.billAlloc || !l.billRecog || !l.hAlloc || !l.hRecog) {
        d.freeEnglish();
        sayNotFound(!l.billAlloc || !l.billRecog ? "twrecbill.dll" : "twrech.dll");
        return false;
    }
    // Zero means failure here, and a failing billAlloc keeps hAlloc from being called.
    if (l.billAlloc(d.folder.c_str()) == 0 || l.hAlloc(d.folder.c_str()) == 0) {
        d.freeEnglish();
        return false;
    }
    // Dictionary of the engine, read whole.
    std::string dict;
    if (FILE* f = std::fopen((d.folder + "qzpenpda.lib").c_str(), "rb")) {
        char buf[65536];
        size_t k;
        while ((k = std::fread(buf, 1, sizeof buf, f)) > 0)
            dict.append(buf, k);
        // A read error empties the text, so a partly read dictionary is handled like a missing
        // one.
        bool err = std::ferror(f);
        std::fclose(f);
        if (err)
            dict.clear();
    }
    if (dict.empty()) {
        d.freeEnglish();
        sayNotFound("qzpenpda.lib");
        return false;
    }
    // Moved into the driver's state before kernelInit, so that the pointer passed stays good after
    // this function returns.
    l.dictionary = std::move(dict);
    // Here non-zero is the failure, the reverse of loadEnglish and the two allocators.
    if (d.kernelInit(d.engineState, LUMOCR_STATE_BYTES, l.dictionary.data()) != 0) {
        std::string().swap(l.dictionary);
        d.freeEnglish();
        return false;
    }
    d.setSpeed(0, d.engineState);
    d.engineStarted = true;
    d.librariesLoaded = true;
    return true;
}

} // namespace

// After a success this is just a flag test. A failed load is tried again, with its messages, at
// the next call.
bool ensureLibraries(Driver& d)
{
    return d.librariesLoaded || loadLibraries(d);
}

} // namespace corvane
