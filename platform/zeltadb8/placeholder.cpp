// The product's second library: the installed file set carries it, no program calls it.
extern "C" __attribute__((visibility("default"))) int zeltadb8Placeholder(void) { return 0; }
