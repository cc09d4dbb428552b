// Options every sanitized program starts with; ASAN_OPTIONS still adds to them.
//
// AddressSanitizer (seen with GCC 12's) takes a dynamic TLS block (a dlopened library's, libjpeg's) that
// happens to start 16 bytes past a page boundary for the layout of glibc 2.19, reads a start
// and size from the 16 bytes before it, and LeakSanitizer's scan of that range then crashes
// at exit ("Tracer caught signal 11"). Whether a block lands there depends only on the heap's
// history, so any change of allocations can bring it on. The blocks of the libraries opened
// at run time hold no pointers to heap memory of ours, and are not scanned.
const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
