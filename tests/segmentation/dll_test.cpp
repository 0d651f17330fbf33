// "LatchetYS.dll" through its exports, loaded by path as the driver loads it.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bmp_file.h"
#include "platform/message.h"
#include "segapi.h"

namespace fs = std::filesystem;

namespace {

// Loads the library and looks up its exports, leaving null whatever is not found. The handle is
// not closed here, so the library stays loaded, with its state, after the object is gone.
struct Latchet {
    void* handle = nullptr;
    SegInitFn segInit = nullptr;
    SetImageFn setImage = nullptr;
    SetImageFileFn setImageFile = nullptr;
    GetBlockFn getBlock = nullptr;
    ReGetBlockFn reGetBlock = nullptr;
    LatchetEndFn end = nullptr;

    explicit Latchet(const std::string& path)
    {
        // RTLD_NOW resolves the library's functions at load, so an unresolved one fails here and
        // not in a later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
        // afterwards.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        segInit = reinterpret_cast<SegInitFn>(dlsym(handle, LATCHET_SEGINIT));
        setImage = reinterpret_cast<SetImageFn>(dlsym(handle, LATCHET_SETIMAGE));
        setImageFile = reinterpret_cast<SetImageFileFn>(dlsym(handle, LATCHET_SETIMAGEFILE));
        getBlock = reinterpret_cast<GetBlockFn>(dlsym(handle, LATCHET_GETBLOCK));
        reGetBlock = reinterpret_cast<ReGetBlockFn>(dlsym(handle, LATCHET_REGETBLOCK));
        end = reinterpret_cast<LatchetEndFn>(dlsym(handle, LATCHET_END));
    }
    // Has to be checked before the first call through any of the pointers, since dlsym gives null
    // for a name it cannot find.
    bool complete() const { return segInit && setImage && setImageFile && getBlock && reGetBlock && end; }
};

// Collects messages instead of showing them and answers each with OK. The sink holds this object's
// address, so the object must stay where it is until the destructor restores the former sink. It
// has to exist before the library is loaded, as the load itself can raise a message.
struct Recorder {
    std::vector<plat::Message> messages;
    plat::MessageSink previous;
    Recorder()
    {
        previous = plat::setMessageSink([this](const plat::Message& m) {
            messages.push_back(m);
            return plat::kIdOk;
        });
    }
    ~Recorder() { plat::setMessageSink(previous); }
};

fs::path tempDir(const std::string& name)
{
    const fs::path d = fs::temp_directory_path() / ("latchet-dll-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// Stands in wherever SegInit needs a recogniser. The result of 0 and the '?' are not checked by
// these tests.
int32_t nullRecog(int32_t, int32_t, int32_t, CharBox* b, uint8_t**)
{
    b->cand[0] = '?';
    return 0;
}

bool allZero(const std::vector<uint8_t>& v)
{
    for (uint8_t b : v)
        if (b) return false;
    return true;
}

} // namespace

// Goes through the exports in the order of a session: block request without an image, SegInit,
// then image, block request and end. One zeroed buffer is used throughout, so any write by a
// GetBlock call that returns 0 shows up in allZero.
TEST(LatchetDll, ExportsAndPageCalls)
{
    Recorder rec;
    Latchet lib(LATCHET_DLL);
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    ASSERT_TRUE(lib.complete());
    EXPECT_TRUE(rec.messages.empty());  // the glyph file is beside the library
    EXPECT_EQ(dlsym(lib.handle, "ConvertIdCodes"), nullptr);  // handed out by SegInit only

    std::vector<uint8_t> buf(sizeof(BlockBuffer), 0);
    auto* blocks = reinterpret_cast<BlockBuffer*>(buf.data());
    EXPECT_EQ(lib.getBlock(blocks), 0);  // no image yet
    EXPECT_TRUE(allZero(buf));

    const ConvertIdCodesFn convert = lib.segInit(&nullRecog);
    ASSERT_NE(convert, nullptr);
    // Calling SegInit again is allowed and hands out the same function.
    EXPECT_EQ(lib.segInit(&nullRecog), convert);
    // 24 symbols and the terminator.
    char cipher[25] = {};
    char first[17] = "110105123456789";
    char second[17] = "110105987654321";
    convert(cipher, first, second);
    EXPECT_STREQ(cipher, "044/3+/<68-1>>075-*/15>>");

    // ReGetBlock answers 0 for each of these pairs; 1 << 30 is large but can still be negated
    // without overflow.
    for (int32_t a : {0, 1, -7, 1 << 30}) EXPECT_EQ(lib.reGetBlock(a, -a), 0);

    // SetImageFile size rules through the export.
    const fs::path dir = tempDir("sizes");
    const struct {
        int w, h;
        int32_t result;
    } sizes[] = {{768, 576, 1}, {768, 577, 0}, {2499, 3000, 0}, {2500, 1500, 1}};
    for (const auto& s : sizes) {
        const std::string path = (dir / ("p" + std::to_string(s.w) + "x" + std::to_string(s.h) + ".bmp")).string();
        segtest::writeFile(path, segtest::blankBmp(s.w, s.h));
        EXPECT_EQ(lib.setImageFile(path.c_str()), s.result) << path;
        // A blank page shows no form frame: the buffer stays untouched.
        EXPECT_EQ(lib.getBlock(blocks), 0);
        EXPECT_TRUE(allZero(buf));
        // LatchetEnd returns 1 after a refused file as well, so a caller need not remember whether
        // an image was set.
        EXPECT_EQ(lib.end(), 1);
    }
    EXPECT_EQ(lib.setImageFile((dir / "missing.bmp").c_str()), 0);
    EXPECT_EQ(lib.end(), 1);
    fs::remove_all(dir);

    // SetImage takes sizes that SetImageFile refuses.
    std::vector<uint8_t> pixels(static_cast<size_t>(3000) * 313, 0);
    std::vector<uint8_t*> rows;
    // One buffer serves all four sizes: 2500 pixels need (2500 + 7) / 8 = 313 bytes a row, and the
    // greatest height is 3000.
    for (int y = 0; y < 3000; ++y) rows.push_back(pixels.data() + static_cast<size_t>(y) * 313);
    for (const auto& s : sizes) EXPECT_EQ(lib.setImage(s.w, s.h, rows.data(), rows.data()), 1);
    EXPECT_EQ(lib.getBlock(blocks), 0);
    EXPECT_EQ(lib.end(), 1);
    EXPECT_EQ(lib.getBlock(blocks), 0);
    // A null buffer is answered with 0, like a call without an image.
    EXPECT_EQ(lib.getBlock(nullptr), 0);
    EXPECT_TRUE(allZero(buf));
}

// Only the library is copied into the new folder, so its search for the glyph file beside itself
// fails. The copy has its own path and is loaded separately from the library of the other tests.
TEST(LatchetDll, MissingGlyphFileIsShownOnceAtLoad)
{
    const fs::path dir = tempDir("noglyphs");
    fs::copy_file(LATCHET_DLL, dir / LATCHET_FILE_NAME);
    Recorder rec;
    Latchet lib((dir / LATCHET_FILE_NAME).string());
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    ASSERT_EQ(rec.messages.size(), 1u);
    EXPECT_EQ(rec.messages[0].text, "Can't Open File!\n");
    // The caption names the full path that was tried, which shows that the search follows the
    // library's folder and not the working directory.
    EXPECT_EQ(rec.messages[0].caption, (dir / LATCHET_GLYPH_FILE).string());
    EXPECT_EQ(rec.messages[0].buttons, plat::MsgButtons::Ok);

    // The library still works.
    ASSERT_TRUE(lib.complete());
    EXPECT_NE(lib.segInit(&nullRecog), nullptr);
    const std::string page = (dir / "page.bmp").string();
    segtest::writeFile(page, segtest::blankBmp(768, 576));
    EXPECT_EQ(lib.setImageFile(page.c_str()), 1);
    EXPECT_EQ(lib.end(), 1);
    // Still one message after SegInit and a page: the failure is reported at load and not
    // repeated.
    EXPECT_EQ(rec.messages.size(), 1u);
    fs::remove_all(dir);
}

// Walks the file record by record, using each record's own size to find the next, and collects the
// low byte of each code.
TEST(LatchetDll, GlyphFileIsBesideTheLibrary)
{
    const fs::path file = fs::path(LATCHET_DLL).parent_path() / LATCHET_GLYPH_FILE;
    ASSERT_TRUE(fs::exists(file));
    // Every record is complete and every printed character is there.
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string codes;
    size_t pos = 0;
    while (pos + sizeof(PntGlyphHeader) <= d.size()) {
        const int h = d[pos + 4], w = d[pos + 5];
        EXPECT_GT(h, 0);
        EXPECT_GT(w, 0);
        codes += static_cast<char>(d[pos + 2]);
        if (codes.back() >= '0' && codes.back() <= '9') {
            EXPECT_GE(h, 25) << codes.back();
        }
        // Rows are padded to whole bytes, so 25 rows of 17 pixels would take 25 * 3 = 75 bytes
        // after the header.
        pos += sizeof(PntGlyphHeader) + static_cast<size_t>(h) * static_cast<size_t>((w + 7) / 8);
    }
    // Catches damage at the end: a cut-off record moves pos past the size, and a few stray bytes
    // leave it short.
    EXPECT_EQ(pos, d.size());
    for (char c : std::string("0123456789+-*/<>.$XY")) EXPECT_NE(codes.find(c), std::string::npos) << c;
}
