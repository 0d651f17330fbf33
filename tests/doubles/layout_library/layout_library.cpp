// Layout library for tests, installed as "TWLAY32.dll": the VAT driver only
// needs it present; it answers nothing.
extern "C" __attribute__((visibility("default"))) int TwLayVersion() { return 1; }
