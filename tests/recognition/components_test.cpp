// The recognition components through their exports, loaded from the program
// folder as the driver loads them.
#include "recocore.h"
#include "render.h"
#include "twrecbill.h"
#include "twrece.h"
#include "twrech.h"

#include "classifier/classifier.h"
#include "platform/message.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// File names are appended directly, so the folder must end with a separator.
const std::string kBin = RECO_BIN_DIR;

// Returns null on failure after recording it; the ASSERT macros need a void function, so callers
// must check the handle themselves. RTLD_LOCAL keeps the libraries' symbols apart, which matters
// because two of them export the same names.
void* openLib(const char* name)
{
    void* h = dlopen((kBin + name).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(h, nullptr) << dlerror();
    return h;
}

// Gives null for a missing export. The cast checks nothing, so F must match the export's real
// signature.
template <typename F> F sym(void* lib, const char* name)
{
    return reinterpret_cast<F>(dlsym(lib, name));
}

// A file that cannot be opened gives an empty vector, which callers have to test for.
std::vector<char> readAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// One render in two forms: the sample's grey pixels feed the engine, the packed box feeds the
// recognisers.
struct Glyph {
    char truth;
    glyphgen::Sample s;
    // 128 rows of 16 bytes, one bit a pixel with the leftmost in the top bit. Whatever the glyph
    // does not cover stays 0, which is paper.
    std::vector<uint8_t> box = std::vector<uint8_t>(2048, 0);  // the recognisers' input
};

// Clean renders of a training face, one per character of the set.
std::vector<Glyph> cleanGlyphs(const char* set, const char* faceName, uint64_t seed)
{
    std::vector<glyphgen::FontFace> faces;
    std::string error;
    EXPECT_TRUE(glyphgen::findFonts(faces, error)) << error;
    glyphgen::Renderer r;
    glyphgen::Rng rng(seed);
    glyphgen::Augment a = glyphgen::noiseLevel(0);
    a.pixelSizeMin = 30;
    a.pixelSizeMax = 48;
    std::vector<Glyph> out;
    for (const auto& face : faces) {
        if (face.name != faceName) continue;
        for (const auto& g : glyphgen::glyphsFor(face, set, glyphgen::Style::Print)) {
            // Keeps one shape per character, so that no character weighs more than another in the
            // rates.
            if (g.variant != 0) continue;
            Glyph gl;
            gl.truth = static_cast<char>(g.code);
            // A glyph that fails to render is skipped, so tests must count what they get, not the
            // length of the set.
            if (!r.render(face, g, glyphgen::Style::Print, a, rng, gl.s)) continue;
            // Copied row by row because the sample's stride can differ from the box's 16 bytes.
            // Rows past 128 and bytes past 16 are cut off, so a large glyph cannot write beyond
            // the box.
            for (int y = 0; y < gl.s.height && y < 128; ++y)
                std::memcpy(gl.box.data() + y * 16, gl.s.bits.data() + y * gl.s.stride(), std::min(gl.s.stride(), 16));
            out.push_back(std::move(gl));
        }
    }
    EXPECT_FALSE(out.empty());
    return out;
}

// Class numbers. The engine takes them as a mask, 1 << cls, while twrecbill takes the number
// itself.
const int kClasses[] = {0, 1, 2, 4, 5, 10};

// Opens the engine and the English letter library and looks up their exports for each test. It
// neither loads the letters nor initialises the state: each test does that itself, since the order
// of those calls is part of what is tested.
class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib_ = openLib("RecoCore.dll");
        english_ = openLib("TWRECE.dll");
        ASSERT_TRUE(lib_ && english_);
        init = sym<LUMOCR_KernelInitFn>(lib_, "LUMOCR_KernelInit");
        setRange = sym<LUMOCR_SetRangeFn>(lib_, "LUMOCR_SetRange");
        recognize = sym<LUMOCR_RecognizeFn>(lib_, "LUMOCR_Recognize");
        end = sym<LUMOCR_KernelEndFn>(lib_, "LUMOCR_KernelEnd");
        loadEnglish = sym<LoadEnglishLibraryFn>(english_, "LoadEnglishLibrary");
        freeEnglish = sym<FreeEnglishLibraryFn>(english_, "FreeEnglishLibrary");
        ASSERT_TRUE(init && setRange && recognize && end && loadEnglish && freeEnglish);
        // init receives this buffer without a length, so the data itself must tell its size. As a
        // member it lives as long as the state set up from it.
        dictionary = readAll(kBin + "qzpenpda.lib");
        ASSERT_FALSE(dictionary.empty());
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when either handle may still be null.
        if (lib_) dlclose(lib_);
        if (english_) dlclose(english_);
    }

    void* lib_ = nullptr;
    void* english_ = nullptr;
    LUMOCR_KernelInitFn init = nullptr;
    LUMOCR_SetRangeFn setRange = nullptr;
    LUMOCR_RecognizeFn recognize = nullptr;
    LUMOCR_KernelEndFn end = nullptr;
    LoadEnglishLibraryFn loadEnglish = nullptr;
    FreeEnglishLibraryFn freeEnglish = nullptr;
    std::vector<char> dictionary;
    // The caller supplies the engine's working memory. A plain byte array has no alignment of its
    // own, hence the alignas.
    alignas(8) unsigned char state[LUMOCR_STATE_BYTES] = {};
};

