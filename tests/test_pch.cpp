// Compiles the test targets' shared precompiled header; nothing else.
