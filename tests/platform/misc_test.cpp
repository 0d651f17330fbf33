/*
 * Exercises shared library loading, message display, the manual-reset event, GBK conversion and
 * the clock. The library tests open small helper libraries named by macros, one of which fails
 * during load so that its report can be caught. The message sink belongs to the whole process, so
 * a test that installs one puts an empty sink back before it ends, and the sink test relies on
 * finding none installed.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/event.h"
#include "platform/gbk.h"
#include "platform/message.h"

namespace {

TEST(Library, LooksUpByNameAndOrdinal)
{
    plat::Library lib(ORDINAL_LIB);
    ASSERT_TRUE(lib.isOpen()) << lib.error();
    auto one = lib.get<int (*)()>("OrdOne");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one(), 1);
    // The ordinal is the plain index into the library's table, so slot 1 must hold the same
    // address that the lookup by name gave.
    EXPECT_EQ(lib.symbolByOrdinal(1), reinterpret_cast<void*>(one));
    auto three = reinterpret_cast<int (*)()>(lib.symbolByOrdinal(3));
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(three(), 3);
    // Slots 0 and 2 are null, 4 is the first index past the four slots, and -1 and 1000 lie far
    // outside. Both kinds must give null without a read beyond the table.
    for (int empty : {-1, 0, 2, 4, 1000})
        EXPECT_EQ(lib.symbolByOrdinal(empty), nullptr) << empty;
    EXPECT_EQ(lib.symbol("NoSuchFunction"), nullptr);

    // lib is looked at after the move on purpose: the handle must have one owner, so the source
    // has to report itself closed.
    plat::Library moved = std::move(lib);
    EXPECT_FALSE(lib.isOpen());
    EXPECT_TRUE(moved.isOpen());
    moved.close();
    // A bare file name is found in the program folder.
    EXPECT_TRUE(plat::Library("PlatformTestOrdinals.dll").isOpen());
    EXPECT_FALSE(moved.isOpen());
    // After close() the table is no longer mapped through this object, so the lookup must give
    // null and not a pointer kept from before.
    EXPECT_EQ(moved.symbolByOrdinal(1), nullptr);
}

TEST(Library, MissingFileAndMissingTable)
{
    plat::Library missing;
    EXPECT_FALSE(missing.open("/nonexistent/Brindle.dll"));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_NE(missing.error().find("Brindle.dll"), std::string::npos) << missing.error();

    // A dependency's table is not the library's own.
    plat::Library noTable(NO_TABLE_LIB);
    ASSERT_TRUE(noTable.isOpen()) << noTable.error();
    auto calls = noTable.get<int (*)()>("CallsOrdOne");
    ASSERT_NE(calls, nullptr);
    // OrdOne gives 1 and CallsOrdOne adds 10, so 11 proves that the dependency was loaded and
    // linked.
    EXPECT_EQ(calls(), 11);
    // A lookup by name also searches the dependencies and so finds their table. symbolByOrdinal
    // has to tell whose table it is, or ordinal 1 would give the dependency's OrdOne.
    ASSERT_NE(noTable.symbol(PLAT_ORDINAL_TABLE), nullptr);
    EXPECT_EQ(noTable.symbolByOrdinal(1), nullptr);
}

TEST(Library, AFailedInitialisationAtLoadIsTold)
{
    std::vector<plat::Message> shown;
    plat::setMessageSink([&](const plat::Message& m) {
        shown.push_back(m);
        return 1;
    });
    // The helper's constructor function runs inside this call, so the sink must already be in
    // place.
    plat::Library lib(LOAD_FAILURE_LIB);
    // The sink refers to the local vector, so it is removed before the first ASSERT, which could
    // leave the function early.
    plat::setMessageSink({});
    ASSERT_TRUE(lib.isOpen()) << lib.error();  // loaded all the same
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "LoadFailure: model file damaged");
    EXPECT_EQ(shown[0].caption, "Error");
}

TEST(Event, ManualResetAcrossThreads)
{
    plat::ManualResetEvent ev;
    EXPECT_FALSE(ev.isSet());
    EXPECT_FALSE(ev.waitFor(1));
    std::vector<std::thread> waiters;
    // It does not matter whether a waiter starts before or after set(), because the event stays
    // set until reset(). If set() released just one waiter, the joins below would hang.
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] { ev.wait(); });
    std::thread setter([&] { ev.set(); });
    setter.join();
    for (auto& t : waiters)
        t.join();  // every waiter is released, and the event stays set
    EXPECT_TRUE(ev.isSet());
    EXPECT_TRUE(ev.waitFor(0));
    ev.reset();
    EXPECT_FALSE(ev.waitFor(5));
    EXPECT_TRUE(plat::ManualResetEvent(true).isSet());
}

TEST(Message, SinkRecordsAndDefaultAnswersFirstButton)
{
    std::vector<plat::Message> seen;
    auto previous = plat::setMessageSink([&](const plat::Message& m) {
        seen.push_back(m);
        return static_cast<int>(plat::kIdNo);
    });
    // setMessageSink returns the sink it replaces; an empty one means that no earlier test left
    // its own behind.
    EXPECT_FALSE(previous);
    EXPECT_EQ(plat::showMessage("文件不存在", "提示", plat::MsgIcon::Warning, plat::MsgButtons::YesNo),
              plat::kIdNo);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "文件不存在");
    EXPECT_EQ(seen[0].caption, "提示");
    EXPECT_EQ(seen[0].icon, plat::MsgIcon::Warning);
    EXPECT_EQ(seen[0].buttons, plat::MsgButtons::YesNo);

    // This hands back the sink installed above, hence true, and leaves none, so the next message
    // goes to stderr and is answered with the first button, Retry.
    EXPECT_TRUE(plat::setMessageSink({}));
    testing::internal::CaptureStderr();
    int r = plat::showMessage("text", "caption", plat::MsgIcon::Question, plat::MsgButtons::RetryCancel);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[caption] text\n");
    EXPECT_EQ(r, plat::kIdRetry);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(Gbk, ConvertsBothWaysAndMarksWhatCannotConvert)
{
    EXPECT_EQ(plat::utf8ToGbk("日志"), "\xC8\xD5\xD6\xBE");
    EXPECT_EQ(plat::gbkToUtf8("\xC8\xD5\xD6\xBE"), "日志");
    const std::string text = "公路、内河货物运输业统一发票 No.123";
    EXPECT_EQ(plat::gbkToUtf8(plat::utf8ToGbk(text)), text);
    // The mark stands for a character, not a byte: the emoji takes four bytes in UTF-8 and becomes
    // a single "?".
    EXPECT_EQ(plat::utf8ToGbk("a😀b"), "a?b");          // not in GBK
    // The literals are split because a hex escape takes in every hex digit that follows: "\xffb"
    // would be read as one escape.
    EXPECT_EQ(plat::utf8ToGbk("a\xff" "b\xe6"), "a?b?");  // invalid UTF-8, cut-off sequence
    EXPECT_EQ(plat::gbkToUtf8("x\xff" "y\xC8"), "x?y?");  // invalid byte, cut-off pair
    EXPECT_EQ(plat::utf8ToGbk(""), "");
    // The two characters at the end come after 100000 letters, so a conversion that stopped at a
    // small fixed buffer would lose them.
    std::string big(100000, 'a');
    big += "日志";
    EXPECT_EQ(plat::gbkToUtf8(plat::utf8ToGbk(big)), big);

    // The exact forms refuse what would become "?", and keep a real "?".
    EXPECT_EQ(plat::gbkToUtf8Exact("\xC8\xD5?"), std::optional<std::string>("日?"));
    EXPECT_EQ(plat::utf8ToGbkExact("日?"), std::optional<std::string>("\xC8\xD5?"));
    EXPECT_EQ(plat::gbkToUtf8Exact("x\xff"), std::nullopt);
    EXPECT_EQ(plat::gbkToUtf8Exact("y\xC8"), std::nullopt);
    EXPECT_EQ(plat::utf8ToGbkExact("a😀b"), std::nullopt);
    // Empty text is a successful conversion and must not look like the nullopt of a failed one.
    EXPECT_EQ(plat::utf8ToGbkExact(""), std::optional<std::string>(""));
}

TEST(Clock, LocalTimeAndTickCount)
{
    plat::LocalTime t = plat::localNow();
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.ms >= 0 && t.ms < 1000);
    EXPECT_TRUE(t.dayOfWeek >= 0 && t.dayOfWeek <= 6);
    uint32_t a = plat::tickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t b = plat::tickCount();
    // The unsigned difference stays right when the 32-bit counter wraps: from 0xFFFFFFF8 to 12 it
    // gives 20. The bound is below the 20 ms slept to leave room for a coarse tick.
    EXPECT_GE(static_cast<uint32_t>(b - a), 15u);
}

} // namespace
