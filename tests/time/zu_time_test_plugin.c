/* A tiny plug-in for the loader tests. */
__attribute__((visibility("default"))) int ZuTestPluginAnswer(void) { return 42; }
__attribute__((visibility("default"))) int ZuTestPluginValue = 7;
