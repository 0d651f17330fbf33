/*
 * Turns the vendor's text lines and candidate pairs into the fixed byte layouts of the page and
 * character records. splitLines drops empty lines, and fillRecord relies on that numbering when it
 * places the rest through kLineSlots. The path naming and the window lookup are independent
 * helpers, and no function here keeps state between calls.
 */
#include "pellamy.h"

#include <cstring>

#include "platform/single_instance.h"

namespace pellamy {

std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size() && lines.size() < kMaxLines) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        // The gap inside a CR LF pair is an empty piece and is dropped: "a\r\n\r\nb" gives two
        // lines.
        if (end > pos)
            lines.emplace_back(text.substr(pos, std::min(end - pos, kMaxLineChars)));
        pos = end + 1;
    }
    return lines;
}

namespace {
void put(char* slot, int size, std::string_view value)
{
    const size_t n = std::min(value.size(), static_cast<size_t>(size - 1));
    std::memcpy(slot, value.data(), n);
    slot[n] = '\0';
}
} // namespace

void fillRecord(char* record, const std::vector<std::string>& lines, std::string_view imagePath)
{
    for (const LineSlot& s : kLineSlots) {
        // A slot whose line is absent keeps the bytes the caller had there.
        if (static_cast<size_t>(s.line) > lines.size())
            continue;
        std::string_view v = lines[static_cast<size_t>(s.line - 1)];
        v.remove_prefix(std::min(v.size(), static_cast<size_t>(s.skip)));
        put(record + s.offset, s.size, v);
    }
    put(record + kImagePathOffset, kImagePathSize, imagePath);
}

std::string numberedPath(std::string_view path, std::string_view suffix)
{
    path.remove_suffix(std::min<size_t>(path.size(), 4));
    return std::string(path) + std::string(suffix);
}

void convertCandidates(uint8_t* record)
{
    constexpr int kFirstPair = 12, kMaxPairs = 9;
    for (int i = 0; i < kMaxPairs; ++i) {
        uint8_t* pair = record + kFirstPair + 2 * i;
        if (pair[0] == 0)
            break;
        // Distances 0 and 1 both give 9, 4 gives 6 and 9 gives 1; larger bytes stay as they are.
        if (pair[1] <= 9)
            pair[1] = static_cast<uint8_t>(10 - (pair[1] == 0 ? 1 : pair[1]));
    }
    // Read after the conversion, so a 9 here means an original distance of 0 or 1.
    const uint8_t* first = record + kFirstPair;
    const int32_t sure = first[0] != 0 && first[1] == 9 ? 1 : 0;
    std::memcpy(record + 8, &sure, sizeof sure);
}

std::string clientWindowLock(const std::string& className, const std::string& title)
{
    return className + ":" + title;
}

bool findWindow(const std::string& className, const std::string& title)
{
    // Taking the lock for a moment does not disturb the owner: a lock that
    // is free is released at once.
    plat::SingleInstance probe(clientWindowLock(className, title));
    return !probe.isFirst();
}

} // namespace pellamy
