// seg_page: one page file through the driver's page pipeline and the
// segmentation, block by block: the window the segmentation searched (after
// its first analysis), the boxes it cut with their readings and confidences,
// and beside them the true characters of the page's truth file when there
// is one ("<page>.json": the generator's, or one with blocks[n]["chars"]
// holding "c" and "rect_work"). Then the page record's fields against the
// truth. A tool to look at faults with, not a measure.
//
//   seg_page PAGE [--folder PROGRAM_FOLDER] [--block N] [--boxes]
//            [--crop L,T,R,B --out FILE.pgm]
//
// --boxes lists every box beside every true character; --block N shows one
// block only; --crop writes that rectangle of the 1-bit page the
// segmentation read (working-page pixels) as a PGM picture.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../recognition/components.h"
#include "amount.h"
#include "blocks.h"
#include "charrecog.h"
#include "cipher_check.h"
#include "glyphs.h"
#include "ink.h"
#include "latchetpage/page.h"
#include "layout.h"
#include "pipeline.h"
#include "platform/paths.h"
#include "segapi.h"

namespace fs = std::filesystem;

namespace {

Components* g_comp = nullptr;
corvane::PageState* g_page = nullptr;
corvane::RecogFunctions g_fn;

int g_crop[4] = {0, 0, 0, 0};
std::string g_cropFile;

struct Capture {
    int calls = 0;
    int result = -1;
    latchet::Window windows[latchet::kBlocks] = {};
    BlockBuffer buffer{};
} g_capture;

int32_t charRecog(int32_t area, int32_t index, int32_t ink, CharBox* box, uint8_t** rows)
{
    corvane::RecogPage page{g_page->width, g_page->height, g_page->hasGrey() ? &g_page->grey : nullptr};
    return corvane::recogniseBox(g_fn, page, area, index, ink, box, rows);
}

int32_t setImage(int32_t width, int32_t height, uint8_t** rows, uint8_t**)
{
    latchet::resetPageState();
    return latchet::setMemoryImage(width, height, rows);
}

int32_t getBlock(BlockBuffer* buffer)
{
    latchet::resetPageState();
    const int result = latchet::analysePage();
    if (result == kSegFilled) latchet::copyBlocks(buffer);
    if (g_capture.calls == 0 && !g_cropFile.empty()) {
        std::ofstream out(g_cropFile, std::ios::binary);
        const int w = g_crop[2] - g_crop[0], h = g_crop[3] - g_crop[1];
        out << "P5\n" << w << " " << h << "\n255\n";
        for (int y = g_crop[1]; y < g_crop[3]; ++y)
            for (int x = g_crop[0]; x < g_crop[2]; ++x) out.put(latchet::inkAt(x, y) ? '\0' : static_cast<char>(255));
    }
    if (g_capture.calls++ == 0) {
        g_capture.result = result;
        for (int b = 0; b < latchet::kBlocks; ++b) g_capture.windows[b] = latchet::state().areas[b].window;
        g_capture.buffer = *buffer;
    }
    return result;
}

int32_t checkAreaOk()
{
    const int mask = corvane::checkCipherArea(g_page->blocks);
    if (mask == 0) g_page->cipherAccepted = true;
    return mask;
}

struct TrueChar {
    std::string c;
    double l, t, r, b;
};

// True characters per block from a truth file, in working-page pixels.
std::map<int, std::vector<TrueChar>> truthBoxes(const nlohmann::json& j, double sx, double sy)
{
    std::map<int, std::vector<TrueChar>> out;
    if (!j.contains("blocks")) return out;
    const nlohmann::json& blocks = j["blocks"];
    if (blocks.is_object()) {
        for (auto it = blocks.begin(); it != blocks.end(); ++it) {
            if (!it.value().contains("chars")) continue;
            for (const auto& c : it.value()["chars"]) {
                if (!c.contains("rect_work") && !c.contains("rect")) continue;
                const auto& r = c.contains("rect_work") ? c["rect_work"] : c["rect"];
                out[std::atoi(it.key().c_str())].push_back(
                    {c.value("c", "?"), r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()});
            }
        }
    } else {
        for (const auto& b : blocks) {
            for (const auto& c : b["boxes"]) {
                const auto& r = c["r"];
                out[b["block"].get<int>()].push_back({c.value("c", "?"), r[0].get<double>() * sx, r[1].get<double>() * sy,
                                                      r[2].get<double>() * sx, r[3].get<double>() * sy});
            }
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::string file, folder = plat::programFolder();
    int only = -1;
    bool boxes = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--folder") folder = next();
        else if (a == "--block") only = std::atoi(next());
        else if (a == "--boxes") boxes = true;
        else if (a == "--crop") std::sscanf(next(), "%d,%d,%d,%d", &g_crop[0], &g_crop[1], &g_crop[2], &g_crop[3]);
        else if (a == "--out") g_cropFile = next();
        else if (file.empty() && a[0] != '-') file = a;
        else {
            std::fprintf(stderr, "usage: seg_page PAGE [--folder PROGRAM_FOLDER] [--block N] [--boxes]\n");
            return 2;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: seg_page PAGE [--folder PROGRAM_FOLDER] [--block N] [--boxes]\n");
        return 2;
    }
    if (folder.back() != '/') folder += '/';
    if (!latchet::loadGlyphFile(folder + LATCHET_GLYPH_FILE, latchet::glyphs())) {
        std::fprintf(stderr, "cannot read %s%s\n", folder.c_str(), LATCHET_GLYPH_FILE);
        return 1;
    }
    const fs::path work = fs::temp_directory_path() / ("seg-page-" + std::to_string(::getpid()));
    fs::create_directories(work / "drives" / "c");
    ::setenv("TARVIK_DRIVES", (work / "drives").c_str(), 1);

    Components comp(folder);
    g_comp = &comp;
    g_fn = {comp.setRange, comp.recognize, comp.state, comp.billRecog, comp.hRecog};
    latchet::state().recogniser = &charRecog;

    corvane::PipelineHooks hooks;
    hooks.setImage = &setImage;
    hooks.getBlock = &getBlock;
    hooks.eraseLine = comp.eraseLine;
    hooks.charRecog = &charRecog;
    hooks.checkAreaOk = &checkAreaOk;
    hooks.cleanAmount = &corvane::cleanAmountArea;

    corvane::PageState st;
    g_page = &st;
    corvane::PageInput in;
    in.file = fs::absolute(file).string();
    FpPageResult rec{};
    const int r = corvane::runPagePipeline(st, in, hooks, rec);
    std::printf("%s: pipeline %d, first GetBlock %d, working page %d x %d\n", file.c_str(), r, g_capture.result, st.width,
                st.height);

    nlohmann::json truth;
    fs::path truthFile = fs::path(file).string() + ".json";
    if (!fs::exists(truthFile)) truthFile = fs::path(file).replace_extension(".json");
    if (fs::exists(truthFile)) {
        std::ifstream t(truthFile);
        truth = nlohmann::json::parse(t);
    }
    int imageWidth = st.width, imageHeight = st.height;
    if (truth.contains("width")) imageWidth = truth["width"], imageHeight = truth["height"];
    const auto trueChars = truthBoxes(truth, static_cast<double>(st.width) / imageWidth,
                                      static_cast<double>(st.height) / imageHeight);

    for (int b = 0; b < 20; ++b) {
        if (only >= 0 && b != only) continue;
        const latchet::Window& w = g_capture.windows[b];
        std::string text, trueText;
        std::vector<const CharBox*> got;
        for (int k = 0; k < kBoxesPerBlock; ++k) {
            const CharBox& x = g_capture.buffer.box[b][k];
            if (x.bottom == 0) break;
            got.push_back(&x);
            text += x.cand[0] ? static_cast<char>(x.cand[0]) : '_';
        }
        const auto it = trueChars.find(b);
        const std::vector<TrueChar> none;
        const std::vector<TrueChar>& tc = it == trueChars.end() ? none : it->second;
        for (const TrueChar& c : tc) trueText += c.c;
        if (got.empty() && tc.empty() && w.right == 0) continue;
        double tl = 1e9, tt = 1e9, tr = -1, tb = -1;
        for (const TrueChar& c : tc) tl = std::min(tl, c.l), tt = std::min(tt, c.t), tr = std::max(tr, c.r), tb = std::max(tb, c.b);
        std::printf("block %2d window %4d %4d %4d %4d | read %-40s", b, w.left, w.top, w.right, w.bottom, text.c_str());
        if (!tc.empty()) std::printf(" | truth %s at %.0f %.0f %.0f %.0f", trueText.c_str(), tl, tt, tr, tb);
        std::printf("\n");
        if (!boxes) continue;
        for (size_t k = 0; k < std::max(got.size(), tc.size()); ++k) {
            std::printf("    %3zu", k);
            if (k < got.size()) {
                const CharBox& x = *got[k];
                std::printf("  box %c%c%c%c c%-2d %4d %4d %4d %4d (%2dx%2d)", x.cand[0] ? x.cand[0] : '_', x.cand[1] ? x.cand[1] : ' ',
                            x.cand[2] ? x.cand[2] : ' ', x.cand[3] ? x.cand[3] : ' ', x.conf, x.left, x.top, x.right, x.bottom,
                            x.right - x.left, x.bottom - x.top);
            } else {
                std::printf("%47s", "");
            }
            if (k < tc.size())
                std::printf("   truth %s %4.0f %4.0f %4.0f %4.0f (%2.0fx%2.0f)", tc[k].c.c_str(), tc[k].l, tc[k].t, tc[k].r, tc[k].b,
                            tc[k].r - tc[k].l, tc[k].b - tc[k].t);
            std::printf("\n");
        }
    }

    static const char* kNames[] = {"Mw", "DM", "HM", "BH", "RQ", "CYR", "SWJG", "BID", "SID", "dkdm", "YF", "Tax"};
    static const int kAreas[] = {0, 3, 12, 17, 2, 7, 13, 4, 16, 15, 5, 6};
    const nlohmann::json* fields = truth.contains("page_record") ? &truth["page_record"]
                                   : truth.contains("fields")    ? &truth["fields"]
                                                                 : nullptr;
    for (int k = 0; k < 12; ++k) {
        size_t size = 0;
        const char* f = corvane::areaField(rec, kAreas[k], &size);
        const std::string read(f, strnlen(f, size));
        std::string want = fields ? fields->value(kNames[k], "") : "";
        if (k == 4 && truth.contains("blocks") && truth["blocks"].is_object() && truth["blocks"].contains("2"))
            want = truth["blocks"]["2"].value("text", want);
        std::printf("%-5s %s %s%s%s\n", kNames[k], read == want ? "  " : "!!", read.c_str(), read == want ? "" : "  truth ",
                    read == want ? "" : want.c_str());
    }
    fs::remove_all(work);
    return 0;
}