TEST_F(Engine, CleanGlyphsReadWithinTheClassSetAndWithAClearMargin)
{
    ASSERT_EQ(loadEnglish(), 1);
    ASSERT_EQ(init(state, LUMOCR_STATE_BYTES, dictionary.data()), 0);
    int total = 0, right = 0, clear = 0;
    for (int cls : kClasses) {
        const glyph::CodeSet set = glyph::codeSetOf(glyph::classCharset(cls));
        for (const Glyph& g : cleanGlyphs(glyph::classCharset(cls), "DejaVuSans", 10 + cls)) {
            int16_t codes[4], dist[2];
            setRange(1 << cls, state);
            const int n = recognize(g.s.grey.data(), g.s.height, g.s.width, codes, dist, state);
            ASSERT_EQ(n, 4);
            std::set<int16_t> seen;
            for (int16_t c : codes) {
                // The range test comes first, so that a negative or large code never indexes the
                // set.
                EXPECT_TRUE(c > 0 && c < 256 && set[c]) << "class " << cls << " gave " << c;
                EXPECT_TRUE(seen.insert(c).second) << "repeated candidate " << c;
            }
            EXPECT_LE(dist[0], dist[1]);
            ++total;
            if (codes[0] == g.truth) {
                ++right;
                // Adds 1 when the second distance is at least twice the best: 100 against 200
                // counts, 100 against 199 does not.
                clear += 2 * dist[0] <= dist[1];
            }
        }
    }
    // Integer division rounds the limit down: of 70 glyphs, 6790 / 100 asks for 67.
    EXPECT_GE(right, total * 97 / 100) << right << " of " << total;
    EXPECT_GE(clear, right * 85 / 100) << clear << " of " << right << " with the second distance twice the best";
    EXPECT_EQ(end(state), 0);
    freeEnglish();
}

TEST_F(Engine, LettersComeFromTheEnglishLibrary)
{
    ASSERT_EQ(init(state, LUMOCR_STATE_BYTES, dictionary.data()), 0);
    const auto glyphs = cleanGlyphs("Y", "DejaVuSans", 3);
    ASSERT_FALSE(glyphs.empty());
    int16_t codes[4], dist[2];
    setRange(1 << 2, state);
    // The return value is ignored here, since what counts is that 'Y' does not come first while
    // its letters are absent.
    recognize(glyphs[0].s.grey.data(), glyphs[0].s.height, glyphs[0].s.width, codes, dist, state);
    EXPECT_NE(codes[0], 'Y');  // letters not loaded
    ASSERT_EQ(loadEnglish(), 1);
    // Loads are counted, so this second one needs a second free below before the letters go.
    ASSERT_EQ(loadEnglish(), 1);
    // No new init in between: letters loaded later take effect on a state that is already set up.
    recognize(glyphs[0].s.grey.data(), glyphs[0].s.height, glyphs[0].s.width, codes, dist, state);
    EXPECT_EQ(codes[0], 'Y');
    EXPECT_EQ(freeEnglish(), 1);  // still held once
    EXPECT_EQ(freeEnglish(), 0);
    // The export hands out the loaded letters, and null once the last hold is released.
    auto model = sym<const void* (*)()>(english_, "TwreceLetterModel");
    EXPECT_EQ(model(), nullptr);
    end(state);
}

