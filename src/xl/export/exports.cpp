// The module's exported entry points, with C linkage.
#define KT_EXPORT extern "C" __attribute__((visibility("default")))

// The host calls these around its own start and stop; everything is created on first use and
// kept until the process ends, so they have nothing to do.
KT_EXPORT bool Init() { return true; }
KT_EXPORT bool Terminate() { return true; }
