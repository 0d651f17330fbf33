// Test library with fixed ordinals: 1 and 3 are entries, 0 and 2 are empty.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int OrdOne() { return 1; }
EXPORT int OrdThree() { return 3; }

EXPORT void* const OrdinalTable[] = {nullptr, reinterpret_cast<void*>(&OrdOne), nullptr,
                                     reinterpret_cast<void*>(&OrdThree)};
EXPORT const int OrdinalCount = 4;
