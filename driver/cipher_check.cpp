#include "cipher_check.h"

#include <string>

#include "codes/codes.h"

namespace corvane {

int checkCipherArea(const BlockBuffer& blocks)
{
    // The kind code's boxes (area 19) up to the end mark.
    std::string kind;
    for (int i = 0; i < 2 && blocks.box[19][i].bottom != 0; ++i)
        kind += static_cast<char>(blocks.box[19][i].cand[0]);
    const int length = codes::CheckedLength(kind, codes::KindLength::BySecondCharacter);
    std::string text;
    const CharBox* cipher = blocks.box[0];
    for (int i = 0; i < length && cipher[i].bottom != 0; ++i)
        text += static_cast<char>(cipher[i].cand[0]);
    // Missing characters stay zero bytes, so a short cipher fails.
    return codes::LineMask(text, length, codes::ZeroByte::Kept) != 0 ? 1 : 0;
}

} // namespace corvane