TEST_F(Engine, DamagedDictionaryOrBadInputGivesNoCandidates)
{
    // Filled with 1 so that the failure values -1 and 32767 can be seen to have been written.
    int16_t codes[4] = {1, 1, 1, 1}, dist[2] = {1, 1};
    const uint8_t grey[4] = {0, 255, 0, 255};

    std::vector<char> bad = dictionary;
    // One flipped bit in the middle has to be enough for a refusal.
    bad[bad.size() / 2] ^= 0x10;
    EXPECT_EQ(init(state, LUMOCR_STATE_BYTES, bad.data()), -1);
    // After a failed init the state must still be usable for a call that reads nothing.
    EXPECT_EQ(recognize(grey, 2, 2, codes, dist, state), 0);
    EXPECT_EQ(codes[0], -1);
    EXPECT_EQ(dist[0], 32767);

    std::vector<char> notOurs(dictionary.size(), 'x');
    EXPECT_EQ(init(state, LUMOCR_STATE_BYTES, notOurs.data()), -1);
    EXPECT_EQ(init(state, 8, dictionary.data()), -1);  // state block too small
    EXPECT_EQ(init(state, LUMOCR_STATE_BYTES, nullptr), -1);

    // A good init is needed first, so that the zeros below come from the bad input and not from
    // the state.
    ASSERT_EQ(init(state, LUMOCR_STATE_BYTES, dictionary.data()), 0);
    EXPECT_EQ(recognize(grey, 0, 2, codes, dist, state), 0);
    EXPECT_EQ(recognize(nullptr, 2, 2, codes, dist, state), 0);
    const std::vector<uint8_t> blank(30 * 20, 180);
    EXPECT_EQ(recognize(blank.data(), 30, 20, codes, dist, state), 0);
    EXPECT_EQ(codes[0], -1);
    EXPECT_EQ(codes[3], -1);
    end(state);
}

// Opens both box recognisers. They export the same function names, so each name is looked up
// through its own library's handle. Preparing them with OffhandAllocMem is left to the tests.
class Recognisers : public ::testing::Test {
protected:
    void SetUp() override
    {
        bill_ = openLib("twrecbill.dll");
        h_ = openLib("twrech.dll");
        ASSERT_TRUE(bill_ && h_);
        billAlloc = sym<TwrecbillAllocFn>(bill_, "OffhandAllocMem");
        billRecog = sym<TwrecbillRecogFn>(bill_, "OffhandRecog");
        hAlloc = sym<TwrechAllocFn>(h_, "OffhandAllocMem");
        hRecog = sym<TwrechRecogFn>(h_, "OffhandRecog");
        ASSERT_TRUE(billAlloc && billRecog && hAlloc && hRecog && sym<void*>(bill_, "OffhandFreeMem"));
    }
    void TearDown() override
    {
        if (bill_) dlclose(bill_);
        if (h_) dlclose(h_);
    }
    void* bill_ = nullptr;
    void* h_ = nullptr;
    TwrecbillAllocFn billAlloc = nullptr;
    TwrecbillRecogFn billRecog = nullptr;
    TwrechAllocFn hAlloc = nullptr;
    TwrechRecogFn hRecog = nullptr;
};

