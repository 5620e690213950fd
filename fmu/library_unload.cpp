// Part of every FMU library (not of the frame's static library): the C++
// run-time is linked into it statically, and what that copy allocates for
// itself when the library is loaded must go when a host unloads it, or each
// load and unload cycle of a host would leave it behind.
namespace __gnu_cxx {
// libstdc++'s release of its emergency exception-handling pool (the routine
// that memory checkers call at exit; no public header declares it).
void __freeres();
}  // namespace __gnu_cxx

namespace {

__attribute__((destructor)) void releaseStaticRuntime() { __gnu_cxx::__freeres(); }

}  // namespace
