// The machine-printed values of one invoice.
#pragma once

#include <string>
#include <vector>

#include "rng.h"

namespace invoicegen {

struct InvoiceValues {
    std::vector<std::string> cipherLines;  // 36 symbols each, check symbols included
    std::string code;        // 12 digits passing the invoice-code test
    std::string number;      // 8 digits
    std::string machine;     // 12 digits
    int year = 2007, month = 1, day = 1;
    std::string carrier;     // "+" and the taxpayer id, as read
    std::string consignee;
    std::string consignor;
    int carrierHyphen = -1;  // position before which a hyphen is printed, -1 none
    int consigneeHyphen = -1;
    std::string authority;   // 11 digits
    std::string onBehalf;    // layout 2: 15 characters
    std::string amount;      // "1234.56"
    std::string tax;         // layout 2
    std::string block14;     // layout 2: 7 digits
};

InvoiceValues makeValues(Rng& rng, int layout);

}  // namespace invoicegen