TEST_F(Recognisers, ReadCleanBoxesWithinTheSetAndScoreOnlySureReadingsHigh)
{
    ASSERT_EQ(billAlloc(kBin.c_str()), 1);
    ASSERT_EQ(hAlloc(kBin.c_str()), 1);
    int total = 0, right = 0, secondRight = 0, sure = 0;
    for (int cls : kClasses) {
        const glyph::CodeSet set = glyph::codeSetOf(glyph::classCharset(cls));
        for (const Glyph& g : cleanGlyphs(glyph::classCharset(cls), "LiberationSans-Regular", 20 + cls)) {
            uint8_t res[12];
            // The filler shows bytes left unwritten: a code of 0xEEEE would be 61166 and fail the
            // range check below.
            std::memset(res, 0xEE, sizeof res);
            const int n = billRecog(g.box.data(), res, cls, 20000);
            ASSERT_EQ(n, 5);
            std::set<int> seen;
            for (int i = 0; i < 5; ++i) {
                // Bytes 0 to 9 hold five codes, low byte first, so 0x37 0x00 is '7'. Byte 10 is
                // the score and byte 11 must be 0.
                const int code = res[2 * i] | (res[2 * i + 1] << 8);
                EXPECT_TRUE(code > 0 && code < 256 && set[code]) << "class " << cls << " gave " << code;
                EXPECT_TRUE(seen.insert(code).second);
            }
            EXPECT_EQ(res[11], 0);
            ++total;
            const bool ok = res[0] == static_cast<uint8_t>(g.truth);
            right += ok;
            // 255 marks a sure reading, so a single misread carrying it fails the test whatever
            // the overall rate.
            if (res[10] == 255) {
                ++sure;
                EXPECT_TRUE(ok) << "score 255 for a misread '" << g.truth << "' as '" << res[0] << "'";
            }
            uint16_t code = 0;
            // This recogniser is given no class and returns a single code; its required rate is
            // lower, 90 percent.
            EXPECT_EQ(hRecog(g.box.data(), &code), 1);
            secondRight += code == static_cast<uint8_t>(g.truth);
        }
    }
    EXPECT_GE(right, total * 97 / 100) << right << " of " << total;
    EXPECT_GE(secondRight, total * 90 / 100) << secondRight << " of " << total;
    // Without at least one 255 the misread check above would pass without testing anything.
    EXPECT_GT(sure, 0);
    EXPECT_LT(sure, total);  // 255 is not handed out to everything
}

// The driver trims a box to its rows of more than 3 ink pixels: a "+" of a
// taxpayer number printed with 3-pixel stems reaches the recognisers as its
// bar alone, which in that class can only be the "+".
TEST_F(Recognisers, TrimmedPlusOfATaxpayerNumberReadsPlus)
{
    ASSERT_EQ(billAlloc(kBin.c_str()), 1);
    const struct {
        int width, height;
    } bars[] = {{20, 2}, {23, 3}, {24, 4}};
    for (const auto& bar : bars) {
        SCOPED_TRACE(testing::Message() << bar.width << " x " << bar.height);
        std::vector<uint8_t> box(2048, 0);
        // Sets one bit per pixel from the top bit down: x = 10 in row 1 is byte 16 + 1 = 17, mask
        // 0x80 >> 2 = 0x20.
        for (int y = 0; y < bar.height; ++y)
            for (int x = 0; x < bar.width; ++x) box[y * 16 + x / 8] |= static_cast<uint8_t>(0x80 >> (x & 7));
        uint8_t res[12];
        billRecog(box.data(), res, 4, 20000);
        EXPECT_EQ(res[0], '+');
    }
}

TEST_F(Recognisers, ModeValuesOnlyTightenTheSureScores)
{
    ASSERT_EQ(billAlloc(kBin.c_str()), 1);
    for (const Glyph& g : cleanGlyphs("1234567890", "DejaVuSerif", 5)) {
        uint8_t standard[12], strict[12], dense[12];
        billRecog(g.box.data(), standard, 1, 20000);
        billRecog(g.box.data(), strict, 1, 1000);
        billRecog(g.box.data(), dense, 1, 30000);
        // The first 10 bytes are the five codes, so the mode may change the score but not the
        // ranking. Both 1000 and 30000 must give the same score, no higher than that for 20000.
        EXPECT_EQ(std::memcmp(standard, strict, 10), 0);  // same candidates
        EXPECT_LE(strict[10], standard[10]);
        EXPECT_EQ(strict[10], dense[10]);
    }
}

