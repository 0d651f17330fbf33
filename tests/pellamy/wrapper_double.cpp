// Test-only TWAIN wrapper "twscan.dll" without the data source query.
#define EXPORT extern "C" __attribute__((visibility("default")))
EXPORT int TwainScanStart(void*, int, int, int, int, int, int, int, int, int, int, int) { return 1; }
EXPORT int TwainScanImage(const char*) { return 0; }
EXPORT int TwainScanEnd() { return 1; }
