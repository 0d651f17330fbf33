#include "samples.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/paths.h"

namespace corvane {

namespace {

// Flag positions of areas 0..9.
constexpr int kFlagOrder[10] = {0, 2, 4, 3, 5, 7, 9, 6, 8, 10};

bool isAmount(int area) { return area == 5 || area == 6; }

void put16(std::vector<uint8_t>& out, int v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put32(uint8_t* out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<uint8_t>(v >> (8 * k));
}

// One box as a sample: its slot in the area and the code it is labelled with.
struct SampleBox {
    int slot;
    uint8_t code;
};

// The area's boxes as the samples label them: up to the end mark, an empty
// candidate or "?", at most the area's copy limit. The date's marks (boxes 4
// and 7) are labelled "Y" and "M" when they read as a mark; a dash stays.
std::vector<SampleBox> labelledBoxes(const PageState& st, int area)
{
    std::vector<SampleBox> out;
    const CharBox* boxes = st.blocks.box[area];
    const int limit = std::min(areaLimit(st.blocks, area), kReadBoxes);
    for (int i = 0; i < limit && boxes[i].bottom != 0; ++i) {
        uint8_t c = boxes[i].cand[0];
        if (c == 0 || c == '?')
            break;
        if (area == 2 && (i == 4 || i == 7) && (c == 'Y' || c == 'M' || c == 'D'))
            c = i == 4 ? 'Y' : 'M';
        out.push_back({i, c});
    }
    return out;
}

// The boxes that go to the glyph files: in the amounts a box followed by a
// "." box is left out, and the boxes after a "." box end the list.
std::vector<SampleBox> glyphBoxes(const std::vector<SampleBox>& boxes, int area)
{
    if (!isAmount(area))
        return boxes;
    std::vector<SampleBox> out;
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (i > 0 && boxes[i - 1].code == '.')
            break;
        if (i + 1 < boxes.size() && boxes[i + 1].code == '.')
            continue;
        out.push_back(boxes[i]);
    }
    return out;
}

std::string areaText(const PageState& st, int area)
{
    const AreaReading& r = st.readings[static_cast<size_t>(area)];
    if (r.unpaired)
        return r.cand[0].substr(0, static_cast<size_t>(std::max(areaLimit(st.blocks, area), 0)));
    std::string text;
    for (const SampleBox& b : labelledBoxes(st, area))
        text += static_cast<char>(b.code);
    return text;
}

// 326-byte record of a box: code, width, height and the 1-bit rows from the
// working page; rows past 320 bytes are cut to 320 / (height + 1) bytes, and
// the width with them. Pixels outside the page count as paper.
void libRecord(const Image& page, const CharBox& b, uint8_t code, std::vector<uint8_t>& out)
{
    const int h = std::max(b.bottom - b.top, 0);
    int w = std::max(b.right - b.left, 0);
    int bpr = (w + 7) / 8;
    if (bpr * h > kLibPixelBytes) {
        bpr = kLibPixelBytes / (h + 1);
        w = std::min(w, bpr * 8);
    }
    put16(out, code);
    put16(out, w);
    put16(out, h);
    const size_t pixels = out.size();
    out.resize(pixels + kLibPixelBytes, 0);
    for (int y = 0; y < h; ++y) {
        const int py = b.top + y;
        if (py < 0 || py >= page.height)
            continue;
        const uint8_t* src = page.row(py);
        uint8_t* dst = out.data() + pixels + static_cast<size_t>(y) * static_cast<size_t>(bpr);
        for (int x = 0; x < w; ++x) {
            const int px = b.left + x;
            if (px >= 0 && px < page.width && (src[px >> 3] & (0x80 >> (px & 7))))
                dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] | (0x80 >> (x & 7)));
        }
    }
}

// Grey record of a box, its edge row and column included: length, code,
// height, width and the grey bytes row by row; white outside the page.
// False when the box does not fit the record's 8-bit sizes.
bool pntRecord(const Image& grey, const CharBox& b, uint8_t code, std::vector<uint8_t>& out)
{
    const int h = b.bottom - b.top + 1, w = b.right - b.left + 1;
    if (h < 1 || w < 1 || h > 255 || w > 255)
        return false;
    put16(out, w * h + 6);
    put16(out, code);
    out.push_back(static_cast<uint8_t>(h));
    out.push_back(static_cast<uint8_t>(w));
    for (int y = 0; y < h; ++y) {
        const int py = b.top + y;
        const bool rowInside = py >= 0 && py < grey.height;
        for (int x = 0; x < w; ++x) {
            const int px = b.left + x;
            out.push_back(rowInside && px >= 0 && px < grey.width ? grey.row(py)[px] : 255);
        }
    }
    return true;
}

// Opens a sample file for reading and writing, creating it when it cannot
// be opened.
FILE* openSampleFile(const std::string& name)
{
    const std::string file = plat::resolvePath(name);
    FILE* f = std::fopen(file.c_str(), "r+b");
    return f ? f : std::fopen(file.c_str(), "w+b");
}

