// A module that the crash tests load with dlopen, as the host loads a
// plug-in, and make crash inside it.
extern "C" __attribute__((visibility("default"), noinline)) void crashInsideModule() {
    volatile int* nowhere = nullptr;
    *nowhere = 7;
}
