// The recognition driver family's fixed ordinals: the first entries of every
// driver's ordinal table. Slots 0 and 1 are empty; slot 11 and later are each
// driver's own. Needs "cboundary/cboundary.h" and the Fp entry points declared.
#pragma once

#define FP_FAMILY_ORDINALS                        \
    nullptr, nullptr,                             \
        cboundary::entry(&FpScannerInitialize),   \
        cboundary::entry(&FpScannerTerminate),    \
        cboundary::entry(&FpSetScannerMode),      \
        cboundary::entry(&FpGetScannerMode),      \
        cboundary::entry(&FpGetNewPage),          \
        cboundary::entry(&FpGetPageChoice),       \
        cboundary::entry(&FpCancelScanning),      \
        cboundary::entry(&FpGetCharOCRInfo),      \
        cboundary::entry(&CharRecog)