TEST_F(Recognisers, MissingOrDamagedDataIsRefused)
{
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char tmpl[] = "/tmp/reco-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = std::string(tmpl) + "/";
    EXPECT_EQ(billAlloc(dir.c_str()), 0);
    EXPECT_EQ(hAlloc(dir.c_str()), 0);
    {
        std::vector<char> data = readAll(kBin + "twrecbill.dat");
        data.resize(data.size() / 2);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the recogniser opens it.
        std::ofstream(dir + "twrecbill.dat", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        std::ofstream(dir + "twrech.dat", std::ios::binary) << "not a model";
    }
    EXPECT_EQ(billAlloc(dir.c_str()), 0);
    EXPECT_EQ(hAlloc(dir.c_str()), 0);
    // Not prepared: nothing is read.
    std::vector<uint8_t> box(2048, 0);
    // Eight ink pixels, so that the 0 returned cannot be put down to a blank box.
    box[0] = 0xFF;
    uint8_t res[12];
    EXPECT_EQ(billRecog(box.data(), res, 1, 20000), 0);
    EXPECT_EQ(res[0], 0);
    EXPECT_EQ(res[10], 0);
    // Starts at 7 to show that a refused call still writes 0.
    uint16_t code = 7;
    EXPECT_EQ(hRecog(box.data(), &code), 0);
    EXPECT_EQ(code, 0);
    // rmdir removes only empty folders, so both files go first.
    std::remove((dir + "twrecbill.dat").c_str());
    std::remove((dir + "twrech.dat").c_str());
    rmdir(tmpl);
}


// The English library reads its letters from the folder it was loaded from: a
// copy of it in a folder without its data, or with damaged data, refuses to
// load and says why.
TEST(EnglishLibrary, MissingOrDamagedDataIsRefusedWithAMessage)
{
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/reco-twrece-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    std::vector<std::string> shown;
    // The sink stores each text and answers OK. It refers to the local list, which therefore has
    // to outlive it.
    const plat::MessageSink old = plat::setMessageSink([&](const plat::Message& m) {
        shown.push_back(m.text);
        return plat::kIdOk;
    });
    const std::vector<char> data = readAll(kBin + "twrece.dat");
    ASSERT_FALSE(data.empty());
    // Empty content stands for no file at all; the other case is the first half of the real data.
    const std::vector<char> cases[] = {{}, std::vector<char>(data.begin(), data.begin() + data.size() / 2)};
    int round = 0;
    for (const std::vector<char>& content : cases) {
        // A fresh copy for each case: the library keeps its models once loaded.
        const fs::path sub = dir / std::to_string(round++);
        fs::create_directory(sub);
        fs::copy_file(kBin + "TWRECE.dll", sub / "TWRECE.dll");
        if (!content.empty())
            std::ofstream(sub / "twrece.dat", std::ios::binary)
                .write(content.data(), static_cast<std::streamsize>(content.size()));
        void* lib = dlopen((sub / "TWRECE.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        auto load = sym<LoadEnglishLibraryFn>(lib, "LoadEnglishLibrary");
        auto model = sym<const void* (*)()>(lib, "TwreceLetterModel");
        ASSERT_TRUE(load && model);
        // Drops earlier texts, so that the count of one below belongs to this load alone.
        shown.clear();
        EXPECT_EQ(load(), 0);
        EXPECT_EQ(model(), nullptr);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("TWRECE.dll"), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find((sub / "twrece.dat").string()), std::string::npos) << shown[0];
        EXPECT_NE(shown[0].find(content.empty() ? "cannot open" : "truncated"), std::string::npos) << shown[0];
        dlclose(lib);
    }
    plat::setMessageSink(old);
    fs::remove_all(dir);
}

} // namespace
