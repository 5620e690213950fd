// Part of every FMU library that carries its own C++ run-time (not of the
// frame's static library): what that private copy of libstdc++ allocates for
// itself when the library is loaded must go when a host unloads it, or each
// load and unload cycle of a host would leave it behind. Compiled only where
// the build links the C++ run-time statically: the shared libstdc++ exports
// the same routine, and calling it there would free the host's own pool.
#include <version>  // names the C++ library (__GLIBCXX__ for libstdc++)

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
// libstdc++'s release of its emergency exception-handling pool (the routine
// that memory checkers call at exit; no public header declares it).
void __freeres();
}  // namespace __gnu_cxx

namespace {

__attribute__((destructor)) void releaseStaticRuntime() { __gnu_cxx::__freeres(); }

}  // namespace
#endif
