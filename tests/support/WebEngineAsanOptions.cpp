// Linked into the test programs that start Qt WebEngine. Under
// AddressSanitizer the engine's own code (allocation and release both inside
// libQt6WebEngineCore, for example when a page's contents are torn down) frees
// objects with a size that differs from the one allocated, and ASan has no
// suppression that can name a library for that check. These programs turn the
// sized-delete check off; everything else ASan checks stays on, the other
// test programs keep it, and -Wdelete-non-virtual-dtor guards our own code.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }
#endif
