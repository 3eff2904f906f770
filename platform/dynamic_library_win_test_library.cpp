// A library for the Windows tests of DynamicLibrary: one exported function.
extern "C" __declspec(dllexport) int DxqTestAnswer(int question) { return 2 * question + 1; }
