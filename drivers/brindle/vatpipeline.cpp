// The VAT build's session steps and page pipeline over the shared driver:
// initialisation with the scanner type's source and the glyph templates, the
// page with its 8-area buffer, areas 8 and 9, the region report, the checks
// and the copy into the page record.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "brindle.h"

#include "platform/message.h"
#include "platform/paths.h"

namespace brindle {

namespace {

// Runs a session from settings to the filled page record. initializeVat reads the settings before
// the libraries, templates and scanner that depend on them. getNewVatPage then acquires and
// prepares a page, segments it into b.blocks, reads the boxes and checks them against the rules;
// areas that fail get a second pass. The blocks are overwritten by each segmentation, so readings
// are copied to the record between passes. enabledRules carries the rules still failing from one
// check to the next.
constexpr const char* kLayoutLibrary = "TWLAY32.dll";
constexpr const char* kTypeFile = "type.dat";
constexpr const char* kFontFile = "font1.lib";

struct VatLibraries {
    plat::Library layout;
    VatGetBlockFn getBlock = nullptr;
};
VatLibraries& vatLibs()
{
    // Created on first use and not deleted, so no destructor closes the library while the process
    // exits; terminateVat closes it instead.
    static VatLibraries* l = new VatLibraries;
    return *l;
}

void readTemplates(Brindle& b)
{
    // readGlyphFile appends, so without this a second initialisation would hold the templates
    // twice.
    b.templates.clear();
    for (const char* name : {kTypeFile, kFontFile})
        if (!readGlyphFile(b.d.folder + name, b.templates))
            std::fprintf(stderr, "Brindle: %s not found or empty; its templates are not used\n", name);
}

// Needs the TWAIN library open, so it follows loadVatLibraries, and it precedes the start of the
// scanner thread. A library without this entry is passed over silently.
void nameSource(Brindle& b)
{
    if (b.scannerType == 0 || !b.d.twain.lib.isOpen())
        return;
    if (auto setName = b.d.twain.lib.get<TwainSetSourceNameFn>("TwainSetSourceName"))
        setName(b.vat.sourceName.c_str());
}

// Loads the layout library and binds the VAT buffer's GetBlock.
bool loadVatLibraries(Brindle& b)
{
    if (!corvane::ensureLibraries(b.d))
        return false;
    VatLibraries& l = vatLibs();
    l.getBlock = b.d.libs.latchet.get<VatGetBlockFn>(LATCHET_GETBLOCK);
    // The layout library may still be open from an earlier load and is then kept. If it cannot be
    // opened, the shared libraries are unloaded again so that no half-loaded set remains.
    if (!l.layout.isOpen() && !l.layout.open(b.d.folder + kLayoutLibrary)) {
        plat::showMessage(std::string(kLayoutLibrary) + " not found!", "Error");
        corvane::unloadLibraries(b.d);
        return false;
    }
    return l.getBlock != nullptr;
}

void saveRegion(Brindle& b, const VatPageResult& page)
{
    // The path may fill its array without a terminating zero, so its length is bounded by the
    // array.
    const std::string path(page.RegionPath, strnlen(page.RegionPath, sizeof page.RegionPath));
    b.skipCipherRule = false;
    if (path.empty())
        return;
    const vatform::Rect r = regionRect(b.blocks);
    const RegionMeasure m = measureRegion(b.d.page.binary, r);
    if (FILE* f = std::fopen(plat::resolvePath(path).c_str(), "w")) {
        const std::string text = regionReport(m, r);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Set from the measurement even when the report could not be written. vatRuleMask takes this
    // flag, so saveRegion has to run before the rules are checked.
    b.skipCipherRule = m.inkPerMille >= kRegionInkEnough;
}

int32_t segmentVat(Brindle& b)
{
    return corvane::segmentPage(b.d.page, b.d.libs.setImage, [&] {
        // Zeroing matters because a bottom of 0 ends an area's box list; boxes left from the
        // previous pass would otherwise be read as new ones.
        std::memset(&b.blocks, 0, sizeof b.blocks);
        return vatLibs().getBlock(&b.blocks);
    });
}

corvane::BoxAreas vatAreas(Brindle& b) { return {&b.blocks.box[0][0], kVatAreas, kVatBoxesPerArea}; }

// The order is fixed: rereadByTemplates compares against the candidates and confidences that
// readAreaBoxes leaves in the boxes.
void readPass(Brindle& b, const corvane::PipelineHooks& hooks)
{
    corvane::readAreaBoxes(b.d.page, hooks, vatAreas(b));
    rereadByTemplates(b);
    readExtraAreas(b);
}

// Greatest number of characters per area, indexed directly; copyVatArea calls it after recordField
// has turned unknown areas away.
int areaLimit(int area)
{
    static constexpr int kLimit[kAreaCount] = {108, 10, 6, 8, 20, 20, 20, 20, 3, 20};
    return kLimit[area];
}

char* recordField(VatPageResult& out, int area, size_t* size)
{
    switch (area) {
    case 0: *size = sizeof out.Mw; return out.Mw;
    case 1: *size = sizeof out.DM; return out.DM;
    case 2: *size = sizeof out.RQ; return out.RQ;
    case 3: *size = sizeof out.HM; return out.HM;
    case 4: *size = sizeof out.GFSH; return out.GFSH;
    case 5: *size = sizeof out.JE; return out.JE;
    case 6: *size = sizeof out.SE; return out.SE;
    case 7: *size = sizeof out.XFSH; return out.XFSH;
    case 8: *size = sizeof out.SL; return out.SL;
    case 9: *size = sizeof out.JYM; return out.JYM;
    default: *size = 0; return nullptr;
    }
}

} // namespace

Brindle& vat()
{
    static Brindle* b = new Brindle;  // lives as long as the process
    return *b;
}

// Replaces an area's text in the record and its entries in the kept list, so it can run again
// after the second pass without leaving remains of the first.
void copyVatArea(Brindle& b, int area, VatPageResult& out)
{
    size_t size = 0;
    char* field = recordField(out, area, &size);
    if (!field)
        return;
    int perArea = 0;
    const CharBox* boxes = vatAreaBoxes(b, area, &perArea);
    std::memset(field, 0, size);
    // keepCharacter adds entries below; without this removal a repeated copy would list the area's
    // characters twice.
    std::erase_if(b.d.page.kept, [area](const CharOcrInfo& k) { return k.area == area; });
    const bool amount = area == 5 || area == 6;
    // One byte is held back for the terminating zero, which the memset has already put in place.
    const int limit = std::min(areaLimit(area), static_cast<int>(size) - 1);
    int n = 0;
    for (int i = 0; i < perArea && n < limit; ++i) {
        const CharBox& box = boxes[i];
        const uint8_t c = box.cand[0];
        // The text ends at the first unread box rather than skipping it: 1, 2, ?, 4 is stored as
        // "12".
        if (box.bottom == 0 || c == 0 || c == '?')
            break;
        // A leading currency sign takes no position, so $, 5, 0 is stored as "50" with the 5 at
        // index 0.
        if (amount && i == 0 && c == '$')
            continue;
        field[n] = static_cast<char>(c);
        if (area != 0)
            corvane::keepCharacter(b.d.page, area, n, box);
        ++n;
    }
    // The cipher's summary records follow the reading in the record.
    if (area == 0)
        corvane::recordCipherSummaryOf(b.d.page, boxes, perArea);
}

// Rules can drop out here but not come back: enabled 0110 and a rule mask of 0011 leave 0010. The
// caller therefore sets enabledRules before each check.
uint32_t checkAreasVat(Brindle& b)
{
    const uint32_t mask = vatRuleMask(b.blocks, b.skipCipherRule) & b.enabledRules;
    b.enabledRules = mask;
    return mask;
}

int initializeVat(Brindle& b)
{
    Driver& d = b.d;
    d.paperPending = true;
    readVatSettingsFile(d.folder + kVatSettingsName, b.scannerType, d.settings, b.vat);
    corvane::applySettings(d);
    // An image number of 0 leaves saving off; without a target folder the images go to the
    // driver's own.
    b.saver.start(b.vat.saveImageNumber, b.vat.scanTo.empty() ? d.folder : b.vat.scanTo);
    if (!loadVatLibraries(b))
        return kFpLibraryFailed;
    readTemplates(b);
    const corvane::ScanPath path = d.settings.scanPath;
    if (path != corvane::ScanPath::Batch)
        nameSource(b);
    if (path == corvane::ScanPath::Thread && d.twain.ok())
        d.scanner.start();
    // Batch scanning starts last, once settings, libraries and templates are in place, and its
    // failure has its own code.
    if (path == corvane::ScanPath::Batch && !d.loading)
        return corvane::startBatch(d) ? 0 : kFpBatchInitFailed;
    return 0;
}

int terminateVat(Brindle& b)
{
    corvane::terminate(b.d);
    vatLibs().layout.close();
    // A null getBlock makes the next getNewVatPage load the libraries again.
    vatLibs().getBlock = nullptr;
    return 0;
}

int getNewVatPage(Brindle& b, VatPageResult* page)
{
    Driver& d = b.d;
    corvane::PageState& st = d.page;
    // Cleared before the first possible return, so a failed call leaves no characters of the
    // previous page behind.
    st.kept.clear();
    st.cipher.clear();
    b.recognised = false;
    if (!page)
        return kFpNoPage;
    if (!d.librariesLoaded || !vatLibs().getBlock) {
        if (!loadVatLibraries(b))
            return kFpUnrecognised;
    }
    corvane::PageInput in;
    if (int r = corvane::acquirePage(d, page->ImagePath, sizeof page->ImagePath, in); r != kFpOk)
        return r;

    const auto started = std::chrono::steady_clock::now();
    st.passNumber = 0;
    st.slope = 0;
    st.cipherInk = 0;
    st.lineHeight.fill(0);
    corvane::PipelineHooks hooks;
    hooks.setImage = d.libs.setImage;
    hooks.eraseLine = d.eraseLine;
    hooks.charRecog = d.recogniser;
    corvane::PreparePlan plan;
    plan.pageFile = kVatPageFile;
    plan.erasedFile = nullptr;  // the page file itself in this build
    plan.minWidth = kMinWidth;
    plan.maxWidth = kMaxWidth;
    plan.minHeight = kMinHeight;
    plan.maxHeight = kMaxHeight;
    // The hook is set while saving is on; it captures b by reference and is handed to preparePage
    // within this call.
    if (b.saver.on())
        plan.onPageRead = [&b](const Image& read) { b.saver.save(read); };
    if (int r = corvane::preparePage(st, in, hooks, plan); r != kFpOk)
        return r;

    const int32_t first = segmentVat(b);
    st.passNumber = 1;
    readPass(b, hooks);
    saveRegion(b, *page);
    // checkAreasVat can only narrow the set, so the full set is restored for each new page.
    b.enabledRules = kAllRules;
    uint32_t mask = static_cast<uint32_t>(d.checkAreaOk()) & kAllRules;
    // When the segmentation is out of tolerance, passing rules are not relied on and all areas are
    // read again.
    if (first == kSegOutOfTolerance)
        mask = kAllRules;
    // Every area is copied after the first pass, so that the record holds a
    // reading of each even when the second pass finds nothing.
    for (int area = 0; area < kAreaCount; ++area)
        copyVatArea(b, area, *page);
    if (mask != 0) {
        // Has to precede segmentVat, which wipes the boxes handed over here.
        corvane::prepareSecondPass(st, mask, vatAreas(b));
        segmentVat(b);
        st.passNumber = 2;
        readPass(b, hooks);
        // Limits the second check to the rules that sent the page round again.
        b.enabledRules = mask;
        d.checkAreaOk();  // leaves the rules of the areas still failing enabled
        // The areas read again take the second reading when it found boxes;
        // so do areas 8 and 9, read on the corrected page.
        for (int area = 0; area < kAreaCount; ++area) {
            int perArea = 0;
            const CharBox* boxes = vatAreaBoxes(b, area, &perArea);
            // Bit n of the mask stands for area n: a mask of 100100 refreshes areas 2 and 5, plus
            // 8 and 9. An area in which the second pass found no box keeps its first reading.
            if ((area >= kVatAreas || (mask & (1u << area))) && perArea > 0 && boxes[0].bottom != 0)
                copyVatArea(b, area, *page);
        }
    }
    // Says that the page went through recognition, not that its rules passed; the earlier error
    // returns leave the field as the caller set it.
    page->Recognised = 1;
    b.recognised = true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::fprintf(stderr, "time=%dms\n", static_cast<int>(ms.count()));
    // The working page stays for FpOcrMx until the next page or terminate.
    corvane::terminate(d);
    return kFpOk;
}

} // namespace brindle
