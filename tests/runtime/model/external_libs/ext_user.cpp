// An external library that calls into another one.
extern "C" int extBaseValue();
extern "C" __attribute__((visibility("default"))) int extUserValue() { return extBaseValue() + 1; }
