// An external library with one function.
extern "C" __attribute__((visibility("default"))) int extBaseValue() { return 42; }
