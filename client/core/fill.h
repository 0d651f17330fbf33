// Page record to replica: the cipher line check, the fill, the invoice id and
// the on-behalf check box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fpapi.h"
#include "platform/gbk.h"
#include "record.h"

namespace tarvik {

// Bit i set when line i of the cipher fails its check symbols, over the
// length the kind checks: 144 characters for "01", 180 for "02", none for
// every other kind. Characters missing from a short text count as zero
// bytes, and a zero byte reads as the digit "0".
uint32_t CipherCheckMask(const std::string& cipher, const std::string& kind);

// The field texts of the page record are 8-bit GBK text, the code page of the
// driver boundary, and become UTF-8 here, once. ImagePath is a file name and
// carries UTF-8 like every file name of the system; ysfpid and tmppath are
// the client's own ASCII slots. A slot as UTF-8; nullopt when its bytes are
// no GBK text.
template <size_t N> std::optional<std::string> DriverText(const char (&s)[N]) {
    return plat::gbkToUtf8Exact(slot(s));
}

// Copies the page record into the replica: every text, the date parts, the
// cipher lines of the kind, the on-behalf state and the red cipher flag.
// Kinds other than "01" and "02" keep dkChecked and dkLabelVisible as they are.
// Returns the edits left empty because their slot held no GBK text (a slot
// that feeds several edits names the first of them).
std::vector<Field> FillReplica(const FpPageResult& block, ReplicaFields& r);

// The operator's message for the edits FillReplica left empty.
std::string UnreadableFieldsMessage(const std::vector<Field>& fields);

// Last 16 of the 32 lower-case hexadecimal digits of MD5(skm + nsrsbh).
std::string MakeInvoiceId(const std::string& skm, const std::string& nsrsbh);

// dkCBx clicked: the kind becomes "02" (checked) or "01" (cleared) in the block
// and in FpKindEdt; label and the two on-behalf edits follow the box.
void ApplyKindToggle(bool checked, FpPageResult& block, ReplicaFields& r);

// "C:\KOVA\FPIMG\<id>.tif": the stored page image of an invoice.
std::string InvoiceImagePath(const std::string& id);
// An id of letters and digits only, which InvoiceImagePath keeps inside its folder.
bool IsPlainInvoiceId(const std::string& id);

} // namespace tarvik
