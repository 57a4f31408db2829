// A shared object for the module loader's tests: C exports that a test looks up by name, and a
// call counter that starts again at 0 whenever the object is mapped afresh.
namespace {
int g_calls = 0;
}

extern "C" {

__attribute__((visibility("default"))) int ExtensionAnswer() { return 42; }

__attribute__((visibility("default"))) int ExtensionCallCount() { return ++g_calls; }

}  // extern "C"
