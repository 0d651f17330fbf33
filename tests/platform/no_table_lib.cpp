// Test library without an ordinal table of its own that links one with a table.
extern "C" int OrdOne();

extern "C" __attribute__((visibility("default"))) int CallsOrdOne() { return OrdOne() + 10; }