// Appends records to a glyph library and rewrites its count from the file's
// length; a file without a count gets one first.
void appendLib(const std::string& name, const std::vector<uint8_t>& records)
{
    FILE* f = openSampleFile(name);
    if (!f)
        return;
    std::fseek(f, 0, SEEK_END);
    if (std::ftell(f) < 4) {
        uint8_t zero[4] = {};
        std::fseek(f, 0, SEEK_SET);
        std::fwrite(zero, 1, sizeof zero, f);
        std::fseek(f, 0, SEEK_END);
    }
    std::fwrite(records.data(), 1, records.size(), f);
    std::fflush(f);
    const long length = std::ftell(f);
    if (length > 0) {
        uint8_t count[4];
        put32(count, static_cast<uint32_t>(length / kLibRecordBytes));
        std::fseek(f, 0, SEEK_SET);
        std::fwrite(count, 1, sizeof count, f);
    }
    std::fclose(f);
}

void appendPnt(const std::string& name, const std::vector<uint8_t>& records)
{
    FILE* f = openSampleFile(name);
    if (!f)
        return;
    std::fseek(f, 0, SEEK_END);
    std::fwrite(records.data(), 1, records.size(), f);
    std::fclose(f);
}

// The corrected characters of a field can go into the boxes one for one when
// they are as many as were copied and the boxes copied from are still those
// of the current buffer.
bool pairsWithBoxes(const PageState& st, int area, const AreaReading& r, size_t length)
{
    if (r.unpaired || length != r.cand[0].size() || r.box.size() != length || r.pass != st.passNumber)
        return false;
    for (int slot : r.box)
        if (slot < 0 || slot >= kBoxesPerBlock || st.blocks.box[area][slot].bottom == 0)
            return false;
    return true;
}

} // namespace

int flagPosition(int area) { return area >= 0 && area < 10 ? kFlagOrder[area] : -1; }

std::string sampleBaseName(const std::string& pageFile)
{
    const size_t dot = pageFile.find_last_of('.');
    const size_t sep = pageFile.find_last_of("/\\");
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
        return pageFile;
    return pageFile.substr(0, dot);
}

bool takeCorrections(PageState& st, const FpPageResult& record)
{
    FpPageResult fields = record;
    bool differed = false;
    // Areas 1, 8 and 9 have no field.
    for (int area = 0; area < kSampleAreas; ++area) {
        size_t size = 0;
        const char* field = areaField(fields, area, &size);
        if (!field)
            continue;
        const std::string corrected(field, strnlen(field, size));
        AreaReading& r = st.readings[static_cast<size_t>(area)];
        if (corrected == r.cand[0])
            continue;
        differed = true;
        const size_t n = corrected.size();
        if (pairsWithBoxes(st, area, r, n)) {
            for (size_t i = 0; i < n; ++i) {
                if (corrected[i] == r.cand[0][i])
                    continue;
                r.cand[0][i] = corrected[i];
                st.blocks.box[area][r.box[i]].cand[0] = static_cast<uint8_t>(corrected[i]);
            }
        } else {
            // Boxes and characters no longer pair: a wrongly labelled
            // sample is worse than none.
            r.unpaired = true;
            r.cand[0] = corrected;
            r.cand[1].assign(n, '\0');
            r.cand[2].assign(n, '\0');
            r.conf.assign(n, 0);
            r.box.clear();
        }
    }
    return differed;
}

void writeSamples(const PageState& st, const uint8_t* flags)
{
    if (st.working.width <= 0 || st.pageFile.empty())
        return;
    const std::string base = sampleBaseName(st.pageFile);
    auto corrected = [&](int area) { return flags[flagPosition(area)] != 0; };

    if (FILE* f = std::fopen(plat::resolvePath(base + ".txt").c_str(), "w")) {
        for (int area = 0; area < kSampleAreas; ++area) {
            if (!corrected(area))
                std::fputs(areaText(st, area).c_str(), f);
            std::fputc('\n', f);
        }
        std::fclose(f);
    }

    for (int area = 0; area < kSampleAreas; ++area) {
        if (st.readings[static_cast<size_t>(area)].unpaired)
            continue;
        const std::vector<SampleBox> boxes = glyphBoxes(labelledBoxes(st, area), area);
        if (boxes.empty())
            continue;
        const std::string name = base + (corrected(area) ? "_X" : "") + "_area" + std::to_string(area);
        std::vector<uint8_t> lib, pnt;
        for (const SampleBox& b : boxes) {
            const CharBox& box = st.blocks.box[area][b.slot];
            libRecord(st.working, box, b.code, lib);
            if (st.hasGrey())
                pntRecord(st.grey, box, b.code, pnt);
        }
        appendLib(name + ".lib", lib);
        if (!pnt.empty())
            appendPnt(name + ".pnt", pnt);
    }
}

int32_t pageChoice(PageState& st, bool collecting, const FpPageResult* record, const uint8_t* flags)
{
    if (!record || !flags)
        return 1;
    if (flags[1] == 'd' && collecting) {
        writeSamples(st, flags);
        st.releaseImages();
        return 1;
    }
    if (flags[0] != 0 || !collecting)
        return 1;
    return takeCorrections(st, *record) ? 0 : 1;
}

} // namespace corvane
